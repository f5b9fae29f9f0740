#pragma once

#include <optional>
#include <string>

namespace vadm::platform {

// The tray menu's events: the ids of the chosen menu items, oldest first. The menu pushes
// them from the UI thread; the tray thread takes them without blocking. One queue serves the
// whole process, as the tray menu itself does.
void push_tray_menu_event(std::string item_id);
[[nodiscard]] std::optional<std::string> try_take_tray_menu_event();

}  // namespace vadm::platform
