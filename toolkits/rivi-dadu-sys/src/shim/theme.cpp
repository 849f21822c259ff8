// Theme state: ZEZI_THEME, the application's choice and the system's theme,
// applied to every window's background and to GTK's own theme, so that GTK's
// widgets and the program's colours are light or dark together. There is no
// system backdrop and no theme resource dictionary on this platform, so windows
// always paint the solid background of the theme.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shim/host.hpp"

namespace rivi_dadu_sys {

namespace {

struct ThemeState {
    ThemeChoice override_choice = ThemeChoice::FollowSystem;
    ThemeChoice app_choice = ThemeChoice::FollowSystem;
    GSettings* desktop = nullptr;  // org.gnome.desktop.interface when its schema is installed
    bool toolkit_read = false;
    ToolkitTheme toolkit;  // GTK's own theme before the host first wrote its settings
    GtkCssProvider* variant = nullptr;  // the other variant of a GTK_THEME theme, while it is wanted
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
    gboolean dark = FALSE;
    gchar* name = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
    const char* environment = std::getenv("GTK_THEME");
    s.toolkit = toolkit_theme(environment ? std::optional<std::string_view>(environment) : std::nullopt,
                              name ? name : "", dark != FALSE);
    g_free(name);
}

// Makes GTK's theme as dark as the program's. GTK takes a theme named by
// GTK_THEME whatever its settings say, so the other variant of that theme is
// laid over it when the two disagree; otherwise the settings choose the variant.
void toolkit_follow(bool dark)
{
    ThemeState& s = state();
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    if (s.toolkit.from_environment) {
        if (s.toolkit.dark == dark) {
            if (s.variant) {
                gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(s.variant));
                g_clear_object(&s.variant);
            }
            return;
        }
        if (s.variant) return;  // laid over already: the one variant other than GTK's
        // GTK gives its theme the settings' priority; just above it, below the
        // program's own styles.
        s.variant = gtk_css_provider_new();
        gtk_css_provider_load_named(s.variant, s.toolkit.name.c_str(), dark ? "dark" : nullptr);
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(s.variant),
                                                   GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
        return;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // A "-dark" theme is dark whatever the preference; its plain name follows it.
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    if (name && std::string_view(name).ends_with("-dark"))
        g_object_set(settings, "gtk-theme-name", s.toolkit.name.c_str(), nullptr);
    g_free(name);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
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
    ThemeSources sources{s.override_choice, s.app_choice, std::nullopt, s.toolkit.dark};
    if (s.toolkit.from_environment) sources.environment_dark = s.toolkit.dark;
    if (s.desktop) {
        gchar* scheme = g_settings_get_string(s.desktop, "color-scheme");
        sources.system_dark = dark_from_color_scheme(scheme ? scheme : "");
        g_free(scheme);
    }
    return sources;
}

bool theme_forced() { return theme_choice(current_theme_sources()) != ThemeChoice::FollowSystem; }

bool theme_dark() { return effective_dark(current_theme_sources()); }

bool add_display_style(const char* css)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    return true;
}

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
    toolkit_follow(dark);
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
