// Container backgrounds, corner clips, opacity and render transforms.
#include "shim/animations.hpp"
#include "shim/easing.hpp"
#include "shim/host.hpp"

using namespace rivi_dadu_sys;

namespace {

// Reads the widget's whole transform, replaces the one field that `component` points to and writes
// everything back. Reading afresh on each call matters: the five components animate separately,
// and a transform kept from an earlier frame would undo the steps the other four had made since.
void apply_transform_component(GtkWidget* widget, double RenderTransform::*component, double value)
{
    RenderTransform transform = placement_of(widget).transform;
    transform.*component = value;
    set_render_transform(widget, transform);
}

}  // namespace

extern "C" {

void zezi_xaml_container_set_bg(ZeziXamlHandle container, uint32_t argb) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            // A fade still running under this name would write its own colour over the new one at
            // its next step, so it is stopped first.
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
            // The fill colour is a constant here and only the fill's radius changes; unlike the
            // corner setter below, this leaves the clip radius as it was.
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
            // The theme is asked at the moment of the call, and the canvas is handed a plain
            // colour rather than a link to the theme.
            canvas_set_background(canvas, solid_background(theme_dark()));
        }
    });
}

void zezi_xaml_container_set_corner(ZeziXamlHandle container, double radius) noexcept
{
    guarded([&] {
        if (ZzCanvas* canvas = canvas_of(container)) {
            // Fill and clip get the same radius, so that children are cut along the curve the
            // background is drawn with.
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
        // The animation runs a progress from 0 to 1, not a colour: each step mixes the two end
        // colours, so 0.25 gives a quarter of the way from `from` to `argb`. Both are captured by
        // value because the steps run after this function has returned.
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
        // Starting from the widget's present opacity lets a call made in the middle of a fade
        // carry on from there without a jump.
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
        // Pairs each animation name with the field it drives and its target, so one loop serves
        // all five.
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
            // Each component starts from its own current value; one that already equals its target
            // is still animated, from that value to itself.
            const double from = placement_of(widget).transform.*c.field;
            // Only the member pointer is captured, by value: `components` is local and gone by the
            // time the steps run.
            start_animation(widget, c.name, from, c.value, duration_ms, easing,
                            [field = c.field](GtkWidget* w, double value) { apply_transform_component(w, field, value); });
        }
    });
}

}  // extern "C"
