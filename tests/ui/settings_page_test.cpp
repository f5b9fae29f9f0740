// The settings page inside the real window: its title, three cards and six fields with their
// ranges, the folder field, Save and Back, the links to the window's settings properties that
// survive leaving the page, and the scrolling form.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "drawn_support.hpp"
#include "main_window_fixture.hpp"
#include "page_support.hpp"
#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

// One row of the table that drives the per-field tests: the field's object name, the label and
// hint it must show, its range, the window's getter and setter for the same setting as member
// pointers, and the value shown before any test writes the setting.
struct FieldCase {
    const char* name;
    const char* label;
    const char* hint;
    int minimum;
    int maximum;
    // Called as (window().*f.get)() and (window().*f.set)(v), so one loop body covers all six
    // settings without naming each accessor.
    std::int32_t (MainWindow::*get)() const;
    void (MainWindow::*set)(std::int32_t);
    // The value box and field both show before a test touches the setting; tests that change one
    // field log the other five as these, e.g. "save_settings(8,32,4,20,9,2,)" where only the retry
    // count moved from 5 to 9.
    int fallback;
};

// Rows follow the form from top to bottom, which is also the order in which Save reports the
// numbers and in which Tab visits the fields.
const FieldCase kFields[] = {
    {"defaultConnectionsField", "Default connections", "Parallel chunks per new download", 1, 64,
     &MainWindow::get_default_connections, &MainWindow::set_default_connections, 8},
    {"maxConnectionsField", "Max connections", "Hard cap across all downloads", 1, 32,
     &MainWindow::get_max_connections, &MainWindow::set_max_connections, 32},
    {"chunkSizeField", "Chunk size (MB)", "Size of each downloaded segment", 1, 512,
     &MainWindow::get_chunk_size_mb, &MainWindow::set_chunk_size_mb, 4},
    {"stallTimeoutField", "Stall timeout (sec)", "Seconds before treating a worker as stalled", 3,
     300, &MainWindow::get_stall_timeout_secs, &MainWindow::set_stall_timeout_secs, 20},
    {"retryCountField", "Retry count", "Max retries per failed chunk", 1, 50,
     &MainWindow::get_retry_count, &MainWindow::set_retry_count, 5},
    {"retryDelayField", "Retry delay (sec)", "Wait before each retry attempt", 1, 120,
     &MainWindow::get_retry_delay_secs, &MainWindow::set_retry_delay_secs, 2},
};

class SettingsPageTest : public MainWindowTest {
  protected:
    void SetUp() override {
        // An ASSERT inside SetUp only leaves SetUp, so a fatal failure in the base fixture is
        // checked here before the log and page are built on a window that may not exist.
        MainWindowTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The log is created before the page opens, so any callback fired just by opening it would
        // be recorded; several tests expect the log to stay empty.
        log_ = std::make_unique<CallbackLog>(window());
        open_page();
    }
    void open_page() {
        // The page appears only after the sidebar click has been processed and laid out, so settle
        // and polish run before the page is looked up and before any test reads positions.
        click(quick(), *find("navSettings"));
        settle();
        polish(quick());
        ASSERT_NE(page(), nullptr);
    }
    // Looked up afresh on every call because leaving and reopening the page destroys the old page
    // item and makes a new one.
    QQuickItem* page() { return find_below(quick().contentItem(), "settingsPage"); }
    QQuickItem* part(const char* name) { return below(page(), name); }
    QQuickItem* spin(const char* field) { return below(part(field), "fieldSpin"); }
    // Rectangles are taken in formArea coordinates, which scroll with the form, so layout checks
    // give the same numbers before and after scrolling; a missing part gives an empty rectangle
    // rather than a crash.
    QRectF place(const char* name) {
        QQuickItem* found = part(name);
        return found == nullptr ? QRectF() : rect_in(*found, *part("formArea"));
    }
    QQuickItem* flickable() {
        // The item behind settingsScroll that carries contentY, contentHeight and contentWidth,
        // which the tests read and write to scroll the form.
        return part("settingsScroll")->property("contentItem").value<QQuickItem*>();
    }
    // Scrolls the form so that the item is in view.
    void bring_into_view(const char* name) {
        QQuickItem* f = flickable();
        const double bottom = place(name).bottom();
        // Worked example: a part whose bottom is at 700 in a view 600 high gives contentY = 700 +
        // 20 - 600 = 120, leaving a 20-pixel margin below it; a part already inside the first
        // screen gives a negative number, clamped to 0, which scrolls back to the top.
        const double y = std::max(0.0, bottom + 20 - f->height());
        f->setProperty("contentY", y);
        // Polishing after the scroll keeps later clicks, which aim at positions in window
        // coordinates, on the moved items.
        polish(quick());
    }
    const std::vector<std::string>& log() { return log_->lines(); }

