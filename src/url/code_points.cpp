/*
 * Converts between UTF-8 bytes and the UTF-32 code points that the URL parser works on.
 * decode_utf8 is a byte-at-a-time state machine. It tracks how many continuation bytes the current
 * lead byte still needs and which range the next byte must fall in. append_utf8 writes one code
 * point as one to four bytes, and encode_utf8 applies it to a whole string.
 */
#include "url/code_points.hpp"

namespace vadm::url::detail {

std::u32string decode_utf8(std::string_view bytes) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // lower and upper bound the next continuation byte. They are narrowed only for the byte after
    // E0, ED, F0 or F4, which rules out overlong forms, surrogates and values above U+10FFFF.
    // After every accepted byte they reset to 80..BF.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                out.push_back(kReplacement);
            }
            continue;
        }
        // Example: E0 80 gives two U+FFFD. The 80 is below the A0 bound set for E0, so the first
        // replacement ends E0, and 80 is then re-read on its own as a stray continuation byte.
        if (byte < lower || byte > upper) {
            // The sequence broke off: this byte starts afresh, so it is not consumed here.
            needed = 0;
            seen = 0;
            code_point = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(kReplacement);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            needed = 0;
            seen = 0;
            code_point = 0;
        }
    }
    // Input that stops mid-sequence adds one replacement for the whole unfinished sequence.
    if (needed != 0) {
        out.push_back(kReplacement);
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Example: U+00E9 becomes C3 A9, that is 0xC0 | (0xE9 >> 6) and 0x80 | 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) {
        append_utf8(out, c);
    }
    return out;
}

}  // namespace vadm::url::detail
