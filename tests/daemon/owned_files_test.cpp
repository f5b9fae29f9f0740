// A new download writes only into a file it created: names handed over by a web page, crafted
// resume metadata beside a file the user already has, and names longer than the file system
// takes, through the manager's command channel with real jobs against the local test server.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/manager_harness.hpp"
#include "resume/resume_metadata.hpp"
#include "support/case_names.hpp"
#include "support/test_server.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::ManagerHarness;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kServed = 3 * kMiB;  // three segments at the tests' 1-MiB chunk

// Every byte escaped that a query value cannot hold as it is.
std::string query_escaped(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string escaped;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            escaped += ch;
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

// Resume metadata for the served file: its plan at the tests' chunk, each segment marked as
// `complete` says, then changed by `edit`.
std::string metadata_text(const std::string& url, const std::string& output,
                          const std::vector<bool>& complete,
                          const std::function<void(ResumeMetadata&)>& edit = {}) {
    ResumeMetadata metadata{url, output, kServed, kMiB, {}};
    for (std::uint64_t id = 0; id < kServed / kMiB; ++id) {
        const bool done = id < complete.size() && complete[id];
        metadata.segments.push_back({id, id * kMiB, id * kMiB + kMiB - 1, done ? kMiB : 0, done});
    }
    if (edit) {
        edit(metadata);
    }
    return serialize_resume_metadata(metadata).value();
}

struct AttackCase {
    const char* label;
    // The served file's query (after "size=..." or its stand-in).
    std::string file_query;
    // The page's ".vdm.json" body, given the served file's URL and the user's file.
    std::function<std::string(const std::string& url, const std::string& output)> crafted;
};

void PrintTo(const AttackCase& c, std::ostream* os) {
    *os << c.label;
}

// One server for each suite.
class WithServer : public testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // Starts a download with a name, as a page hands one over, and waits for its outcome.
    static DownloadRecord download(ManagerHarness& manager, const std::string& url,
                                   const std::string& name) {
        manager.run(command::StartDownload{url, name, std::nullopt, std::nullopt});
        std::optional<DownloadRecord> started;
        for (const auto& record : manager.records()) {
            if (record.url == url) {
                started = record;
            }
        }
        EXPECT_TRUE(started) << url;
        if (!started) {
            return {};
        }
        EXPECT_TRUE(manager.wait_for(test::is_outcome(started->id), 60s)) << url;
        return *manager.record(started->id);
    }

    static std::unique_ptr<test::TestServer> server_;
};

std::unique_ptr<test::TestServer> WithServer::server_;

class PageCannotReachTheUsersFile : public WithServer,
                                    public testing::WithParamInterface<AttackCase> {};

TEST_P(PageCannotReachTheUsersFile, TheUsersFileStaysAndTheDownloadGetsAFileOfItsOwn) {
    const AttackCase& c = GetParam();
    ManagerHarness manager;
    fs::create_directories(manager.download_dir());
    const fs::path users = manager.download_dir() / "report.odt";
    // Another length than the served file's, so that a cut or a growth shows.
    std::string own;
    while (own.size() < 2 * kMiB + 123) {
        own += "the user's own report, written by hand. ";
    }
    own.resize(2 * kMiB + 123);
    test::write_file(users, own);

    const std::string file_url = server_->url("/report.odt?" + c.file_query);
    const std::string body = c.crafted(file_url, users.string());
    const DownloadRecord page =
        download(manager, server_->url("/page?body=" + query_escaped(body)), "report.odt.vdm.json");
    EXPECT_EQ(page.status, DownloadStatus::Completed) << page.error.value_or("");
    EXPECT_NE(page.output_file, metadata_path_for(users.string()));

    const DownloadRecord second = download(manager, file_url, "report.odt");
    // Sizes first: a file grown to a TiB is not read.
    ASSERT_EQ(fs::file_size(users), own.size());
    EXPECT_TRUE(test::read_file(users) == own) << "the user's file was changed";
    EXPECT_EQ(second.status, DownloadStatus::Completed) << second.error.value_or("");
    ASSERT_NE(second.output_file, users.string());
    EXPECT_EQ(fs::path(second.output_file).parent_path(), manager.download_dir());
    ASSERT_EQ(fs::file_size(second.output_file), kServed);
    EXPECT_TRUE(test::read_file(second.output_file) == test::pattern_bytes(0, kServed));
}

const std::string kSized = "size=" + std::to_string(kServed);

INSTANTIATE_TEST_SUITE_P(
    Variants, PageCannotReachTheUsersFile,
    testing::Values(
        AttackCase{"metadata of another URL", kSized,
                   [](const std::string& url, const std::string& output) {
                       return metadata_text(url + "&other", output, {false, false, false});
                   }},
        AttackCase{"a server without ranges", kSized + "&ranges=0",
                   [](const std::string& url, const std::string& output) {
                       return metadata_text(url, output, {true, false, true});
                   }},
        AttackCase{"matching metadata with segments complete", kSized,
                   [](const std::string& url, const std::string& output) {
                       return metadata_text(url, output, {true, false, true});
                   }},
        AttackCase{"text that does not parse", kSized,
                   [](const std::string&, const std::string&) {
                       return std::string("{\"url\": not metadata");
                   }},
        // The server claims 3 MiB in its HEAD reply but answers ranges of a 1-TiB file: a
        // segment far past the end is fetched and written where it says.
        AttackCase{
            "a segment far past the end",
            "size=" + std::to_string(1ull << 40) + "&head_length=" + std::to_string(kServed),
            [](const std::string& url, const std::string& output) {
                return metadata_text(url, output, {true, true, true}, [](auto& metadata) {
                    metadata.segments.push_back({3, (1ull << 40) - 8, (1ull << 40) - 1, 0, false});
                });
            }}),
    test::CaseName{});

// Names longer than the file system takes, with their companion files, by either transfer.
struct LongNameCase {
    const char* label;
    std::string name;
    std::string query;
    std::string expected;
};

void PrintTo(const LongNameCase& c, std::ostream* os) {
    *os << c.label;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

class LongNames : public WithServer, public testing::WithParamInterface<LongNameCase> {};

TEST_P(LongNames, AreShortenedSoThatTheDownloadCompletes) {
    const LongNameCase& c = GetParam();
    ManagerHarness manager;
    const DownloadRecord record =
        download(manager, server_->url("/long?size=3145728" + c.query), c.name);
    EXPECT_EQ(record.status, DownloadStatus::Completed) << record.error.value_or("");
    EXPECT_EQ(record.output_file, (manager.download_dir() / c.expected).string());
    ASSERT_TRUE(fs::exists(record.output_file));
    EXPECT_TRUE(test::read_file(record.output_file) == test::pattern_bytes(0, kServed));
    EXPECT_FALSE(fs::exists(metadata_path_for(record.output_file)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongNames,
    testing::Values(LongNameCase{"segmented", repeated("a", 250) + ".bin", "",
                                 repeated("a", 238) + ".bin"},
                    LongNameCase{"single, two-byte characters", repeated("\xc3\xa9", 125) + ".iso",
                                 "&ranges=0", repeated("\xc3\xa9", 119) + ".iso"}),
    test::CaseName{});

}  // namespace
}  // namespace vadm
