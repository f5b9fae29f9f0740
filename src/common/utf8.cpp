/*
 * Validation and repair of UTF-8 byte strings. Both public functions walk the bytes with
 * sequence_length, which returns the length of one well-formed character or 0. is_valid_utf8 stops
 * at the first 0. to_valid_utf8 instead writes U+FFFD for that single byte and continues from the
 * next one.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace vadm {
namespace {

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
    }
    // i is always below size here, so the subtraction cannot wrap. A sequence truncated by the end
    // of the input gives 0.
    if (bytes.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(bytes[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates, and values above U+10FFFF that an F4 lead can still
    // reach. For example, E0 80 80 decodes to 0, which is below the minimum 0x800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) {
            // Only one byte is skipped per failure. So "a" followed by E0 80 becomes "a" plus two
            // replacement characters: E0 lacks its third byte, and 80 is then a stray continuation
            // byte.
            text += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid character
            ++i;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

}  // namespace vadm
