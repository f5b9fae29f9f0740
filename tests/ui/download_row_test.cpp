// One download row on its own: the buttons of each status, the danger button's choice, the
// stripe, pill and fill colours, the card colours, its geometry, the fill's eased glide and
// the rule that an unchanged entry changes nothing.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "drawn_support.hpp"
#include "page_support.hpp"
#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

// The colour the card's background should have at rest.
const QColor kScene("#080C12");
// The card's lit background, reached when the row is selected or hovered.
const QColor kCard("#0F1620");
const QColor kCardLit("#16202E");
// The card's border at rest, and also the neutral pill border used in kStatuses.
const QColor kHairline(0xFF, 0xFF, 0xFF, 0x10);
const QColor kSelectedBorder(0x00, 0xD4, 0xA0, 0x40);
// Matches the row's width in kRowScene; every expected rectangle is derived from it.
constexpr double kRowWidth = 760;

// The row sits at (20, 20) in an 800 by 140 window, so pixel probes in window coordinates add 20
// to the row's own coordinates. Each handler pushes its signal's name onto raised, so tests see
// which callbacks fired, how often, and in what order.
const char* const kRowScene = R"(
import QtQuick
import VaDM.Ui
Window {
    id: scene
    width: 800; height: 140; color: '#080C12'
    property var raised: []
    DownloadRow {
        objectName: 'row'
        x: 20; y: 20; width: 760
        onClicked: scene.raised.push('clicked')
        onPause: scene.raised.push('pause')
        onResume: scene.raised.push('resume')
        onOpen_file: scene.raised.push('open_file')
        onOpen_folder: scene.raised.push('open_folder')
        onCancel: scene.raised.push('cancel')
        onRemove: scene.raised.push('remove')
    }
}
)";

// The texts are preformatted and independent of progress: percentLabel shows "42.5%" whatever
// progress is, so the fill tests vary progress alone.
QVariantMap entry(const std::string& status, double progress = 0.5,
                  const std::string& speed = "1.20 MB/s") {
    return {
        {"downloaded", QStringLiteral("4.25 MB / 10.00 MB")},
        {"file_name", QStringLiteral("archive.zip")},
        {"id", QStringLiteral("dl-1")},
        {"percent", QStringLiteral("42.5%")},
        {"progress", progress},
        {"speed", QString::fromStdString(speed)},
        {"status", QString::fromStdString(status)},
    };
}

