/*
 * Builds the window's list events from the store's records: a whole list, per-id changes, a single
 * addition or removals, each record cut down by window_copy. send_change filters out changes with
 * nothing in them before sending.
 */
#include "messages/list_events.hpp"

#include <unordered_set>
#include <utility>

namespace vadm {

// Fields not copied here, request headers among them, keep their default values in the copy.
DownloadRecord window_copy(const DownloadRecord& record) {
    DownloadRecord copy;
    copy.id = record.id;
    copy.url = record.url;
    copy.output_file = record.output_file;
    copy.status = record.status;
    copy.downloaded_bytes = record.downloaded_bytes;
    copy.total_bytes = record.total_bytes;
    copy.speed_bps = record.speed_bps;
    copy.error = record.error;
    return copy;
}

ui_event::DownloadList whole_list(const RecordList& records) {
    ui_event::DownloadList list;
    list.downloads.reserve(records.size());
    for (const DownloadRecord& record : records) {
        list.downloads.push_back(window_copy(record));
    }
    return list;
}

ui_event::DownloadChanges records_changed(const RecordList& records,
                                          const std::vector<std::string>& ids) {
    ui_event::DownloadChanges changes;
    // The set holds views into ids, which outlive this call's loop. Example: ids "a", "b", "a"
    // with "b" gone from the list give one changed record, "a".
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (!seen.insert(id).second) {
            continue;
        }
        if (const DownloadRecord* record = records.find(id)) {
            changes.changed.push_back(window_copy(*record));
        }
    }
    return changes;
}

ui_event::DownloadChanges record_changed(const RecordList& records, std::string_view id) {
    ui_event::DownloadChanges changes;
    if (const DownloadRecord* record = records.find(id)) {
        changes.changed.push_back(window_copy(*record));
    }
    return changes;
}

ui_event::DownloadChanges record_added(const DownloadRecord& record) {
    ui_event::DownloadChanges changes;
    changes.added.push_back(window_copy(record));
    return changes;
}

void send_change(const UiEventSender& ui_events, ui_event::DownloadChanges changes) {
    // A change with all three lists empty is never sent.
    if (changes.removed.empty() && changes.changed.empty() && changes.added.empty()) {
        return;
    }
    // The result of send is not checked.
    ui_events.send(std::move(changes));
}

ui_event::DownloadChanges records_removed(std::vector<std::string> ids) {
    ui_event::DownloadChanges changes;
    std::unordered_set<std::string> seen;
    for (std::string& id : ids) {
        // Only the first occurrence of each id is kept, in the order given.
        if (seen.insert(id).second) {
            changes.removed.push_back(std::move(id));
        }
    }
    return changes;
}

}  // namespace vadm
