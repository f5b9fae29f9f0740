// A download job writes only a file it owns, and "Completed" means the file is there, whole:
// resume metadata checked before the output is touched, a new download's output created
// exclusively, a failed first plan that leaves nothing behind, empty files, and an output that
// another program deletes, truncates or replaces while the download runs. Jobs against the
// scriptable test server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "downloader/engine_harness.hpp"
#include "resume/resume_metadata.hpp"
#include "support/case_names.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kServed = 3 * kMiB;

constexpr const char* kStartingFresh =
    "Existing metadata does not match this download. Starting fresh.\n";

Config one_mib_chunks() {
    Config settings = quick_settings();
    settings.chunk_size_mb = 1;
    return settings;
}

// The plan the transfer makes for the served file at 1-MiB chunks.
ResumeMetadata served_plan(const DownloadJob& job) {
    ResumeMetadata metadata{job.url, job.output_file, kServed, kMiB, {}};
    for (std::uint64_t id = 0; id < kServed / kMiB; ++id) {
        metadata.segments.push_back({id, id * kMiB, id * kMiB + kMiB - 1, 0, false});
    }
    return metadata;
}

// Waits up to `limit` until `condition` holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void mark_complete(ResumeSegment& segment) {
    segment.downloaded = segment_length(segment);
    segment.complete = true;
}

class OwnedOutputTest : public ::testing::Test {
  protected:
    // The ranged GETs the server saw for `target` (the probes' one-byte ranges left out).
    std::vector<std::string> segment_ranges(const std::string& target) const {
        std::vector<std::string> ranges;
        for (const auto& request : server_.requests()) {
            auto range = request.header("Range");
            if (request.method == "GET" && request.path == target && range &&
                *range != "bytes=0-0") {
                ranges.push_back(*range);
            }
        }
        return ranges;
    }

    EngineHarness harness_;
    TestServer server_;
};

// Metadata beside a resumed download's own file, as a crash, another writer or a hand edit
// may leave it; every case names the download's URL, output and size.
struct StoredCase {
    const char* label;
    std::uint64_t file_length;  // of the partial file on disk
    std::function<void(ResumeMetadata&)> edit;
    bool replanned;  // the stored plan must give way to a fresh one
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.label;
}

class StoredMetadata : public OwnedOutputTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredMetadata, IsUsedOnlyWhenItCoversTheFileThatIsThere) {
    const StoredCase& c = GetParam();
    const std::string target = "/stored?size=" + std::to_string(kServed);
    const DownloadJob job = make_job(server_.url(target), harness_.file("stored.bin"), 8);
    // The served bytes where the stored plan says segment 0 is done, zeros elsewhere.
    std::string partial = pattern_bytes(0, std::min(c.file_length, kMiB));
    partial.resize(c.file_length, '\0');
    write_file(job.output_file, partial);
    ResumeMetadata stored = served_plan(job);
    mark_complete(stored.segments[0]);
    c.edit(stored);
    ASSERT_TRUE(write_resume_metadata_file(metadata_path_for(job.output_file), stored).ok());