    std::unique_ptr<CallbackLog> log_;
};

TEST_F(SettingsPageTest, ScreenshotOfThePage) {
    window().set_download_dir("/home/user/Downloads/VaDM");
    // The short waits let the window draw the new folder text and the scrolled form before each
    // grab.
    QTest::qWait(50);
    save_screenshot(quick(), "settings_page.png");
    bring_into_view("buttonRow");
    QTest::qWait(50);
    save_screenshot(quick(), "settings_page_scrolled.png");
}

TEST_F(SettingsPageTest, FieldsHaveTheirLabelsHintsAndRanges) {
    for (const FieldCase& f : kFields) {
        // SCOPED_TRACE adds the field's name to every failure inside this pass of the loop.
        SCOPED_TRACE(f.name);
        QQuickItem* field = part(f.name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(below(field, "fieldLabel")->property("text").toString().toStdString(), f.label);
        QQuickItem* hint = below(field, "fieldHint");
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->property("text").toString().toStdString(), f.hint);
        EXPECT_EQ(field->property("minimum").toInt(), f.minimum);
        EXPECT_EQ(field->property("maximum").toInt(), f.maximum);
        EXPECT_EQ(spin(f.name)->property("from").toInt(), f.minimum);
        EXPECT_EQ(spin(f.name)->property("to").toInt(), f.maximum);
        // Box and field must agree on the starting value, so a field that had pushed its own
        // default into the box would show here.
        EXPECT_EQ(spin(f.name)->property("value").toInt(), f.fallback);
        EXPECT_EQ(field->property("value").toInt(), f.fallback);

        const QFont label = below(field, "fieldLabel")->property("font").value<QFont>();
        // Exact tolerance 0 for the colours: these are bound values, not rendered pixels, so no
        // blending error is allowed.
        EXPECT_EQ(label.pixelSize(), 13);
        EXPECT_TRUE(near(below(field, "fieldLabel")->property("color").value<QColor>(),
                         QColor("#E8F0F8"), 0));
        EXPECT_EQ(hint->property("font").value<QFont>().pixelSize(), 11);
        EXPECT_TRUE(near(hint->property("color").value<QColor>(), QColor("#3A5068"), 0));
    }
}

TEST_F(SettingsPageTest, SpinBoxesKeepTheirRanges) {
    ASSERT_TRUE(activate(quick()));
    for (const FieldCase& f : kFields) {
        SCOPED_TRACE(f.name);
        // Each field is scrolled into view first so the click lands on the box inside the visible
        // part of the form.
        bring_into_view(f.name);
        QQuickItem* box = spin(f.name);
        (window().*f.set)(f.maximum - 1);
        // Worked example for default connections: set to 63, three Up presses give 64 on the first
        // and nothing on the next two, so box and window both stay at the maximum.
        click(quick(), *box);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&quick(), Qt::Key_Up);
        }
        EXPECT_EQ(box->property("value").toInt(), f.maximum);
        EXPECT_EQ((window().*f.get)(), f.maximum);
        (window().*f.set)(f.minimum + 1);
        // The setter ran while the box kept focus, so the box already shows minimum + 1 and the
        // three Down presses step from there to the minimum and stop.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&quick(), Qt::Key_Down);
        }
        EXPECT_EQ(box->property("value").toInt(), f.minimum);
        EXPECT_EQ((window().*f.get)(), f.minimum);
    }
}

