/*
 * Tests how tasks end: join yields the value or rethrows, and an abort comes by handle, aborter,
 * owning parent, or a dropped undetached handle. They also check that the runtime drops waiting
 * work before its loops, that an abort sent before a task starts stops it at its first wait, and
 * that with_timeout cuts short a slow wait. Configured seconds are clamped to a century-long wait,
 * and blocking work runs off the workers. Ending and UnwindMark tell a frame destroyed mid-wait
 * from one that ran to its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/strand.hpp"
#include "runtime/time.hpp"

namespace vadm::rt {
namespace {

using namespace std::chrono_literals;

// Counts how a task ended: normally, or by unwinding.
struct Ending {
    // Set by the task body just before it returns normally.
    std::atomic<bool> finished{false};
    // Set only by UnwindMark when the frame dies without finished set.
    std::atomic<bool> unwound{false};
};

// Lives in a coroutine frame; its destructor runs whenever the frame is destroyed, and flags
// unwound only if the body never set finished.
struct UnwindMark {
    std::shared_ptr<Ending> ending;
    ~UnwindMark() {
        if (!ending->finished) {
            ending->unwound = true;
        }
    }
};

// Polls up to 500 times 5 ms apart, about 2.5 s, and returns true on the first success.
template <class Predicate>
bool eventually(Predicate predicate) {
    for (int i = 0; i < 500; ++i) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(TaskTest, JoinGivesTheResultOrRethrows) {
    Runtime runtime(2);
    auto value = spawn(runtime.executor(), []() -> Task<int> {
        auto pause = sleep_for(1ms);
        co_await std::move(pause);
        co_return 42;
    }());
    auto failing = spawn(runtime.executor(), []() -> Task<int> {
        auto pause = sleep_for(1ms);
        co_await std::move(pause);
        // The exception is stored in the task and rethrown by join on the joining side.
        throw std::runtime_error("boom");
    }());
    EXPECT_EQ(runtime.block_on(value.join()), 42);
    EXPECT_TRUE(value.is_finished());
    EXPECT_THROW(runtime.block_on(failing.join()), std::runtime_error);
}

TEST(TaskTest, AbortReachesATaskWaitingOnATimerOrAChannel) {
    Runtime runtime(2);
    auto on_timer = std::make_shared<Ending>();
    auto on_channel = std::make_shared<Ending>();
    auto [tx, rx] = make_channel<int>();

    // An hour-long sleep means only the abort can end the task before the test does.
    auto sleeper = spawn(runtime.executor(), [](std::shared_ptr<Ending> e) -> Task<void> {
        UnwindMark mark{e};
        auto pause = sleep_for(1h);
        co_await std::move(pause);
        e->finished = true;
    }(on_timer));
    auto listener =
        spawn(runtime.executor(), [](std::shared_ptr<Ending> e, Receiver<int> inbox) -> Task<void> {
            UnwindMark mark{e};
            auto receive = inbox.recv();
            co_await std::move(receive);
            e->finished = true;
        }(on_channel, std::move(rx)));

    // The pause lets both tasks reach their waits before the aborts.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sleeper.is_finished());
    sleeper.abort();
    listener.abort();
    EXPECT_THROW(runtime.block_on(sleeper.join()), TaskAborted);
    EXPECT_THROW(runtime.block_on(listener.join()), TaskAborted);
    // unwound proves each frame was destroyed at its wait rather than after finishing.
    EXPECT_TRUE(on_timer->unwound);
    EXPECT_TRUE(on_channel->unwound);
    // The aborted receiver is gone with its task.
    EXPECT_FALSE(tx.send(1));
}

TEST(TaskTest, AnAborterStopsTheTaskWithoutItsHandle) {
    Runtime runtime(2);
    auto ending = std::make_shared<Ending>();
    auto sleeper = spawn(runtime.executor(), [](std::shared_ptr<Ending> e) -> Task<void> {
        UnwindMark mark{e};
        auto pause = sleep_for(1h);
        co_await std::move(pause);
        e->finished = true;
    }(ending));
    // The aborter is copied out as a plain std::function and stops the task on its own when
    // called.
    const std::function<void()> abort = sleeper.aborter();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sleeper.is_finished());
    abort();
    EXPECT_THROW(runtime.block_on(sleeper.join()), TaskAborted);
    EXPECT_TRUE(ending->unwound);
}

// The parent only awaits its child's join; aborting the parent must also end the child's hour-long
// sleep.
TEST(TaskTest, AbortReachesTheTasksATaskOwns) {
    Runtime runtime(4);
    auto child_ending = std::make_shared<Ending>();
    auto parent = spawn(runtime.executor(), [](std::shared_ptr<Ending> e) -> Task<void> {
        auto child = spawn([](std::shared_ptr<Ending> ending) -> Task<void> {
            UnwindMark mark{ending};
            auto pause = sleep_for(1h);
            co_await std::move(pause);
            ending->finished = true;
        }(e));
        auto join = child.join();
        co_await std::move(join);
    }(child_ending));
    std::this_thread::sleep_for(20ms);
    parent.abort();
    EXPECT_THROW(runtime.block_on(parent.join()), TaskAborted);
    // Polled because the child may unwind after the parent's join has already thrown.
    EXPECT_TRUE(eventually([&] { return child_ending->unwound.load(); }));
}

TEST(TaskTest, DroppingAHandleAbortsUnlessDetached) {
    Runtime runtime(2);
    auto dropped = std::make_shared<Ending>();
    auto detached = std::make_shared<Ending>();
    auto body = [](std::shared_ptr<Ending> e) -> Task<void> {
        UnwindMark mark{e};
        auto pause = sleep_for(50ms);
        co_await std::move(pause);
        e->finished = true;
    };
    { auto handle = spawn(runtime.executor(), body(dropped)); }
    spawn_detached(runtime.executor(), body(detached));
    // The dropped handle aborted its task, while the detached one runs its 50 ms to a normal end.
    EXPECT_TRUE(eventually([&] { return dropped->unwound.load(); }));
    EXPECT_TRUE(eventually([&] { return detached->finished.load(); }));
    EXPECT_FALSE(detached->unwound);
}

// Work left waiting when the runtime goes can hold executors of its other loops (a task on
// the workers keeps a strand of a transfer lane); dropping that work uses those loops, so it
// is dropped while every loop still exists. The sanitizer build sees a loop used after it has
// gone.
TEST(TaskTest, WorkLeftWaitingGoesWithTheRuntimeBeforeItsLoops) {
    auto ending = std::make_shared<Ending>();
    {
        Runtime runtime(1);
        std::atomic<bool> waiting{false};
        // The Strand parameter is never used; it only keeps a lane-loop executor alive in the
        // waiting frame.
        spawn_detached(runtime.executor(),
                       [](std::shared_ptr<Ending> e, Strand /*held*/,
                          std::atomic<bool>& parked) -> Task<void> {
                           UnwindMark mark{e};
                           parked = true;
                           auto pause = sleep_for(1h);
                           co_await std::move(pause);
                           e->finished = true;
                       }(ending, asio::make_strand(runtime.lane_executor()), waiting));
        // Waiting until parked makes the runtime's destruction meet the task suspended in its
        // sleep.
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    }
    // unwound after the scope shows the runtime destroyed the waiting frame while tearing down.
    EXPECT_TRUE(ending->unwound);
}

