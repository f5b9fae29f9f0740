#include "http/http_core.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "http/http_easy.hpp"
#include "http/http_url.hpp"
#include "runtime/strand.hpp"

namespace vadm::http::detail {
namespace {

Result<void> init_curl_once() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return Error(std::string("Failed to initialise libcurl: ") + curl_easy_strerror(code));
    }
    return {};
}

Protocol protocol_of(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    switch (version) {
        case CURL_HTTP_VERSION_1_0:
            return Protocol::Http1_0;
        case CURL_HTTP_VERSION_1_1:
            return Protocol::Http1_1;
        case CURL_HTTP_VERSION_2_0:
            return Protocol::Http2;
        case CURL_HTTP_VERSION_3:
            return Protocol::Http3;
        default:
            return Protocol::Unknown;
    }
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

Error cancelled_error() {
    return Error("The request was cancelled");
}

// Spare buffers a client keeps per transfer in its pool: one being filled while the reader
// writes another, and one on its way back.
constexpr std::size_t kSpareBuffers = 2;

void note_max(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
    std::uint64_t seen = slot.load();
    while (value > seen && !slot.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Socket watches

namespace {

int duplicate(curl_socket_t s) {
    const int copy = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        throw boost::system::system_error(ErrorCode(errno, boost::system::system_category()),
                                          "Failed to watch a socket");
    }
    return copy;
}

}  // namespace

SocketWatch::SocketWatch(const Strand& strand, curl_socket_t s) : descriptor(strand), fd(s) {
    const int copy = duplicate(s);
    ErrorCode ec;
    descriptor.assign(copy, ec);
    if (ec) {
        ::close(copy);
        throw boost::system::system_error(ec, "Failed to watch a socket");
    }
}

void SocketWatch::let_go() {
    gone = true;
    ErrorCode ignored;
    descriptor.cancel(ignored);
    descriptor.close(ignored);
}

// ---------------------------------------------------------------------------------------------
// Building and tearing down

Result<std::shared_ptr<ClientCore>> ClientCore::create(rt::Executor executor,
                                                       ClientOptions options) {
    if (auto init = init_curl_once(); !init.ok()) {
        return std::move(init).error();
    }
    {
        std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
        if (!probe) {
            return Error("Failed to create a curl handle");
        }
        if (auto applied = apply_client_options(probe.get(), options); !applied.ok()) {
            return std::move(applied).error();
        }
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return Error("Failed to create a curl connection pool");
    }
    std::shared_ptr<ClientCore> core(
        new ClientCore(Token{}, std::move(executor), std::move(options), multi), &destroy);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket_callback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, core.get());
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer_callback);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, core.get());
    // Concurrent requests get connections of their own rather than streams of one HTTP/2
    // connection: curl holds a multiplexed connection's input while one of its streams is
    // paused, which starves the other streams, and parallel segments want parallel
    // connections anyway. Connections are still reused from one request to the next.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    core->roster_ = ClientRoster::of(core->strand_.get_inner_executor());
    core->roster_->enlist(core);
    return core;
}

ClientCore::ClientCore(Token, rt::Executor executor, ClientOptions options, CURLM* multi)
    : options_(std::move(options)),
      // Given a strand, the client works on it, so that the two clients of a job and the
      // job's transfers share one.
      strand_(rt::strand_of(std::move(executor))),
      multi_(multi),
      timer_(strand_) {}

// The last reference to a client can go on any thread (a download's segment tasks end on
// other lanes than its first clients' one), while its socket watches and its timer are used
// only on its strand; so the client is destroyed there.
void ClientCore::destroy(ClientCore* core) {
    const Strand strand = core->strand_;
    asio::dispatch(strand,
                   [owned = std::unique_ptr<ClientCore>(core)]() mutable { owned.reset(); });
}

ClientCore::~ClientCore() {
    if (roster_) {
        roster_->strike(this);
    }
    // Transfers in the pool keep their client alive, so none is left here; the loop only
    // guards the order curl needs (handles out before the pool goes).
    for (auto& [easy, transfer] : active_) {
        curl_multi_remove_handle(multi_, easy);
    }
    active_.clear();
    // Closing the pooled connections calls on_close_socket, which lets go of their watches;
    // what is left watches duplicates of its own, so letting go afterwards is still safe.
    curl_multi_cleanup(multi_);
    for (auto& [fd, watch] : sockets_) {
        watch->let_go();
    }
    sockets_.clear();
}

