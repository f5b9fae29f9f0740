#pragma once

// The inside of an HTTP client: one curl multi handle driven on a strand of the runtime.
// curl tells which sockets it wants watched (socket callback) and when it wants to be called
// back (timer callback); the strand watches the sockets with Asio and calls
// curl_multi_socket_action, so no runtime thread ever blocks on the network. Every curl call
// and every field of a transfer below is touched only on that strand; the counters are
// atomic so that tests can read them from anywhere.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "http/client_roster.hpp"
#include "http/http_client.hpp"
#include "runtime/task.hpp"

namespace vadm::http::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Strand = asio::strand<rt::Executor>;
using Clock = std::chrono::steady_clock;

// A completion handler parked until its result is known. Completing it runs the handler at
// once when its task works on the client's strand itself (a job's transfers do), so that a
// chunk reaches its reader, is written and the next one asked for as soon as curl's call
// that read it returns: no hand-off between threads, and no pause for want of a reader.
// The handler of a task elsewhere is posted to its own executor. Either way the client calls
// no curl function that a callback must not call while the handler runs (removals are posted).
template <class... Args>
class Parked {
  public:
    template <class Handler>
    explicit Parked(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    void complete(Args... args) && { std::exchange(impl_, nullptr)->deliver(std::move(args)...); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void deliver(Args&&... args) = 0;
    };
    template <class Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void deliver(Args&&... args) override {
            asio::dispatch(asio::append(std::move(handler), std::move(args)...));
        }
        Handler handler;
    };
    std::unique_ptr<Base> impl_;
};

using ChunkResult = Result<std::optional<std::string>>;
using HeadWaiter = Parked<ErrorCode, Result<Response>>;
using ChunkWaiter = Parked<ErrorCode, ChunkResult>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

enum class Phase { Pending, Active, Done, Failed, Cancelled };

// One request from its send until its body has been read, across the redirects the client
// follows (each one a new curl handle, a "hop").
struct Transfer : std::enable_shared_from_this<Transfer> {
    explicit Transfer(Request r) : request(std::move(r)), url(request.url) {}

    Request request;
    std::string url;                          // of the current hop
    std::optional<std::string> first_origin;  // scheme://host:port of the first request
    unsigned redirects = 0;
    std::optional<Clock::time_point> deadline;  // of a request with a total limit
    std::optional<asio::steady_timer> head_timer;

    ClientCore* core = nullptr;
    std::shared_ptr<ClientCore> owner;  // keeps the client alive while the hop is in its pool
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    HeaderMap block;                         // header fields of the hop's current reply
    std::optional<std::string> redirect_to;  // Location of a reply the client follows
    bool head_delivered = false;
    std::optional<HeadWaiter> head_waiter;

    Phase phase = Phase::Pending;
    std::optional<Error> failure;
    std::optional<std::string> held;  // the one chunk the client keeps while the reader lags
    bool paused = false;
    std::optional<ChunkWaiter> chunk_waiter;
    // The reader waits while `held` gathers the pieces of the curl call under way; they go to
    // it together once that call returns (ClientCore::deliver_gathered).
    bool gathering = false;

    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> bytes_delivered{0};
    std::atomic<std::uint64_t> pauses{0};
    std::atomic<std::uint64_t> max_held_bytes{0};
};

// A socket curl asked to have watched. The reactor watches a duplicate of curl's descriptor
// that the watch owns and closes itself: curl closes its own number when it likes (on some
// paths, a connection cancelled while connecting, before it reports the socket's removal and
// without the close-socket callback), and a number released after that close could already
// name another socket or file, whose registration the release would drop. The duplicate never
// changes hands while the watch lives.
struct SocketWatch {
    // Throws boost::system::system_error when the descriptor cannot be duplicated or watched.
    SocketWatch(const Strand& strand, curl_socket_t s);
    ~SocketWatch() { let_go(); }

    // Stops watching at once: pending waits end, and the reactor forgets the duplicate, which
    // is closed.
    void let_go();

    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    asio::posix::stream_descriptor descriptor;  // on the duplicate
    curl_socket_t fd;                           // curl's number, for curl's calls
    int wanted = 0;                             // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    bool kicked = false;
    bool gone = false;
};

class ClientCore : public std::enable_shared_from_this<ClientCore> {
    struct Token {};

