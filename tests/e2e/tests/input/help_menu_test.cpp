// The Help menu: About shows the program's name and version in a dialog of its
// own, which Return closes.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The menu bar's last title, after File, Go, Feed and Article.
constexpr WindowPoint help_menu{290, 11};

TEST_F(InputE2e, HelpAboutShowsTheProgramsNameAndVersion)
{
    ASSERT_TRUE(wait_title_drawn(help_menu));
    ASSERT_TRUE(open_menu(help_menu));
    capture("help-menu", window);
    ASSERT_TRUE(choose(0));
    const XWindowId dialog = wait_for_dialog();
    ASSERT_NE(dialog, 0u);
    EXPECT_TRUE(step(dv::AssertPresented{.title = "About Vozidero"}));
    capture("about", dialog);
    ASSERT_TRUE(chord("Return"));
    EXPECT_TRUE(wait_for_main_alone());
}

}  // namespace
}  // namespace vozidero_e2e