// ---------------------------------------------------------------------------------------------
// Requests

void ClientCore::start(const std::shared_ptr<Transfer>& transfer, HeadWaiter waiter) {
    if (transfer->phase != Phase::Pending) {
        std::move(waiter).complete(asio::error::operation_aborted, cancelled_error());
        return;
    }
    transfer->core = this;
    transfer->head_waiter.emplace(std::move(waiter));
    transfer->phase = Phase::Active;
    // curl is handed the URL as the URL standard serialises it, so that what a user pasted
    // ("a b.bin", a backslash, a tab) goes out as a browser would send it.
    auto target = request_url(transfer->url);
    if (!target.ok()) {
        fail(*transfer, std::move(target).error());
        return;
    }
    transfer->url = std::move(target).value();
    transfer->first_origin = url_origin(transfer->url);
    if (transfer->request.total_limit) {
        transfer->deadline = Clock::now() + options_.total_timeout;
    } else {
        // Without a total limit the head still has to come within the limit; the body's
        // chunks are then limited by the reader.
        transfer->head_timer.emplace(strand_, options_.total_timeout);
        transfer->head_timer->async_wait([weak_core = weak_from_this(),
                                          weak = std::weak_ptr<Transfer>(transfer),
                                          limit = options_.total_timeout](ErrorCode ec) {
            auto core = weak_core.lock();
            auto live = weak.lock();
            if (ec || !core || !live || live->head_delivered || live->phase != Phase::Active) {
                return;
            }
            core->leave_pool(*live);
            core->fail(*live, Error("Operation timed out after " + std::to_string(limit.count()) +
                                    " milliseconds waiting for the response"));
        });
    }
    if (auto begun = begin_hop(transfer); !begun.ok()) {
        leave_pool(*transfer);
        fail(*transfer, std::move(begun).error());
    }
}

Result<void> ClientCore::begin_hop(const std::shared_ptr<Transfer>& transfer) {
    Transfer& t = *transfer;
    long timeout_ms = 0;
    if (t.deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
        if (left.count() <= 0) {
            return Error("Operation timed out after " +
                         std::to_string(options_.total_timeout.count()) + " milliseconds");
        }
        timeout_ms = static_cast<long>(left.count());
    }

    // Cookie and Authorization belong to the origin the download was asked of; a redirect to
    // another host, port or scheme does not get them. Only then are the headers copied.
    const HeaderMap* headers = &t.request.headers;
    HeaderMap without_secrets;
    if (t.redirects > 0 && (!t.first_origin || url_origin(t.url) != t.first_origin)) {
        without_secrets = t.request.headers;
        without_secrets.remove("Cookie");
        without_secrets.remove("Authorization");
        headers = &without_secrets;
    }
    t.header_list.reset(build_header_list(*headers, options_));
    if (!t.header_list) {
        return Error("Failed to build the request's header fields");
    }

    t.easy.reset(curl_easy_init());
    if (!t.easy) {
        return Error("Failed to create a curl handle");
    }
    CURL* easy = t.easy.get();
    t.error_buffer.fill('\0');
    t.block = HeaderMap();
    t.redirect_to.reset();
    if (auto applied = apply_client_options(easy, options_); !applied.ok()) {
        return applied;
    }
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list.get());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (t.request.method == Method::Head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ClientCore::on_header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ClientCore::on_write_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &ClientCore::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);

    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
        return Error(std::string("Failed to start the request: ") + curl_multi_strerror(added));
    }
    active_.emplace(easy, transfer);
    active_count_.fetch_add(1);
    t.owner = shared_from_this();
    return {};
}

void ClientCore::leave_pool(Transfer& transfer) {
    if (!transfer.easy) {
        return;
    }
    auto found = active_.find(transfer.easy.get());
    if (found == active_.end()) {
        return;
    }
    // The caller runs on behalf of a strong reference to this client (a handler's), so
    // dropping the transfer's own reference cannot end the client here.
    auto keep = std::move(found->second);
    active_.erase(found);
    active_count_.fetch_sub(1);
    curl_multi_remove_handle(multi_, transfer.easy.get());
    transfer.owner.reset();
}

