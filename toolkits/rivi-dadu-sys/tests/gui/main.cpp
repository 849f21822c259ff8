// The GUI tests' environment: a real X11 display (Xvfb), the software renderer,
// no accessibility bus, a UTF-8 locale and in-memory desktop settings.
#include <gtest/gtest.h>

#include <glib.h>

int main(int argc, char** argv)
{
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    // The cairo renderer needs no GL; without this GDK still probes Mesa at display
    // open, whose software driver is unloaded again and leaves allocations the leak
    // check can no longer attribute to a library.
    g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    g_setenv("GTK_A11Y", "none", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("LC_ALL", "C.UTF-8", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_unsetenv("ZEZI_THEME");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
