// The confirmation form inside the real window: the dim layer that swallows the pointer, the
// card with its three bands, the six field rows and the file block, the fixed categories, the
// fields linked both ways to the window's prompt properties, and the four callbacks.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <string>
#include <vector>

#include "main_window_fixture.hpp"
#include "page_support.hpp"

namespace vadm::ui::test {
namespace {

// Colours the form is expected to paint. kDim is black at alpha 0x99, so over() blends it at 0x99
// / 255 = 0.6 onto whatever lies below.
const QColor kPanel("#0F1620");
const QColor kBand("#16202E");
const QColor kDim(0, 0, 0, 0x99);

// Before each test starts, the window's prompt is filled and shown and a CallbackLog is installed,
// so every callback raised by a click lands in log().
class PromptDialogTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A fatal failure in the base SetUp only ends that function. Stopping here keeps the rest
        // from touching a window that was never made.
        ASSERT_FALSE(HasFatalFailure());
        log_ = std::make_unique<CallbackLog>(window());
        fill_prompt();
        show();
    }
    // These values are set before show(), so the form is created with them already in place.
    void fill_prompt() {
        window().set_prompt_id("prompt-1700000000000");
        window().set_prompt_url("https://downloads.example.test/releases/tool-2.4.1-setup.exe");
        window().set_prompt_file_name("tool-2.4.1-setup.exe");
        window().set_prompt_file_size("48.20 MB");
        window().set_prompt_save_as("tool-2.4.1-setup.exe");
    }
    // settle() lets the form's creation finish and polish() lays out its rows, so geometry read
    // right afterwards is final.
    void show() {
        window().set_prompt_visible(true);
        settle();
        polish(quick());
    }
    // Returns null while prompt_visible is false, because the form is removed then. find_below
    // records no failure, so tests can check for absence.
    QQuickItem* dialog() { return find_below(quick().contentItem(), "promptDialog"); }
    // Records a failure when the part is missing but still returns null, so callers that
    // dereference it rely on the part existing.
    QQuickItem* part(const char* name) { return below(dialog(), name); }
    // In window coordinates.
    QRectF place(const char* name) {
        QQuickItem* found = part(name);
        // A missing part yields an empty rectangle instead of a dereference of null.
        return found == nullptr ? QRectF() : scene_rect(*found);
    }
    // Every row's label is named rowLabel, so the search starts at the row to pick the right one.
    QQuickItem* in_row(const char* row, const char* name) { return below(part(row), name); }
    const std::vector<std::string>& log() { return log_->lines(); }

    std::unique_ptr<CallbackLog> log_;
};

TEST_F(PromptDialogTest, ScreenshotOfTheFormShown) {
    QTest::qWait(50);
    save_screenshot(quick(), "prompt_dialog.png");
}

