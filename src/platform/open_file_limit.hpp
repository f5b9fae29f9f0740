#pragma once

#include <cstdint>

namespace vadm::platform {

// How many descriptors the process may have open at once (its soft limit); a large number
// when the system sets none.
[[nodiscard]] std::uint64_t open_file_limit();

}  // namespace vadm::platform
