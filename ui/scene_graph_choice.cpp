#include "scene_graph_choice.hpp"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>
#include <array>
#include <optional>
#include <string>

#include "platform/display/direct_rendering.hpp"

namespace vadm::ui {

namespace {

// The renderer of a fresh OpenGL context; none when the platform cannot make one.
std::optional<std::string> opengl_renderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name == nullptr ? std::string() : std::string(name);
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    constexpr std::array<std::string_view, 3> software = {"llvmpipe", "softpipe",
                                                          "Software Rasterizer"};
    if (renderer.empty()) {
        return true;
    }
    for (const std::string_view name : software) {
        if (renderer.find(name) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

void choose_scene_graph() {
    // Qt reads these itself; a user's choice there stands.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    // An X server without direct rendering settles it without loading an OpenGL driver, which
    // costs a few hundred milliseconds and tens of megabytes that would stay with the process.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const std::optional<bool> direct = platform::x_display_offers_direct_rendering();
        if (direct.has_value() && !*direct) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return;
        }
    }
    const std::optional<std::string> renderer = opengl_renderer();
    if (!renderer || is_software_renderer(*renderer)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace vadm::ui
