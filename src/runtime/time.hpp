#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

#include "runtime/task.hpp"

namespace vadm::rt {

using Clock = std::chrono::steady_clock;

inline Task<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable_t<Executor>{});
}

// Awaits `task` for at most `limit`. Nothing when the time ran out first; the task is then
// cancelled at its current wait.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_timeout(
    Clock::duration limit, Task<T> task) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(task) || sleep_for(limit));
    if constexpr (std::is_void_v<T>) {
        co_return outcome.index() == 0;
    } else {
        if (outcome.index() == 0) {
            co_return std::optional<T>(std::move(std::get<0>(outcome)));
        }
        co_return std::nullopt;
    }
}

}  // namespace vadm::rt
