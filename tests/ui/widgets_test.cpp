// The program's own small widgets: geometry, colours in every pointer state, the 120-ms
// colour animations, clicks and what they expose to assistive technology.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <cctype>
#include <ostream>
#include <string>

#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

// Must stay equal to the colour the Window in scene_with paints, because the pixel checks treat it
// as "no ink" and composite translucent fills over it.
const QColor kSceneBackground("#080C12");

// Wraps a QML body in a 640×160 Window whose clicks property the bodies raise from onClicked, so a
// test counts clicks by reading that property back from the window.
QString scene_with(const QString& body) {
    return QStringLiteral(
               "import QtQuick\n"
               "import QtQuick.Layouts\n"
               "import VaDM.Ui\n"
               "Window {\n"
               "    id: scene\n"
               "    width: 640; height: 160; color: '#080C12'\n"
               "    property int clicks: 0\n"
               "%1\n"
               "}\n")
        .arg(body);
}

// Looks the child up by name and reads its color property; a missing child gives an invalid
// QColor, so the comparison that follows fails instead of dereferencing null.
QColor color_of(QQuickItem& owner, const char* name) {
    QObject* found = object(owner, name);
    return found == nullptr ? QColor() : found->property("color").value<QColor>();
}

// Fixture for every widget test: it owns the loaded scene and a manually driven animation clock,
// so colour animations move only when a test calls advance_by.
class WidgetTest : public ::testing::Test {
  protected:
    // Loads the scene and shows it; the widget under test is named "widget".
    QQuickItem* open(const QString& body) {
        // Assigning a new scene releases the previous one, so a test that calls open in a loop
        // starts each round with a fresh window and a clicks count of 0.
        scene_ = Scene::load(scene_with(body));
        if (!scene_ || !show_and_expose(scene_->window())) {
            ADD_FAILURE() << "The scene was not shown.";
            return nullptr;
        }
        // Null when the body has no item named widget, and every caller asserts on that before
        // using it.
        return item(scene_->window(), "widget");
    }
    QQuickWindow& window() { return scene_->window(); }
    // Reads the counter declared in scene_with, which belongs to the current scene only.
    int clicks() { return window().property("clicks").toInt(); }

    ManualAnimationTime time_;
    std::unique_ptr<Scene> scene_;
};

// --- PrimaryButton and SecondaryButton ---------------------------------------------------

struct FlatButtonCase {
    // QML type name spliced into the scene; it also becomes the instance's test name.
    const char* type;
    QColor normal;
    QColor hover;
    QColor pressed;
    // label is the resting label colour; label_hover is the colour while the pointer is over the
    // button, and it is kept through a press.
    QColor label;
    QColor label_hover;
    int weight;
    // 0 means no border is drawn, and the border colour is then not checked.
    int border_width;
    QColor border;
};

// The secondary fills equal the ghost look's fills further down; its border is white at alpha
// 0x1A.
const FlatButtonCase kFlatButtons[] = {
    {"PrimaryButton", QColor("#00D4A0"), QColor("#00E8B0"), QColor("#00B389"), QColor("#04342C"),
     QColor("#04342C"), 700, 0, QColor()},
    {"SecondaryButton", QColor("#0F1620"), QColor("#16202E"), QColor("#1C2A3A"), QColor("#6B8AAA"),
     QColor("#E8F0F8"), 500, 1, QColor(0xFF, 0xFF, 0xFF, 0x1A)},
};

// Makes gtest print just the type name for a failing case instead of the struct's raw bytes.
void PrintTo(const FlatButtonCase& c, std::ostream* out) {
    *out << c.type;
}

class FlatButtonTest : public WidgetTest, public ::testing::WithParamInterface<FlatButtonCase> {
  protected:
    // A point on the fill, clear of the label and of the border.
    QPoint fill_point(const QQuickItem& button) {
        // The button is 96×36, so x+6 lies left of a short centred label and inside a 1-px border,
        // and y+18 is the vertical middle.
        const QRectF r = scene_rect(button);
        return QPoint(static_cast<int>(r.x()) + 6, static_cast<int>(r.y()) + 18);
    }
};

