// Container backgrounds, corner clips, opacity and render transforms, animated
// by a tick callback on the widget's frame clock.
#include <map>
#include <string>

#include "shim/attached.hpp"
#include "shim/easing.hpp"
#include "shim/host.hpp"
#include "shim/test_hooks.hpp"

using namespace rivi_dadu_sys;

namespace {

std::int64_t (*g_test_clock)() = nullptr;

struct Running {
    Animation animation;
    std::function<void(GtkWidget*, double)> apply;
};

// The animations running on one widget, keyed by property name; at most one per property.
struct AnimationSet {
    std::map<std::string, Running> running;
    guint tick = 0;
};

constexpr const char* animations_key = "zezi-animations";

AnimationSet& animations_of(GtkWidget* widget) { return attached<AnimationSet>(widget, animations_key); }

std::int64_t now_for(GtkWidget* widget)
{
    if (g_test_clock) return g_test_clock();
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) return gdk_frame_clock_get_frame_time(clock);
    return g_get_monotonic_time();
}

gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) noexcept
{
    auto* set = static_cast<AnimationSet*>(data);
    const std::int64_t now = now_for(widget);
    try {
        for (auto it = set->running.begin(); it != set->running.end();) {
            it->second.apply(widget, it->second.animation.value_at(now));
            it = it->second.animation.finished_at(now) ? set->running.erase(it) : std::next(it);
        }
    } catch (...) {
        set->running.clear();
    }
    if (!set->running.empty()) return G_SOURCE_CONTINUE;
    set->tick = 0;
    return G_SOURCE_REMOVE;
}

void stop_animation(GtkWidget* widget, const std::string& name)
{
    if (auto* set = find_attached<AnimationSet>(widget, animations_key)) set->running.erase(name);
}

void start_animation(GtkWidget* widget, const std::string& name, double from, double to, std::int32_t duration_ms,
                     std::int64_t easing, std::function<void(GtkWidget*, double)> apply)
{
    AnimationSet& set = animations_of(widget);
    set.running[name] = Running{
        Animation{from, to, now_for(widget), std::int64_t{duration_ms} * 1000, easing_from_code(easing)},
        std::move(apply)};
    if (!set.tick) set.tick = gtk_widget_add_tick_callback(widget, on_tick, &set, nullptr);
}

void apply_transform_component(GtkWidget* widget, double RenderTransform::*component, double value)
{
    RenderTransform transform = placement_of(widget).transform;
    transform.*component = value;
    set_render_transform(widget, transform);
}

}  // namespace

namespace rivi_dadu_sys::testing {
void set_animation_clock(std::int64_t (*now_us)()) { g_test_clock = now_us; }
}  // namespace rivi_dadu_sys::testing

extern "C" {

void zezi_xaml_container_set_bg(ZeziXamlHandle container, uint32_t argb) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            stop_animation(GTK_WIDGET(canvas), "BgColor");
            canvas_set_background(canvas, argb);
        }
    });
}

void zezi_xaml_container_set_card(ZeziXamlHandle container, double radius) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            stop_animation(GTK_WIDGET(canvas), "BgColor");
            canvas_set_background(canvas, card_fill_argb);
            canvas_set_background_radius(canvas, radius);
        }
    });
}

void zezi_xaml_container_set_page_bg(ZeziXamlHandle container) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            stop_animation(GTK_WIDGET(canvas), "BgColor");
            canvas_set_background(canvas, solid_background(theme_dark()));
        }
    });
}

void zezi_xaml_container_set_corner(ZeziXamlHandle container, double radius) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            canvas_set_background_radius(canvas, radius);
            canvas_set_clip_radius(canvas, radius);
        }
    });
}

void zezi_xaml_container_animate_bg(ZeziXamlHandle container, uint32_t argb, int32_t duration_ms, uint32_t easing) noexcept
{
    guarded([&] {
        ZzCanvas* canvas = canvas_of(container);
        if (!canvas) return;
        const auto current = canvas_background(canvas);
        // Without a fill there is nothing to animate from: the colour is set at once.
        if (duration_ms <= 0 || !current) {
            stop_animation(GTK_WIDGET(canvas), "BgColor");
            canvas_set_background(canvas, argb);
            return;
        }
        const std::uint32_t from = *current;
        start_animation(GTK_WIDGET(canvas), "BgColor", 0.0, 1.0, duration_ms, easing,
                        [from, argb](GtkWidget* widget, double progress) {
                            canvas_set_background(ZZ_CANVAS(widget), mix_argb(from, argb, progress));
                        });
    });
}

void zezi_xaml_set_opacity(ZeziXamlHandle element, double opacity, int32_t duration_ms, uint32_t easing) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        if (duration_ms <= 0) {
            stop_animation(widget, "Opacity");
            gtk_widget_set_opacity(widget, opacity);
            return;
        }
        start_animation(widget, "Opacity", gtk_widget_get_opacity(widget), opacity, duration_ms, easing,
                        [](GtkWidget* w, double value) { gtk_widget_set_opacity(w, value); });
    });
}

void zezi_xaml_set_transform(ZeziXamlHandle element, double translate_x, double translate_y, double scale_x,
                             double scale_y, double rotation, int32_t duration_ms, int32_t easing) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        struct Component {
            const char* name;
            double RenderTransform::*field;
            double value;
        };
        const Component components[] = {
            {"TranslateX", &RenderTransform::translate_x, translate_x},
            {"TranslateY", &RenderTransform::translate_y, translate_y},
            {"ScaleX", &RenderTransform::scale_x, scale_x},
            {"ScaleY", &RenderTransform::scale_y, scale_y},
            {"Rotation", &RenderTransform::rotation, rotation},
        };
        for (const Component& c : components) {
            if (duration_ms <= 0) {
                stop_animation(widget, c.name);
                apply_transform_component(widget, c.field, c.value);
                continue;
            }
            const double from = placement_of(widget).transform.*c.field;
            start_animation(widget, c.name, from, c.value, duration_ms, easing,
                            [field = c.field](GtkWidget* w, double value) { apply_transform_component(w, field, value); });
        }
    });
}

}  // extern "C"
