// Segmented downloads from a real server: nginx over HTTP/1.1, and over TLS with HTTP/2.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "download_store/store_file.hpp"
#include "download_store/store_json.hpp"
#include "downloader/engine_harness.hpp"
#include "downloader/segmented_transfer.hpp"
#include "resume/resume_metadata.hpp"
#include "support/nginx.hpp"
#include "support/test_ca.hpp"

namespace vadm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1'048'576;

enum class Transport { Http11, TlsHttp2 };

std::string name_of(Transport transport) {
    return transport == Transport::Http11 ? "Http11" : "TlsHttp2";
}

void PrintTo(Transport transport, std::ostream* os) {
    *os << name_of(transport);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The saved progress of a metadata file; nothing while there is none or it is being replaced.
std::optional<std::uint64_t> saved_progress(const std::string& output) {
    std::error_code error;
    if (!fs::exists(metadata_path_for(output), error)) {
        return std::nullopt;
    }
    std::string text;
    try {
        text = read_file(metadata_path_for(output));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto metadata = parse_resume_metadata(text);
    if (!metadata.ok()) {
        return std::nullopt;
    }
    std::uint64_t sum = 0;
    for (const auto& segment : metadata->segments) {
        sum += std::min(segment.downloaded, segment_length(segment));
    }
    return sum;
}

// Body bytes of the ranged replies (the probes' one-byte ranges left out) from `first_line`.
std::uint64_t ranged_bytes(const std::vector<ServedReply>& replies, std::size_t first_line = 0) {
    std::uint64_t sum = 0;
    for (std::size_t i = first_line; i < replies.size(); ++i) {
        if (replies[i].range != "-" && replies[i].range != "bytes=0-0") {
            sum += replies[i].body_bytes;
        }
    }
    return sum;
}

class SegmentedNginxTest : public ::testing::TestWithParam<Transport> {
  protected:
    SegmentedNginxTest() : ca_(make_test_ca(certs_.path())) {}

    Nginx::Options nginx_options(std::optional<std::string> limit_rate = std::nullopt) const {
        Nginx::Options options;
        if (GetParam() == Transport::TlsHttp2) {
            options.tls = ca_;
        }
        options.limit_rate = std::move(limit_rate);
        return options;
    }

    JobOptions job_options() const {
        JobOptions options;
        options.client_options.ca_file = ca_.ca_cert;
        return options;
    }

    std::string serve(const std::string& name, std::size_t size, std::uint64_t seed) {
        std::string content = random_bytes(size, seed);
        write_file(root_ / name, content);
        return content;
    }

    EngineHarness harness_;
    TempDir certs_;
    TempDir root_;
    TestCa ca_;
};

TEST_P(SegmentedNginxTest, AFileOfSixtyFourMiBArrivesWholeOverEightConnections) {
    const std::string content = serve("big.bin", 64 * kMiB + 12345, 1);
    // A limit per connection gives each reply a length of its own (about a quarter of a
    // second), so that replies served at the same time show as overlapping in nginx's log of
    // milliseconds; an unlimited reply leaves nginx in about one, faster than the requests
    // follow each other, and at a tenth of a second the TLS connections, set up one after
    // another, sometimes showed no overlap at all.
    Nginx nginx(root_.path(), nginx_options("16m"));
    const std::string output = harness_.file("big.bin");
    const DownloadJob job = make_job(nginx.url("big.bin"), output, 8);

    JobOutcome outcome = harness_.run(job, default_config(), job_options());

    ASSERT_FALSE(outcome.failure()) << *outcome.failure() << "\n" << nginx.error_log();
    ASSERT_TRUE(outcome.finished());
    EXPECT_TRUE(read_file(output) == content) << "the output differs from the served file";
    EXPECT_FALSE(fs::exists(metadata_path_for(output)));
    ASSERT_TRUE(outcome.record);
    EXPECT_EQ(outcome.record->status, DownloadStatus::Completed);
    EXPECT_EQ(outcome.record->downloaded_bytes, content.size());
    EXPECT_EQ(outcome.record->total_bytes, content.size());
    EXPECT_EQ(outcome.record->speed_bps, 0.0);
    EXPECT_EQ(outcome.record->error, std::nullopt);

    // The outcome ends the events: the change of the completed record, Finished, the status.
    ASSERT_GE(outcome.events.size(), 3u);
    const auto n = outcome.events.size();
    const auto* change = std::get_if<ui_event::DownloadChanges>(&outcome.events[n - 3]);
    ASSERT_NE(change, nullptr);
    ASSERT_EQ(change->changed.size(), 1u);
    EXPECT_EQ(change->changed[0].id, job.id);
    EXPECT_EQ(change->changed[0].status, DownloadStatus::Completed);
    EXPECT_EQ(change->changed[0].downloaded_bytes, content.size());
    ASSERT_TRUE(std::holds_alternative<ui_event::Finished>(outcome.events[n - 2]));
    EXPECT_EQ(std::get<ui_event::Finished>(outcome.events[n - 2]).id, job.id);
    const auto statuses = outcome.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), "Starting download: " + job.url);
    EXPECT_EQ(statuses.back(), "Download completed: " + output);

    // Saved as completed.
    const auto saved = harness_.saved_when([](const DownloadStore& store) {
        return !store.downloads.empty() &&
               store.downloads.front().status == DownloadStatus::Completed;
    });
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->downloads.empty());
    EXPECT_EQ(saved->downloads.front().status, DownloadStatus::Completed);

    // Seventeen segments of 4 MiB (the last one shorter), at most eight at once. Over HTTP/1.1
    // in eight ranged GETs, one for each connection: the first asks for a run of three
    // consecutive segments, the others for runs of two. Over HTTP/2 one GET each.
    const bool runs = GetParam() == Transport::Http11;
    const auto replies = wait_for_access_log(nginx.access_log_path(), runs ? 9 : 18, 5s);
    std::set<std::string> ranges;
    std::set<std::uint64_t> connections;
    std::vector<ServedReply> ranged;
    for (const auto& reply : replies) {
        if (reply.range == "-" || reply.range == "bytes=0-0") {
            continue;
        }
        EXPECT_EQ(reply.status, 206) << reply.range;
        ranges.insert(reply.range);
        connections.insert(reply.connection);
        ranged.push_back(reply);
        const bool http2 = reply.request_line.find("HTTP/2.0") != std::string::npos;
        EXPECT_EQ(http2, GetParam() == Transport::TlsHttp2) << reply.request_line;
    }
    EXPECT_EQ(ranges.size(), runs ? 8u : 17u);
    EXPECT_TRUE(ranges.count(runs ? "bytes=0-12582911" : "bytes=0-4194303"));
    EXPECT_TRUE(ranges.count(runs ? "bytes=62914560-67121208" : "bytes=67108864-67121208"));
    EXPECT_EQ(ranged_bytes(replies), content.size());
    const std::size_t at_once = most_at_once(ranged);
    EXPECT_LE(at_once, 8u);
    EXPECT_GE(at_once, 2u);
    if (GetParam() == Transport::Http11) {
        EXPECT_GE(connections.size(), 2u);
    }
    std::cout << "ranged requests on " << connections.size() << " connection(s), at most "
              << at_once << " at once\n";
}

