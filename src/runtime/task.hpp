#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vadm::rt {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

// An asynchronous computation that runs once it is awaited or spawned.
//
// The await rule: never co_await a call expression. Make the awaitable in a statement of its
// own, then await it by name:
//     auto read = response.next_chunk();
//     auto chunk = co_await std::move(read);
// GCC 12 destroys twice a temporary that is aggregate-initialised inside a co_await expression:
// a lambda's closure or a braced aggregate, passed as an argument or made by converting one.
// Whether a call makes such a temporary depends on its parameter types, which the call site
// does not show, so the rule goes by the shape of the await. In a statement of its own, every
// temporary of the call ends at its semicolon, before the await begins.
// It covers every operand that is a call: our Task-returning functions and members (lock(),
// recv(), join(), sleep_for, with_timeout, run_blocking, ...), asio::co_spawn and the async_*
// operations with a use_awaitable token, and operators on awaitables such as ||. It does not
// cover `co_await asio::this_coro::executor`, which names a constant and makes no temporary, nor
// `co_await std::move(x)` of an awaitable already named.
// A Task starts only when it is awaited, so what its reference parameters refer to must outlive
// the await: give them named objects, never temporaries. (The async_* operations copy their
// arguments when called.)
template <class T = void>
using Task = asio::awaitable<T, Executor>;

}  // namespace vadm::rt
