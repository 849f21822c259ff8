// Pickers (drop-down, segmented row, inline radio column) and progress
// indicators. Creating or refilling a picker selects before its handlers are
// attached, so creation never reports a selection.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shim/attached.hpp"
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/text_formats.hpp"

using namespace rivi_dadu_sys;

namespace {

// Stays attached to the widget so that a refill can rebuild the buttons with the style and
// callback given at creation. Its presence is also what `zezi_picker_xaml_set_items` goes by: a
// widget without a record is left alone.
struct PickerRecord {
    std::uint32_t style = 0;
    CtxCallback<ZeziXamlSelectFn> cb{};
};

// Shared by the buttons of one segmented row: the buttons, and the flag that
// keeps their handlers from reacting to the row's own changes.
struct SegmentGroup {
    std::vector<GtkToggleButton*> buttons;  // owned by the row
    // True while a handler switches buttons itself; the "toggled" signals this raises come back
    // into the same handler and return at once.
    bool busy = false;
};

struct SegmentHandler {
    // Each button's handler holds a share of the group, so the flag and the list last as long as
    // one handler does.
    std::shared_ptr<SegmentGroup> group;
    std::size_t index = 0;
    CtxCallback<ZeziXamlSelectFn> cb{};
};

struct RadioHandler {
    int index = 0;
    CtxCallback<ZeziXamlSelectFn> cb{};
};

constexpr const char* picker_key = "zezi-picker";
// The integer is packed into the data pointer itself, so nothing is allocated and nothing has to
// be freed.
constexpr const char* progress_key = "zezi-progress-value";

PickerRecord* record_of(GtkWidget* widget) { return widget ? find_attached<PickerRecord>(widget, picker_key) : nullptr; }

// The property notification comes for changes made by the program as well as by the user. GTK's
// "nothing selected" position is passed on as -1, the same way a negative index means no selection
// on the way in.
void on_dropdown_selected(GObject* object, GParamSpec*, gpointer data) noexcept
{
    auto* cb = static_cast<CtxCallback<ZeziXamlSelectFn>*>(data);
    const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(object));
    if (cb->fn) cb->fn(cb->ctx, selected == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int32_t>(selected));
}

// Makes independent toggle buttons act as a single choice. With segment 0 checked, a click on
// segment 2 turns 2 on, this handler turns 0 off under `busy`, and the callback gets 2 once.
void on_segment_toggled(GtkToggleButton* button, gpointer data) noexcept
{
    auto* handler = static_cast<SegmentHandler*>(data);
    SegmentGroup& group = *handler->group;
    if (group.busy) return;
    group.busy = true;
    if (gtk_toggle_button_get_active(button)) {
        for (GtkToggleButton* other : group.buttons)
            if (other != button) gtk_toggle_button_set_active(other, FALSE);
        // Cleared before the callback runs, so that a selection made from inside the callback is
        // handled like any other instead of being ignored.
        group.busy = false;
        if (handler->cb.fn) handler->cb.fn(handler->cb.ctx, static_cast<int32_t>(handler->index));
    } else {
        // The checked segment stays checked when clicked again.
        gtk_toggle_button_set_active(button, TRUE);
        group.busy = false;
    }
}

// A change within a radio group toggles two buttons, the one going off and the one coming on. Only
// the active one reports, so the callback runs once per change.
void on_radio_toggled(GtkCheckButton* button, gpointer data) noexcept
{
    auto* handler = static_cast<RadioHandler*>(data);
    if (gtk_check_button_get_active(button) && handler->cb.fn) handler->cb.fn(handler->cb.ctx, handler->index);
}

// The caller gets the list with one reference and must either pass that on or release it.
GtkStringList* string_list(const std::vector<std::string>& labels)
{
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const std::string& label : labels) gtk_string_list_append(list, label.c_str());
    return list;
}

// Takes the first child again each time, since a removed child no longer has siblings to walk on
// from.
void clear_panel(GtkWidget* panel)
{
    while (GtkWidget* child = gtk_widget_get_first_child(panel)) gtk_box_remove(GTK_BOX(panel), child);
}

