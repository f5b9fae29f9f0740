#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "download_store/store_file.hpp"
#include "download_store/store_json.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

// Version `version` of a list: its length depends on the version, and every record names it,
// so that a list read back can be checked for being one whole version.
DownloadStore version_of_list(std::uint64_t version) {
    DownloadStore store;
    const std::uint64_t count = 40 + version % 160;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string tag = std::to_string(version) + "-" + std::to_string(i);
        store.downloads.push_back(
            DownloadRecord{"dl-" + tag,
                           "https://example.test/files/" + std::string(200, 'x') + "/" + tag,
                           "/home/ann/Downloads/VaDM/" + tag,
                           DownloadStatus::Paused,
                           i,
                           count,
                           0.5 * i,
                           std::nullopt,
                           {{"Cookie", "session=" + std::string(100, 'c')}}});
    }
    return store;
}

// What version a list read back is, when it is one whole version.
std::optional<std::uint64_t> whole_version(const DownloadStore& store) {
    if (store.downloads.empty()) {
        return std::nullopt;
    }
    const std::string& id = store.downloads.front().id;
    const auto dash = id.find('-', 3);
    const std::uint64_t version = std::stoull(id.substr(3, dash - 3));
    if (store != version_of_list(version)) {
        return std::nullopt;
    }
    return version;
}

// A process saving the store over and over is killed at random moments. Whenever it dies, the
// store on disk is one complete earlier save: never empty, cut short or mixed.
TEST(StoreCrashTest, AKilledSaveNeverLeavesABrokenStore) {
    test::TempDir dir;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").string());
    test::ScopedEnv home("HOME", (dir / "home").string());
    const fs::path store = dir / "config" / "vastrel_download_manager" / "downloads.json";

    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(500, 15000);

    std::uint64_t last_version = 0;
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const std::uint64_t first_version = (round + 1) * 1000000ULL;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            rt::Runtime runtime(1);
            for (std::uint64_t version = first_version;; ++version) {
                const DownloadStore list = version_of_list(version);
                if (!runtime.block_on(save_download_store(list)).ok()) {
                    ::_exit(3);
                }
                if (version == first_version) {
                    // Tell the parent that a save has landed; it kills from now on.
                    const char byte = 1;
                    (void)!::write(ready[1], &byte, 1);
                    ::close(ready[1]);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ASSERT_EQ(got, 1) << "the saving process ended before its first save";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself: " << status;

        auto parsed = parse_download_store(test::read_file(store));
        ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error().report();
        const auto version = whole_version(*parsed);
        ASSERT_TRUE(version.has_value()) << "round " << round << ": a mixed list";
        EXPECT_GE(*version, first_version) << "round " << round;
        EXPECT_GT(*version, last_version);
        last_version = *version;
    }
}

}  // namespace
}  // namespace vadm
