// The downloads page inside the real window: its four bands, the details strip and its fill,
// the start and bulk buttons, the list with its rows or the placeholder, and the links to the
// window's properties that survive a trip to the settings page.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drawn_support.hpp"
#include "main_window_fixture.hpp"
#include "page_support.hpp"

namespace vadm::ui::test {
namespace {

// Drives the downloads page through the fixture's window, finding every item by object name under
// whichever page the content item currently holds, so each lookup sees the page as it stands after
// a switch or a model change. `show_rows` and `switch_to` settle events and polish before
// returning, and the tests rely on that before measuring. `CallbackLog` records each callback the
// window raises as text, and tests compare its lines in order. `DetailsFillTest` and
// `RowUpdateTest` add a `ManualAnimationTime` member so that glides advance only by `advance_by`,
// which makes mid-animation widths exact.
const QColor kPanel("#0F1620");
const QColor kWindow("#080C12");
// White at alpha 0x10; the colour test blends it over `kPanel` with `over()` to get the colour a
// hairline pixel should have.
const QColor kHairline(0xFF, 0xFF, 0xFF, 0x10);

// One row per status, ids dl-1 to dl-6, each with a progress that matches its percent text. Both
// the return-to-page test and the screenshot test reuse these rows, so changing a progress here
// changes their expected fills.
std::vector<DownloadRowData> rows_of_every_status() {
    return {
        DownloadRowData{"4.25 MB / 10.00 MB", "ubuntu-24.04-desktop-amd64.iso", "dl-1", "42.5%",
                        0.425F, "1.20 MB/s", "Running"},
        DownloadRowData{"700.00 MB / 1.00 GB", "holiday-video.mp4", "dl-2", "68.4%", 0.684F,
                        "0 B/s", "Paused"},
        DownloadRowData{"12.00 MB / 12.00 MB", "report-final.pdf", "dl-3", "100.0%", 1.0F, "0 B/s",
                        "Completed"},
        DownloadRowData{"1.50 MB / 80.00 MB", "installer.exe", "dl-4", "1.9%", 0.019F, "0 B/s",
                        "Failed"},
        DownloadRowData{"0 B / 0 B", "queued-archive.zip", "dl-5", "0.0%", 0.0F, "0 B/s", "Queued"},
        DownloadRowData{"3.00 MB / 9.00 MB", "cancelled-music.flac", "dl-6", "33.3%", 0.333F,
                        "0 B/s", "Cancelled"},
    };
}

// Fixture that knows the page's geometry: every rectangle is measured relative to the page item,
// whose scene origin the first test pins.
class DownloadsPageTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Stops the test if the base fixture failed, so `window()` and `quick()` are never used
        // half-built.
        ASSERT_FALSE(HasFatalFailure());
        // Built only after the base set-up, because the log attaches to the window's callbacks.
        log_ = std::make_unique<CallbackLog>(window());
        polish(quick());
        ASSERT_NE(page(), nullptr);
    }
    // Searched afresh on each call. After a switch away it returns null, and after a switch back
    // it returns the new page item.
    QQuickItem* page() { return find_below(quick().contentItem(), "downloadsPage"); }
    QQuickItem* in_page(const char* name) { return below(page(), name); }
    QRectF place(const char* name) {
        QQuickItem* found = in_page(name);
        // A missing item gives an empty `QRectF`, so a layout check fails on the comparison
        // instead of dereferencing null.
        return found == nullptr ? QRectF() : rect_in(*found, *page());
    }
    // The rows of the list, top to bottom.
    std::vector<QQuickItem*> rows() {
        std::vector<QQuickItem*> found = all_below(page(), "downloadRow");
        // Delegates are not found in screen order, so they are sorted by y to make index 0 the top
        // row in view.
        std::sort(found.begin(), found.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return found;
    }
    void show_rows(std::vector<DownloadRowData> values) {
        window().set_download_rows(std::move(values));
        // Settling first lets the model change reach the list, and polishing then lays the
        // delegates out before any measurement.
        settle();
        polish(quick());
    }
    void switch_to(const char* nav) {
        click(quick(), *find(nav));
        settle();
        polish(quick());
    }
    const std::vector<std::string>& log() { return log_->lines(); }
    // Dereferences without a check, so the name must exist under the current page.
    QString text_of(const char* name) { return in_page(name)->property("text").toString(); }
    // The details strip's preferred height and what the list and the strip share beyond it.
    double header_height() {
        // The larger of the two header texts plus 16. The layout test shows 8 above and 8 below:
        // `percentText` sits 8 below the header's top and is `header - 16` high.
        return std::max(in_page("percentText")->implicitHeight(),
                        in_page("speedText")->implicitHeight()) +
               16;
    }
    double details_preferred() {
        // 10 above the header, a 7 gap, the track, which is counted at zero here, another 7 gap,
        // the downloaded line and 10 below. Any height the strip gets beyond this goes to the
        // track.
        return 10 + header_height() + 7 + 7 + in_page("downloadedText")->implicitHeight() + 10;
    }
    // What remains of the 624-high page after the 64 URL bar, the 48 bulk bar, the strip's
    // preferred height and 50 for the list. The strip and the list split it.
    double spare() { return 624 - 64 - 48 - details_preferred() - 50; }

    std::unique_ptr<CallbackLog> log_;
};

TEST_F(DownloadsPageTest, FourBandsShareThePageAsTheLayoutSays) {
    // Pins the page's scene rectangle; the colour test adds 204 and 52 to page coordinates on the
    // strength of this.
    EXPECT_EQ(scene_rect(*page()), QRectF(204, 52, 836, 624));
    // The strip takes whole pixels; the list gets the odd one.
    const double details = std::floor(details_preferred() + spare() / 2);
    EXPECT_GT(spare(), 0);
    EXPECT_EQ(place("urlBar"), QRectF(0, 0, 836, 64));
    EXPECT_EQ(place("detailsStrip"), QRectF(0, 64, 836, details));
    EXPECT_EQ(place("bulkBar"), QRectF(0, 64 + details, 836, 48));
    EXPECT_EQ(place("listBand"), QRectF(0, 112 + details, 836, 624 - 112 - details));
    // Checked within 0.5 because the floor can hand the list half a pixel more than its exact
    // share, as in the 381 case.
    EXPECT_NEAR(624 - 112 - details, 50 + spare() / 2, 0.5);
    EXPECT_EQ(place("listView"), place("listBand"));

    // Inside the strip the extra height goes to the bar; the text rows keep theirs.
    const double header = header_height();
    EXPECT_EQ(place("detailsHeader"), QRectF(18, 74, 800, header));
    // x is 18 + 8 and y is 74 + 8. The width leaves 8 on each side, a 10 gap and the 150-wide
    // speed text: 800 - 16 - 10 - 150 = 624.
    EXPECT_EQ(place("percentText"), QRectF(26, 82, 800 - 16 - 10 - 150, header - 16));
    // Right-aligned inside the header's 8 padding: 18 + 800 - 8 - 150 = 660.
    EXPECT_EQ(place("speedText"), QRectF(18 + 800 - 8 - 150, 82, 150, header - 16));
    // The track's whole height is the strip's surplus over its preferred height, since
    // `details_preferred` counts the track as zero.
    const double bar = details - details_preferred();
    EXPECT_EQ(place("detailsTrack"), QRectF(18, 74 + header + 7, 800, bar));
    EXPECT_EQ(place("downloadedText"), QRectF(18, 74 + header + 7 + bar + 7, 800,
                                              in_page("downloadedText")->implicitHeight()));
}

TEST_F(DownloadsPageTest, UrlBarKeepsItsChildrenAtTheirWidthsFromTheLeft) {
    const QRectF box = place("urlBox");
    const QRectF icon = place("linkIcon");
    const QRectF field = place("urlField");
    // The box is inset 18 from the page's left and 14 from the top, which centres a 36-high box in
    // the 64 bar.
    EXPECT_EQ(box.topLeft(), QPointF(18, 14));
    EXPECT_EQ(box.height(), 36);
    EXPECT_EQ(icon.x(), 28);
    EXPECT_EQ(icon.height(), 36);
    EXPECT_EQ(field.x(), icon.right() + 6);
    EXPECT_EQ(field.height(), 36);
    EXPECT_GE(field.width(), 160);
    // The box ends 6 past the field, mirroring the 6 between the icon and the field.
    EXPECT_EQ(box.right(), field.right() + 6);
    EXPECT_EQ(place("outputField"), QRectF(box.right() + 8, 14, 170, 36));
    const QRectF connections = place("connectionsBox");
    // Output field, connections box and start button follow each other with 8-pixel gaps at fixed
    // widths of 170, 108 and 96.
    EXPECT_EQ(connections, QRectF(box.right() + 8 + 170 + 8, 14, 108, 36));
    const QRectF start = place("startButton");
    EXPECT_EQ(start, QRectF(connections.right() + 8, 14, 96, 36));
    // The spare width stays at the right end.
    EXPECT_LT(start.right(), 836 - 18);

    const QRectF label = place("connectionsLabel");
    const QRectF spin = place("connectionsSpin");
    EXPECT_EQ(label.x(), connections.x() + 8);
    EXPECT_EQ(label.height(), 36);
    EXPECT_EQ(spin.x(), label.right() + 4);
    EXPECT_EQ(spin.right(), connections.right() - 4);
    EXPECT_EQ(spin.height(), 36);

    // Typing a long URL does not widen the field.
    window().set_new_url("https://example.test/" + std::string(300, 'a'));
    polish(quick());
    EXPECT_EQ(place("urlField"), field);
    EXPECT_EQ(place("startButton"), start);

    // Compared as UTF-8 bytes because `toStdString` converts the `QString` to UTF-8.
    EXPECT_EQ(text_of("startButton").toStdString(), "\xE2\x96\xB6  Start");
    EXPECT_EQ(in_page("urlField")->property("placeholderText").toString().toStdString(),
              "Paste URL \xE2\x80\x94 https:// or ftp://");
    EXPECT_EQ(in_page("outputField")->property("placeholderText").toString().toStdString(),
              "Output path");
    // The spin box's range and its default of 8 are the values the start call sends when nothing
    // is typed.
    EXPECT_EQ(in_page("connectionsSpin")->property("from").toInt(), 1);
    EXPECT_EQ(in_page("connectionsSpin")->property("to").toInt(), 64);
    EXPECT_EQ(in_page("connectionsSpin")->property("value").toInt(), 8);
    // Tolerance 0 makes this an exact colour match for the property, unlike the grabbed-pixel
    // checks elsewhere.
    EXPECT_TRUE(near(in_page("urlBox")->property("color").value<QColor>(), QColor("#060A0F"), 0));
    EXPECT_EQ(in_page("urlBox")->property("radius").toDouble(), 8);
    EXPECT_TRUE(in_page("urlBox")->clip());
    EXPECT_TRUE(
        near(in_page("connectionsBox")->property("color").value<QColor>(), QColor("#16202E"), 0));
    EXPECT_TRUE(in_page("connectionsBox")->clip());
}

TEST_F(DownloadsPageTest, BulkButtonsSitInTheirBandAndRaiseTheirCallbacks) {
    // Button positions are checked against the band's actual top, so this test does not depend on
    // the strip's computed height.
    const double band = place("bulkBar").y();
    struct Button {
        const char* name;
        const char* text;
        double x;
        double width;
        const char* raises;
    };
    const Button buttons[] = {
        {"pauseAllButton", "Pause All", 18, 96, "pause_all()"},
        {"resumeAllButton", "Resume All", 122, 96, "resume_all()"},
        {"cancelIncompleteButton", "Cancel Incomplete", 226, 140, "cancel_incomplete()"},
        {"clearCompletedButton", "Clear Completed", 374, 140, "clear_completed()"},
    };
    std::vector<std::string> expected;
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.name);
        // Each button is inset 6 in the 48-high band and is 36 high. The x positions leave 8
        // between buttons: 18 + 96 + 8 = 122, 122 + 96 + 8 = 226, 226 + 140 + 8 = 374.
        EXPECT_EQ(place(b.name), QRectF(b.x, band + 6, b.width, 36));
        EXPECT_EQ(text_of(b.name).toStdString(), b.text);
        click(quick(), *in_page(b.name));
        expected.emplace_back(b.raises);
    }
    // Only one callback per click, in click order; a click that raised two, or raised another
    // button's, would break the equality.
    EXPECT_EQ(log(), expected);
}

