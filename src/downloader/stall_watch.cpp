#include "downloader/stall_watch.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

namespace vadm {

StallWatch::StallWatch(http::Response& response, Clock::duration limit)
    : response_(response), state_(std::make_shared<State>()) {
    // Beside the reads it watches, on the client's strand: starting and stopping it then
    // wakes no other thread.
    watchdog_.emplace(rt::spawn(response.executor(), watch(state_, limit)));
}

StallWatch::~StallWatch() {
    // The response may go right after this; the watchdog must not reach it any more.
    std::lock_guard lock(state_->mutex);
    state_->response = nullptr;
}

rt::Task<std::optional<StallWatch::Chunk>> StallWatch::next() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stalled) {
            co_return std::nullopt;
        }
        state_->response = &response_;
        state_->waiting_since = Clock::now();
    }
    std::optional<Chunk> chunk;
    bool aborted = false;
    try {
        auto read = response_.next_chunk();
        chunk.emplace(co_await std::move(read));
    } catch (const boost::system::system_error& error) {
        if (error.code() != boost::asio::error::operation_aborted) {
            throw;
        }
        aborted = true;
    }
    bool stalled = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->response = nullptr;
        stalled = state_->stalled;
    }
    if (stalled) {
        // The watchdog cancelled the transfer; a chunk that slipped in with it is not counted
        // and comes again with the next attempt.
        co_return std::nullopt;
    }
    if (aborted) {
        // The reading task itself was aborted: the abort goes on.
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    co_return std::move(chunk);
}

rt::Task<void> StallWatch::watch(std::shared_ptr<State> state, Clock::duration limit) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        Clock::time_point deadline;
        {
            std::lock_guard lock(state->mutex);
            const auto now = Clock::now();
            if (state->response != nullptr && now - state->waiting_since >= limit) {
                state->stalled = true;
                state->response->cancel();
                co_return;
            }
            deadline = state->response != nullptr ? state->waiting_since + limit : now + limit;
        }
        timer.expires_at(deadline);
        auto wait = timer.async_wait(boost::asio::use_awaitable_t<rt::Executor>{});
        co_await std::move(wait);
    }
}

}  // namespace vadm
