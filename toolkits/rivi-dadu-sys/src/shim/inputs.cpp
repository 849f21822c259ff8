// Input controls: button, toggle switch, slider, text box and text area. The
// setters that mirror user-editable state compare first and write only a
// difference, so an echo of the user's own change leaves the control alone.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "shim/attached.hpp"
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/icons.hpp"
#include "shim/text_formats.hpp"

using namespace rivi_dadu_sys;

namespace {

// Object data key under which a button holds its own CSS provider, so that the next style call can
// find the old one and remove it.
constexpr const char* style_key = "zezi-button-style";
constexpr const char* area_key = "zezi-text-area";

// Takes alpha from the top byte, then red, green and blue: 0x80FF0000 gives rgba(255,0,0,0.5020).
// fmt ignores the locale here, so the decimal mark stays the dot that CSS needs.
std::string css_rgba(std::uint32_t argb)
{
    return fmt::format("rgba({},{},{},{:.4f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                       ((argb >> 24) & 0xFF) / 255.0);
}

// --- button ---

void on_clicked(GtkButton*, gpointer data) noexcept
{
    auto* cb = static_cast<CtxCallback<ZeziXamlClickFn>*>(data);
    if (cb->fn) cb->fn(cb->ctx);
}

// --- toggle ---

void on_switch_active(GObject* object, GParamSpec*, gpointer data) noexcept
{
    // notify::active also fires for changes made by the program, so a zezi_xaml_toggle_set_on call
    // that flips the switch is reported just like a click.
    auto* cb = static_cast<CtxCallback<ZeziXamlToggleFn>*>(data);
    if (cb->fn) cb->fn(cb->ctx, gtk_switch_get_active(GTK_SWITCH(object)) ? 1 : 0);
}

// --- slider ---

struct SliderRecord {
    CtxCallback<ZeziXamlSliderFn> cb;
    GtkRange* range;  // the owner of the controllers the record is connected to
    // Zero or less means there is no grid, and the user's raw value stands.
    double step;
};

// Reads the value from the range instead of the signal, because the key and drag signals carry
// none. final_value is 0 while the value moves and 1 once a key or the drag is released.
void report_slider(const SliderRecord& r, int final_value)
{
    if (r.cb.fn) r.cb.fn(r.cb.ctx, gtk_range_get_value(r.range), final_value);
}

// Runs for program writes as well as user changes, since value-changed does not tell them apart.
void on_slider_value(GtkRange*, gpointer data) noexcept { report_slider(*static_cast<SliderRecord*>(data), 0); }

// The key is not looked at: any release that reaches the scale sends a final report, even if the
// value did not move.
void on_slider_key_released(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) noexcept
{
    report_slider(*static_cast<SliderRecord*>(data), 1);
}

void on_slider_drag_end(GtkGestureDrag*, double, double, gpointer data) noexcept
{
    report_slider(*static_cast<SliderRecord*>(data), 1);
}

// User changes land on the step grid.
gboolean on_slider_change_value(GtkRange* range, GtkScrollType, double value, gpointer data) noexcept
{
    const double step = static_cast<SliderRecord*>(data)->step;
    // FALSE leaves the change to GTK's default handler, which applies the value as it is.
    if (step <= 0) return FALSE;
    GtkAdjustment* adjustment = gtk_range_get_adjustment(range);
    const double lower = gtk_adjustment_get_lower(adjustment);
    // The grid counts from the lower bound, not from zero: with lower 1, step 5 and value 9, (9 -
    // 1) / 5 = 1.6 rounds to 2 and the range is set to 11. A result past the upper bound is
    // clamped by the range.
    gtk_range_set_value(range, lower + std::round((value - lower) / step) * step);
    // TRUE stops the default handler, which would otherwise write the unrounded value over the
    // snapped one.
    return TRUE;
}

// --- text box ---

void on_entry_changed(GtkEditable* editable, gpointer data) noexcept
{
    auto* cb = static_cast<CtxCallback<ZeziXamlTextFn>*>(data);
    // The string belongs to the entry and may go at its next edit, so a callback that wants to
    // keep the text must copy it.
    if (cb->fn) cb->fn(cb->ctx, gtk_editable_get_text(editable));
}

// --- text area ---

struct TextArea {
    // Both widgets sit inside the overlay that this record is attached to, so they are held
    // without a reference of their own.
    GtkTextView* view = nullptr;
    GtkWidget* placeholder = nullptr;
    // The signal handlers read this at each event, so a change takes effect without reconnecting
    // anything.
    bool selectable = true;
    bool spell_check = false;  // kept; GTK 4.8's text view has no spell checker
};

// The handle of a text area stands for the outer overlay; the record attached there leads to the
// inner view and label. Callers must check for null.
TextArea* area_of(ZeziXamlHandle handle)
{
    GtkWidget* widget = widget_of(handle, Kind::TextArea);
    return widget ? find_attached<TextArea>(widget, area_key) : nullptr;
}

// Copies the whole buffer, hidden text included, and frees the string GTK allocated.
std::string buffer_text(GtkTextBuffer* buffer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out(text);
    g_free(text);
    return out;
}

// Puts the cursor at the later end of the selection. select_range emits mark-set again, which
// brings on_area_mark_set back here; by then the selection is empty, so the nested call does
// nothing and the recursion ends.
void collapse_selection(GtkTextBuffer* buffer)
{
    GtkTextIter start, end;
    if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) gtk_text_buffer_select_range(buffer, &end, &end);
}

// Carries the area along with the caller's function, because a change has to update the
// placeholder as well as be reported.
struct AreaCallback {
    CtxCallback<ZeziXamlTextFn> cb;
    TextArea* area;  // lives as long as the area's widget, which owns the buffer's signals too
};

void on_area_changed(GtkTextBuffer* buffer, gpointer data) noexcept
{
    auto* record = static_cast<AreaCallback*>(data);
    // GTK calls this from C and the function is noexcept, so an exception that got out would end
    // the program.
    try {
        const std::string text = buffer_text(buffer);
        // Done ahead of the callback and even without one, so the placeholder follows the text in
        // every case.
        gtk_widget_set_visible(record->area->placeholder, text.empty());
        // The caller receives normalised line breaks, the same form that
        // zezi_textarea_xaml_set_text compares against.
        if (record->cb.fn) record->cb.fn(record->cb.ctx, normalise_line_breaks(text).c_str());
    } catch (...) {
    }
}

// Selecting by pointer or by keyboard moves the buffer's marks, so this one handler undoes both as
// they happen.
void on_area_mark_set(GtkTextBuffer* buffer, const GtkTextIter*, GtkTextMark*, gpointer data) noexcept
{
    if (!static_cast<TextArea*>(data)->selectable) collapse_selection(buffer);
}

void on_area_secondary_press(GtkGestureClick* gesture, int, double, double, gpointer data) noexcept
{
    // Claiming the press keeps the view's own context menu closed.
    if (!static_cast<TextArea*>(data)->selectable)
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

extern "C" {

ZeziXamlHandle zezi_xaml_button_new(const char* title, uint64_t ctx, ZeziXamlClickFn on_click) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* button = gtk_button_new_with_label(text_in(title).c_str());
        set_kind(button, Kind::Button);
        connect_owned(button, "clicked", G_CALLBACK(on_clicked), CtxCallback<ZeziXamlClickFn>{on_click, ctx});
        return make_handle(button);
    });
}