class DownloadRowTest : public ::testing::Test {
  protected:
    // An ASSERT failing in SetUp ends the test before its body runs.
    void SetUp() override {
        scene_ = Scene::load(QString::fromUtf8(kRowScene));
        ASSERT_NE(scene_, nullptr);
        ASSERT_TRUE(show_and_expose(window()));
        row_ = item(window(), "row");
        ASSERT_NE(row_, nullptr);
    }
    QQuickWindow& window() { return scene_->window(); }
    QQuickItem* part(const char* name) { return below(row_, name); }
    void offer(const QVariantMap& values) {
        row_->setProperty("offered", values);
        polish(window());
    }
    // Reads the scene's raised list afresh on each call.
    std::vector<std::string> raised() {
        std::vector<std::string> out;
        for (const QVariant& v : window().property("raised").toList()) {
            out.push_back(v.toString().toStdString());
        }
        return out;
    }
    void clear_raised() { window().setProperty("raised", QVariantList()); }
    QColor color_of(const char* name) { return part(name)->property("color").value<QColor>(); }
    // The buttons the row shows, left to right, by object name.
    std::vector<std::string> buttons() {
        std::vector<std::pair<double, std::string>> found;
        for (const char* name : {"pauseButton", "resumeButton", "openFileButton",
                                 "openFolderButton", "dangerButton"}) {
            if (QQuickItem* b = find_below(row_, name); b != nullptr && b->isVisible()) {
                found.emplace_back(scene_rect(*b).x(), name);
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& f : found) {
            names.push_back(f.second);
        }
        return names;
    }

    // Tests step animations with advance_by, so a glide or fade can be checked at an exact moment.
    ManualAnimationTime time_;
    std::unique_ptr<Scene> scene_;
    QQuickItem* row_ = nullptr;
};

// --- statuses ----------------------------------------------------------------------------

struct StatusCase {
    // The exact text offered; its case and spelling decide everything else in the row.
    const char* status;
    // The visible buttons, left to right, as buttons() returns them.
    std::vector<std::string> buttons;
    const char* danger_icon;
    // The name of the callback the danger button raises for this status.
    const char* danger_raises;
    // The colour expected on the stripe, the fill and the pill text alike.
    QColor colour;
    QColor pill_background;
    QColor pill_border;
    // 0 hides the stripe, so the card shows through where it would be drawn.
    double stripe_opacity;
};

const QColor kNeutral("#3A5068");

// Queued shows a resume button but a hidden stripe and neutral colours; Cancelled has no resume.
// The last three cases show that matching is exact: "running", "COMPLETED" and an empty status get
// neutral colours, only the folder and danger buttons, and a danger button that cancels.
const StatusCase kStatuses[] = {
    {"Running",
     {"pauseButton", "openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     QColor("#3A9EFF"),
     QColor(0x3A, 0x9E, 0xFF, 0x1E),
     QColor(0x3A, 0x9E, 0xFF, 0x33),
     1},
    {"Paused",
     {"resumeButton", "openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     QColor("#F5A623"),
     QColor(0xF5, 0xA6, 0x23, 0x20),
     QColor(0xF5, 0xA6, 0x23, 0x33),
     1},
    {"Failed",
     {"resumeButton", "openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     QColor("#FF4D6A"),
     QColor(0xFF, 0x4D, 0x6A, 0x14),
     QColor(0xFF, 0x4D, 0x6A, 0x33),
     1},
    {"Queued",
     {"resumeButton", "openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     kNeutral,
     QColor("#1C2A3A"),
     kHairline,
     0},
    {"Completed",
     {"openFileButton", "openFolderButton", "dangerButton"},
     "\xF0\x9F\x97\x91",
     "remove",
     QColor("#00D4A0"),
     QColor(0x00, 0xD4, 0xA0, 0x14),
     QColor(0x00, 0xD4, 0xA0, 0x40),
     1},
    {"Cancelled",
     {"openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     kNeutral,
     QColor("#1C2A3A"),
     kHairline,
     1},
    {"running",
     {"openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     kNeutral,
     QColor("#1C2A3A"),
     kHairline,
     1},
    {"COMPLETED",
     {"openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     kNeutral,
     QColor("#1C2A3A"),
     kHairline,
     1},
    {"",
     {"openFolderButton", "dangerButton"},
     "\xE2\x9C\x95",
     "cancel",
     kNeutral,
     QColor("#1C2A3A"),
     kHairline,
     1},
};

// Makes gtest print a case as its quoted status instead of the bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << '"' << c.status << '"';
}

class RowStatusTest : public DownloadRowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RowStatusTest, ShowsTheButtonsAndColoursOfItsStatus) {
    const StatusCase& c = GetParam();
    // Progress 1.0 makes the fill cover the whole track, and 300 ms lets any glide finish before
    // anything is read.
    offer(entry(c.status, 1.0));
    time_.advance_by(300);
    EXPECT_EQ(buttons(), c.buttons);

    struct Look {
        const char* name;
        const char* icon;
        const char* variant;
    };
    for (const Look& look : {Look{"pauseButton", "\xE2\x8F\xB8", "ghost"},
                             Look{"resumeButton", "\xE2\x96\xB6", "accent"},
                             Look{"openFileButton", "\xF0\x9F\x93\x84", "ghost"},
                             Look{"openFolderButton", "\xF0\x9F\x93\x82", "ghost"},
                             Look{"dangerButton", c.danger_icon, "danger"}}) {
        // Buttons absent for this status are skipped; the others must carry their icon, variant
        // and 28 by 28 size.
        if (QQuickItem* b = find_below(row_, look.name)) {
            SCOPED_TRACE(look.name);
            EXPECT_EQ(b->property("icon").toString().toStdString(), look.icon);
            EXPECT_EQ(b->property("variant").toString().toStdString(), look.variant);
            EXPECT_EQ(b->size(), QSizeF(28, 28));
        }
    }

    EXPECT_TRUE(near(color_of("stripe"), c.colour, 0));
    EXPECT_DOUBLE_EQ(part("stripe")->opacity(), c.stripe_opacity);
    EXPECT_TRUE(near(color_of("fillShape"), c.colour, 0));
    EXPECT_TRUE(near(color_of("pillText"), c.colour, 0));
    EXPECT_TRUE(near(color_of("pillBackground"), c.pill_background, 0));
    EXPECT_TRUE(near(grouped(*part("pillBackground"), "border", "color").value<QColor>(),
                     c.pill_border, 0));
    EXPECT_EQ(part("pillText")->property("text").toString().toStdString(), c.status);

    // On screen: the stripe, and the fill at the left of the track.
    const QImage image = window().grabWindow();
    // The probe at x 21, y 64 is row point (1, 44), inside the 3-px stripe at its middle height (8
    // + 72 / 2); with stripe opacity 0 the card colour is expected there.
    const QColor stripe = c.stripe_opacity > 0 ? c.colour : kCard;
    EXPECT_TRUE(near(image.pixelColor(21, 20 + 44), stripe, 3));
    const QPointF track = scene_rect(*part("track")).center();
    // x 100 lies inside the track, which starts at 36 (20 + 16), and the fill is full at progress
    // 1.0.
    EXPECT_TRUE(near(image.pixelColor(QPoint(100, static_cast<int>(track.y()))), c.colour, 3));
}

TEST_P(RowStatusTest, EveryButtonRaisesItsOwnCallbackAlone) {
    const StatusCase& c = GetParam();
    offer(entry(c.status));
    const std::pair<const char*, const char*> raises[] = {
        {"pauseButton", "pause"},          {"resumeButton", "resume"},
        {"openFileButton", "open_file"},   {"openFolderButton", "open_folder"},
        {"dangerButton", c.danger_raises},
    };
    // raised is cleared before each click, so every check sees that click's callbacks only.
    for (const std::string& name : c.buttons) {
        SCOPED_TRACE(name);
        clear_raised();
        QQuickItem* b = part(name.c_str());
        ASSERT_NE(b, nullptr);
        click(window(), *b);
        const char* expected = nullptr;
        for (const auto& [button, signal] : raises) {
            if (name == button) {
                expected = signal;
            }
        }
        // The card's own touch area does not also report the click.
        EXPECT_EQ(raised(), std::vector<std::string>{expected});
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, RowStatusTest, ::testing::ValuesIn(kStatuses),
                         [](const auto& tested) {
                             // Test names must not be empty, so the empty status is named "empty";
                             // "Running" and "running" stay distinct by case.
                             const std::string name = tested.param.status;
                             return name.empty() ? std::string("empty") : name;
                         });

TEST_F(DownloadRowTest, ThePauseGlyphIsDrawnInTheGhostIconColour) {
    offer(entry("Running"));
    QQuickItem* button = part("pauseButton");
    ASSERT_NE(button, nullptr);
    const QRect glyph = scene_rect(*below(button, "iconText")).toAlignedRect();
    const QColor icon("#6B8AAA");
    // The glyph's expected colour is checked against three backgrounds: the card at rest, the lit
    // card after 120 ms of hover, and the pressed background.
    EXPECT_TRUE(near(farthest_colour(window().grabWindow(), glyph, kCard), icon));
    QTest::mouseMove(&window(), scene_center(*button));
    time_.advance_by(120);
    EXPECT_TRUE(near(farthest_colour(window().grabWindow(), glyph, kCardLit), icon));
    QTest::mousePress(&window(), Qt::LeftButton, {}, scene_center(*button));
    time_.advance_by(120);
    EXPECT_TRUE(near(farthest_colour(window().grabWindow(), glyph, QColor("#1C2A3A")), icon));
    QTest::mouseRelease(&window(), Qt::LeftButton, {}, scene_center(*button));
    // After release, the glyph must also be exposed to accessibility as static text.
    const auto elements = accessible_elements(window());
    const std::pair<QAccessible::Role, std::string> pause_glyph{QAccessible::StaticText,
                                                                "\xE2\x8F\xB8"};
    EXPECT_NE(std::find(elements.begin(), elements.end(), pause_glyph), elements.end());
}

TEST_F(DownloadRowTest, DangerButtonDecidesByTheStatusOfTheMoment) {
    // The same danger item is reused across offers, and its action follows the status offered
    // before each click: cancel for Running, remove for Completed, cancel again for Failed.
    offer(entry("Running"));
    QQuickItem* danger = part("dangerButton");
    ASSERT_NE(danger, nullptr);
    click(window(), *danger);
    offer(entry("Completed"));
    EXPECT_EQ(danger->property("icon").toString().toStdString(), "\xF0\x9F\x97\x91");
    click(window(), *danger);
    offer(entry("Failed"));
    click(window(), *danger);
    EXPECT_EQ(raised(), (std::vector<std::string>{"cancel", "remove", "cancel"}));
}

TEST_F(DownloadRowTest, StatusButtonsAreMadeAndDroppedWithTheirCondition) {
    offer(entry("Running"));
    // QPointer becomes null when the item is deleted, so the check proves the pause button was
    // destroyed, not just hidden.
    QPointer<QQuickItem> pause = part("pauseButton");
    ASSERT_NE(pause, nullptr);
    offer(entry("Paused"));
    settle();
    EXPECT_EQ(pause, nullptr);
    EXPECT_EQ(find_below(row_, "pauseButton"), nullptr);
    EXPECT_NE(find_below(row_, "resumeButton"), nullptr);
    offer(entry("Completed"));
    settle();
    EXPECT_EQ(find_below(row_, "resumeButton"), nullptr);
    EXPECT_NE(find_below(row_, "openFileButton"), nullptr);
}

TEST_F(DownloadRowTest, ACardClickOutsideTheButtonsRaisesClickedOnce) {
    offer(entry("Running"));
    // (300, 80) is row point (280, 60), inside the 88-px card; (25, 25) is row point (5, 5) near
    // its corner; y 113 is row y 93, between the card's bottom at 88 and the row's 98.
    QTest::mouseClick(&window(), Qt::LeftButton, {}, QPoint(300, 80));
    QTest::mouseClick(&window(), Qt::LeftButton, {}, QPoint(25, 25));
    // Below the card, in the 10-px gap, nothing is hit.
    QTest::mouseClick(&window(), Qt::LeftButton, {}, QPoint(300, 20 + 93));
    EXPECT_EQ(raised(), (std::vector<std::string>{"clicked", "clicked"}));
}

// --- geometry ----------------------------------------------------------------------------

TEST_F(DownloadRowTest, PartsSitWhereTheRowPutsThem) {
    offer(entry("Running", 0.5));
    // 98 is the 88-px card plus a 10-px gap below it.
    EXPECT_EQ(row_->height(), 98);
    EXPECT_EQ(rect_in(*part("cardTouch"), *row_), QRectF(0, 0, kRowWidth, 88));
    EXPECT_EQ(rect_in(*part("card"), *row_), QRectF(0, 0, kRowWidth, 88));
    EXPECT_EQ(part("card")->property("radius").toDouble(), 10);
    EXPECT_EQ(grouped(*part("card"), "border", "width").toInt(), 1);
    EXPECT_EQ(rect_in(*part("stripe"), *row_), QRectF(0, 8, 3, 72));
    EXPECT_EQ(part("stripe")->property("radius").toDouble(), 2);
    // 16 px of inset on each side: 760 - 32 = 728, starting at x 16 and y 10, with a height of 68
    // = 88 - 20.
    const double content_width = kRowWidth - 32;
    EXPECT_EQ(rect_in(*part("content"), *row_), QRectF(16, 10, content_width, 68));

    QQuickItem* name = part("nameText");
    QQuickItem* detail = part("detailText");
    // The top line is at least as tall as a 28-px button, or taller when the name and detail texts
    // with their 3-px gap need it.
    const double top_height = std::max(28.0, name->implicitHeight() + 3 + detail->implicitHeight());
    QQuickItem* top = part("topLine");
    EXPECT_EQ(rect_in(*top, *row_), QRectF(16, 10, content_width, top_height));

    // The action cluster: pill, then the buttons, 6 apart, at the top, ending at the content's
    // right edge; the text column takes the rest, 8 before it.
    QQuickItem* pill = part("statusPill");
    QQuickItem* pause = part("pauseButton");
    QQuickItem* folder = part("openFolderButton");
    QQuickItem* danger = part("dangerButton");
    // right is 744, so danger is at 716, the folder button at 682, pause at 648 and the pill at
    // 560.
    const double right = 16 + content_width;
    EXPECT_EQ(rect_in(*danger, *row_), QRectF(right - 28, 10, 28, 28));
    EXPECT_EQ(rect_in(*folder, *row_), QRectF(right - 28 - 6 - 28, 10, 28, 28));
    EXPECT_EQ(rect_in(*pause, *row_), QRectF(right - 3 * 28 - 2 * 6, 10, 28, 28));
    EXPECT_EQ(rect_in(*pill, *row_), QRectF(right - 3 * 28 - 3 * 6 - 82, 10, 82, 20));
    // The cluster is 82 + 3 × 34 = 184 wide, which leaves the name and detail texts 728 - 8 - 184
    // = 536.
    const double cluster = 82 + 3 * (6 + 28);
    EXPECT_EQ(rect_in(*name, *row_),
              QRectF(16, 10, content_width - 8 - cluster, name->implicitHeight()));
    EXPECT_EQ(rect_in(*detail, *row_).topLeft(), QPointF(16, 10 + name->implicitHeight() + 3));
    EXPECT_EQ(detail->width(), content_width - 8 - cluster);

    // The pill's text keeps its natural size in the middle of the pill.
    QQuickItem* pill_text = part("pillText");
    EXPECT_EQ(pill_text->width(), pill_text->implicitWidth());
    EXPECT_DOUBLE_EQ(pill_text->x(), (82 - pill_text->width()) / 2);
    EXPECT_DOUBLE_EQ(pill_text->y(), (20 - pill_text->height()) / 2);

    // The bottom line: the track box, then the percent label 10 beyond it.
    QQuickItem* percent = part("percentLabel");
    // The bottom line starts 8 px below the top line.
    const double bottom_y = 10 + top_height + 8;
    const double bottom_height = std::max(5.0, percent->implicitHeight());
    // The track is 760 - 86 = 674 wide; the percent label starts at 16 + 674 + 10 = 700 and, 54
    // wide, ends at 754, 10 px past the content's right edge.
    EXPECT_EQ(rect_in(*part("trackBox"), *row_), QRectF(16, bottom_y, kRowWidth - 86, 5));
    EXPECT_EQ(rect_in(*part("track"), *row_), QRectF(16, bottom_y, kRowWidth - 86, 5));
    EXPECT_EQ(part("track")->property("radius").toDouble(), 2.5);
    EXPECT_TRUE(part("track")->clip());
    EXPECT_EQ(rect_in(*percent, *row_),
              QRectF(16 + kRowWidth - 86 + 10, bottom_y, 54, bottom_height));
    EXPECT_EQ(rect_in(*percent, *row_).right(), 16 + content_width + 10);
}

TEST_F(DownloadRowTest, TextsHaveTheirFontsAndTheDetailLineJoinsFourValues) {
    offer(entry("Running"));
    struct Look {
        const char* name;
        int size;
        int weight;
        QColor colour;
    };
    // The detail text's colour equals kNeutral, and the pill text takes the Running colour.
    for (const Look& look : {Look{"nameText", 13, 600, QColor("#E8F0F8")},
                             Look{"detailText", 11, QFont::Normal, QColor("#3A5068")},
                             Look{"percentLabel", 11, 600, QColor("#6B8AAA")},
                             Look{"pillText", 10, 600, QColor("#3A9EFF")}}) {
        SCOPED_TRACE(look.name);
        const QFont font = part(look.name)->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), look.size);
        EXPECT_EQ(font.weight(), look.weight);
        EXPECT_TRUE(near(color_of(look.name), look.colour, 0));
    }
    EXPECT_DOUBLE_EQ(part("pillText")->property("font").value<QFont>().letterSpacing(), 0.5);
    EXPECT_EQ(part("nameText")->property("text").toString().toStdString(), "archive.zip");
    // The detail line joins status, percent, speed and downloaded in that order, with the same
    // separator between each pair.
    EXPECT_EQ(part("detailText")->property("text").toString().toStdString(),
              "Running  \xC2\xB7  42.5%  \xC2\xB7  1.20 MB/s  \xC2\xB7  4.25 MB / 10.00 MB");
    EXPECT_EQ(part("percentLabel")->property("text").toString().toStdString(), "42.5%");
    EXPECT_EQ(part("percentLabel")->property("horizontalAlignment").toInt(),
              static_cast<int>(Qt::AlignRight));
}

TEST_F(DownloadRowTest, ALongFileNameIsElidedAndTheClusterKeepsItsSize) {
    offer(entry("Running"));
    const QRectF pill_before = rect_in(*part("statusPill"), *row_);
    QVariantMap long_name = entry("Running");
    // 400 W's plus ".iso" are far wider than the 536 px the name gets.
    long_name["file_name"] = QString(400, QLatin1Char('W')) + QStringLiteral(".iso");
    offer(long_name);
    QQuickItem* name = part("nameText");
    EXPECT_TRUE(name->property("truncated").toBool());
    EXPECT_GT(name->implicitWidth(), name->width());
    // The pill does not move, so the cluster keeps its width whatever the name's length.
    EXPECT_EQ(rect_in(*part("statusPill"), *row_), pill_before);
}

// --- fill --------------------------------------------------------------------------------

TEST_F(DownloadRowTest, FillIsTheProgressOfTheTrackAndIsCutAtItsEnd) {
    const double track = kRowWidth - 86;
    struct Case {
        double progress;
        double width;
        double drawn;
    };
    // fill's width follows progress even beyond 1 (1.5 gives 1011), while fillShape, the part
    // drawn, stops at the track's 674.
    for (const Case& c : {Case{0, 0, 0}, Case{0.25, track * 0.25, track * 0.25},
                          Case{1, track, track}, Case{1.5, track * 1.5, track}}) {
        SCOPED_TRACE(c.progress);
        offer(entry("Running", c.progress));
        time_.advance_by(300);
        EXPECT_NEAR(part("fill")->width(), c.width, 1e-3);
        EXPECT_NEAR(part("fillShape")->width(), c.drawn, 1e-3);
    }
    // With progress 0 nothing of the fill is drawn; past 1 nothing reaches beyond the track.
    offer(entry("Running", 0));
    time_.advance_by(300);
    const QRectF t = scene_rect(*part("track"));
    const int y = static_cast<int>(t.center().y());
    // Near the track's left end at progress 0, the colour expected where no fill is drawn.
    EXPECT_TRUE(near(pixel(window(), QPoint(static_cast<int>(t.x()) + 2, y)), QColor("#060A0F")));
    offer(entry("Running", 1.5));
    time_.advance_by(300);
    const QImage image = window().grabWindow();
    // 3 px inside the track's right end the fill colour shows; 3 px beyond it the pixel must
    // differ from the fill colour by more than the tolerance of 40, so the excess of 1.5 is not
    // drawn.
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(t.right()) - 3, y), QColor("#3A9EFF"), 3));
    EXPECT_FALSE(near(image.pixelColor(static_cast<int>(t.right()) + 3, y), QColor("#3A9EFF"), 40));
}

TEST_F(DownloadRowTest, FillGlidesOver300MillisecondsEasedOut) {
    const double track = kRowWidth - 86;
    offer(entry("Running", 0.2));
    time_.advance_by(300);
    // 0.2 × 674 = 134.8 once the glide is over.
    EXPECT_NEAR(part("fill")->width(), 0.2 * track, 1e-3);

    offer(entry("Running", 0.8));
    time_.advance_by(150);
    EXPECT_GT(part("fill")->width(), 0.2 * track);
    EXPECT_LT(part("fill")->width(), 0.8 * track);
    time_.advance_by(150);
    EXPECT_NEAR(part("fill")->width(), 0.8 * track, 1e-3);

    offer(entry("Running", 0.2));
    const double from = 0.8 * track;
    const double to = 0.2 * track;
    // From 539.2 back to 134.8 in four 75-ms steps; each width must match the ease-out curve with
    // control points 0, 0, 0.58, 1 at that fraction, within half a pixel.
    for (const double fraction : {0.25, 0.5, 0.75, 1.0}) {
        time_.advance_by(75);
        EXPECT_NEAR(part("fill")->width(),
                    from + (to - from) * cubic_bezier(0, 0, 0.58, 1, fraction), 0.5)
            << "at " << fraction;
    }
}

// --- record updates ------------------------------------------------------------------------

TEST_F(DownloadRowTest, AnEqualEntryChangesNothingAndRestartsNoAnimation) {
    const double track = kRowWidth - 86;
    offer(entry("Running", 0.2));
    time_.advance_by(300);
    // recordChanged is spied only from here on, after the first entry is in place.
    QSignalSpy replaced(row_, SIGNAL(recordChanged()));
    offer(entry("Running", 0.2));
    EXPECT_EQ(replaced.count(), 0);

    offer(entry("Running", 0.8));
    EXPECT_EQ(replaced.count(), 1);
    time_.advance_by(150);
    const double halfway = part("fill")->width();
    // Halfway through the 300-ms glide: 134.8 + 404.4 × eased(0.5).
    EXPECT_NEAR(halfway, 0.2 * track + 0.6 * track * cubic_bezier(0, 0, 0.58, 1, 0.5), 0.5);

    // The same entry in the middle of the glide: nothing is stored, the glide goes on.
    offer(entry("Running", 0.8));
    EXPECT_EQ(replaced.count(), 1);
    time_.advance_by(150);
    EXPECT_NEAR(part("fill")->width(), 0.8 * track, 1e-3);
}

TEST_F(DownloadRowTest, AChangeOfSpeedAloneUpdatesTheDetailLineAndLeavesTheFill) {
    const double track = kRowWidth - 86;
    offer(entry("Running", 0.2));
    time_.advance_by(300);
    offer(entry("Running", 0.6));
    time_.advance_by(150);
    // Only the speed differs from the last entry, so the progress target stays 0.6.
    offer(entry("Running", 0.6, "9.99 MB/s"));
    EXPECT_NE(part("detailText")->property("text").toString().indexOf(QStringLiteral("9.99 MB/s")),
              -1);
    // The glide that was under way ends on time, neither restarted nor cut short.
    time_.advance_by(75);
    // 225 ms into the glide from 0.2 to 0.6, which is fraction 0.75 of the curve.
    EXPECT_NEAR(part("fill")->width(),
                0.2 * track + 0.4 * track * cubic_bezier(0, 0, 0.58, 1, 0.75), 0.5);
    time_.advance_by(75);
    EXPECT_NEAR(part("fill")->width(), 0.6 * track, 1e-3);
}

// A step of progress glides only where the eye can follow it: a step the fill's edge cannot
// show (below a device pixel) leaves the fill as it stands, a step of a few pixels is drawn at
// once, a longer one glides; the ends of the track are always shown exactly.
TEST_F(DownloadRowTest, OnlyAStepThatShowsMovesTheFillAndOnlyALongOneGlides) {
    const double track = kRowWidth - 86;
    // One pixel of fill expressed in progress units: a progress step of pixel moves the fill's
    // edge by 1 px.
    const double pixel = 1 / track;
    struct Case {
        const char* what;
        double from;
        double to;
        // The fill's width the moment the step is offered, and 150 ms later.
        double at_once;
        double half_way;
    };
    const double eased = cubic_bezier(0, 0, 0.58, 1, 0.5);
    // Starting at 337 px: a third of a pixel changes nothing; two pixels jump at once to 339 or
    // back to 335; ten pixels start at 337 and glide. Reaching 674 or 0 from within a tenth of a
    // pixel is shown at once and exactly.
    const Case cases[] = {
        {"a third of a pixel", 0.5, 0.5 + pixel / 3, 0.5 * track, 0.5 * track},
        {"two pixels", 0.5, 0.5 + 2 * pixel, 0.5 * track + 2, 0.5 * track + 2},
        {"two pixels back", 0.5, 0.5 - 2 * pixel, 0.5 * track - 2, 0.5 * track - 2},
        {"ten pixels", 0.5, 0.5 + 10 * pixel, 0.5 * track, 0.5 * track + 10 * eased},
        {"to the end", 1 - pixel / 10, 1.0, track, track},
        {"back to nothing", pixel / 10, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The speed texts differ between the two offers of each case, so the second entry is never
        // equal to the first and is not dropped for that reason; only the size of the step
        // decides.
        offer(entry("Running", c.from, "1.00 KB/s"));
        time_.advance_by(300);
        ASSERT_NEAR(part("fill")->width(), c.from * track, 1e-3);
        QSignalSpy resized(part("fill"), SIGNAL(widthChanged()));
        offer(entry("Running", c.to, "2.00 KB/s"));
        EXPECT_NEAR(part("fill")->width(), c.at_once, 1e-3);
        time_.advance_by(150);
        EXPECT_NEAR(part("fill")->width(), c.half_way, 0.01);
        time_.advance_by(150);
        // Where both expected widths equal the start, the spy must have seen no width change at
        // all; otherwise the fill must end on the target.
        if (c.at_once == c.from * track && c.half_way == c.from * track) {
            EXPECT_EQ(resized.count(), 0) << "nothing to see, nothing changed";
        } else {
            EXPECT_NEAR(part("fill")->width(), c.to * track, 1e-3);
        }
    }
}

// Steps too small to show add up: once the progress is a pixel beyond what the fill shows, the
// fill takes it.
TEST_F(DownloadRowTest, StepsTooSmallToShowAddUpToOneThatShows) {
    const double track = kRowWidth - 86;
    const double step = 0.4 / track;
    offer(entry("Running", 0.5));
    time_.advance_by(300);
    // Each step is 0.4 px and each speed differs, so every entry counts as new; after two steps
    // the total of 0.8 px still shows nothing.
    offer(entry("Running", 0.5 + step, "1 B/s"));
    offer(entry("Running", 0.5 + 2 * step, "2 B/s"));
    EXPECT_NEAR(part("fill")->width(), 0.5 * track, 1e-3);
    offer(entry("Running", 0.5 + 3 * step, "3 B/s"));
    // The third step makes 1.2 px, enough to show, and being short it is drawn at once: 337 + 1.2
    // = 338.2.
    EXPECT_NEAR(part("fill")->width(), (0.5 + 3 * step) * track, 1e-3);
}

// A glide under way is not cut short by a step too small to show: it goes on to the newest
// progress from where it stands.
TEST_F(DownloadRowTest, AGlideUnderWayTakesEveryStepOnItsWay) {
    const double track = kRowWidth - 86;
    offer(entry("Running", 0.2));
    time_.advance_by(300);
    offer(entry("Running", 0.8));
    time_.advance_by(150);
    const double half_way = part("fill")->width();
    // The fill is well away from its start, so the following check shows that it stays, not that
    // it returns to 134.8.
    EXPECT_GT(half_way, 0.2 * track + 1);
    offer(entry("Running", 0.8 + 0.2 / track, "9 B/s"));
    // A step of 0.2 px beyond the glide's target leaves the fill where it stands rather than
    // jumping or restarting.
    EXPECT_NEAR(part("fill")->width(), half_way, 0.5);
    time_.advance_by(300);
    // After the full 300 ms the glide ends on the newest target, 539.2 + 0.2 = 539.4.
    EXPECT_NEAR(part("fill")->width(), (0.8 + 0.2 / track) * track, 1e-3);
}

TEST_F(DownloadRowTest, MissingValuesShowAsEmptyTexts) {
    offer(QVariantMap{{"id", QStringLiteral("dl-9")}, {"status", QStringLiteral("Paused")}});
    EXPECT_EQ(part("nameText")->property("text").toString().toStdString(), "");
    EXPECT_EQ(part("detailText")->property("text").toString().toStdString(),
              "Paused  \xC2\xB7    \xC2\xB7    \xC2\xB7  ");
    EXPECT_EQ(part("fill")->width(), 0);
}

// --- card colours --------------------------------------------------------------------------

TEST_F(DownloadRowTest, CardLightsUpWhenSelectedOrHoveredWithLinearFades) {
    offer(entry("Running"));
    // Window point (400, 100) is row point (380, 80), inside the card and away from the buttons.
    const QPoint card_point(400, 20 + 80);
    EXPECT_TRUE(near(color_of("card"), kCard, 0));
    EXPECT_TRUE(near(grouped(*part("card"), "border", "color").value<QColor>(), kHairline, 0));
    EXPECT_TRUE(near(pixel(window(), card_point), kCard));

    row_->setProperty("selected", true);
    // The fades are linear over 120 ms, so after 60 ms the colours are half way between.
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of("card"), mix(kCard, kCardLit, 0.5)));
    EXPECT_TRUE(near(grouped(*part("card"), "border", "color").value<QColor>(),
                     mix(kHairline, kSelectedBorder, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), card_point), kCardLit));
    EXPECT_TRUE(
        near(grouped(*part("card"), "border", "color").value<QColor>(), kSelectedBorder, 0));

