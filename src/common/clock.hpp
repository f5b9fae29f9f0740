#pragma once

#include <cstdint>
#include <string>

namespace vadm {

// Milliseconds since the Unix epoch by the system clock; the stamp in download and prompt ids.
[[nodiscard]] std::uint64_t unix_millis();

// A download's id: "dl-" followed by a millisecond stamp.
[[nodiscard]] std::string download_id(std::uint64_t stamp);

// "prompt-" followed by the current millisecond stamp.
[[nodiscard]] std::string new_prompt_id();

}  // namespace vadm
