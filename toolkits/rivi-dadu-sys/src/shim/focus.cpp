// Focus reports of any element: gained 1, lost 0, and Enter in a text box or text area 2.
#include "shim/callbacks.hpp"
#include "shim/host.hpp"

using namespace rivi_dadu_sys;

namespace {

using FocusCallback = CtxCallback<ZeziXamlFocusFn>;

// The data pointer must be the FocusCallback registered with the signal; a null function makes the
// report a no-op.
void report_focus(gpointer data, int code)
{
    const auto& cb = *static_cast<FocusCallback*>(data);
    if (cb.fn) cb.fn(cb.ctx, code);
}

}  // namespace

extern "C" {

// Each call adds new controllers, so a second call for the same element reports every change
// twice. GTK's focus controller also covers descendants, so a composite control reports focus
// landing on its inner parts.
void zezi_xaml_enable_focus(ZeziXamlHandle element, uint64_t ctx, ZeziXamlFocusFn on_focus) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        GtkEventController* focus = gtk_event_controller_focus_new();
        connect_owned(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer data) noexcept {
                          report_focus(data, 1);
                      }),
                      FocusCallback{on_focus, ctx});
        connect_owned(focus, "leave", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer data) noexcept {
                          report_focus(data, 0);
                      }),
                      FocusCallback{on_focus, ctx});
        // The widget takes ownership of the controller here, so it is not released by this code.
        gtk_widget_add_controller(widget, focus);
        if (kind_of(widget) != Kind::TextBox && kind_of(widget) != Kind::TextArea) return;
        // Enter is reported and still goes on to the box.
        GtkEventController* keys = gtk_event_controller_key_new();
        // In the capture phase the outer widget sees the key before the inner text widget, which
        // may consume Enter itself.
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        connect_owned(keys, "key-pressed",
                      G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType,
                                     gpointer data) noexcept {
                          if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) report_focus(data, 2);
                          // FALSE marks the key as unhandled, so GTK carries on delivering it.
                          return gboolean(FALSE);
                      }),
                      FocusCallback{on_focus, ctx});
        gtk_widget_add_controller(widget, keys);
    });
}

}  // extern "C"
