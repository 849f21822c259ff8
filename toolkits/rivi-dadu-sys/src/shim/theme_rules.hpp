#pragma once
// Light or dark: the rules that decide it, kept apart from GTK so they are
// tested without a display. Three sources decide, in this order: ZEZI_THEME
// (read once, when the main window is created), the application's own choice
// (`zezi_xaml_set_theme`), then the system: a theme named by GTK_THEME (which
// GTK itself takes over every setting), else the desktop's colour-scheme
// preference, else GTK's own settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rivi_dadu_sys {

enum class ThemeChoice : std::int32_t { FollowSystem = 0, Light = 1, Dark = 2 };

// "dark" or "light", exactly; anything else (other case, extra characters, 16
// characters or more, unset) follows the system.
ThemeChoice parse_theme_override(std::optional<std::string_view> value);

// `zezi_xaml_set_theme`'s argument: 1 light, 2 dark, anything else follows the system.
ThemeChoice theme_from_code(std::uint32_t code);

// The desktop's answer, where it has one (org.gnome.desktop.interface
// color-scheme: "prefer-dark" is dark, "prefer-light" and "default" are light;
// any other value is no answer).
std::optional<bool> dark_from_color_scheme(std::string_view scheme);

// GTK's theme as GTK picks it: the one GTK_THEME names ("Name" or
// "Name:variant"), else the settings' theme name with their dark preference.
// A theme is dark by its "dark" variant or a name ending in "-dark".
struct ToolkitTheme {
    std::string name;  // without its variant and without a "-dark" ending
    bool dark = false;
    bool from_environment = false;  // GTK_THEME: GTK's settings cannot change it
    bool operator==(const ToolkitTheme&) const = default;
};
ToolkitTheme toolkit_theme(std::optional<std::string_view> environment, std::string_view settings_name,
                           bool settings_prefer_dark);

struct ThemeSources {
    ThemeChoice override_choice = ThemeChoice::FollowSystem;
    ThemeChoice app_choice = ThemeChoice::FollowSystem;
    std::optional<bool> system_dark;  // none when the desktop gives no answer
    bool fallback_dark = false;       // the toolkit's own dark preference
    std::optional<bool> environment_dark;  // a theme named by GTK_THEME: beats the desktop
};

// The override when set, else the application's choice: a theme is "forced"
// while this is not FollowSystem.
ThemeChoice theme_choice(const ThemeSources& sources);
bool effective_dark(const ThemeSources& sources);

// Opaque window backgrounds: #202020 dark, #F3F3F3 light.
std::uint32_t solid_background(bool dark);
// Page background of a container (same colours) and the card fill (both themes).
inline constexpr std::uint32_t card_fill_argb = 0x14808080u;
inline constexpr std::uint32_t divider_argb = 0x33808080u;

}  // namespace rivi_dadu_sys
