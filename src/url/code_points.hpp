#pragma once

#include <string>
#include <string_view>

namespace vadm::url::detail {

// The parser works on Unicode code points. Input bytes that are not well-formed UTF-8 become
// U+FFFD, one for each maximal ill-formed subsequence, as browsers decode text.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] constexpr bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
[[nodiscard]] constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
[[nodiscard]] constexpr char32_t ascii_lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}
[[nodiscard]] constexpr int hex_value(char32_t c) {
    if (is_ascii_digit(c)) {
        return static_cast<int>(c - U'0');
    }
    return static_cast<int>(ascii_lower(c) - U'a') + 10;
}

}  // namespace vadm::url::detail
