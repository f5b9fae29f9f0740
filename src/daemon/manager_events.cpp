/*
 * Wraps the manager's status texts, log lines and list changes as UI events on the state's event
 * channel.
 */
#include "daemon/manager_events.hpp"

#include <utility>

#include "messages/list_events.hpp"

namespace vadm {

void send_status(const ManagerState& state, std::string text) {
    state.ui_events.send(ui_event::Status{std::move(text)});
}

void send_log_line(const ManagerState& state, std::string text) {
    state.ui_events.send(ui_event::LogLine{std::move(text)});
}

rt::Task<void> send_download_list(ManagerState& state) {
    auto lock = state.store->lock();
    // The lock is held through the send, so no change sent under the lock can reach the window
    // ahead of the list it changes.
    auto guard = co_await std::move(lock);
    state.ui_events.send(whole_list(guard->downloads));
}

void send_changes(const ManagerState& state, ui_event::DownloadChanges changes) {
    send_change(state.ui_events, std::move(changes));
}

}  // namespace vadm
