// Download jobs against the scriptable test server: every failure a server can provoke, the
// single-connection transfer, retries that continue where the last attempt stopped, and
// aborts of stalled transfers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "download_store/store_file.hpp"
#include "downloader/engine_harness.hpp"
#include "resume/resume_metadata.hpp"
#include "support/child_process.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1'048'576;

class DownloadJobTest : public ::testing::Test {
  protected:
    // The ranged GETs the server saw for `path` (the probes' one-byte ranges left out).
    std::vector<std::string> segment_ranges(const std::string& target) const {
        std::vector<std::string> ranges;
        for (const auto& request : server_.requests()) {
            if (request.method != "GET" || request.path != target) {
                continue;
            }
            auto range = request.header("Range");
            if (range && *range != "bytes=0-0") {
                ranges.push_back(*range);
            }
        }
        return ranges;
    }

    std::size_t gets_without_range(const std::string& target) const {
        std::size_t count = 0;
        for (const auto& request : server_.requests()) {
            if (request.method == "GET" && request.path == target && !request.header("Range")) {
                ++count;
            }
        }
        return count;
    }

    // The job's failure, checked against what the record, the store and the events say.
    std::string expect_failed(const JobOutcome& outcome, const DownloadJob& job) {
        const auto failure = outcome.failure();
        EXPECT_TRUE(failure) << "the job did not fail";
        if (!failure) {
            return "";
        }
        EXPECT_FALSE(outcome.finished());
        EXPECT_TRUE(outcome.record);
        if (outcome.record) {
            EXPECT_EQ(outcome.record->status, DownloadStatus::Failed);
            EXPECT_EQ(outcome.record->error, *failure);
        }
        // The outcome's events close the stream: the change of the failed record alone, then
        // Failed; no status text after "Starting download".
        const auto n = outcome.events.size();
        EXPECT_GE(n, 2u);
        if (n >= 2) {
            const auto* change = std::get_if<ui_event::DownloadChanges>(&outcome.events[n - 2]);
            EXPECT_TRUE(change);
            if (change) {
                EXPECT_TRUE(change->removed.empty());
                EXPECT_TRUE(change->added.empty());
                EXPECT_EQ(change->changed.size(), 1u);
                if (!change->changed.empty()) {
                    EXPECT_EQ(change->changed[0].id, job.id);
                    EXPECT_EQ(change->changed[0].status, DownloadStatus::Failed);
                    EXPECT_EQ(change->changed[0].error, *failure);
                }
            }
            const auto* failed = std::get_if<ui_event::Failed>(&outcome.events[n - 1]);
            EXPECT_TRUE(failed);
            if (failed) {
                EXPECT_EQ(failed->id, job.id);
            }
        }
        EXPECT_EQ(outcome.statuses(), std::vector<std::string>{"Starting download: " + job.url});
        const auto saved = harness_.saved_when([&](const DownloadStore& store) {
            return !store.downloads.empty() && store.downloads.front().error == *failure;
        });
        EXPECT_TRUE(saved && !saved->downloads.empty() &&
                    saved->downloads.front().error == *failure)
            << "the failure did not reach the store's file";
        return *failure;
    }

    EngineHarness harness_;
    TestServer server_;
};

TEST_F(DownloadJobTest, FailureTextsOfTheSegmentedTransfer) {
    struct Case {
        std::string query;
        std::string expected;
    };
    const Case cases[] = {
        {"size=1048576&range_status=200",
         "Segment 0 failed. Expected 206 Partial Content, got 200 OK"},
        // A 200 of the same version is no change, but the usual failure.
        {"size=1048576&range_status=200&validator=etag",
         "Segment 0 failed. Expected 206 Partial Content, got 200 OK"},
        {"size=1048576&range_status=503",
         "Segment 0 failed. Expected 206 Partial Content, got 503 Service Unavailable"},
        {"size=1048576&stall=1000&stall_secs=30", "Segment 0 stalled for 1 seconds"},
        {"size=1048576&drop=1000", "Error reading stream for segment 0"},
        // A reply for another part of the file is not written as this segment.
        {"size=1048576&range_shift=10",
         "Segment 0 failed. Expected Content-Range from byte 0, got bytes 10-1048575/1048576"},
        {"size=1048576&content_range=none",
         "Segment 0 failed. Expected Content-Range from byte 0, got none"},
        // A body short of the segment's end fails; the retry asks for the missing 100 bytes.
        {"size=1048576&range_short=100", "Segment 0 ended early: received 0 of 100 bytes"},
        {"size=1048576&head_length=omit&content_range=star",
         "Range is supported, but file size could not be determined"},
    };
    Config settings = quick_settings();
    settings.stall_timeout_secs = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string target = "/seg?" + c.query;
        const DownloadJob job = make_job(server_.url(target), harness_.file("seg.bin"), 8);
        const JobOutcome outcome = harness_.run(job, settings);
        EXPECT_EQ(expect_failed(outcome, job), c.expected);
        // Whatever failed, the metadata stays for a later run and the file is not complete.
        if (c.expected.rfind("Segment", 0) == 0) {
            EXPECT_TRUE(fs::exists(metadata_path_for(job.output_file)));
            EXPECT_EQ(segment_ranges(target).size(), 2u) << "two attempts";
        }
        fs::remove(job.output_file);
        fs::remove(metadata_path_for(job.output_file));
    }
}