TEST_F(SettingsPageTest, TypedNumbersAreClampedToTheFieldsRange) {
    ASSERT_TRUE(activate(quick()));
    QQuickItem* box = spin("stallTimeoutField");
    click(quick(), *box);
    // Ctrl+A selects the whole text so typing replaces it; "1" is below the stall timeout's
    // minimum of 3 and Enter turns it into 3, while "45" is in range and kept as typed.
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "1");
    QTest::keyClick(&quick(), Qt::Key_Return);
    EXPECT_EQ(box->property("value").toInt(), 3);
    EXPECT_EQ(window().get_stall_timeout_secs(), 3);
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "45");
    QTest::keyClick(&quick(), Qt::Key_Return);
    EXPECT_EQ(window().get_stall_timeout_secs(), 45);
}

TEST_F(SettingsPageTest, ValuesFromTheWindowShowAndEditsReachItBeforeAnySave) {
    // Values written to the window before any interaction show at once in the boxes and folder
    // field.
    window().set_default_connections(12);
    window().set_chunk_size_mb(64);
    window().set_download_dir("/srv/downloads");
    EXPECT_EQ(spin("defaultConnectionsField")->property("value").toInt(), 12);
    EXPECT_EQ(spin("chunkSizeField")->property("value").toInt(), 64);
    EXPECT_EQ(part("folderField")->property("text").toString(), "/srv/downloads");

    ASSERT_TRUE(activate(quick()));
    click(quick(), *spin("retryCountField"));
    // One Up from the retry count's default of 5 writes 6 to the window immediately, without Enter
    // or Save.
    QTest::keyClick(&quick(), Qt::Key_Up);
    EXPECT_EQ(window().get_retry_count(), 6);
    bring_into_view("folderField");
    click(quick(), *part("folderField"));
    // End moves the cursor past the existing text so the typed part is appended: "/srv/downloads"
    // becomes "/srv/downloads/VaDM".
    QTest::keyClick(&quick(), Qt::Key_End);
    type_text(quick(), "/VaDM");
    EXPECT_EQ(window().get_download_dir(), "/srv/downloads/VaDM");
    // No save_settings call has been logged: edits reach the window's properties without passing
    // through Save.
    EXPECT_TRUE(log().empty());

    // A settings event while the page is shown replaces what was typed and not saved.
    window().set_retry_count(5);
    window().set_download_dir("/from/the/manager");
    // The setter runs after the typing above, so the box and field now show the new window values
    // rather than what was typed.
    EXPECT_EQ(spin("retryCountField")->property("value").toInt(), 5);
    EXPECT_EQ(part("folderField")->property("text").toString(), "/from/the/manager");
}

TEST_F(SettingsPageTest, SavePassesTheShownValuesInConfigOrder) {
    // Every setting is set to a value different from its default so the logged string shows which
    // position carries which field.
    window().set_default_connections(16);
    window().set_max_connections(24);
    window().set_chunk_size_mb(8);
    window().set_stall_timeout_secs(30);
    window().set_retry_count(7);
    window().set_retry_delay_secs(3);
    window().set_download_dir("");
    bring_into_view("buttonRow");
    // With an empty folder the call ends with a comma and nothing after it.
    click(quick(), *part("saveButton"));
    // Changing the folder between the presses shows that each press reads the current values.
    window().set_download_dir("/d");
    click(quick(), *part("saveButton"));
    EXPECT_EQ(log(), (std::vector<std::string>{"save_settings(16,24,8,30,7,3,)",
                                               "save_settings(16,24,8,30,7,3,/d)"}));
    settle();
    // The page is still there after saving, so Save does not navigate away.
    EXPECT_NE(page(), nullptr);
}

