// Manager events applied to the real window: status line, log, details strip, rows, settings,
// the confirmation form, and the two shared objects.
#include "main/ui_events.hpp"

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bridge_fixture.hpp"
#include "ui/download_rows_model.hpp"

namespace vadm::test {
namespace {

// The four values of the details strip.
struct Strip {
    // Compared exactly by the defaulted ==. Expected values such as 0.425F must therefore match
    // what the code computes bit for bit.
    float progress;
    std::string percent;
    std::string downloaded;
    std::string speed;

    friend bool operator==(const Strip&, const Strip&) = default;
    // Lets gtest print both strips when an EXPECT_EQ on them fails.
    friend std::ostream& operator<<(std::ostream& out, const Strip& s) {
        return out << s.progress << " | " << s.percent << " | " << s.downloaded << " | " << s.speed;
    }
};

// What the strip shows once the selection is cleared: zero progress, the placeholder text, and
// zero bytes and speed.
const Strip kNoSelection{0.0F, "No download selected", "Downloaded: 0 B / 0 B", "Speed: 0 B/s"};

class UiEventTest : public BridgeTest {
  protected:
    // Sends one event as a one-element delivery, with the weak window handle and the fixture's
    // shared cache and pending prompts.
    void apply(UiEvent event) { apply_ui_events({std::move(event)}, weak(), cache_, prompts_); }

    Strip strip() {
        return {window().get_progress(), window().get_percent_text(),
                window().get_downloaded_text(), window().get_speed_text()};
    }

    // Plants known values in the strip, so a test can tell whether an event touched it.
    void set_strip(const Strip& s) {
        window().set_progress(s.progress);
        window().set_percent_text(s.percent);
        window().set_downloaded_text(s.downloaded);
        window().set_speed_text(s.speed);
    }

