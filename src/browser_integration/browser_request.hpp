#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace vadm {

// One request header as the browser integration saw it.
struct BrowserHeader {
    std::string name;
    std::string value;

    friend bool operator==(const BrowserHeader&, const BrowserHeader&) = default;
};

// The JSON body of both download routes.
struct BrowserDownloadRequest {
    std::string url;
    std::optional<std::string> filename;
    std::optional<std::uint64_t> connections;
    std::vector<BrowserHeader> headers;
    std::optional<std::string> referer;
    std::optional<std::string> user_agent;
    std::optional<std::string> cookie;

    friend bool operator==(const BrowserDownloadRequest&, const BrowserDownloadRequest&) = default;
};

// The most headers a request may carry. A browser sends a few dozen; every header is filtered
// and sent again with each request of the download, so a longer list is refused rather than
// carried.
inline constexpr std::size_t browser_header_limit = 256;

// Why a body gave no request.
struct BrowserRequestFault {
    // True when the body is no single well-formed JSON value, false when it is one that does
    // not fit the record.
    bool malformed_json = false;
    // Describes the fault and where it lies.
    Error error;
};

// Reads a body as the request: an object keyed by field name (other keys skipped whatever
// their value, a repeated key refused) or an array of the seven values in field order, with
// at most browser_header_limit headers. The body is read once, front to back, keeping only
// the request's own fields: a value that is skipped is never built, so a body costs about its
// own size whatever it holds.
[[nodiscard]] std::variant<BrowserDownloadRequest, BrowserRequestFault>
read_browser_download_request(std::string_view body);

}  // namespace vadm
