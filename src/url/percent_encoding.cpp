/*
 * Percent-encodes code points against nested sets and decodes %XX sequences back to bytes. The
 * private predicates build on each other: c0_control sits inside query, query inside path, and
 * path inside userinfo. in_encode_set picks one of them by EncodeSet and adds the extra characters
 * of fragment, special_query and component inline. percent_encode feeds each code point to
 * percent_encode_append, which writes it either as raw UTF-8 or as one %XX triple per UTF-8 byte.
 * percent_decode works on bytes, not code points, so its output can hold any byte sequence.
 */
#include "url/percent_encoding.hpp"

#include "url/code_points.hpp"

namespace vadm::url::detail {

namespace {

bool in_c0_control_set(char32_t c) {
    // Everything above 0x7E counts, so DEL and every non-ASCII code point are encoded in all sets.
    return c <= 0x1F || c > 0x7E;
}

bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
}

bool in_path_set(char32_t c) {
    return in_query_set(c) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
}

bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
           (c >= U'[' && c <= U'^') || c == U'|';
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return in_c0_control_set(c);
        case EncodeSet::fragment:
            return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'<' || c == U'>' ||
                   c == U'`';
        case EncodeSet::query:
            return in_query_set(c);
        case EncodeSet::special_query:
            return in_query_set(c) || c == U'\'';
        case EncodeSet::path:
            return in_path_set(c);
        case EncodeSet::userinfo:
            return in_userinfo_set(c);
        case EncodeSet::component:
            return in_userinfo_set(c) || (c >= U'$' && c <= U'&') || c == U'+' || c == U',';
    }
    // Reached only for a value outside the enumerators, and such a value encodes every code point.
    return true;
}

void percent_encode_append(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        append_utf8(out, c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    // Encoding goes through the UTF-8 bytes, so U+00E9 becomes C3 A9 and then "%C3%A9"; the byte
    // 0xC3 splits into kHex[0xC] 'C' and kHex[3] '3'.
    append_utf8(bytes, c);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
}

std::string percent_encode(std::u32string_view code_points, EncodeSet set) {
    std::string out;
    // Each code point yields at least one byte, so the input size is a lower bound on the output.
    out.reserve(code_points.size());
    for (const char32_t c : code_points) {
        percent_encode_append(out, c, set);
    }
    return out;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        // Both bytes after '%' must exist and be hex digits, or the '%' is copied as is, so "%4"
        // at the end or "%zz" stays literal.
        if (byte == '%' && i + 2 < bytes.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            i += 2;
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

}  // namespace vadm::url::detail