TEST_P(SegmentedNginxTest, AnAbortedDownloadResumesAndFetchesLittleAgain) {
    // 24 MiB at 2 MiB/s per connection over four connections (the cap below 50 MiB).
    const std::string content = serve("throttled.bin", 24 * kMiB, 2);
    Nginx nginx(root_.path(), nginx_options("2m"));
    const std::string output = harness_.file("throttled.bin");
    const DownloadJob job = make_job(nginx.url("throttled.bin"), output, 8);

    auto running = harness_.start(job, default_config(), job_options());
    ASSERT_TRUE(wait_until(
        [&] {
            auto saved = saved_progress(output);
            return running->is_finished() || (saved && *saved >= 4 * kMiB);
        },
        30s));
    ASSERT_FALSE(running->is_finished()) << "the download ended before it could be aborted";
    const auto stop_time = running->stop();
    std::cout << "the aborted job ended " << stop_time.count() << " ms after the abort\n";

    const auto saved_at_stop = saved_progress(output);
    ASSERT_TRUE(saved_at_stop);
    EXPECT_LT(*saved_at_stop, content.size());
    EXPECT_EQ(fs::file_size(output), content.size());  // full length from the start
    // Nothing recorded the aborted job as finished or failed.
    EXPECT_EQ(harness_.record(job.id)->status, DownloadStatus::Running);

    // Let nginx log the replies the abort cut short.
    std::this_thread::sleep_for(500ms);
    const std::size_t first_run_lines = read_access_log(nginx.access_log_path()).size();

    JobOutcome outcome = harness_.run(job, default_config(), job_options());
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content) << "the resumed output differs";
    EXPECT_FALSE(fs::exists(metadata_path_for(output)));

    // The second run asked only for what the metadata did not record; what both runs fetched
    // beyond the file is what the first run had received but not yet saved: at most about
    // 1 MiB per segment in flight (four), with some allowance for bytes under way.
    const auto replies = wait_for_access_log(nginx.access_log_path(), first_run_lines + 1, 5s);
    const std::uint64_t second = ranged_bytes(replies, first_run_lines);
    const std::uint64_t total = ranged_bytes(replies);
    std::cout << "first run " << total - second << " bytes, second run " << second
              << " bytes, saved at the abort " << *saved_at_stop << "\n";
    EXPECT_EQ(second, content.size() - *saved_at_stop);
    EXPECT_GE(total, content.size());
    EXPECT_LE(total - content.size(), 4 * (kMiB + 256 * 1024));
}

