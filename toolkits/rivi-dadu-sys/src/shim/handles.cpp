// Handles, kinds and the flat interface's memory conventions.
#include <cstdlib>

#include "shim/drag_drop.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys {

namespace {
GQuark kind_quark()
{
    // The quark is looked up once and reused. GLib keeps the pointer to the text rather than a
    // copy, so it has to be a literal or otherwise live forever.
    static const GQuark quark = g_quark_from_static_string("zezi-kind");
    return quark;
}
}  // namespace

void set_kind(GtkWidget* widget, Kind kind)
{
    g_object_set_qdata(G_OBJECT(widget), kind_quark(), GINT_TO_POINTER(static_cast<int>(kind)));
}

Kind kind_of(GtkWidget* widget)
{
    if (!widget) return Kind::Unknown;
    // A widget that never got a kind has null data, which reads as 0. `Kind::Unknown` must
    // therefore stay 0.
    return static_cast<Kind>(GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(widget), kind_quark())));
}

bool is_control(Kind kind)
{
    switch (kind) {
    case Kind::Button:
    case Kind::Toggle:
    case Kind::Slider:
    case Kind::TextBox:
    case Kind::TextArea:
    case Kind::DropDown:
    case Kind::Scroll:
    case Kind::ProgressBar:
    case Kind::ProgressRing:
        return true;
    // A new kind counts as no control until it is listed above.
    default:
        return false;
    }
}

ZeziXamlHandle make_handle(GtkWidget* widget)
{
    if (!widget) return nullptr;
    // Sinking takes over the floating reference of a fresh widget and adds a reference to one
    // already owned, so either way the cell holds exactly one.
    return new ZeziXamlHandleCell{GTK_WIDGET(g_object_ref_sink(widget))};
}

GtkWidget* widget_of(ZeziXamlHandle handle) { return handle ? handle->widget : nullptr; }

GtkWidget* widget_of(ZeziXamlHandle handle, Kind kind)
{
    GtkWidget* widget = widget_of(handle);
    return widget && kind_of(widget) == kind ? widget : nullptr;
}

ZzCanvas* canvas_of(ZeziXamlHandle handle)
{
    GtkWidget* widget = widget_of(handle, Kind::Canvas);
    return widget ? ZZ_CANVAS(widget) : nullptr;
}

double font_px(GtkWidget* widget)
{
    PangoContext* context = gtk_widget_get_pango_context(widget);
    const PangoFontDescription* font = pango_context_get_font_description(context);
    if (!font) return 0;
    // Pango stores sizes in units of 1/PANGO_SCALE.
    const double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
    if (pango_font_description_get_size_is_absolute(font)) return size;
    const double dpi = pango_cairo_context_get_resolution(context);
    // Points become pixels at 72 points to the inch: 12 pt at 96 dpi gives 12 × 96 / 72 = 16. A
    // context without a resolution reports a negative one, hence the fallback.
    return size * (dpi > 0 ? dpi : 96.0) / 72.0;
}

HandlerSlots& handlers()
{
    static HandlerSlots slots;
    return slots;
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_release(ZeziXamlHandle handle) noexcept
{
    if (!handle) return;
    // This runs while the cell and its widget reference are still intact; only then are both given
    // up. Other handles to the same widget keep their own references.
    transfer_release(handle);
    g_object_unref(handle->widget);
    delete handle;
}

void zezi_xaml_free(void* memory) noexcept { std::free(memory); }

}  // extern "C"
