// The renderer the host's windows draw with, on Xvfb, whose OpenGL is Mesa's
// software rasteriser. GSK reads its choice once per process, so each case runs
// in a process of its own.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <gtk/gtk.h>

#include "gui/gui_support.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/host.hpp"

namespace rivi_dadu_sys {
namespace {

struct Case {
    std::optional<std::string> gsk_renderer;  // as the person set it; none: unset
    std::optional<std::string> gdk_debug;
    const char* renderer_type;                // the main window's
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.renderer_type; }

class Renderer : public ::testing::TestWithParam<Case> {};

TEST_P(Renderer, OfTheMainWindow)
{
    if (gtk_is_initialized()) GTEST_SKIP() << "needs a process of its own: --gtest_filter one suite";
    const Case& c = GetParam();
    if (c.gsk_renderer) g_setenv("GSK_RENDERER", c.gsk_renderer->c_str(), TRUE);
    if (c.gdk_debug) g_setenv("GDK_DEBUG", c.gdk_debug->c_str(), TRUE);
    const testing::CriticalsFail criticals;  // the probe hands GDK no missing context

    ZeziHostWindow window = zezi_xaml_window_new("Renderer test", 400, 300, 200, 150);
    ASSERT_NE(window, nullptr) << "no display: run under xvfb-run";
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window->window));
    ASSERT_NE(renderer, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), c.renderer_type);
}

// One instantiation each: CTest runs a suite per process.
INSTANTIATE_TEST_SUITE_P(SoftwareGlUnchosen, Renderer,
                         ::testing::Values(Case{std::nullopt, std::nullopt, "GskCairoRenderer"}));
INSTANTIATE_TEST_SUITE_P(NoGlUnchosen, Renderer,
                         ::testing::Values(Case{std::nullopt, "gl-disable", "GskCairoRenderer"}));
INSTANTIATE_TEST_SUITE_P(GlChosenByThePerson, Renderer,
                         ::testing::Values(Case{"gl", std::nullopt, "GskGLRenderer"}));

}  // namespace
}  // namespace rivi_dadu_sys
