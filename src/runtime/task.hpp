#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vadm::rt {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

// An asynchronous computation that runs once it is awaited or spawned.
template <class T = void>
using Task = asio::awaitable<T, Executor>;

}  // namespace vadm::rt