TEST_F(SettingsPageTest, ANumberTypedAndNotYetEnteredIsSavedAsShown) {
    ASSERT_TRUE(activate(quick()));
    QQuickItem* box = spin("retryCountField");
    click(quick(), *box);
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    // "9" is typed but not confirmed with Enter; the press of Save still logs 9 and leaves both
    // window and box at 9.
    type_text(quick(), "9");
    bring_into_view("buttonRow");
    click(quick(), *part("saveButton"));
    EXPECT_EQ(log(), std::vector<std::string>{"save_settings(8,32,4,20,9,2,)"});
    EXPECT_EQ(window().get_retry_count(), 9);
    EXPECT_EQ(box->property("value").toInt(), 9);
}

TEST_F(SettingsPageTest, WhatIsTypedIsTheWindowsValueAtOnceAndSurvivesLeavingThePage) {
    // Keys typed over the whole text of "Default connections" (1 to 64, 8 before): a valid
    // number within the range is the value at once; anything else leaves the last valid one.
    struct Case {
        // Text as typed after the box has been emptied.
        const char* typed;
        // Value expected in both window and box afterwards.
        int value;
    };
    // Traced through the rule: "99" passes 9, then 99 is above 64, so 9 stays; "0" is below 1, so
    // the 8 set before each case stays; "" types nothing and 8 stays; "640" passes 6 and 64, then
    // 640 is out of range, so 64 stays.
    const Case cases[] = {{"12", 12}, {"1", 1}, {"99", 9}, {"0", 8}, {"", 8}, {"640", 64}};
    ASSERT_TRUE(activate(quick()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Resetting to 8 before each case makes the "last valid value" known for the cases that
        // type nothing valid.
        window().set_default_connections(8);
        click(quick(), *spin("defaultConnectionsField"));
        QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
        // Backspace after select-all empties the text, so each case types into an empty box and
        // the "" case leaves it empty.
        QTest::keyClick(&quick(), Qt::Key_Backspace);
        type_text(quick(), c.typed);
        EXPECT_EQ(window().get_default_connections(), c.value);
        EXPECT_EQ(spin("defaultConnectionsField")->property("value").toInt(), c.value);
    }

    // Typed and left by the sidebar, without Enter: the new page shows what was typed.
    click(quick(), *spin("defaultConnectionsField"));
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    // Without Enter, the 12 is left by clicking the Downloads entry in the sidebar, then the page
    // is reopened.
    type_text(quick(), "12");
    click(quick(), *find("navDownloads"));
    settle();
    open_page();
    // displayText of the new page's box is "12", the window still holds 12, and the empty log
    // shows that no save happened on the way.
    EXPECT_EQ(spin("defaultConnectionsField")->property("displayText").toString(), "12");
    save_screenshot(quick(), "settings_typed_number_kept.png");
    EXPECT_EQ(window().get_default_connections(), 12);
    EXPECT_TRUE(log().empty());
}

TEST_F(SettingsPageTest, AMaximumRaisedBySavingShowsAndIsSavedUnchanged) {
    // A default of 40 raised the maximum to 40 when it was saved; the manager sent both back.
    window().set_page("downloads");
    // Leaving the page first means open_page builds a new page that reads 40 and 40 from the
    // window.
    settle();
    window().set_default_connections(40);
    window().set_max_connections(40);
    open_page();
    QQuickItem* box = spin("maxConnectionsField");
    EXPECT_EQ(box->property("displayText").toString(), "40");
    EXPECT_EQ(box->property("value").toInt(), 40);
    save_screenshot(quick(), "settings_max_connections_in_force.png");
    bring_into_view("buttonRow");
    click(quick(), *part("saveButton"));
    // Save logs the maximum as 40, above the box's range of 1 to 32, without clamping it.
    EXPECT_EQ(log(), std::vector<std::string>{"save_settings(40,40,4,20,5,2,)"});
    EXPECT_EQ(window().get_max_connections(), 40);

    // The user still chooses only from 1 to 32.
    ASSERT_TRUE(activate(quick()));
    // Polish after activation so the box's position is current before the click.
    polish(quick());
    click(quick(), *box);
    // Up from 40, above the box's top of 32, leaves the window at 40.
    QTest::keyClick(&quick(), Qt::Key_Up);
    EXPECT_EQ(window().get_max_connections(), 40);
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "35");
    // Typing "35" passes 3, then 35 is above 32, so 3 stays; "40" likewise stops at 4.
    EXPECT_EQ(window().get_max_connections(), 3);
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "40");
    EXPECT_EQ(window().get_max_connections(), 4);
    // Forty Up presses from 4 stop at the box's top of 32.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Up);
    }
    EXPECT_EQ(window().get_max_connections(), 32);
    save_screenshot(quick(), "settings_max_connections.png");
}