// Replaces the served file the way a publisher does (a new file renamed over the old one, so
// replies under way keep reading the old one), with a modification time of its own: nginx's
// ETag is made of the time in seconds and the size.
std::string replace_served(const fs::path& path, std::uint64_t seed) {
    const auto before = fs::last_write_time(path);
    std::string content = random_bytes(fs::file_size(path), seed);
    const fs::path temporary = path.string() + ".new";
    write_file(temporary, content);
    fs::last_write_time(temporary, before + 10s);
    fs::rename(temporary, path);
    return content;
}

TEST_P(SegmentedNginxTest, AResumeAfterTheFileChangedOnTheServerStartsFresh) {
    serve("changed.bin", 12 * kMiB, 8);
    Nginx nginx(root_.path(), nginx_options("1m"));
    const std::string output = harness_.file("changed.bin");
    const DownloadJob job = make_job(nginx.url("changed.bin"), output, 8);

    auto running = harness_.start(job, default_config(), job_options());
    ASSERT_TRUE(wait_until(
        [&] {
            auto saved = saved_progress(output);
            return running->is_finished() || (saved && *saved >= 2 * kMiB);
        },
        30s));
    ASSERT_FALSE(running->is_finished()) << "the download ended before it could be aborted";
    running->stop();
    std::this_thread::sleep_for(500ms);  // let nginx log the replies the abort cut short
    const std::size_t first_run_lines = read_access_log(nginx.access_log_path()).size();

    const std::string content = replace_served(root_ / "changed.bin", 9);
    testing::internal::CaptureStdout();
    JobOutcome outcome = harness_.run(job, default_config(), job_options());
    const std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content) << "the old version's bytes were kept";
    EXPECT_NE(lines.find("Existing metadata does not match this download. Starting fresh.\n"),
              std::string::npos)
        << lines;
    const auto replies = wait_for_access_log(nginx.access_log_path(), first_run_lines + 1, 5s);
    EXPECT_EQ(ranged_bytes(replies, first_run_lines), content.size());
}

TEST_P(SegmentedNginxTest, AFileReplacedDuringTheDownloadStartsOverAndArrivesWhole) {
    serve("replaced.bin", 12 * kMiB, 10);
    // nginx sends a second's worth of each reply at once, then keeps to the rate: each 1 MiB
    // segment takes about a second.
    Nginx nginx(root_.path(), nginx_options("512k"));
    const std::string output = harness_.file("replaced.bin");
    const DownloadJob job = make_job(nginx.url("replaced.bin"), output, 8);
    // 12 segments over 4 connections, a run of three for each. A request still running after
    // half the total time-out ends at its next segment's end: the later segments are asked for
    // after the change.
    Config settings = default_config();
    settings.chunk_size_mb = 1;
    JobOptions options = job_options();
    options.client_options.total_timeout = 4s;

    auto running = harness_.start(job, settings, std::move(options));
    ASSERT_TRUE(wait_until(
        [&] {
            auto record = harness_.record(job.id);
            return running->is_finished() || (record && record->downloaded_bytes >= kMiB);
        },
        30s));
    ASSERT_FALSE(running->is_finished()) << "the download ended before the file was replaced";
    const std::string content = replace_served(root_ / "replaced.bin", 11);

    const JobOutcome outcome = running->wait();
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content) << "the output is not the new version whole";
}

