// Drawing canvases: a canvas a press focuses, that turns arrow and digit keys into
// named keys for the back end, and scenes drawn with cairo.
//
// A render replaces the canvas's children and its previous scene. The scene is
// read once into a display list (scene.hpp) with its images decoded; every
// frame draws that list, one cairo node for the whole scene. Unlike separate
// elements, the scene is cut at the canvas's bounds.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <tuple>

#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/images.hpp"
#include "shim/input_codes.hpp"
#include "shim/scene.hpp"
#include "shim/text_formats.hpp"

using namespace rivi_dadu_sys;

namespace {

using namespace rivi_dadu_sys::scene;

// A scene ready to draw: its display list and the decoded images by key.
struct RenderedScene {
    std::vector<Item> items;
    // Holds one owned reference per key. A null value records an image that could not be decoded.
    std::map<std::uint64_t, cairo_surface_t*> images;

    RenderedScene() = default;
    // A copy would share the surface pointers, and both destructors would then release them.
    RenderedScene(const RenderedScene&) = delete;
    RenderedScene& operator=(const RenderedScene&) = delete;
    ~RenderedScene()
    {
        // Cairo accepts null here, so failed images need no test.
        for (auto& [key, surface] : images) cairo_surface_destroy(surface);
    }
};

// Copies the texture's pixels into a new surface that the caller owns, or returns null.
cairo_surface_t* surface_from(GdkTexture* texture)
{
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error surface, not a null pointer, so the status must be
    // asked and the object still released.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(surface);
    // The texture's download format is cairo's premultiplied ARGB32.
    gdk_texture_download(texture, cairo_image_surface_get_data(surface), std::size_t(cairo_image_surface_get_stride(surface)));
    cairo_surface_mark_dirty(surface);
    return surface;
}

void decode_images(RenderedScene& scene)
{
    for (const Item& item : scene.items) {
        const auto* image = std::get_if<ImageItem>(&item);
        // A key used by several items is decoded once. Failed keys are in the map as well, so they
        // are not tried again.
        if (!image || scene.images.contains(image->key)) continue;
        cairo_surface_t* surface = nullptr;
        if (GdkTexture* texture = registered_texture(image->key)) {
            surface = surface_from(texture);
            // The surface has its own copy of the pixels, so the texture reference can go at once.
            g_object_unref(texture);
        }
        scene.images.emplace(image->key, surface);  // null: nothing to draw
    }
}

// Sets the item's transform; false when it cannot be drawn (singular or not finite).
bool apply(cairo_t* cr, const Matrix& t)
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.m11, t.m12, t.m21, t.m22, t.dx, t.dy);
    // The inversion overwrites its argument, so it is tried on a copy and the original stays
    // usable.
    cairo_matrix_t check = m;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return false;
    // This multiplies onto the current matrix and does not replace it, so the widget's own
    // placement is kept. The caller's save and restore undo it.
    cairo_transform(cr, &m);
    return true;
}