// Replaces the row's buttons and gives them a new group. A `selected` that matches no index, such
// as -1, leaves all segments off.
void fill_segmented(GtkWidget* panel, const std::vector<std::string>& labels, int selected, const PickerRecord& r)
{
    clear_panel(panel);
    auto group = std::make_shared<SegmentGroup>();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* button = gtk_toggle_button_new_with_label(labels[i].c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), static_cast<int>(i) == selected);
        group->buttons.push_back(GTK_TOGGLE_BUTTON(button));
        gtk_box_append(GTK_BOX(panel), button);
    }
    // Connected in a second pass, when the group is complete and the initial state is set:
    // activating a button above therefore reaches no handler.
    for (std::size_t i = 0; i < group->buttons.size(); ++i)
        connect_owned(group->buttons[i], "toggled", G_CALLBACK(on_segment_toggled), SegmentHandler{group, i, r.cb});
}

// Rebuilds the column as one radio group, led by the first button. Each button joins the group
// before it may be activated, so GTK keeps at most one checked.
void fill_inline(GtkWidget* panel, const std::vector<std::string>& labels, int selected, const PickerRecord& r)
{
    clear_panel(panel);
    GtkCheckButton* leader = nullptr;  // one radio group per picker
    for (std::size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* button = gtk_check_button_new_with_label(labels[i].c_str());
        if (leader) gtk_check_button_set_group(GTK_CHECK_BUTTON(button), leader);
        else leader = GTK_CHECK_BUTTON(button);
        // Set before this button's own handler is connected. The earlier buttons have handlers
        // already, but none of them is active, so none toggles and nothing is reported.
        if (static_cast<int>(i) == selected) gtk_check_button_set_active(GTK_CHECK_BUTTON(button), TRUE);
        connect_owned(button, "toggled", G_CALLBACK(on_radio_toggled), RadioHandler{static_cast<int>(i), r.cb});
        gtk_box_append(GTK_BOX(panel), button);
    }
}

// Both tests are needed: in GTK 4 a check button is not a kind of toggle button. Any other child
// counts as unchecked.
bool child_checked(GtkWidget* child)
{
    if (GTK_IS_CHECK_BUTTON(child)) return gtk_check_button_get_active(GTK_CHECK_BUTTON(child));
    if (GTK_IS_TOGGLE_BUTTON(child)) return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(child));
    return false;
}

}  // namespace

extern "C" {

// Style 0 makes a drop-down, 1 a segmented row and any other value a radio column. A negative
// `selected` starts with no choice in all three.
ZeziXamlHandle zezi_picker_xaml_new(uint32_t style, const char* items, int32_t selected, uint64_t ctx,
                                    ZeziXamlSelectFn on_select) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        const std::vector<std::string> labels = split_lines(text_in(items));
        auto* record = new PickerRecord{style, {on_select, ctx}};
        GtkWidget* widget = nullptr;
        if (style == 0) {
            // The drop-down takes over the new list's reference here, so there is no unref, unlike
            // in `zezi_picker_xaml_set_items`.
            widget = gtk_drop_down_new(G_LIST_MODEL(string_list(labels)), nullptr);
            set_kind(widget, Kind::DropDown);
            gtk_drop_down_set_selected(GTK_DROP_DOWN(widget),
                                       selected < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(selected));
            connect_owned(widget, "notify::selected", G_CALLBACK(on_dropdown_selected), record->cb);
        } else if (style == 1) {
            widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_add_css_class(widget, "linked");
            set_kind(widget, Kind::Segmented);
            fill_segmented(widget, labels, selected, *record);
        } else {
            widget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            set_kind(widget, Kind::Inline);
            fill_inline(widget, labels, selected, *record);
        }
        attach(widget, picker_key, record);
        return make_handle(widget);
    });
}

