#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/http_headers.hpp"
#include "http/http_request.hpp"
#include "runtime/task.hpp"

namespace vadm::http {

class TrustStores;

// The fixed browser-like User-Agent every request sends unless it carries its own.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/125.0 "
    "Safari/537.36";

// Which protocol versions a client may speak.
enum class HttpVersion {
    Negotiated,  // HTTP/2 where TLS negotiates it, HTTP/1.1 otherwise
    Http1_1,     // HTTP/1.1 only
};

// The protocol a response arrived over.
enum class Protocol { Unknown, Http1_0, Http1_1, Http2, Http3 };

struct ClientOptions {
    HttpVersion version = HttpVersion::Negotiated;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // The limit of a request with a total limit (Request::total_limit), and of the wait for
    // the response head of one without.
    std::chrono::milliseconds total_timeout = std::chrono::seconds(120);
    unsigned max_redirects = 10;
    std::string user_agent = std::string(kUserAgent);
    // Certificates to trust instead of the system's store. Only tests set it, to reach a
    // local server whose certificate a test authority signed.
    std::optional<std::filesystem::path> ca_file;
    // Where the certificates of `ca_file` (or of the system's bundle) are read once for every
    // client given the same object; none: curl reads them for each client.
    std::shared_ptr<TrustStores> trust_stores;
    // curl's receive buffer for one connection.
    std::size_t receive_buffer = 128 * 1024;
    // The most body a transfer holds for its reader: pieces that arrive while the reader is
    // busy are gathered into one chunk up to this size, and the transfer pauses only when that
    // chunk is full.
    std::size_t chunk_limit = 256 * 1024;
};

// What one transfer has moved so far, for tests and benchmarks. `bytes_received` counts what
// the connection handed to the client, `bytes_delivered` what the reader took; the difference
// is the one chunk the client holds while the reader lags (never more than the client's
// `chunk_limit`; `max_held_bytes` is the largest it was).
struct TransferStats {
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_delivered = 0;
    std::uint64_t pauses = 0;
    std::uint64_t max_held_bytes = 0;
};

namespace detail {
class ClientCore;
struct Transfer;
}  // namespace detail

// The reply to a request: its head at once, its body chunk by chunk. Dropping a response
// whose body has not been read to its end cancels the transfer.
class Response {
  public:
    Response(Response&&) noexcept = default;
    Response& operator=(Response&& other) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    [[nodiscard]] long status() const { return status_; }
    // The code and its standard reason phrase, "206 Partial Content".
    [[nodiscard]] std::string status_text() const;
    [[nodiscard]] bool is_success() const { return status_ >= 200 && status_ < 300; }
    [[nodiscard]] Protocol protocol() const { return protocol_; }
    // The header fields of the final response (after redirects), values as received without
    // surrounding blanks.
    [[nodiscard]] const HeaderMap& headers() const { return headers_; }
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
        return headers_.get(name);
    }
    // The URL that gave this response, after redirects.
    [[nodiscard]] const std::string& url() const { return url_; }

    // The next piece of the body; nothing once the body has ended; an error when the
    // transfer failed (the client's own message, a time-out among them). While the reader
    // does not ask, the transfer pauses after one held chunk. Aborting the waiting task ends
    // the wait at once with operation_aborted and cancels the transfer; so does a time limit
    // around the wait that runs out (rt::with_timeout).
    rt::Task<Result<std::optional<std::string>>> next_chunk();

    // Hands a chunk's buffer back once its bytes have been used, so that the transfer reuses it
    // for a later chunk instead of allocating a new one. Optional.
    void recycle(std::string buffer);

    // Stops the transfer; later reads fail.
    void cancel();

    [[nodiscard]] TransferStats stats() const;

    // The strand of the client that gives this response.
    [[nodiscard]] rt::Executor executor() const;

  private:
    friend class detail::ClientCore;
    Response(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<detail::Transfer> transfer,
             long status, Protocol protocol, HeaderMap headers, std::string url);

    std::shared_ptr<detail::ClientCore> core_;
    std::shared_ptr<detail::Transfer> transfer_;
    long status_ = 0;
    Protocol protocol_ = Protocol::Unknown;
    HeaderMap headers_;
    std::string url_;
};

// An HTTP client with its own connection pool, driven on the runtime without blocking its
// threads. Copies share the client (and its pool); every request of a job goes through the
// job's two clients. Redirects are followed by the client itself, at most `max_redirects`,
// only to http and https; Cookie and Authorization headers are sent only to the origin (scheme,
// host and port) of the first request, never to another host a redirect leads to. Proxies from
// the environment are not used.
class HttpClient {
  public:
    // `executor` is the runtime's executor (rt::Runtime::executor()), not a task's strand:
    // the client serialises its own work on a strand of it.
    static Result<HttpClient> build(rt::Executor executor, ClientOptions options);

    // Sends the request. The result is the response once its head has arrived, whatever its
    // status, or the send error (no connection, name resolution, TLS, time-out, too many
    // redirects and the like) with the HTTP client's own message. Aborting the waiting task
    // ends the wait at once and cancels the request.
    // The request is copied when send is called.
    [[nodiscard]] rt::Task<Result<Response>> send(const Request& request) const;

    [[nodiscard]] const ClientOptions& options() const;
    // The strand the client works on. Tasks spawned on it (rt::spawn) share it, so that their
    // reads complete without a hand-off between threads.
    [[nodiscard]] rt::Executor executor() const;
    // Requests in flight (added to the connection pool and not yet finished or cancelled).
    [[nodiscard]] std::size_t active_transfers() const;

  private:
    explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace vadm::http
