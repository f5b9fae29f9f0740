// The download list as the window gets it from the manager and its jobs, and the saves of the
// list, with many downloads at once against the scriptable local test server.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemon/manager_harness.hpp"
#include "download_store/store_json.hpp"
#include "support/store_writes.hpp"
#include "support/test_server.hpp"
#include "support/window_list.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::ManagerHarness;

class ListChanges : public testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    static std::string quick_url(const std::string& name, int size) {
        return server_->url("/" + name + "?size=" + std::to_string(size));
    }

    static std::unique_ptr<test::TestServer> server_;
};

std::unique_ptr<test::TestServer> ListChanges::server_;

// Many hand-overs at once, as a page that hands over a batch: the window learns of each new
// record before anything else about it, its list ends as the manager's, and after the first
// whole list it gets changes only.
TEST_F(ListChanges, TheWindowFollowsABatchOfDownloadsThroughChangesAlone) {
    constexpr int kDownloads = 40;
    ManagerHarness manager;
    for (int i = 0; i < kDownloads; ++i) {
        manager.send(command::StartDownload{
            quick_url("batch-" + std::to_string(i) + ".bin", 5000), std::nullopt, std::nullopt,
            RequestHeaders{{"Cookie", "session=" + std::to_string(i)}}});
    }
    manager.run(command::PauseDownload{""});
    const auto records = manager.records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kDownloads));
    for (const auto& record : records) {
        ASSERT_TRUE(manager.wait_for(test::is_outcome(record.id))) << record.id;
    }

    // Replayed as a window applies them, event by event.
    test::WindowList window;
    std::size_t whole_lists = 0;
    for (const auto& event : manager.history()) {
        whole_lists += std::holds_alternative<ui_event::DownloadList>(event);
        if (const auto* change = std::get_if<ui_event::DownloadChanges>(&event)) {
            for (const auto& record : change->changed) {
                EXPECT_NE(window.find(record.id), nullptr)
                    << "a change of " << record.id << " came before the record";
            }
            EXPECT_LE(change->added.size() + change->changed.size() + change->removed.size(), 1U)
                << "a change of one download carried others";
        }
        if (const auto* finished = std::get_if<ui_event::Finished>(&event)) {
            EXPECT_NE(window.find(finished->id), nullptr)
                << finished->id << " finished before the window had its record";
        }
        if (const auto* failed = std::get_if<ui_event::Failed>(&event)) {
            ADD_FAILURE() << failed->id << " failed: " << failed->error;
        }
        window.apply(event);
    }
    EXPECT_EQ(whole_lists, 1U);
    EXPECT_TRUE(window.faults().empty()) << window.faults().front();
    // The manager's list, without the headers that the window never reads.
    EXPECT_EQ(window.records(), test::without_headers(manager.records()));
    EXPECT_EQ(manager.window().records(), window.records());
    for (const auto& record : window.records()) {
        EXPECT_EQ(record.status, DownloadStatus::Completed) << record.id;
    }

    // And the list reaches the file, a moment after the last change.
    EXPECT_TRUE(test::eventually([&] {
        auto saved = parse_download_store(manager.saved_text());
        return saved.ok() && saved->downloads == manager.records();
    })) << manager.saved_text();
}

// Commands that each change the list, given in a burst: every change reaches the file, and
// the file is rewritten far fewer times than there were changes (the commands would have to
// come more than a save's moment apart for each to be a save of its own).
TEST_F(ListChanges, ABurstOfChangesIsSavedTogether) {
    constexpr int kRecords = 20;
    std::vector<DownloadRecord> seeded;
    for (int i = 0; i < kRecords; ++i) {
        seeded.push_back(test::seeded("dl-" + std::to_string(i), quick_url(std::to_string(i), 1),
                                      "/nowhere/" + std::to_string(i), DownloadStatus::Failed));
    }
    ManagerHarness manager(seeded);
    test::StoreWrites writes(manager.data_dir());
    for (int i = 0; i < kRecords; ++i) {
        manager.send(command::PauseDownload{"dl-" + std::to_string(i)});
    }
    manager.run(command::PauseDownload{""});

    ASSERT_TRUE(test::eventually([&] {
        auto saved = parse_download_store(manager.saved_text());
        return saved.ok() && std::all_of(saved->downloads.begin(), saved->downloads.end(),
                                         [](const DownloadRecord& record) {
                                             return record.status == DownloadStatus::Paused;
                                         });
    })) << manager.saved_text();
    EXPECT_GE(writes.landed(), 1U);
    EXPECT_LE(writes.landed(), static_cast<std::size_t>(kRecords / 2))
        << "each change of the burst was a rewrite of its own";
}

}  // namespace
}  // namespace vadm