void ClientCore::follow_redirect(const std::shared_ptr<Transfer>& transfer) {
    Transfer& t = *transfer;
    const std::string location = std::move(*t.redirect_to);
    t.redirect_to.reset();
    leave_pool(t);
    if (t.redirects >= options_.max_redirects) {
        fail(t,
             Error("Maximum (" + std::to_string(options_.max_redirects) + ") redirects followed"));
        return;
    }
    auto next = resolve_location(t.url, location);
    if (!next.ok()) {
        fail(t, std::move(next).error());
        return;
    }
    ++t.redirects;
    t.url = std::move(next).value();
    if (auto begun = begin_hop(transfer); !begun.ok()) {
        leave_pool(t);
        fail(t, std::move(begun).error());
    }
}

void ClientCore::read(const std::shared_ptr<Transfer>& transfer, ChunkWaiter waiter) {
    Transfer& t = *transfer;
    if (t.held) {
        std::string chunk = std::move(*t.held);
        t.held.reset();
        t.bytes_delivered.fetch_add(chunk.size());
        std::move(waiter).complete(ErrorCode{}, ChunkResult(std::optional(std::move(chunk))));
        resume(t);
        return;
    }
    switch (t.phase) {
        case Phase::Active:
            if (t.chunk_waiter) {
                std::move(waiter).complete(ErrorCode{},
                                           ChunkResult(Error("Another read of this body is "
                                                             "already waiting")));
                return;
            }
            t.chunk_waiter.emplace(std::move(waiter));
            return;
        case Phase::Done:
            std::move(waiter).complete(ErrorCode{}, ChunkResult(std::optional<std::string>()));
            return;
        case Phase::Failed:
            std::move(waiter).complete(ErrorCode{}, ChunkResult(*t.failure));
            return;
        case Phase::Pending:
        case Phase::Cancelled:
            std::move(waiter).complete(ErrorCode{}, ChunkResult(cancelled_error()));
            return;
    }
}

void ClientCore::resume(Transfer& transfer) {
    if (!transfer.paused || transfer.phase != Phase::Active || !transfer.easy) {
        return;
    }
    transfer.paused = false;
    // curl hands the data it held back to the write callback, possibly right here, and asks
    // for a timer to read on.
    const CURLcode code = curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
    deliver_gathered();
    if (code != CURLE_OK && transfer.phase == Phase::Active) {
        Error error = curl_error(code, transfer.error_buffer.data());
        leave_pool(transfer);
        fail(transfer, std::move(error));
        return;
    }
    // Data that came during the pause may be waiting already: look once.
    kick_ready_sockets();
}

void ClientCore::cancel(const std::shared_ptr<Transfer>& transfer) {
    Transfer& t = *transfer;
    if (t.phase == Phase::Active || t.phase == Phase::Pending) {
        leave_pool(t);
        t.phase = Phase::Cancelled;
        if (t.head_timer) {
            t.head_timer->cancel();
        }
    }
    t.held.reset();
    if (t.head_waiter) {
        auto waiter = std::move(*t.head_waiter);
        t.head_waiter.reset();
        std::move(waiter).complete(asio::error::operation_aborted, cancelled_error());
    }
    if (t.chunk_waiter) {
        auto waiter = std::move(*t.chunk_waiter);
        t.chunk_waiter.reset();
        std::move(waiter).complete(asio::error::operation_aborted, ChunkResult(cancelled_error()));
    }
}

void ClientCore::abandon() {
    std::vector<std::shared_ptr<Transfer>> transfers;
    for (auto& [easy, transfer] : active_) {
        curl_multi_remove_handle(multi_, easy);
        transfers.push_back(std::move(transfer));
    }
    active_.clear();
    active_count_.store(0);
    gathering_.clear();
    for (const auto& transfer : transfers) {
        Transfer& t = *transfer;
        t.phase = Phase::Cancelled;
        t.owner.reset();
        t.held.reset();
        // Moved out first: destroying a wait destroys the frames of its task, which may hold
        // this transfer's response.
        std::optional<HeadWaiter> head = std::move(t.head_waiter);
        t.head_waiter.reset();
        std::optional<ChunkWaiter> chunk = std::move(t.chunk_waiter);
        t.chunk_waiter.reset();
    }
}