    row_->setProperty("selected", false);
    time_.advance_by(120);
    EXPECT_TRUE(near(pixel(window(), card_point), kCard));

    // Hovering lights the background only; the border stays a hairline.
    QTest::mouseMove(&window(), card_point);
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of("card"), mix(kCard, kCardLit, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), card_point), kCardLit));
    EXPECT_TRUE(near(grouped(*part("card"), "border", "color").value<QColor>(), kHairline, 0));
    // y 130 is row y 110, below the 98-px row, which ends the hover.
    QTest::mouseMove(&window(), QPoint(400, 130));
    time_.advance_by(120);
    EXPECT_TRUE(near(pixel(window(), card_point), kCard));
}

TEST_F(DownloadRowTest, ExposesItsTextsAndNoButtonRole) {
    offer(entry("Completed"));
    const std::vector<std::string> expected = {
        "archive.zip",
        "Completed  \xC2\xB7  42.5%  \xC2\xB7  1.20 MB/s  \xC2\xB7  4.25 MB / 10.00 MB",
        "Completed",
        "\xF0\x9F\x93\x84",
        "\xF0\x9F\x93\x82",
        "\xF0\x9F\x97\x91",
        "42.5%",
    };
    // Every text of the row, in the order accessibility exposes them, including the three button
    // icons.
    EXPECT_EQ(accessible_texts(window()), expected);
    for (const auto& [role, name] : accessible_elements(window())) {
        EXPECT_EQ(role, QAccessible::StaticText) << name;
    }
}

