#include <gtest/gtest.h>

#include "shim/theme_rules.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(ThemeOverride, OnlyExactLowercaseNamesCount)
{
    struct Case {
        std::optional<std::string_view> value;
        ThemeChoice expected;
    };
    const Case cases[] = {
        {"dark", ThemeChoice::Dark},
        {"light", ThemeChoice::Light},
        {"Dark", ThemeChoice::FollowSystem},
        {"dark ", ThemeChoice::FollowSystem},
        {"", ThemeChoice::FollowSystem},
        {std::nullopt, ThemeChoice::FollowSystem},
        {"darkdarkdarkdark", ThemeChoice::FollowSystem},  // 16 characters
        {"system", ThemeChoice::FollowSystem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "(unset)");
        EXPECT_EQ(parse_theme_override(c.value), c.expected);
    }
}

TEST(ThemeCode, AnythingButOneOrTwoFollowsTheSystem)
{
    EXPECT_EQ(theme_from_code(1), ThemeChoice::Light);
    EXPECT_EQ(theme_from_code(2), ThemeChoice::Dark);
    EXPECT_EQ(theme_from_code(0), ThemeChoice::FollowSystem);
    EXPECT_EQ(theme_from_code(7), ThemeChoice::FollowSystem);
    EXPECT_EQ(theme_from_code(0xFFFFFFFFu), ThemeChoice::FollowSystem);
}

TEST(ThemePrecedence, OverrideThenApplicationThenDesktopThenToolkit)
{
    using T = ThemeChoice;
    struct Case {
        const char* name;
        ThemeSources sources;
        bool dark;
        bool forced;
    };
    const Case cases[] = {
        {"override wins over the app", {T::Light, T::Dark, true, true}, false, true},
        {"app wins over the desktop", {T::FollowSystem, T::Dark, false, false}, true, true},
        {"desktop answers", {T::FollowSystem, T::FollowSystem, true, false}, true, false},
        {"desktop light beats toolkit dark", {T::FollowSystem, T::FollowSystem, false, true}, false, false},
        {"toolkit decides without a desktop answer", {T::FollowSystem, T::FollowSystem, std::nullopt, true}, true,
         false},
        {"nothing says dark", {T::FollowSystem, T::FollowSystem, std::nullopt, false}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_dark(c.sources), c.dark);
        EXPECT_EQ(theme_choice(c.sources) != T::FollowSystem, c.forced);
    }
}

TEST(ThemeDesktop, ColorSchemeValues)
{
    EXPECT_EQ(dark_from_color_scheme("prefer-dark"), true);
    EXPECT_EQ(dark_from_color_scheme("prefer-light"), false);
    EXPECT_EQ(dark_from_color_scheme("default"), false);
    EXPECT_EQ(dark_from_color_scheme("bogus"), std::nullopt);
}

TEST(ThemeColours, SolidBackgrounds)
{
    EXPECT_EQ(solid_background(true), 0xFF202020u);
    EXPECT_EQ(solid_background(false), 0xFFF3F3F3u);
}

}  // namespace
}  // namespace rivi_dadu_sys
