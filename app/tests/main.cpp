// The window tests' environment: a real X11 display (Xvfb), the software renderer,
// no accessibility bus, a UTF-8 locale and in-memory desktop settings.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSK_RENDERER", "cairo", 1);
    // The cairo renderer needs no GL; without this GDK still probes Mesa at display
    // open, whose software driver is unloaded again and leaves allocations the leak
    // check can no longer attribute to a library.
    ::setenv("GDK_DEBUG", "gl-disable", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("ZEZI_THEME");
    ::unsetenv("ZEZI_WINDOW");
    ::unsetenv("ZEZI_DEEPLINK");
    ::unsetenv("ZEZI_AUTODRIVE");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
