/*
 * Rebuilds the window's download list from a stream of UI events, so tests can compare what the
 * window would show with the saved records. A whole list replaces the records; a change set
 * applies removals, then in-place changes, then additions at the front. Each call records any
 * protocol breach in faults_ and still applies the event. Other event kinds are ignored.
 */
#include "support/window_list.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace vadm::test {

void WindowList::apply(const UiEvent& event) {
    if (const auto* list = std::get_if<ui_event::DownloadList>(&event)) {
        records_ = list->downloads;
        // has_list_ stays true once set; later changes are checked against it.
        has_list_ = true;
    } else if (const auto* changes = std::get_if<ui_event::DownloadChanges>(&event)) {
        if (!has_list_) {
            // The change is still applied to the (empty) list after the fault is noted.
            faults_.push_back("a change came before the first whole list");
        }
        apply_changes(*changes);
    }
}

const DownloadRecord* WindowList::find(const std::string& id) const {
    const auto found = std::find_if(records_.begin(), records_.end(),
                                    [&id](const DownloadRecord& r) { return r.id == id; });
    // The pointer points into records_, so it is invalidated by the next apply.
    return found == records_.end() ? nullptr : &*found;
}

void WindowList::apply_changes(const ui_event::DownloadChanges& changes) {
    // One set spans removed, changed and added, so an id that is both removed and added in one
    // event also counts as a fault.
    std::set<std::string> seen;
    auto once = [&](const std::string& id) {
        if (!seen.insert(id).second) {
            faults_.push_back("record " + id + " appears twice in one change");
        }
    };
    for (const std::string& id : changes.removed) {
        once(id);
        std::erase_if(records_, [&id](const DownloadRecord& r) { return r.id == id; });
    }
    auto replace = [this](const DownloadRecord& record) {
        const auto found =
            std::find_if(records_.begin(), records_.end(),
                         [&record](const DownloadRecord& r) { return r.id == record.id; });
        if (found == records_.end()) {
            return false;
        }
        *found = record;
        return true;
    };
    for (const DownloadRecord& record : changes.changed) {
        once(record.id);
        // A changed id the list lacks is dropped silently.
        replace(record);
    }
    std::vector<DownloadRecord> in_front;
    for (const DownloadRecord& record : changes.added) {
        once(record.id);
        // An added id that already exists is replaced where it stands rather than moved to the
        // front.
        if (!replace(record)) {
            in_front.push_back(record);
        }
    }
    // New records keep their event order at the front: [A, B] plus added [C, D] gives [C, D, A,
    // B].
    records_.insert(records_.begin(), in_front.begin(), in_front.end());
}

std::vector<UiEvent> list_events(const std::vector<UiEvent>& events) {
    // Event order is kept, so a test can replay the result through WindowList.
    std::vector<UiEvent> found;
    for (const auto& event : events) {
        if (std::holds_alternative<ui_event::DownloadList>(event) ||
            std::holds_alternative<ui_event::DownloadChanges>(event)) {
            found.push_back(event);
        }
    }
    return found;
}

// Takes the records by value and clears request_headers in the copy.
std::vector<DownloadRecord> without_headers(std::vector<DownloadRecord> records) {
    for (auto& record : records) {
        record.request_headers.clear();
    }
    return records;
}

}  // namespace vadm::test
