/*
 * Checks that software_gl_renderer tells software rasterisers from hardware drivers by the
 * renderer string alone.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "shim/renderer_choice.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(RendererChoice, SoftwareRasterisersByTheirGlRendererNames)
{
    struct Case {
        std::string_view renderer;
        bool software;
    };
    // The AMD string mentions LLVM and is still hardware, so that word alone must not decide. An
    // empty name counts as not software.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"SWR (LLVM 6.0, 256 bits)", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"virgl (Apple M1)", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(software_gl_renderer(c.renderer), c.software);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