TEST_P(FlatButtonTest, HasItsGeometryFontAndBorder) {
    const FlatButtonCase& c = GetParam();
    QQuickItem* button =
        open(QStringLiteral("%1 { objectName: 'widget'; x: 20; y: 20; text: 'Go' }").arg(c.type));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width(), 96);
    EXPECT_EQ(button->height(), 36);

    auto* background = qobject_cast<QQuickItem*>(object(*button, "background"));
    auto* label = qobject_cast<QQuickItem*>(object(*button, "label"));
    ASSERT_NE(background, nullptr);
    ASSERT_NE(label, nullptr);
    // The background covers the whole button: from (20,20) it spans columns 20..115 and rows
    // 20..55 of the scene.
    EXPECT_EQ(scene_rect(*background), QRectF(20, 20, 96, 36));
    EXPECT_EQ(background->property("radius").toDouble(), 8);
    EXPECT_EQ(grouped(*background, "border", "width").toInt(), c.border_width);
    if (c.border_width > 0) {
        EXPECT_TRUE(near(grouped(*background, "border", "color").value<QColor>(), c.border, 0));
    }

    const QFont font = label->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), c.weight);
    // The label keeps its natural size and sits in the middle of the button.
    EXPECT_EQ(label->width(), label->implicitWidth());
    // For a label 30 px wide, x is (96−30)/2 = 33.
    EXPECT_DOUBLE_EQ(label->x(), (96 - label->width()) / 2);
    EXPECT_DOUBLE_EQ(label->y(), (36 - label->height()) / 2);
    EXPECT_TRUE(near(pixel(window(), fill_point(*button)), c.normal));
}

TEST_P(FlatButtonTest, FollowsThePointerWithLinearColourAnimations) {
    const FlatButtonCase& c = GetParam();
    QQuickItem* button = open(QStringLiteral("%1 { objectName: 'widget'; x: 20; y: 20; "
                                             "text: 'Go'; onClicked: scene.clicks++ }")
                                  .arg(c.type));
    ASSERT_NE(button, nullptr);
    const QPoint centre = scene_center(*button);
    const QPoint fill = fill_point(*button);

    QTest::mouseMove(&window(), centre);
    // The label colour switches at once; the background moves over 120 ms, linearly.
    EXPECT_TRUE(near(color_of(*button, "label"), c.label_hover, 0));
    EXPECT_TRUE(near(color_of(*button, "background"), c.normal, 0));
    // At 60 of 120 ms a linear animation is half way, so the fill equals an even mix of normal and
    // hover.
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of(*button, "background"), mix(c.normal, c.hover, 0.5)));
    time_.advance_by(60);
    // By 120 ms the animation has ended, so the rendered pixel, not just the property, must
    // already show hover.
    EXPECT_TRUE(near(pixel(window(), fill), c.hover));

    // The press starts from hover, so the next half-way point mixes hover and pressed.
    QTest::mousePress(&window(), Qt::LeftButton, {}, centre);
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of(*button, "background"), mix(c.hover, c.pressed, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), fill), c.pressed));
    EXPECT_TRUE(near(color_of(*button, "label"), c.label_hover, 0));

    // The click is counted on release while the pointer is still inside the button.
    QTest::mouseRelease(&window(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks(), 1);
    // Releasing inside keeps the hover state, so the fill returns to hover, not to normal.
    time_.advance_by(120);
    EXPECT_TRUE(near(pixel(window(), fill), c.hover));

    // (400,120) is outside the button's 20..116 × 20..56 box, so the hover ends: the label drops
    // back at once, and the fill after a full 120 ms.
    QTest::mouseMove(&window(), QPoint(400, 120));
    EXPECT_TRUE(near(color_of(*button, "label"), c.label, 0));
    time_.advance_by(120);
    EXPECT_TRUE(near(pixel(window(), fill), c.normal));
    // Leaving the button adds no click.
    EXPECT_EQ(clicks(), 1);
}

