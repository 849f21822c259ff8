// Pointer gestures of any element: tap (with the secondary click as a context
// request), hold, pan and hover, each one controller per subscription, so a
// kind enabled twice reports twice. Nothing is claimed or marked handled: the
// events go on to the element and its ancestors.
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/input_codes.hpp"

using namespace rivi_dadu_sys;

namespace {

using GestureCallback = CtxCallback<ZeziXamlGestureFn>;

// A null function turns every report into a no-op, so controllers can be attached without a
// handler. What `a` to `d` carry depends on the code; taps and holds put the position in the first
// two and zeros in the rest.
void send(const GestureCallback& cb, const GestureReport& r)
{
    if (cb.fn) cb.fn(cb.ctx, static_cast<std::int32_t>(r.code), r.a, r.b, r.c, r.d);
}

// A subscription's record, owned by its controller; its handlers share it.
template <class State>
struct Subscription {
    GestureCallback callback;
    State state;
};

// Moves the record to the heap and ties its life to the controller, whose data destructor deletes
// it. Call it once per controller: a second call would replace the data under the same key and
// delete the record that connected handlers still point to. The returned pointer is borrowed.
template <class State>
Subscription<State>* own(GtkEventController* controller, Subscription<State> record)
{
    auto* owned = new Subscription<State>(std::move(record));
    g_object_set_data_full(G_OBJECT(controller), "zezi-gesture", owned,
                           [](gpointer p) noexcept { delete static_cast<Subscription<State>*>(p); });
    return owned;
}

struct NoState {};
using Plain = Subscription<NoState>;
using Pan = Subscription<PanTracker>;
using Hover = Subscription<HoverMemory>;

// Two controllers are needed because each click gesture is limited to one button here. Each gets
// its own record with a copy of the callback.
void add_tap(GtkWidget* widget, GestureCallback cb)
{
    GtkGesture* primary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
    // The second click of a double click is a double tap, which is not a tap.
    g_signal_connect(primary, "released", G_CALLBACK(+[](GtkGestureClick*, int n_press, double x, double y, gpointer p) noexcept {
                         // `n_press` counts the clicks of one quick series, so only odd ones
                         // report: a triple click sends a tap for 1, nothing for 2 and another tap
                         // for 3.
                         if (n_press % 2 == 1) send(static_cast<Plain*>(p)->callback, {GestureCode::Tap, x, y, 0, 0});
                     }),
                     own(GTK_EVENT_CONTROLLER(primary), Plain{cb, {}}));
    // The widget takes over the controller here, so there is no unref; the record goes when the
    // controller does.
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(primary));

    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    // Unlike the primary tap this reports on press, not release, and ignores the press count, so
    // each secondary press asks for a context.
    g_signal_connect(secondary, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer p) noexcept {
                         send(static_cast<Plain*>(p)->callback, {GestureCode::SecondaryTap, x, y, 0, 0});
                     }),
                     own(GTK_EVENT_CONTROLLER(secondary), Plain{cb, {}}));
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(secondary));
}

void add_hold(GtkWidget* widget, GestureCallback cb)
{
    GtkGesture* hold = gtk_gesture_long_press_new();
    // GTK emits this once the press has lasted long enough without moving away. Only the start of
    // a hold is reported.
    g_signal_connect(hold, "pressed", G_CALLBACK(+[](GtkGestureLongPress*, double x, double y, gpointer p) noexcept {
                         send(static_cast<Plain*>(p)->callback, {GestureCode::HoldStarted, x, y, 0, 0});
                     }),
                     own(GTK_EVENT_CONTROLLER(hold), Plain{cb, {}}));
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(hold));
}

void add_pan(GtkWidget* widget, GestureCallback cb)
{
    // The 8 stands only until the property read below overwrites it. The desktop's threshold is
    // read once per subscription, so a later change of the setting does not reach an existing pan.
    int threshold = 8;
    g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
    GtkGesture* drag = gtk_gesture_drag_new();
    // The three drag handlers share this one tracker: begin resets it with the start point, update
    // turns offsets into reports, and end closes the gesture.
    Pan* pan = own(GTK_EVENT_CONTROLLER(drag), Pan{cb, PanTracker(threshold)});
    g_signal_connect(drag, "drag-begin", G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer p) noexcept {
                         static_cast<Pan*>(p)->state.begin(x, y);
                     }),
                     pan);
    // GTK gives offsets from the drag's start, not from the previous event: moving from (10, 10)
    // to (13, 14) and then (15, 14) delivers (3, 4) and then (5, 4).
    g_signal_connect(drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag*, double dx, double dy, gpointer p) noexcept {
                         auto* pan = static_cast<Pan*>(p);
                         // An exception must not leave this noexcept handler, which would end the
                         // program. A failure drops the rest of this update's reports, and the
                         // drag goes on.
                         try {
                             for (const GestureReport& r : pan->state.update(dx, dy)) send(pan->callback, r);
                         } catch (...) {
                         }
                     }),
                     pan);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkGestureDrag*, double dx, double dy, gpointer p) noexcept {
                         auto* pan = static_cast<Pan*>(p);
                         // The tracker decides whether the end is worth a report; an empty result
                         // sends nothing.
                         if (auto r = pan->state.end(dx, dy)) send(pan->callback, *r);
                     }),
                     pan);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
}

// Touch contacts do not hover.
bool from_touch(GtkEventController* controller)
{
    GdkDevice* device = gtk_event_controller_get_current_event_device(controller);
    // Without a current event device the event counts as not from touch, so hover is still
    // reported.
    return device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
}

void add_hover(GtkWidget* widget, GestureCallback cb)
{
    GtkEventController* motion = gtk_event_controller_motion_new();
    Hover* hover = own(motion, Hover{cb, {}});
    g_signal_connect(motion, "enter", G_CALLBACK(+[](GtkEventControllerMotion* c, double x, double y, gpointer p) noexcept {
                         auto* hover = static_cast<Hover*>(p);
                         if (!from_touch(GTK_EVENT_CONTROLLER(c))) send(hover->callback, hover->state.enter(x, y));
                     }),
                     hover);
    g_signal_connect(motion, "motion", G_CALLBACK(+[](GtkEventControllerMotion* c, double x, double y, gpointer p) noexcept {
                         auto* hover = static_cast<Hover*>(p);
                         if (!from_touch(GTK_EVENT_CONTROLLER(c))) send(hover->callback, hover->state.move(x, y));
                     }),
                     hover);
    // The leave signal carries no position, so `exit()` has only the shared hover state to work
    // from.
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion* c, gpointer p) noexcept {
                         auto* hover = static_cast<Hover*>(p);
                         if (!from_touch(GTK_EVENT_CONTROLLER(c))) send(hover->callback, hover->state.exit());
                     }),
                     hover);
    gtk_widget_add_controller(widget, motion);
}

}  // namespace

extern "C" {

void zezi_xaml_enable_gesture(ZeziXamlHandle element, uint64_t ctx, int32_t kind, ZeziXamlGestureFn on_gesture) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        const GestureCallback cb{on_gesture, ctx};
        // The raw number becomes a kind first; each case then attaches new controllers without
        // looking for earlier ones.
        switch (gesture_kind(kind)) {
        case GestureKind::Hold: add_hold(widget, cb); break;
        case GestureKind::Pan: add_pan(widget, cb); break;
        case GestureKind::Hover: add_hover(widget, cb); break;
        case GestureKind::Tap: add_tap(widget, cb); break;
        }
    });
}

}  // extern "C"
