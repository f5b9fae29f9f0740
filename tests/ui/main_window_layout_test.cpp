// The main window's structure as drawn: fixed size, the positions of its bands and slots,
// their colours, the status row and its dot, the log strip, and the page and overlay slots.
#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTextOption>
#include <QWheelEvent>
#include <algorithm>
#include <string>
#include <utility>

#include "main_window_fixture.hpp"

namespace vadm::ui::test {
namespace {

// Reference colours are compared with item properties and grabbed pixels; kHairline is white at
// alpha 0x10, so pixel samples on a line expect it passed through over() with the band it lies on.
const QColor kWindow("#080C12");
const QColor kPanel("#0F1620");
const QColor kLogBackground("#060A0F");
const QColor kHairline(0xFF, 0xFF, 0xFF, 0x10);
const QColor kDot("#00D4A0");

// An item's objectName paired with the rectangle it must occupy in scene coordinates.
struct Placement {
    const char* name;
    QRectF rect;
};

TEST_F(MainWindowTest, WindowIsFixedAtItsSizeAndTitled) {
    EXPECT_EQ(quick().title().toStdString(), "Vastrel Download Manager");
    EXPECT_EQ(quick().size(), QSize(1040, 740));
    EXPECT_EQ(quick().minimumSize(), QSize(1040, 740));
    EXPECT_EQ(quick().maximumSize(), QSize(1040, 740));
    EXPECT_TRUE(near(quick().color(), kWindow, 0));

    // Minimum and maximum both equal 1040x740, so each request (smaller, larger, or differing only
    // in height) must leave the size unchanged.
    for (const QSize other : {QSize(800, 600), QSize(1200, 900), QSize(1040, 500)}) {
        quick().resize(other);
        // Lets any pending resize be handled before the sizes are read back.
        QCoreApplication::processEvents();
        EXPECT_EQ(quick().size(), QSize(1040, 740))
            << "after asking for " << other.width() << "x" << other.height();
        // The frame and status row are checked on every pass, so a request that moved the layout
        // without changing the window's size still fails.
        QQuickItem* frame = find("frame");
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->size(), QSizeF(1040, 740));
        QQuickItem* status = find("statusRow");
        ASSERT_NE(status, nullptr);
        // x 204 is the sidebar's width; y 676 is 740 minus the 24-pixel log strip minus the row's
        // own 40.
        EXPECT_EQ(scene_rect(*status), QRectF(204, 676, 836, 40));
    }
}

TEST_F(MainWindowTest, BandsAndSlotsSitWhereTheLayoutPutsThem) {
    // The rows follow from the bands: the main area is 740 − 52 = 688 high, the content is 1040 −
    // 204 = 836 wide, and the page area is 688 − 40 − 24 = 624 high above the status row and log
    // strip.
    const Placement placements[] = {
        {"topBar", QRectF(0, 0, 1040, 52)},
        {"mainArea", QRectF(0, 52, 1040, 688)},
        {"sidebar", QRectF(0, 52, 204, 688)},
        {"sidebarColumn", QRectF(0, 52, 204, 688)},
        {"queueCaptionRow", QRectF(0, 62, 204, 24)},
        {"queueCaption", QRectF(14, 62, 190, 24)},
        {"navDownloadsSlot", QRectF(0, 86, 204, 38)},
        {"navPausedSlot", QRectF(0, 124, 204, 38)},
        {"sidebarFiller", QRectF(0, 176, 204, 502)},
        {"appCaptionRow", QRectF(0, 678, 204, 24)},
        {"appCaption", QRectF(14, 678, 190, 24)},
        {"navSettingsSlot", QRectF(0, 702, 204, 38)},
        {"content", QRectF(204, 52, 836, 688)},
        {"pageArea", QRectF(204, 52, 836, 624)},
        {"downloadsPageSlot", QRectF(204, 52, 836, 624)},
        {"settingsPageSlot", QRectF(204, 52, 836, 624)},
        {"statusRow", QRectF(204, 676, 836, 40)},
        {"statusDot", QRectF(220, 676, 6, 6)},
        {"logStrip", QRectF(204, 716, 836, 24)},
        {"logView", QRectF(204, 716, 836, 24)},
        {"promptSlot", QRectF(0, 0, 1040, 740)},
    };
    // SCOPED_TRACE names the item in any failure, and ASSERT_NE ends the test at the first name
    // that is not found.
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        QQuickItem* placed = find(p.name);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(scene_rect(*placed), p.rect);
    }
    // Both clip, so a page or sidebar drawn past its rectangle cannot paint over the bars.
    EXPECT_TRUE(find("mainArea")->clip());
    EXPECT_TRUE(find("content")->clip());
}

