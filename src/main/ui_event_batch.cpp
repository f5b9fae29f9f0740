#include "main/ui_event_batch.hpp"

#include <utility>
#include <variant>

namespace vadm {
namespace {

// Events that touch neither the rows, the cache, the selection nor the details strip: a list
// event may move past them.
bool leaves_lists_alone(const UiEvent& event) {
    return std::holds_alternative<ui_event::Status>(event) ||
           std::holds_alternative<ui_event::LogLine>(event) ||
           std::holds_alternative<ui_event::Settings>(event) ||
           std::holds_alternative<ui_event::BrowserPrompt>(event);
}

// Events that neither write the details strip nor change the selection: a Progress event may
// move past them.
bool leaves_progress_alone(const UiEvent& event) {
    return leaves_lists_alone(event) || std::holds_alternative<ui_event::Failed>(event);
}

}  // namespace

UiEventBatch::OpenChanges::OpenChanges(ui_event::DownloadChanges first) {
    merge(std::move(first));
}

void UiEventBatch::OpenChanges::put(DownloadRecord record, bool added) {
    const auto found = places_.find(record.id);
    if (found != places_.end()) {
        // Named before in this batch: the newest fields take its place.
        auto& slots = found->second.added ? added_ : changed_;
        slots[found->second.index] = std::move(record);
        return;
    }
    if (!added && removed_ids_.count(record.id) != 0) {
        // A change of a record already removed would be ignored.
        return;
    }
    auto& slots = added ? added_ : changed_;
    places_.emplace(record.id, Place{added, slots.size()});
    slots.emplace_back(std::move(record));
}

void UiEventBatch::OpenChanges::merge(ui_event::DownloadChanges next) {
    for (std::string& id : next.removed) {
        const auto found = places_.find(id);
        if (found != places_.end()) {
            auto& slots = found->second.added ? added_ : changed_;
            slots[found->second.index].reset();
            places_.erase(found);
        }
        if (removed_ids_.insert(id).second) {
            removed_.push_back(std::move(id));
        }
    }
    for (DownloadRecord& record : next.changed) {
        put(std::move(record), false);
    }
    // Newest first in the event; the oldest of them goes right above the earlier new ones.
    for (auto at = next.added.rbegin(); at != next.added.rend(); ++at) {
        put(std::move(*at), true);
    }
}

ui_event::DownloadChanges UiEventBatch::OpenChanges::close() {
    ui_event::DownloadChanges merged;
    merged.removed = std::move(removed_);
    for (std::optional<DownloadRecord>& record : changed_) {
        if (record) {
            merged.changed.push_back(std::move(*record));
        }
    }
    for (auto at = added_.rbegin(); at != added_.rend(); ++at) {
        if (*at) {
            merged.added.push_back(std::move(**at));
        }
    }
    return merged;
}

void UiEventBatch::drop(std::size_t at) {
    events_[at].reset();
}

void UiEventBatch::close_list() {
    if (open_list_ && open_changes_) {
        events_[*open_list_] = open_changes_->close();
    }
    open_changes_.reset();
    open_list_.reset();
}

void UiEventBatch::add(UiEvent event) {
    if (auto* changes = std::get_if<ui_event::DownloadChanges>(&event)) {
        open_progress_.clear();
        if (open_changes_) {
            open_changes_->merge(std::move(*changes));
            return;
        }
        // After a DownloadList, changes come on their own.
        close_list();
        events_.emplace_back(std::nullopt);
        open_list_ = events_.size() - 1;
        open_changes_.emplace(std::move(*changes));
        return;
    }
    if (std::holds_alternative<ui_event::DownloadList>(event)) {
        open_progress_.clear();
        if (open_list_) {
            // The whole list replaces whatever the list events before it did.
            drop(*open_list_);
            open_changes_.reset();
        }
        events_.emplace_back(std::move(event));
        open_list_ = events_.size() - 1;
        return;
    }
    if (const auto* progress = std::get_if<ui_event::Progress>(&event)) {
        close_list();
        std::string id = progress->id;
        events_.emplace_back(std::move(event));
        const std::size_t at = events_.size() - 1;
        const auto [found, inserted] = open_progress_.try_emplace(std::move(id), at);
        if (!inserted) {
            drop(found->second);
            found->second = at;
        }
        return;
    }
    if (!leaves_lists_alone(event)) {
        close_list();
    }
    if (!leaves_progress_alone(event)) {
        open_progress_.clear();
    }
    events_.emplace_back(std::move(event));
}

std::vector<UiEvent> UiEventBatch::take() {
    close_list();
    std::vector<UiEvent> out;
    out.reserve(events_.size());
    for (std::optional<UiEvent>& event : events_) {
        if (event) {
            out.push_back(std::move(*event));
        }
    }
    events_.clear();
    open_progress_.clear();
    return out;
}

bool UiEventMailbox::put(UiEvent event) {
    std::lock_guard lock(mutex_);
    batch_.add(std::move(event));
    return !std::exchange(delivery_on_its_way_, true);
}

std::vector<UiEvent> UiEventMailbox::take() {
    std::lock_guard lock(mutex_);
    delivery_on_its_way_ = false;
    return batch_.take();
}

}  // namespace vadm
