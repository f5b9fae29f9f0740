#pragma once

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantAnimation>
#include <QVariantMap>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vadm::ui::test {

// A window built from QML text that may use the program's own components (import VaDM.Ui).
class Scene {
  public:
    // Adds a failure and returns null when the text does not make a window.
    static std::unique_ptr<Scene> load(const QString& qml, const QVariantMap& initial = {});

    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    QQuickWindow& window() { return *window_; }
    QQmlEngine& engine() { return *engine_; }

  private:
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
};

// Shows the window and waits until it can be drawn; false when it never was.
bool show_and_expose(QQuickWindow& window);

// The item of that object name inside the window; adds a failure when there is none.
QQuickItem* item(QQuickWindow& window, const char* name);
QObject* object(QObject& root, const char* name);

// A property of a property group, such as border.color.
QVariant grouped(const QObject& owner, const char* group, const char* name);

// The item's rectangle in window coordinates.
QRectF scene_rect(const QQuickItem& item);
QPoint scene_center(const QQuickItem& item);

// One pixel of a fresh rendering of the window.
QColor pixel(QQuickWindow& window, QPoint at);

// `colour` with its alpha laid over the opaque `below`.
QColor over(QColor colour, QColor below);

// Whether every channel is within `tolerance`; the message names both colours.
::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2);

// The colour a linear animation from `from` to `to` shows at `fraction` of its run.
QColor mix(const QColor& from, const QColor& to, double fraction);

// Animation time that moves only when told to, so tests see exact points of an animation.
class ManualAnimationDriver final : public QAnimationDriver {
  public:
    void advance_by(qint64 milliseconds);
    [[nodiscard]] qint64 elapsed() const override { return elapsed_; }

  private:
    qint64 elapsed_ = 0;
};

// Installs a manual driver for the life of a test fixture. A looping animation of its own keeps
// the driver running throughout: the animation timer rebases its clock on wall time whenever
// the driver stops and starts again, which would make animation time jump.
class ManualAnimationTime {
  public:
    ManualAnimationTime();
    ~ManualAnimationTime();
    ManualAnimationTime(const ManualAnimationTime&) = delete;
    ManualAnimationTime& operator=(const ManualAnimationTime&) = delete;
    void advance_by(qint64 milliseconds) { driver_.advance_by(milliseconds); }

  private:
    ManualAnimationDriver driver_;
    QVariantAnimation keep_running_;
};

// y of the cubic Bézier easing (0,0) (x1,y1) (x2,y2) (1,1) at time fraction x.
double cubic_bezier(double x1, double y1, double x2, double y2, double x);

// Every element the window exposes to assistive technology, as (role, name), in tree order.
std::vector<std::pair<QAccessible::Role, std::string>> accessible_elements(QQuickWindow& window);

}  // namespace vadm::ui::test