    static ui_event::DownloadList list(std::vector<DownloadRecord> records) {
        return ui_event::DownloadList{std::move(records)};
    }
};

TEST_F(UiEventTest, StatusSetsTheStatusLine) {
    apply(ui_event::Status{"Download started: f.iso"});
    EXPECT_EQ(window().get_status_text(), "Download started: f.iso");
    // An empty status string is set as is and clears the line.
    apply(ui_event::Status{""});
    EXPECT_EQ(window().get_status_text(), "");
}

TEST_F(UiEventTest, LogLinesAreAppendedWithoutALeadingBreak) {
    apply(ui_event::LogLine{"first"});
    EXPECT_EQ(window().get_log_text(), "first");
    apply(ui_event::LogLine{"second"});
    EXPECT_EQ(window().get_log_text(), "first\nsecond");

    // A log holding only whitespace counts as empty, so the next line replaces it instead of
    // following a break.
    window().set_log_text(" \n\t");
    apply(ui_event::LogLine{"fresh"});
    EXPECT_EQ(window().get_log_text(), "fresh");
}

// Worked rows: 425/1000 gives 0.425 and "42.5%". 1536.9 B/s over 1024 shows "1.50 KB/s". A total
// of 0 gives progress 0, with 5000 B shown as 4.88 KB. Downloaded above total is held at 1.0. NaN
// and negative speeds show as 0 B/s. 1 MiB of 1 GiB is 1/1024, shown rounded as "0.1%". The 1e40
// speed shows 17179869184.00 GB/s, which is 2^64 B/s in GB units.
TEST_F(UiEventTest, ProgressOfTheSelectedDownloadFillsTheStrip) {
    struct Case {
        std::uint64_t downloaded;
        std::uint64_t total;
        double speed;
        Strip strip;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {425, 1000, 1536.9, {0.425F, "42.5%", "Downloaded: 425 B / 1000 B", "Speed: 1.50 KB/s"}},
        {5000, 0, 10.0, {0.0F, "0.0%", "Downloaded: 4.88 KB / 0 B", "Speed: 10 B/s"}},
        {3072, 2048, 0.0, {1.0F, "100.0%", "Downloaded: 3.00 KB / 2.00 KB", "Speed: 0 B/s"}},
        {1, 2, nan, {0.5F, "50.0%", "Downloaded: 1 B / 2 B", "Speed: 0 B/s"}},
        {1, 4, -2048.0, {0.25F, "25.0%", "Downloaded: 1 B / 4 B", "Speed: 0 B/s"}},
        {1048576,
         1073741824,
         1e40,
         {1.0F / 1024.0F, "0.1%", "Downloaded: 1.00 MB / 1.00 GB", "Speed: 17179869184.00 GB/s"}},
    };
    // Progress reaches the strip only when its id equals this selection.
    window().set_selected_id("dl-1");
    for (const Case& c : cases) {
        apply(ui_event::Progress{"dl-1", c.downloaded, c.total, c.speed});
        EXPECT_EQ(strip(), c.strip);
    }
}

TEST_F(UiEventTest, ProgressNeverTouchesTheRowsNorAnotherDownloadsStrip) {
    apply(list({make_record("dl-1", "/d/a.bin", DownloadStatus::Running, 10, 100, 5.0),
                make_record("dl-2", "/d/b.bin", DownloadStatus::Running, 20, 100, 5.0)}));
    const std::vector<ui::DownloadRowData> rows = window().get_download_rows();
    window().set_selected_id("dl-1");
    const Strip before{0.125F, "12.5%", "Downloaded: shown", "Speed: shown"};
    set_strip(before);

    // Ids are matched exactly. Another id, a different case, or a trailing space all leave the
    // strip as planted.
    apply(ui_event::Progress{"dl-2", 90, 100, 1.0});
    apply(ui_event::Progress{"DL-1", 90, 100, 1.0});
    apply(ui_event::Progress{"dl-1 ", 90, 100, 1.0});
    EXPECT_EQ(strip(), before);

    apply(ui_event::Progress{"dl-1", 90, 100, 1.0});
    EXPECT_EQ(strip().percent, "90.0%");
    // Progress events change only the strip, never the row data.
    EXPECT_EQ(window().get_download_rows(), rows);
}

// Rows keep the list's order, not id order. A trailing slash is dropped from the shown name
// ("/d/sub/" shows "sub"). 512 of 2048 gives 25.0%.
TEST_F(UiEventTest, DownloadListFillsTheRowsInOrderAndTheCache) {
    const std::vector<DownloadRecord> records = {
        make_record("dl-3", "/d/new.iso", DownloadStatus::Running, 512, 2048, 1024.0),
        make_record("dl-2", "/d/sub/", DownloadStatus::Paused, 0, 0, 0.0),
        make_record("dl-1", "/d/old.mp3", DownloadStatus::Completed, 4096, 4096, 0.0),
    };
    apply(list(records));
    // The cache mirrors the list: each id maps to the record exactly as sent.
    EXPECT_EQ(cached({"dl-3", "dl-2", "dl-1"}),
              (std::vector<std::optional<DownloadRecord>>{records.begin(), records.end()}));
    const std::vector<ui::DownloadRowData> expected = {
        {"512 B / 2.00 KB", "new.iso", "dl-3", "25.0%", 0.25F, "1.00 KB/s", "Running"},
        {"0 B / 0 B", "sub", "dl-2", "0.0%", 0.0F, "0 B/s", "Paused"},
        {"4.00 KB / 4.00 KB", "old.mp3", "dl-1", "100.0%", 1.0F, "0 B/s", "Completed"},
    };
    EXPECT_EQ(window().get_download_rows(), expected);
    EXPECT_EQ(window().download_rows_model().rowCount(), 3);

    // An empty list empties the rows and the model and evicts every cached record.
    apply(list({}));
    EXPECT_TRUE(window().get_download_rows().empty());
    EXPECT_EQ(window().download_rows_model().rowCount(), 0);
    EXPECT_EQ(cached({"dl-3", "dl-2", "dl-1"}),
              std::vector<std::optional<DownloadRecord>>(3, std::nullopt));
}

// When only one record differs, the persistent model is patched: it sends a single dataChanged for
// that row, with no reset and no removal. Row 1 is dl-1, which moved from 1/4 to 3/4, so it shows
// 75.0%.
TEST_F(UiEventTest, DownloadListUpdatesThePersistentModelInPlace) {
    apply(list({make_record("dl-2", "/d/b", DownloadStatus::Running, 1, 4, 0.0),
                make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 4, 0.0)}));
    ui::DownloadRowsModel& model = window().download_rows_model();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);

