// Names with control characters, through both doors into the real manager and its jobs: the
// endpoint over TCP and the command channel (the window's and any other sender's). A name
// must never reach the file system as it is, and above all must never lead the manager to
// take a file the user already has for a partial download of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "browser_integration/loopback_client.hpp"
#include "browser_integration/test_endpoint.hpp"
#include "daemon/manager_harness.hpp"
#include "support/test_server.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 2048;
const std::string kUsersWork = "the user's own thesis, not to be overwritten";

enum class Door { Endpoint, Channel };

struct NameCase {
    const char* label;
    Door door;
    std::string name;      // the name given; "{dl}/" stands for the download folder
    std::string existing;  // the user's file already in the download folder
    std::string expected;  // the file the download gets, in the download folder
};

std::string with_folder(std::string text, const fs::path& folder) {
    const std::string key = "{dl}/";
    if (text.starts_with(key)) {
        text.replace(0, key.size(), folder.string() + "/");
    }
    return text;
}

std::string hex(unsigned char c) {
    constexpr const char* digits = "0123456789abcdef";
    return {digits[c >> 4], digits[c & 15]};
}

// Every C0 control character and DEL at the end of a name, where a U+0000 made the manager
// "resume" into the existing file; then other places and the two doors.
std::vector<NameCase> cases() {
    std::vector<NameCase> all;
    std::vector<unsigned char> controls;
    for (unsigned c = 0; c < 0x20; ++c) {
        controls.push_back(static_cast<unsigned char>(c));
    }
    controls.push_back(0x7F);
    for (const unsigned char c : controls) {
        const std::string stem = "thesis-" + hex(c);
        all.push_back({"endpoint, trailing", Door::Endpoint,
                       stem + ".docx" + std::string(1, char(c)), stem + ".docx",
                       stem + " (1).docx"});
    }
    all.push_back({"endpoint, inside the name", Door::Endpoint, std::string("inside.do\0cx", 12),
                   "inside.docx", "inside (1).docx"});
    all.push_back({"endpoint, nothing but controls", Door::Endpoint, std::string("\0\x7f\n", 3),
                   "fromurl.docx", "fromurl (1).docx"});
    all.push_back({"channel, bare name", Door::Channel, std::string("bare.docx\0", 10), "bare.docx",
                   "bare (1).docx"});
    all.push_back({"channel, full path", Door::Channel, std::string("{dl}/full.docx\0", 15),
                   "full.docx", "full (1).docx"});
    all.push_back(
        {"channel, tab and DEL", Door::Channel, "{dl}/tab\t.docx\x7f", "tab.docx", "tab (1).docx"});
    all.push_back({"channel, nothing but controls", Door::Channel, std::string("\0\x01", 2),
                   "fromurl2.docx", "fromurl2 (1).docx"});
    return all;
}

TEST(ControlCharactersInNames, NeverReachTheFileSystemNorOverwriteTheUsersFile) {
    test::TestServer server;
    test::ManagerHarness manager;
    rt::Runtime runtime{2};
    // Declared after the manager, so gone before it: the manager loop ends only once every
    // sender of its channel is.
    test::TestEndpoint endpoint(runtime, manager.command_sender());
    ASSERT_TRUE(endpoint.port());
    fs::create_directories(manager.download_dir());

    const auto all = cases();
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const NameCase& c = all[i];
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(i));
        test::write_file(manager.download_dir() / c.existing, kUsersWork);
        // A name from the URL, for the cases whose given name is left empty.
        const std::string url_name = c.existing;
        const std::string url =
            server.url("/" + std::to_string(i) + "/" + url_name + "?size=" + std::to_string(kSize));
        urls.push_back(url);
        if (c.door == Door::Endpoint) {
            const nlohmann::json body = {{"url", url}, {"filename", c.name}};
            const auto answer =
                test::fetch(runtime, *endpoint.port(), test::json_post("/download", body.dump()));
            ASSERT_EQ(answer.result_int(), 200u) << answer.body();
        } else {
            manager.send(command::StartDownload{url, with_folder(c.name, manager.download_dir()),
                                                std::nullopt, std::nullopt});
        }
    }

    for (std::size_t i = 0; i < all.size(); ++i) {
        const NameCase& c = all[i];
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(i));
        std::optional<DownloadRecord> record;
        ASSERT_TRUE(test::eventually([&] {
            for (const auto& r : manager.records()) {
                if (r.url == urls[i]) {
                    record = r;
                    return true;
                }
            }
            return false;
        }));
        const auto outcome = manager.wait_for(test::is_outcome(record->id));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(std::holds_alternative<ui_event::Finished>(*outcome));
        EXPECT_EQ(test::read_file(manager.download_dir() / c.existing), kUsersWork);
        EXPECT_EQ(record->output_file, (manager.download_dir() / c.expected).string());
        EXPECT_EQ(test::read_file(manager.download_dir() / c.expected),
                  test::pattern_bytes(0, kSize));
    }
    // Nothing else was made: each case left the user's file and the download beside it.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(manager.download_dir())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2 * all.size());
}

// A record saved with a U+0000 in its output path (the store's format allows one: a hand edit)
// keeps its path, but neither resuming nor cancelling it may touch the file the cut-short
// path names.
TEST(ControlCharactersInNames, ARecordWhosePathHoldsANulNeverTouchesTheFileItCutsTo) {
    test::TestServer server;
    const std::string url = server.url("/old/thesis.docx?size=" + std::to_string(kSize));
    test::ManagerHarness manager;
    const fs::path users_file = manager.download_dir() / "thesis.docx";
    fs::create_directories(manager.download_dir());
    test::write_file(users_file, kUsersWork);
    manager.edit_records([&](std::vector<DownloadRecord>& records) {
        records.push_back(test::seeded("dl-1", url, users_file.string() + std::string(1, '\0'),
                                       DownloadStatus::Paused));
    });

    manager.run(command::ResumeDownload{"dl-1"});
    const auto outcome = manager.wait_for(test::is_outcome("dl-1"));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<ui_event::Failed>(*outcome));
    EXPECT_EQ(test::read_file(users_file), kUsersWork);

    manager.run(command::CancelDownload{"dl-1"});
    EXPECT_TRUE(manager.records().empty());
    ASSERT_TRUE(fs::exists(users_file));
    EXPECT_EQ(test::read_file(users_file), kUsersWork);
}

}  // namespace
}  // namespace vadm
