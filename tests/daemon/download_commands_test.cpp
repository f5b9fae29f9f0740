// The commands on existing downloads and on the settings, through the manager's command
// channel. Jobs that start run against the local test server; OpenFile and OpenFolder reach a
// fake opener first on PATH.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "daemon/fake_opener.hpp"
#include "daemon/manager_harness.hpp"
#include "download_store/store_json.hpp"
#include "support/case_names.hpp"
#include "support/file_size_limit.hpp"
#include "support/store_writes.hpp"
#include "support/test_server.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::manager_texts;
using test::ManagerHarness;
using testing::ElementsAre;
namespace fs = std::filesystem;

// Drives the download manager through its command channel and checks, for each command, the status
// and log texts it answers with, the single list change it sends, the records' statuses
// afterwards, the files deleted or kept and what the opener was started with. One test server is
// shared by every test; seeded records point at its slow paths so that no transfer finishes unless
// a test wants it to. A table of cases runs each command on a freshly seeded manager with one
// record of each status. Fixtures then cover commands on live jobs, failed deletions, opening
// files and folders, retried store saves and saving the settings.
std::unique_ptr<test::TestServer> server;

// Brings the shared server up before the first test and drops it after the last, so every URL
// built from it stays valid for the whole run.
class ServerEnvironment : public testing::Environment {
  public:
    void SetUp() override { server = std::make_unique<test::TestServer>(); }
    void TearDown() override { server.reset(); }
};

// Registration happens while the program's globals are being set up, before tests run; googletest
// owns and deletes the environment, and the pointer is kept only so the call has somewhere to go.
const auto* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

// A download whose job stays in its first request for a minute; the server logs the path
// with its query.
std::string slow_path(const std::string& name) {
    // Tests match the server's logged request paths against this string, so the query is part of
    // the match and must be built the same way each time.
    return "/" + name + "?delay_ms=60000";
}
std::string slow_url(const std::string& name) {
    return server->url(slow_path(name));
}

// Replaces every occurrence of key with value, left to right; the search resumes after the
// inserted value, so a value that itself contains the key is not expanded again. With text
// "{dl}/c.bin", key "{dl}" and value "/d", the result is "/d/c.bin".
std::string replace_all(std::string text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
    return text;
}

// The standard list of the table's cases: one record of each kind, with files on disk as
// each would have them. "{dl}" in texts stands for the download folder.
class SeededManager {
  public:
    // The records are seeded with "{dl}" placeholders because the download folder is known only
    // once the harness exists. The folder is created before any file is written into it. Only the
    // paused, completed and failed downloads get files; the cancelled and queued ones have none on
    // disk.
    SeededManager() : manager_(records()) {
        fs::create_directories(manager_.download_dir());
        manager_.edit_records([this](auto& list) {
            for (auto& record : list) {
                record.output_file = expand(record.output_file);
            }
        });
        // The completed file holds the finished content; the paused one has its part file and its
        // metadata sidecar, and the failed one only a part file.
        test::write_file(expand("{dl}/c.bin"), "finished");
        test::write_file(expand("{dl}/p.bin"), "part");
        test::write_file(expand("{dl}/p.bin.vdm.json"), "{}");
        test::write_file(expand("{dl}/f.bin"), "part");
    }

    // Static and called from the member initialiser, so it runs before the harness exists and
    // relies on the global server already being up. The failed record carries an error so the
    // cases can check that a status change clears it.
    static std::vector<DownloadRecord> records() {
        auto failed = test::seeded("dl-f", slow_url("f"), "{dl}/f.bin", DownloadStatus::Failed);
        failed.error = "Download failed with status: 500 Internal Server Error";
        return {test::seeded("dl-p", slow_url("p"), "{dl}/p.bin", DownloadStatus::Paused), failed,
                test::seeded("dl-c", slow_url("c"), "{dl}/c.bin", DownloadStatus::Completed),
                test::seeded("dl-x", slow_url("x"), "{dl}/x.bin", DownloadStatus::Cancelled),
                test::seeded("dl-q", slow_url("q"), "{dl}/q.bin", DownloadStatus::Queued)};
    }

    // Turns the placeholder into this manager's real download folder; used on record paths,
    // expected texts, files and opener arguments alike.
    std::string expand(const std::string& text) const {
        return replace_all(text, "{dl}", manager_.download_dir().string());
    }

    ManagerHarness& manager() { return manager_; }

    // A snapshot of id to status, taken before and after a command; the map's ordering makes the
    // two snapshots directly comparable.
    std::map<std::string, DownloadStatus> statuses() {
        std::map<std::string, DownloadStatus> found;
        for (const auto& record : manager_.records()) {
            found.emplace(record.id, record.status);
        }
        return found;
    }

  private:
    ManagerHarness manager_;
};

// One row of the table. Fields left at their defaults mean no texts, no status change, no list
// event, no deleted file and no opener call.
struct CommandCase {
    const char* label;
    ManagerCommand command;
    std::vector<std::string> texts = {};
    // The statuses afterwards of the records that changed; an id left out is unchanged, and
    // an id with no status was removed.
    std::map<std::string, std::optional<DownloadStatus>> changed = {};
    // Whether the command must send a list change at all; a command that changes nothing must send
    // none.
    bool sends_list = false;
    // Paths, with "{dl}", that must no longer exist afterwards.
    std::vector<std::string> files_gone = {};
    std::vector<std::string> opened = {};  // what the opener was started with
};