TEST(TaskTest, AbortBeforeTheFirstWaitStopsTheTaskThere) {
    Runtime runtime(1);
    std::atomic<int> reached{0};
    // Hold the only worker so the spawned task cannot start before the abort.
    auto [gate_tx, gate_rx] = make_channel<int>();
    std::atomic<bool> holding{false};
    // With one worker, this blocked job stops anything else from starting until the gate gets a
    // value.
    asio::post(runtime.executor(), [&] {
        holding = true;
        gate_rx.blocking_recv();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    auto task = spawn(runtime.executor(), [](std::atomic<int>& stage) -> Task<void> {
        stage = 1;
        // Long enough that only the abort can end this wait (the abort is posted behind the
        // task's start and may come late on a slow machine); without it the join takes 10 s.
        auto pause = sleep_for(10s);
        co_await std::move(pause);
        stage = 2;
    }(reached));
    // The abort is issued before the task can run at all.
    task.abort();
    gate_tx.send(0);
    EXPECT_THROW(runtime.block_on(task.join()), TaskAborted);
    // Stage 1 shows the task still ran up to its first wait; stage 2 shows it stopped there.
    EXPECT_EQ(reached, 1);
}

TEST(TaskTest, TimeLimitCancelsTheSlowWait) {
    Runtime runtime(2);
    auto [tx, rx] = make_channel<int>();
    const auto timed_out =
        runtime.block_on([](Receiver<int>& inbox) -> Task<std::optional<std::optional<int>>> {
            // with_timeout gives an empty optional on timeout, otherwise the receive's own
            // optional result.
            auto bounded = with_timeout(20ms, inbox.recv());
            co_return co_await std::move(bounded);
        }(rx));
    // Nothing was sent within 20 ms, so the outer optional is empty.
    EXPECT_FALSE(timed_out.has_value());

    tx.send(5);
    const auto received =
        runtime.block_on([](Receiver<int>& inbox) -> Task<std::optional<std::optional<int>>> {
            auto bounded = with_timeout(1s, inbox.recv());
            co_return co_await std::move(bounded);
        }(rx));
    ASSERT_TRUE(received.has_value());
    // The first dereference unwraps the timeout result, the second the channel message; rx stayed
    // usable after the timed-out receive.
    EXPECT_EQ(**received, 5);
}

TEST(TaskTest, SecondsFromTheSettingsBecomeWaitsOfAtMostACentury) {
    constexpr std::uint64_t kLongestSeconds = 3'153'600'000;  // 100 years of 365 days
    struct Case {
        std::uint64_t seconds;
        Clock::duration expected;
    };
    // Counts below the limit map to whole seconds; the limit and anything larger, up to the
    // largest uint64, clamp to kLongestWait.
    const Case cases[] = {
        {0, 0s},
        {1, 1s},
        {20, 20s},
        {kLongestSeconds - 1, std::chrono::seconds(kLongestSeconds - 1)},
        {kLongestSeconds, kLongestWait},
        {9'223'372'036'854'775'807, kLongestWait},  // the largest TOML integer
        {18'446'744'073'709'551'615u, kLongestWait},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wait_of_seconds(c.seconds), c.expected) << c.seconds;
    }
    // A deadline that far ahead still lies ahead.
    EXPECT_GT(Clock::now() + wait_of_seconds(18'446'744'073'709'551'615u), Clock::now() + 1h);

    // A timer given the longest wait waits: the shorter limit around it runs out first.
    Runtime runtime(1);
    // The 50 ms limit ends first, so the result is empty and the long sleep is cut off.
    EXPECT_FALSE(runtime.block_on(
        with_timeout(50ms, sleep_for(wait_of_seconds(9'223'372'036'854'775'807)))));
}

TEST(TaskTest, BlockingWorkRunsOffTheWorkersAndResumesOnThem) {
    Runtime runtime(1);
    const auto [worker, blocking, back] = runtime.block_on(
        []() -> Task<std::tuple<std::thread::id, std::thread::id, std::thread::id>> {
            const auto on_worker = std::this_thread::get_id();
            auto run = run_blocking([] { return std::this_thread::get_id(); });
            const auto on_pool = co_await std::move(run);
            co_return std::tuple{on_worker, on_pool, std::this_thread::get_id()};
        }());
    // The work ran on a thread other than the one worker, and the task resumed on that worker
    // afterwards.
    EXPECT_NE(worker, blocking);
    EXPECT_EQ(worker, back);
}

TEST(TaskTest, AnAbortDuringBlockingWorkLetsTheWorkEndAndStopsTheTaskAtItsNextWait) {
    Runtime runtime(2);
    std::atomic<bool> work_done{false};
    std::atomic<bool> after_work{false};
    auto task = [](std::atomic<bool>& done, std::atomic<bool>& after) -> Task<void> {
        auto work = run_blocking([&done] {
            std::this_thread::sleep_for(200ms);
            done = true;
        });
        co_await std::move(work);
        after = true;
        auto pause = sleep_for(10s);
        co_await std::move(pause);
    };
    auto handle = spawn(runtime.executor(), task(work_done, after_work));
    std::this_thread::sleep_for(50ms);
    // The abort lands about 50 ms into the 200 ms blocking work.
    handle.abort();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runtime.block_on(handle.join()), TaskAborted);
    // Well under the 10 s sleep, so the abort took effect at that wait instead of waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(work_done);
    // The blocking work finished and the code after it ran before the task stopped.
    EXPECT_TRUE(after_work);
}

}  // namespace
}  // namespace vadm::rt
