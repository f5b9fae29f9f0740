#include "download_store/store_saver.hpp"

#include <algorithm>
#include <utility>

#include "download_store/download_record.hpp"
#include "download_store/store_file.hpp"
#include "download_store/store_json.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"

namespace vadm {
namespace {

// How long the disk takes for `bytes` at the budget.
rt::Clock::duration budget_time(std::size_t bytes) {
    return std::chrono::duration_cast<rt::Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(StoreSaver::kWriteBudget)));
}

}  // namespace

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
    const auto wait = std::max<rt::Clock::duration>(kSaveWithin, next_save_ - rt::Clock::now());
    rt::spawn_detached(runtime->executor(),
                       save_while_due(std::move(store), std::move(running), wait));
}

rt::Task<void> StoreSaver::save_while_due(std::weak_ptr<GuardedStore> weak,
                                          std::shared_ptr<bool> running, Clock::duration wait) {
    while (true) {
        auto pause = rt::sleep_for(wait);
        co_await std::move(pause);
        const auto store = weak.lock();
        if (!store) {
            co_return;
        }
        auto lock = store->lock();
        auto guard = co_await std::move(lock);
        if (!store->saver(guard).due_) {
            // Seen under the lock: a change after this starts a new task.
            running.reset();
            co_return;
        }
        store->saver(guard).due_ = false;
        const auto started = rt::Clock::now();
        auto write = store->saver(guard).write_letting_go(std::move(guard));
        auto written = co_await std::move(write);

        // Changes made during the write asked this task for their save.
        auto relock = store->lock();
        auto again = co_await std::move(relock);
        StoreSaver& saver = store->saver(again);
        if (!written) {
            saver.due_ = true;
            wait = kRetryEvery;
            continue;
        }
        saver.next_save_ = started + budget_time(written.value());
        if (!saver.due_) {
            running.reset();
            co_return;
        }
        wait = std::max<rt::Clock::duration>(kSaveWithin, saver.next_save_ - rt::Clock::now());
    }
}

rt::Task<Result<std::size_t>> StoreSaver::write_letting_go(StoreGuard held) {
    Result<std::string> text = serialize_download_store(*held);
    // Taken before the store's lock goes: writes follow the order of their texts.
    auto wait = write_turn_.lock();
    auto turn = co_await std::move(wait);
    held.unlock();
    auto write = write_download_store_text(std::move(text));
    auto written = co_await std::move(write);
    // Given on now, not with this task's frame: the writer takes the store's lock next, which
    // the next writer may hold while it waits for the turn.
    turn.unlock();
    co_return written;
}

rt::Task<void> GuardedStore::save_due_now() {
    auto locking = lock();
    auto guard = co_await std::move(locking);
    if (!saver_.take_due()) {
        co_return;
    }
    // The saver's task, when it comes, finds nothing due and ends.
    auto write = saver_.write_letting_go(std::move(guard));
    if (auto written = co_await std::move(write); !written) {
        // Asked again as a holder of the lock, as every ask is.
        auto relock = lock();
        auto held = co_await std::move(relock);
        saver_.due(weak_from_this());
    }
}

void GuardedStore::save_soon(const Guard& held) {
    static_cast<void>(held);
    saver_.due(weak_from_this());
}

}  // namespace vadm