TEST_F(SettingsPageTest, TextNotYetANumberInRangeIsSettledBySaveAsTheBoxShowsIt) {
    // "1" is below the stall timeout's 3: not a value while typed, settled to 3 by the press.
    ASSERT_TRUE(activate(quick()));
    QQuickItem* box = spin("stallTimeoutField");
    click(quick(), *box);
    QTest::keyClick(&quick(), Qt::Key_A, Qt::ControlModifier);
    type_text(quick(), "1");
    EXPECT_EQ(window().get_stall_timeout_secs(), 20);
    bring_into_view("buttonRow");
    click(quick(), *part("saveButton"));
    // Save logs 3 in the fourth place, the stall timeout, and the box's displayed text and its
    // text item both show 3 afterwards.
    EXPECT_EQ(log(), std::vector<std::string>{"save_settings(8,32,4,3,5,2,)"});
    EXPECT_EQ(box->property("displayText").toString(), "3");
    EXPECT_EQ(box->property("contentItem").value<QQuickItem*>()->property("text").toString(), "3");
}

TEST_F(SettingsPageTest, BackShowsTheDownloadsPageAndUnsavedEditsSurvive) {
    ASSERT_TRUE(activate(quick()));
    click(quick(), *spin("maxConnectionsField"));
    // One Down from the default of 32 writes 31 to the window immediately.
    QTest::keyClick(&quick(), Qt::Key_Down);
    EXPECT_EQ(window().get_max_connections(), 31);

    // QPointer clears itself when the item is destroyed, so it shows whether Back removed the page
    // item.
    QPointer<QQuickItem> first = page();
    bring_into_view("buttonRow");
    click(quick(), *part("backButton"));
    settle();
    EXPECT_EQ(window().get_page(), "downloads");
    EXPECT_EQ(first, nullptr);
    EXPECT_NE(find_below(quick().contentItem(), "downloadsPage"), nullptr);

    open_page();
    // The new page shows the unsaved 31, read back from the window, and its form starts scrolled
    // to the top.
    EXPECT_EQ(spin("maxConnectionsField")->property("value").toInt(), 31);
    EXPECT_EQ(window().get_max_connections(), 31);
    // A new page starts at the top again.
    EXPECT_EQ(flickable()->property("contentY").toDouble(), 0);
    // No save happened along the way.
    EXPECT_TRUE(log().empty());
}

TEST_F(SettingsPageTest, OpeningThePageKeepsTheWindowsValuesOutsideTheRanges) {
    // The shell writes the properties unchecked; the page's own defaults and the spin boxes'
    // ranges never reach the window on their own, and the boxes show what the window holds.
    window().set_page("downloads");
    // Leaving the page before writing the out-of-range values makes open_page build a new page
    // that reads them.
    settle();
    window().set_max_connections(100);
    window().set_stall_timeout_secs(1);
    window().set_download_dir("/kept");
    open_page();
    EXPECT_EQ(window().get_max_connections(), 100);
    EXPECT_EQ(window().get_stall_timeout_secs(), 1);
    EXPECT_EQ(window().get_download_dir(), "/kept");
    // The boxes show 100 and 1 though these lie outside 1 to 32 and 3 to 300, and opening the page
    // did not write the boxes' clamped values back.
    EXPECT_EQ(spin("maxConnectionsField")->property("value").toInt(), 100);
    EXPECT_EQ(spin("stallTimeoutField")->property("value").toInt(), 1);
}

