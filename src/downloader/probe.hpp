#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "download_store/download_record.hpp"
#include "downloader/http_fallback.hpp"
#include "http/http_headers.hpp"
#include "resume/file_validator.hpp"
#include "runtime/task.hpp"

namespace vadm {

// What the server told about the file before the transfer.
struct ProbeResult {
    ProbeResult() = default;
    ProbeResult(std::optional<std::uint64_t> known_size, bool ranges,
                std::optional<FileValidator> file_validator = std::nullopt)
        : size(known_size), range_supported(ranges), validator(std::move(file_validator)) {}

    std::optional<std::uint64_t> size;
    bool range_supported = false;
    // Of the reply that gave the answers: the version of the file they are about.
    std::optional<FileValidator> validator;
    // The protocol that reply came over (Unknown where no reply gave the answers). It tells
    // how the server is reached, not what it said, so equal results may differ in it.
    http::Protocol protocol = http::Protocol::Unknown;

    friend bool operator==(const ProbeResult& a, const ProbeResult& b) {
        return a.size == b.size && a.range_supported == b.range_supported &&
               a.validator == b.validator;
    }
};

// A probe reply's header value counts only when it holds printable ASCII (blanks included)
// and tabs and nothing else.
[[nodiscard]] bool probe_value_counts(std::string_view value);
// An unsigned decimal integer with an optional leading plus sign and nothing else.
[[nodiscard]] std::optional<std::uint64_t> parse_probe_number(std::string_view text);

// Size from Content-Length; none when it is missing or no number.
[[nodiscard]] std::optional<std::uint64_t> size_from_content_length(const http::HeaderMap& headers);
// Range support from Accept-Ranges: its value, lower-cased, contains "bytes".
[[nodiscard]] bool range_support_from_accept_ranges(const http::HeaderMap& headers);
// The total of Content-Range: the text after the first "/" up to a second one; none when
// there is no "/", or the text is "*" or no number.
[[nodiscard]] std::optional<std::uint64_t> total_from_content_range(const http::HeaderMap& headers);

// The validator of a reply: a strong ETag; else its Last-Modified date; else a weak ETag. A
// value counts as the other probe headers do, and an empty one not at all.
[[nodiscard]] std::optional<FileValidator> validator_from_headers(const http::HeaderMap& headers);

// Asks the server for the file's size and range support with as little traffic as it can:
// HEAD; a one-byte range GET only when the HEAD left an answer open; a plain GET for the size
// only when the range GET failed. No reply body is read. Fails only when the plain GET cannot
// be sent on either client ("Fallback HTTP/1.1 plain GET failed"). The validator comes from
// the HEAD when it gave both answers, else from the range GET's 206. `headers` are the
// download's filtered request headers. Await it directly: the arguments must outlive the wait.
rt::Task<Result<ProbeResult>> probe_server(const http::ClientPair& clients, const std::string& url,
                                           const RequestHeaders& headers);

}  // namespace vadm
