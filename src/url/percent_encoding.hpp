#pragma once

#include <string>
#include <string_view>

namespace vadm::url::detail {

// The percent-encode sets. c0_control (controls and non-ASCII) is in all of them; fragment and
// query each add a few characters to it; special_query and path add to query; userinfo adds to
// path and component to userinfo.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
};

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);

// Appends the code point, as UTF-8 bytes each written %XX when the code point is in the set.
void percent_encode_append(std::string& out, char32_t c, EncodeSet set);
[[nodiscard]] std::string percent_encode(std::u32string_view code_points, EncodeSet set);

// Turns every "%" followed by two hex digits into that byte; everything else is kept.
[[nodiscard]] std::string percent_decode(std::string_view bytes);

}  // namespace vadm::url::detail