TEST_F(SettingsPageTest, FormIsLaidOutInCardsAndScrollsWhenTooHigh) {
    // The form's content is 836 - 56 wide; the cards' content 36 narrower again.
    const double card_width = 836 - 56;
    const double inner = card_width - 36;
    // The page sits right of the sidebar and below the top bar, 836 by 624 in window coordinates.
    EXPECT_EQ(scene_rect(*page()), QRectF(204, 52, 836, 624));
    EXPECT_EQ(place("settingsTitle").topLeft(), QPointF(28, 24));
    const double title = part("settingsTitle")->height();
    EXPECT_EQ(place("settingsSubtitle").y(), 24 + title + 4);
    const double subtitle = part("settingsSubtitle")->height();
    // The title and subtitle heights come from the items' own heights, so the check holds for any
    // font metrics.
    const double transfer_y = 24 + title + 4 + subtitle + 20;
    EXPECT_EQ(place("transferCard"), QRectF(28, transfer_y, card_width, 204));
    EXPECT_EQ(place("reliabilityCard"), QRectF(28, transfer_y + 204 + 14, card_width, 204));
    const QRectF storage = place("storageCard");
    EXPECT_EQ(storage.topLeft(), QPointF(28, transfer_y + 2 * 204 + 2 * 14));
    EXPECT_EQ(storage.width(), card_width);
    const double folder_label = part("folderLabel")->height();
    // Storage card height: 18 padding, 24 caption, 8 gap, the folder label, 8 gap, the 36-high
    // field and 18 padding.
    EXPECT_EQ(storage.height(), 18 + 24 + 8 + folder_label + 8 + 36 + 18);
    EXPECT_EQ(place("folderField"),
              QRectF(28 + 18, storage.y() + 18 + 24 + 8 + folder_label + 8, inner, 36));
    EXPECT_EQ(part("folderField")->property("placeholderText").toString().toStdString(),
              "/home/user/Downloads/VaDM");

    // Fields 44 high, divided by hairlines, below the caption and a gap of 10.
    const double first = transfer_y + 18 + 24 + 10;
    // Fields are 44 high and 45 apart: each is followed by a 1-pixel hairline.
    EXPECT_EQ(place("defaultConnectionsField"), QRectF(28 + 18, first, inner, 44));
    EXPECT_EQ(place("maxConnectionsField"), QRectF(28 + 18, first + 45, inner, 44));
    EXPECT_EQ(place("chunkSizeField"), QRectF(28 + 18, first + 90, inner, 44));
    const QRectF box = rect_in(*spin("chunkSizeField"), *part("formArea"));
    // The spin box is 120 wide at the right of the field: 28 + 18 + 744 - 120 = 670.
    EXPECT_EQ(box, QRectF(28 + 18 + inner - 120, first + 90, 120, 44));

    const QRectF buttons = place("buttonRow");
    EXPECT_EQ(buttons.y(), storage.bottom() + 20);
    EXPECT_EQ(place("saveButton"), QRectF(28 + 8, buttons.y() + 8, 140, 36));
    // Back follows Save after an 8-pixel gap: 28 + 8 + 140 + 8 = 184.
    EXPECT_EQ(place("backButton"), QRectF(28 + 8 + 140 + 8, buttons.y() + 8, 96, 36));
    EXPECT_EQ(part("saveButton")->property("text").toString().toStdString(),
              "\xE2\x9C\x93  Save Settings");
    EXPECT_EQ(part("backButton")->property("text").toString().toStdString(), "\xE2\x86\x90 Back");

    // Taller than the page: the form keeps its layout and scrolls.
    const double form_height = buttons.bottom() + 24;
    // The form with its 24-pixel bottom margin must be taller than the 624-high page for scrolling
    // to be tested at all.
    EXPECT_GT(form_height, 624);
    EXPECT_EQ(flickable()->property("contentHeight").toDouble(), form_height);
    // The content is exactly as wide as the page, so only vertical scrolling is possible.
    EXPECT_EQ(flickable()->property("contentWidth").toDouble(), 836);
    bring_into_view("buttonRow");
    EXPECT_GT(flickable()->property("contentY").toDouble(), 0);
    // After scrolling the card's place in formArea is unchanged: only the view moved.
    EXPECT_EQ(place("transferCard"), QRectF(28, transfer_y, card_width, 204));
}

