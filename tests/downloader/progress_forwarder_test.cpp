/*
 * Tests forward_job_events, which reads one job's events from a channel and updates that job's
 * record in a shared store. It also sends Progress and DownloadChanges events and asks for saves,
 * each behind its own throttle. The fixture queues every event with a fake instant, closes the
 * channel and runs the forwarder to its end. Its injected clock hands out one instant at the start
 * and one per SizeKnown or BytesProgress. The saved callback records what each save carried, while
 * real saves land in a temporary config folder. A second fixture drives twenty forwarders of one
 * store in step on a shared clock.
 */
#include "downloader/progress_forwarder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "download_store/store_file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/saved_store.hpp"
#include "support/store_writes.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using Instant = ForwarderOptions::Instant;

// Drives one forwarder: every job event is queued first, with the instant at which the
// forwarder is to see it; then the queue ends and the forwarder runs to its end.
class ForwarderTest : public ::testing::Test {
  protected:
    ForwarderTest()
        : env_("XDG_CONFIG_HOME", config_home_.path().string()),
          store_(std::make_shared<GuardedStore>()),
          fence_(std::make_shared<rt::AbortFence>()) {
        // Two running records: job-1 is the one run() forwards by default, and job-2 lets a test
        // check that other records stay untouched.
        DownloadRecord record;
        record.id = "job-1";
        record.url = "http://127.0.0.1:1/file";
        record.output_file = "/tmp/file";
        record.status = DownloadStatus::Running;
        DownloadRecord other = record;
        other.id = "job-2";
        // No other task holds the store yet, so try_lock succeeds here and value() has a guard to
        // give.
        store_->try_lock().value()->downloads = {record, other};
    }

    // The event at `at` ms after the forwarder's start.
    void at(int ms, JobEvent event) {
        // Instants start one hour past the default Instant. This leaves room for instants before
        // the start, such as another forwarder's save 500 ms earlier, and keeps them apart from
        // the Instant{} the clock returns when it is over-asked.
        instants_.push_back(Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms));
        // JobDone does not ask the clock, so it queues no instant; clock_ then holds exactly one
        // instant per timed event, in queue order.
        if (!std::holds_alternative<job_event::JobDone>(event)) {
            clock_.push_back(instants_.back());
        }
        events_.push_back(std::move(event));
    }

    void run(std::string id = "job-1") {
        auto job_channel = rt::make_channel<JobEvent>();
        auto ui_channel = rt::make_channel<UiEvent>();
        for (auto& event : events_) {
            job_channel.first.send(std::move(event));
        }
        { auto sender = std::move(job_channel.first); }
        ForwarderOptions options;
        // Asked once at the start, then once per SizeKnown and BytesProgress, in order.
        clock_.push_front(Instant{} + std::chrono::hours(1));
        options.now = [this] {
            std::lock_guard lock(mutex_);
            // Asking too often fails the test but still returns an instant, so the forwarder can
            // carry on to its end.
            EXPECT_FALSE(clock_.empty()) << "the clock was asked more often than expected";
            if (clock_.empty()) {
                return Instant{};
            }
            Instant now = clock_.front();
            clock_.pop_front();
            return now;
        };
        options.saved = [this](const DownloadStore& store) {
            std::lock_guard lock(mutex_);
            // Each entry is the first record's downloaded bytes as the save saw them, so saves_
            // lists the figures of every save asked for, in order.
            saves_.push_back(store.downloads.front().downloaded_bytes);
        };
        // block_on returns once the forwarder has ended, so every UI event it sent is already
        // queued in the UI channel.
        runtime_.block_on(forward_job_events(std::move(id), std::move(job_channel.second), store_,
                                             std::move(ui_channel.first), fence_, options));
        // try_recv takes what is queued without waiting, which is everything once the forwarder
        // has ended.
        while (auto event = ui_channel.second.try_recv()) {
            ui_.push_back(std::move(*event));
        }
        // Together with the check in the clock, this pins the asks to exactly one at the start and
        // one per timed event.
        EXPECT_TRUE(clock_.empty()) << "the clock was asked less often than expected";
    }

    template <class T>
    std::vector<T> sent() const {
        std::vector<T> found;
        for (const auto& event : ui_) {
            if (const auto* value = std::get_if<T>(&event)) {
                found.push_back(*value);
            }
        }
        return found;
    }

    DownloadRecord record(std::size_t index = 0) {
        // A copy of the record at index, read under the store's lock; at() throws if the index is
        // out of range.
        return store_->try_lock().value()->downloads.at(index);
    }

    // The first record of the changes sent, in order.
    std::vector<DownloadRecord> changed_records() const {
        // Each change must carry exactly one changed record and nothing added or removed; a change
        // that breaks this fails the test, but its first record is still collected.
        std::vector<DownloadRecord> found;
        for (const auto& change : sent<ui_event::DownloadChanges>()) {
            EXPECT_TRUE(change.added.empty());
            EXPECT_TRUE(change.removed.empty());
            EXPECT_EQ(change.changed.size(), 1u);
            if (!change.changed.empty()) {
                found.push_back(change.changed.front());
            }
        }
        return found;
    }

    // "downloads.json" once it holds `downloaded` bytes for the first record; the store's
    // saver writes it a moment after the forwarder asked.
    std::optional<DownloadStore> saved_with(std::uint64_t downloaded) {
        // Polls the saved file every 5 ms for up to 20 s. It returns the last readable store with
        // records even if that never reached `downloaded`, so the caller's checks report the
        // figures actually found.
        std::optional<DownloadStore> last;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto saved = test::saved_store(); saved && !saved->downloads.empty()) {
                last = std::move(saved);
                if (last->downloads.front().downloaded_bytes == downloaded) {
                    break;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return last;
    }

    // Declared before env_, so the temporary folder exists when env_ points XDG_CONFIG_HOME at it;
    // store saves then land inside it.
    test::TempDir config_home_;
    test::ScopedEnv env_;
    rt::Runtime runtime_{2};
    SharedStore store_;
    std::shared_ptr<rt::AbortFence> fence_;
    std::vector<JobEvent> events_;
    std::vector<Instant> instants_;
    // Guards clock_ and saves_, since the forwarder's callbacks run inside a runtime with two
    // threads while the test reads them afterwards.
    std::mutex mutex_;
    std::deque<Instant> clock_;
    std::vector<std::uint64_t> saves_;
    std::vector<UiEvent> ui_;
};

