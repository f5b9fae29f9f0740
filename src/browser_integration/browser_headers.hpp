#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_integration/browser_request.hpp"
#include "download_store/download_record.hpp"

namespace vadm {

// The text trimmed of Unicode white space at both ends; nothing when none was given or
// nothing is left.
[[nodiscard]] std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text);

// The save name a request's `filename` yields: only its last path component (after the last
// slash or backslash, without a drive prefix), so that a browser download always lands in the
// download folder. Control characters (C0 and DEL) are dropped before anything else, so that
// none reaches the file system. Nothing for a blank name or one that leaves "", "." or "..".
[[nodiscard]] std::optional<std::string> browser_file_name(
    const std::optional<std::string>& filename);

// The browser's header pairs, trimmed, without those with a blank name or value, followed by
// Referer, User-Agent and Cookie from their own fields unless a header of that name came along.
[[nodiscard]] RequestHeaders merge_browser_headers(const std::vector<BrowserHeader>& headers,
                                                   const std::optional<std::string>& referer,
                                                   const std::optional<std::string>& user_agent,
                                                   const std::optional<std::string>& cookie);

// Appends (name, trimmed value) unless the value is absent or blank, or a pair with that name
// (ASCII letters compared without case) is already there.
void add_header_if_missing(RequestHeaders& pairs, std::string_view name,
                           const std::optional<std::string>& value);

}  // namespace vadm
