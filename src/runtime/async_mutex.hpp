#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waiters.hpp"

namespace vadm::rt {

namespace detail {

template <class T>
struct MutexCore {
    template <class... Args>
    explicit MutexCore(Args&&... args) : value(std::forward<Args>(args)...) {}

    std::mutex mutex;
    std::deque<WaiterPtr> waiters;
    bool locked = false;
    T value;
};

}  // namespace detail

// A value that tasks take turns on. Waiting for the lock suspends the task instead of its
// thread, and the lock is handed to waiters in the order they asked for it.
template <class T>
class AsyncMutex {
  public:
    // Exclusive access for as long as it lives.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() { unlock(); }

        T& operator*() const { return core_->value; }
        T* operator->() const { return &core_->value; }

        // Releases the lock before the guard goes out of scope.
        void unlock() {
            if (!core_) {
                return;
            }
            std::optional<detail::WaitHandler> next;
            {
                std::lock_guard lock(core_->mutex);
                next = detail::unpark_one(*core_);
                if (!next) {
                    core_->locked = false;
                }
            }
            if (next) {
                detail::complete(std::move(*next), {});
            }
            core_.reset();
        }

      private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<detail::MutexCore<T>> core) : core_(std::move(core)) {}
        std::shared_ptr<detail::MutexCore<T>> core_;
    };

    template <class... Args>
    explicit AsyncMutex(Args&&... args)
        : core_(std::make_shared<detail::MutexCore<T>>(std::forward<Args>(args)...)) {}

    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<Guard> lock() {
        auto core = core_;
        auto wait = detail::wait_for(core, [](detail::MutexCore<T>& c) {
            if (c.locked) {
                return false;
            }
            c.locked = true;
            return true;
        });
        co_await std::move(wait);
        co_return Guard(core);
    }

    // The lock if it is free now.
    std::optional<Guard> try_lock() {
        std::lock_guard lock(core_->mutex);
        if (core_->locked) {
            return std::nullopt;
        }
        core_->locked = true;
        return Guard(core_);
    }

  private:
    std::shared_ptr<detail::MutexCore<T>> core_;
};

}  // namespace vadm::rt
