/*
 * Tests that an async mutex gives exclusive access even across suspensions and never hands the
 * lock to an aborted waiter. They also check that semaphore permits moved into tasks cap how many
 * run at once, and that closing an abort fence waits for passes already issued and refuses later
 * ones. Each test builds its own runtime and blocks the test thread on joins through block_on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"

namespace vadm::rt {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutexTest, HoldersNeverOverlapAcrossSuspensions) {
    Runtime runtime(4);
    AsyncMutex<std::vector<int>> shared;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<TaskHandle<void>> tasks;
    // Sixteen tasks each lock twenty times, so the vector should end with 16 * 20 = 320 values.
    for (int t = 0; t < 16; ++t) {
        tasks.push_back(spawn(runtime.executor(),
                              [](AsyncMutex<std::vector<int>>& m, std::atomic<int>& holders,
                                 std::atomic<int>& overlapped, int value) -> Task<void> {
                                  for (int i = 0; i < 20; ++i) {
                                      auto lock = m.lock();
                                      auto guard = co_await std::move(lock);
                                      // fetch_add returns the count before this holder, so
                                      // anything but zero means two holders were inside at once.
                                      if (holders.fetch_add(1) != 0) {
                                          ++overlapped;
                                      }
                                      // Sleeping while holding the guard makes the task suspend
                                      // with the lock held, which gives other tasks a chance to
                                      // break exclusion if the mutex allowed it.
                                      auto pause = sleep_for(100us);
                                      co_await std::move(pause);
                                      guard->push_back(value);
                                      holders.fetch_sub(1);
                                  }
                              }(shared, inside, overlaps, t)));
    }
    for (auto& task : tasks) {
        runtime.block_on(task.join());
    }
    EXPECT_EQ(overlaps, 0);
    // The size is read through the mutex so the check sees every push after all tasks joined.
    EXPECT_EQ(runtime.block_on([](AsyncMutex<std::vector<int>>& m) -> Task<std::size_t> {
        auto lock = m.lock();
        co_return (co_await std::move(lock))->size();
    }(shared)),
              320u);
}

TEST(AsyncMutexTest, AnAbortedWaiterNeverTakesTheLock) {
    Runtime runtime(2);
    AsyncMutex<int> shared(0);
    // The test thread takes the lock first so the spawned task has to queue as a waiter.
    auto held = shared.try_lock();
    ASSERT_TRUE(held.has_value());
    auto waiter = spawn(runtime.executor(), [](AsyncMutex<int>& m) -> Task<void> {
        auto lock = m.lock();
        auto guard = co_await std::move(lock);
        *guard = 1;
    }(shared));
    // The pause lets the waiter reach its queued lock before the abort.
    std::this_thread::sleep_for(20ms);
    waiter.abort();
    EXPECT_THROW(runtime.block_on(waiter.join()), TaskAborted);
    // Had the aborted waiter been given the lock, it would still hold it or have written 1, so
    // try_lock would fail or read 1.
    held->unlock();
    auto again = shared.try_lock();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(**again, 0);
}

TEST(SemaphoreTest, PermitsMovedIntoTasksLimitConcurrency) {
    Runtime runtime(4);
    Semaphore limiter(3);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::vector<TaskHandle<void>> tasks;
    // Each of the twelve spawns first awaits a permit, so the fourth spawn waits until a running
    // task drops its permit.
    runtime.block_on([](Semaphore& permits, std::atomic<int>& in_flight, std::atomic<int>& most,
                        std::vector<TaskHandle<void>>& started) -> Task<void> {
        for (int i = 0; i < 12; ++i) {
            auto acquire = permits.acquire();
            auto permit = co_await std::move(acquire);
            started.push_back(spawn([](Semaphore::Permit held, std::atomic<int>& counter,
                                       std::atomic<int>& highest) -> Task<void> {
                // compare_exchange_weak reloads seen on failure, so the loop retries until highest
                // holds at least now.
                const int now = counter.fetch_add(1) + 1;
                int seen = highest.load();
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
                auto pause = sleep_for(2ms);
                co_await std::move(pause);
                counter.fetch_sub(1);
                // The permit is returned here, before the task ends, by moving it into a local
                // that dies with the body.
                auto released = std::move(held);
            }(std::move(permit), in_flight, most)));
        }
    }(limiter, running, peak, tasks));
    for (auto& task : tasks) {
        runtime.block_on(task.join());
    }
    // Exactly 3 shows both that the limit held and that three tasks did overlap.
    EXPECT_EQ(peak, 3);
    EXPECT_EQ(limiter.available(), 3u);
}

}  // namespace
}  // namespace vadm::rt

#include "runtime/abort_fence.hpp"
#include "runtime/blocking.hpp"

namespace vadm::rt {
namespace {

TEST(AbortFenceTest, CloseWaitsForWritesPastTheFenceAndRefusesLaterOnes) {
    Runtime runtime(2);
    AbortFence fence;
    std::atomic<bool> write_started{false};
    std::atomic<bool> write_ended{false};
    auto writer = spawn(
        runtime.executor(),
        [](AbortFence& gate, std::atomic<bool>& started, std::atomic<bool>& ended) -> Task<void> {
            // An empty result means the fence is closed and the task ends without writing.
            auto pass = gate.enter();
            if (!pass) {
                co_return;
            }
            auto run = run_blocking([&] {
                started = true;
                std::this_thread::sleep_for(50ms);
                ended = true;
            });
            co_await std::move(run);
        }(fence, write_started, write_ended));
    // Waiting until the blocking work starts makes close run while a pass is still held.
    while (!write_started) {
        std::this_thread::sleep_for(1ms);
    }
    // Once close() has ended, the write that was under way has ended too.
    runtime.block_on(fence.close());
    EXPECT_TRUE(write_ended);
    EXPECT_TRUE(fence.is_closed());
    EXPECT_FALSE(fence.enter().has_value());
    runtime.block_on(writer.join());

    // A fence that never issued a pass closes at once and refuses entry the same way.
    AbortFence idle;
    runtime.block_on(idle.close());
    EXPECT_FALSE(idle.enter().has_value());
}

}  // namespace
}  // namespace vadm::rt
