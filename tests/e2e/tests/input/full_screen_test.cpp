// View ▸ Full Screen under a window manager: the item makes the window whose
// menu bar holds it full screen, shows a check mark while it is, and makes it
// normal again.
#include <algorithm>

#include "input_fixture.hpp"
#include "vozidero_e2e/window_manager.hpp"

namespace vozidero_e2e {
namespace {

using FullScreen = InputE2e;

// The View menu's title, after File and Edit.
constexpr WindowPoint view_menu{103, 11};

TEST_F(FullScreen, ViewFullScreenMakesTheWindowFullScreenAndNormalAgain)
{
    auto manager = WindowManager::start(display());
    ASSERT_TRUE(manager) << manager.error();
    // The manager frames the window shortly after it starts; clicks wait for that.
    ASSERT_TRUE(eventually([&] { return display().framed(window); }, 10));
    ASSERT_TRUE(wait_band_still(0, 60));
    display().focus(window);
    const auto full_screen = [&] {
        const std::vector<std::string> state = display().window_state(window);
        return std::ranges::find(state, "_NET_WM_STATE_FULLSCREEN") != state.end();
    };
    ASSERT_FALSE(full_screen());

    // Under the window manager a menu may show before it has settled where it
    // stays: its item is clicked once it is drawn and still.
    ASSERT_TRUE(open_menu(view_menu));
    ASSERT_TRUE(wait_band_still(0, 200));
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(eventually(full_screen, 10));
    ASSERT_TRUE(step(dv::WaitIdle{}));

    // The menu shows the item checked.
    ASSERT_TRUE(open_menu(view_menu));
    ASSERT_TRUE(wait_band_still(0, 200));
    capture("checked", window);
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(eventually([&] { return !full_screen(); }, 10));
    capture("normal", window);
}

}  // namespace
}  // namespace vozidero_e2e