void ClientCore::deliver_head(Transfer& t, long status) {
    t.head_delivered = true;
    if (t.head_timer) {
        t.head_timer->cancel();
    }
    if (!t.head_waiter) {
        return;
    }
    auto waiter = std::move(*t.head_waiter);
    t.head_waiter.reset();
    Response response(shared_from_this(), t.shared_from_this(), status, protocol_of(t.easy.get()),
                      std::move(t.block), t.url);
    t.block = HeaderMap();
    std::move(waiter).complete(ErrorCode{}, Result<Response>(std::move(response)));
}

void ClientCore::fail(Transfer& t, Error error) {
    t.phase = Phase::Failed;
    t.failure = error;
    if (t.head_timer) {
        t.head_timer->cancel();
    }
    if (t.head_waiter) {
        auto waiter = std::move(*t.head_waiter);
        t.head_waiter.reset();
        std::move(waiter).complete(ErrorCode{}, Result<Response>(std::move(error)));
        return;
    }
    // A waiting reader gets what came before the failure first; its next read the failure.
    deliver_held(t);
    if (t.chunk_waiter && !t.held) {
        auto waiter = std::move(*t.chunk_waiter);
        t.chunk_waiter.reset();
        std::move(waiter).complete(ErrorCode{}, ChunkResult(std::move(error)));
    }
}

// ---------------------------------------------------------------------------------------------
// curl's data callbacks (run inside curl calls on the strand)

std::size_t ClientCore::on_header_callback(char* data, std::size_t size, std::size_t count,
                                           void* userp) {
    auto* transfer = static_cast<Transfer*>(userp);
    const std::size_t length = size * count;
    return transfer->core->on_header_line(*transfer, std::string_view(data, length)) ? length : 0;
}

bool ClientCore::on_header_line(Transfer& t, std::string_view line) {
    if (t.head_delivered || t.phase != Phase::Active) {
        return true;  // trailers, or a transfer on its way out
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t.block = HeaderMap();
        return true;
    }
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            t.block = HeaderMap();  // an interim reply; the real one follows
            return true;
        }
        if (is_followed_redirect(status)) {
            if (auto location = t.block.get("Location")) {
                // Ends this hop at once; on_done starts the next one.
                t.redirect_to = std::string(*location);
                return false;
            }
        }
        deliver_head(t, status);
        return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        return true;  // obsolete line folding: the folded part is dropped
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    t.block.append(std::string(line.substr(0, colon)),
                   std::string(trim_blanks(line.substr(colon + 1))));
    return true;
}

std::size_t ClientCore::on_write_callback(char* data, std::size_t size, std::size_t count,
                                          void* userp) {
    auto* transfer = static_cast<Transfer*>(userp);
    return transfer->core->on_body(*transfer, data, size * count);
}

void ClientCore::give_back(std::string buffer) {
    std::lock_guard lock(spare_mutex_);
    if (spares_.size() < kSpareBuffers * (active_count_.load() + 1)) {
        spares_.push_back(std::move(buffer));
    }
}

