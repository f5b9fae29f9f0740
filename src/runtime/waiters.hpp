#pragma once

#include <algorithm>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/task.hpp"

// The parking lot shared by the channel, the mutex, the semaphore and task joins: a waiter
// is parked under its primitive's lock and completed exactly once, either by the primitive
// (success) or by a cancellation of the waiting task (operation_aborted). Completions are
// always posted, never run inline, so no task resumes while a primitive's lock is held.
namespace vadm::rt::detail {

using ErrorCode = boost::system::error_code;

// A parked completion handler with its type erased; completing it posts the handler to its
// own executor.
class WaitHandler {
  public:
    template <class Handler>
    explicit WaitHandler(Handler handler)
        : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    void complete(ErrorCode ec) && { std::exchange(impl_, nullptr)->post(ec); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(ErrorCode ec) = 0;
    };
    template <class Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void post(ErrorCode ec) override { asio::post(asio::append(std::move(handler), ec)); }
        Handler handler;
    };
    std::unique_ptr<Base> impl_;
};

struct Waiter {
    std::optional<WaitHandler> handler;
};
using WaiterPtr = std::shared_ptr<Waiter>;

inline void complete(WaitHandler handler, ErrorCode ec) {
    std::move(handler).complete(ec);
}

// Core is any state with a `std::mutex mutex` and a `std::deque<WaiterPtr> waiters`.
template <class Core>
concept WaitCore = requires(Core& core) {
    core.mutex;
    core.waiters;
};

// Parks a handler on `core`. The caller holds core->mutex.
template <WaitCore Core, class Handler>
void park(const std::shared_ptr<Core>& core, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter>();
    waiter->handler.emplace(std::move(handler));
    core->waiters.push_back(waiter);
    if (!slot.is_connected()) {
        return;
    }
    slot.assign([weak = std::weak_ptr<Core>(core), waiter](asio::cancellation_type type) {
        constexpr auto accepted = asio::cancellation_type::terminal |
                                  asio::cancellation_type::partial | asio::cancellation_type::total;
        if ((type & accepted) == asio::cancellation_type::none) {
            return;
        }
        auto live = weak.lock();
        if (!live) {
            return;
        }
        std::optional<WaitHandler> taken;
        {
            std::lock_guard lock(live->mutex);
            if (!waiter->handler) {
                return;
            }
            taken = std::move(waiter->handler);
            waiter->handler.reset();
            auto& list = live->waiters;
            list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
        }
        complete(std::move(*taken), asio::error::operation_aborted);
    });
}

// Takes the oldest parked handler, if any. The caller holds core->mutex and completes the
// handler after releasing it.
template <WaitCore Core>
std::optional<WaitHandler> unpark_one(Core& core) {
    while (!core.waiters.empty()) {
        WaiterPtr waiter = std::move(core.waiters.front());
        core.waiters.pop_front();
        if (waiter->handler) {
            std::optional<WaitHandler> taken = std::move(waiter->handler);
            waiter->handler.reset();
            return taken;
        }
    }
    return std::nullopt;
}

template <WaitCore Core>
std::deque<WaitHandler> unpark_all(Core& core) {
    std::deque<WaitHandler> all;
    while (auto handler = unpark_one(core)) {
        all.push_back(std::move(*handler));
    }
    return all;
}

// Waits until `try_acquire(core)`, called under the lock, succeeds, or until the waiting task
// is cancelled (which throws operation_aborted). A parked waiter is not re-checked when it is
// woken: a primitive wakes a waiter only once it has handed it what it waits for.
template <WaitCore Core, class TryAcquire>
Task<void> wait_for(std::shared_ptr<Core> core, TryAcquire try_acquire) {
    return asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(ErrorCode)>(
        [core = std::move(core), try_acquire = std::move(try_acquire)](auto handler) mutable {
            std::unique_lock lock(core->mutex);
            if (try_acquire(*core)) {
                lock.unlock();
                complete(WaitHandler(std::move(handler)), {});
                return;
            }
            park(core, std::move(handler));
        },
        asio::use_awaitable_t<Executor>{});
}

}  // namespace vadm::rt::detail
