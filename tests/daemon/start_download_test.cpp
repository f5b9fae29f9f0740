// StartDownload and PromptDownload through the manager's command channel, with real jobs
// against the scriptable local test server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/manager_harness.hpp"
#include "daemon/manager_loop.hpp"
#include "daemon/manager_state.hpp"
#include "download_store/store_json.hpp"
#include "support/case_names.hpp"
#include "support/test_server.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::manager_texts;
using test::ManagerHarness;
using testing::ElementsAre;
namespace fs = std::filesystem;

// One server for the whole file; each test asks for its own paths.
class WithServer : public testing::Test {
  protected:
    // Google Test calls this before the first test of each suite built on this fixture, and
    // TearDownTestSuite after that suite's last test, so server_ is set in every test body. Tests
    // share the server, so each test uses paths of its own to keep its requests apart from the
    // others' in the server's log.
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // A download whose job stays in its first request for a minute: it is running, and it
    // writes nothing.
    static std::string slow_path(const std::string& name) { return "/" + name + "?delay_ms=60000"; }
    // The full URL for slow_path on the shared server. Tests use it when they need a job that
    // stays Running and never writes, so the duplicate checks and name checks see a live download
    // whose file does not exist yet.
    static std::string slow_url(const std::string& name) { return server_->url(slow_path(name)); }
    // The size query sets the body length. Tests compare the finished file with
    // test::pattern_bytes(0, size), so a completed download is checked byte for byte and not just
    // by its status.
    static std::string quick_url(const std::string& name, int size) {
        return server_->url("/" + name + "?size=" + std::to_string(size));
    }
    // The headers of the first request the server saw for a path.
    static std::optional<test::LoggedRequest> first_request(const std::string& path_prefix) {
        // This stays nullopt if no logged request matches before test::eventually gives up, so
        // callers must ASSERT_TRUE the result. The return value of eventually is ignored here.
        std::optional<test::LoggedRequest> found;
        // The manager command returns before its job sends anything, so the log is polled until a
        // matching request appears. starts_with lets callers pass a path without its query string.
        test::eventually([&] {
            for (const auto& request : server_->requests()) {
                if (request.path.starts_with(path_prefix)) {
                    // Copies the first match in the order requests() lists them and stops the
                    // poll.
                    found = request;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Builds a StartDownload with its third member left empty. With no output, the manager picks
    // the name itself; with no headers, the record's own headers decide, as the resume tests show.
    static command::StartDownload start(std::string url,
                                        std::optional<std::string> output = std::nullopt,
                                        std::optional<RequestHeaders> headers = std::nullopt) {
        return command::StartDownload{std::move(url), std::move(output), std::nullopt,
                                      std::move(headers)};
    }

    // Whether the manager counts a live job for the id.
    static bool has_live_job(ManagerHarness& manager, const std::string& id) {
        // Probes by sending ResumeDownload: a live job makes the manager answer with exactly this
        // one status text. The probe is itself a command, so tests use it only where they expect
        // the job to be live.
        return manager_texts(manager.run(command::ResumeDownload{id})) ==
               std::vector<std::string>{"status: Selected download is already running."};
    }

    static std::unique_ptr<test::TestServer> server_;
};

// The static member needs one definition outside the class. It is null outside a suite's run.
std::unique_ptr<test::TestServer> WithServer::server_;

using ManagerLoop = WithServer;

TEST_F(ManagerLoop, FirstSendsTheRecoveredListThenTheSettings) {
    // Stored as Running with a speed, as a job that was cut off leaves it. The first list must
    // show it as Paused with speed 0, because no job exists after a load.
    auto interrupted = test::seeded("dl-1", slow_url("a"), "/x/a", DownloadStatus::Running);
    interrupted.speed_bps = 1234.5;
    auto paused = test::seeded("dl-2", slow_url("b"), "/x/b", DownloadStatus::Paused);
    // The harness starts the loop with these records already loaded, so its first events come from
    // the load and not from any command.
    ManagerHarness manager({interrupted, paused});

    // Waiting for Settings makes sure both of the first two events are in history before they are
    // read.
    ASSERT_TRUE(manager.wait_for(
        [](const UiEvent& e) { return std::holds_alternative<ui_event::Settings>(e); }));
    const auto& events = manager.history();
    ASSERT_GE(events.size(), 2U);
    const auto* list = std::get_if<ui_event::DownloadList>(&events[0]);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->downloads.size(), 2U);
    EXPECT_EQ(list->downloads[0].status, DownloadStatus::Paused);
    EXPECT_EQ(list->downloads[0].speed_bps, 0.0);
    // The record stored as Paused passes through the load unchanged, field for field. Only the
    // interrupted one is rewritten.
    EXPECT_EQ(list->downloads[1], paused);
    const auto* settings = std::get_if<ui_event::Settings>(&events[1]);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->settings, manager.settings());
}

TEST_F(ManagerLoop, EndsWhenEveryCommandSenderIsGoneAndLeavesJobsRunning) {
    ManagerHarness manager;
    // Each request waits a while and the download then fails: the job has an end of its own.
    const std::string path = "/left-running?delay_ms=1500&ranges=0&status=500&head=500";
    manager.run(start(server_->url(path)));
    ASSERT_EQ(manager.records().size(), 1U);
    const std::string id = manager.records()[0].id;
    // stop ends the loop while the job is still waiting on its first request.
    manager.stop();  // fails the test when the loop does not end
    // The job was not aborted by the loop's end: its request is still open at the server, and
    // it goes on to record its outcome.
    EXPECT_FALSE(server_->wait_for_client_gone(path, 300ms));
    // The long limit leaves room for the 1.5 s server delay on each request the job makes before
    // it records the failure.
    EXPECT_TRUE(manager.wait_for(test::is_failed(id), 30s));
    EXPECT_EQ(manager.record(id)->status, DownloadStatus::Failed);
}

// Start-up awaits the loop inside a task of its own, handing the state over in the await.
rt::Task<void> await_loop_inside(ManagerState state) {
    // run_manager_loop takes the state by value. The state is moved into the loop's task, and the
    // task is moved into the await, so this task owns both until the loop ends.
    auto loop = run_manager_loop(std::move(state));
    co_await std::move(loop);
}

TEST(ManagerLoopAwaited, RunsAndEndsWhenAwaitedInsideAnotherTask) {
    test::TempDir home;
    // Points the config home into the temporary folder, so loading state reads and writes no user
    // configuration.
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (home / "config").string());
    rt::Runtime runtime(2);
    auto [commands, command_receiver] = rt::make_channel<ManagerCommand>();
    auto [ui_events, ui_receiver] = rt::make_channel<UiEvent>();
    // block_on finishes loading before the loop exists. A failed load is reported through the
    // error's report() text.
    auto state = runtime.block_on(load_manager_state(test::test_settings(home / "dl"),
                                                     std::move(command_receiver), ui_events));
    ASSERT_TRUE(state.ok()) << state.error().report();
    auto loop = rt::spawn(runtime.executor(), await_loop_inside(std::move(state).value()));
    {
        // Moving commands into this inner block's sender means the last command sender is
        // destroyed when the block closes. That is what lets the loop end, so loop.is_finished()
        // can become true.
        auto sender = std::move(commands);
        // The example.com URL is never fetched: a prompt only sends an event back to the window.
        ASSERT_TRUE(sender.send(command::PromptDownload{
            "p-1", "https://example.com/a.bin", std::nullopt, std::nullopt, {}}));
    }
    ASSERT_TRUE(test::eventually([&] { return loop.is_finished(); }));
    std::vector<std::string> kinds;
    // Drains every event the loop sent. try_recv returns empty once the channel holds no more.
    while (auto event = ui_receiver.try_recv()) {
        // index() is the alternative's position in UiEvent. The expected strings therefore follow
        // that type's declaration order, which the comment below names event by event.
        kinds.push_back(std::to_string(event->index()));
    }
    // DownloadList, Settings, BrowserPrompt, Status.
    EXPECT_THAT(kinds, ElementsAre("3", "4", "5", "0"));
}

using StartDownload = WithServer;

TEST_F(StartDownload, BlankUrlIsRefusedWithALogLine) {
    ManagerHarness manager;
    // Spaces and a tab only: the URL is empty once trimmed, so it is refused before any record or
    // list change is made.
    const auto events = manager.run(start(" \t "));
    EXPECT_THAT(manager_texts(events), ElementsAre("log: URL cannot be empty."));
    EXPECT_TRUE(test::list_events(events).empty());
    EXPECT_TRUE(manager.records().empty());
}

TEST_F(StartDownload, NewDownloadIsSavedAndListedBeforeItsJobRunsToTheEnd) {
    ManagerHarness manager;
    const std::string url = quick_url("files/new.bin", 300000);
    // The surrounding spaces and newline are trimmed, so the record stores url exactly, as the
    // next checks show.
    const auto events = manager.run(start("  " + url + "\n"));
    // The manager itself says nothing for a new download; its job announces it.
    EXPECT_TRUE(manager_texts(events).empty());

    const auto records = manager.records();
    ASSERT_EQ(records.size(), 1U);
    const DownloadRecord& record = records[0];
    EXPECT_EQ(record.url, url);
    // With no name given, the file takes the last segment of the URL's path, "new.bin", inside the
    // download folder.
    EXPECT_EQ(record.output_file, (manager.download_dir() / "new.bin").string());
    EXPECT_THAT(record.id, testing::MatchesRegex("dl-[0-9]+"));
    EXPECT_TRUE(record.request_headers.empty());
    EXPECT_FALSE(record.error.has_value());

    // The first change of the list after the command adds the record as "Running", and only
    // it.
    const auto changes = test::list_events(events);
    // Only list changes are looked at. The first one must add this single record, with nothing
    // removed or changed.
    ASSERT_FALSE(changes.empty());
    const auto* added = std::get_if<ui_event::DownloadChanges>(&changes[0]);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->removed.empty());
    EXPECT_TRUE(added->changed.empty());
    ASSERT_EQ(added->added.size(), 1U);
    EXPECT_EQ(added->added[0].id, record.id);
    EXPECT_EQ(added->added[0].status, DownloadStatus::Running);
    EXPECT_TRUE(manager.wait_for(test::is_status("Starting download: " + url)));

    // Waits for the job's own finish event before reading the file, because the command returns
    // while the job is still running.
    ASSERT_TRUE(manager.wait_for(test::is_finished(record.id)));
    EXPECT_EQ(test::read_file(record.output_file), test::pattern_bytes(0, 300000));
    const auto done = manager.record(record.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, DownloadStatus::Completed);
    // Saved: the file on disk holds the record too, a moment later.
    EXPECT_TRUE(test::eventually(
        [&] { return manager.saved_text().find(record.id) != std::string::npos; }));

    // The same URL without the spaces finds the record: completed, so a new copy follows.
    const auto again = manager.run(start(url));
    EXPECT_THAT(manager_texts(again),
                ElementsAre("status: This URL was already completed. Saving the new download as "
                            "a new copy."));
    const auto after = manager.records();
    // The list is newest first: the copy is at index 0 and the completed record, unchanged, is at
    // 1.
    ASSERT_EQ(after.size(), 2U);
    EXPECT_NE(after[0].id, record.id);
    // new.bin now exists on disk, so the copy is numbered before its extension: "new (1).bin".
    EXPECT_EQ(after[0].output_file, (manager.download_dir() / "new (1).bin").string());
    EXPECT_EQ(after[1], *done);
    ASSERT_TRUE(manager.wait_for(test::is_finished(after[0].id)));
    EXPECT_EQ(test::read_file(after[0].output_file), test::pattern_bytes(0, 300000));
}

// A server's reply that quotes bytes which are no UTF-8 fails its download; the failure text
// keeps them as U+FFFD, and the list still saves then and after.
TEST_F(StartDownload, AFailureQuotingAServersBadBytesDoesNotStopLaterSaves) {
    ManagerHarness manager;
    // The reason phrase and the Content-Range value carry raw bytes that are not UTF-8. The range
    // the server sends back does not fit the request, so the job fails and quotes that value.
    const std::string bad_url = server_->url(
        "/bad.bin?size=4096&reason=Partial%FF%FEContent&content_range=bytes%20%FF%FE-4095/4096");
    manager.run(start(bad_url));
    const auto started = manager.records();
    ASSERT_EQ(started.size(), 1U);
    const std::string bad_id = started[0].id;
    const auto failed = manager.wait_for(test::is_failed(bad_id));
    ASSERT_TRUE(failed);
    const std::string error = std::get<ui_event::Failed>(*failed).error;
    // Each of the two bad bytes appears as one U+FFFD in the UTF-8 failure text.
    EXPECT_NE(error.find("got bytes \uFFFD\uFFFD-4095/4096"), std::string::npos) << error;

    const std::string good_url = quick_url("good.bin", 2048);
    manager.run(start(good_url));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 2U);
    // Newest first, so the good download is at index 0.
    const std::string good_id = records[0].id;
    ASSERT_TRUE(manager.wait_for(test::is_finished(good_id)));