    apply(list({make_record("dl-2", "/d/b", DownloadStatus::Running, 1, 4, 0.0),
                make_record("dl-1", "/d/a", DownloadStatus::Running, 3, 4, 0.0)}));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(window().get_download_rows().at(1).percent, "75.0%");
}

// The list holds dl-2 twice. The strip shows the first one (3/4 and 2048 B/s, so "2.00 KB/s"), not
// the later Failed duplicate, and the selection stays.
TEST_F(UiEventTest, DownloadListRefreshesTheStripOfTheSelectedDownload) {
    window().set_selected_id("dl-2");
    apply(list({make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 2, 9.0),
                make_record("dl-2", "/d/b", DownloadStatus::Running, 3, 4, 2048.0),
                make_record("dl-2", "/d/dup", DownloadStatus::Failed, 0, 4, 0.0)}));
    EXPECT_EQ(window().get_selected_id(), "dl-2");
    EXPECT_EQ(strip(), (Strip{0.75F, "75.0%", "Downloaded: 3 B / 4 B", "Speed: 2.00 KB/s"}));
}

// When the selected id is missing from a new list, the selection and the strip are cleared. An
// empty list counts as missing too.
TEST_F(UiEventTest, ASelectedDownloadLeavingTheListClearsTheSelectionAndTheStrip) {
    apply(list({make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 2, 9.0)}));
    window().set_selected_id("dl-1");
    set_strip({0.5F, "50.0%", "Downloaded: 1 B / 2 B", "Speed: 9 B/s"});

    apply(list({make_record("dl-9", "/d/z", DownloadStatus::Queued, 0, 0, 0.0)}));
    EXPECT_EQ(window().get_selected_id(), "");
    EXPECT_EQ(strip(), kNoSelection);

    window().set_selected_id("dl-9");
    set_strip({0.5F, "50.0%", "x", "y"});
    apply(list({}));
    EXPECT_EQ(window().get_selected_id(), "");
    EXPECT_EQ(strip(), kNoSelection);
}

// With nothing selected, a list leaves the strip exactly as it was.
TEST_F(UiEventTest, DownloadListWithoutASelectionLeavesTheStripAlone) {
    const Strip shown{0.25F, "25.0%", "Downloaded: before", "Speed: before"};
    set_strip(shown);
    apply(list({make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 2, 9.0)}));
    EXPECT_EQ(window().get_selected_id(), "");
    EXPECT_EQ(strip(), shown);
}

// Builds a changes event. The argument order is removed ids, changed records, added records.
ui_event::DownloadChanges changes(std::vector<std::string> removed,
                                  std::vector<DownloadRecord> changed,
                                  std::vector<DownloadRecord> added) {
    return ui_event::DownloadChanges{std::move(removed), std::move(changed), std::move(added)};
}