void zezi_xaml_button_set_title(ZeziXamlHandle handle, const char* title) noexcept
{
    guarded([&] {
        if (GtkWidget* button = widget_of(handle, Kind::Button))
            gtk_button_set_label(GTK_BUTTON(button), text_in(title).c_str());
    });
}

// Style 2 is the theme's suggested look and 3 uses the two given colours; any other value leaves
// the default look. The colours are ignored unless the style is 3.
void zezi_xaml_button_set_style(ZeziXamlHandle handle, int32_t style, uint32_t background_argb,
                                uint32_t foreground_argb) noexcept
{
    guarded([&] {
        GtkWidget* button = widget_of(handle, Kind::Button);
        if (!button) return;
        // Every call starts from the default look.
        gtk_widget_remove_css_class(button, "suggested-action");
        // Style contexts of single widgets are deprecated in newer GTK 4 releases; the macros
        // silence the warning for this block alone.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStyleContext* context = gtk_widget_get_style_context(button);
        // Stealing takes the provider without running its destroy notify, so the reference passes
        // to this code. The provider must still be alive when it is removed from the context; only
        // then is the reference dropped.
        if (auto* old = static_cast<GtkStyleProvider*>(g_object_steal_data(G_OBJECT(button), style_key))) {
            gtk_style_context_remove_provider(context, old);
            g_object_unref(old);
        }
        if (style == 2) {
            gtk_widget_add_css_class(button, "suggested-action");
        } else if (style == 3) {
            GtkCssProvider* provider = gtk_css_provider_new();
            // A provider added to a widget's own context styles that widget alone, so the plain
            // button selector does not reach other buttons. The background shorthand also resets
            // the theme's background image, which would otherwise cover the colour.
            const std::string css = fmt::format("button {{ background: {}; color: {}; }}",
                                                css_rgba(background_argb), css_rgba(foreground_argb));
            gtk_css_provider_load_from_data(provider, css.c_str(), -1);
            gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            // Hands the creation reference to the button, which drops it when it goes away unless
            // a later style call steals it first.
            g_object_set_data_full(G_OBJECT(button), style_key, provider, g_object_unref);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    });
}

// Swaps the button's child for a box with the icon, the title or both. A later
// zezi_xaml_button_set_title replaces that box with a plain label, so the icon is lost then.
int32_t zezi_xaml_button_set_content(ZeziXamlHandle handle, const char* title, const char* glyph, const char* image,
                                     const char* vector, int32_t icon_only) noexcept
{
    return guarded(0, [&]() -> int32_t {
        GtkWidget* button = widget_of(handle, Kind::Button);
        if (!button) return 0;
        const std::string text = text_in(title);
        GtkWidget* icon = icon_from_spec(text_in(glyph), text_in(vector), text_in(image));
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (icon) gtk_box_append(GTK_BOX(box), icon);
        // Without an icon the title shows, whatever icon_only says.
        if (icon_only == 0 || !icon) gtk_box_append(GTK_BOX(box), gtk_label_new(text.c_str()));
        gtk_button_set_child(GTK_BUTTON(button), box);
        // The title is set as the accessible name in every case, since with an icon alone there is
        // no visible text for a screen reader. The -1 ends the property list.
        gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
        // Null clears a tooltip left by an earlier icon-only call.
        gtk_widget_set_tooltip_text(button, icon_only != 0 && icon ? text.c_str() : nullptr);
        return 0;
    });
}

ZeziXamlHandle zezi_xaml_toggle_new(int32_t on, uint64_t ctx, ZeziXamlToggleFn on_toggle) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* toggle = gtk_switch_new();
        set_kind(toggle, Kind::Toggle);
        // Set before the signal is connected, so the starting state is not reported as a change.
        gtk_switch_set_active(GTK_SWITCH(toggle), on != 0);
        connect_owned(toggle, "notify::active", G_CALLBACK(on_switch_active),
                      CtxCallback<ZeziXamlToggleFn>{on_toggle, ctx});
        return make_handle(toggle);
    });
}

