/*
 * Runs the store's pending save as a runtime task while the calling thread waits on a future, so a
 * thread outside the runtime can wait with a time limit.
 */
#include "main/exit_save.hpp"

#include <future>
#include <utility>

#include "runtime/spawn.hpp"

namespace vadm {
namespace {

rt::Task<void> save_then_tell(SharedStore store, std::shared_ptr<std::promise<void>> done) {
    auto save = store->save_due_now();
    co_await std::move(save);
    done->set_value();
}

}  // namespace

void save_list_before_exit(rt::Runtime& runtime, const std::weak_ptr<GuardedStore>& store) {
    SharedStore held = store.lock();
    if (!held) {
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> saved = done->get_future();
    rt::spawn_detached(runtime.executor(), save_then_tell(std::move(held), std::move(done)));
    // On time-out the detached task keeps running and later sets the promise, which the shared_ptr
    // keeps alive.
    static_cast<void>(saved.wait_for(kExitSaveLimit));
}

}  // namespace vadm
