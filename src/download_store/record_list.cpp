/*
 * Keeps the records in a deque beside three hash indexes, from id, URL and output path to
 * ordinals: numbers that stay a record's own while records are added at either end. push_front
 * lowers front_ and puts the new ordinal first in each index vector. push_back appends. A lookup
 * turns an ordinal back into a deque position by subtracting front_. Any removal renumbers
 * everything through rebuild. The URL and output lookups walk their index newest first and stop at
 * the first record the caller's filter accepts.
 */
#include "download_store/record_list.hpp"

#include <utility>

namespace vadm {

RecordList::RecordList(std::vector<DownloadRecord> records)
    : records_(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end())) {
    rebuild();
}

RecordList::RecordList(std::initializer_list<DownloadRecord> records) : records_(records) {
    rebuild();
}

void RecordList::push_front(DownloadRecord record) {
    records_.push_front(std::move(record));
    // Example: with front_ 0 and two records, the new record gets ordinal -1, and the old ones
    // keep 0 and 1 at positions 1 and 2.
    --front_;
    index_front(records_.front());
}

void RecordList::push_back(DownloadRecord record) {
    records_.push_back(std::move(record));
    index_back(records_.back());
}

DownloadRecord* RecordList::find(std::string_view id) {
    // The record belongs to this non-const list, so writing through the pointer is allowed.
    return const_cast<DownloadRecord*>(find_indexed(id));
}

const DownloadRecord* RecordList::find(std::string_view id) const {
    return find_indexed(id);
}

const DownloadRecord* RecordList::first_with_url(std::string_view url, const Keep& keep) const {
    const DownloadRecord* found = nullptr;
    each_under(by_url_, url, [&](const DownloadRecord& record) {
        if (keep(record)) {
            found = &record;
            return false;
        }
        return true;
    });
    return found;
}

bool RecordList::any_with_output(std::string_view output_file, const Keep& keep) const {
    bool any = false;
    each_under(by_output_, output_file, [&](const DownloadRecord& record) {
        // Each rejected record leaves `any` false and lets the walk go on. The first accepted one
        // ends it.
        any = keep(record);
        return !any;
    });
    return any;
}

std::vector<DownloadRecord> RecordList::to_vector() const {
    return {records_.begin(), records_.end()};
}

const DownloadRecord* RecordList::at_ordinal(Ordinal ordinal) const {
    // An ordinal beyond either end of the deque gives no record.
    const Ordinal position = ordinal - front_;
    if (position < 0 || static_cast<std::size_t>(position) >= records_.size()) {
        return nullptr;
    }
    return &records_[static_cast<std::size_t>(position)];
}

const DownloadRecord* RecordList::find_indexed(std::string_view id) const {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : at_ordinal(found->second);
}

template <class Visit>
void RecordList::each_under(const TextMap<std::vector<Ordinal>>& index, std::string_view key,
                            Visit visit) const {
    const auto found = index.find(key);
    if (found == index.end()) {
        return;
    }
    for (const Ordinal ordinal : found->second) {
        const DownloadRecord* record = at_ordinal(ordinal);
        if (record != nullptr && !visit(*record)) {
            return;
        }
    }
}

void RecordList::index_front(const DownloadRecord& record) {
    // insert_or_assign makes the newest record of a repeated id the one find returns, as it comes
    // first in the list.
    by_id_.insert_or_assign(record.id, front_);
    auto& urls = by_url_[record.url];
    // Inserting at the vector's start keeps the index newest first, at the cost of shifting that
    // URL's ordinals.
    urls.insert(urls.begin(), front_);
    auto& outputs = by_output_[record.output_file];
    outputs.insert(outputs.begin(), front_);
}

void RecordList::index_back(const DownloadRecord& record) {
    // Example: with front_ -2 and five records, the new last record is at position 4, so its
    // ordinal is -2 + 5 - 1 = 3.
    const Ordinal ordinal = front_ + static_cast<Ordinal>(records_.size()) - 1;
    // try_emplace keeps any earlier record with this id, which lies nearer the front, as the one
    // found.
    by_id_.try_emplace(record.id, ordinal);
    by_url_[record.url].push_back(ordinal);
    by_output_[record.output_file].push_back(ordinal);
}

void RecordList::rebuild() {
    by_id_.clear();
    by_url_.clear();
    by_output_.clear();
    // Positions change after an erase, so the ordinals restart at 0 and equal the positions again.
    front_ = 0;
    Ordinal ordinal = 0;
    for (const DownloadRecord& record : records_) {
        by_id_.try_emplace(record.id, ordinal);
        by_url_[record.url].push_back(ordinal);
        by_output_[record.output_file].push_back(ordinal);
        ++ordinal;
    }
}

}  // namespace vadm