void set_argb(cairo_t* cr, std::uint32_t argb)
{
    // Cairo takes unpremultiplied components from 0 to 1: 0x80FF0000 becomes red 1 with alpha
    // 128/255, about half.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Checks every figure before anything is traced, so one bad coordinate drops the whole shape and
// not just part of its outline.
bool finite(const Geometry& geometry)
{
    for (const Figure& figure : geometry.figures) {
        if (!finite(figure.start)) return false;
        for (const Segment& segment : figure.segments) {
            const bool ok = std::visit(
                [](const auto& s) {
                    using S = std::decay_t<decltype(s)>;
                    // Lines and arcs share the last branch, which looks at their end point.
                    if constexpr (std::is_same_v<S, QuadTo>) return finite(s.control) && finite(s.to);
                    else if constexpr (std::is_same_v<S, CubicTo>) return finite(s.c1) && finite(s.c2) && finite(s.to);
                    else return finite(s.to);
                },
                segment);
            if (!ok) return false;
        }
    }
    return true;
}

void trace(cairo_t* cr, const Geometry& geometry)
{
    for (const Figure& figure : geometry.figures) {
        cairo_move_to(cr, figure.start.x, figure.start.y);
        // Tracks the end of the previous segment, which quadratics and arcs need as their starting
        // point.
        Point at = figure.start;
        for (const Segment& segment : figure.segments) {
            if (const auto* line = std::get_if<LineTo>(&segment)) {
                cairo_line_to(cr, line->to.x, line->to.y);
                at = line->to;
            } else if (const auto* quad = std::get_if<QuadTo>(&segment)) {
                // The quadratic's cubic twin.
                const Point c = quad->control, to = quad->to;
                // Each cubic control lies two thirds of the way from an end to the quadratic's
                // control. From (0,0) over (3,3) to (6,0), the controls are (2,2) and (4,2).
                cairo_curve_to(cr, at.x + 2.0 / 3 * (c.x - at.x), at.y + 2.0 / 3 * (c.y - at.y), to.x + 2.0 / 3 * (c.x - to.x),
                               to.y + 2.0 / 3 * (c.y - to.y), to.x, to.y);
                at = to;
            } else if (const auto* cubic = std::get_if<CubicTo>(&segment)) {
                cairo_curve_to(cr, cubic->c1.x, cubic->c1.y, cubic->c2.x, cubic->c2.y, cubic->to.x, cubic->to.y);
                at = cubic->to;
            } else {
                const auto& arc = std::get<ArcTo>(segment);
                // An arc back to its start draws nothing (not even a cap's dot).
                for (const CubicTo& piece : arc_to_cubics(at, arc))
                    cairo_curve_to(cr, piece.c1.x, piece.c1.y, piece.c2.x, piece.c2.y, piece.to.x, piece.to.y);
                // Moves on even when the arc yielded no pieces, so the next segment starts from
                // the right point.
                at = arc.to;
            }
        }
        // Closing joins the last point to the first with a line join; an open figure gets caps
        // there when stroked.
        if (figure.closed) cairo_close_path(cr);
    }
}

// Gradients are laid out in the unit square of the shape's bounds: `unit`
// maps that square onto the bounds.
void set_gradient_matrix(cairo_pattern_t* pattern, double x, double y, double w, double h, double unit)
{
    cairo_matrix_t m;
    // A zero extent, as for a straight horizontal line, counts as 1 because a zero scale could not
    // be inverted.
    cairo_matrix_init(&m, (w > 0 ? w : 1) / unit, 0, 0, (h > 0 ? h : 1) / unit, x, y);
    // Cairo wants the matrix from user space to pattern space, the reverse of the one built above.
    // With x 10, width 200 and unit 1, user x 110 lands at 0.5.
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(pattern, &m);
}

// Makes the brush the current source. A gradient is fitted to the current path, so the path must
// already be traced and still be present.
void set_brush(cairo_t* cr, const Brush& brush)
{
    if (const auto* solid = std::get_if<std::uint32_t>(&brush)) {
        set_argb(cr, *solid);
        return;
    }
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // These are the extents of the bare path without line thickness, so fill and stroke gradients
    // share one box.
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    cairo_pattern_t* pattern = nullptr;
    if (const auto* linear = std::get_if<LinearGradient>(&brush)) {
        pattern = cairo_pattern_create_linear(linear->start.x, linear->start.y, linear->end.x, linear->end.y);
        for (const GradientStop& stop : linear->stops) {
            const std::uint32_t c = stop.argb;
            // A stop whose offset is not finite counts as 0.
            cairo_pattern_add_color_stop_rgba(pattern, std::isfinite(stop.offset) ? stop.offset : 0, ((c >> 16) & 0xFF) / 255.0,
                                              ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0);
        }
        set_gradient_matrix(pattern, x1, y1, x2 - x1, y2 - y1, 1);
    } else {
        const auto& radial = std::get<RadialGradient>(brush);
        cairo_surface_t* bitmap = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, radial_size, radial_size);
        cairo_surface_flush(bitmap);
        unsigned char* data = cairo_image_surface_get_data(bitmap);
        const int stride = cairo_image_surface_get_stride(bitmap);
        // Rows are copied one by one because cairo's stride may exceed the packed row length. If
        // the pixel count does not match, the bitmap stays transparent.
        if (data && radial.pixels.size() == std::size_t(radial_size) * radial_size)
            for (int row = 0; row < radial_size; ++row)
                std::memcpy(data + std::size_t(row) * stride, &radial.pixels[std::size_t(row) * radial_size], radial_size * 4);
        cairo_surface_mark_dirty(bitmap);
        pattern = cairo_pattern_create_for_surface(bitmap);
        // The pattern holds its own reference to the bitmap.
        cairo_surface_destroy(bitmap);
        set_gradient_matrix(pattern, x1, y1, x2 - x1, y2 - y1, radial_size);
    }
    // Beyond the gradient the end colours continue, so the outer half of a stroke, which lies
    // outside the path's bounds, is still painted.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

// Expects a positive, finite thickness, which draw_shape checks before calling.
void apply_stroke(cairo_t* cr, const StrokeSettings& s)
{
    cairo_set_line_width(cr, s.thickness);
    cairo_set_line_cap(cr, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                        : CAIRO_LINE_JOIN_MITER);
    // Cairo's limit is over the whole thickness.
    cairo_set_miter_limit(cr, std::isfinite(s.miter_limit) ? s.miter_limit / 2 : 5);
    // Dashes count in thicknesses; cairo takes them in user units and refuses
    // negative or all-zero patterns.
    std::vector<double> dashes;
    bool any = false, valid = true;
    for (double dash : s.dashes) {
        // With thickness 3, dashes of 2 and 1 become 6 units on and 3 off.
        const double length = dash * s.thickness;
        valid = valid && std::isfinite(length) && length >= 0;
        any = any || length > 0;
        dashes.push_back(length);
    }
    const double offset = s.dash_offset * s.thickness;
    // Any bad length discards the whole pattern and the stroke stays solid. Passing it on would
    // put the context into an error state that restore does not clear, and the items after it
    // would be lost.
    if (!dashes.empty() && valid && any && std::isfinite(offset))
        cairo_set_dash(cr, dashes.data(), int(dashes.size()), offset);
}

void draw_shape(cairo_t* cr, const ShapeItem& item)
{
    // The geometry is tested before the transform is applied; either failure skips just this item.
    if (!item.geometry || !finite(*item.geometry) || !apply(cr, item.transform)) return;
    if (item.clip) {
        const Rect& c = *item.clip;
        if (!(c.width > 0 && c.height > 0)) return;  // an empty clip shows nothing
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        // The clip is in the item's own coordinates, so it follows the transform. It must precede
        // trace because cairo_clip consumes the current path.
        cairo_clip(cr);
    }
    trace(cr, *item.geometry);
    if (item.fill) {
        cairo_set_fill_rule(cr, item.geometry->fill_rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                              : CAIRO_FILL_RULE_WINDING);
        set_brush(cr, *item.fill);
        // The path is kept for the stroke, which needs it for its gradient box and its outline and
        // is painted over the fill.
        cairo_fill_preserve(cr);
    }
    const double thickness = item.stroke_settings.thickness;
    if (item.stroke && thickness > 0 && std::isfinite(thickness)) {
        set_brush(cr, *item.stroke);
        apply_stroke(cr, item.stroke_settings);
        cairo_stroke_preserve(cr);
    }
    // cairo_save and cairo_restore leave the path alone, so without this the outline would leak
    // into the next item's clip or shape.
    cairo_new_path(cr);
}

void draw_text(cairo_t* cr, GtkWidget* widget, const TextItem& item)
{
    if (!apply(cr, item.transform) || !finite(item.anchor)) return;
    // Starts from a copy of the widget's font, so an item without a family keeps the widget's.
    PangoFontDescription* font = pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
    // An absolute size is in user units, not points, so the text does not grow with the font
    // resolution.
    pango_font_description_set_absolute_size(font, item.size * PANGO_SCALE);
    if (!item.family.empty()) pango_font_description_set_family(font, font_family_name(item.family).c_str());
    // Zero or less means normal weight; 1 to 99 are raised to 100.
    pango_font_description_set_weight(font, item.weight > 0 ? PangoWeight(std::max(item.weight, 100)) : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, item.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Created after the transform is set, so that the layout matches it.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, item.text.c_str(), int(item.text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Pango measures in units of 1/PANGO_SCALE, hence the divisions. The offset leads from the
    // anchor to the layout's top left corner, where drawing begins.
    const Point offset = text_offset(item.alignment, double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE,
                                     double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    cairo_translate(cr, item.anchor.x + offset.x, item.anchor.y + offset.y);
    set_argb(cr, item.argb);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void draw_image(cairo_t* cr, const RenderedScene& scene, const ImageItem& item)
{
    const auto found = scene.images.find(item.key);
    // A missing or null surface leaves the item undrawn.
    if (found == scene.images.end() || !found->second || !apply(cr, item.transform)) return;
    cairo_surface_t* surface = found->second;
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    if (w <= 0 || h <= 0 || !std::isfinite(item.width) || !std::isfinite(item.height)) return;
    cairo_rectangle(cr, 0, 0, item.width, item.height);
    // The clip bounds the paint below, which would otherwise cover the whole canvas with the
    // padded edge pixels.
    cairo_clip(cr);
    // From here on one unit is one image pixel: a picture 50 pixels wide shown at width 200 is
    // scaled by 4.
    cairo_scale(cr, item.width / w, item.height / h);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Stretched pictures keep their edge pixels to the edge.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, item.opacity);
}

void draw_scene(cairo_t* cr, GtkWidget* widget, const RenderedScene& scene)
{
    for (const Item& item : scene.items) {
        // Each item starts from the same state, so its transform, clip and source do not reach the
        // next. Later items are painted over earlier ones.
        cairo_save(cr);
        if (const auto* shape = std::get_if<ShapeItem>(&item)) draw_shape(cr, *shape);
        else if (const auto* text = std::get_if<TextItem>(&item)) draw_text(cr, widget, *text);
        else draw_image(cr, scene, std::get<ImageItem>(item));
        cairo_restore(cr);
    }
}

using KeyCallbacks = std::tuple<std::uint64_t, ZeziXamlCanvasKeyFn, ZeziXamlCanvasTextFn>;

// Offers a recognised key to on_key and, if that accepts it, sends its name to on_text. FALSE lets
// the key travel on to other handlers.
gboolean on_canvas_key(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                       gpointer data) noexcept
{
    try {
        const auto& [ctx, on_key, on_text] = *static_cast<KeyCallbacks*>(data);
        // Digits of the main row count whatever Shift makes of them.
        guint base = 0;
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        // Translating the hardware key without modifiers recovers the digit: on a US layout
        // Shift+1 arrives as exclam but has base 1. If the translation fails, the received keysym
        // serves as base.
        if (!gdk_display_translate_key(gtk_widget_get_display(widget), keycode, GdkModifierType(0),
                                       int(gtk_event_controller_key_get_group(controller)), &base, nullptr, nullptr,
                                       nullptr))
            base = keyval;
        const std::int32_t modifiers = key_modifiers(state & GDK_SHIFT_MASK, state & GDK_CONTROL_MASK, state & GDK_ALT_MASK);
        const auto name = canvas_key_name(keyval, base, modifiers);
        if (!name || !on_key || on_key(ctx) == 0) return FALSE;
        // The text is a temporary that ends with this call, so a callback that needs it longer
        // must copy it.
        if (on_text) on_text(ctx, std::string(*name).c_str(), modifiers);
        return TRUE;
    } catch (...) {
        // An exception may not pass into GTK's C code, so a failure counts as an unhandled key.
        return FALSE;
    }
}

GtkWidget* new_scene_canvas(std::uint64_t ctx, ZeziXamlCanvasKeyFn on_key, ZeziXamlCanvasTextFn on_text)
{
    GtkWidget* canvas = canvas_new();
    set_kind(canvas, Kind::Canvas);
    // A press anywhere on the canvas focuses it and goes on to whoever wants it.
    // Like the platform's canvas it is no Tab stop: Tab would otherwise stop at
    // every drawing inside a list's rows, where nothing shows the focus.
    GtkGesture* press = gtk_gesture_click_new();
    // Button 0 means any button, so secondary presses focus the canvas too.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    // In the capture phase this runs before the handlers of widgets inside the canvas. It does not
    // claim the press, so they still receive it.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* click, int, double, double, gpointer) noexcept {
                         GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click));
                         // GTK refuses focus to a widget that is not focusable, so this must come
                         // before the grab.
                         gtk_widget_set_focusable(w, TRUE);
                         gtk_widget_grab_focus(w);
                     }),
                     nullptr);
    gtk_widget_add_controller(canvas, GTK_EVENT_CONTROLLER(press));
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "leave", G_CALLBACK(+[](GtkEventControllerFocus* f, gpointer) noexcept {
                         GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(f));
                         GtkRoot* root = gtk_widget_get_root(w);
                         // Leaving takes the canvas out of the Tab order again. If the root still
                         // names it as its focus widget, it stays focusable so that it can keep
                         // that role.
                         if (!root || gtk_root_get_focus(root) != w) gtk_widget_set_focusable(w, FALSE);
                     }),
                     nullptr);
    gtk_widget_add_controller(canvas, focus);
    GtkEventController* keys = gtk_event_controller_key_new();
    // The connection owns the callback record and frees it when it ends.
    connect_owned(keys, "key-pressed", G_CALLBACK(on_canvas_key), KeyCallbacks{ctx, on_key, on_text});
    gtk_widget_add_controller(canvas, keys);
    return canvas;
}

}  // namespace