void zezi_xaml_toggle_set_on(ZeziXamlHandle handle, int32_t on) noexcept
{
    guarded([&] {
        GtkWidget* toggle = widget_of(handle, Kind::Toggle);
        // Both sides are reduced to bool, so any non-zero value matches a switch that is on.
        if (toggle && bool(gtk_switch_get_active(GTK_SWITCH(toggle))) != (on != 0))
            gtk_switch_set_active(GTK_SWITCH(toggle), on != 0);
    });
}

ZeziXamlHandle zezi_xaml_slider_new(double value, double minimum, double maximum, double step, uint64_t ctx,
                                    ZeziXamlSliderFn on_change) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, nullptr);
        set_kind(scale, Kind::Slider);
        GtkRange* range = GTK_RANGE(scale);
        // GTK refuses a range whose maximum lies below its minimum, so the maximum is raised: 10
        // to 5 becomes 10 to 10, a slider with a single value.
        gtk_range_set_range(range, minimum, std::max(minimum, maximum));
        if (step > 0) gtk_range_set_increments(range, step, step);
        gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
        // Comes after the range, which clamps it, and before the signals, so it is not reported.
        // It is not snapped either: only user input goes through change-value.
        gtk_range_set_value(range, value);
        const SliderRecord record{{on_change, ctx}, range, step};
        connect_owned(scale, "value-changed", G_CALLBACK(on_slider_value), record);
        connect_owned(scale, "change-value", G_CALLBACK(on_slider_change_value), record);
        GtkEventController* keys = gtk_event_controller_key_new();
        connect_owned(keys, "key-released", G_CALLBACK(on_slider_key_released), record);
        gtk_widget_add_controller(scale, keys);
        // The range's own drag gesture ends when the pointer lets go of the thumb or the trough.
        GListModel* controllers = gtk_widget_observe_controllers(scale);
        for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
            // g_list_model_get_item returns a new reference, so each controller is released at the
            // end of its pass, whether or not it was connected.
            GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
            if (GTK_IS_GESTURE_DRAG(controller))
                connect_owned(controller, "drag-end", G_CALLBACK(on_slider_drag_end), record);
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        return make_handle(scale);
    });
}