TEST_F(ForwarderTest, TheFirstProgressWithoutSizeKnownIsSavedAndSentAtOnce) {
    at(0, job_event::BytesProgress{100, 1000, 50.0});
    run();

    // The first event has no earlier pass to compare with, so all three throttles let it through
    // at once.
    EXPECT_EQ(saves_, (std::vector<std::uint64_t>{100}));
    auto progress = sent<ui_event::Progress>();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].id, "job-1");
    EXPECT_EQ(progress[0].downloaded_bytes, 100u);
    EXPECT_EQ(progress[0].total_bytes, 1000u);
    EXPECT_EQ(progress[0].speed_bps, 50.0);
    auto changed = changed_records();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].id, "job-1");
    EXPECT_EQ(changed[0].downloaded_bytes, 100u);
    // Progress first, then the change of the record.
    ASSERT_EQ(ui_.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ui_event::Progress>(ui_[0]));

    // The save reaches the disk with the new figures (reading it back pauses the running
    // record, as a start-up would).
    auto saved = saved_with(100);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->downloads.front().downloaded_bytes, 100u);
    EXPECT_EQ(saved->downloads.front().total_bytes, 1000u);
}

TEST_F(ForwarderTest, SizeKnownResetsTheRecordSavesAndSendsListThenProgress) {
    // A nonzero count beforehand shows that SizeKnown resets the downloaded bytes to 0.
    store_->try_lock().value()->downloads.front().downloaded_bytes = 777;
    at(0, job_event::SizeKnown{5000});
    at(50, job_event::BytesProgress{300, 5000, 10.0});
    run();

    // Only SizeKnown was saved and sent; the progress 50 ms later changed the record alone.
    EXPECT_EQ(saves_, (std::vector<std::uint64_t>{0}));
    ASSERT_EQ(ui_.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ui_event::DownloadChanges>(ui_[0]));
    ASSERT_EQ(changed_records().size(), 1u);
    EXPECT_EQ(changed_records()[0].total_bytes, 5000u);
    EXPECT_EQ(changed_records()[0].downloaded_bytes, 0u);
    ASSERT_TRUE(std::holds_alternative<ui_event::Progress>(ui_[1]));
    const auto& progress = std::get<ui_event::Progress>(ui_[1]);
    EXPECT_EQ(progress.downloaded_bytes, 0u);
    EXPECT_EQ(progress.total_bytes, 5000u);
    EXPECT_EQ(progress.speed_bps, 0.0);

    // The record still takes the held-back event's figures; only sending and saving are throttled.
    EXPECT_EQ(record().downloaded_bytes, 300u);
    EXPECT_EQ(record().speed_bps, 10.0);
}