// Lets googletest print a failing case by its label instead of dumping its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.label;
}

class CommandTexts : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTexts, AnswerAndEffect) {
    const CommandCase& c = GetParam();
    // The fake opener is set up before the manager is seeded, so it is in place before any command
    // can start an opener.
    test::FakeOpener opener;
    SeededManager seeded;
    ManagerHarness& manager = seeded.manager();
    // expected starts as the statuses before the command and is edited by the case's changes
    // further down; before keeps whole records so that untouched ones can be compared field by
    // field.
    auto expected = seeded.statuses();
    const auto before = manager.records();

    const auto events = manager.run(c.command);

    std::vector<std::string> texts;
    for (const auto& text : c.texts) {
        texts.push_back(seeded.expand(text));
    }
    EXPECT_EQ(manager_texts(events), texts);
    // Both directions are checked: a list event where none is expected fails as surely as a
    // missing one.
    EXPECT_EQ(!test::list_events(events).empty(), c.sends_list);
    if (c.sends_list) {
        // One change of the list, naming exactly the records the command changed, each as it
        // is now, without its request headers; never the whole list again.
        const auto sent = test::list_events(events);
        ASSERT_EQ(sent.size(), 1U);
        const auto* change = std::get_if<ui_event::DownloadChanges>(&sent[0]);
        ASSERT_NE(change, nullptr);
        std::set<std::string> removed;
        std::set<std::string> changed;
        for (const auto& [id, status] : c.changed) {
            (status ? changed : removed).insert(id);
        }
        // The set comparison ignores repeats, so the size check that follows catches an id sent
        // twice.
        EXPECT_EQ(std::set<std::string>(change->removed.begin(), change->removed.end()), removed);
        EXPECT_EQ(change->removed.size(), removed.size());
        std::set<std::string> changed_ids;
        for (const auto& record : change->changed) {
            changed_ids.insert(record.id);
            // Each sent record is compared with the manager's current one with its request headers
            // emptied, because the list change carries records without their headers.
            auto now = manager.record(record.id);
            ASSERT_TRUE(now) << record.id;
            now->request_headers.clear();
            EXPECT_EQ(record, *now);
        }
        EXPECT_EQ(changed_ids, changed);
        EXPECT_EQ(change->changed.size(), changed.size());
        // These commands only change or remove existing records, so nothing may arrive as added.
        EXPECT_TRUE(change->added.empty());
    }
    // Applies the case to the before-snapshot: a status overwrites, and an id mapped to no status
    // is erased as removed.
    for (const auto& [id, status] : c.changed) {
        if (status) {
            expected[id] = *status;
        } else {
            expected.erase(id);
        }
    }
    EXPECT_EQ(seeded.statuses(), expected);
    // Every status change by the manager clears the record's error; a record the command did
    // not touch keeps everything.
    for (const auto& record : manager.records()) {
        // For example, resuming or pausing "dl-f" must also drop its seeded error text.
        if (c.changed.contains(record.id)) {
            EXPECT_FALSE(record.error.has_value()) << record.id;
        } else {
            const auto old = std::find_if(before.begin(), before.end(),
                                          [&](const auto& r) { return r.id == record.id; });
            ASSERT_NE(old, before.end());
            // A record the command did not name must be identical in every field, not just in its
            // status.
            EXPECT_EQ(record, *old);
        }
    }
    for (const auto& file : c.files_gone) {
        EXPECT_FALSE(fs::exists(seeded.expand(file))) << file;
    }
    // Files of downloads that stay, and every completed file, are kept.
    for (const char* kept : {"{dl}/c.bin", "{dl}/p.bin", "{dl}/f.bin"}) {
        if (std::find(c.files_gone.begin(), c.files_gone.end(), kept) == c.files_gone.end()) {
            EXPECT_TRUE(fs::exists(seeded.expand(kept))) << kept;
        }
    }
    std::vector<std::string> opened;
    for (const auto& path : c.opened) {
        opened.push_back(seeded.expand(path));
    }
    std::vector<std::string> calls;
    // Waits up to five seconds for as many opener calls as the case expects; the arguments must
    // then match in order.
    for (const auto& call : opener.wait_for_calls(opened.size(), 5s)) {
        calls.push_back(call.argument);
    }
    EXPECT_EQ(calls, opened);
}

using S = DownloadStatus;
// Reads as "removed" in the table's changed maps.
constexpr std::optional<DownloadStatus> kRemoved = std::nullopt;

