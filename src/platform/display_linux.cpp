#include <cstdlib>
#include <string_view>

#include "platform/display.hpp"

namespace vadm {
namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && !std::string_view(value).empty();
}

}  // namespace

Result<void> display_available() {
    // A platform named by the user is the toolkit's to judge.
    if (is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY")) {
        return {};
    }
    return Error(
        "No display to show the window on: none of DISPLAY, WAYLAND_DISPLAY and "
        "QT_QPA_PLATFORM is set");
}

}  // namespace vadm