  public:
    static Result<std::shared_ptr<ClientCore>> create(rt::Executor executor, ClientOptions options);
    ClientCore(Token, rt::Executor executor, ClientOptions options, CURLM* multi);
    ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    [[nodiscard]] const ClientOptions& options() const { return options_; }
    // Keeps a written chunk's buffer for later chunks (a few per transfer in the pool).
    void give_back(std::string buffer);
    [[nodiscard]] const Strand& strand() const { return strand_; }
    [[nodiscard]] std::size_t active_count() const { return active_count_.load(); }

    // On the strand: adds the request to the pool; the waiter gets the response head or the
    // send error.
    void start(const std::shared_ptr<Transfer>& transfer, HeadWaiter waiter);
    // On the strand: hands the held chunk to the waiter (resuming a paused transfer), or
    // parks the waiter until the next chunk, the end or the failure of the body.
    void read(const std::shared_ptr<Transfer>& transfer, ChunkWaiter waiter);
    // On the strand: takes the transfer out of the pool; parked waiters end with
    // operation_aborted.
    void cancel(const std::shared_ptr<Transfer>& transfer);
    // Once the client's event loop has stopped for good (ClientRoster): takes every transfer
    // out of the pool and destroys the waits parked in them without running them, which lets
    // go of the waiting tasks and, through them, of the client.
    void abandon();

  private:
    static void destroy(ClientCore* core);
    static int on_socket_callback(CURL* easy, curl_socket_t s, int what, void* userp,
                                  void* socketp);
    static int on_timer_callback(CURLM* multi, long timeout_ms, void* userp);
    static int on_close_socket(void* clientp, curl_socket_t s);
    static std::size_t on_header_callback(char* data, std::size_t size, std::size_t count,
                                          void* userp);
    static std::size_t on_write_callback(char* data, std::size_t size, std::size_t count,
                                         void* userp);

    void watch_socket(curl_socket_t s, int what);
    void forget_socket(curl_socket_t s);
    void arm(const std::shared_ptr<SocketWatch>& watch);
    void on_ready(const std::shared_ptr<SocketWatch>& watch, int flags);
    void kick_ready_sockets();
    void set_timer(long timeout_ms);
    void on_timeout();
    void after_action();
    void process_messages();

    bool on_header_line(Transfer& transfer, std::string_view line);
    std::size_t on_body(Transfer& transfer, const char* data, std::size_t size);
    void on_done(CURL* easy, CURLcode code);

    Result<void> begin_hop(const std::shared_ptr<Transfer>& transfer);
    void follow_redirect(const std::shared_ptr<Transfer>& transfer);
    void leave_pool(Transfer& transfer);
    void deliver_head(Transfer& transfer, long status);
    void fail(Transfer& transfer, Error error);
    void resume(Transfer& transfer);
    void deliver_held(Transfer& transfer);
    void deliver_gathered();
    std::string take_buffer();

    ClientOptions options_;
    Strand strand_;
    CURLM* multi_;
    asio::steady_timer timer_;
    std::uint64_t timer_generation_ = 0;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;
    // Transfers whose waiting reader gets what the current curl call gathers for it.
    std::vector<std::shared_ptr<Transfer>> gathering_;
    std::atomic<std::size_t> active_count_{0};
    // Buffers readers have written out and handed back, reused for the next chunks so that a
    // chunk costs no allocation and no fresh pages, from one request to the next as well.
    // Readers give them back from their own threads, hence the lock.
    std::mutex spare_mutex_;
    std::vector<std::string> spares_;
    std::shared_ptr<ClientRoster> roster_;
};

// Ends a parked wait when the waiting task is aborted (or a time limit around the wait runs
// out): the transfer is cancelled on the client's strand and the waiter completes with
// operation_aborted. Call before the handler is parked.
template <class Handler>
void cancel_on_abort(Handler& handler, const std::shared_ptr<ClientCore>& core,
                     const std::shared_ptr<Transfer>& transfer) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) {
        return;
    }
    slot.assign([weak_core = std::weak_ptr<ClientCore>(core),
                 weak_transfer = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type type) {
        constexpr auto accepted = asio::cancellation_type::terminal |
                                  asio::cancellation_type::partial | asio::cancellation_type::total;
        if ((type & accepted) == asio::cancellation_type::none) {
            return;
        }
        auto live_core = weak_core.lock();
        auto live_transfer = weak_transfer.lock();
        if (!live_core || !live_transfer) {
            return;
        }
        asio::post(live_core->strand(),
                   [live_core, live_transfer] { live_core->cancel(live_transfer); });
    });
}

}  // namespace vadm::http::detail