TEST_F(MainWindowTest, LogoBlockStartsAtTheBarsPaddingWithItsLinesCentredAsAGroup) {
    QQuickItem* logo = find("logo");
    QQuickItem* brand = find("logoBrand");
    QQuickItem* subtitle = find("logoSubtitle");
    ASSERT_TRUE(logo && brand && subtitle);
    // The block is as wide as its wider line, and both lines are stretched to that width.
    const double width = std::max(brand->implicitWidth(), subtitle->implicitWidth());
    EXPECT_EQ(scene_rect(*logo), QRectF(18, 0, width, 52));
    const double group = brand->height() + subtitle->height();
    EXPECT_NEAR(scene_rect(*brand).y(), (52 - group) / 2, 0.5);
    // The subtitle starts exactly where the brand ends, with no gap.
    EXPECT_EQ(scene_rect(*subtitle).y(), scene_rect(*brand).bottom());
    EXPECT_EQ(scene_rect(*brand).x(), 18);
    EXPECT_EQ(brand->width(), width);
    EXPECT_EQ(subtitle->width(), width);

    struct TextLook {
        QQuickItem* text;
        const char* shown;
        int pixel_size;
        int weight;
        double letter_spacing;
        QColor colour;
    };
    // Weight 700 is bold and QFont::Normal is the regular weight; only the subtitle has letter
    // spacing.
    for (const TextLook& t :
         {TextLook{brand, "Vastrel", 18, 700, 0, QColor("#E8F0F8")},
          TextLook{subtitle, "DOWNLOAD MANAGER", 12, QFont::Normal, 1.5, QColor("#3A5068")}}) {
        SCOPED_TRACE(t.shown);
        EXPECT_EQ(t.text->property("text").toString().toStdString(), t.shown);
        // Font and colour are read as QML properties, so they reflect what the text item actually
        // uses.
        const QFont font = t.text->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), t.pixel_size);
        EXPECT_EQ(font.weight(), t.weight);
        EXPECT_DOUBLE_EQ(font.letterSpacing(), t.letter_spacing);
        EXPECT_TRUE(near(t.text->property("color").value<QColor>(), t.colour, 0));
    }
}

TEST_F(MainWindowTest, BackgroundsAndHairlinesHaveTheirColours) {
    struct Sample {
        const char* what;
        QPoint at;
        QColor colour;
    };
    // Line samples sit on each band's edge pixel: row 51 of the top bar, column 203 of the
    // sidebar, and the top rows 676 and 716 of the status row and log strip; the dot sample is the
    // centre of the 6x6 dot at 220,676.
    const Sample samples[] = {
        {"top bar", QPoint(600, 20), kPanel},
        {"top bar line", QPoint(600, 51), over(kHairline, kPanel)},
        {"sidebar", QPoint(100, 400), kPanel},
        {"sidebar line", QPoint(203, 400), over(kHairline, kPanel)},
        {"page area (list band)", QPoint(1000, 650), kWindow},
        {"status row", QPoint(600, 700), kPanel},
        {"status row line", QPoint(600, 676), over(kHairline, kPanel)},
        {"status dot", QPoint(223, 679), kDot},
        {"log strip", QPoint(600, 735), kLogBackground},
        {"log strip line", QPoint(600, 716), over(kHairline, kLogBackground)},
        {"log strip right end", QPoint(1036, 730), kLogBackground},
    };
    // One grab serves every sample, so all colours come from the same frame.
    const QImage image = quick().grabWindow();
    ASSERT_FALSE(image.isNull());
    for (const Sample& s : samples) {
        EXPECT_TRUE(near(image.pixelColor(s.at), s.colour)) << s.what;
    }
}