    // What a restart would load: both records, the completed one and the failure's text.
    const fs::path store_file = manager.data_dir() / "downloads.json";
    std::optional<DownloadStore> stored;
    // Saving is asynchronous, so the file is re-read and re-parsed until both records are in it
    // and the good one is Completed. reset() keeps an earlier parse from standing in for a later
    // failed one.
    EXPECT_TRUE(test::eventually([&] {
        stored.reset();
        if (auto read = parse_download_store(test::read_file(store_file))) {
            stored = std::move(read).value();
        }
        return stored && stored->downloads.size() == 2 &&
               stored->downloads[0].status == DownloadStatus::Completed;
    })) << test::read_file(store_file);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->downloads.size(), 2U);
    EXPECT_EQ(stored->downloads[0].id, good_id);
    EXPECT_EQ(stored->downloads[1].id, bad_id);
    EXPECT_EQ(stored->downloads[1].status, DownloadStatus::Failed);
    // The stored error equals the event's text, so the U+FFFD replacement survives the JSON round
    // trip and the bad bytes never stop the store being written.
    EXPECT_EQ(stored->downloads[1].error, error);
}

// Queued, paused and failed copies are resumed instead of duplicated, into their own output
// file; headers that come with the command replace the record's.
struct ResumeCase {
    // The stored status of the seeded record. Each of Queued, Paused and Failed must be resumed.
    DownloadStatus status;
    // Whether the command carries its own headers, which then replace the record's.
    bool command_headers;
};

