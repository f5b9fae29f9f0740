#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waiters.hpp"

namespace vadm::rt {

namespace detail {

template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::deque<WaiterPtr> waiters;  // at most the one receiver
    std::condition_variable blocked_receiver;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;

    bool ready() const { return !queue.empty() || senders == 0; }
};

}  // namespace detail

template <class T>
class Receiver;

// The sending end of an unbounded many-producer, single-consumer queue. Copies are further
// senders; the queue reports its end to the receiver once every sender is gone.
template <class T>
class Sender {
  public:
    Sender(const Sender& other) : core_(other.core_) { add_sender(); }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues a message without waiting. Fails, dropping the message, only when the receiver
    // is gone.
    bool send(T message) const {
        std::optional<detail::WaitHandler> woken;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) {
                return false;
            }
            core_->queue.push_back(std::move(message));
            woken = detail::unpark_one(*core_);
        }
        core_->blocked_receiver.notify_one();
        if (woken) {
            detail::complete(std::move(*woken), {});
        }
        return true;
    }

    [[nodiscard]] bool is_closed() const {
        std::lock_guard lock(core_->mutex);
        return !core_->receiver_alive;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        add_sender();
    }

    void add_sender() {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }

    void release() {
        if (!core_) {
            return;
        }
        std::optional<detail::WaitHandler> woken;
        {
            std::lock_guard lock(core_->mutex);
            if (--core_->senders == 0) {
                woken = detail::unpark_one(*core_);
            }
        }
        core_->blocked_receiver.notify_all();
        if (woken) {
            detail::complete(std::move(*woken), {});
        }
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// The receiving end. Either `recv` (from a task) or `blocking_recv` (from a plain thread) is
// used, by one consumer at a time.
template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        core_ = std::move(other.core_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message, or nothing once every sender is gone and the queue is empty.
    Task<std::optional<T>> recv() {
        auto core = core_;
        auto wait = detail::wait_for(core, [](detail::ChannelCore<T>& c) { return c.ready(); });
        co_await std::move(wait);
        co_return take(*core);
    }

    std::optional<T> blocking_recv() {
        std::unique_lock lock(core_->mutex);
        core_->blocked_receiver.wait(lock, [&] { return core_->ready(); });
        return pop(*core_);
    }

    // The next message if one is queued now.
    std::optional<T> try_recv() { return take(*core_); }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    static std::optional<T> take(detail::ChannelCore<T>& core) {
        std::lock_guard lock(core.mutex);
        return pop(core);
    }

    static std::optional<T> pop(detail::ChannelCore<T>& core) {
        if (core.queue.empty()) {
            return std::nullopt;
        }
        T message = std::move(core.queue.front());
        core.queue.pop_front();
        return message;
    }

    void close() {
        if (!core_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            dropped.swap(core_->queue);
        }
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vadm::rt
