#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "browser_integration/browser_request.hpp"

namespace vadm {

// The largest request body read whole.
inline constexpr std::size_t browser_body_limit = 2 * 1024 * 1024;

// A request turned away before any handler runs: a status with a plain-text body.
struct Rejection {
    unsigned status = 400;
    std::string body;

    friend bool operator==(const Rejection&, const Rejection&) = default;
};

// True for application/json and for any application type whose subtype carries the suffix
// +json, in any letter case, with or without well-formed parameters such as a charset.
[[nodiscard]] bool is_json_content_type(std::string_view value);

// 415: no Content-Type, or one that is not JSON.
[[nodiscard]] Rejection unsupported_media_type();

// 413: the body is longer than browser_body_limit.
[[nodiscard]] Rejection body_too_large();

// 400: the body could not be read for another reason.
[[nodiscard]] Rejection unreadable_body(std::string_view reason);

// Reads a whole body as a BrowserDownloadRequest: 400 when it is no single well-formed JSON
// value, 422 when the value does not fit the record.
[[nodiscard]] std::variant<BrowserDownloadRequest, Rejection> extract_browser_request(
    std::string_view body);

}  // namespace vadm
