#pragma once

#include <string>

#include "daemon/manager_state.hpp"
#include "download_store/download_record.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The manager's words and its changes of the list for the window. A send that fails (the
// window's side is gone) drops the event; nothing else depends on it.
void send_status(const ManagerState& state, std::string text);
void send_log_line(const ManagerState& state, std::string text);

// The whole list, as the first event of a run: copied and sent under the store's lock.
rt::Task<void> send_download_list(ManagerState& state);

// A change of the list (list_events.hpp), sent by the holder of the store's lock that made
// it, so that the window's list follows the store's changes in their order.
void send_changes(const ManagerState& state, ui_event::DownloadChanges changes);

}  // namespace vadm