// A file that changes on the server while it is fetched: every segment reply must be of the
// version the probe saw, so that no download completes as a mix of versions.
TEST_F(DownloadJobTest, AFileThatChangesOnTheServerNeverCompletesAsAMix) {
    const std::string changed =
        "Failed to download: the file changed on the server during the download";
    enum class End { Changed, Complete };
    struct Case {
        std::string query;  // besides the size
        End end;
        // The version a complete file is whole of; nothing when no version can be told.
        std::optional<std::uint64_t> version;
        std::size_t probes;  // HEAD requests: a second one is the start over
        bool if_range;       // segment requests carry If-Range with the probe's ETag
    };
    const Case cases[] = {
        // A new version for every request: the start over meets another change.
        {"validator=etag&version_every=1", End::Changed, std::nullopt, 2, true},
        {"validator=etag&version_every=1&if_range=ignore", End::Changed, std::nullopt, 2, true},
        {"validator=weak&version_every=1", End::Changed, std::nullopt, 2, false},
        {"validator=last_modified&version_every=1", End::Changed, std::nullopt, 2, false},
        // Without a strong ETag the date decides, though the weak ETag comes first.
        {"validator=weak,last_modified&version_every=1", End::Changed, std::nullopt, 2, false},
        // A 206 without the validator the probe saw cannot be told to be of that version.
        {"validator=etag&validator_206=omit", End::Changed, std::nullopt, 2, true},
        // One change after the third request: the start over fetches version 1 whole.
        {"validator=etag&version_every=3&versions=2", End::Complete, 1, 2, true},
        {"validator=etag&version_every=3&versions=2&if_range=ignore", End::Complete, 1, 2, true},
        {"validator=weak&version_every=3&versions=2", End::Complete, 1, 2, false},
        {"validator=last_modified&version_every=3&versions=2", End::Complete, 1, 2, false},
        // A file that does not change completes at once.
        {"validator=etag,last_modified", End::Complete, 0, 1, true},
        // Without a validator nothing tells one version from another: the download completes
        // without a start over, whatever its bytes are.
        {"version_every=3&versions=2", End::Complete, std::nullopt, 1, false},
    };
    Config settings = quick_settings();
    settings.chunk_size_mb = 1;  // 8 segments over 4 connections
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string target = "/changing?size=8388608&" + c.query;
        // A new download, as the manager starts one: the start over continues in the output
        // that its first pass created.
        DownloadJob job = make_job(server_.url(target), harness_.file("changing.bin"), 8);
        job.new_output = true;
        testing::internal::CaptureStdout();
        const JobOutcome outcome = harness_.run(job, settings);
        const std::string lines = testing::internal::GetCapturedStdout();
        if (c.end == End::Complete) {
            ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("");
            EXPECT_EQ(fs::file_size(job.output_file), 8 * kMiB);
            if (c.version) {
                EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(*c.version, 8 * kMiB))
                    << "the file is not version " << *c.version << " whole";
            }
            EXPECT_FALSE(fs::exists(metadata_path_for(job.output_file)));
        } else {
            EXPECT_EQ(expect_failed(outcome, job), changed);
        }
        std::size_t probes = 0;
        std::size_t segment_requests = 0;
        for (const auto& request : server_.requests()) {
            if (request.path != target) {
                continue;
            }
            probes += request.method == "HEAD";
            const auto range = request.header("Range");
            if (request.method == "GET" && range && *range != "bytes=0-0") {
                ++segment_requests;
                EXPECT_EQ(request.header("If-Range").has_value(), c.if_range) << *range;
            }
        }
        EXPECT_EQ(probes, c.probes);
        // The eight segments go out as four ranges, a run of two for each connection.
        if (c.probes == 1) {
            EXPECT_EQ(segment_requests, 4u);
        }
        // A change is no failure of a segment: no attempt repeats it, and the segments still
        // to come are not asked for, so each run sends fewer requests than it has segments.
        if (c.end == End::Changed) {
            EXPECT_LT(segment_requests, 2u * 8u);
        }
        const std::string start_over =
            "The file changed on the server during the download. Starting over...\n";
        EXPECT_EQ(lines.find(start_over) != std::string::npos, c.probes == 2) << lines;
        fs::remove(job.output_file);
        fs::remove(metadata_path_for(job.output_file));
    }
}

