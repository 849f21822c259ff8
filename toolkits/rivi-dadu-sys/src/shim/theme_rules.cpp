/*
 * Reduces strings and codes from the environment, the settings and the flat interface to theme
 * choices, then ranks them into one light-or-dark answer. The parsers supply the fields of a
 * ThemeSources; effective_dark asks theme_choice first and goes down to the system sources only
 * when that says FollowSystem. Nothing here keeps state or calls GTK, so the same input gives the
 * same answer.
 */
#include "shim/theme_rules.hpp"

namespace rivi_dadu_sys {

ThemeChoice parse_theme_override(std::optional<std::string_view> value)
{
    if (!value || value->empty() || value->size() >= 16) return ThemeChoice::FollowSystem;
    if (*value == "dark") return ThemeChoice::Dark;
    if (*value == "light") return ThemeChoice::Light;
    return ThemeChoice::FollowSystem;
}

ThemeChoice theme_from_code(std::uint32_t code)
{
    if (code == 1) return ThemeChoice::Light;
    if (code == 2) return ThemeChoice::Dark;
    return ThemeChoice::FollowSystem;
}

std::optional<bool> dark_from_color_scheme(std::string_view scheme)
{
    if (scheme == "prefer-dark") return true;
    if (scheme == "prefer-light" || scheme == "default") return false;
    return std::nullopt;
}

ToolkitTheme toolkit_theme(std::optional<std::string_view> environment, std::string_view settings_name,
                           bool settings_prefer_dark)
{
    constexpr std::string_view dark_ending = "-dark";
    ToolkitTheme theme;
    std::string_view name = settings_name;
    theme.dark = settings_prefer_dark;
    if (environment && !environment->empty()) {
        name = *environment;
        theme.from_environment = true;
        // The settings' dark preference is dropped here, since GTK_THEME decides alone: "Foo"
        // counts as light even when the settings prefer dark.
        theme.dark = false;
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
            theme.dark = name.substr(colon + 1) == "dark";
            name = name.substr(0, colon);
        }
    }
    // Runs for both sources and after the variant is cut off, so "Foo-dark:light" gives the name
    // "Foo" and dark true.
    if (name.ends_with(dark_ending)) {
        theme.dark = true;
        name.remove_suffix(dark_ending.size());
    }
    theme.name = std::string(name);
    return theme;
}

ThemeChoice theme_choice(const ThemeSources& sources)
{
    return sources.override_choice != ThemeChoice::FollowSystem ? sources.override_choice : sources.app_choice;
}

bool effective_dark(const ThemeSources& sources)
{
    if (const ThemeChoice choice = theme_choice(sources); choice != ThemeChoice::FollowSystem)
        return choice == ThemeChoice::Dark;
    if (sources.environment_dark) return *sources.environment_dark;
    if (sources.system_dark) return *sources.system_dark;
    return sources.fallback_dark;
}

std::uint32_t solid_background(bool dark) { return dark ? 0xFF202020u : 0xFFF3F3F3u; }

}  // namespace rivi_dadu_sys
