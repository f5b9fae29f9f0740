#pragma once

#include <string>
#include <string_view>

namespace vadm {

// Removes leading and trailing characters with the Unicode White_Space property from UTF-8
// text. Bytes that are not valid UTF-8 are never white space and are kept.
[[nodiscard]] std::string_view trim_view(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);

// True when the text is empty or holds only Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text);

// ASCII-only lower-casing, as HTTP header names compare.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace vadm
