#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "download_store/download_record.hpp"
#include "messages/messages.hpp"

// The download list as the window gets it. The first list of a run goes whole; after it each
// change goes out as the records it touched (DownloadChanges), so that a change costs what it
// changes and not what the list holds. The records leave out their request headers: the
// window never reads them, and they can be long (a browser's hand-over brings its cookies).
//
// Whoever changes the list sends its change while it still holds the store's lock (a send
// never waits), so that the changes reach the window in the order in which they were made.
namespace vadm {

[[nodiscard]] DownloadRecord window_copy(const DownloadRecord& record);

// Every record, newest first.
[[nodiscard]] ui_event::DownloadList whole_list(const RecordList& records);

// The records with these ids as they are now, each once; ids no longer in the list are left
// out.
[[nodiscard]] ui_event::DownloadChanges records_changed(const RecordList& records,
                                                        const std::vector<std::string>& ids);
[[nodiscard]] ui_event::DownloadChanges record_changed(const RecordList& records,
                                                       std::string_view id);

// A new record, put in front of the list.
[[nodiscard]] ui_event::DownloadChanges record_added(const DownloadRecord& record);

// Sends a change that holds anything; an empty one is dropped (a change of a record that is
// no longer in the list). A failed send is ignored.
void send_change(const UiEventSender& ui_events, ui_event::DownloadChanges changes);

// Records gone from the list, each id once.
[[nodiscard]] ui_event::DownloadChanges records_removed(std::vector<std::string> ids);

}  // namespace vadm
