// One segment task against the scriptable test server, with the download's shared metadata in
// the test's hands: what the task counts when its attempts fail part way.

#include "downloader/segment_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = 900;  // below 1024, so that a bar shows its bytes exactly

bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

rt::Task<ResumeSegment> first_segment(SharedResumeMetadata metadata) {
    auto lock = metadata->lock();
    auto guard = co_await std::move(lock);
    co_return guard->segments.at(0);
}

std::size_t gets_of(const TestServer& server, const std::string& target) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.method == "GET" && request.path == target ? 1 : 0;
    }
    return count;
}

// Bytes that a task wrote while the metadata was busy (another task recording, a save taking
// its copy) are recorded with a later chunk's; when the attempt fails first, the next attempt
// fetches them again. They are counted once all the same: the download never shows more than
// its metadata keeps, nor more than the file's size. The test holds the metadata through the
// first attempt's body, so that none of its bytes find it free.
TEST(SegmentWorkerTest, BytesFetchedAgainAfterAFailedAttemptAreCountedOnce) {
    struct Case {
        std::string name;
        std::string query;                      // every reply answers after 300 ms
        std::string first_attempt_shows;        // on the segment's bar, once its body is in
        std::optional<rlim_t> file_size_limit;  // a disk that is full beyond this
    };
    const Case cases[] = {
        {"dropped", "drop=300", "300 B", std::nullopt},
        {"short", "range_short=300", "600 B", std::nullopt},
        {"stalled", "stall=300&stall_secs=30", "300 B", std::nullopt},
        {"disk full", "piece=100&piece_delay_ms=20", "300 B", 300},
    };
    rt::Runtime runtime(2);
    TestServer server;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/" + std::to_string(&c - cases) +
                                   "?size=" + std::to_string(kSize) + "&delay_ms=300&" + c.query;
        const std::string output = (dir / ("out" + std::to_string(&c - cases))).string();
        write_file(output, std::string(kSize, '\0'));

        auto clients = http::build_client_pair(runtime.executor());
        ASSERT_TRUE(clients.ok()) << clients.error().message();
        auto [event_sender, events] = rt::make_channel<JobEvent>();
        auto request = std::make_shared<const TransferRequest>(
            TransferRequest{server.url(target),
                            output,
                            {},
                            clients.value(),
                            1,
                            1,
                            1'048'576,
                            1,
                            3,
                            1,
                            std::move(event_sender),
                            std::make_shared<rt::AbortFence>(),
                            nullptr,
                            false,
                            std::nullopt,
                            nullptr});
        auto metadata = std::make_shared<rt::AsyncMutex<ResumeMetadata>>(ResumeMetadata{
            request->url, output, kSize, 1'048'576, {ResumeSegment{0, 0, kSize - 1, 0, false}}});
        auto resume = std::make_shared<ResumeFile>(metadata_path_for(output), metadata);
        auto bars = ProgressGroup::on_stream(stderr);
        auto shared = std::make_shared<SegmentShared>(
            SegmentShared{request, resume, std::make_shared<ResumeSaver>(resume, request), kSize,
                          std::make_shared<DownloadedCounter>(0, DownloadedCounter::Clock::now(),
                                                              kSize, request, runtime.executor()),
                          bars->add("{bytes}", kSize, 0, "Total")});
        const auto bar = bars->add("{bytes}", kSize, 0, "0");
        rt::Semaphore limiter(1);
        auto groups = ConnectionGroups::build(clients.value(), 1);
        SegmentTask task{shared,
                         {RunSegment{0, bar}},
                         runtime.block_on(limiter.acquire()),
                         groups.take(),
                         std::nullopt};

        std::optional<FileSizeLimit> full;
        if (c.file_size_limit) {
            full.emplace(*c.file_size_limit);
        }
        auto handle = rt::spawn(runtime.executor(), download_segment(std::move(task)));
        // The request is out and its reply not yet in: the task holds nothing now.
        ASSERT_TRUE(eventually([&] { return gets_of(server, target) == 1; }));
        std::optional<rt::AsyncMutex<ResumeMetadata>::Guard> busy(
            runtime.block_on(metadata->lock()));
        ASSERT_TRUE(eventually([&] { return bar->line() == c.first_attempt_shows; }))
            << bar->line();
        busy.reset();
        (void)runtime.block_on(handle.join());
        full.reset();

        const ResumeSegment kept = runtime.block_on(first_segment(metadata));
        EXPECT_LE(kept.downloaded, kSize);
        EXPECT_EQ(shared->counter->downloaded(), kept.downloaded);
        std::uint64_t most_shown = 0;
        while (auto event = events.try_recv()) {
            if (const auto* progress = std::get_if<job_event::BytesProgress>(&*event)) {
                EXPECT_EQ(progress->total_bytes, kSize);
                most_shown = std::max(most_shown, progress->downloaded_bytes);
            }
        }
        EXPECT_LE(most_shown, kept.downloaded);
        fs::remove(output);
    }
}

}  // namespace
}  // namespace vadm::test