TEST_F(DownloadsPageTest, BandsHaveTheirColoursAndHairlines) {
    const double details = std::floor(details_preferred() + spare() / 2);
    // Scene x 1034 is 6 pixels inside the page's right edge, clear of the buttons and fields on
    // the left.
    const int x = 204 + 830;
    struct Sample {
        const char* what;
        double y;
        QColor colour;
    };
    const Sample samples[] = {
        {"URL bar", 20, kPanel},
        {"URL bar line", 63, over(kHairline, kPanel)},
        {"details strip", 70, kPanel},
        {"details line", 64 + details - 1, over(kHairline, kPanel)},
        {"bulk band", 64 + details + 20, kPanel},
        {"bulk line", 64 + details + 47, over(kHairline, kPanel)},
        {"list band", 64 + details + 60, kWindow},
    };
    const QImage image = quick().grabWindow();
    for (const Sample& s : samples) {
        // `pixelColor` takes ints, so a fractional `details` is truncated to the row that holds
        // it.
        EXPECT_TRUE(near(image.pixelColor(x, 52 + static_cast<int>(s.y)), s.colour)) << s.what;
    }
    // The empty track, and the fill once the download is complete.
    const QPoint track = scene_center(*in_page("detailsTrack"));
    EXPECT_TRUE(near(image.pixelColor(track), QColor("#060A0F")));
    // Waits 350 ms of real time, longer than the 250 ms glide, so the fill has reached the end of
    // the track.
    window().set_progress(1.0F);
    QTest::qWait(350);
    EXPECT_TRUE(near(pixel(quick(), track), QColor("#00D4A0")));
    // Scene x 204 + 18 + 797 is 3 pixels from the track's right end, so this shows the fill spans
    // the track and not just its centre.
    EXPECT_TRUE(near(pixel(quick(), QPoint(204 + 18 + 797, track.y())), QColor("#00D4A0")));
}

