/*
 * Turns the host text of a URL into its serialised form. parse_host picks the route. Bracketed
 * input goes through parse_ipv6 and serialize_ipv6, and an opaque host is only checked for
 * forbidden code points and percent-encoded. Anything else is percent-decoded, passed through
 * domain_to_ascii and checked for forbidden domain code points; when its last label is numeric, it
 * is parsed by parse_ipv4 and written back by serialize_ipv4. Failures from the address parsers,
 * the opaque check and domain_to_ascii get "invalid host" as context.
 */
#include "url/host.hpp"

#include <vector>

#include "url/code_points.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace vadm::url::detail {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case U'\t':
        case U'\n':
        case U'\r':
        case U' ':
        case U'#':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'@':
        case U'[':
        case U'\\':
        case U']':
        case U'^':
        case U'|':
            return true;
        default:
            return false;
    }
}

// Domains also exclude every C0 control, '%' and DEL on top of the host set; parse_host applies
// this to the ASCII form.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// Always returns at least one part: "" gives [""] and "a." gives ["a", ""], so callers may use
// back() without a check.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// One dot-separated number of an IPv4 address: decimal, octal with a leading "0", or hex
// with "0x". Values beyond 32 bits are clamped, since any of them is out of range anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    // Example: "0x1F" is read as hex 31, "017" as octal 15 and a lone "0" as decimal 0. "0x" with
    // no digits yields 0, since the loop then sees nothing.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Clamping at 2^40 keeps value * 16 within 64 bits and still exceeds every limit that
    // parse_ipv4 checks.
    constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > kClamp) {
            value = kClamp;
        }
    }
    return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which makes the whole host
// an IPv4 address that must parse as one.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // One trailing dot leaves an empty last part, which is dropped; an entirely empty domain is
    // not numeric.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // An all-digit label counts even when it fails as a number, such as "09", so the host is then
    // rejected by parse_ipv4. Other labels count only if they parse as hex or octal.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_opaque_host(std::u32string_view input) {
    // Unlike a domain, an opaque host is neither decoded nor lower-cased; it fails only on the
    // host set of forbidden code points.
    for (const char32_t c : input) {
        if (is_forbidden_host_code_point(c)) {
            return Error("forbidden host code point");
        }
    }
    return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

Result<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return Error("more than four parts in an IPv4 address");
    }
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) {
            return Error("non-numeric part in an IPv4 address");
        }
        numbers.push_back(*number);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return Error("IPv4 address part out of range");
        }
    }
    // For n parts the last one may span 5 - n bytes: one part may go up to 2^32 - 1, and with four
    // parts the last goes up to 255.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return Error("IPv4 address out of range");
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reads past the end yield 0, so lookahead such as at(pointer + 1) needs no bounds check.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
    const auto at_end = [&] { return pointer >= input.size(); };
    const Error invalid("invalid IPv6 address");

    if (at(pointer) == U':') {
        if (at(pointer + 1) != U':') {
            return invalid;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (!at_end()) {
        if (piece_index == 8) {
            return invalid;
        }
        if (at(pointer) == U':') {
            if (compress) {
                return invalid;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits form a piece. A fifth digit is left unread, and it then fails
        // the separator check below.
        while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == U'.' && !at_end()) {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) {
                return invalid;
            }
            // The digits just read are given back, because they were the first decimal number of
            // the IPv4 part.
            pointer -= length;
            // Two pieces must still be free for the embedded address.
            if (piece_index > 6) {
                return invalid;
            }
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == U'.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return invalid;
                    }
                }
                if (at_end() || !is_ascii_digit(at(pointer))) {
                    return invalid;
                }
                while (!at_end() && is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - U'0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return invalid;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return invalid;
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return invalid;
            }
            break;
        }
        // A colon after a piece must be followed by more input, so "1:" at the end fails.
        if (!at_end() && at(pointer) == U':') {
            ++pointer;
            if (at_end()) {
                return invalid;
            }
        } else if (!at_end()) {
            return invalid;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Example: "1::2" writes 1 at index 0, sets compress to 2 and writes 2 at index 2. piece_index
    // is then 3, so one piece is swapped to index 7, giving 1:0:0:0:0:0:0:2. Without "::", exactly
    // eight pieces are required.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 means a lone zero piece is never compressed. The strict > keeps the first of
    // two equally long runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        // The run's first piece becomes a colon that, with the one the previous piece wrote, forms
        // "::". The remaining zeros are skipped. Example: [1,0,0,2,0,0,0,3] gives "1:0:0:2::3".
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        // Leading zero nibbles are dropped but the last is always written: 0 gives "0" and 0x00ab
        // gives "ab".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0) {
                out.push_back(kHex[nibble]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    return out;
}

Result<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == U'[') {
        if (input.back() != U']' || input.size() < 2) {
            return Error("unclosed IPv6 address").context("invalid host");
        }
        Result<std::array<std::uint16_t, 8>> address =
            parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::move(address).error().context("invalid host");
        }
        return "[" + serialize_ipv6(*address) + "]";
    }
    // Opaque hosts return before the empty check, so an empty host is valid only when is_opaque.
    if (is_opaque) {
        return std::move(parse_opaque_host(input)).context("invalid host");
    }
    if (input.empty()) {
        return Error("missing host");
    }
    // Escapes are decoded before IDNA, so "%41" reaches domain_to_ascii as "A".
    const std::string domain = percent_decode(encode_utf8(input));
    Result<std::string> ascii_domain = domain_to_ascii(domain, false);
    if (!ascii_domain) {
        return std::move(ascii_domain).error().context("invalid host");
    }
    // The check runs on the converted text, so decoded escapes such as "%2F" are caught here.
    for (const char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return Error("forbidden domain code point").context("invalid host");
        }
    }
    if (ends_in_a_number(*ascii_domain)) {
        Result<std::uint32_t> address = parse_ipv4(*ascii_domain);
        if (!address) {
            return std::move(address).error().context("invalid host");
        }
        return serialize_ipv4(*address);
    }
    return ascii_domain;
}

}  // namespace vadm::url::detail
