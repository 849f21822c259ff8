// Element basics: containers, children, frames, visibility, measurement, focus,
// scroll areas and dividers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "shim/animations.hpp"
#include "shim/easing.hpp"
#include "shim/host.hpp"
#include "shim/text_formats.hpp"

using namespace rivi_dadu_sys;

namespace {

constexpr std::int32_t smooth_scroll_ms = 200;

ZzCanvas* new_canvas(Kind kind)
{
    GtkWidget* canvas = canvas_new();
    set_kind(canvas, kind);
    return ZZ_CANVAS(canvas);
}

// A panel that children can be appended to: a canvas (container, root, content).
ZzCanvas* panel_of(ZeziXamlHandle handle) { return canvas_of(handle); }

// Whether the window's keyboard focus is on the widget or inside it.
bool holds_focus(GtkWidget* widget)
{
    // A widget outside a window has no root, and so counts as not holding focus.
    GtkRoot* root = gtk_widget_get_root(widget);
    GtkWidget* current = root ? gtk_root_get_focus(root) : nullptr;
    return current && (current == widget || gtk_widget_is_ancestor(current, widget));
}

// Takes the window's focus off the widget and what it holds. A window keeps its
// focus on a text box nested deeper in an element taken out of it, and keys then
// go down that detached branch and never reach the window's shortcuts.
void release_focus_within(GtkWidget* widget)
{
    // holds_focus is true only when there is a root, so the root passed on here is not null.
    if (holds_focus(widget)) gtk_root_set_focus(gtk_widget_get_root(widget), nullptr);
}

// Natural size along one orientation, given for_size pixels in the other; -1 leaves the other
// unconstrained. The baseline comes back as -1 when the widget reports none, which is usual for
// horizontal measurement.
int natural(GtkWidget* widget, GtkOrientation orientation, int for_size, int* baseline = nullptr)
{
    flush_label_runs();
    int minimum = 0, natural_size = 0, min_baseline = -1, nat_baseline = -1;
    gtk_widget_measure(widget, orientation, for_size, &minimum, &natural_size, &min_baseline, &nat_baseline);
    if (baseline) *baseline = nat_baseline;
    return natural_size;
}

}  // namespace

extern "C" {

ZeziXamlHandle zezi_xaml_container_new(void) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [] { return make_handle(GTK_WIDGET(new_canvas(Kind::Canvas))); });
}

ZeziXamlHandle zezi_xaml_divider_new(void) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [] {
        ZzCanvas* divider = new_canvas(Kind::Divider);
        canvas_set_background(divider, divider_argb);
        // Only the thickness is fixed here; the width is left for a later frame to give.
        placement_of(GTK_WIDGET(divider)).height = 1;
        return make_handle(GTK_WIDGET(divider));
    });
}

ZeziXamlHandle zezi_xaml_scroll_new(ZeziXamlHandle* out_content, int32_t horizontal) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* scroll = gtk_scrolled_window_new();
        set_kind(scroll, Kind::Scroll);
        if (horizontal != 0)
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
        else
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        ZzCanvas* content = new_canvas(Kind::Canvas);
        // GTK wraps a child that cannot scroll by itself in a viewport of its own. That is why the
        // child is read back below instead of using content: the scroll policies belong to the
        // wrapper.
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(content));
        // The content's frame (its natural size) is the scroll extent.
        GtkScrollable* viewport = GTK_SCROLLABLE(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroll)));
        gtk_scrollable_set_hscroll_policy(viewport, GTK_SCROLL_NATURAL);
        gtk_scrollable_set_vscroll_policy(viewport, GTK_SCROLL_NATURAL);
        // The caller gets two handles: children go into this content canvas, while scroll_reveal
        // needs the outer scroll handle that is returned.
        if (out_content) *out_content = make_handle(GTK_WIDGET(content));
        return make_handle(scroll);
    });
}

void zezi_xaml_append_child(ZeziXamlHandle parent, ZeziXamlHandle child) noexcept
{
    guarded([&] {
        ZzCanvas* panel = panel_of(parent);
        GtkWidget* element = widget_of(child);
        // An element that already has a parent stays where it is.
        if (panel && element && !gtk_widget_get_parent(element)) canvas_append(panel, element);
    });
}

void zezi_xaml_remove_child(ZeziXamlHandle parent, ZeziXamlHandle child) noexcept
{
    guarded([&] {
        ZzCanvas* panel = panel_of(parent);
        GtkWidget* element = widget_of(child);
        if (!panel || !element) return;
        // Has to come before the removal: once detached, the element no longer has the window as
        // its root, and the focus could not be found or cleared.
        release_focus_within(element);
        canvas_remove(panel, element);
    });
}

