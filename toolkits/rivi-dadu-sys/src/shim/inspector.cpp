// The inspector: a content canvas beside an inline side pane canvas of a fixed
// width, at the right (side 0) or the left. A closed pane takes no room. Each
// canvas reports its own size changes (part 0 content, part 1 pane).
#include "shim/attached.hpp"
#include "shim/callbacks.hpp"
#include "shim/composed.hpp"
#include "shim/host.hpp"
#include "shim/navigation.hpp"

namespace rivi_dadu_sys {

namespace {

constexpr const char* inspector_key = "zezi-inspector";

// Places the children at each layout. split_frames works out both frames from the size and the
// pane's settings; when it gives no pane frame, only the content is placed.
void allocate_inspector(GtkWidget* widget, int width, int height, int) noexcept
{
    const Inspector* inspector = inspector_of(widget);
    // The layout callback is installed before the record is attached, so a widget without a record
    // simply has nothing to place yet.
    if (!inspector) return;
    const SplitFrames frames = split_frames(width, height, inspector->pane_width, inspector->open, inspector->pane_right);
    place_child(GTK_WIDGET(inspector->content), frames.content);
    if (frames.pane) place_child(GTK_WIDGET(inspector->pane), *frames.pane);
}

// Both canvases share one callback and are told apart by the part number. The lambda captures by
// value because it outlives this call.
ZzCanvas* reporting_canvas(CtxCallback<ZeziXamlChangeFn> callback, std::int32_t part)
{
    GtkWidget* canvas = canvas_new();
    set_kind(canvas, Kind::Canvas);
    canvas_on_size_changed(ZZ_CANVAS(canvas), [callback, part](int w, int h) {
        if (callback.fn) callback.fn(callback.ctx, part, w, h);
    });
    return ZZ_CANVAS(canvas);
}

}  // namespace

Inspector* inspector_of(GtkWidget* widget) { return widget ? find_attached<Inspector>(widget, inspector_key) : nullptr; }

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

// Either out pointer may be null; that canvas is still built and still reports its size, but no
// handle is made for it.
ZeziXamlHandle zezi_xaml_inspector_new(uint64_t ctx, double width, int32_t open, int32_t side,
                                       ZeziXamlChangeFn on_change, ZeziXamlHandle* out_content,
                                       ZeziXamlHandle* out_pane) noexcept
{
    GtkWidget* widget = composed_new(allocate_inspector);
    Inspector& inspector = attach(widget, inspector_key, new Inspector);
    inspector.pane_width = width;
    inspector.open = open != 0;
    inspector.pane_right = side == 0;
    inspector.content = reporting_canvas({on_change, ctx}, 0);
    inspector.pane = reporting_canvas({on_change, ctx}, 1);
    gtk_box_append(GTK_BOX(widget), GTK_WIDGET(inspector.content));
    gtk_box_append(GTK_BOX(widget), GTK_WIDGET(inspector.pane));
    // A pane that starts closed must be hidden here, since set_open returns early when the state
    // does not change.
    gtk_widget_set_visible(GTK_WIDGET(inspector.pane), inspector.open);
    if (out_content) *out_content = make_handle(GTK_WIDGET(inspector.content));
    if (out_pane) *out_pane = make_handle(GTK_WIDGET(inspector.pane));
    return make_handle(widget);
}

void zezi_xaml_inspector_set_open(ZeziXamlHandle handle, int32_t open) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(handle);
        Inspector* inspector = inspector_of(widget);
        // An unchanged state returns early and so causes no new layout.
        if (!inspector || inspector->open == (open != 0)) return;
        inspector->open = open != 0;
        gtk_widget_set_visible(GTK_WIDGET(inspector->pane), inspector->open);
        // The content's frame depends on the pane too, so the whole widget is laid out again.
        gtk_widget_queue_resize(widget);
    });
}

}  // extern "C"