// Gives each case a readable name. The instantiation below turns that name into a test name
// through case_label.
void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << status_name(c.status) << (c.command_headers ? " with headers" : " without headers");
}

class ResumesInsteadOfDuplicating : public WithServer,
                                    public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumesInsteadOfDuplicating, TheExistingRecordRunsAgain) {
    const auto [status, command_headers] = GetParam();
    // Each case gets its own path, so first_request finds this case's request and never one from
    // another case on the shared server.
    const std::string path =
        "/resume-" + std::string(status_name(status)) + (command_headers ? "-h" : "-n");
    const std::string url = server_->url(path + "?delay_ms=60000");
    // The output is left empty here and set once the harness exists, because the download folder
    // is only known then.
    auto old = test::seeded("dl-7", url, "", status);
    old.request_headers = {{"X-Record", "own"}};
    // Only the Failed case carries an error. A resume must clear it, as the check on error shows.
    old.error =
        status == DownloadStatus::Failed ? std::optional<std::string>("it broke") : std::nullopt;
    // Bytes already fetched: the resume must keep the count and not start again from zero.
    old.downloaded_bytes = 10;
    ManagerHarness manager({old}, {});
    // Give the record a place in this manager's download folder.
    const std::string output = (manager.download_dir() / "old.bin").string();
    manager.edit_records([&](auto& records) { records[0].output_file = output; });

    const RequestHeaders sent = {{"X-Command", "sent"}};
    // The padded URL still matches the record. The other name is ignored, because a resumed record
    // keeps its own output file.
    const auto events = manager.run(start(" " + url + " ", "another-name.bin",
                                          command_headers ? std::optional(sent) : std::nullopt));
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Existing matching download found. Resuming it instead of "
                            "creating a duplicate."));
    ASSERT_FALSE(test::list_events(events).empty());

    const auto records = manager.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].id, "dl-7");
    EXPECT_EQ(records[0].status, DownloadStatus::Running);
    EXPECT_FALSE(records[0].error.has_value());
    EXPECT_EQ(records[0].output_file, output);
    EXPECT_EQ(records[0].downloaded_bytes, 10U);
    // Command headers replace the record's set entirely. Without them, the record's own headers
    // stay.
    EXPECT_EQ(records[0].request_headers, command_headers ? sent : old.request_headers);

    // The job runs with the chosen headers.
    const auto request = first_request(path);
    ASSERT_TRUE(request);
    if (command_headers) {
        EXPECT_EQ(request->header("X-Command"), "sent");
        // X-Record is missing from the request, so the headers are replaced and not merged.
        EXPECT_FALSE(request->header("X-Record"));
    } else {
        EXPECT_EQ(request->header("X-Record"), "own");
    }
    EXPECT_TRUE(has_live_job(manager, "dl-7"));
}