// Moves an element into the layer, even if it already sits in another canvas; append_child, by
// contrast, leaves an element with a parent alone.
void zezi_xaml_cover_attach(ZeziXamlHandle layer, ZeziXamlHandle element) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        // Between removal and append the old parent no longer holds the widget, so this extra
        // reference keeps it alive until the new parent has taken it.
        g_object_ref(widget);
        if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && ZZ_IS_CANVAS(parent))
            canvas_remove(ZZ_CANVAS(parent), widget);
        // The parent is checked again because only a canvas parent was undone above; a widget held
        // by another kind of parent, such as a scroll area's viewport, stays there.
        if (ZzCanvas* panel = panel_of(layer); panel && !gtk_widget_get_parent(widget)) canvas_append(panel, widget);
        g_object_unref(widget);
    });
}

void zezi_xaml_set_frame(ZeziXamlHandle element, int32_t x, int32_t y, int32_t width, int32_t height) noexcept
{
    guarded([&] {
        // Negative sizes become 0, while x and y pass through unchanged and may be negative.
        if (GtkWidget* widget = widget_of(element)) set_frame(widget, x, y, std::max(width, 0), std::max(height, 0));
    });
}

void zezi_xaml_set_visible(ZeziXamlHandle element, int32_t visible) noexcept
{
    guarded([&] {
        if (GtkWidget* widget = widget_of(element)) gtk_widget_set_visible(widget, visible != 0);
    });
}

void zezi_xaml_set_enabled(ZeziXamlHandle element, int32_t enabled) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        // Applies to controls only; for containers, labels and other kinds the call does nothing.
        if (widget && is_control(kind_of(widget))) gtk_widget_set_sensitive(widget, enabled != 0);
    });
}

void zezi_xaml_set_automation_id(ZeziXamlHandle element, const char* id) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        const std::string text = text_in(id);
        // The widget owns this copy: GLib frees it when a new id replaces it or the widget is
        // finalized. The local string would be gone after the call.
        g_object_set_data_full(G_OBJECT(widget), "zezi-automation-id", g_strdup(text.c_str()), g_free);
        gtk_widget_set_name(widget, text.c_str());  // findable in the GTK inspector
    });
}

// Returns the id's full length in bytes, without the terminator, or -1 if there is no id. The
// length can exceed what was copied, which tells the caller to retry with a larger buffer; a null
// buffer or zero capacity just asks for the length.
int32_t zezi_xaml_automation_id(ZeziXamlHandle element, char* out, int32_t capacity) noexcept
{
    // Done up front so that a result of -1 still leaves the caller a terminated, empty string.
    if (out && capacity > 0) *out = '\0';
    return guarded<int32_t>(-1, [&]() -> int32_t {
        GtkWidget* widget = widget_of(element);
        const auto* id = widget ? static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zezi-automation-id"))
                                : nullptr;
        if (!id) return -1;
        const std::size_t length = std::strlen(id);
        if (out && capacity > 0) {
            // One byte is kept for the terminator: the 11-byte id "save-button" with capacity 5
            // gives "save" and returns 11.
            const std::size_t copied = std::min(length, static_cast<std::size_t>(capacity - 1));
            std::memcpy(out, id, copied);
            out[copied] = '\0';
        }
        return static_cast<int32_t>(std::min<std::size_t>(length, INT32_MAX));
    });
}

void zezi_xaml_focus(ZeziXamlHandle element, uint8_t focused) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        if (focused != 0) {
            // Asking for focus on anything but a control is ignored, and the present focus stays
            // where it is.
            if (is_control(kind_of(widget))) gtk_widget_grab_focus(widget);
            return;
        }
        // Focus leaves the element without landing on any visible control.
        release_focus_within(widget);
    });
}

int32_t zezi_xaml_focus_within(ZeziXamlHandle element) noexcept
{
    return guarded(int32_t{0}, [&] {
        GtkWidget* widget = widget_of(element);
        return int32_t{widget && holds_focus(widget)};
    });
}