// Keeps the selection by position, not by label: the old index is read first, then limited to the
// new list. A picker that had no selection ends up on its first entry.
void zezi_picker_xaml_set_items(ZeziXamlHandle handle, const char* items) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(handle);
        const PickerRecord* record = record_of(widget);
        if (!record) return;
        const std::vector<std::string> labels = split_lines(text_in(items));
        const int last = static_cast<int>(labels.size()) - 1;
        if (kind_of(widget) == Kind::DropDown) {
            GtkDropDown* dropdown = GTK_DROP_DOWN(widget);
            // Read before the model is replaced, because a new model can change the selected
            // position.
            const guint current = gtk_drop_down_get_selected(dropdown);
            const int previous = current == GTK_INVALID_LIST_POSITION ? -1 : static_cast<int>(current);
            GtkStringList* list = string_list(labels);
            gtk_drop_down_set_model(dropdown, G_LIST_MODEL(list));
            // `gtk_drop_down_set_model` takes its own reference, so the one from `string_list` is
            // released here.
            g_object_unref(list);
            // An empty list is skipped, as `std::clamp` needs its upper bound to be no lower than
            // 0. With three labels `last` is 2, so a previous 5 becomes 2 and a previous -1
            // becomes 0.
            if (last >= 0) gtk_drop_down_set_selected(dropdown, static_cast<guint>(std::clamp(previous, 0, last)));
            return;
        }
        int checked = 0;
        int index = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (child_checked(child)) checked = index;
            ++index;
        }
        // The upper limit is applied first. With three labels a checked 4 becomes 2; with no
        // labels `last` is -1 and the result is 0, which matches no button as none is made.
        const int selected = std::max(std::min(checked, last), 0);
        if (record->style == 1) fill_segmented(widget, labels, selected, *record);
        else fill_inline(widget, labels, selected, *record);
    });
}

// The buttons' handlers stay connected here, so activating a button that was off runs them: a
// segmented row relies on this to turn its other segments off.
void zezi_picker_xaml_set_selected(ZeziXamlHandle handle, int32_t index) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(handle);
        const Kind kind = kind_of(widget);
        if (kind == Kind::DropDown) {
            GtkDropDown* dropdown = GTK_DROP_DOWN(widget);
            const guint wanted = index < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(index);
            // Setting the position only when it differs spares a needless change.
            if (gtk_drop_down_get_selected(dropdown) != wanted) gtk_drop_down_set_selected(dropdown, wanted);
            return;
        }
        if (kind != Kind::Segmented && kind != Kind::Inline) return;
        // Counts children from 0, so a negative index or one past the end matches none and the
        // checked button stays as it is.
        int i = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child), ++i) {
            if (i != index) continue;
            if (GTK_IS_CHECK_BUTTON(child)) gtk_check_button_set_active(GTK_CHECK_BUTTON(child), TRUE);
            else if (GTK_IS_TOGGLE_BUTTON(child)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(child), TRUE);
        }
    });
}

// A zero `determinate` gives a running spinner and ignores `value`. Otherwise `value` is in
// thousandths: 250 fills a quarter of the bar, and values below 0 or above 1000 are held at its
// ends.
ZeziXamlHandle zezi_xaml_progress_new(int32_t determinate, int32_t value) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        if (determinate == 0) {
            GtkWidget* spinner = gtk_spinner_new();
            set_kind(spinner, Kind::ProgressRing);
            gtk_spinner_start(GTK_SPINNER(spinner));
            return make_handle(spinner);
        }
        GtkWidget* bar = gtk_progress_bar_new();
        set_kind(bar, Kind::ProgressBar);
        g_object_set_data(G_OBJECT(bar), progress_key, GINT_TO_POINTER(value));
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(value / 1000.0, 0.0, 1.0));
        return make_handle(bar);
    });
}

void zezi_xaml_progress_set_value(ZeziXamlHandle handle, int32_t value) noexcept
{
    guarded([&] {
        GtkWidget* bar = widget_of(handle, Kind::ProgressBar);
        // Compares with the value as last given, not with the clamped fraction, and skips the
        // redraw when they are equal.
        if (!bar || GPOINTER_TO_INT(g_object_get_data(G_OBJECT(bar), progress_key)) == value) return;
        g_object_set_data(G_OBJECT(bar), progress_key, GINT_TO_POINTER(value));
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(value / 1000.0, 0.0, 1.0));
    });
}

}  // extern "C"
