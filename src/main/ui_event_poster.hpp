#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "daemon/messages.hpp"

namespace vadm {

// Hands the manager's events to the UI thread, one posted closure each, in order. A
// `DownloadList` that a newer one follows before the UI thread came to it is not applied: its
// closure finds nothing left to do, and its copy of the list is released as soon as the newer
// one arrives. Each list replaces the whole of the rows, the cache and the details strip, so
// the window ends where it would have ended; and while the UI thread is busy, a burst of lists
// (every job sends its own) no longer waits in its queue as a pile of full copies. Used on the
// UI-event forwarder thread alone.
class UiEventPoster {
  public:
    using Post = std::function<bool(std::function<void()>)>;
    using Apply = std::function<void(UiEvent)>;

    UiEventPoster(Post post, Apply apply) : post_(std::move(post)), apply_(std::move(apply)) {}

    // Answers what `post` answered.
    bool operator()(UiEvent event);

  private:
    struct PendingList {
        std::mutex mutex;
        std::optional<std::vector<DownloadRecord>> records;  // until applied or superseded
    };

    Post post_;
    Apply apply_;
    std::shared_ptr<PendingList> latest_;  // of the list posted last
};

}  // namespace vadm
