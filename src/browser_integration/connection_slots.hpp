#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/time.hpp"

namespace vadm {

// How many connections the endpoint keeps open. Any page the user opens can connect, and
// every connection holds a descriptor that downloads need for their sockets and files.
//
// A connection is quiet while it waits for a request or while it still receives one, and
// busy while its request, arrived whole, is answered. A quiet one counts from the last thing
// it sent (or from its answer, or from its start): a page can hold a place as easily by
// sending a request a byte at a time as by sending nothing, so both are made room from alike.
struct ConnectionLimits {
    // Open connections at most; beyond it the one quiet the longest is closed, or, while
    // every one is busy, the new one is refused.
    std::size_t cap = 128;
    // From this many open connections on, a connection quiet for longer than
    // crowded_idle_timeout is closed.
    std::size_t crowded = 96;
    rt::Clock::duration crowded_idle_timeout = std::chrono::seconds(5);
};

// The endpoint's open connections and, for each, since when it has been quiet. The listener
// admits connections; each connection reports what it is doing.
// Shared between the listener and the connections' tasks, which run on other threads.
class ConnectionSlots {
  public:
    using Id = std::uint64_t;

    struct Admission {
        // The new connection's id; nothing when it is refused.
        std::optional<Id> admitted;
        // Connections to close to make room, idle ones only.
        std::vector<Id> to_close;
    };

    explicit ConnectionSlots(ConnectionLimits limits) : limits_(limits) {}

    // Makes room for a connection accepted at `now`, which starts out waiting.
    [[nodiscard]] Admission admit(rt::Clock::time_point now);
    // Waits for a request, or is closing, from `now` on.
    void waiting(Id id, rt::Clock::time_point now);
    // Received a piece of its request at `now`.
    void received(Id id, rt::Clock::time_point now);
    // Its request has arrived whole and is being answered.
    void busy(Id id);
    void closed(Id id);
    // How long a connection may wait for its next request now.
    [[nodiscard]] rt::Clock::duration idle_limit(rt::Clock::duration normal) const;

  private:
    ConnectionLimits limits_;
    mutable std::mutex mutex_;
    // Quiet since, or nothing while busy.
    std::map<Id, std::optional<rt::Clock::time_point>> connections_;
    Id next_id_ = 0;
};

// One connection's place among the open ones, given up when the connection ends.
class ConnectionSlot {
  public:
    ConnectionSlot(std::shared_ptr<ConnectionSlots> slots, ConnectionSlots::Id id)
        : slots_(std::move(slots)), id_(id) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() {
        if (slots_) {
            slots_->closed(id_);
        }
    }

    void waiting() { slots_->waiting(id_, rt::Clock::now()); }
    void received() { slots_->received(id_, rt::Clock::now()); }
    void busy() { slots_->busy(id_); }
    [[nodiscard]] rt::Clock::duration idle_limit(rt::Clock::duration normal) const {
        return slots_->idle_limit(normal);
    }

  private:
    std::shared_ptr<ConnectionSlots> slots_;
    ConnectionSlots::Id id_;
};

}  // namespace vadm
