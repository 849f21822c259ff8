// View ▸ Full Screen under a window manager: the item makes the window whose
// menu bar holds it full screen, shows a check mark while it is and none
// before or after, and makes it normal again.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The View menu's title, after File and Edit.
constexpr WindowPoint view_menu{103, 11};

class FullScreen : public InputE2e {
protected:
    // What the open menu's first item shows (its check mark and title), as a
    // band of pixels across the item's start; none without a menu.
    std::optional<std::vector<std::uint32_t>> first_item()
    {
        const auto corner = display().popup_corner(window);
        const auto picture = display().capture(window);
        if (!corner || !picture) return std::nullopt;
        std::vector<std::uint32_t> band;
        for (int y = corner->second + 11; y < corner->second + 31; ++y)
            for (int x = corner->first + 2; x < corner->first + 150; ++x)
                if (x >= 0 && y >= 0 && x < picture->width && y < picture->height) band.push_back(picture->at(x, y));
        return band;
    }

    // Opens the View menu and waits until it is drawn and still (under the
    // window manager a menu may show before it has settled where it stays).
    bool open_view_menu() { return open_menu(view_menu) && wait_band_still(0, 200); }
};

TEST_F(FullScreen, ViewFullScreenMakesTheWindowFullScreenAndNormalAgain)
{
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    const auto full_screen = [&] {
        const std::vector<std::string> state = display().window_state(window);
        return std::ranges::find(state, "_NET_WM_STATE_FULLSCREEN") != state.end();
    };
    ASSERT_FALSE(full_screen());

    // The item shows no check mark while the window is not full screen.
    ASSERT_TRUE(open_view_menu());
    const auto unchecked = first_item();
    ASSERT_TRUE(unchecked);
    capture("unchecked", window);
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(eventually(full_screen));
    ASSERT_TRUE(step(dv::WaitIdle{}));

    // The menu shows the item checked.
    ASSERT_TRUE(open_view_menu());
    const auto checked = first_item();
    ASSERT_TRUE(checked);
    capture("checked", window);
    EXPECT_TRUE(*checked != *unchecked) << "no check mark while the window is full screen";
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(eventually([&] { return !full_screen(); }));
    ASSERT_TRUE(step(dv::WaitIdle{}));

    // And unchecked again once the window is normal.
    ASSERT_TRUE(open_view_menu());
    const auto normal = first_item();
    ASSERT_TRUE(normal);
    capture("normal", window);
    EXPECT_TRUE(*normal == *unchecked) << "the check mark stays after the window left full screen";
    ASSERT_TRUE(chord("Escape"));
}

}  // namespace
}  // namespace vozidero_e2e