// After the abort and the fence's close, as the manager's cancel does: the files are deleted
// and the record changed; nothing of the aborted job may write either again.
TEST_P(SegmentedNginxTest, AfterTheFenceClosesTheAbortedJobWritesNothing) {
    for (const char* rate : {"4m", ""}) {
        SCOPED_TRACE(std::string("limit_rate ") + rate);
        const std::string name = std::string("fenced") + rate + ".bin";
        const std::string content = serve(name, 64 * kMiB, 3);
        Nginx nginx(root_.path(),
                    nginx_options(*rate ? std::optional<std::string>(rate) : std::nullopt));
        const std::string output = harness_.file(name);
        const DownloadJob job = make_job(nginx.url(name), output, 8);

        auto running = harness_.start(job, default_config(), job_options());
        ASSERT_TRUE(wait_until(
            [&] {
                auto record = harness_.record(job.id);
                return running->is_finished() || (record && record->downloaded_bytes > 8 * kMiB);
            },
            30s));
        ASSERT_FALSE(running->is_finished()) << "the download ended before it could be aborted";
        running->stop();

        auto deleted = harness_.runtime().block_on(delete_incomplete_files(output));
        ASSERT_TRUE(deleted.ok()) << deleted.error().report();
        const auto record_stopped = harness_.record(job.id);
        auto store = harness_.store();
        harness_.runtime().block_on([](SharedStore list, std::string id) -> rt::Task<void> {
            auto lock = list->lock();
            auto guard = co_await std::move(lock);
            for (auto& record : guard->downloads) {
                if (record.id == id) {
                    record.status = DownloadStatus::Cancelled;
                    record.speed_bps = 0;
                }
            }
        }(store, job.id));
        const auto record_after = harness_.record(job.id);
        const auto store_path = downloads_store_path().value();
        const std::string store_text = fs::exists(store_path) ? read_file(store_path) : "";

        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(fs::exists(output)) << "the output file came back";
        EXPECT_FALSE(fs::exists(metadata_path_for(output))) << "the metadata came back";
        EXPECT_EQ(harness_.record(job.id), record_after) << "the record was changed";
        // The saves are the store's, not the job's: one asked for before the stop may land
        // after it, writing the list as it stood when its text was made (the saver makes the
        // text under the lock and writes it after letting go), or as it is now; either way
        // with the record as the stop or the cancel left it.
        if (const std::string now = fs::exists(store_path) ? read_file(store_path) : "";
            now != store_text) {
            auto saved = parse_download_store(now);
            ASSERT_TRUE(saved.ok()) << saved.error().report();
            const DownloadRecord* in_file = saved->downloads.find(job.id);
            ASSERT_NE(in_file, nullptr);
            EXPECT_TRUE(*in_file == *record_after || *in_file == *record_stopped)
                << "the store was saved with the job's changes";
        }
    }
}

TEST_P(SegmentedNginxTest, ADownloadResumedWithEverySegmentCompleteFetchesNothing) {
    const std::string content = serve("done.bin", 10 * kMiB, 4);
    Nginx nginx(root_.path(), nginx_options());
    const std::string output = harness_.file("done.bin");
    const DownloadJob job = make_job(nginx.url("done.bin"), output, 8);
    write_file(output, content);
    ResumeMetadata metadata{job.url, output, content.size(), 4 * kMiB,
                            plan_segments(content.size(), 4 * kMiB).value()};
    for (auto& segment : metadata.segments) {
        segment.downloaded = segment_length(segment);
        segment.complete = true;
    }
    ASSERT_TRUE(write_resume_metadata_file(metadata_path_for(output), metadata).ok());

    JobOutcome outcome = harness_.run(job, default_config(), job_options());
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(outcome.finished());
    EXPECT_TRUE(read_file(output) == content);
    EXPECT_FALSE(fs::exists(metadata_path_for(output)));
    EXPECT_EQ(outcome.record->downloaded_bytes, content.size());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ranged_bytes(read_access_log(nginx.access_log_path())), 0u);
}

