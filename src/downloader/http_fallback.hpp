#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "download_store/download_record.hpp"
#include "http/http_client.hpp"
#include "runtime/task.hpp"

namespace vadm::http {

// The two clients of a download job, shared by the job and all of its segment tasks: the
// primary one negotiates HTTP/2 over TLS, the fallback one speaks HTTP/1.1 only.
struct ClientPair {
    HttpClient primary;
    HttpClient fallback;
};

// Builds the pair with the clients' fixed settings; `base` only lets tests trust a test
// authority or shorten the time-outs (its `version` is ignored). Errors: "Failed to build
// primary HTTP client" or "Failed to build fallback HTTP/1.1 client" over the cause.
[[nodiscard]] Result<ClientPair> build_client_pair(rt::Executor executor, ClientOptions base = {});

// The five kinds of request a job sends; each has its own console lines and failure text.
enum class RequestKind {
    ProbeHead,       // HEAD
    ProbeRange,      // GET with Range "bytes=0-0"
    ProbePlainGet,   // GET
    SingleDownload,  // GET of the single-connection transfer
    Segment,         // GET with the segment's Range
};

struct FallbackTexts {
    std::string primary_failed;        // first console line
    std::string primary_error_prefix;  // second console line, before the send error
    std::string fallback_context;      // context of the error when the fallback fails too
};

[[nodiscard]] FallbackTexts fallback_texts(RequestKind kind, std::uint64_t segment_id = 0);

struct OutgoingRequest {
    RequestKind kind = RequestKind::ProbeHead;
    std::string url;
    // The value of a Range header added after the download's own headers.
    std::optional<std::string> range;
    // The value of an If-Range header added after it, in place of any the download carries.
    std::optional<std::string> if_range;
    // The segment of a segment request, for its texts.
    std::uint64_t segment_id = 0;
    // False for the single-connection body, whose chunks the caller limits one by one.
    bool total_limit = true;
};

// The request as it goes out on `client`'s side: the method of its kind, the URL, the
// download's filtered headers put on with replace-by-name semantics, then the Range header and
// the If-Range header.
[[nodiscard]] Request build_request(const OutgoingRequest& outgoing, const RequestHeaders& headers);

// Sends on the primary client; only when that cannot send at all (no response head) writes
// the kind's two console lines and sends the same request once on the fallback client. A
// response with any status is a result. Both failing gives the fallback's send error under
// the kind's fallback text. Await it directly: the arguments must outlive the wait.
rt::Task<Result<Response>> send_with_fallback(const ClientPair& clients,
                                              const RequestHeaders& headers,
                                              const OutgoingRequest& outgoing);

}  // namespace vadm::http