TEST_F(SettingsPageTest, AScrollHandleShowsThatTheFormGoesOnBelowTheFold) {
    // Manual animation time lets the helper step the scroll handle's fades in exact amounts
    // through the lambda.
    ManualAnimationTime time;
    expect_scroll_handle(
        quick(), *part("settingsScroll"), QColor("#080C12"),
        {QColor("#6B8AAA"), QColor("#E8F0F8"), QColor("#00D4A0")},
        [&](int ms) { time.advance_by(ms); }, "settings_scroll_handle");
}

TEST_F(SettingsPageTest, TabScrollsTheFocusedFieldIntoView) {
    ASSERT_TRUE(activate(quick()));
    // The view's rectangle is read once; the scroll area itself does not move while the form
    // scrolls.
    const QRectF view = scene_rect(*part("settingsScroll"));
    const auto expect_focus_in_view = [&](const char* field) {
        // Polish first so the scroll made by the focus change has been applied before the field's
        // rectangle is read.
        polish(quick());
        QQuickItem* focused = quick().activeFocusItem();
        ASSERT_NE(focused, nullptr) << field;
        QQuickItem* holder = part(field);
        // Focus may sit on an item inside the field, such as its spin box's text, so an ancestor
        // counts as holding it.
        ASSERT_TRUE(focused == holder || holder->isAncestorOf(focused))
            << field << " has not the focus";
        EXPECT_TRUE(view.contains(scene_rect(*holder))) << field << " is not in view";
    };
    click(quick(), *spin("defaultConnectionsField"));
    expect_focus_in_view("defaultConnectionsField");
    const char* const order[] = {"maxConnectionsField", "chunkSizeField",  "stallTimeoutField",
                                 "retryCountField",     "retryDelayField", "folderField"};
    for (const char* field : order) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        expect_focus_in_view(field);
    }
    save_screenshot(quick(), "settings_page_tabbed_to_folder.png");
    // The reverse walk starts one past the last entry, since folderField already has focus, and
    // ends at maxConnectionsField; one more Backtab then returns to the first field.
    for (auto it = std::rbegin(order) + 1; it != std::rend(order); ++it) {
        QTest::keyClick(&quick(), Qt::Key_Backtab, Qt::ShiftModifier);
        expect_focus_in_view(*it);
    }
    QTest::keyClick(&quick(), Qt::Key_Backtab, Qt::ShiftModifier);
    expect_focus_in_view("defaultConnectionsField");
}

TEST_F(SettingsPageTest, CaptionsAndCardsHaveTheirLook) {
    const std::pair<const char*, const char*> cards[] = {{"transferCard", "TRANSFER"},
                                                         {"reliabilityCard", "RELIABILITY"},
                                                         {"storageCard", "STORAGE"}};
    for (const auto& [name, caption] : cards) {
        SCOPED_TRACE(name);
        QQuickItem* card = part(name);
        EXPECT_TRUE(near(card->property("color").value<QColor>(), QColor("#0F1620"), 0));
        EXPECT_EQ(card->property("radius").toDouble(), 10);
        EXPECT_EQ(grouped(*card, "border", "width").toInt(), 1);
        EXPECT_TRUE(near(grouped(*card, "border", "color").value<QColor>(),
                         QColor(0xFF, 0xFF, 0xFF, 0x10), 0));
        QQuickItem* label = below(card, "cardCaption");
        EXPECT_EQ(label->property("text").toString().toStdString(), caption);
        // Captions sit inside the 18-pixel padding, as wide as the card content (744) and 24 high.
        EXPECT_EQ(rect_in(*label, *card), QRectF(18, 18, 836 - 56 - 36, 24));
    }
    const QFont title = part("settingsTitle")->property("font").value<QFont>();
    EXPECT_EQ(title.pixelSize(), 22);
    EXPECT_EQ(title.weight(), 800);
    EXPECT_EQ(part("settingsTitle")->property("text").toString(), "Settings");
    EXPECT_EQ(part("settingsSubtitle")->property("text").toString(),
              "Applied to new and resumed downloads.");
    EXPECT_TRUE(
        near(part("settingsSubtitle")->property("color").value<QColor>(), QColor("#6B8AAA"), 0));
}

