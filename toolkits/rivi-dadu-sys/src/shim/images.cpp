// Raster images, tinted bitmap icons and vector pictures. Pictures at a location
// (a file or an http or https address) are read and decoded off the UI thread.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shim/host.hpp"
#include "shim/icons.hpp"
#include "shim/images.hpp"
#include "shim/picture_fetch.hpp"
#include "shim/text_formats.hpp"
#include "shim/vector_icon.hpp"

namespace rivi_dadu_sys {

namespace {

// Holds the encoded bytes as registered, not decoded textures, so every use of a key decodes them
// again.
std::map<std::uint64_t, std::vector<std::uint8_t>>& registry()
{
    static std::map<std::uint64_t, std::vector<std::uint8_t>> bytes;
    return bytes;
}

GtkContentFit content_fit(std::int32_t stretch)
{
    if (stretch == 1) return GTK_CONTENT_FIT_COVER;
    if (stretch == 2) return GTK_CONTENT_FIT_FILL;
    // Any value other than 1 and 2, including unknown ones, shows the whole picture.
    return GTK_CONTENT_FIT_CONTAIN;
}

// A decoded picture, or null.
GdkTexture* texture_from(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0) return nullptr;
    // The bytes are copied, so the caller's buffer may go away as soon as this returns.
    GBytes* bytes = g_bytes_new(data, size);
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    return texture;
}

// A bundled file's picture, read here: icons are small files beside the program.
GdkTexture* texture_from_file(const std::string& path)
{
    const auto data = read_picture_file(path);
    return data ? texture_from(data->data(), data->size()) : nullptr;
}

// Takes over the caller's texture reference. A null texture still gives a valid, empty image that
// can be filled later.
GtkWidget* new_image(GdkTexture* texture, std::int32_t stretch)
{
    GtkWidget* picture = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(picture), content_fit(stretch));
    if (texture) {
        gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(texture));
        g_object_unref(texture);
    }
    // The setters look images up by this kind; without it they would ignore the widget.
    set_kind(picture, Kind::Image);
    return picture;
}

// Each picture shown or load started takes a new ticket; a load that finds a newer
// ticket on its image when it ends is dropped.
constexpr const char* ticket_key = "zezi-picture-ticket";

// Raised when a load starts and lowered in its completion callback, both on the UI thread, so it
// needs no lock.
std::size_t g_loads_pending = 0;

// Numbers start at 1 and are shared by all images, so an image without a ticket, which reads as
// null, does not match a waiting load.
guint next_ticket(GtkWidget* picture)
{
    static guint last = 0;
    const guint ticket = ++last;
    g_object_set_data(G_OBJECT(picture), ticket_key, GUINT_TO_POINTER(ticket));
    return ticket;
}

// Takes over the texture reference. The fresh ticket makes loads still under way stale, so a slow
// older load cannot replace this picture.
void show_on(GtkWidget* picture, GdkTexture* texture)
{
    // No ticket is taken in this case, so a pending load can still deliver.
    if (!texture) return;  // the image keeps its picture
    (void)next_ticket(picture);
    gtk_picture_set_paintable(GTK_PICTURE(picture), GDK_PAINTABLE(texture));
    g_object_unref(texture);
}

// The texture reference is used up on both paths, also when the handle is null or not an image.
void show_texture(ZeziXamlHandle image, GdkTexture* texture)
{
    if (GtkWidget* picture = widget_of(image, Kind::Image)) show_on(picture, texture);
    else if (texture) g_object_unref(texture);
}

// Runs on a worker thread: the file or the address is read and decoded there.
void load_picture(GTask* task, gpointer, gpointer data, GCancellable*) noexcept
{
    GdkTexture* texture = nullptr;
    try {
        const std::string& location = *static_cast<const std::string*>(data);
        const auto bytes = is_picture_address(location) ? fetch_picture(location) : read_picture_file(location);
        if (bytes) texture = texture_from(bytes->data(), bytes->size());
    } catch (...) {
        // No picture: the image keeps what it shows.
    }
    // A null texture is a normal result here, not an error. The destructor lets the task free a
    // texture that nobody collects.
    g_task_return_pointer(task, texture, g_object_unref);
}