TEST_F(DownloadsPageTest, DetailsStripShowsTheWindowsTextsAndCutsLongOnes) {
    EXPECT_EQ(text_of("percentText").toStdString(), "No download selected");
    EXPECT_EQ(text_of("speedText").toStdString(), "Speed: 0 B/s");
    EXPECT_EQ(text_of("downloadedText").toStdString(), "Downloaded: 0 B / 0 B");
    // No progress yet, so the fill has zero width rather than a sliver.
    EXPECT_EQ(in_page("detailsFill")->width(), 0);
    struct Look {
        const char* name;
        int size;
        int weight;
        QColor colour;
    };
    for (const Look& look : {Look{"percentText", 13, 700, QColor("#E8F0F8")},
                             Look{"speedText", 12, QFont::Normal, QColor("#00D4A0")},
                             Look{"downloadedText", 11, QFont::Normal, QColor("#3A5068")}}) {
        SCOPED_TRACE(look.name);
        const QFont font = in_page(look.name)->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), look.size);
        EXPECT_EQ(font.weight(), look.weight);
        EXPECT_TRUE(near(in_page(look.name)->property("color").value<QColor>(), look.colour, 0));
    }
    EXPECT_EQ(in_page("speedText")->property("horizontalAlignment").toInt(),
              static_cast<int>(Qt::AlignRight));

    // 400 characters is far wider than any of the three texts' boxes, forcing elision.
    const std::string long_text(400, 'W');
    window().set_percent_text(long_text);
    window().set_speed_text("Speed: " + long_text);
    window().set_downloaded_text("Downloaded: " + long_text);
    for (const char* name : {"percentText", "speedText", "downloadedText"}) {
        SCOPED_TRACE(name);
        // `truncated` with a `lineCount` of 1 shows each text elides on a single line instead of
        // wrapping and changing the strip's height.
        EXPECT_TRUE(in_page(name)->property("truncated").toBool());
        EXPECT_EQ(in_page(name)->property("lineCount").toInt(), 1);
    }
    // Elision is visual only: the `text` property still holds all 400 characters.
    EXPECT_EQ(text_of("percentText").toStdString(), long_text);
}

class DetailsFillTest : public DownloadsPageTest {
  protected:
    // Width of the fill item itself, which can exceed the track; `detailsFillShape` is what gets
    // drawn.
    double fill() { return in_page("detailsFill")->width(); }
    // A member, so it exists before `SetUp` runs and for the whole test; the fill moves only when
    // `advance_by` is called.
    ManualAnimationTime time_;
};

TEST_F(DetailsFillTest, FillGlidesOver250MillisecondsEasedOut) {
    window().set_progress(0.2F);
    // A full 250 ms settles the first glide from 0, so the next glide starts from exactly 160.
    time_.advance_by(250);
    EXPECT_NEAR(fill(), 0.2F * 800, 1e-3);
    window().set_progress(0.8F);
    const double from = 0.2F * 800;
    const double to = 0.8F * 800;
    for (const double fraction : {0.2, 0.4, 0.6, 0.8, 1.0}) {
        time_.advance_by(50);
        // Eased-out curve with control points (0,0) and (0.58,1): at each 50 ms step the fill is
        // 160 + 480 × curve(fraction), checked within half a pixel.
        EXPECT_NEAR(fill(), from + (to - from) * cubic_bezier(0, 0, 0.58, 1, fraction), 0.5)
            << "at " << fraction;
    }
    // Not clamped, but nothing is drawn beyond the track.
    window().set_progress(1.5F);
    time_.advance_by(250);
    // 1.5 × 800 = 1200: the fill's width follows the progress beyond 1.
    EXPECT_NEAR(fill(), 1200, 1e-3);
    // The drawn shape stops at the track's 800 width even though the fill is 1200 wide.
    EXPECT_NEAR(in_page("detailsFillShape")->width(), 800, 1e-3);
    window().set_progress(0.0F);
    time_.advance_by(250);
    // Exact zero after the glide back, with no residue from the easing.
    EXPECT_EQ(fill(), 0);
}

// The strip follows the selected download's progress several times a second; steps it cannot
// show leave its fill as it stands, and short ones are drawn at once.
TEST_F(DetailsFillTest, OnlyStepsThatShowMoveTheFillAndOnlyLongOnesGlide) {
    window().set_progress(0.5F);
    time_.advance_by(250);
    const double half = 0.5F * 800;
    ASSERT_NEAR(fill(), half, 1e-3);
    QSignalSpy resized(in_page("detailsFill"), SIGNAL(widthChanged()));
    // A quarter-pixel step (0.25 / 800 of the track). The spy on `widthChanged` shows the fill
    // item was not touched at all.
    window().set_progress(0.5F + 0.25F / 800);
    time_.advance_by(250);
    EXPECT_EQ(resized.count(), 0);
    EXPECT_NEAR(fill(), half, 1e-3);
    const float two_pixels = 0.5F + 2.0F / 800;
    // A two-pixel step shows without any time advanced, so short steps are not animated.
    window().set_progress(two_pixels);
    EXPECT_NEAR(fill(), two_pixels * 800, 1e-3);
    window().set_progress(0.6F);
    // The jump to 0.6 is 78 pixels, so it glides: with no time advanced the fill still stands at
    // 402.
    EXPECT_NEAR(fill(), two_pixels * 800, 1e-3);
    time_.advance_by(250);
    EXPECT_NEAR(fill(), 0.6F * 800, 1e-3);
}