// 788 is the row's 836 width minus the text's 32-pixel left inset and the 16-pixel right padding
// checked at the end of this test.
TEST_F(MainWindowTest, StatusTextStartsAtX32AndIsCutWithAnEllipsisPast788) {
    QQuickItem* text = find("statusText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(near(text->property("color").value<QColor>(), QColor("#6B8AAA"), 0));
    EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 12);

    window().set_status_text("Download paused. Resume will continue from saved metadata.");
    EXPECT_EQ(text->property("text").toString().toStdString(),
              "Download paused. Resume will continue from saved metadata.");
    EXPECT_EQ(scene_rect(*text).topLeft(), QPointF(204 + 32, 676));
    EXPECT_EQ(text->height(), 40);
    // A short text keeps its natural width instead of being stretched to the limit.
    EXPECT_EQ(text->width(), text->implicitWidth());
    EXPECT_LT(text->width(), 788);
    EXPECT_FALSE(text->property("truncated").toBool());

    // Three hundred wide glyphs run far past 788 pixels, so the text must be cut to that width on
    // a single 40-pixel line.
    window().set_status_text(std::string(300, 'W') + " end");
    EXPECT_EQ(text->width(), 788);
    EXPECT_TRUE(text->property("truncated").toBool());
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
    EXPECT_EQ(text->height(), 40);
    // The dot stays put however long the text is.
    EXPECT_EQ(scene_rect(*find("statusDot")).topLeft(), QPointF(220, 676));
    // Nothing of the text reaches the row's right padding.
    const QImage image = quick().grabWindow();
    // Columns 1024 to 1039 at y 696, the middle of the row, must show only the panel colour.
    for (int x = 1040 - 16; x < 1040; ++x) {
        EXPECT_TRUE(near(image.pixelColor(x, 696), kPanel)) << "x " << x;
    }
}

// Drives the dot's opacity animation from time_ rather than the wall clock, so opacity can be read
// at exact times.
class StatusDotTest : public MainWindowTest {
  protected:
    double dot_opacity() { return find("statusDot")->opacity(); }
    // The eased opacity between two values at a fraction of the 600-ms run.
    static double eased(double from, double to, double fraction) {
        // Control points 0.42,0 and 0.58,1 form the symmetric ease-in-out curve, so at fraction
        // 0.5 the eased value is the midpoint: eased(1.0, 0.3, 0.5) = 0.65.
        return from + (to - from) * cubic_bezier(0.42, 0, 0.58, 1, fraction);
    }
    ManualAnimationTime time_;
};

TEST_F(StatusDotTest, FadesTo30PercentAndBackOver600Milliseconds) {
    EXPECT_TRUE(window().get_status_ok());
    EXPECT_DOUBLE_EQ(dot_opacity(), 1.0);

    window().set_status_ok(false);
    // Setting the flag alone changes nothing until time is advanced.
    EXPECT_DOUBLE_EQ(dot_opacity(), 1.0);
    // 150 ms is a quarter of the 600-ms run, so the expected value is eased at fraction 0.25.
    time_.advance_by(150);
    EXPECT_NEAR(dot_opacity(), eased(1.0, 0.3, 0.25), 0.005);
    time_.advance_by(150);
    EXPECT_NEAR(dot_opacity(), eased(1.0, 0.3, 0.5), 0.005);
    time_.advance_by(300);
    // After the full 600 ms the fade ends exactly at 0.3.
    EXPECT_NEAR(dot_opacity(), 0.3, 1e-6);
    // The expected pixel is the dot colour at alpha 0.3 × 255 = 76.5, truncated to 76, laid over
    // the panel.
    EXPECT_TRUE(near(pixel(quick(), QPoint(223, 679)),
                     over(QColor(0x00, 0xD4, 0xA0, static_cast<int>(0.3 * 255)), kPanel)));

    window().set_status_ok(true);
    // The fade back also starts from the current value; 450 ms is fraction 0.75 of the return run.
    time_.advance_by(450);
    EXPECT_NEAR(dot_opacity(), eased(0.3, 1.0, 0.75), 0.005);
    time_.advance_by(150);
    EXPECT_NEAR(dot_opacity(), 1.0, 1e-6);
    EXPECT_TRUE(near(pixel(quick(), QPoint(223, 679)), kDot));
}

