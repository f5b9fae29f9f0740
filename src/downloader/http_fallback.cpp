/*
 * Builds a job's two HTTP clients on one strand and sends each request on the negotiating client
 * first. Only when that one returns a send error is the request sent once more, on the HTTP/1.1
 * client. build_request turns an OutgoingRequest into the same Request for either attempt, and
 * fallback_texts supplies the console lines and the error context for each request kind.
 */
#include "downloader/http_fallback.hpp"

#include "common/console.hpp"
#include "runtime/strand.hpp"

namespace vadm::http {

Result<ClientPair> build_client_pair(rt::Executor executor, ClientOptions base) {
    // Both clients of a job work on one strand, which the job's transfers share as well: the
    // strand given, when it is one, so that whoever gave it works beside them.
    executor = rt::strand_of(std::move(executor));
    // `base` is copied here so that the fallback can take it by move afterwards; the two option
    // sets differ only in their version.
    ClientOptions primary_options = base;
    primary_options.version = HttpVersion::Negotiated;
    auto primary = HttpClient::build(executor, std::move(primary_options));
    if (!primary.ok()) {
        return std::move(primary).error().context("Failed to build primary HTTP client");
    }
    ClientOptions fallback_options = std::move(base);
    fallback_options.version = HttpVersion::Http1_1;
    auto fallback = HttpClient::build(std::move(executor), std::move(fallback_options));
    if (!fallback.ok()) {
        return std::move(fallback).error().context("Failed to build fallback HTTP/1.1 client");
    }
    return ClientPair{std::move(primary).value(), std::move(fallback).value()};
}

// segment_id appears only in the Segment texts: segment 3 gives "Primary download failed for
// segment 3. Retrying with HTTP/1.1...".
FallbackTexts fallback_texts(RequestKind kind, std::uint64_t segment_id) {
    switch (kind) {
        case RequestKind::ProbeHead:
            return {"Primary HEAD failed. Retrying HEAD with HTTP/1.1...",
                    "Primary HEAD error: ", "Fallback HTTP/1.1 HEAD request failed"};
        case RequestKind::ProbeRange:
            return {"Primary Range probe failed. Retrying Range probe with HTTP/1.1...",
                    "Primary Range probe error: ", "Fallback HTTP/1.1 GET Range probe failed"};
        case RequestKind::ProbePlainGet:
            return {"Primary plain GET failed. Retrying plain GET with HTTP/1.1...",
                    "Primary plain GET error: ", "Fallback HTTP/1.1 plain GET failed"};
        case RequestKind::SingleDownload:
            return {"Primary normal download failed. Retrying normal download with HTTP/1.1...",
                    "Primary normal download error: ",
                    "Fallback HTTP/1.1 normal download request failed"};
        case RequestKind::Segment:
            return {"Primary download failed for segment " + std::to_string(segment_id) +
                        ". Retrying with HTTP/1.1...",
                    "Primary segment error: ",
                    "Fallback HTTP/1.1 request failed for segment " + std::to_string(segment_id)};
    }
    // Reached only for a value outside the enumerators, and then all three texts are empty.
    return {};
}

Request build_request(const OutgoingRequest& outgoing, const RequestHeaders& headers) {
    Request request;
    // Only ProbeHead is a HEAD; every other kind, the range probe included, is a GET.
    request.method = outgoing.kind == RequestKind::ProbeHead ? Method::Head : Method::Get;
    request.url = outgoing.url;
    request.total_limit = outgoing.total_limit;
    // The download's headers go on first, so the Range and If-Range added after them come last.
    apply_request_headers(request.headers, headers);
    if (outgoing.range) {
        request.headers.append("Range", *outgoing.range);
    }
    if (outgoing.if_range) {
        // Appending alone would leave two If-Range headers whenever the download's own headers
        // already carried one.
        request.headers.remove("If-Range");
        request.headers.append("If-Range", *outgoing.if_range);
    }
    return request;
}

rt::Task<Result<Response>> send_with_fallback(const ClientPair& clients,
                                              const RequestHeaders& headers,
                                              const OutgoingRequest& outgoing) {
    const FallbackTexts texts = fallback_texts(outgoing.kind, outgoing.segment_id);
    // Each attempt builds its own Request from the same inputs, so the fallback sends exactly what
    // the primary did.
    const Request primary_request = build_request(outgoing, headers);
    auto try_primary = clients.primary.send(primary_request);
    Result<Response> primary = co_await std::move(try_primary);
    if (primary.ok()) {
        co_return std::move(primary);
    }
    // Only a send error reaches this point; any response, whatever its status, was returned above.
    console_line(texts.primary_failed);
    console_line(texts.primary_error_prefix + primary.error().message());
    const Request fallback_request = build_request(outgoing, headers);
    auto try_fallback = clients.fallback.send(fallback_request);
    Result<Response> fallback = co_await std::move(try_fallback);
    if (fallback.ok()) {
        co_return std::move(fallback);
    }
    // The primary's error is not part of the result; it survives only in the console line written
    // above.
    co_return std::move(fallback).error().context(texts.fallback_context);
}

}  // namespace vadm::http
