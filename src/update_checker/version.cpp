/*
 * Reads semantic version text into a Version and ranks Versions. parse_version trims the text,
 * drops leading 'v's and hands the rest to a VersionReader. The reader walks it once from left to
 * right: major, dot, minor, dot, patch, then an optional '-' pre-release list and an optional '+'
 * build list. Each step consumes what it accepts and fails naming the part it was in. Ranking goes
 * by the three numbers, then the pre-release list, then the build list.
 */
#include "update_checker/version.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "common/text.hpp"

namespace vadm::update_checker {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// '.', '+' and every other character outside this set end an identifier segment.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

// Control and non-ASCII bytes are shown in hex, so a tab reads "byte 0x09"; other bytes are quoted
// as a character.
std::string describe_char(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        constexpr char hex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0x0F];
    }
    return std::string("character '") + c + "'";
}

// A cursor over the version text; each reader consumes what it accepts.
class VersionReader {
  public:
    explicit VersionReader(std::string_view text) : text_(text) {}

    Result<Version> read() {
        // Empty text gets its own message; otherwise number would report an end of input in the
        // major number.
        if (text_.empty()) {
            return Error("empty string, expected a semantic version");
        }
        Version version;
        auto major = number("major");
        if (!major) {
            return std::move(major).error();
        }
        version.major = major.value();
        if (auto dot = expect_dot("major"); !dot) {
            return std::move(dot).error();
        }
        auto minor = number("minor");
        if (!minor) {
            return std::move(minor).error();
        }
        version.minor = minor.value();
        if (auto dot = expect_dot("minor"); !dot) {
            return std::move(dot).error();
        }
        auto patch = number("patch");
        if (!patch) {
            return std::move(patch).error();
        }
        version.patch = patch.value();
        if (peek() == '-') {
            ++pos_;
            auto identifiers = identifier_list("pre-release identifier", true);
            if (!identifiers) {
                return std::move(identifiers).error();
            }
            version.pre_release = std::move(identifiers).value();
        }
        if (peek() == '+') {
            ++pos_;
            auto identifiers = identifier_list("build metadata", false);
            if (!identifiers) {
                return std::move(identifiers).error();
            }
            version.build = std::move(identifiers).value();
        }
        // Anything left over is refused after the last part read: "1.2.3x" gives "unexpected
        // character 'x' after patch version number".
        if (pos_ < text_.size()) {
            return Error("unexpected " + describe_char(text_[pos_]) + " after " + last_part_);
        }
        return version;
    }

  private:
    [[nodiscard]] std::optional<char> peek() const {
        if (pos_ < text_.size()) {
            return text_[pos_];
        }
        return std::nullopt;
    }

    // Only digits are read, so a sign or a space is an unexpected character. "01" is refused for
    // its leading zero, while "0" passes.
    Result<std::uint64_t> number(const std::string& name) {
        const std::string part = name + " version number";
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (digits.empty()) {
            if (pos_ >= text_.size()) {
                return Error("unexpected end of input while parsing " + part);
            }
            return Error("unexpected " + describe_char(text_[pos_]) + " while parsing " + part);
        }
        if (digits.size() > 1 && digits.front() == '0') {
            return Error("invalid leading zero in " + part);
        }
        std::uint64_t value = 0;
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        for (char c : digits) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // The check comes before multiplying. With 1844674407370955161 read, digit 5 passes
            // and gives the maximum. Digit 6 is refused, because the value exceeds (max - 6) / 10
            // = 1844674407370955160.
            if (value > (max - digit) / 10) {
                return Error("value of " + part + " exceeds the 64-bit range");
            }
            value = value * 10 + digit;
        }
        // Recorded only on success, for the leftover-text message in read.
        last_part_ = part;
        return value;
    }

    Result<void> expect_dot(const std::string& after) {
        if (peek() == '.') {
            ++pos_;
            return {};
        }
        const std::string part = after + " version number";
        // "1.2" ends after the minor number and reports "unexpected end of input after minor
        // version number".
        if (pos_ >= text_.size()) {
            return Error("unexpected end of input after " + part);
        }
        return Error("unexpected " + describe_char(text_[pos_]) + " after " + part);
    }

    // Dot-separated identifiers up to the next '+' or the end. Pre-release identifiers that
    // are numeric must not have leading zeros; build identifiers may.
    Result<std::vector<std::string>> identifier_list(const std::string& name, bool pre_release) {
        std::vector<std::string> identifiers;
        while (true) {
            const std::size_t start = pos_;
            // Stops at the first character outside the identifier set, so a pre-release list ends
            // at '+' without looking for it.
            while (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
                ++pos_;
            }
            const std::string_view identifier = text_.substr(start, pos_ - start);
            if (identifier.empty()) {
                // An empty segment is refused, as in "1.0.0-rc..1" or after a trailing dot.
                return Error("empty identifier segment in " + name);
            }
            // Only all-digit pre-release identifiers are held to this: "01" is refused, while "0"
            // and "0a" pass.
            if (pre_release && identifier.size() > 1 && identifier.front() == '0' &&
                all_digits(identifier)) {
                return Error("invalid leading zero in " + name);
            }
            identifiers.emplace_back(identifier);
            if (peek() != '.') {
                break;
            }
            ++pos_;
        }
        last_part_ = name;
        return identifiers;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string last_part_;
};

// Two identifiers of the same list. Numeric ones compare by value at any length (leading
// zeros, which only build metadata may carry, break a tie in favour of the longer text);
// a numeric identifier ranks below an alphanumeric one; alphanumeric ones compare by bytes.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        const auto significant = [](std::string_view digits) {
            const auto first = digits.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : digits.substr(first);
        };
        // Comparing the significant digits first by length, then as text, ranks numbers of any
        // length without converting them: "12" beats "9" because two digits beat one.
        const std::string_view a_value = significant(a);
        const std::string_view b_value = significant(b);
        if (auto by_length = a_value.size() <=> b_value.size(); by_length != 0) {
            return by_length;
        }
        if (auto by_digits = a_value.compare(b_value) <=> 0; by_digits != 0) {
            return by_digits;
        }
        // Equal values with different zero padding: "007" ranks above "7", the longer text.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) {
        // So "1" ranks below "alpha".
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Byte order puts upper case first: "Beta" ranks below "alpha".
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(a[i], b[i]); order != 0) {
            return order;
        }
    }
    // When one list is a prefix of the other, the shorter ranks lower, so [alpha] is below [alpha,
    // 1]; two empty lists are equal.
    return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    // A release ranks above its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // So 1.0.0-alpha ranks below 1.0.0.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto order = compare_lists(a.pre_release, b.pre_release); order != 0) {
        return order;
    }
    // Build metadata has no precedence of its own; it only orders otherwise equal versions,
    // a version without it ranking lowest.
    return compare_lists(a.build, b.build);
}

Result<Version> parse_version(std::string_view text) {
    std::string_view rest = trim_view(text);
    // Every leading lower-case 'v' is dropped, so "vv1.0.0" parses. "V1.0.0" does not, and fails
    // at the 'V' while reading the major number.
    while (!rest.empty() && rest.front() == 'v') {
        rest.remove_prefix(1);
    }
    // The sentence around the reader's error quotes the text as given, before trimming.
    return VersionReader(rest).read().context("Invalid version: " + std::string(text));
}

}  // namespace vadm::update_checker
