// The sidebar's three entries in the real window: their places and parts, the active marks that
// follow `page`, the hover fades, the badges from the two counts, and the page switch.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drawn_support.hpp"
#include "main_window_fixture.hpp"
#include "page_support.hpp"

namespace vadm::ui::test {
namespace {

const QColor kPanel("#0F1620");
const QColor kAccent("#00D4A0");
const QColor kActiveBackground(0x00, 0xD4, 0xA0, 0x14);
const QColor kHoverBackground("#1C2A3A");
// The same channels as kHoverBackground with zero alpha, so the hover fade from it changes only
// alpha.
const QColor kIdleBackground(0x1C, 0x2A, 0x3A, 0x00);
// The accent with zero alpha: the indicator bar of an inactive entry is present but transparent.
const QColor kIdleBar(0x00, 0xD4, 0xA0, 0x00);
const QColor kHoverText("#E8F0F8");
const QColor kIdleText("#6B8AAA");

class SidebarTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Polish so the entries' layout is complete before any test reads their rectangles.
        polish(quick());
    }
    QQuickItem* entry(const char* name) { return find(name); }
    QQuickItem* part(const char* entry_name, const char* name) {
        return below(entry(entry_name), name);
    }
    QColor color_of(const char* entry_name, const char* name) {
        return part(entry_name, name)->property("color").value<QColor>();
    }
    // find_below is compared with null in the tests, so an absent badge is an expected state
    // rather than a failure.
    QQuickItem* badge(const char* entry_name) { return find_below(entry(entry_name), "navBadge"); }
    void click_entry(const char* name) {
        // settle and polish after the click so the page switch and the entries' new states are in
        // place when the test reads them.
        click(quick(), *entry(name));
        settle();
        polish(quick());
    }
};

struct EntryCase {
    const char* name;
    const char* icon;
    const char* text;
    // Top edge in window coordinates: the first two entries are 38 apart, and Settings stands
    // alone lower down.
    double y;
};

const EntryCase kEntries[] = {
    {"navDownloads", "\xE2\x86\x93", "Downloads", 86},
    {"navPaused", "\xE2\x8F\xB8", "Paused", 124},
    {"navSettings", "\xE2\x9A\x99", "Settings", 702},
};

TEST_F(SidebarTest, EntriesSitInTheirSlotsWithGlyphAndName) {
    for (const EntryCase& e : kEntries) {
        SCOPED_TRACE(e.name);
        QQuickItem* item = entry(e.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(scene_rect(*item), QRectF(0, e.y, 204, 38));
        EXPECT_EQ(rect_in(*part(e.name, "navBackground"), *item), QRectF(0, 0, 204, 38));
        EXPECT_EQ(rect_in(*part(e.name, "navIndicator"), *item), QRectF(0, 0, 3, 38));
        QQuickItem* icon = part(e.name, "navIcon");
        QQuickItem* text = part(e.name, "navText");
        EXPECT_EQ(icon->property("text").toString().toStdString(), e.icon);
        EXPECT_EQ(text->property("text").toString().toStdString(), e.text);
        EXPECT_EQ(icon->property("font").value<QFont>().pixelSize(), 14);
        EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 13);
        // Packed from the left at their natural widths, which the layout rounds up to whole
        // pixels: glyph at the padding, the name 9 after it, both 38 high.
        const double icon_width = std::ceil(icon->implicitWidth());
        // Worked example: with an icon of natural width 13.4 the layout makes it 14 wide at x 14,
        // and the name starts at 14 + 14 + 9 = 37.
        EXPECT_EQ(rect_in(*icon, *item), QRectF(14, 0, icon_width, 38));
        EXPECT_EQ(rect_in(*text, *item),
                  QRectF(14 + icon_width + 9, 0, std::ceil(text->implicitWidth()), 38));
        EXPECT_EQ(text->property("verticalAlignment").toInt(), static_cast<int>(Qt::AlignVCenter));
        EXPECT_EQ(badge(e.name), nullptr);
    }
}

