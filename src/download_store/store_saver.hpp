#pragma once

#include <chrono>
#include <memory>

#include "runtime/task.hpp"

namespace vadm {

namespace rt {
template <class T>
class TaskHandle;
}  // namespace rt

class GuardedStore;

// The saves of "downloads.json" that no holder of the store's lock makes itself; today the
// one after a failed save. Nobody waits for a save of the list, and every saver goes on when
// one fails, so without a later change the list in memory would never reach the disk and a
// crash would lose it. After a failure, a task of the saver's own saves the list again every
// kRetryEvery, taking the store's lock like every other saver, until a save lands; any save
// that lands, the task's or another holder's, ends the need. Nothing is reported either way.
// At most one such task runs; it ends with the saver (and so with the store) or with its
// runtime. A store whose saver has started a task goes before that task's runtime.
//
// Its state belongs to the store's lock: only a holder of the lock calls it (through
// GuardedStore::save).
class StoreSaver {
  public:
    static constexpr std::chrono::seconds kRetryEvery{2};

    StoreSaver();
    ~StoreSaver();  // aborts the task
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // A save of the list landed: none is due any more.
    void landed();
    // A save failed: a later one is due. Starts the task on the caller's runtime, unless one
    // runs already.
    void failed(std::weak_ptr<GuardedStore> store);

  private:
    static rt::Task<void> save_until_landed(std::weak_ptr<GuardedStore> store);

    bool due_ = false;
    bool running_ = false;  // the task has not yet seen that no save is due
    // Behind a pointer: the task handle's header does not build where Qt's keywords are
    // macros (it calls a signal's emit), and the store's header reaches the window's code.
    std::unique_ptr<rt::TaskHandle<void>> task_;
};

}  // namespace vadm
