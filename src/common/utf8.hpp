#pragma once

#include <string>
#include <string_view>

namespace vadm {

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each byte that starts no valid character replaced by U+FFFD; the
// way a path from the file system becomes text.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace vadm
