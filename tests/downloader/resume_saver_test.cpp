/*
 * Tests that a resume saver's running task keeps the saver and its ResumeFile alive after every
 * other owner has let go, and releases them once the task is aborted and has ended. A weak pointer
 * watches the file: still held while only the task owns it, expired after the abort and join.
 */
#include "downloader/resume_saver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;

// Polls the predicate every 5 ms and gives up with false after 10 s.
template <class Predicate>
bool eventually(Predicate predicate) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An aborted job's transfer and segment tasks may let go of the saver while its task still
// saves: the task keeps the saver and its file until it has ended.
TEST(ResumeSaverTest, ItsTaskKeepsTheSaverAndItsFileUntilItEnds) {
    rt::Runtime runtime(2);
    test::TempDir dir;
    auto clients = http::build_client_pair(runtime.executor());
    ASSERT_TRUE(clients.ok()) << clients.error().message();
    const std::string output = (dir / "file.bin").string();
    auto request =
        std::make_shared<TransferRequest>(TransferRequest{"http://127.0.0.1:1/file.bin",
                                                          output,
                                                          {},
                                                          std::move(clients).value(),
                                                          1,
                                                          1,
                                                          0,
                                                          20,
                                                          1,
                                                          1,
                                                          std::nullopt,
                                                          std::make_shared<rt::AbortFence>(),
                                                          nullptr,
                                                          false,
                                                          std::nullopt,
                                                          nullptr});
    // One segment over bytes 0 to 9, with four of them recorded and the segment not complete.
    auto metadata = std::make_shared<rt::AsyncMutex<ResumeMetadata>>(
        ResumeMetadata{request->url, output, 10, 1024 * 1024, {ResumeSegment{0, 0, 9, 4, false}}});
    const std::string path = metadata_path_for(output);
    auto file = std::make_shared<ResumeFile>(path, metadata);
    auto saver = std::make_shared<ResumeSaver>(file, request);
    // A weak pointer observes the file's lifetime without keeping it alive.
    const std::weak_ptr<ResumeFile> file_seen = file;
    auto task = rt::spawn(runtime.executor(), ResumeSaver::run(saver));

    // request() must succeed; the metadata file is then expected to appear at path.
    ASSERT_TRUE(saver->request().ok());
    // The test drops its own owners, so from here only the task can still hold the file.
    saver.reset();
    file.reset();
    EXPECT_FALSE(file_seen.expired());
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(path); }));

    task.abort();
    // Joining an aborted task throws TaskAborted; only after that end is the file expected to go.
    EXPECT_THROW(runtime.block_on(task.join()), rt::TaskAborted);
    EXPECT_TRUE(eventually([&] { return file_seen.expired(); }));
}

}  // namespace
}  // namespace vadm