TEST_F(SettingsPageTest, ExposesItsTexts) {
    const std::vector<std::string> texts = accessible_texts(quick());
    const std::vector<std::string> page_texts = {
        "Settings",
        "Applied to new and resumed downloads.",
        "TRANSFER",
        "Default connections",
        "Max connections",
        "Chunk size (MB)",
        "RELIABILITY",
        "Stall timeout (sec)",
        "Retry count",
        "Retry delay (sec)",
        "STORAGE",
        "Download folder",
        "\xE2\x9C\x93  Save Settings",
        "\xE2\x86\x90 Back",
    };
    // std::search needs the page's texts as one run in this order among everything the window
    // exposes, so a text missing, reordered or inserted between them fails the check.
    auto at = std::search(texts.begin(), texts.end(), page_texts.begin(), page_texts.end());
    EXPECT_NE(at, texts.end());
}

// A field's hint exists only while it is not empty.
TEST(SettingsFieldTest, HintComesAndGoesWithItsText) {
    // Scene::load adds its own failure and returns null when the QML does not make a window.
    auto scene = Scene::load(QStringLiteral(R"(
import QtQuick
import VaDM.Ui
Window {
    width: 500; height: 100
    SettingsField { objectName: 'field'; width: 400; label: 'Retry count' }
}
)"));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(show_and_expose(scene->window()));
    QQuickItem* field = item(scene->window(), "field");
    ASSERT_NE(field, nullptr);
    // The row is 44 high even without a hint.
    EXPECT_EQ(field->height(), 44);
    EXPECT_EQ(find_below(field, "fieldHint"), nullptr);
    // Alone, the label sits in the middle of the 44-px row.
    QQuickItem* label = below(field, "fieldLabel");
    // The half-pixel tolerance allows for the label's height being odd.
    EXPECT_NEAR(rect_in(*label, *field).center().y(), 22, 0.5);

    field->setProperty("hint", QStringLiteral("Max retries per failed chunk"));
    polish(scene->window());
    QQuickItem* hint = below(field, "fieldHint");
    ASSERT_NE(hint, nullptr);
    // The hint starts 2 pixels below the label, and the label and hint together are centred on the
    // row's middle at 22.
    EXPECT_EQ(rect_in(*hint, *field).top(), rect_in(*label, *field).bottom() + 2);
    EXPECT_NEAR((rect_in(*label, *field).top() + rect_in(*hint, *field).bottom()) / 2, 22, 0.5);
    field->setProperty("hint", QString());
    // settle, rather than only polish, gives the hint item time to be removed once its text is
    // empty.
    settle();
    EXPECT_EQ(find_below(field, "fieldHint"), nullptr);

    // Defaults: 1 to 100 and the value 0, which the box shows as it is.
    EXPECT_EQ(field->property("minimum").toInt(), 1);
    // Unlike the fields on the settings page, the bare field has no range or value set, so these
    // are its own defaults.
    EXPECT_EQ(field->property("maximum").toInt(), 100);
    QQuickItem* box = below(field, "fieldSpin");
    EXPECT_EQ(box->property("value").toInt(), 0);
    EXPECT_EQ(box->property("displayText").toString(), "0");
    EXPECT_EQ(box->property("to").toInt(), 100);
    // The box is 120 wide at the right edge of the 400-wide field: x = 400 - 120 = 280.
    EXPECT_EQ(rect_in(*box, *field), QRectF(400 - 120, 0, 120, 44));
}

}  // namespace
}  // namespace vadm::ui::test
