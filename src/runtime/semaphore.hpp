/*
 * Counts permits in a core shared by the semaphore and every permit, so a permit can outlive its
 * semaphore. acquire parks through wait_for until its predicate can take a free permit. Destroying
 * or overwriting a permit passes it straight to a waiter that unpark_one returns, and adds it back
 * to the count only when nobody waits.
 */
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waiters.hpp"

namespace vadm::rt {

namespace detail {

struct SemaphoreCore {
    std::mutex mutex;
    std::deque<WaiterPtr> waiters;
    // Free permits only. With Semaphore(2), two acquires bring it to 0 and a third parks; dropping
    // one permit hands it to that waiter, and the count stays 0.
    std::size_t available = 0;
};

}  // namespace detail

// A counting semaphore whose permits are objects: a permit can be moved into the task that
// uses it and is given back when it is destroyed. Waiters get permits in arrival order.
class Semaphore {
  public:
    class Permit {
      public:
        Permit(Permit&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
        // Gives back the permit this one held before taking the other's.
        Permit& operator=(Permit&& other) noexcept {
            release();
            core_ = std::exchange(other.core_, nullptr);
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

      private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<detail::SemaphoreCore> core) : core_(std::move(core)) {}

        void release() {
            if (!core_) {
                return;
            }
            std::optional<detail::WaitHandler> next;
            {
                std::lock_guard lock(core_->mutex);
                next = detail::unpark_one(*core_);
                if (!next) {
                    ++core_->available;
                }
            }
            // Resumed after the lock is released, so the waiter never runs under the core's mutex.
            if (next) {
                detail::complete(std::move(*next), {});
            }
            core_.reset();
        }

        std::shared_ptr<detail::SemaphoreCore> core_;
    };

    explicit Semaphore(std::size_t permits) : core_(std::make_shared<detail::SemaphoreCore>()) {
        core_->available = permits;
    }

    Task<Permit> acquire() {
        auto core = core_;
        auto wait = detail::wait_for(core, [](detail::SemaphoreCore& c) {
            // Refused while others are queued even if a permit is free, so a newcomer cannot
            // overtake them.
            if (c.available == 0 || !c.waiters.empty()) {
                return false;
            }
            --c.available;
            return true;
        });
        co_await std::move(wait);
        co_return Permit(core);
    }

    [[nodiscard]] std::size_t available() const {
        std::lock_guard lock(core_->mutex);
        return core_->available;
    }

  private:
    std::shared_ptr<detail::SemaphoreCore> core_;
};

}  // namespace vadm::rt