TEST_P(FlatButtonTest, EmptyTextStillDrawsAndClicks) {
    const FlatButtonCase& c = GetParam();
    QQuickItem* button =
        open(QStringLiteral("%1 { objectName: 'widget'; x: 20; y: 20; onClicked: scene.clicks++ }")
                 .arg(c.type));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width(), 96);
    EXPECT_EQ(button->height(), 36);
    // With no text there is no ink, so even the centre pixel shows the fill.
    EXPECT_TRUE(near(pixel(window(), scene_center(*button)), c.normal));
    QTest::mouseClick(&window(), Qt::LeftButton, {}, scene_center(*button));
    EXPECT_EQ(clicks(), 1);
}

TEST_P(FlatButtonTest, LongLabelOverflowsBothEdgesUnclipped) {
    const FlatButtonCase& c = GetParam();
    // x 200 leaves room on the left for the label to spill into the scene.
    QQuickItem* button = open(QStringLiteral("%1 { objectName: 'widget'; x: 200; y: 20; "
                                             "text: 'A label far longer than the button' }")
                                  .arg(c.type));
    ASSERT_NE(button, nullptr);
    auto* label = qobject_cast<QQuickItem*>(object(*button, "label"));
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->width(), 96);
    EXPECT_EQ(label->width(), label->implicitWidth());
    // x comes out negative here, so the label reaches past both edges by the same amount.
    EXPECT_DOUBLE_EQ(label->x(), (96 - label->width()) / 2);
    EXPECT_FALSE(button->clip());
    // 0 is Text.NoWrap, so the label stays on one line.
    EXPECT_EQ(label->property("wrapMode").toInt(), 0);

    // Glyphs are drawn to the left of the button as well as to its right.
    const QImage image = window().grabWindow();
    // True if any pixel in columns from..to−1 and rows 20..55, the button's height, is farther
    // from the background than the slack of 8 allowed for antialiased glyphs.
    auto lit_between = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            for (int y = 20; y < 56; ++y) {
                if (!near(image.pixelColor(x, y), kSceneBackground, 8)) {
                    return true;
                }
            }
        }
        return false;
    };
    // Scans from the label's left end up to column 198, all of it left of the button's first
    // column, 200.
    EXPECT_TRUE(lit_between(static_cast<int>(200 + label->x()), 199));
    // The button's last column is 295, so this scan from 297 to the label's right end lies wholly
    // outside it.
    EXPECT_TRUE(lit_between(297, static_cast<int>(200 + label->x() + label->width()) + 1));
}

// The generator turns each type into the instance name, for example
// Buttons/FlatButtonTest.HasItsGeometryFontAndBorder/PrimaryButton.
INSTANTIATE_TEST_SUITE_P(Buttons, FlatButtonTest, ::testing::ValuesIn(kFlatButtons),
                         [](const auto& tested) { return std::string(tested.param.type); });

TEST_F(WidgetTest, ButtonsKeepTheirOwnSizeInsideAStretchingLayout) {
    // Every button asks to fill width and height, yet each must keep the size it sets itself: the
    // explicit width 140 for start, the 96×36 default for cancel and 28×28 for the icon button.
    ASSERT_NE(open(QStringLiteral(
                  "RowLayout { objectName: 'widget'; width: 600; height: 100\n"
                  "  PrimaryButton { objectName: 'start'; width: 140; text: 'Start Download';"
                  "                  Layout.fillWidth: true; Layout.fillHeight: true }\n"
                  "  SecondaryButton { objectName: 'cancel'; text: 'Cancel';"
                  "                    Layout.fillWidth: true; Layout.fillHeight: true }\n"
                  "  ActionButton { objectName: 'icon'; icon: 'x';"
                  "                 Layout.fillWidth: true; Layout.fillHeight: true }\n"
                  "  Item { Layout.preferredWidth: 10 }\n"
                  "}")),
              nullptr);
    struct Expected {
        const char* name;
        double width;
        double height;
    };
    for (const Expected& e :
         {Expected{"start", 140, 36}, Expected{"cancel", 96, 36}, Expected{"icon", 28, 28}}) {
        // Names the widget in any failure reported inside this round.
        SCOPED_TRACE(e.name);
        QQuickItem* widget = item(window(), e.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->width(), e.width);
        EXPECT_EQ(widget->height(), e.height);
    }
}

