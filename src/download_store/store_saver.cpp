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

void StoreSaver::due(std::weak_ptr<GuardedStore> store) {
    due_ = true;
    rt::Runtime* runtime = rt::Runtime::current();
    if (!running_.expired() || runtime == nullptr) {
        return;
    }
    auto running = std::make_shared<bool>(true);
    running_ = running;
    rt::spawn_detached(runtime->executor(), save_while_due(std::move(store), std::move(running)));
}

rt::Task<void> StoreSaver::save_while_due(std::weak_ptr<GuardedStore> weak,
                                          std::shared_ptr<bool> running) {
    auto wait = rt::Clock::duration(kSaveWithin);
    while (true) {
        co_await rt::sleep_for(wait);
        const auto store = weak.lock();
        if (!store) {
            co_return;
        }
        auto guard = co_await store->lock();
        StoreSaver& saver = store->saver(guard);
        if (saver.due_) {
            saver.due_ = false;
            auto save = save_download_store(*guard);
            if (auto saved = co_await std::move(save); !saved) {
                saver.due_ = true;
                wait = kRetryEvery;
                continue;
            }
        }
        // Seen under the lock: a change after this starts a new task.
        running.reset();
        co_return;
    }
}

void GuardedStore::save_soon(const Guard& held) {
    static_cast<void>(held);
    saver_.due(weak_from_this());
}

}  // namespace vadm