TEST_F(DownloadJobTest, AShortBodyIsRetriedFromItsLastRecordedByte) {
    const std::string target = "/short?size=1048576&range_short=100";
    const DownloadJob job = make_job(server_.url(target), harness_.file("short.bin"), 8);
    const JobOutcome outcome = harness_.run(job, quick_settings());
    ASSERT_TRUE(outcome.failure());
    EXPECT_EQ(segment_ranges(target),
              (std::vector<std::string>{"bytes=0-1048575", "bytes=1048476-1048575"}));
    // The file on disk never claims the segment complete (it lags behind the memory by what
    // came since the last save, here everything).
    auto metadata = parse_resume_metadata(read_file(metadata_path_for(job.output_file)));
    ASSERT_TRUE(metadata.ok());
    EXPECT_FALSE(segment_is_complete(metadata->segments.at(0)));
}

TEST_F(DownloadJobTest, RetriesContinueWhereTheLastAttemptStopped) {
    // Every reply breaks off after 300000 bytes; four attempts finish the segment.
    const std::string target = "/drop?size=1048576&drop=300000";
    Config settings = quick_settings();
    settings.retry_count = 5;
    const DownloadJob job = make_job(server_.url(target), harness_.file("drop.bin"), 8);
    const JobOutcome outcome = harness_.run(job, settings);
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, kMiB));
    EXPECT_EQ(segment_ranges(target),
              (std::vector<std::string>{"bytes=0-1048575", "bytes=300000-1048575",
                                        "bytes=600000-1048575", "bytes=900000-1048575"}));
    EXPECT_EQ(outcome.record->downloaded_bytes, kMiB);
}

TEST_F(DownloadJobTest, RetryCountBoundsTheAttempts) {
    for (std::uint64_t retries : {1u, 3u}) {
        SCOPED_TRACE(retries);
        const std::string target =
            "/count?size=1048576&range_status=200&n=" + std::to_string(retries);
        Config settings = quick_settings();
        settings.retry_count = retries;
        const DownloadJob job = make_job(server_.url(target), harness_.file("count.bin"), 8);
        const auto started = std::chrono::steady_clock::now();
        const JobOutcome outcome = harness_.run(job, settings);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(expect_failed(outcome, job),
                  "Segment 0 failed. Expected 206 Partial Content, got 200 OK");
        EXPECT_EQ(segment_ranges(target).size(), retries);
        // retries - 1 waits of a second between the attempts.
        EXPECT_GE(took, std::chrono::seconds(retries - 1));
    }
}

TEST_F(DownloadJobTest, TheLargestDurationsTheSettingsCanHoldWaitInsteadOfEndingAtOnce) {
    // What config.toml can hold: a TOML integer is signed 64-bit.
    constexpr std::uint64_t kLargest = 9'223'372'036'854'775'807;
    struct Case {
        std::string target;
        bool long_stall;  // else a long retry delay
    };
    const Case cases[] = {
        // A segment body that stops after 100000 bytes.
        {"/seg-stall?size=1048576&stall=100000&stall_secs=30", true},
        // The single-connection transfer's body, the same.
        {"/single-stall?size=1048576&ranges=0&stall=100000&stall_secs=30", true},
        // A segment that fails its first attempt and then waits before its second.
        {"/retry?size=1048576&range_status=200", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Config settings = quick_settings();
        settings.retry_count = 3;
        (c.long_stall ? settings.stall_timeout_secs : settings.retry_delay_secs) = kLargest;
        const DownloadJob job = make_job(server_.url(c.target), harness_.file("long.bin"), 8);
        auto running = harness_.start(job, settings);
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(running->is_finished());
        running->stop();
        // One request of the body: nothing stalled out, no retry came early.
        std::size_t gets = 0;
        for (const auto& request : server_.requests()) {
            gets += request.method == "GET" && request.path == c.target &&
                    request.header("Range") != "bytes=0-0";
        }
        EXPECT_EQ(gets, 1u);
        fs::remove(job.output_file);
        fs::remove(metadata_path_for(job.output_file));
    }
}

TEST_F(DownloadJobTest, AClaimOfTenTebibytesGetsABoundedPlanAndSmallMetadata) {
    constexpr std::uint64_t kClaim = 10ull << 40;
    // The body comes in pieces 20 ms apart, so that the download is still under way when it
    // is looked at.
    const std::string target =
        "/huge?size=" + std::to_string(kClaim) + "&piece=65536&piece_delay_ms=20";
    const DownloadJob job = make_job(server_.url(target), harness_.file("huge.bin"), 8);
    const std::string metadata_path = metadata_path_for(job.output_file);
    auto running = harness_.start(job, quick_settings());
    // Each of the 8 connections saves the metadata after every MiB it wrote.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !running->is_finished()) {
        auto record = harness_.record(job.id);
        if (record && record->downloaded_bytes >= 4 * kMiB) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(running->is_finished());
    running->stop();
    ASSERT_GE(harness_.record(job.id)->downloaded_bytes, 4 * kMiB);

    const auto metadata_bytes = fs::file_size(metadata_path);
    std::cout << "metadata file of a 10 TiB claim: " << metadata_bytes << " bytes\n";
    EXPECT_LT(metadata_bytes, kMiB);
    auto metadata = parse_resume_metadata(read_file(metadata_path));
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata->segments.size(), kMaxPlanSegments);
    EXPECT_EQ(segment_length(metadata->segments.front()), kClaim / kMaxPlanSegments);
    // The output file has the claimed length, but only the bytes written take room.
    EXPECT_EQ(fs::file_size(job.output_file), kClaim);
    struct stat info {};
    ASSERT_EQ(::stat(job.output_file.c_str(), &info), 0);
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 256 * kMiB);
}