TEST_F(ForwarderTest, EventsOneHundredThirtyMsApartPassTheThreeThrottlesAtTheirOwnPace) {
    constexpr int kEvents = 33;
    // Event i comes at i × 130 ms and carries i + 1 bytes.
    for (int i = 0; i < kEvents; ++i) {
        at(i * 130, job_event::BytesProgress{static_cast<std::uint64_t>(i + 1), 100, 1.0});
    }
    run();

    // Progress every time; a list every fifth event (650 ms); a save every sixteenth (2080 ms).
    std::vector<std::uint64_t> progress;
    for (const auto& event : sent<ui_event::Progress>()) {
        progress.push_back(event.downloaded_bytes);
    }
    std::vector<std::uint64_t> all(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        all[i] = i + 1;
    }
    EXPECT_EQ(progress, all);
    std::vector<std::uint64_t> lists;
    for (const auto& record : changed_records()) {
        lists.push_back(record.downloaded_bytes);
    }
    // Four steps are 520 ms, short of 600; five are 650 ms. Lists therefore pass at events 0, 5,
    // 10, ..., carrying 1, 6, 11, ...
    EXPECT_EQ(lists, (std::vector<std::uint64_t>{1, 6, 11, 16, 21, 26, 31}));
    // Fifteen steps are 1950 ms, short of 2000; sixteen are 2080 ms. Saves therefore come at
    // events 0, 16 and 32, carrying 1, 17 and 33.
    EXPECT_EQ(saves_, (std::vector<std::uint64_t>{1, 17, 33}));
}

TEST_F(ForwarderTest, ThrottlesCompareWithTheirExactPeriods) {
    // 119 ms after the first event no progress passes, 120 ms does; 599 / 600 for the list.
    at(0, job_event::BytesProgress{1, 10, 0.0});
    at(119, job_event::BytesProgress{2, 10, 0.0});
    at(120, job_event::BytesProgress{3, 10, 0.0});
    at(599, job_event::BytesProgress{4, 10, 0.0});
    at(600, job_event::BytesProgress{5, 10, 0.0});
    at(1999, job_event::BytesProgress{6, 10, 0.0});
    at(2000, job_event::BytesProgress{7, 10, 0.0});
    run();

    std::vector<std::uint64_t> progress;
    for (const auto& event : sent<ui_event::Progress>()) {
        progress.push_back(event.downloaded_bytes);
    }
    // Traced: 119 is short of 120, and 120 passes. 599 is 479 ms after 120, so it passes; 600 is
    // only 1 ms after it. 1999 passes, and 2000 is 1 ms later.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 3, 4, 6}));
    std::vector<std::uint64_t> lists;
    for (const auto& record : changed_records()) {
        lists.push_back(record.downloaded_bytes);
    }
    // Lists: 599 is short of 600, and 600 passes. 1999 is 1399 ms later, so it passes; 2000 is 1
    // ms after it.
    EXPECT_EQ(lists, (std::vector<std::uint64_t>{1, 5, 6}));
    // Saves: 1999 is short of 2000 ms, and 2000 passes.
    EXPECT_EQ(saves_, (std::vector<std::uint64_t>{1, 7}));
}

TEST_F(ForwarderTest, AClockThatRunsBackwardsLetsNothingPass) {
    at(1000, job_event::BytesProgress{1, 10, 0.0});
    at(500, job_event::BytesProgress{2, 10, 0.0});
    run();
    // The first event at 1000 ms passes every throttle; the second lies 500 ms before that pass,
    // so none of the three lets it through.
    EXPECT_EQ(sent<ui_event::Progress>().size(), 1u);
    EXPECT_EQ(sent<ui_event::DownloadChanges>().size(), 1u);
    EXPECT_EQ(saves_.size(), 1u);
    // The record still takes the bytes of the event that was held back.
    EXPECT_EQ(record().downloaded_bytes, 2u);
}

