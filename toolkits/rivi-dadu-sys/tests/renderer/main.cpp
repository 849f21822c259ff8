// The renderer tests' environment: the GUI tests' (main.cpp in gui/) without their
// choice of renderer, which each case makes itself in a process of its own.
#include <gtest/gtest.h>

#include <glib.h>

int main(int argc, char** argv)
{
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_unsetenv("GSK_RENDERER");
    g_unsetenv("GDK_DEBUG");
    g_setenv("GTK_A11Y", "none", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("LC_ALL", "C.UTF-8", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_unsetenv("ZEZI_THEME");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
