/*
 * Implements a GTK widget that puts each child at the frame stored in the child's Placement.
 * set_frame and set_render_transform write that record; size_allocate reads it and turns it into a
 * position, size and transform. The canvas's own settings live in CanvasState, which the setters
 * change before queueing a redraw and snapshot reads back. A size change noticed during allocation
 * goes to the registered handler through an idle callback, report_size. Everything here touches
 * widgets, so it belongs on GTK's main thread.
 */
#include "shim/zz_canvas.hpp"

#include <utility>

#include "shim/attached.hpp"

namespace rivi_dadu_sys {
// Kept apart from the GObject instance because GObject hands out zero-filled memory without
// running C++ constructors, which std::function and std::optional need.
struct CanvasState {
    std::optional<std::uint32_t> background;
    double background_radius = 0;
    double clip_radius = 0;
    bool explicit_size_suspended = false;
    std::function<void(int, int)> on_size_changed;
    std::function<void(GtkSnapshot*, int, int)> painter;
    // The size last reported or, after registration, the size at that moment. -1 matches no real
    // allocation.
    int last_width = -1;
    int last_height = -1;
    // Source id of the pending report_size call, or 0 when none is queued.
    guint size_idle = 0;
};
}  // namespace rivi_dadu_sys

// Owns state: zz_canvas_init allocates it and finalize deletes it.
struct _ZzCanvas {
    GtkWidget parent_instance;
    rivi_dadu_sys::CanvasState* state;
};

G_DEFINE_FINAL_TYPE(ZzCanvas, zz_canvas, GTK_TYPE_WIDGET)

namespace rivi_dadu_sys {

namespace {

// measure and placement_of must use the same key, or frames that were set would not be found when
// measuring.
constexpr const char* placement_key = "zezi-placement";

// Splits 0xAARRGGBB into floats from 0 to 1. For example 0x80FF0000 gives red 1, green 0, blue 0
// and alpha 128/255, about 0.5.
GdkRGBA rgba_of(std::uint32_t argb)
{
    return GdkRGBA{((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                   ((argb >> 24) & 0xFF) / 255.0f};
}

graphene_point_t point(float x, float y) { return graphene_point_t{x, y}; }

graphene_rect_t rect(float width, float height) { return graphene_rect_t{{0, 0}, {width, height}}; }

GskRoundedRect rounded(float width, float height, float radius)
{
    GskRoundedRect shape;
    const graphene_size_t corner{radius, radius};
    const graphene_rect_t bounds = rect(width, height);
    gsk_rounded_rect_init(&shape, &bounds, &corner, &corner, &corner, &corner);
    return shape;
}

// Children do not count towards the size. With a frame of 300 by -1 the natural width is 300 and
// the natural height 0; while the explicit size is suspended both are 0. The minimum stays 0, so a
// parent may allocate less than the frame.
void measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural, int* minimum_baseline,
             int* natural_baseline) noexcept
{
    const CanvasState& state = *ZZ_CANVAS(widget)->state;
    int size = 0;
    if (!state.explicit_size_suspended) {
        // Looks the placement up without creating one, so measuring a widget that never had a
        // frame leaves no record behind.
        if (auto* placement = find_attached<Placement>(widget, placement_key))
            size = orientation == GTK_ORIENTATION_HORIZONTAL ? placement->width : placement->height;
    }
    *minimum = 0;
    *natural = size > 0 ? size : 0;
    *minimum_baseline = -1;
    *natural_baseline = -1;
}

// Reads the size afresh, since further allocations may have happened after it was queued; if the
// size is back at the last reported one, the handler is not called.
gboolean report_size(gpointer data) noexcept
{
    auto* canvas = ZZ_CANVAS(data);
    CanvasState& state = *canvas->state;
    // Cleared before the handler runs: the source ends with this call, and an allocation caused by
    // the handler must be able to queue a new one.
    state.size_idle = 0;
    const int width = gtk_widget_get_width(GTK_WIDGET(canvas));
    const int height = gtk_widget_get_height(GTK_WIDGET(canvas));
    if (state.on_size_changed && (width != state.last_width || height != state.last_height)) {
        state.last_width = width;
        state.last_height = height;
        // An exception must not leave this noexcept function, which GLib calls from C; it would
        // end the program.
        try {
            auto handler = state.on_size_changed;  // the handler may replace itself
            handler(width, height);
        } catch (...) {
        }
    }
    return G_SOURCE_REMOVE;
}

void size_allocate(GtkWidget* widget, int width, int height, int) noexcept
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        // A context menu's popover is a child too; it places itself.
        if (GTK_IS_POPOVER(child)) gtk_popover_present(GTK_POPOVER(child));
        // Skips hidden children and those with a surface of their own, such as popovers.
        if (!gtk_widget_should_layout(child)) continue;
        const Placement& p = placement_of(child);
        int min_w = 0, nat_w = 0, min_h = 0, nat_h = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_w, &nat_w, nullptr, nullptr);
        const int child_w = p.width >= 0 ? p.width : nat_w;
        // The height is measured for the width just chosen, so wrapping text gets the height it
        // needs at that width.
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, child_w, &min_h, &nat_h, nullptr, nullptr);
        const int child_h = p.height >= 0 ? p.height : nat_h;
        const graphene_point_t origin = point(float(p.x), float(p.y));
        GskTransform* t = gsk_transform_translate(nullptr, &origin);
        // Transform steps apply to a point in reverse order: move the centre to the origin, scale,
        // rotate, move back. A 100 by 40 child scaled by 2 has its corner go from (0, 0) to (-50,
        // -20), so it grows evenly around its centre.
        if (!p.transform.is_identity()) {
            const RenderTransform& r = p.transform;
            const float cx = child_w / 2.0f, cy = child_h / 2.0f;
            const graphene_point_t centre = point(float(r.translate_x + cx), float(r.translate_y + cy));
            const graphene_point_t back = point(-cx, -cy);
            t = gsk_transform_translate(t, &centre);
            t = gsk_transform_rotate(t, float(r.rotation));
            t = gsk_transform_scale(t, float(r.scale_x), float(r.scale_y));
            t = gsk_transform_translate(t, &back);
        }
        // The allocation takes over the reference to t, so it is not released here.
        gtk_widget_allocate(child, child_w, child_h, -1, t);
    }
    CanvasState& state = *ZZ_CANVAS(widget)->state;
    // Several allocations before the idle runs share one report. The queued source holds a
    // reference to the widget, dropped when the source goes away.
    if (state.on_size_changed && !state.size_idle && (width != state.last_width || height != state.last_height)) {
        state.size_idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, report_size, g_object_ref(widget), g_object_unref);
    }
}