// Each case runs on its own seeded manager. The blank-id cases use whitespace-only ids, yet "
// dl-p" with a leading space is looked up as written and not found. Resume all counts only the
// paused and failed records (2). Cancel incomplete removes the four unfinished ones and deletes
// their files but never c.bin. Opening the folder of a record with no file yet opens the folder
// its output would be in. The last argument supplies each case's test name.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTexts,
    testing::Values(
        // PauseDownload
        CommandCase{
            "pause, blank id", command::PauseDownload{" \t"}, {"status: Select a download first."}},
        CommandCase{"pause, unknown id",
                    command::PauseDownload{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"pause, id used exactly",
                    command::PauseDownload{" dl-p"},
                    {"status: Selected download not found."}},
        CommandCase{"pause, completed",
                    command::PauseDownload{"dl-c"},
                    {"status: Completed downloads cannot be paused."}},
        CommandCase{"pause, failed without a job",
                    command::PauseDownload{"dl-f"},
                    {"status: Download marked as paused."},
                    {{"dl-f", S::Paused}},
                    true},
        CommandCase{"pause, queued",
                    command::PauseDownload{"dl-q"},
                    {"status: Download marked as paused."},
                    {{"dl-q", S::Paused}},
                    true},
        CommandCase{"pause, cancelled",
                    command::PauseDownload{"dl-x"},
                    {"status: Download marked as paused."},
                    {{"dl-x", S::Paused}},
                    true},
        // ResumeDownload
        CommandCase{
            "resume, blank id", command::ResumeDownload{""}, {"status: Select a download first."}},
        CommandCase{"resume, unknown id",
                    command::ResumeDownload{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"resume, completed",
                    command::ResumeDownload{"dl-c"},
                    {"status: This download is already completed."}},
        CommandCase{"resume, cancelled",
                    command::ResumeDownload{"dl-x"},
                    {"status: This download was cancelled. Start it again as a new download."}},
        CommandCase{
            "resume, paused", command::ResumeDownload{"dl-p"}, {}, {{"dl-p", S::Running}}, true},
        CommandCase{
            "resume, failed", command::ResumeDownload{"dl-f"}, {}, {{"dl-f", S::Running}}, true},
        CommandCase{
            "resume, queued", command::ResumeDownload{"dl-q"}, {}, {{"dl-q", S::Running}}, true},
        // CancelDownload
        CommandCase{
            "cancel, blank id", command::CancelDownload{" "}, {"status: Select a download first."}},
        CommandCase{"cancel, unknown id",
                    command::CancelDownload{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"cancel, paused",
                    command::CancelDownload{"dl-p"},
                    {"status: Download cancelled and removed from list.",
                     "log: Cancelled and removed: {dl}/p.bin"},
                    {{"dl-p", kRemoved}},
                    true,
                    {"{dl}/p.bin", "{dl}/p.bin.vdm.json"}},
        CommandCase{"cancel, completed keeps the file",
                    command::CancelDownload{"dl-c"},
                    {"status: Download cancelled and removed from list.",
                     "log: Cancelled and removed: {dl}/c.bin"},
                    {{"dl-c", kRemoved}},
                    true},
        // PauseAll, ResumeAll, CancelIncomplete, ClearCompleted
        CommandCase{
            "pause all, no jobs", command::PauseAll{}, {"status: No active downloads to pause."}},
        CommandCase{
            "resume all",
            command::ResumeAll{},
            {"status: Resumed 2 download(s).", "log: Resumed all paused/failed downloads: 2"},
            {{"dl-p", S::Running}, {"dl-f", S::Running}},
            true},
        CommandCase{
            "cancel incomplete",
            command::CancelIncomplete{},
            {"status: Cancelled and deleted 4 incomplete download(s).",
             "log: Cancelled all incomplete downloads: 4"},
            {{"dl-p", kRemoved}, {"dl-f", kRemoved}, {"dl-x", kRemoved}, {"dl-q", kRemoved}},
            true,
            {"{dl}/p.bin", "{dl}/p.bin.vdm.json", "{dl}/f.bin"}},
        CommandCase{"clear completed",
                    command::ClearCompleted{},
                    {"status: Cleared 1 completed download(s) from the list. Files were kept.",
                     "log: Cleared completed downloads from history: 1"},
                    {{"dl-c", kRemoved}},
                    true},
        // OpenFile, OpenFolder
        CommandCase{"open file, blank id",
                    command::OpenFile{""},
                    {"status: Select a completed download first."}},
        CommandCase{"open file, unknown id",
                    command::OpenFile{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"open file, not completed",
                    command::OpenFile{"dl-p"},
                    {"status: Only completed downloads can be opened."}},
        CommandCase{"open file",
                    command::OpenFile{"dl-c"},
                    {"status: Opening file."},
                    {},
                    false,
                    {},
                    {"{dl}/c.bin"}},
        CommandCase{"open folder, blank id",
                    command::OpenFolder{"  "},
                    {"status: Select a download first."}},
        CommandCase{"open folder, unknown id",
                    command::OpenFolder{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"open folder of a file not created yet",
                    command::OpenFolder{"dl-q"},
                    {"status: Opening folder."},
                    {},
                    false,
                    {},
                    {"{dl}"}},
        CommandCase{"open folder of a cancelled download",
                    command::OpenFolder{"dl-x"},
                    {"status: Opening folder."},
                    {},
                    false,
                    {},
                    {"{dl}"}},
        // RemoveFromList
        CommandCase{"remove, blank id",
                    command::RemoveFromList{""},
                    {"status: Select a completed download first."}},
        CommandCase{"remove, unknown id",
                    command::RemoveFromList{"dl-none"},
                    {"status: Selected download not found."}},
        CommandCase{"remove, failed",
                    command::RemoveFromList{"dl-f"},
                    {"status: Remove From List is for completed downloads. Use Cancel + Delete "
                     "for incomplete downloads."}},
        CommandCase{"remove, completed",
                    command::RemoveFromList{"dl-c"},
                    {"status: Download removed from list. File was kept.",
                     "log: Removed from list, kept file: {dl}/c.bin"},
                    {{"dl-c", kRemoved}},
                    true}),
    test::CaseName{});

// Commands on downloads whose jobs are running.
class LiveJobs : public testing::Test {
  protected:
    // Starts a download whose job stays in its first request, and gives its id once that
    // request has reached the server.
    std::string start_slow(const std::string& name) {
        // The two empty options and the empty list leave everything but the URL to the manager's
        // defaults.
        manager_.run(command::StartDownload{slow_url(name), std::nullopt, std::nullopt, {}});
        // Waits until the server has logged this download's request, so the job is known to be
        // inside its first request before the test acts on it.
        const bool asked = test::eventually([&] {
            for (const auto& request : server->requests()) {
                if (request.path == slow_path(name)) {
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(asked) << name;
        // The id is read from the front of the list, where these tests take a newly started record
        // to be.
        return manager_.records().front().id;
    }

    ManagerHarness manager_;
};

// A pause that reaches a live job answers differently from the table's "marked as paused", which
// is the answer for records without a job.
TEST_F(LiveJobs, PauseAbortsTheJobAndMarksTheRecord) {
    const std::string id = start_slow("live-pause");
    const auto events = manager_.run(command::PauseDownload{id});
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Download paused. Resume will continue from saved metadata."));
    EXPECT_FALSE(test::list_events(events).empty());
    // Checked only after the abort has actually reached the transfer, which shows the request the
    // server saw was dropped.
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Paused);
    // The job's request was given up: the abort reached the transfer.
    EXPECT_TRUE(server->wait_for_client_gone(slow_path("live-pause"), 10s));
    // No job is left under the id: a resume is accepted.
    const auto resumed = manager_.run(command::ResumeDownload{id});
    // An empty answer is how a resume is accepted; had the job entry stayed, the answer would have
    // been "already running".
    EXPECT_TRUE(manager_texts(resumed).empty());
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Running);
}

// A record left Running with no job behind it is treated like a paused one: the resume is silent,
// sends a list change and clears the old error. The second resume then finds the new job and is
// refused.
TEST_F(LiveJobs, StaleRunningRecordIsResumedLikeAPausedOne) {
    manager_.edit_records([](auto& records) {
        auto stale =
            test::seeded("dl-stale", slow_url("stale-resume"), "/x/s", DownloadStatus::Running);
        stale.error = "left over";
        records.push_back(stale);
    });
    const auto events = manager_.run(command::ResumeDownload{"dl-stale"});
    EXPECT_TRUE(manager_texts(events).empty());
    EXPECT_FALSE(test::list_events(events).empty());
    EXPECT_FALSE(manager_.record("dl-stale")->error.has_value());
    EXPECT_THAT(manager_texts(manager_.run(command::ResumeDownload{"dl-stale"})),
                ElementsAre("status: Selected download is already running."));
}

// While the job lives, resume and remove are both refused and the record stays Running.
TEST_F(LiveJobs, RunningDownloadsRefuseResumeAndRemoval) {
    const std::string id = start_slow("live-refuse");
    EXPECT_THAT(manager_texts(manager_.run(command::ResumeDownload{id})),
                ElementsAre("status: Selected download is already running."));
    EXPECT_THAT(manager_texts(manager_.run(command::RemoveFromList{id})),
                ElementsAre("status: Cannot remove a running download from the list. Pause or "
                            "cancel it first."));
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Running);
}

TEST_F(LiveJobs, CancelAbortsTheJobAndRemovesTheRecord) {
    const std::string id = start_slow("live-cancel.bin");
    // Read before the cancel, since the record it comes from is gone afterwards.
    const auto output = manager_.records().front().output_file;
    const auto events = manager_.run(command::CancelDownload{id});
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Download cancelled and removed from list.",
                            "log: Cancelled and removed: " + output));
    EXPECT_TRUE(manager_.records().empty());
    // The cancel must also drop the job's open request at the server.
    EXPECT_TRUE(server->wait_for_client_gone(slow_path("live-cancel.bin"), 10s));
    // Nothing of the job brings the record back.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(manager_.records().empty());
}

// PauseAll counts jobs, not records: two live jobs give a count of 2, while the Running record
// with no job is neither counted nor changed. A second PauseAll finds no jobs left.
TEST_F(LiveJobs, PauseAllCountsTheJobsAndLeavesStaleRecordsAlone) {
    const std::string first = start_slow("all-1");
    const std::string second = start_slow("all-2");
    manager_.edit_records([](auto& records) {
        records.push_back(
            test::seeded("dl-stale", slow_url("stale"), "/x", DownloadStatus::Running));
    });
    const auto events = manager_.run(command::PauseAll{});
    EXPECT_THAT(manager_texts(events), ElementsAre("status: Paused 2 active download(s).",
                                                   "log: Paused all active downloads: 2"));
    EXPECT_EQ(manager_.record(first)->status, DownloadStatus::Paused);
    EXPECT_EQ(manager_.record(second)->status, DownloadStatus::Paused);
    EXPECT_EQ(manager_.record("dl-stale")->status, DownloadStatus::Running);
    EXPECT_THAT(manager_texts(manager_.run(command::PauseAll{})),
                ElementsAre("status: No active downloads to pause."));
}

// ResumeAll takes the two paused records only. The download that already has a job, the queued
// record and the Running record without a job are all left as they are.
TEST_F(LiveJobs, ResumeAllTakesPausedAndFailedButNotQueuedStaleOrRunning) {
    const std::string running = start_slow("ra-running");
    manager_.edit_records([](auto& records) {
        records.push_back(test::seeded("dl-p1", slow_url("ra-p1"), "/x/1", DownloadStatus::Paused));
        records.push_back(test::seeded("dl-p2", slow_url("ra-p2"), "/x/2", DownloadStatus::Paused));
        records.push_back(test::seeded("dl-q", slow_url("ra-q"), "/x/3", DownloadStatus::Queued));
        records.push_back(
            test::seeded("dl-stale", slow_url("ra-stale"), "/x/4", DownloadStatus::Running));
    });
    const auto events = manager_.run(command::ResumeAll{});
    EXPECT_THAT(manager_texts(events), ElementsAre("status: Resumed 2 download(s).",
                                                   "log: Resumed all paused/failed downloads: 2"));
    EXPECT_EQ(manager_.record("dl-p1")->status, DownloadStatus::Running);
    EXPECT_EQ(manager_.record("dl-p2")->status, DownloadStatus::Running);
    EXPECT_EQ(manager_.record("dl-q")->status, DownloadStatus::Queued);
    // Both resumed downloads have live jobs now; PauseAll finds them with the first one.
    EXPECT_THAT(
        manager_texts(manager_.run(command::PauseAll{})),
        ElementsAre("status: Paused 3 active download(s).", "log: Paused all active downloads: 3"));
    EXPECT_EQ(manager_.record(running)->status, DownloadStatus::Paused);
}

// Only the live download is incomplete here, so the count is 1 and the completed record survives.
// The job's request is dropped at the server, and afterwards neither another CancelIncomplete nor
// a PauseAll finds anything, so the job table is empty too.
TEST_F(LiveJobs, CancelIncompleteStopsEveryJobFirst) {
    const std::string id = start_slow("ci-live.bin");
    const auto output = manager_.records().front().output_file;
    manager_.edit_records([](auto& records) {
        records.push_back(
            test::seeded("dl-c", slow_url("ci-c"), "/x/c", DownloadStatus::Completed));
    });
    const auto events = manager_.run(command::CancelIncomplete{});
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Cancelled and deleted 1 incomplete download(s).",
                            "log: Cancelled all incomplete downloads: 1"));
    ASSERT_EQ(manager_.records().size(), 1U);
    EXPECT_EQ(manager_.records()[0].id, "dl-c");
    EXPECT_TRUE(server->wait_for_client_gone(slow_path("ci-live.bin"), 10s));
    EXPECT_THAT(manager_texts(manager_.run(command::CancelIncomplete{})),
                ElementsAre("status: No incomplete downloads to cancel."));
    EXPECT_THAT(manager_texts(manager_.run(command::PauseAll{})),
                ElementsAre("status: No active downloads to pause."));
}

// A job may record "Completed" just before a pause reaches it: the finished download is not
// turned back into a paused one.
TEST_F(LiveJobs, PausingAJobThatHasJustCompletedKeepsTheRecordCompleted) {
    // Two jobs are started; the first one's record is then marked Completed behind the manager's
    // back, as a finishing job would do.
    const std::string id = start_slow("just-done");
    const std::string other = start_slow("still-running");
    manager_.edit_records([&](auto& records) {
        for (auto& record : records) {
            if (record.id == id) {
                record.status = DownloadStatus::Completed;
            }
        }
    });
    // The pause is refused on the record's status, but the job itself is still stopped: its
    // request is dropped at the server.
    EXPECT_THAT(manager_texts(manager_.run(command::PauseDownload{id})),
                ElementsAre("status: Completed downloads cannot be paused."));
    EXPECT_EQ(manager_.record(id)->status, DownloadStatus::Completed);
    EXPECT_TRUE(server->wait_for_client_gone(slow_path("just-done"), 10s));

    // Same again for PauseAll: the count of 2 covers both live jobs, yet only the still-running
    // record becomes Paused while the completed one keeps its status.
    const std::string third = start_slow("done-before-pause-all");
    manager_.edit_records([&](auto& records) {
        for (auto& record : records) {
            if (record.id == third) {
                record.status = DownloadStatus::Completed;
            }
        }
    });
    EXPECT_THAT(
        manager_texts(manager_.run(command::PauseAll{})),
        ElementsAre("status: Paused 2 active download(s).", "log: Paused all active downloads: 2"));
    EXPECT_EQ(manager_.record(third)->status, DownloadStatus::Completed);
    EXPECT_EQ(manager_.record(other)->status, DownloadStatus::Paused);
}

// A job that has recorded its outcome ("Failed") but not yet ended is replaced when its
// download starts again: the earlier task is not aborted by that, and the new one is the job
// that the commands now reach.
TEST_F(LiveJobs, RestartingADownloadWhoseJobHasNotEndedReplacesTheEntry) {
    // Each request waits a second and the download then fails, so the earlier job, which
    // nobody stops, comes to its own end within the test.
    const std::string path = "/replaced?delay_ms=1000&ranges=0&status=500&head=500";
    // Counts every logged request whose path equals this one exactly, from both the earlier job
    // and the new one.
    const auto asked = [&] {
        std::size_t count = 0;
        for (const auto& request : server->requests()) {
            count += request.path == path ? 1 : 0;
        }
        return count;
    };
    manager_.run(command::StartDownload{server->url(path), std::nullopt, std::nullopt, {}});
    const std::string id = manager_.records().front().id;
    ASSERT_TRUE(test::eventually([&] { return asked() == 1; }));
    // Stands for the job having recorded its failure while its task has not yet ended.
    manager_.edit_records([&](auto& records) {
        records.front().status = DownloadStatus::Failed;
        records.front().error = "recorded by the job";
    });
    // Starting the same URL again reuses the existing record instead of adding a second one, and
    // its new job sends the second request.
    EXPECT_THAT(manager_texts(manager_.run(
                    command::StartDownload{server->url(path), std::nullopt, std::nullopt, {}})),
                ElementsAre("status: Existing matching download found. Resuming it instead of "
                            "creating a duplicate."));
    EXPECT_TRUE(test::eventually([&] { return asked() == 2; }));
    // The earlier job's request is still open: dropping its entry did not abort it.
    EXPECT_FALSE(server->wait_for_client_gone(path, 300ms));
    // The commands now reach the new job: resume is refused as already running, and the pause
    // stops that job.
    EXPECT_THAT(manager_texts(manager_.run(command::ResumeDownload{id})),
                ElementsAre("status: Selected download is already running."));
    EXPECT_THAT(manager_texts(manager_.run(command::PauseDownload{id})),
                ElementsAre("status: Download paused. Resume will continue from saved metadata."));
    EXPECT_TRUE(server->wait_for_client_gone(path, 10s));
    const auto paused = manager_.record(id);
    EXPECT_EQ(paused->status, DownloadStatus::Paused);

    // The earlier job goes on with its probes and its failing transfer (HEAD, the range probe,
    // the GET); its fence was closed when it was replaced, so its failure is never recorded
    // over the paused record.
    EXPECT_TRUE(test::eventually([&] { return asked() == 4; }));
    std::this_thread::sleep_for(1500ms);
    // After 1.5 more seconds there is still no fifth request, and the record is exactly the paused
    // snapshot, so the old job's failure never overwrote it.
    EXPECT_EQ(asked(), 4U);
    EXPECT_EQ(manager_.record(id), paused);
}

// A job that has ended leaves the table before the next command; until its task has ended
// (a moment after its last event), it still counts as running.
TEST_F(LiveJobs, EndedJobsArePrunedBeforeTheNextCommand) {
    // A 5000-byte download that completes normally.
    manager_.run(command::StartDownload{
        server->url("/pruned.bin?size=5000"), std::nullopt, std::nullopt, {}});
    const std::string done = manager_.records().front().id;
    // A download whose server answers 404 to both the probe and the transfer, so it ends Failed.
    manager_.run(command::StartDownload{
        server->url("/gone.bin?size=5000&ranges=0&status=404&head=404"), std::nullopt, 1, {}});
    const std::string failed = manager_.records().front().id;
    ASSERT_TRUE(manager_.wait_for(test::is_finished(done)));
    ASSERT_TRUE(manager_.wait_for(test::is_failed(failed)));

    // Retried because a job whose last event has arrived may still count as running for a moment;
    // once it has been pruned, the completed record answers "already completed".
    EXPECT_TRUE(test::eventually([&] {
        return manager_texts(manager_.run(command::ResumeDownload{done})) ==
               std::vector<std::string>{"status: This download is already completed."};
    }));
    // The failed one is accepted for a resume, and runs (and fails) again.
    const std::size_t mark = manager_.history_size();
    EXPECT_TRUE(test::eventually(
        [&] { return manager_texts(manager_.run(command::ResumeDownload{failed})).empty(); }));
    EXPECT_TRUE(manager_.wait_for(test::is_failed(failed), 30s, mark));
}

// Failures to delete partial files are told and the records go all the same.
TEST(DeletionFailures, CancelTellsAndRemovesTheRecord) {
    test::TempDir place;
    const fs::path blocked = place / "blocked.bin";
    // A directory with something inside sits where the output file should be, so deleting it as a
    // file fails.
    fs::create_directories(blocked / "inside");  // a folder that cannot be deleted as a file
    ManagerHarness manager(
        {test::seeded("dl-1", slow_url("b1"), blocked.string(), DownloadStatus::Paused)});
    const auto events = manager.run(command::CancelDownload{"dl-1"});
    const auto texts = manager_texts(events);
    // The failure log line comes first, ahead of the usual status and log pair; only its start is
    // compared because the system's error text follows.
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_THAT(texts[0], testing::StartsWith("log: Failed to delete incomplete files: Failed to "
                                              "delete incomplete file: " +
                                              blocked.string()));
    EXPECT_EQ(texts[1], "status: Download cancelled and removed from list.");
    EXPECT_EQ(texts[2], "log: Cancelled and removed: " + blocked.string());
    // The record is removed even though its file could not be deleted.
    EXPECT_TRUE(manager.records().empty());
}

// One record's file cannot be deleted and the other's can. The failure is logged with the path it
// concerns, the count still includes both records (2), the deletable file is gone and both records
// are removed.
TEST(DeletionFailures, CancelIncompleteTellsEachAndGoesOn) {
    test::TempDir place;
    const fs::path blocked = place / "blocked.bin";
    const fs::path fine = place / "fine.bin";
    fs::create_directories(blocked / "inside");
    test::write_file(fine, "part");
    ManagerHarness manager(
        {test::seeded("dl-1", slow_url("b1"), blocked.string(), DownloadStatus::Paused),
         test::seeded("dl-2", slow_url("b2"), fine.string(), DownloadStatus::Failed)});
    const auto texts = manager_texts(manager.run(command::CancelIncomplete{}));
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_THAT(texts[0], testing::StartsWith(
                              "log: Failed to delete incomplete files for " + blocked.string() +
                              ": Failed to delete incomplete file: " + blocked.string()));
    EXPECT_EQ(texts[1], "status: Cancelled and deleted 2 incomplete download(s).");
    EXPECT_EQ(texts[2], "log: Cancelled all incomplete downloads: 2");
    EXPECT_FALSE(fs::exists(fine));
    EXPECT_TRUE(manager.records().empty());
}

// OpenFile and OpenFolder beyond the table.
class Opening : public testing::Test {
  protected:
    // Adds a record straight into the list and hands back the id, for use in a single expression.
    std::string seed(const std::string& id, const fs::path& output, DownloadStatus status) {
        manager_.edit_records([&](auto& records) {
            records.push_back(test::seeded(id, slow_url(id), output.string(), status));
        });
        return id;
    }
    std::vector<std::string> texts(ManagerCommand command) {
        return manager_texts(manager_.run(std::move(command)));
    }

    test::TempDir place_;
    ManagerHarness manager_;
};

// A completed record whose file is missing, and a paused record whose parent folder does not
// exist. Each command answers with the missing path (the file itself, or the output's parent), and
// the opener is never started.
TEST_F(Opening, MissingFileAndFolderAreTold) {
    test::FakeOpener opener;
    seed("dl-1", place_ / "gone.bin", DownloadStatus::Completed);
    seed("dl-2", place_ / "no" / "such" / "x.bin", DownloadStatus::Paused);
    EXPECT_THAT(texts(command::OpenFile{"dl-1"}),
                ElementsAre("status: File does not exist: " + (place_ / "gone.bin").string()));
    EXPECT_THAT(texts(command::OpenFolder{"dl-2"}),
                ElementsAre("status: Folder does not exist: " + (place_ / "no" / "such").string()));
    EXPECT_TRUE(opener.calls().empty());
}

// An output path that is itself a folder is opened as it stands; a bare file name with no parent
// opens the working folder with "." appended.
TEST_F(Opening, FolderIsTheOutputItselfWhenItIsOneAndTheWorkingFolderWithoutParent) {
    test::FakeOpener opener;
    fs::create_directories(place_ / "a folder");
    seed("dl-1", place_ / "a folder", DownloadStatus::Completed);
    seed("dl-2", "no-parent.bin", DownloadStatus::Paused);
    EXPECT_THAT(texts(command::OpenFolder{"dl-1"}), ElementsAre("status: Opening folder."));
    EXPECT_THAT(texts(command::OpenFolder{"dl-2"}), ElementsAre("status: Opening folder."));
    // The two openers run side by side, so their notes may come in either order.
    std::vector<std::string> opened;
    for (const auto& call : opener.wait_for_calls(2, 5s)) {
        opened.push_back(call.argument);
    }
    EXPECT_THAT(opened, testing::UnorderedElementsAre((place_ / "a folder").string(),
                                                      (fs::current_path() / ".").string()));
}

TEST_F(Opening, OpenerThatCannotStartIsTold) {
    // Keeps any opener off PATH for this test, so starting one fails.
    test::NoOpenerOnPath no_opener;
    test::write_file(place_ / "done.bin", "x");
    seed("dl-1", place_ / "done.bin", DownloadStatus::Completed);
    EXPECT_THAT(texts(command::OpenFile{"dl-1"}),
                ElementsAre("status: Failed to open file: Failed to launch xdg-open"));
    EXPECT_THAT(texts(command::OpenFolder{"dl-1"}),
                ElementsAre("status: Failed to open folder: Failed to launch xdg-open"));
}

// The saves of the list that fail while the disk is full are not the last word: once it takes
// writes again, the list reaches the file though nothing changes any more.
TEST(StoreSaves, AFailedSaveIsRetriedUntilOneLands) {
    // Failed records with no job, so each pause changes only the record and leaves the saving of
    // the list to the manager.
    const std::vector<std::string> ids = {"dl-1", "dl-2", "dl-3"};
    std::vector<DownloadRecord> records;
    for (const auto& id : ids) {
        records.push_back(test::seeded(id, slow_url(id), "/nowhere/" + id, DownloadStatus::Failed));
    }
    ManagerHarness manager(records);
    const fs::path store = manager.data_dir() / "downloads.json";
    const std::string before = test::read_file(store);
    {
        // StoreWrites counts the attempted and the completed saves in the data folder; the file
        // size limit stands for the full disk. Both last until the end of this block.
        test::StoreWrites writes(manager.data_dir());
        test::FileSizeLimit full(64);
        for (const auto& id : ids) {
            EXPECT_THAT(manager_texts(manager.run(command::PauseDownload{id})),
                        ElementsAre("status: Download marked as paused."));
        }
        // The disk stays full until the save of the changes has been tried.
        EXPECT_TRUE(test::eventually([&] { return writes.tried() > 0; }));
        EXPECT_EQ(writes.landed(), 0U);
        EXPECT_EQ(test::read_file(store), before);
    }
    // No command follows the lifting of the limit, so the list can only reach the file through a
    // save the manager retries on its own. It must hold all three records, each Paused.
    EXPECT_TRUE(test::eventually(
        [&] {
            auto saved = parse_download_store(test::read_file(store));
            return saved.ok() && saved->downloads.size() == ids.size() &&
                   std::all_of(saved->downloads.begin(), saved->downloads.end(),
                               [](const DownloadRecord& record) {
                                   return record.status == DownloadStatus::Paused;
                               });
        },
        30s))
        << test::read_file(store);
}

// SaveSettings.
TEST(SaveSettings, NormalisesSavesAndHandsTheNewSettingsToLaterDownloads) {
    ManagerHarness manager;
    test::TempDir elsewhere;
    Config wanted = manager.settings();
    // Values outside the accepted ranges: max_connections 4 is below default_connections 16 and is
    // raised to 16; a stall timeout of 1 becomes 3, and a retry count of 0 becomes 1.
    wanted.default_connections = 16;
    wanted.max_connections = 4;
    wanted.stall_timeout_secs = 1;
    wanted.retry_count = 0;
    wanted.download_dir = (elsewhere / "new place").string();
    Config normalized = wanted;
    normalized.max_connections = 16;
    normalized.stall_timeout_secs = 3;
    normalized.retry_count = 1;

    const auto events = manager.run(command::SaveSettings{wanted});
    ASSERT_FALSE(events.empty());
    // The Settings event comes first in the answer and carries the normalised values, not the ones
    // sent.
    const auto* settings = std::get_if<ui_event::Settings>(&events[0]);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->settings, normalized);
    const fs::path file = manager.data_dir() / "config.toml";
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Settings saved successfully.",
                            "log: Settings updated and saved to " + file.string()));
    const std::string saved = test::read_file(file);
    // The saved file holds the normalised values as well.
    EXPECT_THAT(saved, testing::HasSubstr("max_connections = 16\n"));
    EXPECT_THAT(saved, testing::HasSubstr("stall_timeout_secs = 3\n"));

    // A download started after the save is placed in the new folder, so the new settings reach
    // later downloads.
    manager.run(command::StartDownload{slow_url("after-save.bin"), std::nullopt, std::nullopt, {}});
    EXPECT_EQ(manager.records().front().output_file,
              (elsewhere / "new place" / "after-save.bin").string());
}

