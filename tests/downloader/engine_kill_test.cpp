// A process running a segmented download is killed with SIGKILL mid-transfer; the download is
// then resumed from what its resume metadata recorded, and must arrive byte-identical having
// fetched again only what had not been saved.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "downloader/engine_harness.hpp"
#include "resume/resume_metadata.hpp"
#include "support/child_process.hpp"
#include "support/nginx.hpp"
#include "support/test_ca.hpp"

namespace vadm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1'048'576;

struct Saved {
    std::uint64_t bytes = 0;
    std::size_t unfinished = 0;  // segments neither complete nor untouched
};

// What the metadata file records; nothing while there is none.
std::optional<Saved> saved(const std::string& output) {
    std::error_code error;
    if (!fs::exists(metadata_path_for(output), error)) {
        return std::nullopt;
    }
    auto metadata = parse_resume_metadata(read_file(metadata_path_for(output)));
    if (!metadata.ok()) {
        ADD_FAILURE() << "the metadata file does not parse: " << metadata.error().report();
        return std::nullopt;
    }
    Saved result;
    for (const auto& segment : metadata->segments) {
        result.bytes += std::min(segment.downloaded, segment_length(segment));
        if (!segment_is_complete(segment) && segment.downloaded > 0) {
            ++result.unfinished;
        }
    }
    return result;
}

std::uint64_t ranged_bytes(const std::vector<ServedReply>& replies, std::size_t first_line) {
    std::uint64_t sum = 0;
    for (std::size_t i = first_line; i < replies.size(); ++i) {
        if (replies[i].range != "-" && replies[i].range != "bytes=0-0") {
            sum += replies[i].body_bytes;
        }
    }
    return sum;
}

class EngineKillTest : public ::testing::TestWithParam<bool> {
  protected:
    EngineKillTest() : ca_(make_test_ca(certs_.path())) {}

    EngineHarness harness_;
    TempDir certs_;
    TempDir root_;
    TempDir child_data_;
    TestCa ca_;
};

TEST_P(EngineKillTest, AKilledDownloadResumesByteIdenticalAndFetchesLittleAgain) {
    const bool tls = GetParam();
    // 24 MiB over four connections of 2 MiB/s each: about three seconds.
    const std::string content = random_bytes(24 * kMiB, 11);
    write_file(root_ / "killed.bin", content);
    Nginx::Options options;
    if (tls) {
        options.tls = ca_;
    }
    options.limit_rate = "2m";
    Nginx nginx(root_.path(), options);
    const std::string url = nginx.url("killed.bin");
    const std::string output = harness_.file("killed.bin");

    {
        ChildProcess child({VADM_BENCH_JOB, url, output, "--connections", "8", "--ca",
                            ca_.ca_cert.string(), "--data-dir", child_data_.path().string()});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool ready = false;
        while (std::chrono::steady_clock::now() < deadline && child.running()) {
            auto progress = saved(output);
            if (progress && progress->bytes >= 6 * kMiB) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(ready) << "the download did not get under way, or ended first";
        // Away from the moment of a save, so that received bytes wait unsaved.
        std::this_thread::sleep_for(350ms);
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        const auto gone = std::chrono::steady_clock::now() + 10s;
        while (child.running() && std::chrono::steady_clock::now() < gone) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(child.running());
    }

    // Killed in the middle of its work, it left a whole metadata file and the full-length
    // output.
    const auto at_kill = saved(output);
    ASSERT_TRUE(at_kill);
    ASSERT_LT(at_kill->bytes, content.size());
    EXPECT_EQ(fs::file_size(output), content.size());
    std::this_thread::sleep_for(500ms);  // nginx logs the replies the kill cut short
    const std::size_t first_run_lines = read_access_log(nginx.access_log_path()).size();

    const DownloadJob job = make_job(url, output, 8);
    JobOptions job_options;
    job_options.client_options.ca_file = ca_.ca_cert;
    const JobOutcome outcome = harness_.run(job, default_config(), std::move(job_options));
    ASSERT_FALSE(outcome.failure()) << *outcome.failure();
    EXPECT_TRUE(read_file(output) == content) << "the resumed file differs";
    EXPECT_FALSE(fs::exists(metadata_path_for(output)));

    const auto replies = wait_for_access_log(nginx.access_log_path(), first_run_lines + 1, 5s);
    const std::uint64_t second = ranged_bytes(replies, first_run_lines);
    const std::uint64_t total = ranged_bytes(replies, 0);
    std::cout << "killed with " << at_kill->bytes << " bytes saved (" << at_kill->unfinished
              << " segments unfinished); first run sent " << total - second << ", the resumed run "
              << second << "\n";
    // The resumed run fetched exactly what the metadata did not record ...
    EXPECT_EQ(second, content.size() - at_kill->bytes);
    // ... and what was fetched twice is what the first run had not yet saved: under 1 MiB for
    // each of the four segments under way, with an allowance for bytes on the wire.
    EXPECT_LE(total - content.size(), 4 * (kMiB + 256 * 1024));
}

// Every save of the resume metadata that can record bytes comes after a sync of the output
// that covers them: watched in the system calls of a real download with segments of 1 MiB.
// The first save (the fresh plan) records none.
TEST(EngineDurabilityTest, EachMetadataSaveFollowsASyncOfTheOutput) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    TempDir root;
    TempDir data;
    EngineHarness harness;
    const std::string content = random_bytes(24 * kMiB, 5);
    write_file(root / "synced.bin", content);
    Nginx::Options options;
    options.limit_rate = "4m";
    Nginx nginx(root.path(), options);
    const std::string output = harness.file("synced.bin");
    const std::string trace = harness.file("syscalls.txt");
    // LeakSanitizer cannot work under a tracer, and this run looks at the system calls alone.
    const std::string command =
        "LSAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -y "
        "-e trace=fdatasync,fsync,rename,renameat,renameat2 -o " +
        trace + " " + VADM_BENCH_JOB + " " + nginx.url("synced.bin") + " " + output +
        " --connections 8 --chunk-mb 1 --data-dir " + data.path().string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(read_file(output) == content);

    std::size_t saves = 0;
    std::size_t unsynced = 0;
    bool synced = false;
    // A call that blocks while another thread makes one is traced in two lines, "<unfinished
    // ...>" and "<... fdatasync resumed>", each starting with the thread's id.
    std::set<std::string> syncing;
    const auto thread_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    for (const auto& line : split_lines(read_file(trace))) {
        const bool of_output = line.find("fdatasync(") != std::string::npos &&
                               line.find("synced.bin>") != std::string::npos;
        if (of_output && line.find("<unfinished") != std::string::npos) {
            syncing.insert(thread_of(line));
        } else if ((of_output || (line.find("<... fdatasync resumed>") != std::string::npos &&
                                  syncing.erase(thread_of(line)) > 0)) &&
                   line.find("= 0") != std::string::npos) {
            synced = true;
        } else if (line.find("rename") != std::string::npos &&
                   line.find("synced.bin.vdm.json.tmp") != std::string::npos) {
            if (++saves > 1 && !synced) {
                ++unsynced;
            }
            synced = false;
        }
    }
    std::cout << saves << " metadata saves, " << unsynced << " without a sync before them\n";
    EXPECT_GE(saves, 3u);
    EXPECT_EQ(unsynced, 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineKillTest, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "TlsHttp2" : "Http11"; });

}  // namespace
}  // namespace vadm::test