// The canvas clip encloses background, painter and children, while the background's radius rounds
// only the fill. Every push needs its pop on the same path.
void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) noexcept
{
    const CanvasState& state = *ZZ_CANVAS(widget)->state;
    const float width = float(gtk_widget_get_width(widget));
    const float height = float(gtk_widget_get_height(widget));
    const bool clipped = state.clip_radius > 0;
    if (clipped) {
        const GskRoundedRect clip = rounded(width, height, float(state.clip_radius));
        gtk_snapshot_push_rounded_clip(snapshot, &clip);
    }
    if (state.background) {
        const GdkRGBA colour = rgba_of(*state.background);
        const graphene_rect_t bounds = rect(width, height);
        if (state.background_radius > 0) {
            const GskRoundedRect shape = rounded(width, height, float(state.background_radius));
            gtk_snapshot_push_rounded_clip(snapshot, &shape);
            gtk_snapshot_append_color(snapshot, &colour, &bounds);
            gtk_snapshot_pop(snapshot);
        } else {
            gtk_snapshot_append_color(snapshot, &colour, &bounds);
        }
    }
    if (state.painter) state.painter(snapshot, int(width), int(height));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        gtk_widget_snapshot_child(widget, child, snapshot);
    if (clipped) gtk_snapshot_pop(snapshot);
}

// GObject may run dispose more than once, so the source id is reset and the loop copes with no
// children. GTK expects a widget to have let go of its children before it is finalized.
void dispose(GObject* object) noexcept
{
    auto* canvas = ZZ_CANVAS(object);
    if (canvas->state->size_idle) {
        g_source_remove(canvas->state->size_idle);
        canvas->state->size_idle = 0;
    }
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(zz_canvas_parent_class)->dispose(object);
}

