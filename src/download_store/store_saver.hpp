#pragma once

#include <chrono>
#include <memory>

#include "runtime/task.hpp"

namespace vadm {

class GuardedStore;

// The saves of "downloads.json". Every save rewrites the whole list, so a save per change
// would cost the list's length for each change: a burst of hand-overs, each with its new
// record, its size, its end, would rewrite a list of thousands of records thousands of times.
// Instead a change asks for a save, and the saver makes one save kSaveWithin after the first
// ask, for every change made meanwhile: each change reaches the disk within about that moment
// (and the time the save itself takes), and a burst of changes is one rewrite. The saver's
// task takes the store's lock like every holder and keeps it through the end of the write, so
// saves never overlap and each writes the list as it stood. A save that fails is made again
// every kRetryEvery until one lands. Nothing is reported either way.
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
    static constexpr std::chrono::seconds kRetryEvery{2};

    StoreSaver();
    ~StoreSaver();
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // The list changed: a save is due. Starts the task on the caller's runtime, unless one
    // runs already; without a runtime, the next ask from one starts it.
    void due(std::weak_ptr<GuardedStore> store);

  private:
    static rt::Task<void> save_while_due(std::weak_ptr<GuardedStore> store,
                                         std::shared_ptr<bool> running);

    bool due_ = false;
    // Held by the task until it has seen, under the lock, that no save is due; it lapses too
    // when the task's runtime ends first and drops the task.
    std::weak_ptr<bool> running_;
};

}  // namespace vadm
