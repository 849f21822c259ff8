// Lists: a scrolled window over a canvas the back end fills with the cells of
// the visible rows; scroll notifications, cell presses, selection, the keys
// that move it and Enter, the focus a press gives the list, the row each cell
// shows, and the later presses of a click sequence kept from a row that came
// under the pointer.
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/list_input.hpp"

using namespace rivi_dadu_sys;

namespace {

GtkAdjustment* vadjustment_of(ZeziXamlHandle list)
{
    GtkWidget* scroll = widget_of(list, Kind::Scroll);
    return scroll ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll)) : nullptr;
}

// Scroll notifications run from an idle, never inside the allocation that
// moved the view, so the handler may add and remove cells.
struct ScrollWatch {
    CtxCallback<ZeziXamlScrollFn> callback;
    guint idle = 0;
};

void on_view_changed(GtkAdjustment*, gpointer data) noexcept
{
    auto* watch = static_cast<ScrollWatch*>(data);
    if (watch->idle) return;
    watch->idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer d) noexcept -> gboolean {
        auto* w = static_cast<ScrollWatch*>(d);
        w->idle = 0;
        if (w->callback.fn) w->callback.fn(w->callback.ctx);
        return G_SOURCE_REMOVE;
    }, watch, nullptr);
}

// Whether the widget at (x, y) of `top` lies inside a control below `top`.
bool inside_control(GtkWidget* top, double x, double y)
{
    for (GtkWidget* w = gtk_widget_pick(top, x, y, GTK_PICK_DEFAULT); w && w != top; w = gtk_widget_get_parent(w))
        if (is_control(kind_of(w)) || GTK_IS_BUTTON(w) || GTK_IS_EDITABLE(w)) return true;
    return false;
}

constexpr const char* focus_class = "zezi-list";

// The list that has the keyboard focus shows it, also after a pointer press.
void ensure_focus_style()
{
    static bool installed = false;
    if (!installed)
        installed = add_display_style(
            "scrolledwindow.zezi-list:focus { outline: 2px solid rgba(0, 120, 212, 0.9); outline-offset: "
            "-2px; }");
}

struct CellClick {
    CtxCallback<ZeziXamlCellFn> callback;
    std::int32_t index;
};

void on_cell_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data) noexcept
{
    const auto& click = *static_cast<CellClick*>(data);
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    if (!click.callback.fn) return;
    click.callback.fn(click.callback.ctx, click.index,
                      press_kind((state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0));
    GtkWidget* cell = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (n_press == 2 && !inside_control(cell, x, y)) click.callback.fn(click.callback.ctx, click.index, PressDoubleTap);
}

// The key of the row a cell shows, kept on the cell's widget.
GQuark row_key_quark()
{
    static const GQuark quark = g_quark_from_static_string("zezi-row-key");
    return quark;
}

// What lies under (x, y) of the list (see ListPress).
ListPress press_at(GtkWidget* list, double x, double y)
{
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list));
    ListPress at{.extent = gtk_adjustment_get_upper(adjustment), .offset = gtk_adjustment_get_value(adjustment)};
    for (GtkWidget* w = gtk_widget_pick(list, x, y, GTK_PICK_DEFAULT); w && w != list; w = gtk_widget_get_parent(w)) {
        if (!at.button && GTK_IS_BUTTON(w)) at.button = w;
        if (const auto* key = static_cast<const std::uint64_t*>(g_object_get_qdata(G_OBJECT(w), row_key_quark()))) {
            at.row = *key;
            break;
        }
    }
    return at;
}

// The list claims a press or release its guard keeps from the button, which then
// goes nowhere.
void on_list_press(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data) noexcept
{
    GtkWidget* list = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!static_cast<ClickSequenceGuard*>(data)->press(n_press, press_at(list, x, y)))
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void on_list_release(GtkGestureClick* gesture, int, double x, double y, gpointer data) noexcept
{
    GtkWidget* list = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    if (!static_cast<ClickSequenceGuard*>(data)->release(press_at(list, x, y)))
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

extern "C" {

ZeziXamlHandle zezi_xaml_list_new(ZeziXamlHandle* content) noexcept
{
    ZeziXamlHandle list = zezi_xaml_scroll_new(content, 0);
    GtkWidget* scroll = widget_of(list, Kind::Scroll);
    if (!scroll) return list;
    // Ahead of the rows' own controls, which claim their presses.
    GtkGesture* presses = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses), GTK_PHASE_CAPTURE);
    auto* guard = new ClickSequenceGuard;
    g_signal_connect_data(presses, "pressed", G_CALLBACK(on_list_press), guard,
                          [](gpointer data, GClosure*) noexcept { delete static_cast<ClickSequenceGuard*>(data); },
                          GConnectFlags(0));
    g_signal_connect(presses, "released", G_CALLBACK(on_list_release), guard);
    gtk_widget_add_controller(scroll, GTK_EVENT_CONTROLLER(presses));
    return list;
}

