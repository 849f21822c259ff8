// Theme state: ZEZI_THEME, the application's choice and the desktop's colour
// scheme, applied to every window's background and to GTK's dark variant.
// There is no system backdrop and no theme resource dictionary on this
// platform, so windows always paint the solid background of the theme.
#include <cstdlib>

#include "shim/host.hpp"

namespace rivi_dadu_sys {

namespace {

struct ThemeState {
    ThemeChoice override_choice = ThemeChoice::FollowSystem;
    ThemeChoice app_choice = ThemeChoice::FollowSystem;
    GSettings* desktop = nullptr;  // org.gnome.desktop.interface when its schema is installed
    bool toolkit_read = false;
    bool toolkit_dark = false;  // GTK's own preference before the host first wrote it
};

ThemeState& state()
{
    static ThemeState s;
    return s;
}

void read_toolkit_preference()
{
    ThemeState& s = state();
    if (s.toolkit_read) return;
    s.toolkit_read = true;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        s.toolkit_dark = dark;
    }
}

void on_scheme_changed(GSettings*, gchar*, gpointer) noexcept
{
    try {
        apply_theme();
    } catch (...) {
    }
    if (handlers().on_theme) handlers().on_theme();
}

void refresh_window(WindowRecord& record, bool dark)
{
    if (record.root) canvas_set_background(record.root, solid_background(dark));
}

}  // namespace

ThemeSources current_theme_sources()
{
    ThemeState& s = state();
    read_toolkit_preference();
    ThemeSources sources{s.override_choice, s.app_choice, std::nullopt, s.toolkit_dark};
    if (s.desktop) {
        gchar* scheme = g_settings_get_string(s.desktop, "color-scheme");
        sources.system_dark = dark_from_color_scheme(scheme ? scheme : "");
        g_free(scheme);
    }
    return sources;
}

bool theme_forced() { return theme_choice(current_theme_sources()) != ThemeChoice::FollowSystem; }

bool theme_dark() { return effective_dark(current_theme_sources()); }

void theme_read_override()
{
    const char* value = std::getenv("ZEZI_THEME");
    state().override_choice = parse_theme_override(value ? std::optional<std::string_view>(value) : std::nullopt);
}

void theme_set_app_choice(ThemeChoice choice) { state().app_choice = choice; }

void theme_watch_system()
{
    ThemeState& s = state();
    if (s.desktop) return;
    read_toolkit_preference();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        s.desktop = g_settings_new("org.gnome.desktop.interface");
        g_signal_connect(s.desktop, "changed::color-scheme", G_CALLBACK(on_scheme_changed), nullptr);
    }
    g_settings_schema_unref(schema);
}

void apply_theme()
{
    const bool dark = theme_dark();
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    if (WindowRecord* main = main_window_record()) refresh_window(*main, dark);
    for (WindowRecord* window : secondary_windows()) refresh_window(*window, dark);
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_set_theme(uint32_t theme) noexcept
{
    guarded([&] {
        theme_set_app_choice(theme_from_code(theme));
        apply_theme();
    });
}

int32_t zezi_xaml_theme_is_dark(void) noexcept
{
    return guarded(0, [] { return theme_dark() ? 1 : 0; });
}

}  // extern "C"