// --- frames --------------------------------------------------------------------------------

// The row on real animation time, with the frames the window draws counted.
class RowFramesTest : public ::testing::Test {
  protected:
    // Unlike DownloadRowTest, this fixture neither steps the animation time nor polishes after an
    // offer, so only the frames the window itself schedules are counted.
    void SetUp() override {
        scene_ = Scene::load(QString::fromUtf8(kRowScene));
        ASSERT_NE(scene_, nullptr);
        ASSERT_TRUE(show_and_expose(scene_->window()));
        row_ = item(scene_->window(), "row");
        ASSERT_NE(row_, nullptr);
        // DirectConnection runs the counter in whichever thread emits afterRendering, instead of
        // queueing it to the window's thread.
        QObject::connect(
            &scene_->window(), &QQuickWindow::afterRendering, &scene_->window(),
            [this] { ++frames_; }, Qt::DirectConnection);
    }
    void offer(const QVariantMap& values) { row_->setProperty("offered", values); }
    // Lets the window draw whatever it has to, until it has drawn nothing for a while.
    void quiet() {
        // Waits in 400-ms rounds until a whole round passes with no new frame.
        int seen = -1;
        while (seen != frames_) {
            seen = frames_;
            QTest::qWait(400);
        }
    }

    std::unique_ptr<Scene> scene_;
    QQuickItem* row_ = nullptr;
    int frames_ = 0;
};