// A write that changes the value fires value-changed, so the caller hears it back with final_value
// 0. The step grid is not applied here.
void zezi_xaml_slider_set_value(ZeziXamlHandle handle, double value) noexcept
{
    guarded([&] {
        GtkWidget* scale = widget_of(handle, Kind::Slider);
        if (!scale) return;
        const double current = gtk_range_get_value(GTK_RANGE(scale));
        // A NaN on either side counts as a difference.
        if (!(current == value)) gtk_range_set_value(GTK_RANGE(scale), value);
    });
}

ZeziXamlHandle zezi_xaml_textbox_new(const char* text, const char* placeholder, uint64_t ctx,
                                     ZeziXamlTextFn on_change) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* entry = gtk_entry_new();
        set_kind(entry, Kind::TextBox);
        // The first text goes in before the signal is connected, so on_change does not hear it.
        gtk_editable_set_text(GTK_EDITABLE(entry), text_in(text).c_str());
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), text_in(placeholder).c_str());
        connect_owned(entry, "changed", G_CALLBACK(on_entry_changed), CtxCallback<ZeziXamlTextFn>{on_change, ctx});
        return make_handle(entry);
    });
}

void zezi_xaml_textbox_set_text(ZeziXamlHandle handle, const char* text) noexcept
{
    guarded([&] {
        GtkWidget* entry = widget_of(handle, Kind::TextBox);
        if (!entry) return;
        const std::string wanted = text_in(text);
        // Setting the text replaces all of it and disturbs the cursor and selection, so an equal
        // text must not be written while the user types.
        if (wanted != gtk_editable_get_text(GTK_EDITABLE(entry))) gtk_editable_set_text(GTK_EDITABLE(entry), wanted.c_str());
    });
}

void zezi_xaml_textbox_set_placeholder(ZeziXamlHandle handle, const char* text) noexcept
{
    guarded([&] {
        if (GtkWidget* entry = widget_of(handle, Kind::TextBox))
            gtk_entry_set_placeholder_text(GTK_ENTRY(entry), text_in(text).c_str());
    });
}