TEST_F(DetailsFillTest, ANewPageShowsTheProgressAtOnce) {
    // Setting progress while on settings means no downloads page exists to receive it; the new
    // page must read it on creation.
    switch_to("navSettings");
    window().set_progress(0.5F);
    switch_to("navDownloads");
    // 0.5 × 800 with no time advanced: a freshly made page does not glide up from 0.
    EXPECT_NEAR(fill(), 400, 1e-3);
}

TEST_F(DownloadsPageTest, StartPassesTheFieldsAsTheyStand) {
    // The first click sends empty URL and path with the spin box's default of 8.
    click(quick(), *in_page("startButton"));
    window().set_new_url("  https://a.test/file.iso ");
    window().set_new_output_path(" out/name.iso ");
    window().set_new_connections(16);
    click(quick(), *in_page("startButton"));
    // Spaces around the URL and path reach the callback unchanged, so any trimming is left to the
    // handler.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "start_download(,,8)",
                         "start_download(  https://a.test/file.iso , out/name.iso ,16)"}));
}

TEST_F(DownloadsPageTest, TypedValuesAreTheWindowsAndSurviveAPageSwitch) {
    ASSERT_TRUE(activate(quick()));
    click(quick(), *in_page("urlField"));
    type_text(quick(), " https://b.test/x");
    click(quick(), *in_page("outputField"));
    type_text(quick(), "x.bin");
    click(quick(), *in_page("connectionsSpin"));
    // Two Up presses from the default 8 give the 10 checked below.
    QTest::keyClick(&quick(), Qt::Key_Up);
    QTest::keyClick(&quick(), Qt::Key_Up);
    EXPECT_EQ(window().get_new_url(), " https://b.test/x");
    EXPECT_EQ(window().get_new_output_path(), "x.bin");
    // Typed values reach the window's getters without a start click or a page switch.
    EXPECT_EQ(window().get_new_connections(), 10);

    show_rows({sample_row("dl-1", "Running", 0.5F), sample_row("dl-2", "Paused", 0.25F)});
    // Selecting the second row by clicking it sets the window's selected id.
    click(quick(), *rows()[1]);
    EXPECT_EQ(window().get_selected_id(), "dl-2");
    window().set_percent_text("25.0%");

    QPointer<QQuickItem> first = page();
    switch_to("navSettings");
    // The `QPointer` going null shows the page item was destroyed on leaving, so what follows
    // comes from the window's values and not from a kept item.
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(page(), nullptr);
    // The paused tab shows a page named `downloadsPage` too, and every value below was restored
    // into it from the window.
    switch_to("navPaused");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(text_of("urlField").toStdString(), " https://b.test/x");
    EXPECT_EQ(text_of("outputField").toStdString(), "x.bin");
    EXPECT_EQ(in_page("connectionsSpin")->property("value").toInt(), 10);
    EXPECT_EQ(text_of("percentText").toStdString(), "25.0%");
    // Highlight is rebuilt from the window's selected id, which the earlier click set to dl-2.
    EXPECT_FALSE(rows()[0]->property("selected").toBool());
    EXPECT_TRUE(rows()[1]->property("selected").toBool());
    click(quick(), *in_page("startButton"));
    EXPECT_EQ(log().back(), "start_download( https://b.test/x,x.bin,10)");
}

TEST_F(DownloadsPageTest, TheWindowsWritesReachFieldsTheUserHasEdited) {
    ASSERT_TRUE(activate(quick()));
    click(quick(), *in_page("urlField"));
    type_text(quick(), "typed");
    click(quick(), *in_page("connectionsSpin"));
    // One Down from 8 gives 7; the window holds it at once.
    QTest::keyClick(&quick(), Qt::Key_Down);
    EXPECT_EQ(window().get_new_connections(), 7);
    window().set_new_url("set by the window");
    window().set_new_connections(20);
    // A user edit does not cut the link: a later write from the window still replaces the typed
    // text and count.
    EXPECT_EQ(text_of("urlField").toStdString(), "set by the window");
    EXPECT_EQ(in_page("connectionsSpin")->property("value").toInt(), 20);
}

TEST_F(DownloadsPageTest, ACountTypedAndNotYetEnteredIsSentAsShown) {
    ASSERT_TRUE(activate(quick()));
    click(quick(), *in_page("connectionsSpin"));
    // Ctrl+A selects the spin box's text, so the typed digits replace the 8 instead of being
    // appended.
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "24");
    // No Enter is pressed before Start, so the count sent is the one displayed, not the last
    // committed value.
    click(quick(), *in_page("startButton"));
    EXPECT_EQ(log(), std::vector<std::string>{"start_download(,,24)"});
    EXPECT_EQ(window().get_new_connections(), 24);
}

TEST_F(DownloadsPageTest, ACountTypedIsTheWindowsAtOnceAndSurvivesAPageSwitch) {
    ASSERT_TRUE(activate(quick()));
    click(quick(), *in_page("connectionsSpin"));
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "1");
    // The typed "1" reaches the window with each keystroke, before any commit.
    EXPECT_EQ(window().get_new_connections(), 1);
    switch_to("navSettings");
    switch_to("navDownloads");
    ASSERT_NE(page(), nullptr);
    // Checked through `displayText`, which is what the user sees in the rebuilt spin box.
    EXPECT_EQ(in_page("connectionsSpin")->property("displayText").toString(), "1");
    save_screenshot(quick(), "downloads_typed_count_kept.png");
    click(quick(), *in_page("startButton"));
    EXPECT_EQ(log(), std::vector<std::string>{"start_download(,,1)"});
}

TEST_F(DownloadsPageTest, ConnectionsStayWithinOneToSixtyFour) {
    ASSERT_TRUE(activate(quick()));
    QQuickItem* spin = in_page("connectionsSpin");
    // Starting at 63, three Up presses would give 66 without a clamp; the value stops at 64.
    window().set_new_connections(63);
    click(quick(), *spin);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Up);
    }
    EXPECT_EQ(spin->property("value").toInt(), 64);
    EXPECT_EQ(window().get_new_connections(), 64);
    // The spin box keeps focus from the earlier click, so the Down keys below reach it after this
    // write.
    window().set_new_connections(2);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Down);
    }
    // 2 minus three steps clamps to 1; the window receives the clamped value, not a count below
    // the range.
    EXPECT_EQ(spin->property("value").toInt(), 1);
    EXPECT_EQ(window().get_new_connections(), 1);
}