// --- SectionLabel and Divider ------------------------------------------------------------

TEST_F(WidgetTest, SectionLabelCentresItsCaptionInAWideLabel) {
    QQuickItem* label = open(QStringLiteral(
        "SectionLabel { objectName: 'widget'; x: 40; y: 30; width: 500; text: 'APP' }"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->height(), 24);
    auto* caption = qobject_cast<QQuickItem*>(object(*label, "caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->width(), caption->implicitWidth());
    // A caption 40 px wide, for example, sits at (500−40)/2 = 230.
    EXPECT_DOUBLE_EQ(caption->x(), (500 - caption->width()) / 2);
    EXPECT_DOUBLE_EQ(caption->y(), (24 - caption->height()) / 2);
    EXPECT_TRUE(near(color_of(*label, "caption"), QColor("#3A5068"), 0));
    const QFont font = caption->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 10);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), 1.5);
    EXPECT_EQ(font.weight(), QFont::Normal);

    // On screen the caption's ink is centred on the label, not at its left edge.
    const QImage image = window().grabWindow();
    int first = -1;
    int last = -1;
    // Walks the label's box, columns 40..539 and rows 30..53, keeping the first and the last
    // column that has any pixel more than 6 away from the background.
    for (int x = 40; x < 540; ++x) {
        for (int y = 30; y < 54; ++y) {
            if (!near(image.pixelColor(x, y), kSceneBackground, 6)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
    }
    ASSERT_GE(first, 0);
    // The ink's midpoint must lie within 4 px of 290; a caption placed at the left edge would give
    // a midpoint far smaller.
    EXPECT_NEAR((first + last) / 2.0, 40 + 250, 4);
}

TEST_F(WidgetTest, DividerIsAOnePixelHairlineAsWideAsItsPlace) {
    QQuickItem* divider =
        open(QStringLiteral("Divider { objectName: 'widget'; x: 10; y: 50; width: 300 }"));
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->height(), 1);
    // The hairline is white at alpha 0x10, so the expected pixel is that colour composited onto
    // the scene colour.
    const QColor line = over(QColor(0xFF, 0xFF, 0xFF, 0x10), kSceneBackground);
    const QImage image = window().grabWindow();
    // Columns 10 and 309 are the first and last of the 300-px width and 310 lies past it; rows 49
    // and 51 show that the line is one pixel high.
    EXPECT_TRUE(near(image.pixelColor(10, 50), line));
    EXPECT_TRUE(near(image.pixelColor(309, 50), line));
    EXPECT_TRUE(near(image.pixelColor(310, 50), kSceneBackground));
    EXPECT_TRUE(near(image.pixelColor(150, 49), kSceneBackground));
    EXPECT_TRUE(near(image.pixelColor(150, 51), kSceneBackground));
}

TEST_F(WidgetTest, OnlyTheTextsAreExposedToAssistiveTechnology) {
    ASSERT_NE(open(QStringLiteral("Column { objectName: 'widget'\n"
                                  "  PrimaryButton { text: 'Go' }\n"
                                  "  SecondaryButton { text: 'Back' }\n"
                                  "  SectionLabel { width: 100; text: 'APP' }\n"
                                  "  Divider { width: 100 }\n"
                                  "  ActionButton { icon: '\\u{1F4C2}' }\n"
                                  "}")),
              nullptr);
    using Element = std::pair<QAccessible::Role, std::string>;
    // Entries follow the Column's order; the Divider adds none, and the buttons appear only
    // through their texts, each as static text.
    const std::vector<Element> expected = {
        {QAccessible::StaticText, "Go"},
        {QAccessible::StaticText, "Back"},
        {QAccessible::StaticText, "APP"},
        {QAccessible::StaticText, "\xF0\x9F\x93\x82"},
    };
    EXPECT_EQ(accessible_elements(window()), expected);
}

// --- ActionButton ------------------------------------------------------------------------

struct Look {
    QColor normal;
    QColor hover;
    QColor pressed;
    QColor border;
    QColor icon;
};

// For danger and accent the hover fill equals the normal fill, so hovering leaves the fill
// unchanged and only a press deepens it.
const Look kDanger{QColor(0xFF, 0x4D, 0x6A, 0x14), QColor(0xFF, 0x4D, 0x6A, 0x14),
                   QColor(0xFF, 0x4D, 0x6A, 0x33), QColor(0xFF, 0x4D, 0x6A, 0x33),
                   QColor("#FF4D6A")};
const Look kAccent{QColor(0x00, 0xD4, 0xA0, 0x14), QColor(0x00, 0xD4, 0xA0, 0x14),
                   QColor(0x00, 0xD4, 0xA0, 0x40), QColor(0x00, 0xD4, 0xA0, 0x40),
                   QColor("#00D4A0")};
// Ghost uses the same normal, hover and pressed fills as SecondaryButton.
const Look kGhost{QColor("#0F1620"), QColor("#16202E"), QColor("#1C2A3A"),
                  QColor(0xFF, 0xFF, 0xFF, 0x10), QColor("#6B8AAA")};

struct VariantCase {
    const char* variant;
    const Look* look;
};

// Only the exact lower-case names danger and accent choose their own looks; an empty name, other
// casing or a trailing space falls back to ghost, just as ghost does.
const VariantCase kVariants[] = {
    {"danger", &kDanger}, {"accent", &kAccent}, {"ghost", &kGhost},   {"", &kGhost},
    {"Danger", &kGhost},  {"ACCENT", &kGhost},  {"danger ", &kGhost},
};

// Quotes the variant so that an empty name or a trailing space shows in failure output.
void PrintTo(const VariantCase& c, std::ostream* out) {
    *out << '"' << c.variant << '"';
}

class ActionButtonTest : public WidgetTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(ActionButtonTest, ColoursFollowTheLookAndThePointer) {
    const VariantCase& c = GetParam();
    QQuickItem* button = open(QStringLiteral("ActionButton { objectName: 'widget'; x: 20; y: 20; "
                                             "icon: '\\u2715'; variant: '%1'; "
                                             "onClicked: scene.clicks++ }")
                                  .arg(QString::fromUtf8(c.variant)));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width(), 28);
    EXPECT_EQ(button->height(), 28);
    auto* background = qobject_cast<QQuickItem*>(object(*button, "background"));
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(scene_rect(*background), QRectF(20, 20, 28, 28));
    EXPECT_EQ(background->property("radius").toDouble(), 6);
    EXPECT_EQ(grouped(*background, "border", "width").toInt(), 1);
    EXPECT_TRUE(near(grouped(*background, "border", "color").value<QColor>(), c.look->border, 0));
    EXPECT_TRUE(near(color_of(*button, "iconText"), c.look->icon, 0));

    // The button is 28×28 at (20,20); (23,34) is 3 px in from the left, past the 1-px border, on
    // the middle row and left of a centred icon.
    const QPoint fill(23, 34);
    const QPoint centre = scene_center(*button);
    // The fills are translucent, so the expected pixel is the fill composited over the scene
    // background.
    EXPECT_TRUE(near(pixel(window(), fill), over(c.look->normal, kSceneBackground)));

    QTest::mouseMove(&window(), centre);
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of(*button, "background"), mix(c.look->normal, c.look->hover, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), fill), over(c.look->hover, kSceneBackground)));

    QTest::mousePress(&window(), Qt::LeftButton, {}, centre);
    time_.advance_by(60);
    EXPECT_TRUE(near(color_of(*button, "background"), mix(c.look->hover, c.look->pressed, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), fill), over(c.look->pressed, kSceneBackground)));

    QTest::mouseRelease(&window(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicks(), 1);
    // After the release the pointer leaves, and a full 120 ms later the fill has settled back to
    // normal.
    QTest::mouseMove(&window(), QPoint(400, 120));
    time_.advance_by(120);
    EXPECT_TRUE(near(pixel(window(), fill), over(c.look->normal, kSceneBackground)));
    // Border and icon depend on the look alone.
    EXPECT_TRUE(near(grouped(*background, "border", "color").value<QColor>(), c.look->border, 0));
    EXPECT_TRUE(near(color_of(*button, "iconText"), c.look->icon, 0));
}