extern "C" {

ZeziXamlHandle zezi_xaml_canvas_new(uint64_t ctx, ZeziXamlCanvasKeyFn on_key, ZeziXamlCanvasTextFn on_text) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        try {
            return make_handle(new_scene_canvas(ctx, on_key, on_text));
        } catch (...) {
            // An empty control rather than no handle.
            GtkWidget* canvas = canvas_new();
            // This fallback has no press, focus or key controllers, so it never calls the
            // callbacks.
            set_kind(canvas, Kind::Canvas);
            return make_handle(canvas);
        }
    });
}

void zezi_xaml_canvas_render(ZeziXamlHandle handle, const double* numbers, int32_t count, const char* texts) noexcept
{
    guarded([&] {
        ZzCanvas* canvas = canvas_of(handle);
        if (!canvas) return;
        // Shared because the painter keeps it after this function returns; the scene and its
        // surfaces are freed with the last copy of that painter.
        auto scene = std::make_shared<RenderedScene>();
        // Null or empty input becomes an empty span and not an early return, so the old children
        // are still removed and the old painter replaced.
        const std::span<const double> records = numbers && count > 0 ? std::span(numbers, std::size_t(count))
                                                                     : std::span<const double>();
        scene->items = read_scene(records, text_in(texts), scene_caches());
        // Reading and decoding finish before the canvas is touched, so an exception there leaves
        // the previous content in place.
        decode_images(*scene);
        // The scene replaces everything placed in the canvas; a context menu's
        // popover is no placed child and stays.
        GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(canvas));
        while (child) {
            // Fetched first, because unparenting unlinks the child and may destroy it.
            GtkWidget* next = gtk_widget_get_next_sibling(child);
            if (!GTK_IS_POPOVER(child)) gtk_widget_unparent(child);
            child = next;
        }
        // The painter lives in the canvas, so the canvas outlives it.
        GtkWidget* widget = GTK_WIDGET(canvas);
        canvas_set_painter(canvas, [scene, widget](GtkSnapshot* snapshot, int width, int height) noexcept {
            if (width <= 0 || height <= 0 || scene->items.empty()) return;
            const graphene_rect_t bounds{{0, 0}, {float(width), float(height)}};
            cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
            try {
                draw_scene(cr, widget, *scene);
            } catch (...) {
            }
            // Reached after an exception too: the context must be released to complete the node,
            // and the items already drawn remain.
            cairo_destroy(cr);
        });
    });
}

}  // extern "C"