TEST_F(DownloadsPageTest, PlaceholderComesAndGoesWithTheRows) {
    const QRectF list = place("listBand");
    QQuickItem* placeholder = in_page("emptyListPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    // Inset by the same 14 above and below as the list's margins, and 18 at the sides like the
    // rows.
    EXPECT_EQ(rect_in(*placeholder, *page()), QRectF(18, list.y() + 14, 800, list.height() - 28));
    EXPECT_TRUE(rows().empty());
    struct Line {
        const char* name;
        const char* text;
        int size;
        int weight;
        QColor colour;
    };
    for (const Line& line :
         {Line{"placeholderArrow", "\xE2\x86\x93", 36, QFont::Normal, QColor("#3A5068")},
          Line{"placeholderTitle", "No downloads yet", 15, 600, QColor("#6B8AAA")},
          Line{"placeholderHint", "Paste a URL above and press Start.", 12, QFont::Normal,
               QColor("#3A5068")}}) {
        SCOPED_TRACE(line.name);
        QQuickItem* text = in_page(line.name);
        EXPECT_EQ(text->property("text").toString().toStdString(), line.text);
        EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), line.size);
        EXPECT_EQ(text->property("font").value<QFont>().weight(), line.weight);
        EXPECT_TRUE(near(text->property("color").value<QColor>(), line.colour, 0));
        // Each line is inset 40 within the 800-wide placeholder: x is 18 + 40 = 58 and the width
        // is 720.
        EXPECT_EQ(rect_in(*text, *page()).x(), 18 + 40);
        EXPECT_EQ(text->width(), 800 - 80);
        EXPECT_EQ(text->property("horizontalAlignment").toInt(),
                  static_cast<int>(Qt::AlignHCenter));
    }
    // The three lines sit together in the middle of the list area.
    const QRectF top = rect_in(*in_page("placeholderArrow"), *page());
    const QRectF bottom = rect_in(*in_page("placeholderHint"), *page());
    // The block from the top of the arrow to the bottom of the hint is centred on the list band
    // within half a pixel.
    EXPECT_NEAR((top.top() + bottom.bottom()) / 2, list.center().y(), 0.5);
    EXPECT_EQ(rect_in(*in_page("placeholderTitle"), *page()).top(), top.bottom() + 10);

    // Watched through a `QPointer`, because showing rows must destroy the placeholder, not just
    // hide it.
    QPointer<QQuickItem> shown = placeholder;
    show_rows({sample_row("dl-1", "Running", 0.5F)});
    EXPECT_EQ(shown, nullptr);
    EXPECT_EQ(find_below(page(), "emptyListPlaceholder"), nullptr);
    EXPECT_EQ(rows().size(), 1U);

    show_rows({});
    EXPECT_TRUE(rows().empty());
    // Emptying the model brings a placeholder back, found afresh since the old one is gone.
    EXPECT_NE(find_below(page(), "emptyListPlaceholder"), nullptr);
}

TEST_F(DownloadsPageTest, RowsStackFromTheTopAndTheListScrollsPastTheBand) {
    std::vector<DownloadRowData> many;
    for (int i = 1; i <= 8; ++i) {
        many.push_back(sample_row("dl-" + std::to_string(i), "Running", 0.1F * i));
    }
    show_rows(many);
    auto* flickable = in_page("listView")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    QQuickItem* content = in_page("listBand");
    // Rows exist as they come into view; each stands 106 below the one before it, from the top.
    std::vector<bool> seen(many.size(), false);
    // Scrolls from the top margin (-14) to the furthest contentY, 840 + 14 minus the band height,
    // in steps of 50, so every row comes into view at least once.
    for (double scrolled = -14; scrolled <= 8 * 98 + 7 * 8 + 14 - content->height();
         scrolled += 50) {
        flickable->setProperty("contentY", scrolled);
        polish(quick());
        const std::vector<QQuickItem*> shown = rows();
        ASSERT_FALSE(shown.empty());
        for (QQuickItem* row : shown) {
            const std::string id =
                row->property("record").toMap().value("id").toString().toStdString();
            // Ids are "dl-N"; `substr(3)` yields N, and the row's expected index is N - 1.
            const std::size_t i = static_cast<std::size_t>(std::stoi(id.substr(3)) - 1);
            SCOPED_TRACE(id);
            // Row i sits at 106 × i below the content's top (98 high plus an 8 gap), shifted by
            // the scroll. At contentY -14, row 0 is at 14.
            EXPECT_EQ(rect_in(*row, *content), QRectF(18, 106.0 * i - scrolled, 800, 98));
            seen[i] = true;
        }
    }
    EXPECT_EQ(seen, std::vector<bool>(many.size(), true));
    flickable->setProperty("contentY", -14);
    polish(quick());
    // The padding above and below the rows is the list's margin around its content.
    EXPECT_EQ(flickable->property("topMargin").toDouble(), 14);
    EXPECT_EQ(flickable->property("bottomMargin").toDouble(), 14);
    // 8 rows × 98 plus 7 gaps × 8 = 840; the margins are kept outside `contentHeight`.
    EXPECT_EQ(flickable->property("contentHeight").toDouble(), 8 * 98 + 7 * 8);
    EXPECT_EQ(flickable->property("contentWidth").toDouble(), 836);

    // Scrolled, the rows stay inside the band: everything above it is drawn as before.
    const QRectF band = scene_rect(*content);
    // Scene rectangle of everything on the page above the list band, compared pixel for pixel
    // before and after scrolling.
    const QRect above(204, 52, 836, static_cast<int>(band.top()) - 52);
    const QImage before = quick().grabWindow().copy(above);
    flickable->setProperty("contentY", 400);
    polish(quick());
    // Unchanged pixels show the scrolled rows are clipped to the band and never paint over the
    // bars above it.
    EXPECT_EQ(quick().grabWindow().copy(above), before);
}

struct RowButtonCase {
    const char* status;
    const char* button;
    const char* action;
};

