// Window snapshots: lets the window present fresh frames (posted work held
// back), renders the window's widget tree to a texture and saves it as PNG.
#include <cmath>

#include "shim/host.hpp"
#include "shim/post_queue.hpp"

using namespace rivi_dadu_sys;

namespace {

struct PaintCount {
    int frames = 0;
    GtkWidget* widget = nullptr;
};

// Waits for two presented frames, at most 2000 ms; input and paint still run.
void pump_until_presented(GtkWidget* window)
{
    PaintCount count{0, window};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    gulong id = 0;
    if (clock) {
        id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) noexcept {
                                  auto* count = static_cast<PaintCount*>(data);
                                  ++count->frames;
                                  gtk_widget_queue_draw(count->widget);  // ask for the next frame
                              }),
                              &count);
        gtk_widget_queue_draw(window);
    }
    const gint64 deadline = g_get_monotonic_time() + 2000 * 1000;
    while (clock && count.frames < 2 && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    if (clock) g_signal_handler_disconnect(clock, id);
}

// The client area is the window's child, the root canvas (a toplevel paints
// nothing through a widget paintable).
int32_t render_to_png(GtkWidget* window, GtkWidget* client, double scale, const char* path)
{
    const int width = gtk_widget_get_width(client);
    const int height = gtk_widget_get_height(client);
    if (width <= 0 || height <= 0) return 2;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    if (!renderer) return 3;
    GdkPaintable* paintable = gtk_widget_paintable_new(client);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return 4;
    if (scale != 1.0) {
        GskRenderNode* scaled =
            gsk_transform_node_new(node, gsk_transform_scale(nullptr, float(scale), float(scale)));
        gsk_render_node_unref(node);
        node = scaled;
    }
    const graphene_rect_t viewport{{0, 0}, {float(std::lround(width * scale)), float(std::lround(height * scale))}};
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    if (!texture) return 4;
    const bool saved = path && *path && gdk_texture_save_to_png(texture, path);
    g_object_unref(texture);
    return saved ? 0 : 4;
}

}  // namespace

extern "C" {

int32_t zezi_xaml_snapshot(ZeziXamlWindow window, const char* path) noexcept
{
    return guarded(9, [&]() -> int32_t {
        WindowRecord* record = window_record(window);
        if (!record || !record->window) return 1;
        GtkWidget* widget = GTK_WIDGET(record->window);
        flush_label_runs();
        {
            PostHold hold;
            pump_until_presented(widget);
        }
        if (!record->window) return 1;  // destroyed while presenting
        return render_to_png(widget, GTK_WIDGET(record->root), window_scale_of(*record), path);
    });
}

}  // extern "C"