TEST_F(DownloadJobTest, AStoredPlanOfTooManySegmentsIsReplacedByAFreshOne) {
    const std::string target = "/replanned?size=8388608";
    const DownloadJob job = make_job(server_.url(target), harness_.file("replanned.bin"), 8);
    // A partial file and its metadata, split into 1-KiB segments (8192 of them).
    write_file(job.output_file, std::string(8 * kMiB, '\0'));
    ResumeMetadata stored{job.url, job.output_file, 8 * kMiB, 4 * kMiB, {}};
    for (std::uint64_t i = 0; i < 8192; ++i) {
        stored.segments.push_back({i, i * 1024, i * 1024 + 1023, i % 2 == 0 ? 1024u : 0u, false});
    }
    ASSERT_TRUE(harness_.runtime()
                    .block_on(save_resume_metadata(metadata_path_for(job.output_file), stored))
                    .ok());

    testing::internal::CaptureStdout();
    const JobOutcome outcome = harness_.run(job, quick_settings());
    const std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("");
    EXPECT_THAT(lines, HasSubstr("Existing metadata has too many segments. Starting fresh.\n"));
    EXPECT_THAT(lines, HasSubstr("Created/loaded 2 chunks\n"));
    auto ranges = segment_ranges(target);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-4194303", "bytes=4194304-8388607"}));
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 8 * kMiB));
}

TEST_F(DownloadJobTest, AStallIsRetriedFromTheFirstByteNotRecorded) {
    const std::string target = "/stall?size=1048576&stall=200000&stall_secs=30";
    Config settings = quick_settings();
    settings.stall_timeout_secs = 1;
    const DownloadJob job = make_job(server_.url(target), harness_.file("stall.bin"), 8);
    const JobOutcome outcome = harness_.run(job, settings);
    EXPECT_EQ(expect_failed(outcome, job), "Segment 0 stalled for 1 seconds");
    EXPECT_EQ(segment_ranges(target),
              (std::vector<std::string>{"bytes=0-1048575", "bytes=200000-1048575"}));
}

// Three segments of 1 MiB over one connection go out as one range. The reply stalls in the
// third: the metadata file has the first two complete, and the next run asks only for the rest
// of the third.
TEST_F(DownloadJobTest, ARunOfSegmentsGoesOutAsOneRangeAndIsRecordedSegmentBySegment) {
    const std::string target = "/run?size=3145728&stall=2621440&stall_secs=30&faults=1";
    Config settings = quick_settings();
    settings.chunk_size_mb = 1;
    settings.retry_count = 1;
    const DownloadJob job = make_job(server_.url(target), harness_.file("run.bin"), 8);
    const JobOutcome cut = harness_.run(job, settings);
    EXPECT_EQ(expect_failed(cut, job), "Segment 2 stalled for 3 seconds");
    EXPECT_EQ(segment_ranges(target), std::vector<std::string>{"bytes=0-3145727"});

    auto metadata = parse_resume_metadata(read_file(metadata_path_for(job.output_file)));
    ASSERT_TRUE(metadata.ok()) << metadata.error().message();
    ASSERT_EQ(metadata->segments.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(metadata->segments[i].complete);
        EXPECT_EQ(metadata->segments[i].downloaded, kMiB);
    }
    const ResumeSegment third = metadata->segments[2];
    EXPECT_FALSE(segment_is_complete(third));
    EXPECT_LE(third.downloaded, 2621440 - 2 * kMiB);

    const JobOutcome resumed = harness_.run(job, settings);
    ASSERT_TRUE(resumed.finished()) << resumed.failure().value_or("");
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 3 * kMiB));
    EXPECT_EQ(segment_ranges(target),
              (std::vector<std::string>{
                  "bytes=0-3145727",
                  "bytes=" + std::to_string(third.start + third.downloaded) + "-3145727"}));
}

