#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <functional>

namespace vadm::ui::test {

// The pixel inside `area` of the image that differs most from `background`: for a glyph or a
// bar drawn in one colour over that background, its own colour.
QColor farthest_colour(const QImage& image, const QRect& area, const QColor& background);

// The contrast ratio of two opaque colours (1 for equal ones, 21 for black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// The colours a scroll bar's handle takes at rest, under the pointer and while pressed.
struct HandleColours {
    QColor normal;
    QColor hovered;
    QColor pressed;
};

// Checks the vertical scroll bar along the right edge of `scroll_view`, whose content (with its
// margins) must be taller than the view and scrolled to its start: with real pointer events its
// handle is drawn in each state's colour, at a contrast of at least 3 to `background`, and
// dragging it scrolls the content. `advance` moves the manual animation time by the given
// milliseconds. Each state is saved as the screenshot `<screenshots>_<state>.png`.
void expect_scroll_handle(QQuickWindow& window, QQuickItem& scroll_view, const QColor& background,
                          const HandleColours& colours, const std::function<void(int)>& advance,
                          const char* screenshots);

}  // namespace vadm::ui::test
