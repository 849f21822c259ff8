// The navigation list: a scrolled list box of text rows with section header
// rows. Header rows are disabled and never selectable; the item index counts
// item rows only. Every selection change of the box is reported, the host's
// own (set_items, set_selected) included.
#include <string>
#include <vector>

#include "shim/attached.hpp"
#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/navigation.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {

namespace {

// Both the store in zezi_xaml_navlist_new and the lookup in list_of use this key, on the scrolled
// window rather than on the list box inside it.
constexpr const char* navlist_key = "zezi-navlist";
constexpr int header_min_height = 32;
constexpr double header_font_px = 12;

// `kinds` runs parallel to the box's rows: kinds[i] describes the row at index i, headers
// included. The index conversions rely on that, so rows and kinds must change together.
struct NavList {
    GtkListBox* box = nullptr;
    std::vector<EntryKind> kinds;
    CtxCallback<ZeziXamlSelectFn> on_select{};
};

NavList* list_of(GtkWidget* widget) { return widget ? find_attached<NavList>(widget, navlist_key) : nullptr; }

// `data` is the scrolled window, and the state is looked up again on each signal. A null row means
// the selection was cleared and is reported as -1. With the rows header, item, item, selecting row
// 2 reports item 1.
void on_row_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) noexcept
{
    const NavList* list = list_of(GTK_WIDGET(data));
    if (!list) return;
    const int item = row ? item_at_entry(list->kinds, gtk_list_box_row_get_index(row)) : -1;
    // Copied first, so nothing in `list` is read once the host's code runs.
    const CtxCallback<ZeziXamlSelectFn> callback = list->on_select;
    if (callback.fn) callback.fn(callback.ctx, item);
}

GtkWidget* header_row(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_valign(label, GTK_ALIGN_END);
    PangoAttrList* attributes = pango_attr_list_new();
    // An absolute size is in Pango units, not points: 12 * 1024 = 12288 for 12 pixels.
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(int(header_font_px * PANGO_SCALE)));
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    // The label holds its own reference to the attributes; this drops the one from
    // pango_attr_list_new.
    pango_attr_list_unref(attributes);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), label);
    gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_widget_set_sensitive(row, FALSE);
    gtk_widget_set_size_request(row, -1, header_min_height);
    return row;
}

GtkWidget* item_row(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // The list does not scroll sideways, so a long title has to be able to shrink instead of
    // widening the list.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), label);
    return row;
}

int selected_entry(GtkListBox* box)
{
    GtkListBoxRow* row = gtk_list_box_get_selected_row(box);
    return row ? gtk_list_box_row_get_index(row) : -1;
}

}  // namespace

GtkListBox* nav_list_box_of(GtkWidget* widget)
{
    const NavList* list = list_of(widget);
    return list ? list->box : nullptr;
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

ZeziXamlHandle zezi_xaml_navlist_new(uint64_t ctx, ZeziXamlSelectFn on_select) noexcept
{
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget* box = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(box), GTK_SELECTION_SINGLE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), box);
    NavList& list = attach(scroll, navlist_key, new NavList);
    list.box = GTK_LIST_BOX(box);
    list.on_select = {on_select, ctx};
    g_signal_connect(box, "row-selected", G_CALLBACK(on_row_selected), scroll);
    return make_handle(scroll);
}

void zezi_xaml_navlist_set_items(ZeziXamlHandle navlist, const char* titles, const char* headers) noexcept
{
    NavList* list = list_of(widget_of(navlist));
    if (!list) return;
    // Both texts become owned strings before any row is removed, because a removal can call back
    // into the host.
    const std::vector<std::string> title_lines = nav_lines(text_in(titles));
    const std::vector<std::string> header_lines = nav_lines(text_in(headers));
    // Removing the selected row reports the cleared selection (as -1).
    while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list->box))) gtk_list_box_remove(list->box, row);
    // Replaced while the box is empty and before rows are appended. The clearing above reports a
    // null row, for which the handler does not read `kinds`.
    list->kinds = sectioned_kinds(title_lines, header_lines);
    for (std::size_t i = 0; i < title_lines.size(); ++i) {
        // This test has to match the one in sectioned_kinds. Titles A, B, C with header lines ""
        // and "X" give the rows A, X, B, C.
        if (i < header_lines.size() && !header_lines[i].empty()) gtk_list_box_append(list->box, header_row(header_lines[i]));
        gtk_list_box_append(list->box, item_row(title_lines[i]));
    }
}

void zezi_xaml_navlist_set_selected(ZeziXamlHandle navlist, int32_t index) noexcept
{
    NavList* list = list_of(widget_of(navlist));
    if (!list) return;
    const int entry = entry_of_item(list->kinds, index);
    // Selecting what is already selected makes no callback. A negative or too large index becomes
    // entry -1, which clears the selection.
    if (entry == selected_entry(list->box)) return;
    if (entry < 0) gtk_list_box_unselect_all(list->box);
    else gtk_list_box_select_row(list->box, gtk_list_box_get_row_at_index(list->box, entry));
}

}  // extern "C"
