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

// Runs blocking work (file I/O) on the runtime's blocking pool and resumes the caller on its
// own executor with the work's result. The work always runs to its end: an abort of the
// caller takes effect at its next wait after this one.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
    using R = std::invoke_result_t<F>;
    Runtime* runtime = Runtime::current();
    if (runtime == nullptr) {
        throw std::logic_error("run_blocking called outside a runtime");
    }
    // The closures are named locals: GCC 12 destroys a temporary argument inside a co_await
    // expression twice.
    if constexpr (detail::needs_optional<R>) {
        auto body = [work = std::move(work)]() mutable -> Task<std::optional<R>> {
            co_return std::invoke(work);
        };
        auto result = co_await asio::co_spawn(runtime->blocking_executor(), std::move(body),
                                              detail::uncancellable());
        co_return std::move(*result);
    } else {
        auto body = [work = std::move(work)]() mutable -> Task<R> { co_return std::invoke(work); };
        co_return co_await asio::co_spawn(runtime->blocking_executor(), std::move(body),
                                          detail::uncancellable());
    }
}

}  // namespace vadm::rt
