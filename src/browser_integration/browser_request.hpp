#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_document.hpp"
#include "common/result.hpp"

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

// Reads the request from a parsed body: an object keyed by field name (other keys skipped, a
// repeated key refused) or an array of the seven values in field order. The error's message
// describes what did not fit and where.
[[nodiscard]] Result<BrowserDownloadRequest> read_browser_download_request(
    const JsonDocument& document);

}  // namespace vadm