// All three resumable statuses, each with and without command headers: six cases.
INSTANTIATE_TEST_SUITE_P(Statuses, ResumesInsteadOfDuplicating,
                         testing::Values(ResumeCase{DownloadStatus::Queued, false},
                                         ResumeCase{DownloadStatus::Queued, true},
                                         ResumeCase{DownloadStatus::Paused, false},
                                         ResumeCase{DownloadStatus::Paused, true},
                                         ResumeCase{DownloadStatus::Failed, false},
                                         ResumeCase{DownloadStatus::Failed, true}),
                         [](const auto& tested) {
                             // case_label turns the printed text, which contains spaces, into a
                             // name Google Test accepts.
                             return test::case_label(testing::PrintToString(tested.param));
                         });

TEST_F(StartDownload, StaleRunningRecordResumesWithItsOwnHeaders) {
    const std::string url = server_->url("/stale?delay_ms=60000");
    // Seeded as Paused and then edited to Running with an error below, so it becomes a Running
    // record that has no job behind it.
    auto old = test::seeded("dl-5", url, "/nowhere/stale.bin", DownloadStatus::Paused);
    old.request_headers = {{"X-Record", "own"}};
    ManagerHarness manager({old});
    // As a job that ended without recording its outcome leaves it.
    manager.edit_records([](auto& records) {
        records[0].status = DownloadStatus::Running;
        records[0].error = "left over";
    });

    // Unlike the Queued, Paused and Failed cases, a stale Running record ignores the command's
    // headers and keeps its own, as the checks below show.
    const auto events = manager.run(start(url, std::nullopt, RequestHeaders{{"X-Command", "x"}}));
    EXPECT_THAT(manager_texts(events), ElementsAre("status: Resuming existing stale download."));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].status, DownloadStatus::Running);
    // The leftover error is cleared when the record is resumed.
    EXPECT_FALSE(records[0].error.has_value());
    EXPECT_EQ(records[0].request_headers, old.request_headers);
    const auto request = first_request("/stale");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("X-Record"), "own");
    EXPECT_FALSE(request->header("X-Command"));
    EXPECT_TRUE(has_live_job(manager, "dl-5"));
}