// Which button each status shows and the callback that button raises; the Running row offers both
// pause and a danger button.
const RowButtonCase kRowButtons[] = {
    {"Running", "pauseButton", "pause_download"},
    {"Running", "dangerButton", "cancel_download"},
    {"Paused", "resumeButton", "resume_download"},
    {"Failed", "resumeButton", "resume_download"},
    {"Queued", "resumeButton", "resume_download"},
    {"Completed", "openFileButton", "open_file"},
    {"Completed", "openFolderButton", "open_folder"},
    {"Completed", "dangerButton", "remove_from_list"},
    {"Cancelled", "dangerButton", "cancel_download"},
};

TEST_F(DownloadsPageTest, ARowButtonSelectsTheRowAndTellsTheWindowBeforeItsAction) {
    for (const RowButtonCase& c : kRowButtons) {
        SCOPED_TRACE(std::string(c.status) + " " + c.button);
        // Rebuilt for each case with dl-1 selected, so a click that failed to move the selection
        // shows in the checks below.
        show_rows({sample_row("dl-1", "Running", 0.5F), sample_row("dl-2", c.status, 0.5F)});
        window().set_selected_id("dl-1");
        log_->clear();
        // Found under the second row only, so the first row's buttons of the same name cannot be
        // clicked by mistake.
        QQuickItem* button = below(rows()[1], c.button);
        ASSERT_NE(button, nullptr);
        click(quick(), *button);
        EXPECT_EQ(window().get_selected_id(), "dl-2");
        // Selection is reported before the action, so a handler for the action can rely on the new
        // selected id.
        EXPECT_EQ(log(), (std::vector<std::string>{"download_selected(dl-2)",
                                                   std::string(c.action) + "(dl-2)"}));
        EXPECT_TRUE(rows()[1]->property("selected").toBool());
        EXPECT_FALSE(rows()[0]->property("selected").toBool());
    }
}

TEST_F(DownloadsPageTest, ACardClickSelectsTheRowAndTellsTheWindowOnce) {
    show_rows({sample_row("dl-1", "Running", 0.5F), sample_row("dl-2", "Paused", 0.5F)});
    const QRectF card = scene_rect(*rows()[0]);
    // 300 across and 80 down from the card's corner is a point on the card itself; it must raise
    // the selection and nothing else.
    QTest::mouseClick(&quick(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(card.x()) + 300, static_cast<int>(card.y()) + 80));
    EXPECT_EQ(window().get_selected_id(), "dl-1");
    EXPECT_EQ(log(), std::vector<std::string>{"download_selected(dl-1)"});
    EXPECT_TRUE(rows()[0]->property("selected").toBool());
}

TEST_F(DownloadsPageTest, TheHighlightFollowsTheSelectedIdAcrossModelUpdates) {
    show_rows({sample_row("dl-1", "Running", 0.1F), sample_row("dl-2", "Paused", 0.2F),
               sample_row("dl-3", "Completed", 1.0F)});
    auto highlighted = [this] {
        std::vector<std::string> ids;
        for (QQuickItem* row : rows()) {
            if (row->property("selected").toBool()) {
                ids.push_back(row->property("record").toMap().value("id").toString().toStdString());
            }
        }
        return ids;
    };
    EXPECT_TRUE(highlighted().empty());
    window().set_selected_id("dl-2");
    EXPECT_EQ(highlighted(), std::vector<std::string>{"dl-2"});
    // Same ids in a new order: the highlight goes with dl-2 to the bottom row, by id and not by
    // index.
    show_rows({sample_row("dl-3", "Completed", 1.0F), sample_row("dl-1", "Running", 0.1F),
               sample_row("dl-2", "Paused", 0.2F)});
    EXPECT_EQ(highlighted(), std::vector<std::string>{"dl-2"});
    EXPECT_TRUE(rows()[2]->property("selected").toBool());
    // Emptying the list does not clear the selection; the window leaves that to the shell.
    show_rows({});
    // The selected id outlives an empty model, so a row with that id returning later would be
    // highlighted again.
    EXPECT_EQ(window().get_selected_id(), "dl-2");
    window().set_selected_id("");
    show_rows({sample_row("dl-2", "Paused", 0.2F)});
    // Once the id is cleared, dl-2 returns unhighlighted.
    EXPECT_TRUE(highlighted().empty());
}

class RowUpdateTest : public DownloadsPageTest {
  protected:
    ManualAnimationTime time_;
};

TEST_F(RowUpdateTest, ARowWhoseValuesAreUnchangedRestartsNoAnimation) {
    // The row's track width, 800 less 86; each fill is checked as progress × 714.
    const double track = 800 - 86;
    show_rows({sample_row("dl-1", "Running", 0.2F), sample_row("dl-2", "Paused", 0.5F)});
    QQuickItem* first = rows()[0];
    QQuickItem* fill = below(first, "fill");
    // Made rows show their values at once.
    EXPECT_NEAR(fill->width(), 0.2F * track, 1e-3);
    QSignalSpy first_replaced(first, SIGNAL(recordChanged()));
    QSignalSpy second_replaced(rows()[1], SIGNAL(recordChanged()));

    show_rows({sample_row("dl-1", "Running", 0.8F), sample_row("dl-2", "Paused", 0.5F)});
    time_.advance_by(150);
    const double eased = cubic_bezier(0, 0, 0.58, 1, 0.5);
    // 150 ms is half the row's 300 ms glide: the fill is 142.8 + 428.4 × curve(0.5).
    EXPECT_NEAR(fill->width(), 0.2F * track + (0.8F - 0.2F) * track * eased, 0.5);
    // The same values again: this call must leave the glide running and not restart it from where
    // it stands.
    show_rows({sample_row("dl-1", "Running", 0.8F), sample_row("dl-2", "Paused", 0.5F)});
    time_.advance_by(150);
    EXPECT_NEAR(fill->width(), 0.8F * track, 1e-3);
    // One `recordChanged` for the 0.2 → 0.8 change and none for the repeat. The unchanged second
    // row never takes a new record.
    EXPECT_EQ(first_replaced.count(), 1);
    EXPECT_EQ(second_replaced.count(), 0);
    // The same row items live on.
    EXPECT_EQ(rows()[0], first);

    // Only the speed: the detail line changes, the fill stays where it is.
    DownloadRowData faster = sample_row("dl-1", "Running", 0.8F);
    // Only the speed differs; the record is replaced (count 2), yet the unchanged progress starts
    // no glide.
    faster.speed = "9.99 MB/s";
    show_rows({faster, sample_row("dl-2", "Paused", 0.5F)});
    EXPECT_NE(below(first, "detailText")->property("text").toString().indexOf("9.99 MB/s"), -1);
    time_.advance_by(10);
    EXPECT_NEAR(fill->width(), 0.8F * track, 1e-3);
    EXPECT_EQ(first_replaced.count(), 2);
}

