/*
 * Checks how a dark or light appearance is settled from several sources. Raw inputs (an override
 * text, a numeric code, the GTK theme name, the desktop's colour scheme) are each parsed on their
 * own, and the precedence test then ranks the parsed values. Parsers report "no answer" as
 * FollowSystem or an empty optional, which lets the next source decide. Nothing is read from the
 * real environment, so results do not depend on the desktop running the tests.
 */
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
    // The match is exact, without trimming or case folding, so a misspelt value acts like an unset
    // one and does not force a theme.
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
        // In order: the override, the application's choice, the desktop's dark preference, the
        // toolkit's dark setting and, in the rows that give it, the theme named in the
        // environment.
        ThemeSources sources;
        bool dark;
        bool forced;
    };
    // The ranking is override, application, environment, desktop, toolkit. For example,
    // {FollowSystem, FollowSystem, true, true, false} is light: neither choice is set, so the
    // environment's false is taken before the desktop and toolkit are asked.
    const Case cases[] = {
        {"override wins over the app", {T::Light, T::Dark, true, true}, false, true},
        {"app wins over the desktop", {T::FollowSystem, T::Dark, false, false}, true, true},
        {"desktop answers", {T::FollowSystem, T::FollowSystem, true, false}, true, false},
        {"desktop light beats toolkit dark", {T::FollowSystem, T::FollowSystem, false, true}, false, false},
        {"toolkit decides without a desktop answer", {T::FollowSystem, T::FollowSystem, std::nullopt, true}, true,
         false},
        {"nothing says dark", {T::FollowSystem, T::FollowSystem, std::nullopt, false}, false, false},
        // GTK takes a theme named in its environment over the desktop's preference.
        {"environment dark beats desktop light", {T::FollowSystem, T::FollowSystem, false, false, true}, true, false},
        {"environment light beats desktop dark", {T::FollowSystem, T::FollowSystem, true, true, false}, false, false},
        {"override beats environment", {T::Light, T::FollowSystem, std::nullopt, false, true}, false, true},
        {"app beats environment", {T::FollowSystem, T::Dark, std::nullopt, false, false}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_dark(c.sources), c.dark);
        // Only the override and the application count as forcing a theme; an environment theme
        // changes the darkness but leaves the choice at FollowSystem.
        EXPECT_EQ(theme_choice(c.sources) != T::FollowSystem, c.forced);
    }
}

TEST(ThemeToolkit, GtkThemeBeatsTheSettingsAndNamesItsVariant)
{
    struct Case {
        std::optional<std::string_view> environment;
        std::string_view settings_name;
        bool prefer_dark;
        ToolkitTheme expected;
    };
    // The expected values are the name without its variant, whether it is dark, and whether it
    // came from the environment. A named environment theme ignores prefer_dark, so "Adwaita" stays
    // light even when that is true. An empty environment value counts as unset, and the settings
    // decide.
    const Case cases[] = {
        {"Adwaita:dark", "Adwaita", false, {"Adwaita", true, true}},
        {"Adwaita", "Adwaita", true, {"Adwaita", false, true}},
        {"Adwaita:light", "", true, {"Adwaita", false, true}},
        {"Adwaita-dark", "", false, {"Adwaita", true, true}},
        {"HighContrast:dark", "", false, {"HighContrast", true, true}},
        {"", "Adwaita", true, {"Adwaita", true, false}},
        {std::nullopt, "Adwaita", false, {"Adwaita", false, false}},
        {std::nullopt, "Adwaita-dark", false, {"Adwaita", true, false}},
        {std::nullopt, "", false, {"", false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment ? std::string(*c.environment) : "(unset)");
        SCOPED_TRACE(c.settings_name);
        EXPECT_EQ(toolkit_theme(c.environment, c.settings_name, c.prefer_dark), c.expected);
    }
}

TEST(ThemeDesktop, ColorSchemeValues)
{
    EXPECT_EQ(dark_from_color_scheme("prefer-dark"), true);
    EXPECT_EQ(dark_from_color_scheme("prefer-light"), false);
    // "default" is a real answer, light, and so outranks the toolkit. Only an unknown value gives
    // none and passes the decision on.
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