TEST_F(StartDownload, RunningDownloadIsNotStartedTwice) {
    ManagerHarness manager;
    const std::string url = slow_url("twice");
    manager.run(start(url));
    const auto before = manager.records();
    ASSERT_EQ(before.size(), 1U);

    // A different name and different headers change nothing while the job is live, as the final
    // check on records() shows.
    const auto events = manager.run(start(url, "other.bin", RequestHeaders{{"X-A", "b"}}));
    EXPECT_THAT(manager_texts(events), ElementsAre("status: This URL is already downloading.",
                                                   "log: Duplicate blocked: " + url));
    // The record, as it is, follows the two texts.
    ASSERT_FALSE(events.empty());
    // The last event re-sends the unchanged record as a change, after the two texts.
    const auto* resent = std::get_if<ui_event::DownloadChanges>(&events.back());
    ASSERT_NE(resent, nullptr);
    ASSERT_EQ(resent->changed.size(), 1U);
    EXPECT_EQ(resent->changed[0].id, before[0].id);
    EXPECT_EQ(manager.records(), before);
}

TEST_F(StartDownload, CommandsRunOneAtATimeSoRapidDuplicatesAreAllCaught) {
    ManagerHarness manager;
    const std::string url = slow_url("rapid");
    // send queues each command without waiting for it. Then run adds a fifth one.
    for (int i = 0; i < 4; ++i) {
        manager.send(start(url));
    }
    // The events returned here include the texts of the four commands queued before it: one start
    // creates the record and the other four each hit it, so the text appears four times.
    const auto events = manager.run(start(url));
    EXPECT_EQ(manager.records().size(), 1U);
    const auto texts = manager_texts(events);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "status: This URL is already downloading."),
              4);
}