// A download that comes to the top of the list gets a row of its own, which shows its own
// progress in its very first frame; the rows below keep their items, fills and state.
TEST_F(RowUpdateTest, ARowAddedAtTheTopShowsItsOwnProgressAndMovesNoOtherFill) {
    const double track = 800 - 86;
    show_rows({sample_row("dl-2", "Running", 0.75F), sample_row("dl-1", "Paused", 0.5F)});
    // 300 ms finishes any glide, so both fills stand still before the new row arrives.
    time_.advance_by(300);
    const std::vector<QQuickItem*> before = rows();
    ASSERT_EQ(before.size(), 2U);
    QSignalSpy second_replaced(before[0], SIGNAL(recordChanged()));
    QSignalSpy third_replaced(before[1], SIGNAL(recordChanged()));

    show_rows({sample_row("dl-3", "Failed", 0.0F), sample_row("dl-2", "Running", 0.75F),
               sample_row("dl-1", "Paused", 0.5F)});
    // Grabbed before any time is advanced, so it shows the new row's first drawn frame.
    const QImage first_frame = quick().grabWindow();
    const std::vector<QQuickItem*> after = rows();
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[0]->property("record").toMap().value("id").toString().toStdString(), "dl-3");
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[2], before[1]);
    // The new row is on top, where the list begins, and the others moved down one place.
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Row i at 14 + 106 × i: the new row takes the top slot and the old items shift down one
        // stride.
        EXPECT_EQ(rect_in(*after[i], *in_page("listBand")), QRectF(18, 14 + 106.0 * i, 800, 98))
            << "row " << i;
    }
    // The shifted rows take no new record, so nothing in them restarts.
    EXPECT_EQ(second_replaced.count(), 0);
    EXPECT_EQ(third_replaced.count(), 0);
    const double expected[] = {0.0, 0.75 * track, 0.5 * track};
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(below(after[i], "fill")->width(), expected[i], 1e-3) << "row " << i;
    }
    // Drawn: nothing of the new row's track is filled, in red or in any other colour.
    const QRectF new_track = scene_rect(*below(after[0], "track"));
    const int y = static_cast<int>(new_track.center().y());
    for (const double at : {0.1, 0.5, 0.9}) {
        const int x = static_cast<int>(new_track.x() + at * new_track.width());
        // Three points along the new Failed row's track all show the empty track colour, so no
        // fill was drawn from another row's value.
        EXPECT_TRUE(near(first_frame.pixelColor(x, y), QColor("#060A0F"))) << "at " << at;
    }
    // Nothing glides afterwards either.
    time_.advance_by(150);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(below(after[i], "fill")->width(), expected[i], 1e-3) << "row " << i;
    }
}