void on_picture_loaded(GObject* source, GAsyncResult* result, gpointer ticket) noexcept
{
    // The caller now owns the texture, so each path below must pass it on or release it.
    auto* texture = static_cast<GdkTexture*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    // Counted down for failed and outdated loads too, before the ticket is looked at.
    --g_loads_pending;
    GtkWidget* picture = GTK_WIDGET(source);
    // If one load took ticket 5 and a newer one ticket 6, the first finds 6 on the image and drops
    // its texture, whichever finishes first.
    if (g_object_get_data(source, ticket_key) == ticket) show_on(picture, texture);
    else if (texture) g_object_unref(texture);
}

// Shows the picture at a location once it has been read, off the UI thread; no
// picture leaves the image as it is.
void start_load(GtkWidget* picture, const std::string& location)
{
    // An empty location takes no ticket, so it neither clears the image nor cancels a load under
    // way.
    if (location.empty()) return;
    // The ticket is taken at the start, so an earlier load is outdated even if this one later
    // fails.
    const guint ticket = next_ticket(picture);
    // The task holds a reference to the picture, which keeps the widget alive until the callback
    // has run.
    GTask* task = g_task_new(picture, nullptr, on_picture_loaded, GUINT_TO_POINTER(ticket));
    // The worker reads the location after the caller's string may be gone, so the task owns a
    // copy.
    g_task_set_task_data(task, new std::string(location),
                         [](gpointer data) noexcept { delete static_cast<std::string*>(data); });
    ++g_loads_pending;
    g_task_run_in_thread(task, load_picture);
    // The running thread keeps its own reference to the task; this drops ours.
    g_object_unref(task);
}

}  // namespace

std::size_t picture_loads_pending() { return g_loads_pending; }

// The caller owns the returned texture. Null means either an unknown key or bytes that do not
// decode.
GdkTexture* registered_texture(std::uint64_t key)
{
    auto found = registry().find(key);
    return found == registry().end() ? nullptr : texture_from(found->second.data(), found->second.size());
}

namespace {

// Alpha is the top byte, followed by red, green and blue: 0x80FF0000 is full red at 128/255, about
// half opacity.
void set_source_argb(cairo_t* cr, std::uint32_t argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
}

// Only adds to the current path; the caller fills or strokes it afterwards.
void trace(cairo_t* cr, const std::vector<PathStep>& steps)
{
    for (const PathStep& s : steps) {
        switch (s.op) {
        case PathStep::Op::Move: cairo_move_to(cr, s.x[0], s.y[0]); break;
        case PathStep::Op::Line: cairo_line_to(cr, s.x[0], s.y[0]); break;
        case PathStep::Op::Curve: cairo_curve_to(cr, s.x[0], s.y[0], s.x[1], s.y[1], s.x[2], s.y[2]); break;
        case PathStep::Op::Close: cairo_close_path(cr); break;
        }
    }
}

// What a vector widget draws: shapes of their own colours (pictures) or one
// joined geometry in one colour (path icons).
struct VectorDrawing {
    VectorIcon icon;
    std::vector<std::vector<PathStep>> geometry;  // per drawn path; one entry for a path icon
    std::int32_t stretch = 0;
    bool path_icon = false;
    std::optional<std::uint32_t> tint;
};

void draw_vector(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) noexcept
{
    const auto& d = *static_cast<VectorDrawing*>(data);
    // Both builders refuse an icon that is not `drawable()` before a drawing with these sizes gets
    // here.
    double sx = width / d.icon.width, sy = height / d.icon.height;
    if (d.path_icon) {
        // One scale for both axes, without centring: an 8 × 4 icon in a 16 × 16 area is scaled by
        // 2 and covers the top 16 × 8.
        sx = sy = std::min(width, height) / std::max(d.icon.width, d.icon.height);
    } else if (d.stretch != 2) {
        // A 100 × 50 picture in 200 × 200 has ratios 2 and 4. Stretch 1 takes 4 and shifts by
        // (-100, 0), cropping the sides; the default takes 2 and shifts by (0, 50). Stretch 2
        // keeps both ratios and needs no shift.
        sx = sy = d.stretch == 1 ? std::max(sx, sy) : std::min(sx, sy);
        cairo_translate(cr, (width - d.icon.width * sx) / 2, (height - d.icon.height * sy) / 2);
    }
    // Scaling comes after the shift, which is measured in widget pixels.
    cairo_scale(cr, sx, sy);
    if (d.path_icon) {
        // The colour is read at each draw, so an untinted icon follows the widget's current style.
        GdkRGBA colour{};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (d.tint) set_source_argb(cr, *d.tint);
        else gdk_cairo_set_source_rgba(cr, &colour);
        // The joined geometry can have only one fill rule, so the first path's rule holds for all
        // of it.
        cairo_set_fill_rule(cr, d.icon.paths[0].even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        trace(cr, d.geometry[0]);
        cairo_fill(cr);
        return;
    }
    std::size_t g = 0;
    for (const VectorPath& path : d.icon.paths) {
        // `geometry` has entries only for paths that parsed, so the same test must skip the others
        // here. With paths A, a broken one and C, it holds A and C, and `g` moves from 0 to 1 only
        // at C.
        if (!parse_path_data(path.data)) continue;
        const std::vector<PathStep>& steps = d.geometry[g++];
        // A colour of 0 means no fill, and a tint does not change that: it only recolours what
        // would be painted anyway.
        if (path.fill) {
            set_source_argb(cr, d.tint ? *d.tint : path.fill);
            cairo_set_fill_rule(cr, path.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            trace(cr, steps);
            cairo_fill(cr);
        }
        // Strokes come after the fill so the outline lies on top. The fill has consumed the path,
        // hence the second trace.
        if (path.stroke) {
            set_source_argb(cr, d.tint ? *d.tint : path.stroke);
            // The width is in the picture's own units and grows with the scale set above.
            cairo_set_line_width(cr, path.stroke_width);
            cairo_set_line_cap(cr, path.cap == "Round"    ? CAIRO_LINE_CAP_ROUND
                                   : path.cap == "Square" ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, path.join == "Round"   ? CAIRO_LINE_JOIN_ROUND
                                    : path.join == "Bevel" ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
            trace(cr, steps);
            cairo_stroke(cr);
        }
    }
}

GtkWidget* vector_widget(std::unique_ptr<VectorDrawing> drawing, int width, int height)
{
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), width);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), height);
    // Ownership passes to the drawing area, which deletes the drawing through the callback when it
    // is done with it.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_vector, drawing.release(),
                                   [](gpointer data) noexcept { delete static_cast<VectorDrawing*>(data); });
    return area;
}

