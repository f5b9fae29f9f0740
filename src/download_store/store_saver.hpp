#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace vadm {

class GuardedStore;
struct DownloadStore;
using StoreGuard = rt::AsyncMutex<DownloadStore>::Guard;

// The saves of "downloads.json". Every save rewrites the whole list, so a save per change
// would cost the list's length for each change: a burst of hand-overs, each with its new
// record, its size, its end, would rewrite a list of thousands of records thousands of times.
// Instead a change asks for a save, and the saver makes one save a moment after the first
// ask, for every change made meanwhile: a burst of changes is one rewrite.
//
// The moment is kSaveWithin, or, after a save of a long list, until the disk has had the time
// that save's bytes take at kWriteBudget, whichever is longer: a save of n bytes is followed
// by the next one no sooner than n / kWriteBudget later. So the list reaches the disk at most
// at kWriteBudget however long it is and however often it changes, and a change reaches the
// disk within kSaveWithin while the list is below kSaveWithin * kWriteBudget bytes (1 MB,
// about 3,000 records), within its length / kWriteBudget beyond (0.45 s at 5,000 records),
// and the time the save itself takes.
//
// The saver's task takes the store's lock like every holder, makes the text of the list as it
// stands, and lets go of the lock before the disk's part (the write and its syncs, which on a
// slow disk take long enough that every forwarder and command would queue behind them).
// Writes take turns in the order their texts were made, so saves never overlap and the file
// always ends with the newest text. A change made during a write is saved after it, within
// the same moments as any other. A save that fails is made again every kRetryEvery until one
// lands. Nothing is reported either way.
//
// At most one task runs; it ends once no save is due, or once the store is gone, or with its
// runtime. It holds only a weak handle of the store, so that the store and the runtime may
// end in either order.
//
// Its state belongs to the store's lock: only a holder of the lock calls it (through
// GuardedStore::save_soon).
class StoreSaver {
  public:
    static constexpr std::chrono::milliseconds kSaveWithin{250};
    static constexpr std::uint64_t kWriteBudget = 4'000'000;  // bytes a second
    static constexpr std::chrono::seconds kRetryEvery{2};

    StoreSaver();
    ~StoreSaver();
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // The list changed: a save is due. Starts the task on the caller's runtime, unless one
    // runs already; without a runtime, the next ask from one starts it.
    void due(std::weak_ptr<GuardedStore> store);
    // Whether a save is due; it no longer is afterwards (the caller makes it, or, when that
    // fails, asks again with due()).
    [[nodiscard]] bool take_due() { return std::exchange(due_, false); }

    // Makes the text of the list under the holder's lock, lets go of the lock once earlier
    // writes are done, and writes the text; the holder keeps the store alive until then.
    [[nodiscard]] rt::Task<Result<std::size_t>> write_letting_go(StoreGuard held);

  private:
    using Clock = std::chrono::steady_clock;

    static rt::Task<void> save_while_due(std::weak_ptr<GuardedStore> store,
                                         std::shared_ptr<bool> running, Clock::duration wait);

    bool due_ = false;
    rt::AsyncMutex<std::monostate> write_turn_;
    // The earliest start of the next save under the write budget.
    Clock::time_point next_save_{};
    // Held by the task until it has seen, under the lock, that no save is due; it lapses too
    // when the task's runtime ends first and drops the task.
    std::weak_ptr<bool> running_;
};

}  // namespace vadm
