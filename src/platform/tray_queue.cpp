/*
 * Keeps the tray menu's chosen item ids in one process-wide deque behind a mutex: pushes append at
 * the back and takes pop from the front, so ids come out oldest first.
 */
#include "platform/tray_queue.hpp"

#include <deque>
#include <mutex>

namespace vadm::platform {
namespace {

struct TrayEvents {
    std::mutex mutex;
    std::deque<std::string> ids;
};

// Built on the first call from either side; the language makes that initialization thread-safe.
TrayEvents& tray_events() {
    static TrayEvents events;
    return events;
}

}  // namespace

void push_tray_menu_event(std::string item_id) {
    auto& events = tray_events();
    std::lock_guard lock(events.mutex);
    events.ids.push_back(std::move(item_id));
}

std::optional<std::string> try_take_tray_menu_event() {
    auto& events = tray_events();
    std::lock_guard lock(events.mutex);
    if (events.ids.empty()) {
        return std::nullopt;
    }
    std::string id = std::move(events.ids.front());
    events.ids.pop_front();
    return id;
}

}  // namespace vadm::platform
