/*
 * Sends synthetic pointer and key events to the X server through XTest and maps widget positions
 * to the screen coordinates those events need. SetUp finds the X display behind the main window,
 * and the other methods share it. A test asks screen_point for a position, then passes it to press
 * or move. The requests are flushed but not waited for, so a test has to pump the main loop before
 * it can see their effect.
 */
#pragma once
// A window test that drives the pointer and the keyboard of the X server (XTest),
// the one input path that emitting signals cannot reach.

#include <utility>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace rivi_dadu_sys::testing {

class EndToEnd : public HostWindowTest {
protected:
    const CriticalsFail criticals_fail;

    void SetUp() override
    {
        HostWindowTest::SetUp();
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(zezi_xaml_main_window()));
        m_display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
        int event = 0, error = 0, major = 0, minor = 0;
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body.
        if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest on this display";
        pump_frame();
    }

    // Screen position of a point of the element.
    std::pair<int, int> screen_point(ZeziXamlHandle element, double x, double y)
    {
        graphene_point_t in{float(x), float(y)}, out{};
        GtkWidget* toplevel = GTK_WIDGET(gtk_widget_get_root(element->widget));
        EXPECT_TRUE(gtk_widget_compute_point(element->widget, toplevel, &in, &out));
        const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(toplevel)));
        int root_x = 0, root_y = 0;
        ::Window child = 0;
        // The point is relative to the toplevel until here; the server adds the window's place on
        // the root.
        XTranslateCoordinates(m_display, xid, DefaultRootWindow(m_display), int(out.x), int(out.y), &root_x, &root_y,
                              &child);
        return {root_x, root_y};
    }

    void press(int x, int y, unsigned button = 1)
    {
        // An XTest button event carries no position, so the pointer has to be moved first.
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XFlush(m_display);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XFlush(m_display);
    }
    void release(unsigned button = 1)
    {
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XFlush(m_display);
    }
    void key(KeySym symbol, bool down)
    {
        // XTest takes keycodes, not symbols: a modifier must be pressed as a key of its own.
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), down ? True : False, CurrentTime);
        XFlush(m_display);
    }

    Display* m_display = nullptr;
};

}  // namespace rivi_dadu_sys::testing
