#include "download_store/store_saver.hpp"

#include <utility>

#include "download_store/download_record.hpp"
#include "download_store/store_file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"

namespace vadm {

StoreSaver::StoreSaver() = default;
StoreSaver::~StoreSaver() = default;

void StoreSaver::landed() {
    due_ = false;
}

void StoreSaver::failed(std::weak_ptr<GuardedStore> store) {
    due_ = true;
    rt::Runtime* runtime = rt::Runtime::current();
    if (running_ || runtime == nullptr) {
        return;
    }
    running_ = true;
    task_ = std::make_unique<rt::TaskHandle<void>>(
        rt::spawn(runtime->executor(), save_until_landed(std::move(store))));
}

// Holds only a weak handle while it waits, so that the store can go; the saver's end then
// aborts the task.
rt::Task<void> StoreSaver::save_until_landed(std::weak_ptr<GuardedStore> weak) {
    while (true) {
        co_await rt::sleep_for(kRetryEvery);
        const auto store = weak.lock();
        if (!store) {
            co_return;
        }
        auto guard = co_await store->lock();
        StoreSaver& saver = store->saver(guard);
        if (saver.due_) {
            auto save = save_download_store(*guard);
            if (auto saved = co_await std::move(save); !saved) {
                continue;
            }
            saver.due_ = false;
        }
        // Seen under the lock: a failure after this starts a new task.
        saver.running_ = false;
        co_return;
    }
}

rt::Task<void> GuardedStore::save(const Guard& held) {
    auto save = save_download_store(*held);
    if (auto saved = co_await std::move(save); saved) {
        saver_.landed();
    } else {
        saver_.failed(weak_from_this());
    }
}

}  // namespace vadm
