/*
 * Helpers shared by the UI tests: they load a QML scene into a window the scene owns, find items
 * by object name, read geometry, colours and accessibility data, and drive animations by hand.
 * Lookups that miss record a gtest failure and return null or an empty value, so a test keeps
 * running and reports every absence. ManualAnimationTime installs ManualAnimationDriver and keeps
 * a looping animation running for its lifetime, so a test moves time only through advance_by. The
 * colour helpers blend colours the way they appear when painted and compare them channel by
 * channel within a tolerance.
 */
#include "quick_harness.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace vadm::ui::test {

// The engine is made before the component that uses it, and the QML module path is added so the
// scene can import from it.
std::unique_ptr<Scene> Scene::load(const QString& qml, const QVariantMap& initial) {
    auto scene = std::make_unique<Scene>();
    scene->engine_ = std::make_unique<QQmlEngine>();
    scene->engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(scene->engine_.get());
    // The inline source is given a qrc URL, which serves as its base for relative references.
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/vadm-test/scene.qml")));
    if (!component.isReady()) {
        ADD_FAILURE() << "The scene did not load (status " << component.status()
                      << "): " << component.errorString().toStdString();
        return nullptr;
    }
    std::unique_ptr<QObject> created(component.createWithInitialProperties(initial));
    if (!created) {
        ADD_FAILURE() << "The scene did not load: " << component.errorString().toStdString();
        return nullptr;
    }
    // If the root is not a window, created still owns it and deletes it on return.
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (window == nullptr) {
        ADD_FAILURE() << "The scene's root is not a window.";
        return nullptr;
    }
    // Ownership moves to window_ only after the cast has succeeded.
    static_cast<void>(created.release());
    scene->window_.reset(window);
    return scene;
}

Scene::~Scene() = default;

bool show_and_expose(QQuickWindow& window) {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

namespace {

// Items made by repeaters and loaders need not be QObject children of the window, so the
// visual tree is searched as well.
QQuickItem* find_in_tree(QQuickItem* at, const QString& name) {
    // The search is depth-first with each parent checked before its children, so the first match
    // in tree order wins.
    if (at->objectName() == name) {
        return at;
    }
    for (QQuickItem* child : at->childItems()) {
        if (QQuickItem* found = find_in_tree(child, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

QQuickItem* item(QQuickWindow& window, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    // The QObject tree is searched first, and the visual tree only when that finds nothing.
    QQuickItem* found = window.findChild<QQuickItem*>(wanted);
    if (found == nullptr) {
        found = find_in_tree(window.contentItem(), wanted);
    }
    if (found == nullptr) {
        ADD_FAILURE() << "No item named " << name;
    }
    return found;
}

QObject* object(QObject& root, const char* name) {
    auto* found = root.findChild<QObject*>(QString::fromLatin1(name));
    if (found == nullptr) {
        ADD_FAILURE() << "No object named " << name;
    }
    return found;
}

QVariant grouped(const QObject& owner, const char* group, const char* name) {
    // A grouped property such as border is an object held in a property, and the value is read
    // from that object.
    const auto* inner = owner.property(group).value<QObject*>();
    if (inner == nullptr) {
        ADD_FAILURE() << "No property group " << group;
        return {};
    }
    return inner->property(name);
}

QRectF scene_rect(const QQuickItem& item) {
    // Maps the item's own bounds, so the transforms of the item and its ancestors all apply.
    return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

QPoint scene_center(const QQuickItem& item) {
    return scene_rect(item).center().toPoint();
}

QColor pixel(QQuickWindow& window, QPoint at) {
    // Each call grabs the whole window.
    const QImage image = window.grabWindow();
    if (image.isNull() || !image.rect().contains(at)) {
        ADD_FAILURE() << "Could not grab the window at " << at.x() << "," << at.y();
        return {};
    }
    return image.pixelColor(at);
}

// Plain alpha blending of colour onto an opaque below, giving an opaque result. For example, black
// at alpha 0.6 over a channel of 15 gives lround(15 × 0.4) = 6.
QColor over(QColor colour, QColor below) {
    const double a = colour.alphaF();
    auto channel = [a](int top, int bottom) {
        return static_cast<int>(std::lround(top * a + bottom * (1.0 - a)));
    };
    return QColor(channel(colour.red(), below.red()), channel(colour.green(), below.green()),
                  channel(colour.blue(), below.blue()));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance) {
    // Alpha is compared as well, so a tolerance of 0 demands an exact match on all four channels.
    const bool close = std::abs(actual.red() - expected.red()) <= tolerance &&
                       std::abs(actual.green() - expected.green()) <= tolerance &&
                       std::abs(actual.blue() - expected.blue()) <= tolerance &&
                       std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    auto name = [](const QColor& c) { return c.name(QColor::HexArgb).toStdString(); };
    if (close) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour " << name(actual) << " is not "
                                         << name(expected) << " (tolerance " << tolerance << ")";
}

QColor mix(const QColor& from, const QColor& to, double fraction) {
    // Linear interpolation per channel, alpha included: fraction 0 gives from, 1 gives to, and 0.5
    // the midpoint.
    auto channel = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())),
                            static_cast<float>(channel(from.alphaF(), to.alphaF())));
}

void ManualAnimationDriver::advance_by(qint64 milliseconds) {
    // An animation that was just triggered starts through two queued calls, the second posted
    // by the first; let both run before time moves.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // elapsed_ accumulates across calls, and advance() then ticks the animations at the new time.
    elapsed_ += milliseconds;
    advance();
}

ManualAnimationTime::ManualAnimationTime() {
    driver_.install();
    keep_running_.setStartValue(0.0);
    keep_running_.setEndValue(1.0);
    keep_running_.setDuration(1000);
    // A loop count of -1 repeats forever, so one animation keeps running until the destructor
    // stops it.
    keep_running_.setLoopCount(-1);
    keep_running_.start();
    QCoreApplication::processEvents();
    // The clock resumes from where the previous driver's last tick left it; one tick now takes
    // up that gap, so that no animation of the test sees it.
    driver_.advance_by(0);
}

ManualAnimationTime::~ManualAnimationTime() {
    // The animation is stopped before the driver is uninstalled.
    keep_running_.stop();
    driver_.uninstall();
}

// Solves x(t) = x by bisection, then returns y at that t; 60 halvings narrow t to within 2^-60.
// The search assumes x grows with t, which holds when x1 and x2 lie in [0, 1]. With (0, 0, 1, 1)
// both curves are the same, so the result is x.
double cubic_bezier(double x1, double y1, double x2, double y2, double x) {
    auto along = [](double p1, double p2, double t) {
        const double u = 1.0 - t;
        // The Bernstein form of a cubic Bézier whose end points are 0 and 1.
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double low = 0.0;
    double high = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (along(x1, x2, mid) < x ? low : high) = mid;
    }
    return along(y1, y2, (low + high) / 2);
}

// Walks the accessibility tree depth-first, parent before children, listing each node's role and
// name but not the window's own. Null children are skipped, and a window with no interface yields
// an empty list.
std::vector<std::pair<QAccessible::Role, std::string>> accessible_elements(QQuickWindow& window) {
    std::vector<std::pair<QAccessible::Role, std::string>> found;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (child == nullptr) {
                continue;
            }
            found.emplace_back(child->role(), child->text(QAccessible::Name).toStdString());
            walk(child);
        }
    };
    if (QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window)) {
        walk(root);
    }
    return found;
}

}  // namespace vadm::ui::test
