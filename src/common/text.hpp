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

// The text without its C0 control characters (U+0000 to U+001F) and DEL. A file name that
// holds them is never what the user sees, and a U+0000 would cut the name short where the
// file system takes it. These bytes never occur inside a longer UTF-8 sequence, so dropping
// them keeps every other character whole.
[[nodiscard]] std::string without_control_characters(std::string_view text);

// The number with exactly `decimals` digits after a "." (rounded to nearest), whatever the
// process locale says: the C library's printf would write "1,50" once the window has set a
// comma-decimal locale.
[[nodiscard]] std::string fixed_decimals(double value, int decimals);

}  // namespace vadm