TEST_F(MainWindowTest, LogStripShowsTheStartOfTheLogAndNeverScrolls) {
    QQuickItem* text = find("logText");
    QQuickItem* view = find("logView");
    ASSERT_TRUE(text && view);
    EXPECT_TRUE(near(text->property("color").value<QColor>(), QColor("#3A5068"), 0));
    EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 11);
    // Word wrap is on, so each of the 40 long lines below can only make the text taller, never
    // wider.
    EXPECT_EQ(text->property("wrapMode").toInt(), static_cast<int>(QTextOption::WordWrap));

    std::string log;
    for (int i = 0; i < 40; ++i) {
        log += "Line " + std::to_string(i) + " of a log that grows well past the strip.\n";
    }
    window().set_log_text(log);
    EXPECT_EQ(window().get_log_text(), log);
    // The text sits 16 pixels in and 12 down from the strip's top-left corner at 204,716.
    EXPECT_EQ(scene_rect(*text).topLeft(), QPointF(204 + 16, 716 + 12));
    // 804 is the strip's 836 width minus 16 pixels on each side.
    EXPECT_EQ(text->width(), 804);
    // The text is taller than the 24-pixel strip, so only its top shows.
    EXPECT_GT(text->height(), 24);

    // The view's content item is read as a flickable whose extent decides whether anything can
    // scroll.
    auto* flickable = view->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    EXPECT_EQ(flickable->property("contentWidth").toDouble(), 836);
    // Content exactly the strip's size, 836x24, leaves nothing to scroll however tall the text is.
    EXPECT_EQ(flickable->property("contentHeight").toDouble(), 24);
    EXPECT_EQ(flickable->size(), QSizeF(836, 24));

    // A wheel turn over the strip moves nothing.
    QWheelEvent wheel(QPointF(600, 728), quick().mapToGlobal(QPointF(600, 728)), QPoint(),
                      QPoint(0, -360), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&quick(), &wheel);
    QCoreApplication::processEvents();
    // Both offsets staying at 0 shows the wheel moved nothing.
    EXPECT_EQ(flickable->property("contentY").toDouble(), 0);
    EXPECT_EQ(flickable->property("contentX").toDouble(), 0);
    // No scroll bar is drawn at the right end or along the bottom.
    const QImage image = quick().grabWindow();
    // Columns 1028 to 1039 near the strip's top, where a vertical bar would be drawn, must show
    // only the strip background.
    for (int x = 1028; x < 1040; ++x) {
        EXPECT_TRUE(near(image.pixelColor(x, 722), kLogBackground)) << "x " << x;
    }
}

