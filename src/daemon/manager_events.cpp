#include "daemon/manager_events.hpp"

#include <utility>
#include <vector>

namespace vadm {

void send_status(const ManagerState& state, std::string text) {
    state.ui_events.send(ui_event::Status{std::move(text)});
}

void send_log_line(const ManagerState& state, std::string text) {
    state.ui_events.send(ui_event::LogLine{std::move(text)});
}

rt::Task<void> send_download_list(ManagerState& state) {
    std::vector<DownloadRecord> copy;
    {
        auto guard = co_await state.store->lock();
        copy = guard->downloads;
    }
    state.ui_events.send(ui_event::DownloadList{std::move(copy)});
}

}  // namespace vadm