    testing::internal::CaptureStdout();
    const JobOutcome outcome = harness_.run(job, one_mib_chunks());
    const std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("");
    if (c.replanned) {
        EXPECT_THAT(lines, HasSubstr(kStartingFresh));
        EXPECT_THAT(lines, HasSubstr("Created/loaded 3 chunks\n"));
    } else {
        EXPECT_THAT(lines, Not(HasSubstr(kStartingFresh)));
        // The stored progress stands: segment 0 is not fetched again.
        EXPECT_THAT(segment_ranges(target), Not(testing::Contains("bytes=0-1048575")));
    }
    ASSERT_EQ(fs::file_size(job.output_file), kServed);
    EXPECT_TRUE(read_file(job.output_file) == pattern_bytes(0, kServed));
    EXPECT_FALSE(fs::exists(metadata_path_for(job.output_file)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredMetadata,
    testing::Values(
        StoredCase{"the plan as made", kServed, [](ResumeMetadata&) {}, false},
        StoredCase{"a count above the segment's length is complete", kServed,
                   [](ResumeMetadata& m) {
                       m.segments[0].downloaded = kMiB + 5;
                       m.segments[0].complete = false;
                   },
                   false},
        StoredCase{"ids not from 0", kServed,
                   [](ResumeMetadata& m) {
                       for (auto& segment : m.segments) {
                           ++segment.id;
                       }
                   },
                   true},
        StoredCase{"ids out of order", kServed,
                   [](ResumeMetadata& m) { std::swap(m.segments[1].id, m.segments[2].id); }, true},
        StoredCase{"segments out of order", kServed,
                   [](ResumeMetadata& m) {
                       std::swap(m.segments[1], m.segments[2]);
                       std::swap(m.segments[1].id, m.segments[2].id);
                   },
                   true},
        StoredCase{"a gap", kServed, [](ResumeMetadata& m) { m.segments[1].start += 10; }, true},
        StoredCase{"an overlap", kServed, [](ResumeMetadata& m) { m.segments[1].start -= 10; },
                   true},
        StoredCase{"the first not at byte 0", kServed,
                   [](ResumeMetadata& m) { m.segments[0].start = 1; }, true},
        StoredCase{"the last short of the end", kServed,
                   [](ResumeMetadata& m) { m.segments[2].end -= 1; }, true},
        StoredCase{"a segment far past the end", kServed,
                   [](ResumeMetadata& m) {
                       m.segments.push_back({3, (1ull << 40) - 8, (1ull << 40) - 1, 0, false});
                   },
                   true},
        StoredCase{"no segments", kServed, [](ResumeMetadata& m) { m.segments.clear(); }, true},
        // A file cut by another program: the bytes the plan counts are gone.
        StoredCase{"a file shorter than the size", kMiB,
                   [](ResumeMetadata& m) {
                       for (auto& segment : m.segments) {
                           mark_complete(segment);
                       }
                   },
                   true},
        StoredCase{"a file longer than the size", kServed + 1, [](ResumeMetadata&) {}, true}),
    test::CaseName{});

TEST_F(OwnedOutputTest, UnparsableMetadataFailsTheDownloadWithoutCuttingItsFile) {
    const DownloadJob job = make_job(server_.url("/unparsable?size=" + std::to_string(kServed)),
                                     harness_.file("unparsable.bin"), 8);
    const std::string partial(1000, 'p');
    write_file(job.output_file, partial);
    write_file(metadata_path_for(job.output_file), "not json");
    const JobOutcome outcome = harness_.run(job, one_mib_chunks());
    EXPECT_EQ(outcome.failure(),
              "Failed to parse metadata file: " + metadata_path_for(job.output_file));
    EXPECT_TRUE(read_file(job.output_file) == partial);
}

// A new download's path was free when it was chosen; a file that appears there before the job
// creates its output is left alone, by either transfer.
TEST_F(OwnedOutputTest, ANewDownloadNeverTakesOverAFileThatAppearedAtItsPath) {
    struct Case {
        std::string query;
        std::uint64_t connections;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"size=3145728", 8, "Failed to open/create output file: "},
        {"size=3145728&ranges=0", 8, "Failed to create output file: "},
        {"size=3145728", 1, "Failed to create output file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " with " + std::to_string(c.connections));
        const std::string output = harness_.file("appeared-" + std::to_string(&c - cases) + ".bin");
        const std::string theirs = "someone else's file, with its own metadata beside it";
        write_file(output, theirs);
        write_file(metadata_path_for(output), "{}");
        DownloadJob job = make_job(server_.url("/appeared?" + c.query), output, c.connections);
        job.new_output = true;
        const JobOutcome outcome = harness_.run(job, one_mib_chunks());
        EXPECT_EQ(outcome.failure(), c.expected_prefix + output);
        EXPECT_FALSE(outcome.finished());
        EXPECT_TRUE(read_file(output) == theirs) << "their file was changed";
        EXPECT_EQ(read_file(metadata_path_for(output)), "{}");
    }
}

TEST_F(OwnedOutputTest, ANewDownloadWhoseFirstPlanCannotBeSavedLeavesNothingBehind) {
    // The output's name fits, but its metadata's temporary name passes the 255-byte limit.
    const std::string output = harness_.file(std::string(246, 'n') + ".bin");
    DownloadJob job = make_job(server_.url("/unsaved?size=" + std::to_string(kServed)), output, 8);
    job.new_output = true;
    const JobOutcome outcome = harness_.run(job, one_mib_chunks());
    EXPECT_EQ(outcome.failure(),
              "Failed to create temporary metadata file: " + metadata_path_for(output) + ".tmp");
    EXPECT_TRUE(fs::is_empty(harness_.files())) << "the output was left behind";
}

// A 0-byte file completes as an empty file by either transfer, with no metadata left.
TEST_F(OwnedOutputTest, AnEmptyFileCompletesAsAnEmptyFile) {
    struct Case {
        std::string query;
        std::uint64_t connections;
        bool new_output;
    };
    const Case cases[] = {
        {"size=0", 8, true},           {"size=0", 8, false},
        {"size=0", 1, true},           {"size=0&ranges=0", 8, true},
        {"size=0&ranges=0", 1, false}, {"size=0&head_length=omit", 8, true},
    };
    for (const auto& c : cases) {
        const std::size_t index = &c - cases;
        SCOPED_TRACE(c.query + " with " + std::to_string(c.connections));
        const std::string output = harness_.file("empty-" + std::to_string(index) + ".bin");
        if (!c.new_output) {
            write_file(output, "an earlier attempt");
        }
        DownloadJob job = make_job(server_.url("/empty-" + std::to_string(index) + "?" + c.query),
                                   output, c.connections);
        job.new_output = c.new_output;
        const JobOutcome outcome = harness_.run(job, one_mib_chunks());
        ASSERT_TRUE(outcome.finished()) << outcome.failure().value_or("");
        ASSERT_TRUE(outcome.record);
        EXPECT_EQ(outcome.record->status, DownloadStatus::Completed);
        EXPECT_EQ(outcome.record->total_bytes, 0u);
        ASSERT_TRUE(fs::is_regular_file(output));
        EXPECT_EQ(fs::file_size(output), 0u);
        EXPECT_FALSE(fs::exists(metadata_path_for(output)));
        EXPECT_FALSE(fs::exists(metadata_path_for(output) + ".tmp"));
    }
}

// What another program does to the output once every byte has been written, while the
// server still holds the reply open.
struct MeddleCase {
    const char* label;
    std::function<void(const fs::path& output)> act;
};

void PrintTo(const MeddleCase& c, std::ostream* os) {
    *os << c.label;
}

const MeddleCase kDeleted{"deleted", [](const fs::path& output) { fs::remove(output); }};
const MeddleCase kTruncated{"truncated",
                            [](const fs::path& output) { fs::resize_file(output, kMiB / 2); }};
const MeddleCase kReplaced{"replaced by a file of the same size", [](const fs::path& output) {
                               const fs::path other = output.string() + ".other";
                               write_file(other, std::string(kMiB, 'r'));
                               fs::rename(other, output);
                           }};
// A segmented download notices this earlier, when its metadata cannot be saved.
const MeddleCase kFolderRemoved{
    "its folder removed", [](const fs::path& output) { fs::remove_all(output.parent_path()); }};

struct TransferCase {
    const char* label;
    const char* query;  // after the served file's own options
    std::uint64_t connections;
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.label;
}

class OutputMeddledWith : public OwnedOutputTest,
                          public testing::WithParamInterface<std::tuple<TransferCase, MeddleCase>> {
};

TEST_P(OutputMeddledWith, TheDownloadFailsNamingThePathAndNothingClaimsItComplete) {
    const auto& [transfer, meddle] = GetParam();
    // The whole body at once, then the connection held open for a while before it closes:
    // the body is delimited by the close, so the transfer ends only then.
    const std::string target = "/meddled?size=" + std::to_string(kMiB) +
                               "&length=omit&head_length=ok&stall=" + std::to_string(kMiB) +
                               "&stall_secs=4" + transfer.query;
    const fs::path folder = harness_.files() / "meddled";
    fs::create_directories(folder);
    const std::string output = (folder / "meddled.bin").string();
    const DownloadJob job = make_job(server_.url(target), output, transfer.connections);
    Config settings = one_mib_chunks();
    settings.stall_timeout_secs = 20;
    auto running = harness_.start(job, settings);
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(output) && read_file(output) == pattern_bytes(0, kMiB); }, 20s));
    ASSERT_FALSE(running->is_finished());
    meddle.act(output);

    const JobOutcome outcome = running->wait();
    ASSERT_TRUE(outcome.failure()) << "the download was reported complete";
    EXPECT_EQ(*outcome.failure(), "Failed to verify output file: " + output);
    EXPECT_FALSE(outcome.finished());
    ASSERT_TRUE(outcome.record);
    EXPECT_EQ(outcome.record->status, DownloadStatus::Failed);
    for (const auto& status : outcome.statuses()) {
        EXPECT_THAT(status, Not(HasSubstr("completed")));
    }

    // Resumed, the download fetches the file again instead of counting what is there now.
    fs::create_directories(folder);
    const JobOutcome resumed = harness_.run(job, settings);
    ASSERT_TRUE(resumed.finished()) << resumed.failure().value_or("");
    EXPECT_TRUE(read_file(output) == pattern_bytes(0, kMiB)) << "the resumed file is not whole";
}

std::string meddle_name(const testing::TestParamInfo<std::tuple<TransferCase, MeddleCase>>& info) {
    std::string name =
        std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Single, OutputMeddledWith,
                         testing::Combine(testing::Values(TransferCase{"single", "&ranges=0", 8}),
                                          testing::Values(kDeleted, kTruncated, kReplaced,
                                                          kFolderRemoved)),
                         meddle_name);
INSTANTIATE_TEST_SUITE_P(Segmented, OutputMeddledWith,
                         testing::Combine(testing::Values(TransferCase{"segmented", "", 8}),
                                          testing::Values(kDeleted, kTruncated, kReplaced)),
                         meddle_name);

}  // namespace
}  // namespace vadm::test