// A reply that gives less of a run than asked for: the next request asks from the first byte
// not yet recorded, to the run's end. A reply that ends inside the segment under way is a
// failed attempt of that segment; one that gets past its end is none.
TEST_F(DownloadJobTest, RepliesThatEndInsideARunAreContinuedFromTheRecordedBytes) {
    struct Case {
        std::string query;  // besides the size: 3 MiB in three segments of 1 MiB
        std::uint64_t retry_count;
        std::vector<std::string> ranges;
        std::vector<std::string> retried;  // the segments of the "failed on attempt" lines
    };
    const Case cases[] = {
        // Cut off in the second segment: its bytes so far are kept.
        {"drop=1572864&faults=1",
         2,
         {"bytes=0-3145727", "bytes=1572864-3145727"},
         {"Segment 1 failed on attempt 1/2"}},
        // A server that answers at most 1.2 MiB a reply, Content-Range saying so.
        {"range_max=1258291",
         1,
         {"bytes=0-3145727", "bytes=1258291-3145727", "bytes=2516582-3145727"},
         {}},
        // At most 700000 bytes a reply: the first and the fourth end inside their segment.
        {"range_max=700000",
         2,
         {"bytes=0-3145727", "bytes=700000-3145727", "bytes=1400000-3145727",
          "bytes=2100000-3145727", "bytes=2800000-3145727"},
         {"Segment 0 failed on attempt 1/2", "Segment 2 failed on attempt 1/2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string target = "/short-run?size=3145728&" + c.query;
        Config settings = quick_settings();
        settings.chunk_size_mb = 1;
        settings.retry_count = c.retry_count;
        const DownloadJob job = make_job(server_.url(target), harness_.file("short-run.bin"), 8);
        testing::internal::CaptureStdout();
        const JobOutcome outcome = harness_.run(job, settings);
        const std::string lines = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("") << "\n" << lines;
        EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 3 * kMiB));
        EXPECT_EQ(segment_ranges(target), c.ranges);
        std::vector<std::string> retried;
        for (std::size_t at = lines.find(" failed on attempt "); at != std::string::npos;
             at = lines.find(" failed on attempt ", at + 1)) {
            const std::size_t begin = lines.rfind('\n', at) + 1;
            retried.push_back(lines.substr(begin, lines.find('.', at) - begin));
        }
        EXPECT_EQ(retried, c.retried);
        ASSERT_TRUE(outcome.record);
        EXPECT_EQ(outcome.record->downloaded_bytes, 3 * kMiB);
        fs::remove(job.output_file);
    }
}

// 3 MiB in pieces of 128 KiB a quarter of a second apart: a segment takes 1.75 s, a run of
// three more than the total time-out of 3 s. Each request ends at the first end of a segment
// after half of that time, and the next asks for the rest: no attempt fails.
TEST_F(DownloadJobTest, ALongRunEndsItsRequestAtASegmentsEndBeforeTheTotalTimeOut) {
    const std::string target = "/long-run?size=3145728&piece=131072&piece_delay_ms=250";
    Config settings = quick_settings();
    settings.chunk_size_mb = 1;
    settings.retry_count = 1;
    JobOptions options;
    options.client_options.total_timeout = 3s;
    const DownloadJob job = make_job(server_.url(target), harness_.file("long-run.bin"), 8);
    const JobOutcome outcome = harness_.run(job, settings, std::move(options));
    ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("");
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 3 * kMiB));
    EXPECT_EQ(segment_ranges(target),
              (std::vector<std::string>{"bytes=0-3145727", "bytes=1048576-3145727",
                                        "bytes=2097152-3145727"}));
}

TEST_F(DownloadJobTest, ASegmentStillReadingAtTheTotalTimeOutIsRetriedFromWhereItStopped) {
    // 1 MiB in 64 KiB pieces 400 ms apart takes over 6 s; each attempt is cut off at 2 s.
    const std::string target = "/slow?size=1048576&piece=65536&piece_delay_ms=400";
    Config settings = quick_settings();
    settings.retry_count = 6;
    JobOptions options;
    options.client_options.total_timeout = 2s;
    const DownloadJob job = make_job(server_.url(target), harness_.file("slow.bin"), 8);
    const JobOutcome outcome = harness_.run(job, settings, std::move(options));
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, kMiB));
    const auto ranges = segment_ranges(target);
    EXPECT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges.front(), "bytes=0-1048575");
    EXPECT_NE(ranges.back(), ranges.front());
}

TEST_F(DownloadJobTest, ASegmentOutOfAttemptsAtTheTotalTimeOutFailsWithTheReadError) {
    const std::string target = "/slower?size=1048576&piece=65536&piece_delay_ms=400";
    JobOptions options;
    options.client_options.total_timeout = 1s;
    const DownloadJob job = make_job(server_.url(target), harness_.file("slower.bin"), 8);
    const JobOutcome outcome = harness_.run(job, quick_settings(), std::move(options));
    EXPECT_EQ(expect_failed(outcome, job), "Error reading stream for segment 0");
}