// The state is freed here and not in dispose, which still reads it and can run again.
void finalize(GObject* object) noexcept
{
    delete ZZ_CANVAS(object)->state;
    G_OBJECT_CLASS(zz_canvas_parent_class)->finalize(object);
}

}  // namespace
}  // namespace rivi_dadu_sys

static void zz_canvas_class_init(ZzCanvasClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = rivi_dadu_sys::dispose;
    object_class->finalize = rivi_dadu_sys::finalize;
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->measure = rivi_dadu_sys::measure;
    widget_class->size_allocate = rivi_dadu_sys::size_allocate;
    widget_class->snapshot = rivi_dadu_sys::snapshot;
}

static void zz_canvas_init(ZzCanvas* self) { self->state = new rivi_dadu_sys::CanvasState; }

namespace rivi_dadu_sys {

Placement& placement_of(GtkWidget* widget) { return attached<Placement>(widget, placement_key); }

// A full resize is queued, not just an allocation, because a canvas reports its frame as its
// natural size.
void set_frame(GtkWidget* widget, int x, int y, int width, int height)
{
    Placement& p = placement_of(widget);
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    gtk_widget_queue_resize(widget);
}

// A transform leaves measuring alone, so a new allocation of the parent is enough. Without a
// parent the value waits for the first allocation.
void set_render_transform(GtkWidget* widget, const RenderTransform& transform)
{
    placement_of(widget).transform = transform;
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_allocate(parent);
}

GtkWidget* canvas_new() { return GTK_WIDGET(g_object_new(ZZ_TYPE_CANVAS, nullptr)); }

// A null sibling puts the child last, so it is drawn on top of the earlier ones.
void canvas_append(ZzCanvas* canvas, GtkWidget* child)
{
    gtk_widget_insert_before(child, GTK_WIDGET(canvas), nullptr);
}

// The parent check keeps a child of another widget from being detached. Unparenting may drop the
// last reference, so a caller that still needs the child must hold its own.
bool canvas_remove(ZzCanvas* canvas, GtkWidget* child)
{
    if (gtk_widget_get_parent(child) != GTK_WIDGET(canvas)) return false;
    gtk_widget_unparent(child);
    return true;
}

void canvas_set_background(ZzCanvas* canvas, std::optional<std::uint32_t> argb)
{
    canvas->state->background = argb;
    gtk_widget_queue_draw(GTK_WIDGET(canvas));
}

std::optional<std::uint32_t> canvas_background(ZzCanvas* canvas) { return canvas->state->background; }

void canvas_set_background_radius(ZzCanvas* canvas, double radius)
{
    canvas->state->background_radius = radius;
    gtk_widget_queue_draw(GTK_WIDGET(canvas));
}

double canvas_background_radius(ZzCanvas* canvas) { return canvas->state->background_radius; }

void canvas_set_clip_radius(ZzCanvas* canvas, double radius)
{
    canvas->state->clip_radius = radius;
    // This limits drawing to the widget's rectangle; the rounded corners come from the clip that
    // snapshot pushes.
    gtk_widget_set_overflow(GTK_WIDGET(canvas), radius > 0 ? GTK_OVERFLOW_HIDDEN : GTK_OVERFLOW_VISIBLE);
    gtk_widget_queue_draw(GTK_WIDGET(canvas));
}

double canvas_clip_radius(ZzCanvas* canvas) { return canvas->state->clip_radius; }

void canvas_set_painter(ZzCanvas* canvas, std::function<void(GtkSnapshot*, int, int)> painter)
{
    canvas->state->painter = std::move(painter);
    gtk_widget_queue_draw(GTK_WIDGET(canvas));
}

void canvas_suspend_explicit_size(ZzCanvas* canvas, bool suspended)
{
    canvas->state->explicit_size_suspended = suspended;
}

void canvas_on_size_changed(ZzCanvas* canvas, std::function<void(int, int)> handler)
{
    // The registrant handles the current size itself; only later changes are reported.
    canvas->state->on_size_changed = std::move(handler);
    // Starting from the current size also silences a report already queued for it. An empty
    // handler switches reporting off.
    canvas->state->last_width = gtk_widget_get_width(GTK_WIDGET(canvas));
    canvas->state->last_height = gtk_widget_get_height(GTK_WIDGET(canvas));
}

}  // namespace rivi_dadu_sys