// Changes by id applied to the shown list: each download keeps its row item and its state
// (a glide under way runs on undisturbed, an unchanged row takes no new record), new rows show
// their own values at once, and only a row whose progress really changed glides.
TEST_F(RowUpdateTest, ChangesByIdKeepEveryOtherRowAsItWas) {
    const double track = 800 - 86;
    const double eased_half = cubic_bezier(0, 0, 0.58, 1, 0.5);
    struct Case {
        const char* what;
        std::vector<std::string> removed;
        std::vector<DownloadRowData> changed;
        std::vector<DownloadRowData> added;
        // Top to bottom, with each row's fill half way through the 300 ms after the change.
        std::vector<std::pair<std::string, double>> shown;
    };
    // When the change comes, "a" is half way through a glide from 0.2 to 0.9.
    const double a_then = 0.2 + 0.7 * cubic_bezier(0, 0, 0.58, 1, 0.5);
    // Another 150 ms finishes the glide; the curve reaches 1 at the end, so this is 0.9.
    const double a_later = 0.2 + 0.7 * cubic_bezier(0, 0, 0.58, 1, 1.0);
    const Case cases[] = {
        {"one added at the top",
         {},
         {},
         {sample_row("n", "Failed", 0.0F)},
         {{"n", 0.0}, {"a", a_later}, {"b", 0.4}, {"c", 0.6}, {"d", 0.8}}},
        {"one removed in the middle", {"b"}, {}, {}, {{"a", a_later}, {"c", 0.6}, {"d", 0.8}}},
        {"one changed",
         {},
         {sample_row("b", "Running", 0.8F)},
         {},
         {{"a", a_later}, {"b", 0.4 + (0.8 - 0.4) * eased_half}, {"c", 0.6}, {"d", 0.8}}},
        {"a known id resent unchanged",
         {},
         {},
         {sample_row("b", "Running", 0.4F)},
         {{"a", a_later}, {"b", 0.4}, {"c", 0.6}, {"d", 0.8}}},
        {"unknown ids",
         {"z"},
         {sample_row("y", "Running", 0.5F)},
         {},
         {{"a", a_later}, {"b", 0.4}, {"c", 0.6}, {"d", 0.8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying first means every case starts from fresh row items, not from the previous
        // case's.
        show_rows({});
        show_rows({sample_row("a", "Running", 0.2F), sample_row("b", "Running", 0.4F),
                   sample_row("c", "Running", 0.6F), sample_row("d", "Running", 0.8F)});
        show_rows({sample_row("a", "Running", 0.9F), sample_row("b", "Running", 0.4F),
                   sample_row("c", "Running", 0.6F), sample_row("d", "Running", 0.8F)});
        // Leaves a's glide at its midpoint, so each case checks that the change does not disturb a
        // glide under way.
        time_.advance_by(150);
        std::map<std::string, QQuickItem*> items;
        std::map<std::string, std::unique_ptr<QSignalSpy>> replaced;
        for (QQuickItem* item : rows()) {
            const std::string id =
                item->property("record").toMap().value("id").toString().toStdString();
            items[id] = item;
            replaced[id] = std::make_unique<QSignalSpy>(item, SIGNAL(recordChanged()));
        }
        ASSERT_NEAR(below(items["a"], "fill")->width(), a_then * track, 0.5);

        // Removed ids, changed rows and added rows applied to the shown model by id; ids that are
        // not shown are ignored, as the "unknown ids" case expects.
        window().change_download_rows(c.removed, c.changed, c.added);
        settle();
        polish(quick());
        time_.advance_by(150);
        // The rows in view, from the top.
        const std::vector<QQuickItem*> now = rows();
        ASSERT_GE(now.size(), 2U);
        // Only the rows in view are compared, so the expected list may be longer than what is
        // created.
        ASSERT_LE(now.size(), c.shown.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            const auto& [id, fill] = c.shown[i];
            SCOPED_TRACE(id);
            EXPECT_EQ(now[i]->property("record").toMap().value("id").toString().toStdString(), id);
            EXPECT_NEAR(below(now[i], "fill")->width(), fill * track, 0.5);
            const bool changed = std::any_of(c.changed.begin(), c.changed.end(),
                                             [&](const DownloadRowData& r) { return r.id == id; });
            if (items.count(id) != 0) {
                EXPECT_EQ(now[i], items[id]) << "the row keeps its item";
                // A surviving row takes exactly one new record if its id was in the changed list,
                // else none; b resent as added with unchanged values counts as unchanged.
                EXPECT_EQ(replaced[id]->count(), changed ? 1 : 0);
            }
        }
    }
}

TEST_F(RowUpdateTest, ReturningToThePageShowsEveryFillAtOnceAndOnlyChangesGlide) {
    const double track = 800 - 86;
    show_rows(rows_of_every_status());
    // 0.684 × 800 = 547.2 for the details fill, which must also show at once when the page
    // returns.
    window().set_progress(0.684F);
    time_.advance_by(300);
    switch_to("navSettings");
    switch_to("navDownloads");
    // Rows exist as they come into view: each, wherever the list stands, shows its fill at once.
    auto* flickable = in_page("listView")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    // Each row in view is matched to its value by id, so the check holds at any scroll position
    // and for rows created while scrolling.
    const auto expect_fills_at_their_values = [&](const char* when) {
        const std::vector<DownloadRowData> values = rows_of_every_status();
        const std::vector<QQuickItem*> shown = rows();
        ASSERT_GE(shown.size(), 2U);
        for (QQuickItem* row : shown) {
            const QString id = row->property("record").toMap().value("id").toString();
            const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) {
                return QString::fromStdString(v.id) == id;
            });
            ASSERT_NE(value, values.end());
            EXPECT_NEAR(below(row, "fill")->width(), value->progress * track, 1e-3)
                << when << ", row " << value->status;
        }
        EXPECT_NEAR(in_page("detailsFill")->width(), 0.684F * 800, 1e-3) << when;
    };
    expect_fills_at_their_values("as the page comes back");
    // 50 ms on, the fills have not moved, so none started a glide from 0 on creation.
    time_.advance_by(50);
    expect_fills_at_their_values("50 ms later");
    for (const double scrolled : {200.0, 400.0, -14.0}) {
        flickable->setProperty("contentY", scrolled);
        polish(quick());
        expect_fills_at_their_values("scrolled");
    }

    // A real change still glides from where the fill stands.
    std::vector<DownloadRowData> changed = rows_of_every_status();
    // dl-1 goes from 0.425 to 0.8; after 150 ms of 300 the fill is at 0.425 + 0.375 × curve(0.5),
    // a glide from where it stood.
    changed[0].progress = 0.8F;
    show_rows(changed);
    time_.advance_by(150);
    const double eased = cubic_bezier(0, 0, 0.58, 1, 0.5);
    EXPECT_NEAR(below(rows()[0], "fill")->width(), (0.425F + (0.8F - 0.425F) * eased) * track, 0.5);
}

TEST_F(DownloadsPageTest, TheListsScrollHandleStandsOutInEveryState) {
    // A local manual clock; the shared check advances it through the lambda when it needs hover or
    // press fades to finish.
    ManualAnimationTime time;
    std::vector<DownloadRowData> many;
    for (int i = 1; i <= 20; ++i) {
        // Twenty 98-high rows overflow the band, so the list shows a scroll handle to test.
        many.push_back(sample_row("dl-" + std::to_string(i), "Running", 0.05F * i));
    }
    show_rows(many);
    expect_scroll_handle(
        quick(), *in_page("listView"), kWindow,
        {QColor("#6B8AAA"), QColor("#E8F0F8"), QColor("#00D4A0")},
        [&](int ms) { time.advance_by(ms); }, "list_scroll_handle");
}

TEST_F(DownloadsPageTest, AHandlerMayRemoveTheRowWhoseButtonRaisedIt) {
    // The handler is stored in the window, so it holds a weak reference; a shared copy stored
    // there would keep the window alive.
    std::weak_ptr<MainWindow> weak = window_;
    // Registering this takes the place of the log's own handler for this callback, which is why
    // the log records no removal.
    window().on_remove_from_list([weak](const std::string&) {
        if (auto w = weak.lock()) {
            w->set_download_rows({});
            w->set_selected_id("");
        }
    });
    show_rows({sample_row("dl-1", "Completed", 1.0F)});
    // The handler empties the model while the clicked row's button is handling its click; settling
    // and polishing then must leave no rows and show the placeholder.
    click(quick(), *below(rows()[0], "dangerButton"));
    settle();
    polish(quick());
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(find_below(page(), "emptyListPlaceholder"), nullptr);
    EXPECT_EQ(log(), std::vector<std::string>{"download_selected(dl-1)"});
}

TEST_F(DownloadsPageTest, ScreenshotWithRowsOfEveryStatus) {
    window().set_download_rows(rows_of_every_status());
    window().set_selected_id("dl-2");
    window().set_percent_text("68.4%");
    window().set_progress(0.684F);
    window().set_speed_text("Speed: 0 B/s");
    window().set_downloaded_text("Downloaded: 700.00 MB / 1.00 GB");
    window().set_status_text("Download paused. Resume will continue from saved metadata.");
    // 400 ms of real time lets the details fill finish its 250 ms glide before the capture.
    QTest::qWait(400);
    save_screenshot(quick(), "downloads_page.png");
    // The list scrolled to its end shows the last rows.
    auto* flickable = in_page("listView")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    // contentHeight plus the bottom margin minus the visible height is the furthest scroll, so the
    // last row sits above the bottom margin.
    flickable->setProperty("contentY", flickable->property("contentHeight").toDouble() +
                                           flickable->property("bottomMargin").toDouble() -
                                           flickable->height());
    QTest::qWait(50);
    save_screenshot(quick(), "downloads_page_scrolled.png");
    // Emptying the rows for the last capture shows the placeholder under the same details values.
    window().set_download_rows({});
    QTest::qWait(50);
    save_screenshot(quick(), "downloads_page_empty.png");
}

}  // namespace
}  // namespace vadm::ui::test
