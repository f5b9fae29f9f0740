#pragma once

#include <optional>

namespace vadm::platform {

// Whether the X server of the display named by DISPLAY offers direct rendering (DRI3 or DRI2).
// Without it, OpenGL on that display can only rasterise on the processor: virtual displays,
// VNC and most remote desktops. Empty when no X display can be opened. Asks the server only;
// it loads no OpenGL driver.
[[nodiscard]] std::optional<bool> x_display_offers_direct_rendering();

}  // namespace vadm::platform