TEST_F(DownloadJobTest, OutputAndMetadataFailuresOfTheSegmentedTransfer) {
    struct Case {
        std::string output;
        std::function<void(const std::string&)> prepare;
        std::string expected;
        std::string query = "size=1048576";
    };
    const std::string missing = harness_.file("no-such-folder/seg.bin");
    const std::string garbage = harness_.file("garbage.bin");
    const std::string blocked = harness_.file("blocked.bin");
    const std::string huge = harness_.file("huge.bin");
    const Case cases[] = {
        {missing, [](const std::string&) {}, "Failed to open/create output file: " + missing},
        // A claimed size past the largest file offset.
        {huge, [](const std::string&) {}, "Failed to set output file size: " + huge,
         "size=9223372036854775808"},
        {garbage,
         [](const std::string& output) {
             write_file(output, "");
             write_file(metadata_path_for(output), "not json");
         },
         "Failed to parse metadata file: " + metadata_path_for(garbage)},
        {blocked,
         [](const std::string& output) {
             fs::create_directories(metadata_path_for(output) + ".tmp/inside");
         },
         "Failed to create temporary metadata file: " + metadata_path_for(blocked) + ".tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        c.prepare(c.output);
        const std::string target = "/files?" + c.query;
        const DownloadJob job = make_job(server_.url(target), c.output, 8);
        const JobOutcome outcome = harness_.run(job, quick_settings());
        EXPECT_EQ(expect_failed(outcome, job), c.expected);
        EXPECT_TRUE(segment_ranges(target).empty());
    }
}

TEST_F(DownloadJobTest, AUrlThatCannotBeSentFailsAtThePlainGetProbe) {
    const int closed = free_loopback_port();
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closed) + "/file",
                                   std::string("ftp://127.0.0.1/file"), std::string("not a url")}) {
        SCOPED_TRACE(url);
        const DownloadJob job = make_job(url, harness_.file("never.bin"), 8);
        const JobOutcome outcome = harness_.run(job, quick_settings());
        EXPECT_EQ(expect_failed(outcome, job), "Fallback HTTP/1.1 plain GET failed");
        EXPECT_FALSE(fs::exists(job.output_file));
    }
}

TEST_F(DownloadJobTest, FailureTextsOfTheSingleConnectionTransfer) {
    struct Case {
        std::string query;
        std::uint64_t connections;
        std::string output;
        std::string expected;
    };
    const std::string missing = harness_.file("no-such-folder/single.bin");
    const Case cases[] = {
        {"size=5000&ranges=0&status=500", 8, "",
         "Download failed with status: 500 Internal Server Error"},
        // HEAD, range probe and plain GET probe all answered 500: no size, no ranges, no error
        // until the download's own GET.
        {"size=5000&head=500&range_status=500&status=500", 8, "",
         "Download failed with status: 500 Internal Server Error"},
        {"size=100000&ranges=0&stall=1000&stall_secs=30", 8, "", "Failed reading download stream"},
        {"size=100000&ranges=0&drop=1000", 8, "", "Failed reading download stream"},
        {"size=100000&drop=1000", 1, "", "Failed reading download stream"},
        {"size=5000&ranges=0", 8, missing, "Failed to create output file: " + missing},
        {"size=5000&ranges=0", 8, "/dev/full", "Failed writing to /dev/full"},
    };
    Config settings = quick_settings();
    settings.stall_timeout_secs = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string output = c.output.empty() ? harness_.file("single.bin") : c.output;
        const DownloadJob job = make_job(server_.url("/single?" + c.query), output, c.connections);
        const JobOutcome outcome = harness_.run(job, settings);
        EXPECT_EQ(expect_failed(outcome, job), c.expected);
        EXPECT_FALSE(fs::exists(metadata_path_for(output)));
    }
}