INSTANTIATE_TEST_SUITE_P(Variants, ActionButtonTest, ::testing::ValuesIn(kVariants),
                         [](const auto& tested) {
                             // gtest names may hold only letters, digits and underscores and must
                             // not be empty, so the v prefix turns "" into v, other characters
                             // become _ ("danger " gives vdanger_), and "Danger" stays distinct as
                             // vDanger.
                             std::string name = "v";
                             for (const char* p = tested.param.variant; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(WidgetTest, ActionButtonVariantChangeAnimatesOnlyTheBackground) {
    QQuickItem* button = open(
        QStringLiteral("ActionButton { objectName: 'widget'; x: 20; y: 20; icon: '\\u25B6' }"));
    ASSERT_NE(button, nullptr);
    auto* background = qobject_cast<QQuickItem*>(object(*button, "background"));
    ASSERT_NE(background, nullptr);
    // No variant was set, so the button starts with the ghost look; switching to accent changes
    // border and icon at once while the background animates.
    button->setProperty("variant", QStringLiteral("accent"));
    EXPECT_TRUE(near(grouped(*background, "border", "color").value<QColor>(), kAccent.border, 0));
    EXPECT_TRUE(near(color_of(*button, "iconText"), kAccent.icon, 0));
    EXPECT_TRUE(near(color_of(*button, "background"), kGhost.normal, 0));
    time_.advance_by(60);
    // Half way through the 120-ms animation the fill is an even mix of the old ghost fill and the
    // new accent fill.
    EXPECT_TRUE(near(color_of(*button, "background"), mix(kGhost.normal, kAccent.normal, 0.5)));
    time_.advance_by(60);
    EXPECT_TRUE(near(pixel(window(), QPoint(23, 34)), over(kAccent.normal, kSceneBackground)));
}

TEST_F(WidgetTest, ActionButtonCentresAnyIconAndClicksOncePerClick) {
    // Covers an empty icon, QML escape sequences and a run of wide letters far wider than 28 px;
    // each round reloads the scene, so clicks starts again at 0.
    for (const char* icon : {"", "\\u23F8", "\\u{1F4C4}", "\\u{1F5D1}", "WWWWWWWW"}) {
        SCOPED_TRACE(icon);
        QQuickItem* button = open(QStringLiteral("ActionButton { objectName: 'widget'; x: 300; "
                                                 "y: 40; icon: '%1'; onClicked: scene.clicks++ }")
                                      .arg(QString::fromLatin1(icon)));
        ASSERT_NE(button, nullptr);
        auto* text = qobject_cast<QQuickItem*>(object(*button, "iconText"));
        ASSERT_NE(text, nullptr);
        // For the wide text x goes negative, and with clipping off the text spills past the button
        // on both sides.
        EXPECT_DOUBLE_EQ(text->x(), (28 - text->width()) / 2);
        EXPECT_DOUBLE_EQ(text->y(), (28 - text->height()) / 2);
        EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), 13);
        EXPECT_FALSE(button->clip());
        QTest::mouseClick(&window(), Qt::LeftButton, {}, scene_center(*button));
        EXPECT_EQ(clicks(), 1);
    }
}

}  // namespace
}  // namespace vadm::ui::test