TEST_F(RowFramesTest, AStepOfProgressThatShowsNothingDrawsNothing) {
    const double track = kRowWidth - 86;
    offer(entry("Running", 0.5, "1.00 KB/s"));
    quiet();
    const int before = frames_;
    for (int i = 1; i <= 5; ++i) {
        // Each step adds 0.1 px over the start, at most 0.5 px by the fifth, and every other field
        // stays the same, so none of these offers shows a change.
        QVariantMap same = entry("Running", 0.5 + 0.1 * i / track, "1.00 KB/s");
        same["downloaded"] = QStringLiteral("4.25 MB / 10.00 MB");
        offer(same);
        QTest::qWait(50);
    }
    quiet();
    EXPECT_EQ(frames_, before);

    // What does show is drawn.
    offer(entry("Running", 0.5, "9.99 MB/s"));
    // A new speed text must be drawn within 5 seconds, so the frame count does react to visible
    // changes.
    QTRY_VERIFY_WITH_TIMEOUT(frames_ > before, 5000);
}

// --- status_color ------------------------------------------------------------------------

TEST(StatusColorTest, MapsEachStatusTextExactly) {
    auto scene = Scene::load(QStringLiteral(R"(
import QtQuick
import "qrc:/qt/qml/VaDM/Ui/status_color.js" as StatusColor
Window {
    function colour(status) { return StatusColor.status_color(status) }
}
)"));
    ASSERT_NE(scene, nullptr);
    // Only exact status texts get their own colours; lowercase, leading or trailing spaces, empty,
    // Queued and Cancelled all get the neutral colour.
    const std::pair<const char*, const char*> cases[] = {
        {"Running", "#3A9EFF"},    {"Paused", "#F5A623"}, {"Completed", "#00D4A0"},
        {"Failed", "#FF4D6A"},     {"Queued", "#3A5068"}, {"Cancelled", "#3A5068"},
        {"paused", "#3A5068"},     {"", "#3A5068"},       {" Running", "#3A5068"},
        {"Completed ", "#3A5068"},
    };
    for (const auto& [status, colour] : cases) {
        QVariant result;
        ASSERT_TRUE(QMetaObject::invokeMethod(&scene->window(), "colour",
                                              Q_RETURN_ARG(QVariant, result),
                                              Q_ARG(QVariant, QString::fromUtf8(status))));
        // Comparing QColor values makes the letter case of the hex text irrelevant; the status is
        // printed in quotes so blanks stay visible.
        EXPECT_EQ(QColor(result.toString()), QColor(colour)) << '"' << status << '"';
    }
}

}  // namespace
}  // namespace vadm::ui::test