// The tiny byte counts let the expected row text be worked out by hand. For example, 3 of 4 bytes
// at 1024 B/s shows 75.0% and 1.00 KB/s.
TEST_F(UiEventTest, DownloadChangesReachTheRowsAndTheCacheById) {
    apply(list({make_record("dl-3", "/d/c.iso", DownloadStatus::Running, 1, 4, 0.0),
                make_record("dl-2", "/d/b.iso", DownloadStatus::Paused, 2, 4, 0.0),
                make_record("dl-1", "/d/a.iso", DownloadStatus::Completed, 4, 4, 0.0)}));
    ui::DownloadRowsModel& model = window().download_rows_model();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    DownloadRecord failed = make_record("dl-4", "/d/d.iso", DownloadStatus::Failed, 0, 100, 0.0);
    failed.error = "Failed to probe the server";
    // Removing the unknown dl-9 and changing the unknown dl-8 are both ignored. Added records go
    // to the top in the order given, dl-5 before dl-4. dl-3 is updated where it stands.
    apply(changes({"dl-2", "dl-9"},
                  {make_record("dl-3", "/d/c.iso", DownloadStatus::Running, 3, 4, 1024.0),
                   make_record("dl-8", "/d/x.iso", DownloadStatus::Running, 1, 2, 0.0)},
                  {make_record("dl-5", "/d/e.iso", DownloadStatus::Queued, 0, 0, 0.0), failed}));

    const std::vector<ui::DownloadRowData> expected = {
        {"0 B / 0 B", "e.iso", "dl-5", "0.0%", 0.0F, "0 B/s", "Queued"},
        {"0 B / 100 B", "d.iso", "dl-4", "0.0%", 0.0F, "0 B/s", "Failed"},
        {"3 B / 4 B", "c.iso", "dl-3", "75.0%", 0.75F, "1.00 KB/s", "Running"},
        {"4 B / 4 B", "a.iso", "dl-1", "100.0%", 1.0F, "0 B/s", "Completed"},
    };
    EXPECT_EQ(window().get_download_rows(), expected);
    // Changes patch the model and never reset it.
    EXPECT_EQ(resets.count(), 0);
    // dl-2 has left the cache. dl-8, known only from a change, was never inserted.
    EXPECT_EQ(cached({"dl-5", "dl-4", "dl-3", "dl-1", "dl-2", "dl-8"}),
              (std::vector<std::optional<DownloadRecord>>{
                  make_record("dl-5", "/d/e.iso", DownloadStatus::Queued, 0, 0, 0.0), failed,
                  make_record("dl-3", "/d/c.iso", DownloadStatus::Running, 3, 4, 1024.0),
                  make_record("dl-1", "/d/a.iso", DownloadStatus::Completed, 4, 4, 0.0),
                  std::nullopt, std::nullopt}));

    // A whole list after changes still replaces everything.
    apply(list({make_record("dl-1", "/d/a.iso", DownloadStatus::Completed, 4, 4, 0.0)}));
    EXPECT_EQ(window().get_download_rows().size(), 1U);
    EXPECT_EQ(cached({"dl-1", "dl-3", "dl-4", "dl-5"}),
              (std::vector<std::optional<DownloadRecord>>{
                  make_record("dl-1", "/d/a.iso", DownloadStatus::Completed, 4, 4, 0.0),
                  std::nullopt, std::nullopt, std::nullopt}));
}

// In this table, removals are applied before changes. A removed id that is then changed stays
// gone, while a removed id that is added again comes back. An added record with a known id
// replaces it as a change would. The expected cached byte counts are 1 from the base list and 3
// from moved_on.
TEST_F(UiEventTest, TheStripFollowsChangesOfTheSelectedDownloadAndClearsWhenItGoes) {
    const Strip marker{0.125F, "shown before", "Downloaded: before", "Speed: before"};
    const Strip three_quarters{0.75F, "75.0%", "Downloaded: 3 B / 4 B", "Speed: 2.00 KB/s"};
    const DownloadRecord moved_on =
        make_record("dl-1", "/d/a", DownloadStatus::Running, 3, 4, 2048.0);
    struct Case {
        const char* what;
        ui_event::DownloadChanges event;
        std::string selected;
        Strip strip;
        std::optional<std::uint64_t> cached_bytes;
    };
    const Case cases[] = {
        {"the selected changed", changes({}, {moved_on}, {}), "dl-1", three_quarters, 3},
        {"another changed",
         changes({}, {make_record("dl-2", "/d/b", DownloadStatus::Running, 2, 2, 0.0)}, {}), "dl-1",
         marker, 1},
        {"the selected removed", changes({"dl-1"}, {}, {}), "", kNoSelection, std::nullopt},
        {"another removed", changes({"dl-2"}, {}, {}), "dl-1", marker, 1},
        {"the selected resent", changes({}, {}, {moved_on}), "dl-1", three_quarters, 3},
        {"the selected removed and added again", changes({"dl-1"}, {}, {moved_on}), "dl-1",
         three_quarters, 3},
        {"the selected removed, then changed", changes({"dl-1"}, {moved_on}, {}), "", kNoSelection,
         std::nullopt},
        {"unknown ids",
         changes({"dl-9"}, {make_record("dl-8", "/d/z", DownloadStatus::Running, 1, 1, 0.0)}, {}),
         "dl-1", marker, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the same two-row list, selection and marker strip, so no
        // case depends on the one before.
        apply(list({make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 4, 9.0),
                    make_record("dl-2", "/d/b", DownloadStatus::Running, 1, 2, 3.0)}));
        window().set_selected_id("dl-1");
        set_strip(marker);
        apply(c.event);
        EXPECT_EQ(window().get_selected_id(), c.selected);
        EXPECT_EQ(strip(), c.strip);
        const std::optional<DownloadRecord> cached = cache_->find("dl-1");
        ASSERT_EQ(cached.has_value(), c.cached_bytes.has_value());
        if (cached) {
            EXPECT_EQ(cached->downloaded_bytes, *c.cached_bytes);
        }
        // A row selected in the window is found in the cache exactly when it is in the list.
        const std::vector<ui::DownloadRowData> rows = window().get_download_rows();
        EXPECT_EQ(std::any_of(rows.begin(), rows.end(),
                              [](const ui::DownloadRowData& r) { return r.id == "dl-1"; }),
                  cached.has_value());
    }
}

