#pragma once

#include <string_view>

namespace vadm::ui {

// Whether an OpenGL renderer string names a rasteriser that runs on the processor, such as
// Mesa's llvmpipe in virtual machines, remote desktops and virtual displays.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// Picks Qt Quick's scene graph before the first window is made. Without GPU acceleration Qt's
// default draws through OpenGL on the processor, at many times the cost of its own software
// scene graph, which draws everything the window uses (rectangles, rounded clips, text and
// colour glyphs, animations). So the software scene graph is chosen on an X server without
// direct rendering, and elsewhere unless an OpenGL context can be made and its renderer is a
// real GPU. A backend named in Qt's own QT_QUICK_BACKEND or QSG_RHI_BACKEND is left to Qt.
// Call on the UI thread once the application object exists.
void choose_scene_graph();

}  // namespace vadm::ui
