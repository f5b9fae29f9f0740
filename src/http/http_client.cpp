/*
 * Response and HttpClient are handles over a shared ClientCore and, for a response, the Transfer
 * it reads from. All request and body work runs on the core's strand: send posts the start of a
 * transfer there, next_chunk dispatches a read there, and cancel posts a cancel there.
 * async_initiate with use_awaitable turns each callback completion into an awaitable rt::Task, and
 * a non-zero ErrorCode in the completion is thrown in the awaiting task instead of returned.
 * Dropping or overwriting a response cancels its transfer.
 */
#include "http/http_client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_core.hpp"
#include "http/http_status.hpp"

namespace vadm::http {

using detail::ChunkResult;
using detail::ErrorCode;

// ---------------------------------------------------------------------------------------------
// Response

Response::Response(std::shared_ptr<detail::ClientCore> core,
                   std::shared_ptr<detail::Transfer> transfer, long status, Protocol protocol,
                   HeaderMap headers, std::string url)
    : core_(std::move(core)),
      transfer_(std::move(transfer)),
      status_(status),
      protocol_(protocol),
      headers_(std::move(headers)),
      url_(std::move(url)) {}

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        // The response being replaced is cancelled first, just as it would be if it were
        // destroyed.
        cancel();
        core_ = std::move(other.core_);
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        protocol_ = other.protocol_;
        headers_ = std::move(other.headers_);
        url_ = std::move(other.url_);
    }
    return *this;
}

Response::~Response() {
    // A moved-from response holds empty pointers, so cancel does nothing for it.
    cancel();
}

std::string Response::status_text() const {
    return http::status_text(status_);
}

void Response::cancel() {
    if (!core_ || !transfer_) {
        return;
    }
    // The lambda holds its own copies of both pointers, so the core and the transfer outlive this
    // response until the cancel has run on the strand.
    detail::asio::post(core_->strand(),
                       [core = core_, transfer = transfer_] { core->cancel(transfer); });
}

void Response::recycle(std::string buffer) {
    if (core_) {
        // With no core, the buffer is simply freed.
        core_->give_back(std::move(buffer));
    }
}

rt::Executor Response::executor() const {
    return core_->strand();
}

TransferStats Response::stats() const {
    if (!transfer_) {
        return {};
    }
    // The four counters are loaded one by one, so they may come from slightly different moments.
    return TransferStats{transfer_->bytes_received.load(), transfer_->bytes_delivered.load(),
                         transfer_->pauses.load(), transfer_->max_held_bytes.load()};
}

rt::Task<Result<std::optional<std::string>>> Response::next_chunk() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<rt::Executor>&,
                                       void(ErrorCode, ChunkResult)>(
        [](auto handler, std::shared_ptr<detail::ClientCore> core,
           std::shared_ptr<detail::Transfer> transfer) {
            // A response with no body to read gets its error through a post, so the handler never
            // runs inside the initiation itself.
            if (!core || !transfer) {
                boost::asio::post(
                    boost::asio::append(std::move(handler), ErrorCode{},
                                        ChunkResult(Error("This response has no body to read"))));
                return;
            }
            detail::cancel_on_abort(handler, core, transfer);
            auto& strand = core->strand();
            // A reader on the client's strand asks at once (often from inside the delivery
            // of its previous chunk), so that the next piece finds it waiting.
            boost::asio::dispatch(strand,
                                  [core = std::move(core), transfer = std::move(transfer),
                                   waiter = detail::ChunkWaiter(std::move(handler))]() mutable {
                                      // read hands over a held chunk at once, parks the waiter
                                      // while the transfer is active, or completes it with the end
                                      // of the body or the failure.
                                      core->read(transfer, std::move(waiter));
                                  });
        },
        boost::asio::use_awaitable_t<rt::Executor>{}, core_, transfer_);
}

// ---------------------------------------------------------------------------------------------
// HttpClient

Result<HttpClient> HttpClient::build(rt::Executor executor, ClientOptions options) {
    auto core = detail::ClientCore::create(std::move(executor), std::move(options));
    // Errors from curl's global setup, from a probe handle refusing the options, or from creating
    // the pool come back here.
    if (!core.ok()) {
        return std::move(core).error();
    }
    return HttpClient(std::move(core).value());
}

rt::Task<Result<Response>> HttpClient::send(const Request& request) const {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<rt::Executor>&,
                                       void(ErrorCode, Result<Response>)>(
        [](auto handler, std::shared_ptr<detail::ClientCore> core, Request sent) {
            // The Transfer is built from the request copy made when send was called, so the
            // caller's Request may go right away.
            auto transfer = std::make_shared<detail::Transfer>(std::move(sent));
            detail::cancel_on_abort(handler, core, transfer);
            auto& strand = core->strand();
            boost::asio::post(strand, [core = std::move(core), transfer = std::move(transfer),
                                       waiter = detail::HeadWaiter(std::move(handler))]() mutable {
                // start delivers the response through the waiter once its head has arrived, or
                // completes the waiter with the failure.
                core->start(transfer, std::move(waiter));
            });
        },
        boost::asio::use_awaitable_t<rt::Executor>{}, core_, request);
}

rt::Executor HttpClient::executor() const {
    return core_->strand();
}

const ClientOptions& HttpClient::options() const {
    return core_->options();
}

std::size_t HttpClient::active_transfers() const {
    return core_->active_count();
}

}  // namespace vadm::http