TEST_F(ForwarderTest, ASaveOfAnotherForwarderWithinASecondHoldsBackEvenSizeKnown) {
    {
        // Another download's forwarder saved 500 ms before this one's first event.
        auto guard = store_->try_lock().value();
        // The last progress save is kept in the store, under its lock, where every forwarder of
        // that store sees it.
        store_->last_progress_save(guard) =
            Instant{} + std::chrono::hours(1) - std::chrono::milliseconds(500);
    }
    at(0, job_event::SizeKnown{5000});
    at(499, job_event::BytesProgress{100, 5000, 1.0});
    at(500, job_event::BytesProgress{200, 5000, 1.0});
    at(2499, job_event::BytesProgress{300, 5000, 1.0});
    at(2500, job_event::BytesProgress{400, 5000, 1.0});
    run();
    // The first save once a second has passed since the other one's; then this forwarder's
    // own 2 s as ever. Nothing held back the events.
    EXPECT_EQ(saves_, (std::vector<std::uint64_t>{200, 400}));
    ASSERT_FALSE(changed_records().empty());
    EXPECT_EQ(changed_records().front().total_bytes, 5000u);
}

TEST_F(ForwarderTest, JobDoneSendsTheRecordWithoutSaving) {
    at(0, job_event::SizeKnown{10});
    at(10, job_event::BytesProgress{10, 10, 1.0});
    at(20, job_event::JobDone{});
    run();
    EXPECT_EQ(saves_.size(), 1u);  // SizeKnown's
    ASSERT_FALSE(ui_.empty());
    // JobDone's record change comes last even though the list throttle held back the progress 10
    // ms before it, and it carries that progress's bytes.
    ASSERT_TRUE(std::holds_alternative<ui_event::DownloadChanges>(ui_.back()));
    const auto& last = std::get<ui_event::DownloadChanges>(ui_.back());
    ASSERT_EQ(last.changed.size(), 1u);
    EXPECT_EQ(last.changed.front().downloaded_bytes, 10u);
}

TEST_F(ForwarderTest, AnIdMissingFromTheListChangesNothingButEventsAreSent) {
    // A copy taken before the run, to compare with afterwards.
    const DownloadStore before = *store_->try_lock().value();
    at(0, job_event::SizeKnown{10});
    at(200, job_event::BytesProgress{5, 10, 1.0});
    run("gone");
    EXPECT_EQ(*store_->try_lock().value(), before);
    auto progress = sent<ui_event::Progress>();
    // Both pass the progress throttle: SizeKnown as the first event, and the BytesProgress because
    // it comes 200 ms later, beyond 120 ms.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].id, "gone");
    EXPECT_EQ(progress[1].downloaded_bytes, 5u);
}

TEST_F(ForwarderTest, OtherRecordsAreLeftAlone) {
    at(0, job_event::BytesProgress{5, 10, 1.0});
    run();
    EXPECT_EQ(record(1).downloaded_bytes, 0u);
    EXPECT_EQ(record(0).downloaded_bytes, 5u);
}

TEST_F(ForwarderTest, AClosedFenceStopsEveryChangeAndEvent) {
    // The fence is closed before the forwarder starts.
    runtime_.block_on(fence_->close());
    const DownloadStore before = *store_->try_lock().value();
    // Assigned directly rather than through at(), so these two events queue no clock instants.
    events_ = {job_event::SizeKnown{10}, job_event::BytesProgress{5, 10, 1.0}};
    // The forwarder asks the clock at its start and for the first event, then stops.
    at(0, job_event::JobDone{});
    // One instant for the first event; run() puts the start instant before it, making the two asks
    // the comment above expects.
    clock_ = {Instant{} + std::chrono::hours(1)};
    run();
    EXPECT_EQ(*store_->try_lock().value(), before);
    EXPECT_TRUE(ui_.empty());
    EXPECT_TRUE(saves_.empty());
    // Read back from disk, the store holds no records, so no save was written.
    auto saved = read_download_store();
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(saved->downloads.empty());
}

// Many forwarders of one store, all fed in step: every 250 ms of a shared clock each gets one
// BytesProgress, and the next step begins once each has sent its Progress event for it.
class ManyForwardersTest : public ::testing::Test {
  protected:
    // Twenty running forwarders among a hundred records; the other eighty are completed.
    static constexpr std::size_t kForwarders = 20;
    static constexpr int kSteps = 41;  // 0 to 10 s
    static constexpr auto kStep = 250ms;

    ManyForwardersTest()
        : env_("XDG_CONFIG_HOME", config_home_.path().string()),
          store_(std::make_shared<GuardedStore>()) {
        std::filesystem::create_directories(folder());
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
        auto guard = store_->try_lock().value();
        for (std::size_t i = 0; i < 100; ++i) {
            DownloadRecord record;
            record.id = "job-" + std::to_string(i);
            record.url = "http://127.0.0.1:1/" + std::to_string(i);
            record.output_file = "/tmp/" + std::to_string(i);
            record.status = i < kForwarders ? DownloadStatus::Running : DownloadStatus::Completed;
            guard->downloads.push_back(record);
        }
    }