// Each 64-bit value shows as its low 32 bits read as signed. 4294967297 (2^32+1) shows 1,
// 4294967295 shows -1, 2147483648 shows the int32 minimum, and 8589934595 (2·2^32+3) shows 3. The
// folder is passed through byte for byte.
TEST_F(UiEventTest, SettingsReachTheWindowKeepingTheLow32Bits) {
    struct Case {
        Config settings;
        std::array<std::int32_t, 6> shown;
    };
    const std::vector<Case> cases = {
        {{8, 32, 4, 20, 5, 2, "/home/u/Downloads/VaDM"}, {8, 32, 4, 20, 5, 2}},
        {{4294967297ULL, 4294967295ULL, 2147483648ULL, 2147483647ULL, 0, 18446744073709551615ULL,
          "\xC3\xA9t\xC3\xA9"},
         {1, -1, std::numeric_limits<std::int32_t>::min(), 2147483647, 0, -1}},
        {{4294967296ULL, 64, 8589934595ULL, 3, 1, 1, ""}, {0, 64, 3, 3, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.download_dir);
        apply(ui_event::Settings{c.settings});
        // The six fields in Config order: default connections, max connections, chunk size, stall
        // timeout, retry count and retry delay.
        const std::array<std::int32_t, 6> shown = {
            window().get_default_connections(), window().get_max_connections(),
            window().get_chunk_size_mb(),       window().get_stall_timeout_secs(),
            window().get_retry_count(),         window().get_retry_delay_secs()};
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(window().get_download_dir(), c.settings.download_dir);
    }
}

// A prompt with a fixed URL, 6 connections and two headers. Only the id and the two names vary.
ui_event::BrowserPrompt prompt(std::string id, std::optional<std::string> filename,
                               std::optional<std::string> suggested) {
    return ui_event::BrowserPrompt{std::move(id),
                                   "https://files.test/get?id=7",
                                   std::move(filename),
                                   std::move(suggested),
                                   6,
                                   {{"Cookie", "s=1"}, {"Referer", "https://files.test/"}}};
}

// Worked cases: with neither name, the form uses "download.bin". The shown name prefers filename,
// while save-as prefers the suggested name. The category comes from the name's extension
// regardless of case (MKV gives Videos, EXE gives Programs). An empty filename is kept as the name
// and gives General.
TEST_F(UiEventTest, ABrowserPromptFillsAndShowsTheFormAndWaitsInThePendingPrompts) {
    struct Case {
        std::optional<std::string> filename;
        std::optional<std::string> suggested;
        std::string name;
        std::string save_as;
        std::string category;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "download.bin", "download.bin", "General"},
        {"Movie.MKV", std::nullopt, "Movie.MKV", "Movie.MKV", "Videos"},
        {std::nullopt, "SETUP.EXE", "SETUP.EXE", "SETUP.EXE", "Programs"},
        // The category follows the name, not the save-as name.
        {"notes.pdf", "bundle.tar.gz", "notes.pdf", "bundle.tar.gz", "Documents"},
        {"", "x.zip", "", "x.zip", "General"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "prompt-" + std::to_string(++n);
        SCOPED_TRACE(id);
        // Leftovers of an earlier form, which the prompt must reset.
        window().set_prompt_visible(false);
        window().set_prompt_folder("Programs");
        window().set_prompt_description("old");
        window().set_prompt_remember_path(true);
        window().set_prompt_file_size("10.00 MB");
        // The window is hidden first, to check that a prompt brings it back into view.
        window().window().hide();

        apply(prompt(id, c.filename, c.suggested));
        EXPECT_EQ(window().get_prompt_id(), id);
        EXPECT_EQ(window().get_prompt_url(), "https://files.test/get?id=7");
        EXPECT_EQ(window().get_prompt_file_name(), c.name);
        EXPECT_EQ(window().get_prompt_save_as(), c.save_as);
        EXPECT_EQ(window().get_prompt_category(), c.category);
        EXPECT_EQ(window().get_prompt_folder(), "");
        EXPECT_EQ(window().get_prompt_description(), "");
        EXPECT_FALSE(window().get_prompt_remember_path());
        EXPECT_EQ(window().get_prompt_file_size(), "");
        EXPECT_TRUE(window().get_prompt_visible());
        EXPECT_TRUE(window().window().is_visible());
        EXPECT_EQ(window().get_status_text(), "Download intercepted. Confirm save location.");

        // The pending entry is keyed by the prompt id and keeps the URL, both names, the
        // connection count and the headers for a later confirm.
        const std::optional<PendingPrompt> pending = prompts_->find(id);
        ASSERT_TRUE(pending.has_value());
        EXPECT_EQ(*pending,
                  (PendingPrompt{"https://files.test/get?id=7",
                                 c.filename,
                                 c.suggested,
                                 6,
                                 {{"Cookie", "s=1"}, {"Referer", "https://files.test/"}}}));
        // The prompt whose form this one replaced can no longer be answered.
        EXPECT_EQ(prompts_->size(), 1U);
    }
}

// A repeated id overwrites the stored entry, including its connections and headers. It also
// refills the form, discarding what was typed into save-as. "second.deb" falls under Programs.
TEST_F(UiEventTest, ASecondPromptWithTheSameIdReplacesTheEntryAndRefillsTheForm) {
    apply(prompt("prompt-1", "first.zip", std::nullopt));
    window().set_prompt_save_as("typed by the user");

    ui_event::BrowserPrompt again = prompt("prompt-1", std::nullopt, "second.deb");
    again.url = "https://files.test/second";
    again.connections = std::nullopt;
    again.request_headers = {};
    apply(again);

    EXPECT_EQ(prompts_->size(), 1U);
    EXPECT_EQ(
        prompts_->find("prompt-1"),
        (PendingPrompt{"https://files.test/second", std::nullopt, "second.deb", std::nullopt, {}}));
    EXPECT_EQ(window().get_prompt_id(), "prompt-1");
    EXPECT_EQ(window().get_prompt_url(), "https://files.test/second");
    EXPECT_EQ(window().get_prompt_file_name(), "second.deb");
    EXPECT_EQ(window().get_prompt_save_as(), "second.deb");
    EXPECT_EQ(window().get_prompt_category(), "Programs");
    EXPECT_TRUE(window().get_prompt_visible());
}

// Three hundred prompts, each carrying a 1 MiB cookie. Only the last one is stored, so memory
// holds one entry's headers however many prompts arrive.
TEST_F(UiEventTest, AFloodOfPromptsKeepsOnlyTheShownOneWithItsHeaders) {
    const std::string cookie(1024 * 1024, 'c');
    for (int n = 1; n <= 300; ++n) {
        ui_event::BrowserPrompt flood =
            prompt("prompt-" + std::to_string(n), "f.bin", std::nullopt);
        flood.request_headers = {{"Cookie", cookie}};
        apply(std::move(flood));
    }
    EXPECT_EQ(prompts_->size(), 1U);
    ASSERT_TRUE(prompts_->find("prompt-300").has_value());
    EXPECT_EQ(prompts_->find("prompt-300")->request_headers, (RequestHeaders{{"Cookie", cookie}}));
    EXPECT_EQ(window().get_prompt_id(), "prompt-300");
}

// However many lines a delivery brings, the log is read and written once: a log that grows
// long is not copied once per line.
TEST_F(UiEventTest, TheLogLinesOfADeliveryReachTheLogInOneWrite) {
    // The log starts as whitespace only, so the result has no leading break. The spy counts log
    // writes.
    window().set_log_text("  \n");
    QSignalSpy written(&quick(), SIGNAL(log_textChanged()));
    std::vector<UiEvent> delivery = {
        ui_event::LogLine{"first"},  ui_event::Finished{"dl-1"},
        ui_event::Status{"between"}, ui_event::Failed{"dl-2", "Failed to probe the server"},
        ui_event::LogLine{""},       ui_event::LogLine{"last"},
    };
    apply_ui_events(std::move(delivery), weak(), cache_, prompts_);
    // Finished adds "Download task finished.", Failed adds "Error: " plus its message, and an
    // empty log line leaves a blank line. The status event in the middle is still applied.
    EXPECT_EQ(window().get_log_text(),
              "first\nDownload task finished.\nError: Failed to probe the server\n\nlast");
    EXPECT_EQ(written.count(), 1);
    EXPECT_EQ(window().get_status_text(), "between");

    written.clear();
    apply_ui_events({ui_event::Status{"no log line"}}, weak(), cache_, prompts_);
    // A delivery with no log line never writes the log.
    EXPECT_EQ(written.count(), 0);
}

TEST_F(UiEventTest, FinishedShowsTheSelectedDownloadCompleteAndAlwaysLogs) {
    window().set_selected_id("dl-1");
    set_strip({0.5F, "50.0%", "Downloaded: 5 B / 10 B", "Speed: 3 B/s"});

    // Finished for an unselected id logs but leaves the strip.
    apply(ui_event::Finished{"dl-2"});
    EXPECT_EQ(strip(), (Strip{0.5F, "50.0%", "Downloaded: 5 B / 10 B", "Speed: 3 B/s"}));
    EXPECT_EQ(window().get_log_text(), "Download task finished.");

    apply(ui_event::Finished{"dl-1"});
    // For the selected id, the strip shows 1.0, "100%" (without the decimal that Progress uses)
    // and zero speed. The downloaded text and the status are untouched.
    EXPECT_EQ(strip(), (Strip{1.0F, "100%", "Downloaded: 5 B / 10 B", "Speed: 0 B/s"}));
    EXPECT_EQ(window().get_log_text(), "Download task finished.\nDownload task finished.");
    EXPECT_EQ(window().get_status_text(), "");
}

TEST_F(UiEventTest, FailedSetsTheStatusOnlyForTheSelectedDownloadAndAlwaysLogs) {
    window().set_selected_id("dl-1");
    window().set_status_text("Downloading");
    const Strip shown{0.5F, "50.0%", "Downloaded: 5 B / 10 B", "Speed: 3 B/s"};
    set_strip(shown);

    // A failure for an unselected id logs but keeps the status line.
    apply(ui_event::Failed{"dl-2", "Failed to probe the server"});
    EXPECT_EQ(window().get_status_text(), "Downloading");
    EXPECT_EQ(window().get_log_text(), "Error: Failed to probe the server");

    apply(ui_event::Failed{"dl-1", "Segment 3 failed"});
    EXPECT_EQ(window().get_status_text(), "Error: Segment 3 failed");
    EXPECT_EQ(window().get_log_text(),
              "Error: Failed to probe the server\nError: Segment 3 failed");
    // A failure never changes the strip.
    EXPECT_EQ(strip(), shown);
}

// With the window gone, even the list and changes events leave the cache empty, and the prompt is
// not stored. Nothing at all is applied.
TEST_F(UiEventTest, NothingIsAppliedOnceTheWindowIsGone) {
    const std::weak_ptr<ui::MainWindow> handle = weak();
    window_.reset();
    ASSERT_TRUE(handle.expired());
    const std::vector<UiEvent> events = {
        ui_event::Status{"s"},
        ui_event::LogLine{"l"},
        ui_event::Progress{"dl-1", 1, 2, 3.0},
        list({make_record("dl-1", "/d/a", DownloadStatus::Running, 1, 2, 9.0)}),
        ui_event::Settings{Config{}},
        prompt("prompt-1", "a.zip", std::nullopt),
        ui_event::Finished{"dl-1"},
        ui_event::Failed{"dl-1", "e"},
        changes({}, {}, {make_record("dl-2", "/d/b", DownloadStatus::Queued, 0, 0, 0.0)}),
    };
    for (const UiEvent& event : events) {
        apply_ui_events({event}, handle, cache_, prompts_);
    }
    EXPECT_EQ(cached({"dl-1", "dl-2"}),
              std::vector<std::optional<DownloadRecord>>(2, std::nullopt));
    EXPECT_EQ(prompts_->size(), 0U);
}

}  // namespace
}  // namespace vadm::test