TEST_F(PromptDialogTest, ExistsOnlyWhilePromptVisibleIsTrue) {
    QPointer<QQuickItem> shown = dialog();
    ASSERT_NE(shown, nullptr);
    // The dim layer spans the whole window, 1040 by 740, from its origin.
    EXPECT_EQ(scene_rect(*shown), QRectF(0, 0, 1040, 740));
    window().set_prompt_visible(false);
    settle();
    // The QPointer turns null only once the item is destroyed, which settle() brought about by
    // running pending deletions.
    EXPECT_EQ(shown, nullptr);
    EXPECT_EQ(dialog(), nullptr);
    // With the dim layer gone, the sidebar pixel is the plain panel colour again.
    EXPECT_TRUE(near(pixel(quick(), QPoint(100, 400)), kPanel));
    show();
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(PromptDialogTest, CardAndBandsSitWhereTheFormPutsThem) {
    // The card's bottom edge is at 155 + 430 = 585, and the bands below are placed inside this
    // outline.
    EXPECT_EQ(place("card"), QRectF(160, 155, 720, 430));
    QQuickItem* card = part("card");
    EXPECT_EQ(card->property("radius").toDouble(), 12);
    EXPECT_EQ(grouped(*card, "border", "width").toInt(), 1);
    EXPECT_TRUE(
        near(grouped(*card, "border", "color").value<QColor>(), QColor(0xFF, 0xFF, 0xFF, 0x1A), 0));
    // Header and footer lie inside the card's one-pixel border.
    EXPECT_EQ(place("header"), QRectF(161, 156, 718, 51));
    // The body spans the full card width, from the header's bottom (156 + 51 = 207) to the
    // footer's top at 525, so it is 318 high. It clips, so long content cannot spill over the
    // bands.
    EXPECT_EQ(place("body"), QRectF(160, 207, 720, 318));
    // The footer ends at 525 + 59 = 584, one pixel above the card's bottom edge at 585.
    EXPECT_EQ(place("footer"), QRectF(161, 525, 718, 59));
    EXPECT_TRUE(part("body")->clip());

    const QRectF column = place("headerColumn");
    // The header column is inset 18 across and 8 down from the card's corner.
    EXPECT_EQ(column.topLeft(), QPointF(160 + 18, 155 + 8));
    EXPECT_EQ(column.height(), 36);
    const QRectF title = place("headerTitle");
    const QRectF subtitle = place("headerSubtitle");
    // Title and subtitle are stacked one pixel apart, and the pair is centred vertically in the
    // 36-high column, within half a pixel for rounding.
    EXPECT_EQ(subtitle.top(), title.bottom() + 1);
    EXPECT_NEAR((title.top() + subtitle.bottom()) / 2, column.center().y(), 0.5);

    // Both footer buttons sit 12 below the footer's top and are 36 high. The cancel button starts
    // 387 − 237 − 140 = 10 after the confirm button ends.
    EXPECT_EQ(place("confirmButton"), QRectF(160 + 237, 525 + 12, 140, 36));
    EXPECT_EQ(place("cancelButton"), QRectF(160 + 387, 525 + 12, 96, 36));
    // The file block starts 604 into the card, 14 below the body's top. Its 294 height leaves 318
    // − 14 − 294 = 10 at the bottom.
    EXPECT_EQ(place("fileBlock"), QRectF(160 + 604, 207 + 14, 98, 294));
    // The field column shares the block's top, and 18 + 572 = 590 leaves 14 before the block at
    // 604.
    EXPECT_EQ(place("fieldColumn").topLeft(), QPointF(160 + 18, 207 + 14));
    EXPECT_EQ(place("fieldColumn").width(), 572);
}

TEST_F(PromptDialogTest, SixRowsWithTheirLabelsFieldsAndButtons) {
    // The origin of the field column, from which each row's y offset is measured.
    const double left = 160 + 18;
    const double top = 207 + 14;
    // The expected geometry and names of one row. trailing names the button at the row's right
    // end, or is null when the row has none.
    struct Row {
        const char* row;
        double y;
        double height;
        const char* label;
        double label_height;
        const char* field;
        double field_height;
        const char* trailing;
    };
    // Rows are 8 apart: 0 + 32 + 8 = 40, then 80, then 120. The remember row is only 28 high, so
    // the folder row starts at 120 + 28 + 8 = 156.
    const Row rows[] = {
        {"urlRow", 0, 32, "URL", 16, "urlField", 32, nullptr},
        {"categoryRow", 40, 32, "Category", 16, "categoryBox", 32, "addCategoryButton"},
        {"saveAsRow", 80, 32, "Save As", 16, "saveAsField", 32, "browseButton"},
        {"rememberRow", 120, 28, "", 12, "rememberBox", 12, nullptr},
        {"folderRow", 156, 32, "Folder", 16, "folderField", 32, nullptr},
        {"descriptionRow", 196, 32, "Description", 16, "descriptionField", 32, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(place(r.row), QRectF(left, top + r.y, 572, r.height));
        QQuickItem* label = in_row(r.row, "rowLabel");
        ASSERT_NE(label, nullptr);
        // Labels sit 8 in from the row's left and top and are 90 wide. The remember row's label is
        // empty and only 12 high.
        EXPECT_EQ(scene_rect(*label), QRectF(left + 8, top + r.y + 8, 90, r.label_height));
        EXPECT_EQ(label->property("text").toString().toStdString(), r.label);
        EXPECT_TRUE(near(label->property("color").value<QColor>(), QColor("#6B8AAA"), 0));
        EXPECT_EQ(label->property("font").value<QFont>().pixelSize(), 12);
        // A trailing button takes its own 96 width plus a 12 gap away from the field.
        const double trailing = r.trailing != nullptr ? 12 + 96 : 0;
        // Fields start at 8 + 90 + 12 = 110. Their width is the row minus 8 on each side and the
        // 102 before the field: 454 without a button, or 346 with one. A field with a button ends
        // at 110 + 346 = 456, leaving 12 before the button at 572 − 8 − 96 = 468.
        EXPECT_EQ(place(r.field),
                  QRectF(left + 110, top + r.y + 8, 572 - 16 - 102 - trailing, r.field_height));
        if (r.trailing != nullptr) {
            EXPECT_EQ(place(r.trailing), QRectF(left + 572 - 8 - 96, top + r.y + 8, 96, 36));
        }
    }
    EXPECT_EQ(part("addCategoryButton")->property("text").toString().toStdString(), "+");
    EXPECT_EQ(part("browseButton")->property("text").toString().toStdString(), "...");
    EXPECT_EQ(part("rememberBox")->property("text").toString().toStdString(),
              "Remember this path for selected category");
    EXPECT_EQ(part("folderField")->property("placeholderText").toString().toStdString(),
              "Relative folder path, e.g. Programs or Documents/Installers");
    EXPECT_EQ(part("descriptionField")->property("placeholderText").toString().toStdString(),
              "Optional note");
    // The URL field is only shown, not edited; Save As is editable.
    EXPECT_TRUE(part("urlField")->property("readOnly").toBool());
    EXPECT_FALSE(part("saveAsField")->property("readOnly").toBool());
}

TEST_F(PromptDialogTest, ColoursOfTheDimLayerTheCardAndItsBands) {
    // A point to sample in the grab, the colour expected there, and a name for the failure
    // message.
    struct Sample {
        const char* what;
        QPoint at;
        QColor colour;
    };
    // Dimmed points expect the dim layer blended over the undimmed colour. The footer line expects
    // a faint white over the band colour.
    const Sample samples[] = {
        {"dimmed sidebar", QPoint(100, 400), over(kDim, kPanel)},
        {"dimmed page", QPoint(1000, 650), over(kDim, QColor("#080C12"))},
        {"header", QPoint(500, 170), kBand},
        {"body", QPoint(500, 500), kPanel},
        {"footer", QPoint(300, 560), kBand},
        {"footer line", QPoint(300, 525), over(QColor(0xFF, 0xFF, 0xFF, 0x10), kBand)},
        {"file block", QPoint(160 + 604 + 49, 207 + 14 + 10), QColor("#060A0F")},
        // The rounded corner leaves the dim layer showing at the card's very corner.
        {"card corner", QPoint(160, 155), over(kDim, kPanel)},
    };
    // One grab serves every sample, instead of one grab per point as pixel() would make.
    const QImage image = quick().grabWindow();
    for (const Sample& s : samples) {
        // A tolerance of 3 per channel allows for rounding in blending.
        EXPECT_TRUE(near(image.pixelColor(s.at), s.colour, 3)) << s.what;
    }
    EXPECT_TRUE(near(part("backdrop")->property("color").value<QColor>(), kDim, 0));
}

TEST_F(PromptDialogTest, FileBlockShowsTheSizeOrSizeUnknownAndTheName) {
    QQuickItem* size = part("fileSize");
    QQuickItem* name = part("fileName");
    EXPECT_EQ(size->property("text").toString().toStdString(), "48.20 MB");
    EXPECT_EQ(name->property("text").toString().toStdString(), "tool-2.4.1-setup.exe");
    // An empty size is shown as the fixed text "Size unknown", read back from the same item.
    window().set_prompt_file_size("");
    EXPECT_EQ(size->property("text").toString().toStdString(), "Size unknown");

    // Both lines are 78 wide and start 10 into the 98-wide block, leaving 10 on each side.
    for (QQuickItem* line : {size, name}) {
        EXPECT_EQ(line->width(), 78);
        EXPECT_EQ(scene_rect(*line).x(), 160 + 604 + 10);
        EXPECT_EQ(line->property("font").value<QFont>().pixelSize(), 10);
        EXPECT_EQ(line->property("horizontalAlignment").toInt(),
                  static_cast<int>(Qt::AlignHCenter));
    }
    EXPECT_TRUE(near(size->property("color").value<QColor>(), QColor("#6B8AAA"), 0));
    EXPECT_TRUE(near(name->property("color").value<QColor>(), QColor("#3A5068"), 0));

    // A long name is cut; a long size wraps.
    window().set_prompt_file_name(std::string(200, 'n') + ".bin");
    window().set_prompt_file_size("about 48.20 MB, as the server said");
    // Both values are read straight after the writes, so the text items must update truncated and
    // lineCount at once.
    EXPECT_TRUE(name->property("truncated").toBool());
    EXPECT_GT(size->property("lineCount").toInt(), 1);

    // The icon and the three lines are centred in the block as a group.
    polish(quick());
    const QRectF icon = place("fileIcon");
    const QRectF block = place("fileBlock");
    EXPECT_EQ(icon.size(), QSizeF(42, 48));
    EXPECT_EQ(icon.x(), block.x() + 10);
    // The group runs from the icon's top to the name line's bottom, and its middle matches the
    // block's middle within half a pixel.
    EXPECT_NEAR((icon.top() + scene_rect(*name).bottom()) / 2, block.center().y(), 0.5);
    EXPECT_EQ(scene_rect(*size).top(), icon.bottom() + 8);
    // The corner mark fills the icon's top-right 12 by 12, since 30 + 12 = 42, the icon's width.
    EXPECT_EQ(scene_rect(*part("fileIconCorner")), QRectF(icon.x() + 30, icon.y(), 12, 12));
    EXPECT_EQ(scene_rect(*part("fileIconLabel")), QRectF(icon.x() + 8, icon.y() + 15, 26, 21));
}

TEST_F(PromptDialogTest, CategoriesAreTheFixedSixAndFollowTheProperty) {
    QQuickItem* box = part("categoryBox");
    const QStringList model = box->property("model").toStringList();
    EXPECT_EQ(model,
              (QStringList{"General", "Programs", "Videos", "Documents", "Music", "Archives"}));
    // With no category set, the box shows its first entry.
    EXPECT_EQ(box->property("currentIndex").toInt(), 0);
    EXPECT_EQ(box->property("displayText").toString(), "General");
    window().set_prompt_category("Music");
    // Music is the fifth entry, so its index is 4.
    EXPECT_EQ(box->property("currentIndex").toInt(), 4);

    // Picking from the list changes the window's property.
    ASSERT_TRUE(activate(quick()));
    // Opening the list and stepping down once from Music reaches Archives, index 5, which Return
    // then commits.
    click(quick(), *box);
    QTest::keyClick(&quick(), Qt::Key_Down);
    QTest::keyClick(&quick(), Qt::Key_Return);
    settle();
    // The choice is written back to the window, so the link also runs from the box to the
    // property.
    EXPECT_EQ(window().get_prompt_category(), "Archives");
    EXPECT_EQ(box->property("displayText").toString(), "Archives");
}

TEST_F(PromptDialogTest, StartDownloadPassesTheEditedFieldsAndTheIdOfThatMoment) {
    ASSERT_TRUE(activate(quick()));
    QQuickItem* save_as = part("saveAsField");
    // End moves the cursor past the filled-in name, so the typed suffix is appended.
    click(quick(), *save_as);
    QTest::keyClick(&quick(), Qt::Key_End);
    type_text(quick(), "-copy");
    click(quick(), *part("folderField"));
    type_text(quick(), "Programs");
    click(quick(), *part("descriptionField"));
    type_text(quick(), "note");
    click(quick(), *part("rememberBox"));
    EXPECT_EQ(window().get_prompt_save_as(), "tool-2.4.1-setup.exe-copy");
    EXPECT_EQ(window().get_prompt_folder(), "Programs");
    EXPECT_EQ(window().get_prompt_description(), "note");
    EXPECT_TRUE(window().get_prompt_remember_path());

    // Id and category change after the edits and just before the click, so the logged call shows
    // the values at the moment of confirming.
    window().set_prompt_id("prompt-2");
    window().set_prompt_category("Videos");
    click(quick(), *part("confirmButton"));
    // The logged line holds the id, URL, Save As, category and remember flag, in that order.
    EXPECT_EQ(log(), std::vector<std::string>{
                         "confirm_prompt(prompt-2,https://downloads.example.test/releases/"
                         "tool-2.4.1-setup.exe,tool-2.4.1-setup.exe-copy,Videos,true)"});
    // The form does not hide itself.
    settle();
    // Confirming does not close the form; hiding it is left to whoever handles the callback.
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(PromptDialogTest, TheShellsWritesReachTheShownForm) {
    window().set_prompt_save_as("other.exe");
    window().set_prompt_folder("Documents/Installers");
    window().set_prompt_description("from the shell");
    window().set_prompt_remember_path(true);
    window().set_prompt_url("https://b.test/other.exe");
    // Each write made while the form is shown reaches its field at once.
    EXPECT_EQ(part("saveAsField")->property("text").toString(), "other.exe");
    EXPECT_EQ(part("folderField")->property("text").toString(), "Documents/Installers");
    EXPECT_EQ(part("descriptionField")->property("text").toString(), "from the shell");
    EXPECT_TRUE(part("rememberBox")->property("checked").toBool());
    EXPECT_EQ(part("urlField")->property("text").toString(), "https://b.test/other.exe");

    // After the user edits a field, the shell's next write still shows.
    ASSERT_TRUE(activate(quick()));
    click(quick(), *part("saveAsField"));
    type_text(quick(), "x");
    // The click turns the remember box from true, set above, to false, and the window's property
    // follows.
    click(quick(), *part("rememberBox"));
    EXPECT_FALSE(window().get_prompt_remember_path());
    // Writes that come after user edits still reach the fields, so the edits did not cut the link
    // from property to field.
    window().set_prompt_save_as("fresh.exe");
    window().set_prompt_remember_path(true);
    EXPECT_EQ(part("saveAsField")->property("text").toString(), "fresh.exe");
    EXPECT_TRUE(part("rememberBox")->property("checked").toBool());
}

TEST_F(PromptDialogTest, MadeAgainItShowsTheWindowsValues) {
    window().set_prompt_category("Documents");
    window().set_prompt_remember_path(true);
    window().set_prompt_folder("kept");
    // Hiding removes the form, and showing creates a fresh one, which must read its values back
    // from the window.
    window().set_prompt_visible(false);
    settle();
    show();
    // Documents is index 3, and the category property itself is left unchanged.
    EXPECT_EQ(part("categoryBox")->property("currentIndex").toInt(), 3);
    EXPECT_TRUE(part("rememberBox")->property("checked").toBool());
    EXPECT_EQ(part("folderField")->property("text").toString(), "kept");
    EXPECT_EQ(window().get_prompt_category(), "Documents");
}

TEST_F(PromptDialogTest, CancelBrowseAndAddRaiseOnlyTheirCallbacks) {
    click(quick(), *part("browseButton"));
    click(quick(), *part("addCategoryButton"));
    // Browse and add each raise exactly one callback, logged in click order.
    EXPECT_EQ(log(), (std::vector<std::string>{"browse_prompt_folder()", "add_category()"}));
    settle();
    // Neither button closes the form or changes its fields.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(window().get_prompt_save_as(), "tool-2.4.1-setup.exe");
    click(quick(), *part("cancelButton"));
    EXPECT_EQ(log().back(), "cancel_prompt()");
}

TEST_F(PromptDialogTest, AHandlerMayHideTheFormFromItsOwnButton) {
    // The handler holds a weak pointer so it does not keep the window alive. lock() gives null
    // once the window is gone.
    std::weak_ptr<MainWindow> weak = window_;
    window().on_cancel_prompt([weak] {
        if (auto w = weak.lock()) {
            w->set_prompt_visible(false);
            w->set_status_text("Download cancelled.");
        }
    });
    // The form is hidden from inside its own button's click handler. settle() then runs the
    // deferred deletion, and the test checks that this completes.
    click(quick(), *part("cancelButton"));
    settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(window().get_status_text(), "Download cancelled.");
}

TEST_F(PromptDialogTest, ThePointerOutsideTheCardReachesNothingBelow) {
    // A row is added so the page holds something a stray click could select.
    window().set_download_rows({sample_row("dl-1", "Running", 0.5F)});
    settle();
    // The sidebar's "Settings" entry, the start button and the page itself lie under the dim
    // layer; clicks and hovering there do nothing.
    QTest::mouseMove(&quick(), QPoint(100, 720));
    // Waits for any hover effect to appear; the pixel under the entry must still be the plain
    // dimmed panel.
    QTest::qWait(200);
    EXPECT_TRUE(near(pixel(quick(), QPoint(100, 735)), over(kDim, kPanel), 3));
    // Each of these points lies under the dim layer. Had any click gone through, the page would
    // change, a callback would be logged or a row would be selected.
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(100, 720));
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(204 + 600, 52 + 32));
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(204 + 400, 700));
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(30, 100));
    settle();
    EXPECT_EQ(window().get_page(), "downloads");
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(window().get_selected_id(), "");
    // A click on the card away from its fields does nothing either.
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_TRUE(log().empty());

    // Hidden again, the window works as before at once.
    window().set_prompt_visible(false);
    settle();
    // The same point as the first click now reaches the Settings entry and switches the page.
    QTest::mouseClick(&quick(), Qt::LeftButton, {}, QPoint(100, 720));
    settle();
    EXPECT_EQ(window().get_page(), "settings");
}