// A bitmap icon: the picture's alpha as a mask, painted in the tint or else
// in the widget's foreground colour.
struct TintedBitmap {
    cairo_surface_t* mask;
    std::optional<std::uint32_t> argb;
};

void draw_tinted(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) noexcept
{
    const auto& t = *static_cast<TintedBitmap*>(data);
    const int w = cairo_image_surface_get_width(t.mask), h = cairo_image_surface_get_height(t.mask);
    // A missing picture has a 0 × 0 mask; leaving here avoids dividing by zero.
    if (w <= 0 || h <= 0) return;
    const double scale = std::min(double(width) / w, double(height) / h);
    cairo_translate(cr, (width - w * scale) / 2, (height - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    if (t.argb) {
        set_source_argb(cr, *t.argb);
    } else {
        GdkRGBA colour{};
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gdk_cairo_set_source_rgba(cr, &colour);
    }
    // Only the mask's alpha counts; the picture's own colours have no effect.
    cairo_mask_surface(cr, t.mask, 0, 0);
}

}  // namespace

GtkWidget* vector_path_icon(const std::string& text, std::optional<std::uint32_t> tint, double size)
{
    auto drawing = std::make_unique<VectorDrawing>();
    drawing->icon = parse_vector_text(text);
    if (!drawing->icon.drawable()) return nullptr;
    std::string joined;
    // The path texts are joined and parsed as one, so all subpaths fill together and a text that
    // does not parse as a whole gives no icon.
    for (const VectorPath& path : drawing->icon.paths) joined += path.data;
    auto steps = parse_path_data(joined);
    if (!steps) return nullptr;
    drawing->geometry.push_back(std::move(*steps));
    drawing->path_icon = true;
    drawing->tint = tint;
    // A fractional size is cut down to whole pixels.
    const int side = static_cast<int>(size);
    return vector_widget(std::move(drawing), side, side);
}

// Returns a widget even when the name is refused or the file is missing. It then draws nothing,
// and without a size it asks for 0 × 0.
GtkWidget* bitmap_icon(const std::string& name, std::optional<std::uint32_t> tint, std::optional<int> size)
{
    auto* tinted = new TintedBitmap{nullptr, tint};
    const auto path = bundled_image(name);
    GdkTexture* texture = path ? texture_from_file(path->string()) : nullptr;
    const int w = texture ? gdk_texture_get_width(texture) : 0, h = texture ? gdk_texture_get_height(texture) : 0;
    tinted->mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (texture) {
        // Cairo requires a flush before its pixels are written directly and a dirty mark
        // afterwards; the download fills the surface in its own ARGB32 layout and stride.
        cairo_surface_flush(tinted->mask);
        gdk_texture_download(texture, cairo_image_surface_get_data(tinted->mask),
                             std::size_t(cairo_image_surface_get_stride(tinted->mask)));
        cairo_surface_mark_dirty(tinted->mask);
        g_object_unref(texture);
    }
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), size.value_or(w));
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), size.value_or(h));
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw_tinted, tinted, [](gpointer data) noexcept {
        auto* t = static_cast<TintedBitmap*>(data);
        cairo_surface_destroy(t->mask);
        delete t;
    });
    return area;
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

