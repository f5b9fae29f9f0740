/*
 * Works out, before a transfer, a file's size, whether the server serves byte ranges, and which
 * validator names the file's version. It sends up to three probe requests in turn and stops at the
 * first that settles the answers. Each header reader goes through counted_value, which drops any
 * value holding bytes other than printable ASCII or tabs, and numbers go through
 * parse_probe_number, so a malformed header reads as unknown rather than as an error. HEAD and
 * range GET failures only lead on to the next request.
 */
#include "downloader/probe.hpp"

#include <algorithm>
#include <charconv>

#include "common/console.hpp"
#include "common/text.hpp"

namespace vadm {
namespace {

// A missing header and one with a disallowed byte are treated alike, as absent, so callers only
// ever see values they can parse.
std::optional<std::string_view> counted_value(const http::HeaderMap& headers,
                                              std::string_view name) {
    auto value = headers.get(name);
    if (!value || !probe_value_counts(*value)) {
        return std::nullopt;
    }
    return value;
}

// Only the first byte is asked for, so a server that honours ranges answers 206 with a one-byte
// body and states the full length in Content-Range.
http::OutgoingRequest probe_request(http::RequestKind kind, const std::string& url) {
    http::OutgoingRequest request;
    request.kind = kind;
    request.url = url;
    if (kind == http::RequestKind::ProbeRange) {
        request.range = "bytes=0-0";
    }
    return request;
}

}  // namespace

// An empty value counts, since all_of holds over no characters; DEL (0x7F) and every byte from
// 0x80 up do not.
bool probe_value_counts(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

// The digit check runs before from_chars so that spaces, a minus or a second plus are refused, and
// from_chars then refuses values above 2^64 - 1. For example "+1024" gives 1024, while "", "+" and
// "++5" give none.
std::optional<std::uint64_t> parse_probe_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> size_from_content_length(const http::HeaderMap& headers) {
    auto value = counted_value(headers, "Content-Length");
    return value ? parse_probe_number(*value) : std::nullopt;
}

bool range_support_from_accept_ranges(const http::HeaderMap& headers) {
    auto value = counted_value(headers, "Accept-Ranges");
    // Lower-casing before the search means "Bytes" and "none, bytes" both count, as does any value
    // merely containing the word, while "none" does not.
    return value && ascii_lower(*value).find("bytes") != std::string::npos;
}

std::optional<std::uint64_t> total_from_content_range(const http::HeaderMap& headers) {
    auto value = counted_value(headers, "Content-Range");
    if (!value) {
        return std::nullopt;
    }
    const auto slash = value->find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view total = value->substr(slash + 1);
    total = total.substr(0, total.find('/'));
    if (total == "*") {
        return std::nullopt;
    }
    return parse_probe_number(total);
}

// The ETag is held back while Last-Modified is tried, so a tag that is_weak_etag flags is used
// only when there is no usable date.
std::optional<FileValidator> validator_from_headers(const http::HeaderMap& headers) {
    auto etag = counted_value(headers, "ETag");
    // An empty ETag is dropped here so that it cannot reach the weak-tag fallback below.
    if (etag && etag->empty()) {
        etag.reset();
    }
    if (etag && !is_weak_etag(*etag)) {
        return FileValidator{FileValidator::Kind::ETag, std::string(*etag)};
    }
    auto last_modified = counted_value(headers, "Last-Modified");
    if (last_modified && !last_modified->empty()) {
        return FileValidator{FileValidator::Kind::LastModified, std::string(*last_modified)};
    }
    if (etag) {
        return FileValidator{FileValidator::Kind::ETag, std::string(*etag)};
    }
    return std::nullopt;
}

rt::Task<Result<ProbeResult>> probe_server(const http::ClientPair& clients, const std::string& url,
                                           const RequestHeaders& headers) {
    console_line("Checking server capabilities...");

    // 1. HEAD. Each reply is dropped once its head has been read, which ends its transfer.
    {
        const auto request = probe_request(http::RequestKind::ProbeHead, url);
        auto send = http::send_with_fallback(clients, headers, request);
        Result<http::Response> head = co_await std::move(send);
        std::optional<Error> head_error;
        if (!head.ok()) {
            head_error = head.error();
        } else if (!head->is_success()) {
            head_error = Error("HEAD request failed with status: " + head->status_text());
        } else {
            // These answers are returned only when both size and range support are known;
            // otherwise they are discarded and the range GET decides everything, validator
            // included.
            ProbeResult answer{size_from_content_length(head->headers()),
                               range_support_from_accept_ranges(head->headers()),
                               validator_from_headers(head->headers())};
            answer.protocol = head->protocol();
            if (answer.size && answer.range_supported) {
                co_return answer;
            }
        }
        if (head_error) {
            console_line("HEAD request failed, falling back to GET Range probe...");
            console_line("HEAD error: " + head_error->message());
        } else {
            console_line("HEAD worked, but Range support is unclear. Testing with GET Range...");
        }
    }

    // 2. One-byte range GET; its answer replaces whatever the HEAD said.
    {
        const auto request = probe_request(http::RequestKind::ProbeRange, url);
        auto send = http::send_with_fallback(clients, headers, request);
        Result<http::Response> range = co_await std::move(send);
        std::optional<Error> range_error;
        if (!range.ok()) {
            range_error = range.error();
        } else if (range->status() == 206) {
            ProbeResult answer{total_from_content_range(range->headers()), true,
                               validator_from_headers(range->headers())};
            answer.protocol = range->protocol();
            co_return answer;
        } else if (range->is_success()) {
            // A success other than 206 means the Range header was ignored, so Content-Length is
            // the full size; no validator is kept and the protocol stays Unknown.
            co_return ProbeResult{size_from_content_length(range->headers()), false};
        } else {
            range_error = Error("Range probe failed with status: " + range->status_text());
        }
        console_line("Range probe failed. Falling back to normal download mode.");
        console_line("Range probe error: " + range_error->message());
    }

    // 3. Plain GET, for the size alone.
    const auto request = probe_request(http::RequestKind::ProbePlainGet, url);
    auto send = http::send_with_fallback(clients, headers, request);
    Result<http::Response> plain = co_await std::move(send);
    // Only this send's failure is an error; a plain GET with a failure status still returns a
    // result with no size and no range support.
    if (!plain.ok()) {
        co_return std::move(plain).error();
    }
    ProbeResult answer;
    if (plain->is_success()) {
        answer.size = size_from_content_length(plain->headers());
    }
    co_return answer;
}

}  // namespace vadm
