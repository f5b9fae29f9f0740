#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace vadm::rt {

namespace detail {

// The blocking work must not see the caller's cancellation: Asio's co_spawn throws out of the
// pool's thread (and ends the process) when a cancellation reaches a spawned coroutine that
// finished without ever suspending. The caller itself still notices its abort at its next wait.
inline auto uncancellable() {
    return asio::bind_cancellation_slot(asio::cancellation_slot(),
                                        asio::use_awaitable_t<Executor>{});
}

}  // namespace detail

// Runs blocking work on `executor` (a pool of plain threads) and resumes the caller on its own
// executor with the work's result. The work always runs to its end: an abort of the caller
// takes effect at its next wait after this one.
template <class F>
Task<std::invoke_result_t<F>> run_blocking_on(Executor executor, F work) {
    using R = std::invoke_result_t<F>;
    if constexpr (detail::needs_optional<R>) {
        auto body = [work = std::move(work)]() mutable -> Task<std::optional<R>> {
            co_return std::invoke(work);
        };
        auto run = asio::co_spawn(executor, std::move(body), detail::uncancellable());
        auto result = co_await std::move(run);
        co_return std::move(*result);
    } else {
        auto body = [work = std::move(work)]() mutable -> Task<R> { co_return std::invoke(work); };
        auto run = asio::co_spawn(executor, std::move(body), detail::uncancellable());
        co_return co_await std::move(run);
    }
}

// Runs blocking work (file I/O) on the runtime's blocking pool, as run_blocking_on does.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
    Runtime* runtime = Runtime::current();
    if (runtime == nullptr) {
        throw std::logic_error("run_blocking called outside a runtime");
    }
    auto run = run_blocking_on(runtime->blocking_executor(), std::move(work));
    co_return co_await std::move(run);
}

}  // namespace vadm::rt
