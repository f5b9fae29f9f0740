#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "http/http_client.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task.hpp"

namespace vadm {

// Limits every wait for the next chunk of one response body to `limit`, counted afresh for
// each chunk. One watchdog task per body does the timing, so a chunk costs no timer of its
// own: when a wait reaches the limit the watchdog cancels the transfer, and the wait ends as
// a stall. The time spent between waits (writing a chunk) does not count.
//
// Owned by the coroutine that reads the body; the response must outlive it.
class StallWatch {
  public:
    using Clock = std::chrono::steady_clock;
    using Chunk = Result<std::optional<std::string>>;

    StallWatch(http::Response& response, Clock::duration limit);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The next chunk (or the body's end, or its read error); nothing when the wait stalled.
    rt::Task<std::optional<Chunk>> next();

  private:
    struct State {
        std::mutex mutex;
        http::Response* response = nullptr;  // set while a wait is under way
        Clock::time_point waiting_since;
        bool stalled = false;
    };

    static rt::Task<void> watch(std::shared_ptr<State> state, Clock::duration limit);

    http::Response& response_;
    std::shared_ptr<State> state_;
    std::optional<rt::TaskHandle<void>> watchdog_;
};

}  // namespace vadm
