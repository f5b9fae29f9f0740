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

struct FenceCore {
    std::mutex mutex;
    std::deque<WaiterPtr> waiters;  // tasks closing the fence, waiting for writes to drain
    std::size_t in_flight = 0;
    bool closed = false;
};

}  // namespace detail

// Lets whoever aborts a job be sure that none of the job's writes happens afterwards. Each
// write of the job passes the fence for its whole duration; closing the fence refuses every
// later pass and waits until the writes already past it have ended. An abort alone is not
// enough for that: a write handed to the blocking pool runs to its end even when its task is
// aborted, and a task's own tasks stop only at their next wait.
class AbortFence {
  public:
    // Held by a write while it runs.
    class Pass {
      public:
        Pass(Pass&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() {
            if (!core_) {
                return;
            }
            std::deque<detail::WaitHandler> closers;
            {
                std::lock_guard lock(core_->mutex);
                if (--core_->in_flight == 0) {
                    closers = detail::unpark_all(*core_);
                }
            }
            for (auto& closer : closers) {
                detail::complete(std::move(closer), {});
            }
        }

      private:
        friend class AbortFence;
        explicit Pass(std::shared_ptr<detail::FenceCore> core) : core_(std::move(core)) {}
        std::shared_ptr<detail::FenceCore> core_;
    };

    AbortFence() : core_(std::make_shared<detail::FenceCore>()) {}
    AbortFence(const AbortFence&) = delete;
    AbortFence& operator=(const AbortFence&) = delete;

    // A pass for one write, or nothing once the fence is closed.
    [[nodiscard]] std::optional<Pass> enter() {
        std::lock_guard lock(core_->mutex);
        if (core_->closed) {
            return std::nullopt;
        }
        ++core_->in_flight;
        return Pass(core_);
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(core_->mutex);
        return core_->closed;
    }

    // Refuses every later pass at once; the returned task ends when no write is past the fence.
    Task<void> close() {
        {
            std::lock_guard lock(core_->mutex);
            core_->closed = true;
        }
        return detail::wait_for(core_, [](detail::FenceCore& core) { return core.in_flight == 0; });
    }

  private:
    std::shared_ptr<detail::FenceCore> core_;
};

}  // namespace vadm::rt
