#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/task.hpp"

namespace vadm::rt {

namespace detail {

// co_spawn hands a default-made value along with a failure, so a result type without a
// default constructor (vadm::Result) travels through it inside an optional.
template <class T>
constexpr bool needs_optional = !std::is_void_v<T> && !std::is_default_constructible_v<T>;

template <class T>
Task<std::optional<T>> into_optional(Task<T> task) {
    co_return co_await std::move(task);
}

// Event loops whose waiting work can be dropped ahead of their destruction (~Runtime).
class EventLoop : public asio::io_context {
  public:
    using execution_context::shutdown;
    using io_context::io_context;
};

class ThreadPool : public asio::thread_pool {
  public:
    using execution_context::shutdown;
    using thread_pool::thread_pool;
};

}  // namespace detail

// The multi-threaded executor every task runs on, with I/O and timers, and a separate pool
// of threads for blocking file work. Worker threads know their runtime (Runtime::current), so
// that a task can reach the blocking pool and spawn further tasks without a handle passed
// down to it. A runtime must not be destroyed from one of its own threads.
class Runtime {
  public:
    // One worker per logical processor unless told otherwise.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    [[nodiscard]] Executor executor() { return io_.get_executor(); }
    [[nodiscard]] Executor blocking_executor() { return blocking_.get_executor(); }

    // One of the transfer lanes, in turn: event loops of one thread each, as many as the
    // workers, for work that moves a lot of small pieces between its own parts (a download's
    // connections, reads and writes). On a lane such a hand-off stays on one thread and wakes
    // nobody, where the shared workers would pass every piece to another thread; the
    // downloads spread over the lanes. Lane threads run at a lower priority than the
    // workers, which therefore stay responsive when the lanes fill every processor.
    [[nodiscard]] Executor lane_executor();

    // Runs a task to its end and blocks the calling thread until then. Not for use on the
    // runtime's own threads.
    template <class T>
    T block_on(Task<T> task) {
        if constexpr (detail::needs_optional<T>) {
            return std::move(*asio::co_spawn(executor(), detail::into_optional(std::move(task)),
                                             asio::use_future)
                                  .get());
        } else {
            return asio::co_spawn(executor(), std::move(task), asio::use_future).get();
        }
    }

    // The runtime whose worker thread is running the caller; nullptr elsewhere.
    [[nodiscard]] static Runtime* current();

  private:
    struct Lane {
        detail::EventLoop io{1};
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    };

    detail::EventLoop io_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> next_lane_{0};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    detail::ThreadPool blocking_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> lane_threads_;
};

}  // namespace vadm::rt