    std::filesystem::path folder() const {
        return config_home_.path() / "vastrel_download_manager";
    }

    // Step 0 reports 1000 bytes, and the last step, 40, reports 41000.
    static std::uint64_t bytes_at(int step) { return static_cast<std::uint64_t>(step + 1) * 1000; }

    rt::Task<void> feed_in_step() {
        auto ui = rt::make_channel<UiEvent>();
        std::vector<JobEventSender> senders;
        std::vector<rt::TaskHandle<void>> forwarders;
        const auto executor = rt::Runtime::current()->executor();
        for (std::size_t i = 0; i < kForwarders; ++i) {
            auto job = rt::make_channel<JobEvent>();
            ForwarderOptions options;
            // All forwarders read one shared clock, so their throttles see the same instants.
            options.now = [this] {
                std::lock_guard lock(mutex_);
                return now_;
            };
            options.saved = [this](const DownloadStore&) {
                std::lock_guard lock(mutex_);
                ++asks_;
            };
            senders.push_back(std::move(job.first));
            // Every forwarder sends to the one UI channel and gets its own open fence.
            forwarders.push_back(rt::spawn(
                executor,
                forward_job_events("job-" + std::to_string(i), std::move(job.second), store_,
                                   ui.first, std::make_shared<rt::AbortFence>(), options)));
        }
        for (int step = 0; step < kSteps; ++step) {
            {
                std::lock_guard lock(mutex_);
                // The step's instant is set before any event of that step is sent.
                now_ = Instant{} + std::chrono::hours(1) + step * kStep;
            }
            for (auto& sender : senders) {
                sender.send(job_event::BytesProgress{bytes_at(step), 1'000'000, 1.0});
            }
            // Each BytesProgress comes 250 ms after the last, past the 120 ms progress period, so
            // every forwarder sends one Progress per step. Other UI events are read and skipped.
            for (std::size_t progress = 0; progress < kForwarders;) {
                auto receive = ui.second.recv();
                auto event = co_await std::move(receive);
                progress += std::holds_alternative<ui_event::Progress>(event.value());
            }
        }
        // Dropping the senders closes every job channel, so each forwarder ends and its join
        // completes.
        senders.clear();
        for (auto& forwarder : forwarders) {
            auto join = forwarder.join();
            co_await std::move(join);
        }
    }

    test::TempDir config_home_;
    test::ScopedEnv env_;
    SharedStore store_;
    std::mutex mutex_;
    Instant now_ = Instant{} + std::chrono::hours(1);
    std::size_t asks_ = 0;
};

TEST_F(ManyForwardersTest, ProgressSavesOfAllForwardersTogetherComeAtMostOnceASecond) {
    // Counts the store writes that land in the config folder.
    test::StoreWrites writes(folder());
    rt::Runtime runtime(4);
    runtime.block_on(feed_in_step());

    // Each forwarder alone would ask for a save every 2 s (6 times in 10 s, 120 in all);
    // together they ask once a second of their clock: at 0, 1, ... 10 s. The store's saver
    // makes a save of each ask, or one of several that came within its moment.
    EXPECT_EQ(asks_, 11u);
    // The file lags the progress by at most a second (four steps).
    std::optional<DownloadStore> saved;
    auto caught_up = [&] {
        auto read = test::saved_store();
        if (!read) {
            return false;
        }
        saved = std::move(read);
        if (saved->downloads.size() < kForwarders) {
            return false;
        }
        for (std::size_t i = 0; i < kForwarders; ++i) {
            // bytes_at(36) is 37000, the figure from four steps, one second, before the last.
            if (saved->downloads.at(i).downloaded_bytes < bytes_at(kSteps - 1 - 4)) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!caught_up() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(saved);
    for (std::size_t i = 0; i < kForwarders; ++i) {
        EXPECT_GE(saved->downloads.at(i).downloaded_bytes, bytes_at(kSteps - 1 - 4)) << i;
    }
    EXPECT_GE(writes.landed(), 1u);
    // Several asks may merge into one write, so the number of writes lies between one and the
    // number of asks.
    EXPECT_LE(writes.landed(), asks_);
}

}  // namespace
}  // namespace vadm
