#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace vadm::platform {

// Hands a file or a folder to the desktop's opener, which shows a folder or opens a file with
// its usual program. The opener is started with the path as its one argument and is not
// waited for; its exit code is not looked at. A relative path is made absolute first, so that
// a name beginning with "-" is never taken for an option. Failing to start it is the error
// "Failed to launch xdg-open" over the system's error.
[[nodiscard]] Result<void> open_in_explorer(const std::filesystem::path& path);

}  // namespace vadm::platform