TEST_P(SegmentedNginxTest, RecordedBytesOfAnOlderPlanAreNotFetchedAgain) {
    // A plan made with 3 MiB segments stands although the settings now say 4 MiB.
    const std::string content = serve("older.bin", 10 * kMiB, 5);
    Nginx nginx(root_.path(), nginx_options());
    const std::string output = harness_.file("older.bin");
    const DownloadJob job = make_job(nginx.url("older.bin"), output, 8);
    std::string partial(content.size(), '\0');
    partial.replace(0, 4 * kMiB, content.substr(0, 4 * kMiB));  // segment 0 and 1 MiB of 1
    write_file(output, partial);
    ResumeMetadata metadata{job.url, output, content.size(), 3 * kMiB,
                            plan_segments(content.size(), 3 * kMiB).value()};
    metadata.segments[0].downloaded = 3 * kMiB;
    metadata.segments[0].complete = true;
    metadata.segments[1].downloaded = kMiB;
    ASSERT_TRUE(write_resume_metadata_file(metadata_path_for(output), metadata).ok());

    JobOutcome outcome = harness_.run(job, default_config(), job_options());
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content);

    std::this_thread::sleep_for(200ms);
    std::set<std::string> ranges;
    for (const auto& reply : read_access_log(nginx.access_log_path())) {
        if (reply.range != "-") {
            ranges.insert(reply.range);
        }
    }
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=4194304-6291455", "bytes=6291456-9437183",
                                             "bytes=9437184-10485759"}));
}

// Matching metadata whose output file is gone describes bytes that are not there: a download
// that trusted it would be reported complete with those ranges left as zeros.
TEST_P(SegmentedNginxTest, MetadataWithoutItsOutputFileIsReplacedByAFreshPlan) {
    const std::string content = serve("lost.bin", 10 * kMiB, 6);
    Nginx nginx(root_.path(), nginx_options());
    const std::string output = harness_.file("lost.bin");
    const DownloadJob job = make_job(nginx.url("lost.bin"), output, 8);
    ResumeMetadata metadata{job.url, output, content.size(), 4 * kMiB,
                            plan_segments(content.size(), 4 * kMiB).value()};
    metadata.segments[0].downloaded = 4 * kMiB;
    metadata.segments[0].complete = true;
    metadata.segments[1].downloaded = 2 * kMiB;
    ASSERT_TRUE(write_resume_metadata_file(metadata_path_for(output), metadata).ok());

    JobOutcome outcome = harness_.run(job, default_config(), job_options());
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content) << "recorded ranges were left unfetched";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ranged_bytes(read_access_log(nginx.access_log_path())), content.size());
}

TEST_P(SegmentedNginxTest, MetadataOfAnotherDownloadIsReplaced) {
    const std::string content = serve("other.bin", 6 * kMiB, 7);
    Nginx nginx(root_.path(), nginx_options());
    const std::string output = harness_.file("other.bin");
    const DownloadJob job = make_job(nginx.url("other.bin"), output, 8);
    write_file(output, std::string(content.size(), 'x'));
    for (const auto& stale :
         {ResumeMetadata{job.url + "?v=2", output, content.size(), 4 * kMiB, {}},
          ResumeMetadata{job.url, output + ".old", content.size(), 4 * kMiB, {}},
          ResumeMetadata{job.url, output, content.size() + 1, 4 * kMiB, {}}}) {
        ResumeMetadata metadata = stale;
        metadata.segments = plan_segments(metadata.file_size, 4 * kMiB).value();
        for (auto& segment : metadata.segments) {
            segment.complete = true;
        }
        ASSERT_TRUE(write_resume_metadata_file(metadata_path_for(output), metadata).ok());

        JobOutcome outcome = harness_.run(job, default_config(), job_options());
        ASSERT_FALSE(outcome.failure()) << *outcome.failure();
        EXPECT_TRUE(read_file(output) == content);
        EXPECT_FALSE(fs::exists(metadata_path_for(output)));
        write_file(output, std::string(content.size(), 'x'));
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, SegmentedNginxTest,
                         ::testing::Values(Transport::Http11, Transport::TlsHttp2),
                         [](const auto& tested) { return name_of(tested.param); });

}  // namespace
}  // namespace vadm::test
