// The program on a person's desktop: its window's class, and its colours under
// a light or a dark desktop theme (read from the screen).
#include <algorithm>
#include <cmath>
#include <map>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

TEST_F(E2e, TheWindowCarriesTheProgramsNameAndClass)
{
    ASSERT_TRUE(wait_for_windows(1));
    const auto names = display().window_class(windows().front());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->first, "vozidero");
    EXPECT_EQ(names->second, "Vozidero");
}

// ---- Light and dark

double linear(std::uint32_t channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance of a 0xRRGGBB colour.
double luminance(std::uint32_t rgb)
{
    return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

double contrast(std::uint32_t a, std::uint32_t b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A part of the window that shows text on a plain background.
struct Area {
    const char* name;
    int left, top, right, bottom;
};

// The area's commonest colour is its background; its text is the colour that
// stands out most from it.
struct AreaColours {
    std::uint32_t background = 0;
    std::uint32_t text = 0;
};

AreaColours colours_of(const Picture& picture, const Area& area)
{
    std::map<std::uint32_t, int> counts;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) ++counts[picture.at(x, y)];
    AreaColours colours;
    colours.background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    colours.text = colours.background;
    for (const auto& [colour, count] : counts)
        if (contrast(colour, colours.background) > contrast(colours.text, colours.background)) colours.text = colour;
    return colours;
}

// Places in the 1280×800 window that hold text: the menu bar's titles, a
// sidebar section heading and an unselected row (All Unread, with Today
// selected), the page's title and the timeline's heading.
constexpr Area kTextAreas[] = {
    {"menu bar", 4, 2, 200, 22},
    {"sidebar heading", 8, 166, 160, 188},
    {"sidebar row", 36, 240, 200, 262},
    {"page title", 244, 68, 400, 90},
    {"timeline heading", 248, 98, 400, 120},
};

struct ThemeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool dark;
};

class ThemeE2e : public E2e, public ::testing::WithParamInterface<ThemeCase> {
protected:
    ThemeE2e() { launch_environment = GetParam().environment; }
};

TEST_P(ThemeE2e, TextStandsOutAndEveryPaneHasTheSameTheme)
{
    const ThemeCase& c = GetParam();
    ASSERT_TRUE(expect_text("scope-title", "Today"));
    ASSERT_TRUE(wait_for_windows(1));
    const XWindowId window = windows().front();
    capture("window", window);
    const auto picture = display().capture(window);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_GE(picture->width, 1280);
    ASSERT_GE(picture->height, 800);
    for (const Area& area : kTextAreas) {
        SCOPED_TRACE(area.name);
        const AreaColours colours = colours_of(*picture, area);
        EXPECT_GE(contrast(colours.text, colours.background), 4.5)
            << std::hex << "text " << colours.text << " on " << colours.background;
        // Light or dark as the whole window is.
        if (c.dark)
            EXPECT_LT(luminance(colours.background), 0.2) << std::hex << colours.background;
        else
            EXPECT_GT(luminance(colours.background), 0.5) << std::hex << colours.background;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, ThemeE2e,
    ::testing::Values(ThemeCase{"GtkDark", {{"GTK_THEME", "Adwaita:dark"}}, true},
                      ThemeCase{"GtkLight", {{"GTK_THEME", "Adwaita"}}, false},
                      ThemeCase{"ForcedLightOverGtkDark", {{"GTK_THEME", "Adwaita:dark"}, {"ZEZI_THEME", "light"}}, false},
                      ThemeCase{"ForcedDark", {{"GTK_THEME", ""}, {"ZEZI_THEME", "dark"}}, true}),
    [](const ::testing::TestParamInfo<ThemeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vozidero_e2e
