// Reordering rows: the list's content canvas takes drags that a cell of the
// same list started (reorder.hpp keeps which row that was) and turns the
// pointer's y into a target row. Nothing is drawn; the drag cursor shows Move
// or no action. The drag carries no data this target reads, so it accepts any
// formats and decides by the dragged row alone.
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/reorder.hpp"

using namespace rivi_dadu_sys;

namespace {

GdkDragAction on_reorder_motion(GtkDropTargetAsync*, GdkDrop*, double, double y, gpointer data) noexcept
{
    const auto& target = *static_cast<const ReorderTarget*>(data);
    // A drag from elsewhere is left to other targets.
    return reorder_over(target, y) == ReorderOver::Move ? GDK_ACTION_MOVE : GdkDragAction(0);
}

gboolean on_reorder_drop(GtkDropTargetAsync*, GdkDrop* drop, double, double y, gpointer data) noexcept
{
    const ReorderTarget target = *static_cast<const ReorderTarget*>(data);
    if (!reorder_drop(target, y)) return FALSE;
    if (drop) gdk_drop_finish(drop, GDK_ACTION_MOVE);
    return TRUE;
}

}  // namespace

extern "C" {

void zezi_xaml_list_enable_reorder(ZeziXamlHandle content, uint64_t ctx, int32_t row_height,
                                   ZeziXamlCanMoveFn can_move, ZeziXamlMoveFn on_move) noexcept
{
    GtkWidget* canvas = widget_of(content, Kind::Canvas);
    if (!canvas || row_height <= 0) return;
    GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_MOVE);
    const ReorderTarget reorder{ctx, row_height, can_move, on_move};
    connect_owned(target, "drag-enter", G_CALLBACK(on_reorder_motion), reorder);
    connect_owned(target, "drag-motion", G_CALLBACK(on_reorder_motion), reorder);
    connect_owned(target, "drop", G_CALLBACK(on_reorder_drop), reorder);
    gtk_widget_add_controller(canvas, GTK_EVENT_CONTROLLER(target));
}

}  // extern "C"