// The form's own item that holds the keyboard: the nearest named item at or above the window's
// focus, or null when the focus lies outside the form.
QQuickItem* focus_in(QQuickWindow& window, QQuickItem* form) {
    // Walks up from the focused item to the first one with a name, so the inner parts of a field
    // report the field itself.
    for (QQuickItem* at = window.activeFocusItem(); at != nullptr; at = at->parentItem()) {
        // Reaching the form's root first means the focus sits on the form itself, not on one of
        // its fields.
        if (at == form) {
            return nullptr;
        }
        if (!at->objectName().isEmpty()) {
            // A named item outside the form, such as a field of the page below, counts as outside.
            return form->isAncestorOf(at) ? at : nullptr;
        }
    }
    return nullptr;
}

// Turns the null from focus_in into a readable entry in the compared lists.
std::string name_of(const QQuickItem* item) {
    return item == nullptr ? "(outside the form)" : item->objectName().toStdString();
}

TEST_F(PromptDialogTest, TabAndShiftTabCycleThroughTheFormsOwnFields) {
    ASSERT_TRUE(activate(quick()));
    const std::vector<std::string> cycle = {"urlField",    "categoryBox", "saveAsField",
                                            "rememberBox", "folderField", "descriptionField"};
    // The cycle starts from the last field, so the first Tab must wrap round to the URL field.
    click(quick(), *part("descriptionField"));
    std::vector<std::string> forward;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab);
        forward.push_back(name_of(focus_in(quick(), dialog())));
    }
    EXPECT_EQ(forward, cycle);

    std::vector<std::string> backward;
    // After six Tabs focus is back on the description field, so Shift+Tab walks the cycle in
    // reverse and ends there again.
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab, Qt::ShiftModifier);
        backward.push_back(name_of(focus_in(quick(), dialog())));
    }
    const std::vector<std::string> reversed = {"folderField", "rememberBox", "saveAsField",
                                               "categoryBox", "urlField",    "descriptionField"};
    EXPECT_EQ(backward, reversed);

    // Text typed after a Tab from the last field lands in the form, never in the page below.
    QTest::keyClick(&quick(), Qt::Key_Tab);
    QTest::keyClick(&quick(), Qt::Key_Tab);
    QTest::keyClick(&quick(), Qt::Key_Tab);
    type_text(quick(), "typed");
    EXPECT_EQ(window().get_new_url(), "");
    EXPECT_NE(window().get_prompt_save_as().find("typed"), std::string::npos);
    EXPECT_TRUE(log().empty());
}