TEST_F(SidebarTest, OnlyTheEntryOfTheShownPageIsActive) {
    struct Step {
        const char* page;
        bool downloads;
        bool settings;
    };
    ManualAnimationTime time;
    for (const Step& s : {Step{"downloads", true, false}, Step{"settings", false, true},
                          Step{"Settings", false, false}, Step{"downloads", true, false}}) {
        SCOPED_TRACE(s.page);
        window().set_page(s.page);
        // 120 ms completes the colour fades before the bound colours are read.
        time.advance_by(120);
        EXPECT_EQ(entry("navDownloads")->property("active").toBool(), s.downloads);
        EXPECT_EQ(entry("navSettings")->property("active").toBool(), s.settings);
        EXPECT_FALSE(entry("navPaused")->property("active").toBool());
        const std::pair<const char*, bool> states[] = {
            {"navDownloads", s.downloads}, {"navPaused", false}, {"navSettings", s.settings}};
        for (const auto& [name, active] : states) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(near(color_of(name, "navBackground"),
                             active ? kActiveBackground : kIdleBackground, 0));
            EXPECT_TRUE(near(color_of(name, "navIndicator"), active ? kAccent : kIdleBar, 0));
            EXPECT_TRUE(near(color_of(name, "navIcon"), active ? kAccent : kIdleText, 0));
            EXPECT_TRUE(near(color_of(name, "navText"), active ? kAccent : kIdleText, 0));
        }
    }
    // As drawn: the active entry's tint and bar, the others plain.
    const QImage image = quick().grabWindow();
    // x 1 is inside the 3-wide indicator and y 105 inside Downloads (86 to 124); y 143 lies in
    // Paused (124 to 162) and y 720 in Settings (702 to 740).
    EXPECT_TRUE(near(image.pixelColor(1, 105), kAccent));
    // The active tint is translucent, so the drawn pixel is that tint laid over the panel colour.
    EXPECT_TRUE(near(image.pixelColor(150, 105), over(kActiveBackground, kPanel)));
    EXPECT_TRUE(near(image.pixelColor(1, 143), kPanel));
    EXPECT_TRUE(near(image.pixelColor(150, 143), kPanel));
    EXPECT_TRUE(near(image.pixelColor(1, 720), kPanel));
}

TEST_F(SidebarTest, ThePauseGlyphIsDrawnInTheEntrysColours) {
    ManualAnimationTime time;
    // The glyph's rectangle in window pixels, rounded outward so the whole glyph is inside it.
    const QRect glyph = scene_rect(*part("navPaused", "navIcon")).toAlignedRect();
    EXPECT_TRUE(near(farthest_colour(quick().grabWindow(), glyph, kPanel), kIdleText));
    // (120, 140) lies inside the Paused entry; after 120 ms the hover fade is complete.
    QTest::mouseMove(&quick(), QPoint(120, 140));
    time.advance_by(120);
    EXPECT_TRUE(near(farthest_colour(quick().grabWindow(), glyph, kHoverBackground), kHoverText));
    save_screenshot(quick(), "sidebar_paused_hovered.png");
    // The pointer leaves the sidebar before the accessible texts are gathered; the glyph must be
    // among them.
    QTest::mouseMove(&quick(), QPoint(600, 400));
    const std::vector<std::string> texts = accessible_texts(quick());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "\xE2\x8F\xB8"), texts.end());
}

TEST_F(SidebarTest, HoveringAnInactiveEntryFadesItsColoursOver120Milliseconds) {
    ManualAnimationTime time;
    const QPoint over_paused(150, 143);
    QTest::mouseMove(&quick(), over_paused);
    // Half of the 120 ms fade: each colour is expected halfway between its idle and hover colour.
    time.advance_by(60);
    EXPECT_TRUE(
        near(color_of("navPaused", "navBackground"), mix(kIdleBackground, kHoverBackground, 0.5)));
    EXPECT_TRUE(near(color_of("navPaused", "navText"), mix(kIdleText, kHoverText, 0.5)));
    time.advance_by(60);
    EXPECT_TRUE(near(pixel(quick(), over_paused), kHoverBackground));
    EXPECT_TRUE(near(color_of("navPaused", "navText"), kHoverText, 0));
    EXPECT_TRUE(near(color_of("navPaused", "navIcon"), kHoverText, 0));
    // Hover leaves the indicator bar transparent; only the active entry shows it.
    EXPECT_TRUE(near(color_of("navPaused", "navIndicator"), kIdleBar, 0));

    // Hovering the active entry changes nothing.
    QTest::mouseMove(&quick(), QPoint(150, 105));
    // Moving onto Downloads leaves Paused, so after another 120 ms Paused has faded back to the
    // plain panel while Downloads keeps its active colours.
    time.advance_by(120);
    EXPECT_TRUE(near(color_of("navDownloads", "navBackground"), kActiveBackground, 0));
    EXPECT_TRUE(near(color_of("navDownloads", "navText"), kAccent, 0));
    EXPECT_TRUE(near(pixel(quick(), over_paused), kPanel));
    EXPECT_TRUE(near(color_of("navPaused", "navText"), kIdleText, 0));
}