ZeziXamlHandle zezi_textarea_xaml_new(const char* placeholder, const char* text, uint64_t ctx,
                                      ZeziXamlTextFn on_change) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        // GtkTextView has no placeholder: a label over it, shown while the text is empty.
        GtkWidget* overlay = gtk_overlay_new();
        set_kind(overlay, Kind::TextArea);
        // Attached to the overlay because that is the widget the handle stands for and where
        // area_of looks.
        auto* area = &attach(overlay, area_key, new TextArea);
        GtkWidget* scroller = gtk_scrolled_window_new();
        // There is no sideways scrolling: the view wraps lines instead, inside a word if the word
        // is too long for the width.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        area->view = GTK_TEXT_VIEW(gtk_text_view_new());
        gtk_text_view_set_wrap_mode(area->view, GTK_WRAP_WORD_CHAR);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(area->view));
        gtk_overlay_set_child(GTK_OVERLAY(overlay), scroller);
        area->placeholder = gtk_label_new(text_in(placeholder).c_str());
        gtk_widget_add_css_class(area->placeholder, "dim-label");
        // Lets clicks through to the text view below; otherwise the label would catch the press
        // that should place the cursor.
        gtk_widget_set_can_target(area->placeholder, FALSE);
        gtk_widget_set_halign(area->placeholder, GTK_ALIGN_START);
        gtk_widget_set_valign(area->placeholder, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area->placeholder);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(area->view);
        const std::string initial = text_in(text);
        // Filled before the signals are connected, so the first text is not reported. For the same
        // reason on_area_changed does not run, and the placeholder's visibility has to be set by
        // hand next.
        if (!initial.empty()) gtk_text_buffer_set_text(buffer, initial.c_str(), int(initial.size()));
        gtk_widget_set_visible(area->placeholder, initial.empty());
        connect_owned(buffer, "changed", G_CALLBACK(on_area_changed), AreaCallback{{on_change, ctx}, area});
        g_signal_connect(buffer, "mark-set", G_CALLBACK(on_area_mark_set), area);
        GtkGesture* secondary = gtk_gesture_click_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
        // In the capture phase this gesture sees the press before the view's own gestures do, so
        // claiming it comes early enough to hold back the menu.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(secondary), GTK_PHASE_CAPTURE);
        g_signal_connect(secondary, "pressed", G_CALLBACK(on_area_secondary_press), area);
        gtk_widget_add_controller(GTK_WIDGET(area->view), GTK_EVENT_CONTROLLER(secondary));
        return make_handle(overlay);
    });
}

void zezi_textarea_xaml_set_text(ZeziXamlHandle handle, const char* text) noexcept
{
    guarded([&] {
        TextArea* area = area_of(handle);
        if (!area) return;
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(area->view);
        const std::string wanted = text_in(text);
        // Only the buffer's side is normalised, so a wanted text with another form of line break
        // counts as different and is written. A write runs on_area_changed, which updates the
        // placeholder and reports the text back.
        if (normalise_line_breaks(buffer_text(buffer)) != wanted)
            gtk_text_buffer_set_text(buffer, wanted.c_str(), int(wanted.size()));
    });
}

// Limits the user only; zezi_textarea_xaml_set_text still changes a text that is not editable.
void zezi_textarea_xaml_set_flag1(ZeziXamlHandle handle, int32_t editable) noexcept
{
    guarded([&] {
        if (TextArea* area = area_of(handle)) gtk_text_view_set_editable(area->view, editable != 0);
    });
}

void zezi_textarea_xaml_set_flag2(ZeziXamlHandle handle, int32_t selectable) noexcept
{
    guarded([&] {
        TextArea* area = area_of(handle);
        if (!area) return;
        // The flag is stored before the selection is dropped. This call clears a selection that
        // already exists, and on_area_mark_set prevents later ones.
        area->selectable = selectable != 0;
        if (!area->selectable) collapse_selection(gtk_text_view_get_buffer(area->view));
    });
}

void zezi_textarea_xaml_set_flag3(ZeziXamlHandle handle, int32_t spell_check) noexcept
{
    guarded([&] {
        if (TextArea* area = area_of(handle)) area->spell_check = spell_check != 0;
    });
}

}  // extern "C"