// The log only grows: the strip lays out no more of it than its beginning, which is all it
// shows, so that each line added costs neither the layout of every earlier line nor its
// memory. What is drawn is what the first lines alone draw.
TEST_F(MainWindowTest, ALongLogIsLaidOutOnlyAsFarAsTheStripShowsIt) {
    QQuickItem* text = find("logText");
    ASSERT_NE(text, nullptr);
    const std::string first = "Download task finished.\nError: Failed to reach the server\n";
    window().set_log_text(first);
    QCoreApplication::processEvents();
    // A reference image of just the strip's 836x24 region at 204,716, drawn from the two-line log.
    const QImage short_log = quick().grabWindow().copy(204, 716, 836, 24);

    std::string log = first;
    for (int i = 0; i < 5000; ++i) {
        log += "Download task finished.\n";
    }
    window().set_log_text(log);
    QCoreApplication::processEvents();
    // The full text is still kept and returned, even though only its beginning is laid out.
    EXPECT_EQ(window().get_log_text(), log);
    // At most 8 laid-out lines proves the text item holds only the beginning, not all 5002 lines.
    EXPECT_LE(text->property("lineCount").toInt(), 8);
    // The strip's pixels must match the two-line reference exactly.
    EXPECT_EQ(quick().grabWindow().copy(204, 716, 836, 24), short_log);
    // Assistive technology is told the whole log.
    const auto elements = accessible_elements(quick());
    // The pair must match role and the entire log string.
    EXPECT_NE(
        std::find(elements.begin(), elements.end(), std::make_pair(QAccessible::StaticText, log)),
        elements.end());
    // A line added below the beginning lays nothing out anew.
    QSignalSpy laid_out(text, SIGNAL(textChanged(QString)));
    window().set_log_text(log + "One more line.");
    EXPECT_EQ(laid_out.count(), 0);

    // One first line far longer than the strip is wide: still only its beginning.
    window().set_log_text(std::string(200000, 'x') + " and more\nsecond");
    QCoreApplication::processEvents();
    EXPECT_LT(text->property("text").toString().size(), 10000);
    EXPECT_TRUE(text->property("text").toString().startsWith(QString(100, 'x')));

    // Where the beginning ends inside a character of two UTF-16 units, it ends before it.
    window().set_log_text(std::string(2047, 'x') + "\xF0\x9F\x94\x97" + std::string(3000, 'y'));
    QCoreApplication::processEvents();
    const QString shown = text->property("text").toString();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_FALSE(shown.back().isHighSurrogate());
}

// A stand-in page: records how often it was made and takes clicks.
const char* const kProbe =
    "import QtQuick\n"
    "Rectangle {\n"
    "    color: '#FF0000'\n"
    "    property int clicks: 0\n"
    "    MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }\n"
    "}\n";

// Fills the window's Loader-like slots with the probe component to watch when each slot makes or
// drops an item.
class SlotTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this check stops
        // here too.
        ASSERT_FALSE(HasFatalFailure());
        // The probe is compiled in the window's own engine, so the items it makes can live in the
        // window's scene.
        probe_ = std::make_unique<QQmlComponent>(qmlEngine(&quick()));
        probe_->setData(kProbe, QUrl(QStringLiteral("qrc:/vadm-test/probe.qml")));
        // Reports the QML error if the probe failed to compile.
        ASSERT_TRUE(probe_->isReady()) << probe_->errorString().toStdString();
    }
    void fill(const char* slot) {
        // Sets the slot's sourceComponent; whether an item is made from it is left to the slot.
        find(slot)->setProperty("sourceComponent", QVariant::fromValue(probe_.get()));
    }
    QQuickItem* content_of(const char* slot) {
        return find(slot)->property("item").value<QQuickItem*>();
    }
    // Delivers DeferredDelete so items released by a slot are destroyed now and QPointers to them
    // become null.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QQmlComponent> probe_;
};

TEST_F(SlotTest, PageSlotsHoldAPageExactlyWhilePageNamesIt) {
    fill("downloadsPageSlot");
    fill("settingsPageSlot");
    QPointer<QQuickItem> first = content_of("downloadsPageSlot");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(content_of("settingsPageSlot"), nullptr);
    EXPECT_EQ(scene_rect(*first), QRectF(204, 52, 836, 624));

    struct Step {
        const char* page;
        bool downloads;
        bool settings;
    };
    // Page names are matched case-sensitively: "Settings" and "" leave both slots empty, while
    // get_page still returns the name as given.
    const Step steps[] = {
        {"settings", false, true}, {"downloads", true, false}, {"Settings", false, false},
        {"", false, false},        {"settings", false, true},  {"downloads", true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.page);
        window().set_page(step.page);
        settle();
        EXPECT_EQ(window().get_page(), step.page);
        EXPECT_EQ(content_of("downloadsPageSlot") != nullptr, step.downloads);
        EXPECT_EQ(content_of("settingsPageSlot") != nullptr, step.settings);
        for (const char* slot : {"downloadsPageSlot", "settingsPageSlot"}) {
            if (QQuickItem* page = content_of(slot)) {
                EXPECT_EQ(scene_rect(*page), QRectF(204, 52, 836, 624));
            }
        }
        // Switching pages must never move the status row or log strip.
        EXPECT_EQ(scene_rect(*find("statusRow")), QRectF(204, 676, 836, 40));
        EXPECT_EQ(scene_rect(*find("logStrip")), QRectF(204, 716, 836, 24));
    }
    // Coming back makes a new page; the first one is gone.
    EXPECT_EQ(first, nullptr);
}

