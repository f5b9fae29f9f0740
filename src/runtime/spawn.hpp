#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/runtime.hpp"
#include "runtime/strand.hpp"
#include "runtime/waiters.hpp"

namespace vadm::rt {

// What joining a task that was aborted before it finished gives.
class TaskAborted : public std::runtime_error {
  public:
    TaskAborted() : std::runtime_error("task was aborted") {}
};

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct TaskState {
    std::mutex mutex;
    std::deque<WaiterPtr> waiters;  // tasks joining this one
    bool finished = false;
    bool aborted = false;
    std::optional<Stored<T>> value;
    std::exception_ptr exception;
    // Emitted only on the strand, and only while the task has not finished.
    asio::cancellation_signal signal;
    Executor strand;
};

inline bool is_abort(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

template <class T>
void finish(TaskState<T>& state, std::exception_ptr exception, std::optional<Stored<T>> value) {
    std::deque<WaitHandler> joiners;
    {
        std::lock_guard lock(state.mutex);
        state.finished = true;
        if (exception) {
            state.aborted = is_abort(exception);
            state.exception = std::move(exception);
        } else {
            state.value = std::move(value);
        }
        joiners = unpark_all(state);
    }
    for (auto& joiner : joiners) {
        complete(std::move(joiner), {});
    }
}

template <class T>
Task<std::optional<Stored<T>>> wrap(Task<T> body) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        co_return std::monostate{};
    } else {
        co_return co_await std::move(body);
    }
}

}  // namespace detail

// The handle of a spawned task. It tells whether the task has finished, can abort it, and
// can be awaited for its result. A handle owns its task: destroying the handle aborts the
// task unless it was detached, so a task's own tasks end with it.
//
// An abort takes effect at the task's next wait (a timer, a channel, a lock, a join, I/O):
// the wait ends with operation_aborted and the task unwinds, destroying the handles it holds.
template <class T = void>
class TaskHandle {
  public:
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() { release(); }

    [[nodiscard]] bool is_finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // Asks the task to stop at its next wait. Has no effect on a finished task.
    void abort() const { abort_state(state_); }

    // A function that does what abort() does, for whoever must be able to stop the task
    // without holding its handle. It keeps nothing of the task alive, and does nothing once
    // the task has finished or its handle has let go of it.
    [[nodiscard]] std::function<void()> aborter() const {
        return [weak = std::weak_ptr<detail::TaskState<T>>(state_)] {
            if (auto state = weak.lock()) {
                abort_state(std::move(state));
            }
        };
    }

    // Lets the task run on after the handle is gone.
    void detach() && { state_.reset(); }

    // Waits for the task's end and gives its result; rethrows what the task threw, and throws
    // TaskAborted when it was aborted. The result is moved out: join once.
    Task<T> join() {
        auto state = state_;
        auto wait = detail::wait_for(state, [](detail::TaskState<T>& s) { return s.finished; });
        co_await std::move(wait);
        if (state->aborted) {
            throw TaskAborted();
        }
        if (state->exception) {
            std::rethrow_exception(state->exception);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*state->value);
        }
    }

  private:
    template <class U>
    friend TaskHandle<U> spawn(Executor executor, Task<U> task);

    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    static void abort_state(std::shared_ptr<detail::TaskState<T>> state) {
        auto strand = state->strand;
        asio::post(strand, [state = std::move(state)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->finished) {
                    return;
                }
            }
            state->signal.emit(asio::cancellation_type::terminal);
        });
    }

    void release() {
        if (state_) {
            abort();
            state_.reset();
        }
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts a task on its own strand of `executor`; given a strand, the task runs on that strand
// itself, beside the other work on it.
template <class T>
TaskHandle<T> spawn(Executor executor, Task<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->strand = strand_of(std::move(executor));
    asio::co_spawn(
        state->strand, detail::wrap<T>(std::move(task)),
        asio::bind_cancellation_slot(
            state->signal.slot(),
            asio::bind_executor(state->strand, [state](std::exception_ptr exception,
                                                       std::optional<detail::Stored<T>> value) {
                detail::finish(*state, std::move(exception), std::move(value));
            })));
    return TaskHandle<T>(std::move(state));
}

// Starts a task on the runtime that runs the caller.
template <class T>
TaskHandle<T> spawn(Task<T> task) {
    return spawn(Runtime::current()->executor(), std::move(task));
}

// Starts a task that nobody joins or aborts; what it throws is dropped with it, so such a
// task catches and reports its own failures.
template <class T>
void spawn_detached(Executor executor, Task<T> task) {
    spawn(std::move(executor), std::move(task)).detach();
}

}  // namespace vadm::rt
