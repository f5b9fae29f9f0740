/*
 * UTF-8 aware trimming, plus small byte-level helpers for display text and file names. trim_view
 * moves forward and then backward one decoded character at a time. It uses decode_at to read a
 * code point and previous_start to find where the character before a position begins. It stops at
 * the first run of bytes that is not white space or not well-formed. trim and is_blank are built
 * on trim_view; the other helpers work byte by byte and need no decoding.
 */
#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

namespace vadm {
namespace {

bool is_white_space(char32_t c) {
    // The White_Space property of the Unicode Character Database.
    constexpr std::array<char32_t, 9> singles = {0x0020, 0x0085, 0x00A0, 0x1680, 0x2028,
                                                 0x2029, 0x202F, 0x205F, 0x3000};
    // The two ranges cover tab through carriage return and the Unicode spaces U+2000 to U+200A.
    // The nine remaining code points are compared one by one.
    if ((c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A)) {
        return true;
    }
    for (char32_t s : singles) {
        if (s == c) {
            return true;
        }
    }
    return false;
}

// Decodes the character starting at `pos`; returns it with its length, or nothing when the
// bytes there are not a well-formed UTF-8 sequence.
struct Decoded {
    char32_t code;
    std::size_t length;
};

// Only the lead byte's bit pattern, the length and the continuation bytes are checked; the decoded
// value is not range-tested. For example, bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, with length
// 2.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return Decoded{lead, 1};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text counts as not well-formed, so nothing is read past
    // the end.
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    return Decoded{code, length};
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // The caller must pass end > 0. The loop steps back over at most three continuation bytes, the
    // most a four-byte character has, and never goes below index 0. For a well-formed character,
    // start lands on its lead byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

}  // namespace

std::string_view trim_view(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code)) {
            break;
        }
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        const auto decoded = decode_at(text, start);
        // start plus length must equal end. A stray continuation byte can make start land on a
        // lead whose sequence does not finish exactly at end, and such bytes are then kept.
        // Example: "ab\xC2\xA0" has end 4; start becomes 2, giving code 0xA0, which is white
        // space, so end becomes 2. Then 'b' stops the loop, leaving "ab".
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) {
    return std::string(trim_view(text));
}

bool is_blank(std::string_view text) {
    return trim_view(text).empty();
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string fixed_decimals(double value, int decimals) {
    // Room for the 309 digits of the largest double before the point and the decimals.
    std::array<char, 400> buffer{};
    // Fixed notation with an explicit precision does not consult the locale. When the result does
    // not fit in the buffer, for instance with a very large decimals, an empty string is returned.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return {};
    }
    return std::string(buffer.data(), end);
}

std::string without_control_characters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and up always pass, so the parts of multi-byte characters stay together.
        if (byte >= 0x20 && byte != 0x7F) {
            kept += c;
        }
    }
    return kept;
}

}  // namespace vadm
