// End-to-end cases: real pointer and key events from the X server (XTest), the
// one input path that emitting signals cannot reach.
#include <vector>

#include "e2e/end_to_end.hpp"
#include "shim/accelerators.hpp"

namespace rivi_dadu_sys::testing {
namespace {

std::vector<std::uint64_t> g_clicks;

TEST_F(EndToEnd, APointerClickReachesTheButtonsCallback)
{
    g_clicks.clear();
    ZeziXamlHandle button = place(zezi_xaml_button_new("Go", 77, [](uint64_t ctx) noexcept { g_clicks.push_back(ctx); }),
                                  100, 100, 120, 40);
    pump_frame();
    const auto [x, y] = screen_point(button, 60, 20);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return !g_clicks.empty(); }));
    EXPECT_EQ(g_clicks, std::vector<std::uint64_t>{77});
    zezi_xaml_release(button);
}

std::vector<std::pair<double, int>> g_slides;

TEST_F(EndToEnd, LettingGoOfTheSliderReportsTheFinalValue)
{
    g_slides.clear();
    ZeziXamlHandle slider = place(
        zezi_xaml_slider_new(0, 0, 100, 0, 1, [](uint64_t, double v, int32_t f) noexcept { g_slides.emplace_back(v, f); }),
        50, 200, 400, 40);
    pump_frame();
    const auto [x0, y0] = screen_point(slider, 10, 20);
    const auto [x1, y1] = screen_point(slider, 300, 20);
    press(x0, y0);
    pump_frame();
    move(x1, y1);
    pump_frame();
    release();
    ASSERT_TRUE(pump_until([] { return !g_slides.empty() && g_slides.back().second == 1; }));
    EXPECT_GT(g_slides.back().first, 0);
    int finals = 0;
    for (const auto& s : g_slides) finals += s.second;
    EXPECT_EQ(finals, 1) << "one final report per interaction";
    zezi_xaml_release(slider);
}

TEST_F(EndToEnd, AcceleratorRowsRunBeforeTheFocusedWidget)
{
    static int runs = 0;
    accelerator_table().clear();
    accelerator_table().add({0xBC, ModCtrl, [] { ++runs; }});
    ZeziXamlHandle box = place(zezi_xaml_textbox_new("", "", 5, nullptr), 10, 10, 200, 34);
    zezi_xaml_focus(box, 1);
    pump_frame();
    const auto [x, y] = screen_point(box, 20, 10);
    move(x, y);  // keyboard focus follows the pointer on a bare X server
    pump_frame();
    key(XK_Control_L, true);
    key(XK_comma, true);
    key(XK_comma, false);
    key(XK_Control_L, false);
    ASSERT_TRUE(pump_until([] { return runs == 1; }));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box->widget)), "") << "the text box never saw the key";
    // Ctrl+Shift+comma is another combination: it reaches the text box instead.
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_comma, true);
    key(XK_comma, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
    key(XK_a, true);
    key(XK_a, false);
    ASSERT_TRUE(pump_until([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(box->widget))) == "a"; }));
    EXPECT_EQ(runs, 1);
    accelerator_table().clear();
    zezi_xaml_release(box);
}

std::vector<int> g_main_activation;
std::vector<std::pair<std::uint64_t, int>> g_second_activation;

TEST_F(EndToEnd, ActivationFollowsTheKeyboardFocus)
{
    g_main_activation.clear();
    g_second_activation.clear();
    zezi_xaml_set_activate_handler([](int32_t state) noexcept { g_main_activation.push_back(state); });
    zezi_xaml_set_window2_handlers(nullptr, nullptr, [](uint64_t ctx, int32_t active) noexcept {
        g_second_activation.emplace_back(ctx, active);
    });
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 200, 150, 9, 0);
    ASSERT_NE(second, nullptr);
    // No window manager places it: move it beside the main window.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(second->window));
    XMoveWindow(m_display, gdk_x11_surface_get_xid(surface), 1000, 100);
    XFlush(m_display);
    ZeziXamlHandle second_root = zezi_xaml_window2_root(second);
    pump_frame();

    const auto [sx, sy] = screen_point(second_root, 100, 75);
    ASSERT_GE(sx, 1000);
    move(sx, sy);
    ASSERT_TRUE(pump_until([] { return !g_second_activation.empty() && g_second_activation.back().second == 1; }));
    EXPECT_EQ(g_second_activation.back().first, 9u);
    // Bringing the main window forward moves the keyboard focus back to it.
    zezi_xaml_window_activate(window);
    ASSERT_TRUE(pump_until([] { return !g_main_activation.empty() && g_main_activation.back() == 2; }));
    ASSERT_TRUE(pump_until([] { return g_second_activation.back().second == 0; }));
    EXPECT_EQ(g_second_activation.back().first, 9u);
    zezi_xaml_release(second_root);
    zezi_xaml_window2_destroy(second);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