TEST_F(PromptDialogTest, TheFormTakesTheKeyboardAndGivesItBackWhenItCloses) {
    window().set_prompt_visible(false);
    settle();
    ASSERT_TRUE(activate(quick()));
    // The downloads page has its own urlField. Searching inside the page keeps it apart from the
    // form's field of the same name.
    QQuickItem* page = find_below(quick().contentItem(), "downloadsPage");
    ASSERT_NE(page, nullptr);
    QQuickItem* url = below(page, "urlField");
    click(quick(), *url);
    type_text(quick(), "a");
    ASSERT_EQ(window().get_new_url(), "a");

    // Showing the form must move the keyboard into it.
    show();
    EXPECT_NE(focus_in(quick(), dialog()), nullptr);
    type_text(quick(), "b");
    // Return and Escape must neither confirm nor cancel here, since the log must stay empty.
    QTest::keyClick(&quick(), Qt::Key_Return);
    QTest::keyClick(&quick(), Qt::Key_Escape);
    // Fourteen Tabs, every third one (i = 0, 3, 6, 9, 12) with Shift. Focus must stay inside the
    // form after each.
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(&quick(), Qt::Key_Tab, i % 3 == 0 ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_NE(focus_in(quick(), dialog()), nullptr) << "after Tab " << i;
    }
    // The page's URL and its connection count of 8 are unchanged, so no key reached the page
    // below.
    EXPECT_EQ(window().get_new_url(), "a");
    EXPECT_EQ(window().get_new_connections(), 8);
    EXPECT_TRUE(log().empty());
    save_screenshot(quick(), "prompt_dialog_keyboard.png");

    window().set_prompt_visible(false);
    settle();
    // Once the form is gone, focus returns to the very field that had it before, and typing
    // continues there.
    EXPECT_EQ(quick().activeFocusItem(), url);
    type_text(quick(), "c");
    EXPECT_EQ(window().get_new_url(), "ac");
    save_screenshot(quick(), "prompt_closed_keyboard_back.png");
}

TEST_F(PromptDialogTest, ExposesItsTextsWithTheirShownText) {
    std::vector<std::string> texts = accessible_texts(quick());
    const std::vector<std::string> form = {
        "Download File Info",
        "Confirm where VaDM should save this file",
        "URL",
        "Category",
        "+",
        "Save As",
        "...",
        "",
        "Folder",
        "Description",
        "48.20 MB",
        "tool-2.4.1-setup.exe",
        "Start Download",
        "Cancel",
    };
    // The window exposes more texts than the form's own, so only the tail of the list is compared.
    ASSERT_GE(texts.size(), form.size());
    // The form is the window's last child, so its texts come last.
    EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(form.size()),
                                       texts.end()),
              form);
}

}  // namespace
}  // namespace vadm::ui::test
