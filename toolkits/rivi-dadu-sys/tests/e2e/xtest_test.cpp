// End-to-end cases: real pointer and key events from the X server (XTest), the
// one input path that emitting signals cannot reach.
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/accelerators.hpp"
#include "shim/host.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace rivi_dadu_sys::testing {
namespace {

class EndToEnd : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(zezi_xaml_main_window()));
        m_display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest on this display";
        m_window = gdk_x11_surface_get_xid(surface);
        pump_frame();
    }

    // Screen position of a point of the element.
    std::pair<int, int> screen_point(ZeziXamlHandle element, double x, double y)
    {
        graphene_point_t in{float(x), float(y)}, out{};
        EXPECT_TRUE(gtk_widget_compute_point(element->widget, GTK_WIDGET(zezi_xaml_main_window()), &in, &out));
        int root_x = 0, root_y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), int(out.x), int(out.y), &root_x,
                              &root_y, &child);
        return {root_x, root_y};
    }

    void press(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XFlush(m_display);
    }
    void release()
    {
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void key(KeySym symbol, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), down ? True : False, CurrentTime);
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    ::Window m_window = 0;
};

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

}  // namespace
}  // namespace rivi_dadu_sys::testing
