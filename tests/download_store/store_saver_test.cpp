#include "download_store/store_saver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "download_store/download_record.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/held_syncs.hpp"
#include "support/saved_store.hpp"
#include "support/store_writes.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DownloadRecord paused(std::size_t i) {
    DownloadRecord r;
    r.id = "dl-" + std::to_string(i);
    r.url = "https://example.test/" + std::to_string(i);
    r.output_file = "/downloads/" + std::to_string(i);
    r.status = DownloadStatus::Paused;
    return r;
}

// A store with a data folder of its own; the folder exists, so that its saves can be watched.
class StoreSaverTest : public ::testing::Test {
  protected:
    StoreSaverTest()
        : env_("XDG_CONFIG_HOME", home_.path().string()), store_(std::make_shared<GuardedStore>()) {
        fs::create_directories(folder());
        fs::permissions(folder(), fs::perms::owner_all);
    }

    fs::path folder() const { return home_.path() / "vastrel_download_manager"; }

    // `count` changes while the lock is held, each asking for a save: however long they take,
    // the saver can look only after the last.
    static rt::Task<void> add_records(SharedStore store, std::size_t first, std::size_t count) {
        auto lock = store->lock();
        auto guard = co_await std::move(lock);
        for (std::size_t i = first; i < first + count; ++i) {
            guard->downloads.push_front(paused(i));
            store->save_soon(guard);
        }
    }

    // The file once it holds `count` records; what it held last when 20 s passed first.
    std::optional<DownloadStore> saved_with(std::size_t count) {
        std::optional<DownloadStore> last;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto read = test::saved_store()) {
                last = std::move(read);
                if (last->downloads.size() == count) {
                    break;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return last;
    }

    test::TempDir home_;
    test::ScopedEnv env_;
    SharedStore store_;
};

TEST_F(StoreSaverTest, ABurstOfChangesIsOneSaveThatLandsWithAllOfThem) {
    test::StoreWrites writes(folder());
    rt::Runtime runtime(2);
    runtime.block_on(add_records(store_, 0, 50));

    const auto saved = saved_with(50);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->downloads.size(), 50u);
    EXPECT_EQ(saved->downloads.front().id, "dl-49");
    EXPECT_EQ(saved->downloads.back().id, "dl-0");
    EXPECT_EQ(writes.tried(), 1u);
    EXPECT_EQ(writes.landed(), 1u);

    // A change after the save is a save of its own.
    runtime.block_on(add_records(store_, 50, 1));
    const auto again = saved_with(51);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->downloads.size(), 51u);
    EXPECT_EQ(writes.landed(), 2u);
}

// The store and the runtime of its saver may end in either order; a runtime that ended with a
// save still due leaves the saver free to save from the next one.
TEST_F(StoreSaverTest, ARuntimeThatEndsBeforeItsSaveLeavesTheNextRuntimeToSave) {
    {
        rt::Runtime first(1);
        first.block_on(add_records(store_, 0, 1));
    }
    rt::Runtime second(1);
    second.block_on(add_records(store_, 1, 1));
    const auto saved = saved_with(2);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->downloads.size(), 2u);
}

// A program about to end makes the save that is due at once: the changes are on disk when
// the call returns, and the saver's own turn, when it comes, writes nothing more. With nothing
// due it writes nothing.
TEST_F(StoreSaverTest, ASaveDueNowIsOnDiskWhenItReturns) {
    test::StoreWrites writes(folder());
    rt::Runtime runtime(2);
    runtime.block_on(store_->save_due_now());
    EXPECT_EQ(writes.tried(), 0u);

    runtime.block_on(add_records(store_, 0, 3));
    runtime.block_on(store_->save_due_now());
    const auto saved = test::saved_store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->downloads.size(), 3u);
    std::this_thread::sleep_for(StoreSaver::kSaveWithin * 3);
    EXPECT_EQ(writes.landed(), 1u);
}

// On a slow disk a save's write and syncs take a while: every holder of the store's lock
// (forwarders, outcomes, commands) would wait that long. The lock is free while the
// disk works, and a change made meanwhile lands in a save of its own after it.
TEST_F(StoreSaverTest, HoldersDoNotWaitForTheDiskOfASave) {
    test::StoreWrites writes(folder());
    rt::Runtime runtime(2);
    test::HeldSyncs held(folder());
    runtime.block_on(add_records(store_, 0, 1));
    ASSERT_TRUE(held.wait_until_held(20s));

    ASSERT_TRUE(store_->try_lock().has_value());
    runtime.block_on(add_records(store_, 1, 1));
    held.release();

    const auto saved = saved_with(2);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->downloads.size(), 2u);
    EXPECT_EQ(writes.landed(), 2u);
}

// The save of a program about to end, asked while an earlier save is still at the disk, waits
// for that one and writes after it: the file ends with the newer list.
TEST_F(StoreSaverTest, ASaveDueNowDuringASlowSaveLandsAfterIt) {
    rt::Runtime runtime(2);
    test::HeldSyncs held(folder());
    runtime.block_on(add_records(store_, 0, 1));
    ASSERT_TRUE(held.wait_until_held(20s));

    runtime.block_on(add_records(store_, 1, 1));
    auto now = rt::spawn(runtime.executor(), store_->save_due_now());
    std::this_thread::sleep_for(50ms);
    held.release();
    runtime.block_on(now.join());

    const auto saved = test::saved_store();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->downloads.size(), 2u);
    std::this_thread::sleep_for(StoreSaver::kSaveWithin * 3);
    const auto later = test::saved_store();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->downloads.size(), 2u);
}

TEST_F(StoreSaverTest, AStoreThatGoesBeforeItsSaveIsNotSaved) {
    test::StoreWrites writes(folder());
    rt::Runtime runtime(1);
    runtime.block_on(add_records(store_, 0, 1));
    store_.reset();
    std::this_thread::sleep_for(StoreSaver::kSaveWithin * 3);
    EXPECT_EQ(writes.tried(), 0u);
    EXPECT_FALSE(fs::exists(folder() / "downloads.json"));
}

}  // namespace
}  // namespace vadm
