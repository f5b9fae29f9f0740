// Pausing and cancelling real segmented downloads from nginx through the manager: once the
// command has answered, nothing of the stopped job touches the record, the partial file or
// its resume metadata again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/manager_harness.hpp"
#include "support/nginx.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::manager_texts;
using test::ManagerHarness;
using testing::ElementsAre;
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 8 * 1024 * 1024;

std::string random_bytes(std::size_t size) {
    std::mt19937_64 generator(20240611);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// What of a stopped download is on disk, to compare before and after a wait.
struct DiskState {
    bool output_exists = false;
    std::uintmax_t output_size = 0;
    fs::file_time_type output_time{};
    std::optional<std::string> metadata;
    std::vector<std::string> names;  // everything in the download folder

    friend bool operator==(const DiskState&, const DiskState&) = default;
};

DiskState disk_state(const fs::path& output) {
    DiskState state;
    std::error_code error;
    state.output_exists = fs::exists(output, error);
    if (state.output_exists) {
        state.output_size = fs::file_size(output, error);
        state.output_time = fs::last_write_time(output, error);
    }
    const fs::path metadata = output.string() + ".vdm.json";
    if (fs::exists(metadata, error)) {
        state.metadata = test::read_file(metadata);
    }
    for (const auto& entry : fs::directory_iterator(output.parent_path(), error)) {
        state.names.push_back(entry.path().filename().string());
    }
    std::sort(state.names.begin(), state.names.end());
    return state;
}

// nginx serving one file slowly enough (256 KiB/s per connection) that a test can act while
// the segments are under way.
class SegmentedDownloads : public testing::Test {
  protected:
    SegmentedDownloads()
        : content_(random_bytes(kFileSize)),
          nginx_(web_ / "", test::Nginx::Options{std::nullopt, std::string("256k")}) {
        test::write_file(web_ / "big.bin", content_);
    }

    // Starts the download and waits until its transfer is under way: resume metadata beside
    // the output file and some bytes recorded.
    std::string start_and_wait_for_transfer() {
        manager_.run(command::StartDownload{nginx_.url("big.bin"), std::nullopt, 4, {}});
        const auto record = manager_.records().front();
        output_ = record.output_file;
        const bool under_way = test::eventually(
            [&] {
                const auto now = manager_.record(record.id);
                return now && now->downloaded_bytes > 0 &&
                       fs::exists(output_.string() + ".vdm.json");
            },
            30s);
        EXPECT_TRUE(under_way) << nginx_.error_log();
        return record.id;
    }

    test::TempDir web_;
    std::string content_;
    test::Nginx nginx_;
    ManagerHarness manager_;
    fs::path output_;
};

TEST_F(SegmentedDownloads, CancelDeletesThePartialFileAndItsMetadataForGood) {
    const std::string id = start_and_wait_for_transfer();
    const auto events = manager_.run(command::CancelDownload{id});
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Download cancelled and removed from list.",
                            "log: Cancelled and removed: " + output_.string()));
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_FALSE(fs::exists(output_.string() + ".vdm.json"));
    EXPECT_TRUE(manager_.records().empty());

    // Longer than the periods of the job's metadata and store saves: nothing comes back.
    const std::size_t mark = manager_.history_size();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(disk_state(output_).names, std::vector<std::string>{});
    EXPECT_TRUE(manager_.records().empty());
    EXPECT_EQ(test::read_file(manager_.data_dir() / "downloads.json").find(id), std::string::npos);
    // Nor does the job speak for the download again.
    for (std::size_t i = mark; i < manager_.history().size(); ++i) {
        const auto& event = manager_.history()[i];
        EXPECT_FALSE(std::holds_alternative<ui_event::Progress>(event));
        EXPECT_FALSE(std::holds_alternative<ui_event::Finished>(event));
        EXPECT_FALSE(std::holds_alternative<ui_event::Failed>(event));
    }
}

TEST_F(SegmentedDownloads, PausedDownloadIsLeftAloneAndResumeFinishesIt) {
    const std::string id = start_and_wait_for_transfer();
    const auto events = manager_.run(command::PauseDownload{id});
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Download paused. Resume will continue from saved metadata."));
    const auto paused = manager_.record(id);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, DownloadStatus::Paused);
    const DiskState on_disk = disk_state(output_);
    EXPECT_TRUE(on_disk.output_exists);
    EXPECT_TRUE(on_disk.metadata.has_value());

    std::this_thread::sleep_for(3s);
    EXPECT_EQ(manager_.record(id), paused);
    EXPECT_EQ(disk_state(output_), on_disk);

    // The resume continues from the metadata and ends with the whole file.
    const std::size_t mark = manager_.history_size();
    EXPECT_TRUE(manager_texts(manager_.run(command::ResumeDownload{id})).empty());
    ASSERT_TRUE(manager_.wait_for(test::is_outcome(id), 60s, mark)) << nginx_.error_log();
    const auto done = manager_.record(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, DownloadStatus::Completed) << done->error.value_or("");
    EXPECT_TRUE(test::read_file(output_) == content_);
    EXPECT_FALSE(fs::exists(output_.string() + ".vdm.json"));
}

TEST_F(SegmentedDownloads, PauseAllStopsTheTransferAndStartingTheUrlAgainContinuesIt) {
    const std::string id = start_and_wait_for_transfer();
    EXPECT_THAT(
        manager_texts(manager_.run(command::PauseAll{})),
        ElementsAre("status: Paused 1 active download(s).", "log: Paused all active downloads: 1"));
    const DiskState on_disk = disk_state(output_);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(disk_state(output_), on_disk);
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Paused);

    const std::size_t mark = manager_.history_size();
    EXPECT_THAT(manager_texts(manager_.run(
                    command::StartDownload{nginx_.url("big.bin"), std::nullopt, std::nullopt, {}})),
                ElementsAre("status: Existing matching download found. Resuming it instead of "
                            "creating a duplicate."));
    ASSERT_TRUE(manager_.wait_for(test::is_outcome(id), 60s, mark)) << nginx_.error_log();
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Completed);
    EXPECT_EQ(manager_.records().size(), 1U);
    EXPECT_TRUE(test::read_file(output_) == content_);
}

// A cancel while the segments write fast, so that saves of the resume metadata are under way
// when it comes: a save that lands after the deletion would bring the ".vdm.json" back.
TEST(BusySegmentedDownloads, CancelWhileMetadataSavesAreUnderWayLeavesNothingBehind) {
    test::TempDir web;
    const std::string content = random_bytes(64 * 1024 * 1024);
    test::write_file(web / "busy.bin", content);
    test::Nginx nginx(web / "", test::Nginx::Options{std::nullopt, std::string("6m")});
    ManagerHarness manager;
    for (int round = 0; round < 4; ++round) {
        const std::string name = "busy-" + std::to_string(round) + ".bin";
        manager.run(command::StartDownload{nginx.url("busy.bin"), name, 4, {}});
        const auto record = manager.records().front();
        const fs::path output = record.output_file;
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto now = manager.record(record.id);
                return now && now->downloaded_bytes > 2 * 1024 * 1024;
            },
            30s))
            << nginx.error_log();
        manager.run(command::CancelDownload{record.id});
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(fs::exists(output)) << "round " << round;
        EXPECT_FALSE(fs::exists(output.string() + ".vdm.json")) << "round " << round;
        EXPECT_EQ(disk_state(output).names, std::vector<std::string>{}) << "round " << round;
        EXPECT_TRUE(manager.records().empty());
    }
}

}  // namespace
}  // namespace vadm