void zezi_xaml_list_on_scroll(ZeziXamlHandle list, uint64_t ctx, ZeziXamlScrollFn on_scroll) noexcept
{
    GtkAdjustment* adjustment = vadjustment_of(list);
    if (!adjustment) return;
    auto* watch = new ScrollWatch{{on_scroll, ctx}};
    g_signal_connect_data(adjustment, "value-changed", G_CALLBACK(on_view_changed), watch,
                          [](gpointer data, GClosure*) noexcept {
                              auto* w = static_cast<ScrollWatch*>(data);
                              if (w->idle) g_source_remove(w->idle);
                              delete w;
                          },
                          GConnectFlags(0));
    g_signal_connect(adjustment, "changed", G_CALLBACK(on_view_changed), watch);
}

void zezi_xaml_list_resize(ZeziXamlHandle element, int32_t width, int32_t height) noexcept
{
    GtkWidget* widget = widget_of(element);
    if (!widget) return;
    const Placement& p = placement_of(widget);
    set_frame(widget, p.x, p.y, width, height);
}

void zezi_xaml_list_scroll_offset(ZeziXamlHandle list, double* offset, double* viewport) noexcept
{
    if (offset) *offset = 0;
    if (viewport) *viewport = 0;
    GtkAdjustment* adjustment = vadjustment_of(list);
    if (!adjustment) return;
    if (offset) *offset = gtk_adjustment_get_value(adjustment);
    if (viewport) *viewport = gtk_adjustment_get_page_size(adjustment);
}

void zezi_xaml_list_cell_click(ZeziXamlHandle cell, uint64_t ctx, int32_t index, ZeziXamlCellFn on_click) noexcept
{
    GtkWidget* widget = widget_of(cell, Kind::Canvas);
    if (!widget) return;
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);  // every button
    connect_owned(click, "pressed", G_CALLBACK(on_cell_pressed), CellClick{{on_click, ctx}, index});
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
}

void zezi_xaml_cell_set_selected(ZeziXamlHandle cell, int32_t selected) noexcept
{
    GtkWidget* widget = widget_of(cell, Kind::Canvas);
    if (!widget) return;
    // No theme resources here: the fixed accent highlight applies.
    canvas_set_background(ZZ_CANVAS(widget), selected != 0 ? 0x660078D4u : 0x00000000u);
}

void zezi_xaml_list_cell_set_row(ZeziXamlHandle cell, uint64_t row_key) noexcept
{
    GtkWidget* widget = widget_of(cell);
    if (!widget) return;
    if (auto* key = static_cast<std::uint64_t*>(g_object_get_qdata(G_OBJECT(widget), row_key_quark()))) {
        *key = row_key;
        return;
    }
    g_object_set_qdata_full(G_OBJECT(widget), row_key_quark(), new std::uint64_t(row_key),
                            [](gpointer key) noexcept { delete static_cast<std::uint64_t*>(key); });
}

void zezi_xaml_list_keynav(ZeziXamlHandle list, uint64_t ctx, ZeziXamlKeyFn on_key) noexcept
{
    GtkWidget* scroll = widget_of(list, Kind::Scroll);
    if (!scroll) return;
    ensure_focus_style();
    gtk_widget_add_css_class(scroll, focus_class);
    gtk_widget_set_focusable(scroll, TRUE);
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double x, double y, gpointer) noexcept {
                         GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g));
                         if (!inside_control(w, x, y)) gtk_widget_grab_focus(w);
                     }),
                     nullptr);
    gtk_widget_add_controller(scroll, GTK_EVENT_CONTROLLER(press));
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_owned(keys, "key-pressed",
                  G_CALLBACK(+[](GtkEventControllerKey* k, guint keyval, guint, GdkModifierType state,
                                 gpointer data) noexcept {
                      const std::int32_t key = list_key_code(keyval);
                      if (key < 0 || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK)) != 0) return gboolean(FALSE);
                      GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(k));
                      GtkRoot* root = gtk_widget_get_root(w);
                      // Only the list's own focus: keys in a row's text box stay there.
                      if (!root || gtk_root_get_focus(root) != w) return gboolean(FALSE);
                      const auto& cb = *static_cast<CtxCallback<ZeziXamlKeyFn>*>(data);
                      return gboolean(cb.fn && cb.fn(cb.ctx, key) != 0);
                  }),
                  CtxCallback<ZeziXamlKeyFn>{on_key, ctx});
    gtk_widget_add_controller(scroll, keys);
}

}  // extern "C"
