#pragma once

#include "common/result.hpp"

namespace vadm {

// Whether the session names a display for the window. The toolkit aborts the process when it
// finds none, so start-up asks first and reports the lack as its error.
[[nodiscard]] Result<void> display_available();

}  // namespace vadm
