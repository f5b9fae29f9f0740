/*
 * Samples drawn pixels and checks a scroll bar's handle against them using real pointer events.
 * farthest_colour picks the pixel least like a known background inside a small square, and
 * contrast_ratio compares that pixel with the background. expect_scroll_handle moves the pointer
 * off the handle, onto it and presses it, advancing animation time after each step and testing the
 * sampled colour in each state. It then drags the handle to check that the content scrolls.
 */
#include "drawn_support.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>

#include "page_support.hpp"
#include "quick_harness.hpp"

namespace vadm::ui::test {
namespace {

// Sum of the absolute red, green and blue differences, with alpha ignored; black against white
// gives 765.
int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        // Converts a 0..1 sRGB channel to linear light, linearly below the 0.04045 knee and by the
        // 2.4 power curve above it; 0.5 becomes about 0.214.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

}  // namespace

QColor farthest_colour(const QImage& image, const QRect& area, const QColor& background) {
    QColor farthest = background;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor here = image.pixelColor(x, y);
            // Strictly greater, so among equally distant pixels the first in row order wins, and a
            // uniform area returns the background.
            if (distance(here, background) > distance(farthest, background)) {
                farthest = here;
            }
        }
    }
    return farthest;
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Puts the lighter colour over the darker and adds 0.05 to each, so the ratio is at least 1
    // whichever argument is lighter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void expect_scroll_handle(QQuickWindow& window, QQuickItem& scroll_view, const QColor& background,
                          const HandleColours& colours, const std::function<void(int)>& advance,
                          const char* screenshots) {
    auto* flickable = scroll_view.property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    // A flickable at its start has contentY equal to minus its top margin, which is why the final
    // drag check compares against this.
    const double start = -flickable->property("topMargin").toDouble();
    ASSERT_GT(flickable->property("contentHeight").toDouble() - start +
                  flickable->property("bottomMargin").toDouble(),
              flickable->height());
    ASSERT_EQ(flickable->property("contentY").toDouble(), start);
    // The handle starts at the top of the bar, which runs along the view's right edge; this
    // point lies inside it in any usual scroll bar, however wide.
    const QRectF view = scene_rect(scroll_view);
    const QPoint on_handle(static_cast<int>(view.right()) - 5, static_cast<int>(view.top()) + 8);
    const QRect around(on_handle - QPoint(1, 1), on_handle + QPoint(1, 1));
    const auto expect_drawn = [&](const char* state, const QColor& expected) {
        save_screenshot(window, (std::string(screenshots) + "_" + state + ".png").c_str());
        const QColor drawn = farthest_colour(window.grabWindow(), around, background);
        EXPECT_TRUE(near(drawn, expected)) << state;
        EXPECT_GE(contrast_ratio(drawn, background), 3.0) << state;
    };

    // Parking the pointer mid-view at the handle's height takes hover off the bar, so the rest
    // colour is what gets drawn.
    QTest::mouseMove(&window, QPoint(static_cast<int>(view.center().x()), on_handle.y()));
    advance(200);
    expect_drawn("rest", colours.normal);
    QTest::mouseMove(&window, on_handle);
    advance(200);
    expect_drawn("hovered", colours.hovered);
    QTest::mousePress(&window, Qt::LeftButton, {}, on_handle);
    advance(200);
    expect_drawn("pressed", colours.pressed);

    // Dragging the handle down scrolls the content.
    QTest::mouseMove(&window, on_handle + QPoint(0, 40));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, on_handle + QPoint(0, 40));
    advance(200);
    EXPECT_GT(flickable->property("contentY").toDouble(), start);
}

}  // namespace vadm::ui::test
