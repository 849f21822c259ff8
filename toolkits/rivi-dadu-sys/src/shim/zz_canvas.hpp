#pragma once
// ZzCanvas: the absolute-placement container. The framework lays out its own
// tree and hands every element a frame; the canvas only puts each child there.
//
// - A child's frame (x, y, width, height in DIPs) lives in its Placement; a
//   negative width or height means "the child's natural size".
// - Its own desired size is its explicit frame size (0 without one), so a
//   canvas inside a scrolled window sets the scroll extent through its frame.
// - Children draw in the order they were added; nothing is clipped unless a
//   corner radius asks for it.
// - It paints its own background (solid, card or animated colour) below the
//   children, rounded when a radius is set, then its painter (a canvas scene).
// - A render transform (translation, scale and rotation about the child's
//   centre) changes where a child is drawn and hit, never the layout.

#include <cstdint>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define ZZ_TYPE_CANVAS (zz_canvas_get_type())
G_DECLARE_FINAL_TYPE(ZzCanvas, zz_canvas, ZZ, CANVAS, GtkWidget)
G_END_DECLS

namespace rivi_dadu_sys {

struct RenderTransform {
    double translate_x = 0, translate_y = 0, scale_x = 1, scale_y = 1, rotation = 0;  // rotation in degrees
    bool is_identity() const
    {
        return translate_x == 0 && translate_y == 0 && scale_x == 1 && scale_y == 1 && rotation == 0;
    }
};

// Per-widget placement data, created on first use and freed with the widget.
struct Placement {
    int x = 0, y = 0;
    int width = -1, height = -1;  // negative: natural size
    RenderTransform transform;
};
Placement& placement_of(GtkWidget* widget);

// Sets a frame and asks the parent for a new allocation.
void set_frame(GtkWidget* widget, int x, int y, int width, int height);
void set_render_transform(GtkWidget* widget, const RenderTransform& transform);

GtkWidget* canvas_new();
void canvas_append(ZzCanvas* canvas, GtkWidget* child);
// True when `child` was a child of `canvas` and was removed.
bool canvas_remove(ZzCanvas* canvas, GtkWidget* child);

void canvas_set_background(ZzCanvas* canvas, std::optional<std::uint32_t> argb);
std::optional<std::uint32_t> canvas_background(ZzCanvas* canvas);
void canvas_set_background_radius(ZzCanvas* canvas, double radius);
double canvas_background_radius(ZzCanvas* canvas);
void canvas_set_clip_radius(ZzCanvas* canvas, double radius);
double canvas_clip_radius(ZzCanvas* canvas);

// Draws over the background and below the children; an empty function removes it.
void canvas_set_painter(ZzCanvas* canvas, std::function<void(GtkSnapshot*, int width, int height)> painter);

// While set, the canvas's desired size ignores its own frame (measurement of
// the content rather than of the last frame).
void canvas_suspend_explicit_size(ZzCanvas* canvas, bool suspended);

// Called from a high-priority idle after the canvas's allocated size changed
// from the size it had at registration; never from inside size_allocate, so the
// handler may change the tree.
void canvas_on_size_changed(ZzCanvas* canvas, std::function<void(int width, int height)> handler);

}  // namespace rivi_dadu_sys
