#pragma once
// Support for the host's tests in a real GTK window. Each test case creates the
// one main window and releases it at its end (CTest runs a suite per process). Waits are bounded by a generous deadline so a broken host fails
// instead of hanging; no test asserts on elapsed time.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys::testing {

// Iterates the default main context until `done` holds; false after 60 s (a
// machine running twice its cores' work is slow, not stuck).
inline bool pump_until(const std::function<bool()>& done)
{
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// Iterates until nothing is pending (a handful of rounds, for allocations and idles).
inline void pump_idle()
{
    for (int round = 0; round < 5; ++round)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
}

// Waits until the main window has laid out and painted a fresh frame.
void pump_frame();

// A main window for one test.
class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = zezi_xaml_window_new("Host test", 800, 600, 400, 300);
        ASSERT_NE(window, nullptr) << "no display: run under xvfb-run";
        root = zezi_xaml_window_root(window);
    }
    void TearDown() override { zezi_xaml_release(root); }

    // A child of the content canvas at a frame; the caller releases it.
    ZeziXamlHandle place(ZeziXamlHandle element, int x, int y, int w, int h)
    {
        zezi_xaml_append_child(root, element);
        zezi_xaml_set_frame(element, x, y, w, h);
        return element;
    }

    ZeziHostWindow window = nullptr;
    ZeziXamlHandle root = nullptr;
};

// While it lives, a critical of GTK, GDK or GObject (a freed widget handed to
// GTK, a wrong argument) fails the running test instead of only being printed.
// Not on for every test: the key tests that emit a controller's signal without
// an event draw criticals from GTK's own accessors.
class CriticalsFail {
public:
    CriticalsFail();
    ~CriticalsFail();
    CriticalsFail(const CriticalsFail&) = delete;
    CriticalsFail& operator=(const CriticalsFail&) = delete;

private:
    std::vector<std::pair<const char*, guint>> m_handlers;
};

// Reads one pixel of a PNG file as 0xAARRGGBB.
std::uint32_t png_pixel(const std::string& path, int x, int y, int* width = nullptr, int* height = nullptr);

// A fresh path in a temporary folder that is removed at exit.
std::string temp_path(const std::string& name);

// A 16 × 16 opaque white picture in the "images" folder beside the test
// program, under `name`, for as long as the object lives.
struct BundledPicture {
    BundledPicture();
    ~BundledPicture();
    BundledPicture(const BundledPicture&) = delete;
    BundledPicture& operator=(const BundledPicture&) = delete;
    std::string name;
    std::filesystem::path file;
};

}  // namespace rivi_dadu_sys::testing
