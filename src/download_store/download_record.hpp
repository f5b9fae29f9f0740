#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "download_store/record.hpp"
#include "download_store/record_list.hpp"
#include "download_store/store_saver.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The whole download list, newest first.
struct DownloadStore {
    RecordList downloads;

    friend bool operator==(const DownloadStore&, const DownloadStore&) = default;
};

// The store behind its async mutex, with what the savers of the list share beside it. Made
// shared (SharedStore), so that its saver can reach it later.
class GuardedStore : public rt::AsyncMutex<DownloadStore>,
                     public std::enable_shared_from_this<GuardedStore> {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    using AsyncMutex::AsyncMutex;

    // Asks for a save of the list with the holder's change: the store's saver makes it within
    // StoreSaver::kSaveWithin, together with every change made meanwhile.
    // The holder does not wait for it. A failed save is made again until one lands.
    void save_soon(const Guard& held);

    // Makes the save that is due now instead of a moment later, for a program about to end:
    // a change asked to be saved is on disk when it returns (unless the save failed).
    [[nodiscard]] rt::Task<void> save_due_now();

    // When any progress forwarder last asked for a save; nothing before the first ask.
    // Only a holder of the lock (the guard shows it) reads or sets it.
    [[nodiscard]] std::optional<Instant>& last_progress_save(const Guard& held) {
        static_cast<void>(held);
        return last_progress_save_;
    }

    // Who makes the saves that holders ask for; for a holder of the lock.
    [[nodiscard]] StoreSaver& saver(const Guard& held) {
        static_cast<void>(held);
        return saver_;
    }

  private:
    std::optional<Instant> last_progress_save_;
    StoreSaver saver_;
};

// The one store of a running system, shared by the manager, the jobs and their forwarders.
using SharedStore = std::shared_ptr<GuardedStore>;

}  // namespace vadm