void zezi_xaml_measure(ZeziXamlHandle element, double available_width, double available_height, double* out_width,
                       double* out_height) noexcept
{
    if (out_width) *out_width = 0;
    if (out_height) *out_height = 0;
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        // A negative constraint is unconstrained.
        const double inf = std::numeric_limits<double>::infinity();
        // With infinity as the limit, the comparisons below never shrink the natural size. NaN
        // needs its own test, since it is not less than 0.
        const double avail_w = available_width < 0 || std::isnan(available_width) ? inf : available_width;
        const double avail_h = available_height < 0 || std::isnan(available_height) ? inf : available_height;
        // The content's size, not the last frame's.
        ZzCanvas* canvas = ZZ_IS_CANVAS(widget) ? ZZ_CANVAS(widget) : nullptr;
        // An explicit size set on the canvas would otherwise be measured instead of its children.
        // It must be switched back on after both measurements, or the canvas would lose its frame
        // in later layout.
        if (canvas) canvas_suspend_explicit_size(canvas, true);
        double width = natural(widget, GTK_ORIENTATION_HORIZONTAL, -1);
        if (width > avail_w) width = avail_w;
        // Height depends on the width already settled, as wrapped text grows taller when narrowed.
        // GTK takes whole pixels, so the width is rounded down: a natural 300 with 120.5 available
        // reports width 120.5 and measures the height for 120.
        double height = natural(widget, GTK_ORIENTATION_VERTICAL, static_cast<int>(std::floor(width)));
        if (height > avail_h) height = avail_h;
        if (canvas) canvas_suspend_explicit_size(canvas, false);
        if (out_width) *out_width = width;
        if (out_height) *out_height = height;
    });
}

// Distance from the element's top to its text baseline, or -1 when there is none to give. Labels
// get it from GTK's own measurement; for controls it is estimated from font size, padding and
// border within the height passed in, so it works before that height is applied.
double zezi_xaml_baseline(ZeziXamlHandle element, double height) noexcept
{
    return guarded(-1.0, [&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return -1.0;
        const Kind kind = kind_of(widget);
        if (kind == Kind::Label) {
            int baseline = -1;
            const int width = gtk_widget_get_width(widget);
            // A label not yet laid out has width 0 and is measured unconstrained; otherwise its
            // current width decides the wrapping. The height argument plays no part for labels.
            natural(widget, GTK_ORIENTATION_VERTICAL, width > 0 ? width : -1, &baseline);
            return baseline >= 0 ? double(baseline) : -1.0;
        }
        if (!is_control(kind)) return -1.0;
        const double size = font_px(widget);
        if (size <= 0) return -1.0;
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        GtkBorder padding{}, border{};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_padding(style, &padding);
        gtk_style_context_get_border(style, &border);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const double top = padding.top + border.top;
        const double inner = height - top - padding.bottom - border.bottom;
        const double line = 1.33 * size;
        return (inner > line ? top + (inner - line) * 0.5 : top) + 0.86 * size;
    });
}

// Reports the size from the last layout, not the wanted size that measure computes; both are 0
// before the first layout.
void zezi_xaml_actual_size(ZeziXamlHandle element, double* out_width, double* out_height) noexcept
{
    if (out_width) *out_width = 0;
    if (out_height) *out_height = 0;
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        if (out_width) *out_width = gtk_widget_get_width(widget);
        if (out_height) *out_height = gtk_widget_get_height(widget);
    });
}

// Scrolls vertically by the least amount that brings the span from top to top + height into view,
// in content coordinates. A span that starts above the view is aligned to its top edge, one that
// ends below it to its bottom edge: at offset 100 with a 200 high viewport, top 280 and height 40
// end at 320, past 300, so the target is 120.
void zezi_xaml_scroll_reveal(ZeziXamlHandle scroll, int32_t top, int32_t height, int32_t animate) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(scroll, Kind::Scroll);
        if (!widget) return;
        GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widget));
        const double offset = gtk_adjustment_get_value(adjustment);
        const double viewport = gtk_adjustment_get_page_size(adjustment);
        double target = offset;
        if (offset > top)
            target = top;
        else if (double(top) + height > offset + viewport)
            target = double(top) + height - viewport;
        if (target == offset) return;
        if (animate == 0) {
            // A reveal still animating under this key would otherwise keep writing its own offsets
            // over the jump.
            stop_animation(widget, "VerticalOffset");
            gtk_adjustment_set_value(adjustment, target);
            return;
        }
        start_animation(widget, "VerticalOffset", offset, target, smooth_scroll_ms, int(Easing::QuadOut),
                        [](GtkWidget* scroll, double value) {
                            // The callback captures nothing and looks the adjustment up from the
                            // widget it is handed at each step, so it does not hold on to an
                            // adjustment pointer between steps.
                            gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll)),
                                                     value);
                        });
    });
}

}  // extern "C"