TEST_F(DownloadJobTest, SingleConnectionDownloadsAndWhatTheyRecord) {
    struct Case {
        std::string query;
        std::uint64_t connections;
        std::uint64_t size;
        std::uint64_t recorded_total;  // 0 when the size never became known
    };
    const Case cases[] = {
        // No ranges, no length anywhere: total 0, and the record ends with 0 bytes.
        {"size=300000&ranges=0&length=omit", 8, 300000, 0},
        // Ranges, but one connection asked for.
        {"size=300000", 1, 300000, 300000},
        // Ranges without a size and one connection: single with total 0.
        {"size=300000&head_length=omit&content_range=star", 1, 300000, 0},
        // A known size without ranges.
        {"size=2000000&ranges=0", 8, 2000000, 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string target = "/ok?" + c.query;
        const std::string output = harness_.file("ok.bin");
        write_file(output, std::string(3000000, 'x'));  // a longer earlier attempt is emptied
        const DownloadJob job = make_job(server_.url(target), output, c.connections);
        const JobOutcome outcome = harness_.run(job, quick_settings());
        ASSERT_FALSE(outcome.failure()) << *outcome.failure();
        EXPECT_TRUE(outcome.finished());
        EXPECT_TRUE(read_file(output) == pattern_bytes(0, c.size));
        EXPECT_FALSE(fs::exists(metadata_path_for(output)));
        ASSERT_TRUE(outcome.record);
        EXPECT_EQ(outcome.record->status, DownloadStatus::Completed);
        EXPECT_EQ(outcome.record->total_bytes, c.recorded_total);
        EXPECT_EQ(outcome.record->downloaded_bytes, c.recorded_total);
        EXPECT_EQ(outcome.record->speed_bps, 0.0);
        EXPECT_TRUE(segment_ranges(target).empty());
        EXPECT_EQ(gets_without_range(target), 1u);  // the download's own GET
        // The first progress event carries the total the job settled on.
        bool saw_progress = false;
        for (const auto& event : outcome.events) {
            if (const auto* progress = std::get_if<ui_event::Progress>(&event)) {
                EXPECT_EQ(progress->total_bytes, c.recorded_total);
                saw_progress = true;
                break;
            }
        }
        EXPECT_TRUE(saw_progress);
        const auto statuses = outcome.statuses();
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses.back(), "Download completed: " + output);
    }
}

// A server may send more than it announced: what the download shows stays within the total,
// in every event, in the record and in the store.
TEST_F(DownloadJobTest, ProgressNeverShowsMoreThanTheAnnouncedTotal) {
    const std::string target = "/longer?size=300000&head_length=100000";
    const DownloadJob job = make_job(server_.url(target), harness_.file("longer.bin"), 1);
    const JobOutcome outcome = harness_.run(job, quick_settings());
    auto expect_within_total = [](std::uint64_t downloaded, std::uint64_t total) {
        EXPECT_EQ(total, 100000u);
        EXPECT_LE(downloaded, total);
    };
    for (const auto& event : outcome.events) {
        if (const auto* progress = std::get_if<ui_event::Progress>(&event)) {
            expect_within_total(progress->downloaded_bytes, progress->total_bytes);
        } else if (const auto* change = std::get_if<ui_event::DownloadChanges>(&event)) {
            for (const auto& record : change->changed) {
                if (record.id == job.id && record.total_bytes != 0) {
                    expect_within_total(record.downloaded_bytes, record.total_bytes);
                }
            }
        }
    }
    ASSERT_TRUE(outcome.record);
    expect_within_total(outcome.record->downloaded_bytes, outcome.record->total_bytes);
    const auto saved = harness_.saved_when([&](const DownloadStore& store) {
        return !store.downloads.empty() && store.downloads.front().status == outcome.record->status;
    });
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->downloads.empty());
    ASSERT_EQ(saved->downloads.front().status, outcome.record->status);
    expect_within_total(saved->downloads.front().downloaded_bytes,
                        saved->downloads.front().total_bytes);
}

TEST_F(DownloadJobTest, ASingleConnectionBodyMayTakeLongerThanTheTotalTimeOut) {
    // 200000 bytes in 20 pieces 200 ms apart: 4 s, twice the total time-out; no gap reaches
    // the stall limit.
    const std::string target = "/long?size=200000&ranges=0&piece=10000&piece_delay_ms=200";
    JobOptions options;
    options.client_options.total_timeout = 2s;
    const DownloadJob job = make_job(server_.url(target), harness_.file("long.bin"), 8);
    const JobOutcome outcome = harness_.run(job, quick_settings(), std::move(options));
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 200000));
}

TEST_F(DownloadJobTest, BrowserHeadersGoOnEveryRequestFiltered) {
    const std::string target = "/headers?size=3145728";
    DownloadJob job = make_job(server_.url(target), harness_.file("headers.bin"), 8);
    job.request_headers = {{"  Referer ", " http://example.test/page  "},
                           {"Cookie", "a=b"},
                           {"Range", "bytes=5-"},
                           {"accept-encoding", "gzip"},
                           {"User-Agent", "VaDM-Test/1"},
                           {"X-Empty", "   "}};
    Config settings = quick_settings();
    settings.chunk_size_mb = 1;
    const JobOutcome outcome = harness_.run(job, settings);
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, 3 * kMiB));

    const auto requests = server_.requests();
    ASSERT_GE(requests.size(), 2u);  // HEAD and one range over the three segments
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.header("Range").value_or("-"));
        EXPECT_EQ(request.header("Referer"), "http://example.test/page");
        EXPECT_EQ(request.header("Cookie"), "a=b");
        EXPECT_EQ(request.header_values("User-Agent"), std::vector<std::string>{"VaDM-Test/1"});
        EXPECT_NE(request.header("Accept-Encoding"), "gzip");
        EXPECT_FALSE(request.header("X-Empty"));
        EXPECT_NE(request.header("Range"), "bytes=5-");
    }
    EXPECT_EQ(segment_ranges(target), std::vector<std::string>{"bytes=0-3145727"});
}

