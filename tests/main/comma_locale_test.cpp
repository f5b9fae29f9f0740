// Numbers in the window and in the files under a comma-decimal locale, which the program's
// QApplication takes from the environment: they must read as they do everywhere else.
#include "comma_locale.hpp"

#include <string>

#include "bridge_fixture.hpp"
#include "download_store/store_json.hpp"
#include "main/ui_events.hpp"

namespace vadm::test {
namespace {

// Runs the fixture only when the process already writes decimal commas; otherwise the test is
// skipped before any window is made.
class CommaLocaleTest : public BridgeTest {
  protected:
    void SetUp() override {
        if (!process_locale_has_decimal_comma()) {
            GTEST_SKIP() << "no comma-decimal locale could be installed or generated here";
        }
        BridgeTest::SetUp();
    }

    // Hands one event to apply_ui_events as a one-element batch, with the fixture's window, cache
    // and prompts.
    void apply(UiEvent event) { apply_ui_events({std::move(event)}, weak(), cache_, prompts_); }
};

TEST_F(CommaLocaleTest, RowsAndTheDetailsStripKeepTheDecimalPoint) {
    // 1,536 B downloaded of 3,657 B (42.0 %) at 1.5 MiB/s.
    DownloadRecord record =
        make_record("dl-1", "/d/report.pdf", DownloadStatus::Running, 1536, 3657, 1572864.0);
    // Selecting the id before the list arrives lets the details strip show this record's numbers.
    window().set_selected_id("dl-1");
    apply(ui_event::DownloadList{{record}});

    const auto rows = window().get_download_rows();
    ASSERT_EQ(rows.size(), 1U);
    // 1536/1024 gives 1.50 and 3657/1024 ≈ 3.571 gives 3.57; each must print with a point even
    // under the comma locale.
    EXPECT_EQ(rows[0].downloaded, "1.50 KB / 3.57 KB");
    EXPECT_EQ(rows[0].percent, "42.0%");
    EXPECT_EQ(rows[0].speed, "1.50 MB/s");
    EXPECT_EQ(window().get_percent_text(), "42.0%");
    EXPECT_EQ(window().get_downloaded_text(), "Downloaded: 1.50 KB / 3.57 KB");
    EXPECT_EQ(window().get_speed_text(), "Speed: 1.50 MB/s");

    // 786432 of 1073741824 bytes is about 0.07 %, shown to one decimal as 0.1%; 786432/1024 =
    // 768.00 KB and 2560 B/s = 2.50 KB/s.
    apply(ui_event::Progress{"dl-1", 3 * 1024 * 1024 / 4, 1024 * 1024 * 1024, 2.5 * 1024.0});
    EXPECT_EQ(window().get_percent_text(), "0.1%");
    EXPECT_EQ(window().get_downloaded_text(), "Downloaded: 768.00 KB / 1.00 GB");
    EXPECT_EQ(window().get_speed_text(), "Speed: 2.50 KB/s");
}

TEST_F(CommaLocaleTest, TheStoreWritesAndReadsFractionalSpeeds) {
    DownloadRecord record = make_record("dl-1", "/d/a.bin", DownloadStatus::Paused, 10, 20, 1234.5);
    auto text = serialize_download_store(DownloadStore{{record}});
    ASSERT_TRUE(text.ok()) << text.error().report();
    // The search text pins the decimal point and also the comma that follows as the field
    // separator, which a comma decimal would make ambiguous.
    EXPECT_NE(text->find("\"speed_bps\": 1234.5,"), std::string::npos) << *text;
    auto read = parse_download_store(*text);
    ASSERT_TRUE(read.ok()) << read.error().report();
    ASSERT_EQ(read->downloads.size(), 1U);
    // Exact equality holds because 1234.5 is exactly representable as a double.
    EXPECT_EQ(read->downloads[0].speed_bps, 1234.5);
}

}  // namespace
}  // namespace vadm::test
