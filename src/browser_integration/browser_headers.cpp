/*
 * Cleans values a browser supplies before they go into a download command. browser_file_name
 * reduces a suggested name to a bare file name, or nothing when no usable name is left.
 * merge_browser_headers keeps the explicit headers whose trimmed name and value are both
 * non-empty. It then adds Referer, User-Agent and Cookie only where no header of that name,
 * compared case-insensitively, is already present.
 */
#include "browser_integration/browser_headers.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace vadm {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length check skips lowercasing when the sizes differ; lowercasing lets "referer" match
// "Referer".
bool same_header_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmed = trim_view(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> browser_file_name(const std::optional<std::string>& filename) {
    if (!filename) {
        return std::nullopt;
    }
    const auto trimmed = trimmed_non_empty(without_control_characters(*filename));
    if (!trimmed) {
        return std::nullopt;
    }
    std::string_view name = *trimmed;
    // Only the part after the last slash or backslash is kept, e.g. "C:\dl/../file.zip" becomes
    // "file.zip".
    if (const auto separator = name.find_last_of("/\\"); separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    // A drive prefix with no separator after it, e.g. "C:report.pdf", is dropped to "report.pdf".
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
        name.remove_prefix(2);
    }
    // A name ending in a separator leaves nothing here, and "." or ".." would name a directory;
    // all give no name.
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return std::string(name);
}

RequestHeaders merge_browser_headers(const std::vector<BrowserHeader>& headers,
                                     const std::optional<std::string>& referer,
                                     const std::optional<std::string>& user_agent,
                                     const std::optional<std::string>& cookie) {
    RequestHeaders pairs;
    // Room for the three headers that may be appended below.
    pairs.reserve(headers.size() + 3);
    for (const BrowserHeader& header : headers) {
        const std::string_view name = trim_view(header.name);
        const std::string_view value = trim_view(header.value);
        if (!name.empty() && !value.empty()) {
            pairs.emplace_back(std::string(name), std::string(value));
        }
    }
    // Explicit headers win over the separate fields; any added ones follow in Referer, User-Agent,
    // Cookie order.
    add_header_if_missing(pairs, "Referer", referer);
    add_header_if_missing(pairs, "User-Agent", user_agent);
    add_header_if_missing(pairs, "Cookie", cookie);
    return pairs;
}

void add_header_if_missing(RequestHeaders& pairs, std::string_view name,
                           const std::optional<std::string>& value) {
    const auto trimmed = trimmed_non_empty(value);
    if (!trimmed) {
        return;
    }
    const bool present = std::any_of(pairs.begin(), pairs.end(), [&](const RequestHeader& pair) {
        return same_header_name(pair.first, name);
    });
    if (!present) {
        pairs.emplace_back(std::string(name), *trimmed);
    }
}

}  // namespace vadm