int32_t zezi_xaml_image_register(uint64_t key, const uint8_t* data, int32_t len) noexcept
{
    if (!data || len < 1) return 0;
    // The bytes are copied, and an existing key gets the new ones. Images already showing the old
    // picture keep it.
    registry()[key] = std::vector<std::uint8_t>(data, data + len);
    return 1;
}

void zezi_xaml_image_unregister(uint64_t key) noexcept { registry().erase(key); }

// An unknown key gives an empty image rather than a null handle.
ZeziXamlHandle zezi_xaml_image_new_cached(uint64_t key, int32_t stretch) noexcept
{
    return make_handle(new_image(registered_texture(key), stretch));
}

ZeziXamlHandle zezi_xaml_image_new_bytes(const uint8_t* data, int32_t len, int32_t stretch) noexcept
{
    return make_handle(new_image(len > 0 ? texture_from(data, std::size_t(len)) : nullptr, stretch));
}

ZeziXamlHandle zezi_xaml_image_new_uri(const char* location, int32_t stretch) noexcept
{
    GtkWidget* picture = new_image(nullptr, stretch);
    // The handle is returned at once with an empty image; the picture appears when the load ends
    // on the UI thread.
    start_load(picture, text_in(location));
    return make_handle(picture);
}

// A key that yields no picture leaves the current one in place.
void zezi_xaml_image_set_cached(ZeziXamlHandle image, uint64_t key) noexcept { show_texture(image, registered_texture(key)); }

void zezi_xaml_image_set_bytes(ZeziXamlHandle image, const uint8_t* data, int32_t len) noexcept
{
    show_texture(image, len > 0 ? texture_from(data, std::size_t(len)) : nullptr);
}

void zezi_xaml_image_set_uri(ZeziXamlHandle image, const char* location) noexcept
{
    if (GtkWidget* picture = widget_of(image, Kind::Image)) start_load(picture, text_in(location));
}

ZeziXamlHandle zezi_xaml_icon_new(const char* name, int32_t, uint32_t argb) noexcept
{
    const std::string file = text_in(name);
    // Values below 0x1000000 have zero alpha, so 0x00FFFFFF would be invisible and gives no icon,
    // while 0x01000000 is accepted.
    if (file.empty() || argb < 0x1000000u) return nullptr;
    return make_handle(bitmap_icon(file, argb, std::nullopt));
}

ZeziXamlHandle zezi_xaml_vector_new(const char* text, int32_t stretch, uint32_t argb, int32_t tint_on) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&]() -> ZeziXamlHandle {
        auto drawing = std::make_unique<VectorDrawing>();
        drawing->icon = parse_vector_text(text_in(text));
        if (!drawing->icon.drawable()) return nullptr;
        // Paths that do not parse are left out, and the rest are still drawn; only when none
        // parses is there no picture.
        for (const VectorPath& path : drawing->icon.paths)
            if (auto steps = parse_path_data(path.data)) drawing->geometry.push_back(std::move(*steps));
        if (drawing->geometry.empty()) return nullptr;
        drawing->stretch = stretch;
        // The separate flag is needed because every colour value, 0 included, is a possible tint.
        if (tint_on != 0) drawing->tint = argb;
        const int w = static_cast<int>(drawing->icon.width), h = static_cast<int>(drawing->icon.height);
        return make_handle(vector_widget(std::move(drawing), w, h));
    });
}

}  // extern "C"
