// Which OpenGL renderers count as drawing on the processor, for the choice of scene graph.
#include "ui/scene_graph_choice.hpp"

#include <gtest/gtest.h>

namespace vadm::ui::test {
namespace {

TEST(SceneGraphChoiceTest, RasterisersOnTheProcessorAreToldFromGpus) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    };
    for (const auto& [renderer, software] : cases) {
        EXPECT_EQ(is_software_renderer(renderer), software) << renderer;
    }
}

}  // namespace
}  // namespace vadm::ui::test