TEST_F(StartDownload, CancelledRecordIsNeverMatched) {
    const std::string url = slow_url("cancelled");
    // A Cancelled record with the same URL is ignored: the command creates a new record, and no
    // text is sent.
    const auto old = test::seeded("dl-3", url, "/nowhere/c.bin", DownloadStatus::Cancelled);
    ManagerHarness manager({old});
    const auto events = manager.run(start(url));
    EXPECT_TRUE(manager_texts(events).empty());
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_NE(records[0].id, "dl-3");
    EXPECT_EQ(records[0].status, DownloadStatus::Running);
    // The cancelled record stays as it was, now second in the newest-first list.
    EXPECT_EQ(records[1], old);
}

TEST_F(StartDownload, DownloadsStartedWithinOneMillisecondGetTheirOwnIds) {
    ManagerHarness manager;
    // Six starts in quick succession. The six ids must still be distinct, which the set's size
    // checks.
    for (int i = 0; i < 5; ++i) {
        manager.send(start(slow_url("ids-" + std::to_string(i))));
    }
    manager.run(start(slow_url("ids-last")));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 6U);
    std::set<std::string> ids;
    for (const auto& record : records) {
        ids.insert(record.id);
    }
    EXPECT_EQ(ids.size(), 6U);
}

// Where a new download's file goes.
struct OutputCase {
    const char* label;
    // A nullopt output name means none is sent, so the name comes from the URL.
    std::optional<std::string> output_name;  // "{scratch}" stands for a folder of the test
    const char* url_path;
    std::vector<std::string> existing;  // files already in the download folder
    // Placeholders are replaced by expand with the harness's folders before comparing.
    std::string expected;               // "{dl}" and "{scratch}" are the folders
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.label;
}

class OutputNames : public WithServer, public testing::WithParamInterface<OutputCase> {};

// Replaces only the first occurrence of each placeholder. Each case uses each placeholder at most
// once.
std::string expand(std::string text, const ManagerHarness& manager) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{dl}", manager.download_dir().string()},
          {"{scratch}", manager.scratch().string()}}) {
        if (const auto at = text.find(key); at != std::string::npos) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

TEST_P(OutputNames, RecordPointsAtTheChosenPath) {
    const OutputCase& c = GetParam();
    ManagerHarness manager;
    // Both folders are made first, so the existing files can be written and the absolute case has
    // a real folder to point into.
    fs::create_directories(manager.download_dir());
    fs::create_directories(manager.scratch() / "elsewhere");
    for (const auto& name : c.existing) {
        // Existing files hold placeholder content. Only whether they exist matters for numbering.
        test::write_file(manager.download_dir() / name, "old");
    }
    std::optional<std::string> output;
    if (c.output_name) {
        output = expand(*c.output_name, manager);
    }
    // The delay is added after any query the case already has, so the job stays in its first
    // request and writes no file of its own.
    const std::string url =
        server_->url(std::string(c.url_path) +
                     (std::string(c.url_path).find('?') == std::string::npos ? "?delay_ms=60000"
                                                                             : "&delay_ms=60000"));
    manager.run(start(url, output));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 1U) << c.label;
    EXPECT_EQ(records[0].output_file, expand(c.expected, manager)) << c.label;
}