TEST_F(DownloadJobTest, AnAbortEndsStalledSegmentsAtOnceAndClosesTheirConnections) {
    // 8 MiB in two 4 MiB segments; each reply sends 100000 bytes and then nothing.
    const std::string target = "/hang?size=8388608&stall=100000&stall_secs=60";
    const DownloadJob job = make_job(server_.url(target), harness_.file("hang.bin"), 8);
    Config settings = default_config();  // a 20-second stall limit
    auto running = harness_.start(job, settings);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto record = harness_.record(job.id);
        if (record && record->downloaded_bytes >= 200000) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(harness_.record(job.id)->downloaded_bytes, 200000u);
    const auto took = running->stop();
    std::cout << "the stalled job ended " << took.count() << " ms after the abort\n";
    // Far below the stall limit: the abort does not wait for the stalled reads.
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(server_.wait_for_client_gone(target, 5s));
    EXPECT_EQ(harness_.record(job.id)->status, DownloadStatus::Running);
    EXPECT_TRUE(fs::exists(metadata_path_for(job.output_file)));
}

// With one place for a download and one for a segment connection: a download past it waits
// before it asks the server anything or touches its file, can be paused while it waits, and
// the next one gets the place once its holder stops; one place for connections still takes a
// download of several segments to its end, one segment after another.
TEST_F(DownloadJobTest, DownloadsPastTheDescriptorBudgetWaitForAPlace) {
    JobOptions options;
    options.budget = std::make_shared<DescriptorBudget>(1, 1);
    const std::string held_target = "/hang?size=8388608&stall=100000&stall_secs=60";
    const DownloadJob held = make_job(server_.url(held_target), harness_.file("held.bin"), 1);
    auto holder = harness_.start(held, default_config(), options);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto record = harness_.record(held.id);
        if (record && record->downloaded_bytes >= 100000) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(harness_.record(held.id)->downloaded_bytes, 100000u);

    const std::string waiting_target = "/waits?size=4096";
    const DownloadJob waiting =
        make_job(server_.url(waiting_target), harness_.file("waits.bin"), 1);
    auto waits = harness_.start(waiting, quick_settings(), options);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(waits->is_finished());
    const auto asked = [this](const std::string& target) {
        const auto requests = server_.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&target](const auto& request) { return request.path == target; });
    };
    EXPECT_EQ(asked(waiting_target), 0);
    EXPECT_FALSE(fs::exists(waiting.output_file));
    static_cast<void>(waits->stop());
    EXPECT_EQ(harness_.record(waiting.id)->status, DownloadStatus::Running);

    const std::string next_target = "/next?size=8388608";
    const DownloadJob next = make_job(server_.url(next_target), harness_.file("next.bin"), 4);
    auto follows = harness_.start(next, quick_settings(), options);
    static_cast<void>(holder->stop());
    const JobOutcome outcome = follows->wait();
    ASSERT_TRUE(outcome.record);
    EXPECT_EQ(outcome.record->status, DownloadStatus::Completed) << outcome.failure().value_or("");
    EXPECT_EQ(fs::file_size(next.output_file), 8388608u);
    EXPECT_EQ(segment_ranges(next_target).size(), 2u);
    EXPECT_EQ(asked(waiting_target), 0);
}

// The thread that runs work given to `executor`.
std::thread::id thread_of(const rt::Executor& executor) {
    std::promise<std::thread::id> id;
    boost::asio::post(executor, [&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

// A download's progress is taken in on the thread of its transfer, so that a chunk's report
// wakes no other thread: with one worker and one transfer lane, every step of the forwarder
// runs on the lane, whether one connection or several carry the file.
TEST(DownloadJobThreads, ProgressIsForwardedOnTheTransfersLane) {
    TestServer server;
    EngineHarness harness(1);
    const std::thread::id lane = thread_of(harness.runtime().lane_executor());
    ASSERT_NE(lane, thread_of(harness.runtime().executor()));
    struct Case {
        std::string query;
        std::uint64_t connections;
    };
    const Case cases[] = {{"size=300000", 1}, {"size=3000000", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::mutex mutex;
        std::set<std::thread::id> seen;
        JobOptions options;
        options.forwarder.now = [&] {
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
            return std::chrono::steady_clock::now();
        };
        const DownloadJob job =
            make_job(server.url("/ok?" + c.query), harness.file("lane.bin"), c.connections);
        const JobOutcome outcome = harness.run(job, quick_settings(), std::move(options));
        ASSERT_FALSE(outcome.failure()) << *outcome.failure();
        EXPECT_TRUE(outcome.finished());
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, std::set<std::thread::id>{lane});
    }
}

}  // namespace
}  // namespace vadm::test
