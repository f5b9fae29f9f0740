/*
 * Opens the display named by DISPLAY and asks its server whether it knows the DRI3 or DRI2
 * extension; the display is closed again on return.
 */
#include <X11/Xlib.h>

#include <memory>

#include "platform/display/direct_rendering.hpp"

namespace vadm::platform {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

bool has_extension(Display* display, const char* name) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(display, name, &opcode, &event, &error) != 0;
}

}  // namespace

std::optional<bool> x_display_offers_direct_rendering() {
    // The closer runs only after a successful open, since unique_ptr never calls its deleter on
    // null.
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    return has_extension(display.get(), "DRI3") || has_extension(display.get(), "DRI2");
}

}  // namespace vadm::platform