// Taken names are numbered before the last extension. A relative name with a folder is kept as
// given. Blank or missing names fall back to the URL's last segment, or download.bin for a bare
// "/". Percent escapes are kept. A ".vdm.json" companion counts only together with its file.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNames,
    testing::Values(
        OutputCase{"bare name", "setup.exe", "/a/x.bin", {}, "{dl}/setup.exe"},
        OutputCase{"trimmed name", "  setup.exe  ", "/a/x.bin", {}, "{dl}/setup.exe"},
        OutputCase{"absolute",
                   "{scratch}/elsewhere/setup.exe",
                   "/a/x.bin",
                   {},
                   "{scratch}/elsewhere/setup.exe"},
        OutputCase{"relative with a folder", "sub/setup.exe", "/a/x.bin", {}, "sub/setup.exe"},
        OutputCase{"blank name", "   ", "/a/report.pdf", {}, "{dl}/report.pdf"},
        OutputCase{"from the URL", std::nullopt, "/a/report.pdf?v=2", {}, "{dl}/report.pdf"},
        OutputCase{"URL ending in a slash", std::nullopt, "/files/", {}, "{dl}/files"},
        OutputCase{"URL without a path", std::nullopt, "/", {}, "{dl}/download.bin"},
        OutputCase{"escapes kept", std::nullopt, "/a%20b.zip", {}, "{dl}/a%20b.zip"},
        OutputCase{"taken name", "taken.iso", "/a/x.bin", {"taken.iso"}, "{dl}/taken (1).iso"},
        OutputCase{"taken names",
                   std::nullopt,
                   "/x/report.pdf",
                   {"report.pdf", "report (1).pdf"},
                   "{dl}/report (2).pdf"},
        // Only the record that made a file continues it, never a new download.
        OutputCase{"a file with its metadata is taken too",
                   "kept.iso",
                   "/a/x.bin",
                   {"kept.iso", "kept.iso.vdm.json"},
                   "{dl}/kept (1).iso"},
        OutputCase{"a companion name is taken",
                   "x.iso.vdm.json",
                   "/a/x.bin",
                   {},
                   "{dl}/x.iso.vdm (1).json"},
        OutputCase{"metadata without its file",
                   "meta.iso",
                   "/a/x.bin",
                   {"meta.iso.vdm.json"},
                   "{dl}/meta.iso"}),
    test::CaseName{});

// Three live jobs ask for the same name. Because the list is newest first, records[2] was started
// first and gets the plain name.
TEST_F(StartDownload, NameOfARunningDownloadIsNumberedEvenBeforeItsFileExists) {
    ManagerHarness manager;
    // The jobs sit in their first request, so none of the files exists yet.
    manager.run(start(slow_url("first"), "same.bin"));
    manager.run(start(slow_url("second"), "same.bin"));
    manager.run(start(slow_url("third"), "same.bin"));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[2].output_file, (manager.download_dir() / "same.bin").string());
    EXPECT_EQ(records[1].output_file, (manager.download_dir() / "same (1).bin").string());
    EXPECT_EQ(records[0].output_file, (manager.download_dir() / "same (2).bin").string());
}

TEST_F(StartDownload, PausedRecordsNameIsTakenButACompletedOnesIsNot) {
    const auto paused = test::seeded("dl-1", slow_url("p"), "", DownloadStatus::Paused);
    const auto done = test::seeded("dl-2", slow_url("d"), "", DownloadStatus::Completed);
    ManagerHarness manager({paused, done});
    manager.edit_records([&](auto& records) {
        // The outputs are set after the harness exists, because the download folder is only known
        // then.
        records[0].output_file = (manager.download_dir() / "paused.bin").string();
        records[1].output_file = (manager.download_dir() / "done.bin").string();
    });
    manager.run(start(slow_url("new-1"), "paused.bin"));
    manager.run(start(slow_url("new-2"), "done.bin"));
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 4U);
    // The list is newest first: index 1 is the download started with "paused.bin". The Paused
    // record still holds that name, so the new one is numbered.
    EXPECT_EQ(records[1].output_file, (manager.download_dir() / "paused (1).bin").string());
    // The completed download's file is gone from disk, so its name is free again.
    EXPECT_EQ(records[0].output_file, (manager.download_dir() / "done.bin").string());
}

TEST_F(StartDownload, UnparsableUrlNeedsAnOutputName) {
    ManagerHarness manager;
    // Without a name, the manager must parse the URL to derive one, and the parse fails. Nothing
    // is stored.
    const auto refused = manager.run(start("not a url"));
    EXPECT_THAT(manager_texts(refused), ElementsAre("log: Invalid URL"));
    EXPECT_TRUE(manager.records().empty());

    // With a name the manager does not parse the URL; the job fails on it.
    const auto accepted = manager.run(start("not a url", "named.bin"));
    EXPECT_TRUE(manager_texts(accepted).empty());
    const auto records = manager.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].output_file, (manager.download_dir() / "named.bin").string());
    ASSERT_TRUE(manager.wait_for(test::is_failed(records[0].id)));
    EXPECT_EQ(manager.record(records[0].id)->status, DownloadStatus::Failed);
}