TEST_F(SidebarTest, ClicksSwitchThePageAndPausedShowsTheDownloadsPage) {
    QPointer<QQuickItem> downloads = find_below(quick().contentItem(), "downloadsPage");
    ASSERT_NE(downloads, nullptr);
    // Clicking the entry of the page already shown changes nothing.
    click_entry("navDownloads");
    // The same page item is still there, so the click did not rebuild the page.
    EXPECT_EQ(find_below(quick().contentItem(), "downloadsPage"), downloads);

    click_entry("navSettings");
    EXPECT_EQ(window().get_page(), "settings");
    // The QPointer cleared itself: switching to settings destroyed the downloads page item.
    EXPECT_EQ(downloads, nullptr);
    EXPECT_NE(find_below(quick().contentItem(), "settingsPage"), nullptr);

    click_entry("navPaused");
    EXPECT_EQ(window().get_page(), "downloads");
    EXPECT_EQ(find_below(quick().contentItem(), "settingsPage"), nullptr);
    EXPECT_NE(find_below(quick().contentItem(), "downloadsPage"), nullptr);
    // Paused shows the downloads page, and the Downloads entry, not Paused, becomes the active
    // one.
    EXPECT_TRUE(entry("navDownloads")->property("active").toBool());
    EXPECT_FALSE(entry("navPaused")->property("active").toBool());

    // "Paused" filters nothing: every row is still there.
    window().set_download_rows({sample_row("dl-1", "Running", 0.1F),
                                sample_row("dl-2", "Paused", 0.2F),
                                sample_row("dl-3", "Completed", 1.0F)});
    // Rows of all three statuses remain after clicking Paused, so it does not filter the list.
    click_entry("navPaused");
    EXPECT_EQ(all_below(quick().contentItem(), "downloadRow").size(), 3U);
}

struct BadgeCase {
    int count;
    const char* text;
};

// Zero and negative counts give no text and no pill; other counts show in full as decimal text,
// four digits included.
const BadgeCase kBadges[] = {{0, ""}, {-3, ""}, {1, "1"}, {7, "7"}, {12, "12"}, {1234, "1234"}};

TEST_F(SidebarTest, BadgesShowTheCountsFromOneUpAndNeverOnSettings) {
    using Setter = void (MainWindow::*)(std::int32_t);
    // The two counted entries, each with the setter that feeds its badge, so one loop checks both.
    const std::pair<const char*, Setter> counted[] = {
        {"navDownloads", &MainWindow::set_downloads_count},
        {"navPaused", &MainWindow::set_paused_count},
    };
    for (const auto& [name, set] : counted) {
        for (const BadgeCase& c : kBadges) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.count));
            (window().*set)(c.count);
            settle();
            polish(quick());
            EXPECT_EQ(entry(name)->property("badge").toString().toStdString(), c.text);
            QQuickItem* pill = badge(name);
            // The pill exists exactly when the badge text is not empty.
            EXPECT_EQ(pill != nullptr, *c.text != '\0');
            if (pill == nullptr) {
                continue;
            }
            QQuickItem* text = below(pill, "badgeText");
            EXPECT_EQ(text->property("text").toString().toStdString(), c.text);
            // The pill keeps its size; its text is centred at its natural width.
            EXPECT_EQ(pill->size(), QSizeF(24, 16));
            // The pill stays 24 by 16 whatever the text; a text 10 wide sits at x 7, and a text
            // wider than 24 gets a negative x.
            EXPECT_EQ(text->width(), text->implicitWidth());
            EXPECT_DOUBLE_EQ(text->x(), (24 - text->width()) / 2);
            EXPECT_DOUBLE_EQ(text->y(), (16 - text->height()) / 2);
            // It follows the name, 9 after it, at the entry's top edge.
            QQuickItem* label = part(name, "navText");
            // The pill's left edge is 9 pixels right of the name's right edge, at the entry's top.
            EXPECT_EQ(rect_in(*pill, *entry(name)).topLeft(),
                      QPointF(rect_in(*label, *entry(name)).right() + 9, 0));
        }
        (window().*set)(0);
    }
    // Even with both counts set, Settings has neither a badge text nor a pill.
    window().set_downloads_count(5);
    window().set_paused_count(5);
    settle();
    EXPECT_EQ(badge("navSettings"), nullptr);
    EXPECT_EQ(entry("navSettings")->property("badge").toString(), QString());
}

TEST_F(SidebarTest, BadgeLooksLikeATintedPill) {
    window().set_downloads_count(3);
    settle();
    polish(quick());
    QQuickItem* pill = badge("navDownloads");
    ASSERT_NE(pill, nullptr);
    QQuickItem* shape = below(pill, "badgePill");
    QQuickItem* text = below(pill, "badgeText");
    // The radius of 8 is half the pill's 16-pixel height.
    EXPECT_EQ(shape->property("radius").toDouble(), 8);
    EXPECT_TRUE(near(shape->property("color").value<QColor>(), QColor(0x3A, 0x9E, 0xFF, 0x1E), 0));
    EXPECT_EQ(grouped(*shape, "border", "width").toInt(), 1);
    EXPECT_TRUE(near(grouped(*shape, "border", "color").value<QColor>(),
                     QColor(0x3A, 0x9E, 0xFF, 0x33), 0));
    const QFont font = text->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 10);
    EXPECT_EQ(font.weight(), 600);
    EXPECT_TRUE(near(text->property("color").value<QColor>(), QColor("#3A9EFF"), 0));
    // Exposed as text, right after the entry's name.
    const std::vector<std::string> texts = accessible_texts(quick());
    // The badge text is exposed right after the entry's name, so "3" must directly follow
    // "Downloads".
    const auto at = std::find(texts.begin(), texts.end(), "Downloads");
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), "3");
}

}  // namespace
}  // namespace vadm::ui::test
