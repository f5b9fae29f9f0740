#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "runtime/task.hpp"

namespace vadm::rt {

using Clock = std::chrono::steady_clock;

// The longest wait a timer is given: about a century. To a person any longer setting means
// the same, while a deadline of now plus it still fits the clock's 64-bit count of
// nanoseconds (which a plain conversion of 2^63-1 seconds would wrap into the past).
inline constexpr Clock::duration kLongestWait = std::chrono::hours(24 * 365 * 100);

// A count of seconds from the settings as a wait or a time limit, at most kLongestWait.
constexpr Clock::duration wait_of_seconds(std::uint64_t seconds) {
    constexpr auto longest = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait);
    if (seconds >= static_cast<std::uint64_t>(longest.count())) {
        return kLongestWait;
    }
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

inline Task<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto wait = timer.async_wait(asio::use_awaitable_t<Executor>{});
    co_await std::move(wait);
}

// Awaits `task` for at most `limit`. Nothing when the time ran out first; the task is then
// cancelled at its current wait.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>> with_timeout(
    Clock::duration limit, Task<T> task) {
    using namespace asio::experimental::awaitable_operators;
    auto race = std::move(task) || sleep_for(limit);
    auto outcome = co_await std::move(race);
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