TEST_F(StartDownload, DownloadFolderThatCannotBeCreatedIsReported) {
    test::TempDir blocker;
    // A regular file sits where a parent folder is needed, so the download folder below it cannot
    // be created.
    test::write_file(blocker / "file", "not a folder");
    const std::string folder = (blocker / "file" / "VaDM").string();
    ManagerHarness manager({}, [&](Config& settings) { settings.download_dir = folder; });
    const auto events = manager.run(start(slow_url("nofolder")));
    EXPECT_THAT(manager_texts(events),
                ElementsAre("log: Failed to create download directory: " + folder));
    EXPECT_TRUE(manager.records().empty());
}

TEST_F(StartDownload, MissingDownloadFolderIsCreated) {
    test::TempDir base;
    const fs::path folder = base / "a" / "b" / "VaDM";
    ManagerHarness manager({}, [&](Config& settings) { settings.download_dir = folder.string(); });
    manager.run(start(slow_url("mkdir.bin")));
    // Every missing level of a/b/VaDM is created before the record is made.
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(manager.records().size(), 1U);
    EXPECT_EQ(manager.records()[0].output_file, (folder / "mkdir.bin").string());
}

// PromptDownload only asks the window; nothing is stored.
struct PromptCase {
    const char* label;
    std::string url;
    std::optional<std::string> filename;
    std::optional<std::string> expected_filename;
    std::optional<std::string> expected_suggestion;
};

void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.label;
}

// This suite has no server fixture: a prompt fetches nothing and stores nothing.
class PromptDownload : public testing::TestWithParam<PromptCase> {};

TEST_P(PromptDownload, SendsTheRequestBackForConfirmation) {
    const PromptCase& c = GetParam();
    ManagerHarness manager;
    // A header with an empty name is passed back exactly as received, next to the cookie.
    const RequestHeaders headers = {{"Cookie", "k=v"}, {"", "kept as received"}};
    const auto events = manager.run(
        command::PromptDownload{"prompt-42", "  " + c.url + " ", c.filename, 3, headers});
    ASSERT_FALSE(events.empty()) << c.label;
    const auto* prompt = std::get_if<ui_event::BrowserPrompt>(&events[0]);
    ASSERT_NE(prompt, nullptr) << c.label;
    EXPECT_EQ(prompt->prompt_id, "prompt-42");
    EXPECT_EQ(prompt->url, c.url);
    // A given name is trimmed. A name made only of spaces becomes none.
    EXPECT_EQ(prompt->filename, c.expected_filename) << c.label;
    // The suggestion comes from the URL's last path segment, or "download.bin" for a bare host, or
    // is none when the URL does not parse.
    EXPECT_EQ(prompt->suggested_filename, c.expected_suggestion) << c.label;
    EXPECT_EQ(prompt->connections, 3U);
    EXPECT_EQ(prompt->request_headers, headers);
    EXPECT_THAT(manager_texts(events),
                ElementsAre("status: Download intercepted. Waiting for confirmation."));
    EXPECT_TRUE(manager.records().empty());
    // No downloads.json is written at all, so a prompt never touches the store.
    EXPECT_FALSE(fs::exists(manager.data_dir() / "downloads.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptDownload,
                         testing::Values(PromptCase{"name given", "https://example.com/a/file.zip",
                                                    " setup.exe ", "setup.exe", "setup.exe"},
                                         PromptCase{"name of spaces",
                                                    "https://example.com/a/file.zip", "   ",
                                                    std::nullopt, "file.zip"},
                                         PromptCase{"no name", "https://example.com/a/file.zip?x=1",
                                                    std::nullopt, std::nullopt, "file.zip"},
                                         PromptCase{"no name, bare host", "https://example.com",
                                                    std::nullopt, std::nullopt, "download.bin"},
                                         PromptCase{"no name, no URL", "not a url", std::nullopt,
                                                    std::nullopt, std::nullopt}),
                         test::CaseName{});

TEST(PromptDownloadRefusal, BlankUrlIsALogLine) {
    ManagerHarness manager;
    const auto events =
        manager.run(command::PromptDownload{"prompt-1", "  ", "a.bin", std::nullopt, {}});
    EXPECT_THAT(manager_texts(events), ElementsAre("log: Prompt download URL cannot be empty."));
    for (const auto& event : events) {
        EXPECT_FALSE(std::holds_alternative<ui_event::BrowserPrompt>(event));
    }
}

}  // namespace
}  // namespace vadm