TEST_F(SlotTest, OverlayCoversEverythingAndTakesThePointerOnlyWhileShown) {
    fill("promptSlot");
    // A filled prompt slot makes nothing until the prompt is shown, so the sidebar still shows the
    // panel colour.
    EXPECT_EQ(content_of("promptSlot"), nullptr);
    EXPECT_TRUE(near(pixel(quick(), QPoint(100, 400)), kPanel));

    window().set_prompt_visible(true);
    QQuickItem* overlay = content_of("promptSlot");
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(scene_rect(*overlay), QRectF(0, 0, 1040, 740));
    const QImage image = quick().grabWindow();
    // Samples across the sidebar, top bar, status row, log strip and the bottom-right corner pixel
    // all show the probe's red.
    for (const QPoint at : {QPoint(100, 400), QPoint(600, 20), QPoint(600, 700), QPoint(600, 730),
                            QPoint(1039, 739)}) {
        EXPECT_TRUE(near(image.pixelColor(at), QColor("#FF0000")))
            << "at " << at.x() << "," << at.y();
    }
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(100, 400));
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(600, 700));
    // Both clicks land on the overlay, one over the sidebar and one over the status row, so
    // neither reaches what lies under it.
    EXPECT_EQ(overlay->property("clicks").toInt(), 2);

    // Tracks the overlay so its destruction after hiding can be checked.
    QPointer<QQuickItem> shown = overlay;
    window().set_prompt_visible(false);
    settle();
    EXPECT_EQ(content_of("promptSlot"), nullptr);
    EXPECT_EQ(shown, nullptr);
    EXPECT_TRUE(near(pixel(quick(), QPoint(100, 400)), kPanel));
}

TEST_F(MainWindowTest, TextsAreExposedWithTheirShownText) {
    window().set_status_text("Ready.");
    window().set_log_text("Started.");
    std::vector<std::string> texts;
    // Keeps only static-text elements, in the order accessible_elements gives them.
    for (const auto& [role, name] : accessible_elements(quick())) {
        if (role == QAccessible::StaticText) {
            texts.push_back(name);
        }
    }
    // The sidebar entries and the downloads page expose their texts between the window's own.
    const std::vector<std::string> expected = {"Vastrel",
                                               "DOWNLOAD MANAGER",
                                               "QUEUE",
                                               "\xE2\x86\x93",
                                               "Downloads",
                                               "\xE2\x8F\xB8",
                                               "Paused",
                                               "APP",
                                               "\xE2\x9A\x99",
                                               "Settings",
                                               "\xF0\x9F\x94\x97",
                                               "Conn.",
                                               "\xE2\x96\xB6  Start",
                                               "No download selected",
                                               "Speed: 0 B/s",
                                               "Downloaded: 0 B / 0 B",
                                               "Pause All",
                                               "Resume All",
                                               "Cancel Incomplete",
                                               "Clear Completed",
                                               "\xE2\x86\x93",
                                               "No downloads yet",
                                               "Paste a URL above and press Start.",
                                               "Ready.",
                                               "Started."};
    // The whole sequence must match, so a missing, added or reordered text fails.
    EXPECT_EQ(texts, expected);
}

TEST_F(MainWindowTest, ScreenshotAtTheDefaults) {
    // Saves under the build directory given by VADM_BINARY_DIR; the file is written, not compared.
    const QString folder = QStringLiteral(VADM_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage image = quick().grabWindow();
    ASSERT_EQ(image.size(), QSize(1040, 740));
    ASSERT_TRUE(image.save(folder + QStringLiteral("/main_window.png")));
}

}  // namespace
}  // namespace vadm::ui::test
