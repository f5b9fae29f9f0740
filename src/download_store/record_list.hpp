#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download_store/record.hpp"

namespace vadm {

// The download list, newest first, with its records found by id, by URL and by output path
// without a walk through the list: the manager, every job and every forwarder look their
// record up for each change, and the list can hold many thousands. A new record goes in
// front without moving the others.
//
// A record's id, url and output_file are its keys: they are never changed in place (every
// other field may be, through the references the list hands out). A list with changed keys
// is built anew, from a vector.
class RecordList {
  public:
    using Records = std::deque<DownloadRecord>;
    using value_type = DownloadRecord;
    using size_type = std::size_t;
    using iterator = Records::iterator;
    using const_iterator = Records::const_iterator;
    using Keep = std::function<bool(const DownloadRecord&)>;

    RecordList() = default;
    // In the order given, newest first.
    RecordList(std::vector<DownloadRecord> records);  // NOLINT: a list is what it holds
    RecordList(std::initializer_list<DownloadRecord> records);

    [[nodiscard]] iterator begin() { return records_.begin(); }
    [[nodiscard]] iterator end() { return records_.end(); }
    [[nodiscard]] const_iterator begin() const { return records_.begin(); }
    [[nodiscard]] const_iterator end() const { return records_.end(); }
    [[nodiscard]] std::size_t size() const { return records_.size(); }
    [[nodiscard]] bool empty() const { return records_.empty(); }
    [[nodiscard]] DownloadRecord& operator[](std::size_t i) { return records_[i]; }
    [[nodiscard]] const DownloadRecord& operator[](std::size_t i) const { return records_[i]; }
    [[nodiscard]] DownloadRecord& at(std::size_t i) { return records_.at(i); }
    [[nodiscard]] const DownloadRecord& at(std::size_t i) const { return records_.at(i); }
    [[nodiscard]] DownloadRecord& front() { return records_.front(); }
    [[nodiscard]] const DownloadRecord& front() const { return records_.front(); }
    [[nodiscard]] DownloadRecord& back() { return records_.back(); }
    [[nodiscard]] const DownloadRecord& back() const { return records_.back(); }

    // A new newest record; the references to the others stay valid.
    void push_front(DownloadRecord record);
    // A new oldest record, as when the list is read.
    void push_back(DownloadRecord record);

    // The first record with that id (exact text), or none.
    [[nodiscard]] DownloadRecord* find(std::string_view id);
    [[nodiscard]] const DownloadRecord* find(std::string_view id) const;

    // The first record of the URL (exact text) that `keep` accepts, or none.
    [[nodiscard]] const DownloadRecord* first_with_url(std::string_view url,
                                                       const Keep& keep) const;
    // Whether a record with this output path (exact text) is one that `keep` accepts.
    [[nodiscard]] bool any_with_output(std::string_view output_file, const Keep& keep) const;

    // Removes every record that `remove` picks; the others keep their order. Gives how many
    // went.
    template <class Pick>
    std::size_t erase_if(Pick remove) {
        const std::size_t erased = std::erase_if(records_, remove);
        if (erased > 0) {
            rebuild();
        }
        return erased;
    }

    [[nodiscard]] std::vector<DownloadRecord> to_vector() const;

    friend bool operator==(const RecordList& a, const RecordList& b) {
        return a.records_ == b.records_;
    }
    friend bool operator==(const RecordList& a, const std::vector<DownloadRecord>& b) {
        return std::equal(a.records_.begin(), a.records_.end(), b.begin(), b.end());
    }

  private:
    // A record's place that stays its own while records are added in front or behind: its
    // position is its ordinal less the ordinal of the front.
    using Ordinal = std::int64_t;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <class Value>
    using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    [[nodiscard]] const DownloadRecord* at_ordinal(Ordinal ordinal) const;
    [[nodiscard]] const DownloadRecord* find_indexed(std::string_view id) const;
    // The record at each ordinal under `key`, newest first, as long as `visit` asks for more.
    template <class Visit>
    void each_under(const TextMap<std::vector<Ordinal>>& index, std::string_view key,
                    Visit visit) const;
    void index_front(const DownloadRecord& record);
    void index_back(const DownloadRecord& record);
    void rebuild();

    Records records_;
    Ordinal front_ = 0;       // the ordinal of records_[0]
    TextMap<Ordinal> by_id_;  // the first record of each id
    // Every record of each URL and of each output path, newest first.
    TextMap<std::vector<Ordinal>> by_url_;
    TextMap<std::vector<Ordinal>> by_output_;
};

}  // namespace vadm
