#pragma once

#include <string>

#include "daemon/manager_state.hpp"
#include "download_store/download_record.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The manager's words and snapshots for the window. A send that fails (the window's side is
// gone) drops the event; nothing else depends on it.
void send_status(const ManagerState& state, std::string text);
void send_log_line(const ManagerState& state, std::string text);

// Copies the whole list under the store's lock and sends it as DownloadList after the lock
// is released.
rt::Task<void> send_download_list(ManagerState& state);

}  // namespace vadm