std::string ClientCore::take_buffer() {
    std::string buffer;
    {
        std::lock_guard lock(spare_mutex_);
        if (!spares_.empty()) {
            buffer = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    buffer.clear();
    buffer.reserve(options_.chunk_limit);
    return buffer;
}

// curl hands on what one read of the connection brought in pieces of at most 16 KiB. A
// reader given each piece would write, record and count each one; so the pieces of one curl
// call are gathered, and a waiting reader gets them together when the call returns.
std::size_t ClientCore::on_body(Transfer& t, const char* data, std::size_t size) {
    if (t.phase != Phase::Active || !t.head_delivered) {
        return 0;
    }
    if (t.chunk_waiter && t.held && t.held->size() + size > options_.chunk_limit) {
        deliver_held(t);
    }
    if (t.chunk_waiter && !t.gathering) {
        t.gathering = true;
        gathering_.push_back(t.shared_from_this());
    }
    if (t.held && t.held->size() + size > options_.chunk_limit) {
        // The reader has not taken the chunk, and it is full: curl keeps this piece and stops
        // reading the connection until the reader asks again.
        t.paused = true;
        t.pauses.fetch_add(1);
        return CURL_WRITEFUNC_PAUSE;
    }
    // curl hands on one receive buffer at a time; gathering the pieces while the reader is
    // busy saves a pause and a resume for each of them.
    if (!t.held) {
        t.held.emplace(take_buffer());
    }
    t.held->append(data, size);
    t.bytes_received.fetch_add(size);
    note_max(t.max_held_bytes, t.held->size());
    return size;
}

// Hands the held chunk to the waiting reader.
void ClientCore::deliver_held(Transfer& t) {
    if (!t.chunk_waiter || !t.held) {
        return;
    }
    std::string chunk = std::move(*t.held);
    t.held.reset();
    t.bytes_delivered.fetch_add(chunk.size());
    auto waiter = std::move(*t.chunk_waiter);
    t.chunk_waiter.reset();
    std::move(waiter).complete(ErrorCode{}, ChunkResult(std::optional(std::move(chunk))));
}

// After each curl call that can bring body data: the readers that waited get what it brought.
// A reader runs on this strand, so it writes its chunk and asks for the next one right here.
void ClientCore::deliver_gathered() {
    while (!gathering_.empty()) {
        auto gathered = std::move(gathering_);
        gathering_.clear();
        for (const auto& transfer : gathered) {
            transfer->gathering = false;
            deliver_held(*transfer);
        }
    }
}

void ClientCore::on_done(CURL* easy, CURLcode code) {
    auto found = active_.find(easy);
    if (found == active_.end()) {
        return;
    }
    std::shared_ptr<Transfer> transfer = found->second;
    Transfer& t = *transfer;
    if (t.redirect_to && t.phase == Phase::Active) {
        follow_redirect(transfer);
        return;
    }
    leave_pool(t);
    if (t.phase != Phase::Active) {
        return;
    }
    if (code != CURLE_OK) {
        fail(t, curl_error(code, t.error_buffer.data()));
        return;
    }
    if (!t.head_delivered) {
        fail(t, Error("The server sent no response"));
        return;
    }
    t.phase = Phase::Done;
    deliver_held(t);
    if (t.chunk_waiter && !t.held) {
        auto waiter = std::move(*t.chunk_waiter);
        t.chunk_waiter.reset();
        std::move(waiter).complete(ErrorCode{}, ChunkResult(std::optional<std::string>()));
    }
}

// ---------------------------------------------------------------------------------------------
// Sockets and the timer

int ClientCore::on_socket_callback(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* core = static_cast<ClientCore*>(userp);
    if (what == CURL_POLL_REMOVE) {
        // A paused transfer, or a socket on its way out, which curl may have closed already
        // (a connection cancelled while connecting is closed before the removal is reported),
        // so that its number may soon name another socket or file: the watch goes, and curl
        // asks again for a socket it still has. Pauses are rare (a reader that waits gets its
        // data as it comes), so the reactor changes they cost do not count.
        core->forget_socket(s);
    } else {
        core->watch_socket(s, what);
    }
    return 0;
}

int ClientCore::on_close_socket(void* clientp, curl_socket_t s) {
    static_cast<ClientCore*>(clientp)->forget_socket(s);
    return ::close(s);
}

void ClientCore::watch_socket(curl_socket_t s, int what) {
    auto& watch = sockets_[s];
    if (!watch) {
        try {
            watch = std::make_shared<SocketWatch>(strand_, s);
        } catch (const boost::system::system_error&) {
            sockets_.erase(s);
            return;
        }
    }
    watch->wanted = what;
    arm(watch);
}

void ClientCore::forget_socket(curl_socket_t s) {
    auto found = sockets_.find(s);
    if (found == sockets_.end()) {
        return;
    }
    found->second->let_go();
    sockets_.erase(found);
}

void ClientCore::arm(const std::shared_ptr<SocketWatch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                     [weak = weak_from_this(), watch](ErrorCode ec) {
                                         watch->reading = false;
                                         if (watch->gone || ec == asio::error::operation_aborted) {
                                             return;
                                         }
                                         if (auto core = weak.lock()) {
                                             core->on_ready(
                                                 watch, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
                                         }
                                     });
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
        watch->writing = true;
        watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                     [weak = weak_from_this(), watch](ErrorCode ec) {
                                         watch->writing = false;
                                         if (watch->gone || ec == asio::error::operation_aborted) {
                                             return;
                                         }
                                         if (auto core = weak.lock()) {
                                             core->on_ready(
                                                 watch, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
                                         }
                                     });
    }
}

void ClientCore::on_ready(const std::shared_ptr<SocketWatch>& watch, int flags) {
    int wanted_flags = 0;
    if ((watch->wanted & CURL_POLL_IN) != 0) {
        wanted_flags |= CURL_CSELECT_IN;
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0) {
        wanted_flags |= CURL_CSELECT_OUT;
    }
    if ((flags & (wanted_flags | CURL_CSELECT_ERR)) != 0) {
        int running = 0;
        curl_multi_socket_action(multi_, watch->fd, flags, &running);
        after_action();
    }
    if (!watch->gone) {
        arm(watch);
    }
}

// Asio watches sockets edge-triggered, while curl may leave data unread in a socket (it reads
// one buffer per call) and expects to be called again while data is there. A wait that starts
// re-registers its descriptor (EPOLL_CTL_MOD), which reports data already there, and a socket
// acted on gets a new wait right after the action (on_ready); a wait still pending has seen no
// edge yet, so it ends with the next one. So only a resumed transfer, whose socket curl may not
// have asked to be watched again yet, has every socket curl wants polled once without waiting,
// and a ready one gets an action right away.
void ClientCore::kick_ready_sockets() {
    std::vector<pollfd> polls;
    std::vector<std::shared_ptr<SocketWatch>> watches;
    for (const auto& [fd, watch] : sockets_) {
        if (watch->kicked) {
            continue;
        }
        short events = 0;
        if ((watch->wanted & CURL_POLL_IN) != 0) {
            events |= POLLIN;
        }
        if ((watch->wanted & CURL_POLL_OUT) != 0) {
            events |= POLLOUT;
        }
        polls.push_back(pollfd{fd, events, 0});
        watches.push_back(watch);
    }
    if (polls.empty() || ::poll(polls.data(), polls.size(), 0) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
        const short revents = polls[i].revents;
        if (revents == 0) {
            continue;
        }
        int flags = 0;
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (polls[i].events & POLLIN) != 0) {
            flags |= CURL_CSELECT_IN;
        }
        if ((revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && (polls[i].events & POLLOUT) != 0) {
            flags |= CURL_CSELECT_OUT;
        }
        if ((revents & POLLERR) != 0) {
            flags |= CURL_CSELECT_ERR;
        }
        if (flags == 0) {
            continue;
        }
        auto watch = watches[i];
        watch->kicked = true;
        asio::post(strand_, [weak = weak_from_this(), watch, flags] {
            watch->kicked = false;
            if (watch->gone) {
                return;
            }
            if (auto core = weak.lock()) {
                core->on_ready(watch, flags);
            }
        });
    }
}

int ClientCore::on_timer_callback(CURLM*, long timeout_ms, void* userp) {
    static_cast<ClientCore*>(userp)->set_timer(timeout_ms);
    return 0;
}

void ClientCore::set_timer(long timeout_ms) {
    const std::uint64_t generation = ++timer_generation_;
    if (timeout_ms < 0) {
        timer_.cancel();
        return;
    }
    if (timeout_ms == 0) {
        // "Now" (a new request, a resumed transfer): a post is quicker than a timer round.
        timer_.cancel();
        asio::post(strand_, [weak = weak_from_this(), generation] {
            auto core = weak.lock();
            if (core && core->timer_generation_ == generation) {
                core->on_timeout();
            }
        });
        return;
    }
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait([weak = weak_from_this(), generation](ErrorCode ec) {
        if (ec) {
            return;
        }
        auto core = weak.lock();
        if (!core || core->timer_generation_ != generation) {
            return;
        }
        core->on_timeout();
    });
}

void ClientCore::on_timeout() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    after_action();
}

// Polling every socket after each action as well would cost a system call per chunk, and an
// action per socket that the reactor is about to report anyway (kick_ready_sockets).
void ClientCore::after_action() {
    deliver_gathered();
    process_messages();
}

void ClientCore::process_messages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        on_done(easy, code);
    }
}

}  // namespace vadm::http::detail