// A whitespace-only folder is replaced by the default download folder.
TEST(SaveSettings, BlankFolderBecomesTheDefault) {
    ManagerHarness manager;
    Config wanted = manager.settings();
    wanted.download_dir = "  ";
    const auto events = manager.run(command::SaveSettings{wanted});
    ASSERT_FALSE(events.empty());
    const auto* settings = std::get_if<ui_event::Settings>(&events[0]);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->settings.download_dir, default_download_dir());
}

TEST(SaveSettings, FailureIsALogLineAndTheOldSettingsStay) {
    ManagerHarness manager;
    // The data folder's place is taken by a file, so nothing can be saved there.
    fs::create_directories(manager.data_dir().parent_path());
    test::write_file(manager.data_dir(), "in the way");
    Config wanted = manager.settings();
    wanted.download_dir = (manager.scratch() / "never used").string();

    const auto events = manager.run(command::SaveSettings{wanted});
    const auto texts = manager_texts(events);
    // A failed save gives exactly one text, a log line, and no Settings event.
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_THAT(texts[0], testing::StartsWith("log: Failed to save settings: "));
    for (const auto& event : events) {
        EXPECT_FALSE(std::holds_alternative<ui_event::Settings>(event));
    }
    // The old download folder is still the one used, so the rejected settings did not take effect.
    manager.run(command::StartDownload{slow_url("kept-old.bin"), std::nullopt, std::nullopt, {}});
    EXPECT_EQ(manager.records().front().output_file,
              (manager.download_dir() / "kept-old.bin").string());
}

}  // namespace
}  // namespace vadm
