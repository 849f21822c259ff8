// The navigation view: GTK has no such widget, so it is composed here (see
// navigation.hpp). The pane's display state and the frames come from
// nav_model; this file only mirrors them into widgets.
//
// Selection: every change of the selected entry goes through select_entry,
// which reports an item only while no menu update or programmatic selection
// runs (the process-wide mute counter), so callers' own changes never echo.
//
// Keyboard: only one item entry can take the focus (the Tab stop, following the
// selection); Up, Down, Page Up, Page Down, Home and End move the selection
// through the items as a click does, and the focus with it.
//
// Long menus: a library of thousands of feeds would make tens of thousands of
// widgets to lay out and draw on every change. A vertical menu builds only the
// entries within a page of its visible part (plus the selected entry and the
// Tab stop); each run of other entries is one spacer of the height they would
// take, so the scroll range stays as if all were built. Scrolling builds the
// entries coming near and drops those far away, about a page of each a frame.
//
// Sidebars: views made with flags 0 are listed for zezi_xaml_toggle_sidebar.
// The list holds weak references, so a released view leaves it at once.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "shim/attached.hpp"
#include "shim/composed.hpp"
#include "shim/host.hpp"
#include "shim/icons.hpp"
#include "shim/menus.hpp"
#include "shim/navigation.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {

namespace {

constexpr const char* nav_key = "zezi-nav";
constexpr const char* selected_class = "zezi-nav-selected";
constexpr const char* keys_class = "zezi-nav-keys";  // on the menu while the keys move the selection
constexpr int trailing_icon_size = 14;
constexpr int item_icon_size = 16;
constexpr int menu_spacing = 2;
// Before its first layout a menu builds the entries of this much of its height.
constexpr double unlaid_page = 1500;

int g_select_mute = 0;

// Raised while the host changes a selection itself.
struct SelectionMute {
    SelectionMute() { ++g_select_mute; }
    ~SelectionMute() { --g_select_mute; }
    SelectionMute(const SelectionMute&) = delete;
    SelectionMute& operator=(const SelectionMute&) = delete;
};

std::vector<GtkWidget*>& sidebar_navs()
{
    // Never destroyed: views finalised during exit still unregister here.
    static auto* navs = new std::vector<GtkWidget*>;
    return *navs;
}

void forget_sidebar(gpointer, GObject* gone) noexcept { std::erase(sidebar_navs(), reinterpret_cast<GtkWidget*>(gone)); }

void ensure_style()
{
    static bool installed = false;
    if (!installed)
        installed = add_display_style(
            "button.zezi-nav-item { padding: 6px 12px; }"
            "button.zezi-nav-item.zezi-nav-selected { background-color: rgba(0, 120, 212, 0.4); }"
            // The selection is the one highlighted entry: not also the one a still
            // pointer rests on (the one it clicked) as the keys move away from it.
            ".zezi-nav-keys button.zezi-nav-item:hover:not(.zezi-nav-selected) { background-color: transparent; }"
            "button.zezi-nav-item:focus-visible { outline: 2px solid rgba(0, 120, 212, 0.9);"
            " outline-offset: -2px; }");
}

NavView* nav_of(ZeziXamlHandle handle) { return nav_view_of(widget_of(handle)); }

std::vector<EntryKind> kinds_of(const NavView& view)
{
    std::vector<EntryKind> kinds;
    kinds.reserve(view.entries.size());
    for (const NavMenuEntry& entry : view.entries) kinds.push_back(entry.kind);
    return kinds;
}

// ---- Building entries ------------------------------------------------------------

GtkWidget* item_icon(const NavItemSpec& item)
{
    if (!item.icon_vector.empty())
        if (GtkWidget* icon =
                vector_path_icon(item.icon_vector, applied_tint(item.icon_tint), item_icon_size))
            return icon;
    if (!item.icon_image.empty())
        return bitmap_icon(item.icon_image, applied_tint(item.icon_tint), std::nullopt);
    return nullptr;
}

GtkWidget* trailing_icon(const NavItemSpec& item)
{
    if (!item.trailing_vector.empty())
        if (GtkWidget* icon =
                vector_path_icon(item.trailing_vector, applied_tint(item.trailing_tint), trailing_icon_size))
            return icon;
    if (!item.trailing_image.empty())
        return bitmap_icon(item.trailing_image, applied_tint(item.trailing_tint), trailing_icon_size);
    return nullptr;
}

GtkWidget* title_label(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    return label;
}

void build_header(NavMenuEntry& entry, const std::string& text)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* label = title_label(text);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_top(label, 8);
    gtk_widget_set_margin_bottom(label, 4);
    gtk_box_append(GTK_BOX(box), label);
    entry.widget = box;
    entry.text = label;
    entry.title = label;
}

// Puts the item's icon at the start of the entry's row.
void place_icon(NavMenuEntry& entry, const NavItemSpec& item)
{
    entry.icon = item_icon(item);
    if (!entry.icon) return;
    gtk_widget_set_valign(entry.icon, GTK_ALIGN_CENTER);
    gtk_box_prepend(GTK_BOX(gtk_widget_get_parent(entry.text)), entry.icon);
}

// Puts the item's trailing icon right after its title.
void place_trailing(NavMenuEntry& entry, const NavItemSpec& item)
{
    entry.trailing = trailing_icon(item);
    if (!entry.trailing) return;
    gtk_widget_set_valign(entry.trailing, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(entry.trailing, 8);
    gtk_box_insert_child_after(GTK_BOX(entry.text), entry.trailing, entry.title);
}

void set_badge(const NavMenuEntry& entry)
{
    // Most badges stay as they are; an equal text would still be laid out anew.
    if (entry.badge_text != gtk_label_get_text(GTK_LABEL(entry.badge)))
        gtk_label_set_text(GTK_LABEL(entry.badge), entry.badge_text.c_str());
    gtk_widget_set_visible(entry.badge, !entry.badge_text.empty());
}

void on_item_clicked(GtkButton* button, gpointer data) noexcept;

void build_item(NavMenuEntry& entry, const NavItemSpec& item, GtkWidget* view)
{
    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_add_css_class(button, "zezi-nav-item");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    // The title, then the trailing icon and the badge, all hidden together by a narrow pane.
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = title_label(item.title);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(text), label);
    GtkWidget* badge = gtk_label_new("");
    gtk_widget_add_css_class(badge, "dim-label");
    gtk_widget_add_css_class(badge, "numeric");
    gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(badge, 8);
    gtk_widget_set_visible(badge, FALSE);
    gtk_box_append(GTK_BOX(text), badge);
    gtk_box_append(GTK_BOX(row), text);
    gtk_button_set_child(GTK_BUTTON(button), row);
    gtk_widget_set_focusable(button, FALSE);  // until it becomes the Tab stop
    g_signal_connect(button, "clicked", G_CALLBACK(on_item_clicked), view);
    entry.widget = button;
    entry.text = text;
    entry.badge = badge;
    entry.title = label;
    place_icon(entry, item);
    place_trailing(entry, item);
    set_badge(entry);
    if (!entry.menu.empty()) set_widget_context_menu(button, entry.menu);
}

// What the pane's look asks of an entry.
void apply_look(const NavMenuEntry& entry, const PaneLook& look, bool headers)
{
    if (entry.kind == EntryKind::Header) gtk_widget_set_visible(entry.widget, headers);
    gtk_widget_set_visible(entry.text, look.labels);
    // A top menu packs its items; a column stretches them to the pane's width.
    if (entry.kind == EntryKind::Item) gtk_widget_set_hexpand(entry.text, !look.menu_on_top);
}

// Gives entry `index` its widgets; placing them in the menu is left to place_entries.
void build_entry(NavView& view, std::size_t index)
{
    NavMenuEntry& entry = view.entries[index];
    if (entry.widget) return;
    const NavItemSpec& item = view.items[entry.item];
    if (entry.kind == EntryKind::Header)
        build_header(entry, item.header);
    else
        build_item(entry, item, view.view);
    apply_look(entry, pane_look(view.pane_state), headers_shown(view.pane_state.display));
}

// Takes entry `index`'s widgets out of the menu, which releases them with all
// they hold; what the entry shows stays for its next build.
void drop_entry(NavView& view, std::size_t index)
{
    NavMenuEntry& entry = view.entries[index];
    if (!entry.widget) return;
    gtk_box_remove(GTK_BOX(view.menu), entry.widget);
    entry.widget = entry.text = entry.badge = entry.title = entry.icon = entry.trailing = nullptr;
}

// ---- Entries in view --------------------------------------------------------------

// Each entry's height as its kind was last measured (0 for a hidden header).
std::vector<int> entry_heights(const NavView& view)
{
    const bool headers = headers_shown(view.pane_state.display);
    std::vector<int> heights;
    heights.reserve(view.entries.size());
    for (const NavMenuEntry& entry : view.entries)
        heights.push_back(entry.kind == EntryKind::Header ? (headers ? view.header_height : 0)
                                                          : view.item_height);
    return heights;
}

// Puts `widget` into the menu right after `before` (the start for null).
void place_after(NavView& view, GtkWidget* widget, GtkWidget* before)
{
    if (gtk_widget_get_parent(widget) != view.menu)
        gtk_box_insert_child_after(GTK_BOX(view.menu), widget, before);
    else if (gtk_widget_get_prev_sibling(widget) != before)
        gtk_box_reorder_child_after(GTK_BOX(view.menu), widget, before);
}

// Lays the built entries out in order, a spacer for each run of others.
void place_entries(NavView& view)
{
    const std::vector<int> heights = entry_heights(view);
    GtkWidget* before = nullptr;
    std::size_t spacers = 0;
    for (std::size_t i = 0; i < view.entries.size();) {
        if (GtkWidget* widget = view.entries[i].widget) {
            place_after(view, widget, before);
            before = widget;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < view.entries.size() && !view.entries[end].widget) ++end;
        if (const int height = nav_entries_height(heights, menu_spacing, i, end); height > 0) {
            if (spacers == view.spacers.size()) {
                GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
                gtk_widget_set_can_target(spacer, FALSE);
                view.spacers.push_back(spacer);
            }
            GtkWidget* spacer = view.spacers[spacers++];
            gtk_widget_set_size_request(spacer, -1, height);
            place_after(view, spacer, before);
            before = spacer;
        }
        i = end;
    }
    for (std::size_t i = spacers; i < view.spacers.size(); ++i)
        gtk_box_remove(GTK_BOX(view.menu), view.spacers[i]);
    view.spacers.resize(spacers);
}

// Entry `index` built and in its place.
GtkWidget* shown_entry(NavView& view, std::size_t index)
{
    if (!view.entries[index].widget) {
        build_entry(view, index);
        place_entries(view);
    }
    return view.entries[index].widget;
}

GtkWidget* first_item(NavView& view)
{
    for (std::size_t i = 0; i < view.entries.size(); ++i)
        if (view.entries[i].kind == EntryKind::Item) return shown_entry(view, i);
    return nullptr;
}

// Makes `entry` the menu's one focusable item.
void set_tab_stop(NavView& view, GtkWidget* entry)
{
    if (view.tab_stop == entry) return;
    if (view.tab_stop) gtk_widget_set_focusable(view.tab_stop, FALSE);
    view.tab_stop = entry;
    if (entry) gtk_widget_set_focusable(entry, TRUE);
}

gboolean on_rows_tick(GtkWidget*, GdkFrameClock*, gpointer data) noexcept;

// A scroll or a new page size: the entries in view change before the next frame
// is laid out (never during a layout, which is where adjustments change).
void update_before_frame(NavView& view)
{
    if (view.rows_tick != 0) return;
    view.rows_tick = gtk_widget_add_tick_callback(view.menu, on_rows_tick, view.view, nullptr);
}

// Builds the entries within a page of the menu's visible part (every entry of
// a top menu) and drops those beyond three pages, but never the selected entry
// or the Tab stop, about a page of entries a frame (see nav_entries_work): after
// a jump (a selection far away, End, the scroll bar dragged) the visible entries
// come first, and what is left waits for the next frame.
void update_entries_in_view(NavView& view)
{
    if (pane_look(view.pane_state).menu_on_top) {
        for (std::size_t i = 0; i < view.entries.size(); ++i) build_entry(view, i);
    } else {
        GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
        const double top = gtk_adjustment_get_value(scroll);
        const double page =
            gtk_adjustment_get_page_size(scroll) > 0 ? gtk_adjustment_get_page_size(scroll) : unlaid_page;
        std::vector<EntryBuilt> built;
        built.reserve(view.entries.size());
        for (const NavMenuEntry& entry : view.entries)
            built.push_back(!entry.widget                                                      ? EntryBuilt::No
                            : entry.widget == view.selected || entry.widget == view.tab_stop ? EntryBuilt::Pinned
                                                                                             : EntryBuilt::Yes);
        const EntriesWork work = nav_entries_work(entry_heights(view), menu_spacing, built, top, page);
        for (const std::size_t i : work.build) build_entry(view, i);
        for (const std::size_t i : work.drop) drop_entry(view, i);
        if (work.more) update_before_frame(view);
    }
    place_entries(view);
    set_tab_stop(view, view.selected ? view.selected : first_item(view));
}

// Takes an item's and a header's height as the menu lays them out; the entries
// not built stand in for that much.
void measure_entries(NavView& view)
{
    bool item = false;
    bool header = false;
    const int width = gtk_widget_get_width(view.menu);
    for (const NavMenuEntry& entry : view.entries) {
        if (item && header) break;
        bool& done = entry.kind == EntryKind::Header ? header : item;
        if (done || !entry.widget || !gtk_widget_get_visible(entry.widget)) continue;
        int natural = 0;
        gtk_widget_measure(entry.widget, GTK_ORIENTATION_VERTICAL, width > 0 ? width : -1, nullptr, &natural,
                           nullptr, nullptr);
        (entry.kind == EntryKind::Header ? view.header_height : view.item_height) = natural;
        done = true;
    }
}

// Scrolls the menu just enough to show entry `index` whole; false when it shows already.
bool scroll_to_entry(NavView& view, std::size_t index)
{
    const std::vector<int> heights = entry_heights(view);
    const int top = nav_entry_top(heights, menu_spacing, index);
    const int bottom = top + heights[index];
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
    const double value = gtk_adjustment_get_value(scroll);
    const double page = gtk_adjustment_get_page_size(scroll);
    if (top >= value && bottom <= value + page) return false;
    view.scrolling = true;
    gtk_adjustment_set_value(scroll, top < value ? top : bottom - page);
    view.scrolling = false;
    return true;
}

gboolean on_rows_tick(GtkWidget*, GdkFrameClock*, gpointer data) noexcept
{
    if (NavView* view = nav_view_of(GTK_WIDGET(data))) {
        view->rows_tick = 0;
        measure_entries(*view);
        update_entries_in_view(*view);
        if (view->reveal && (*view->reveal >= view->entries.size() || !scroll_to_entry(*view, *view->reveal)))
            view->reveal.reset();
    }
    return G_SOURCE_REMOVE;
}

void on_menu_scrolled(GtkAdjustment*, gpointer data) noexcept
{
    NavView* view = nav_view_of(GTK_WIDGET(data));
    if (!view) return;
    if (!view->scrolling) view->reveal.reset();  // the user scrolls elsewhere
    update_before_frame(*view);
}

// A new range or page size, as a layout sets them: an entry still to be
// revealed is shown once the menu has its size.
void on_menu_resized(GtkAdjustment*, gpointer data) noexcept
{
    if (NavView* view = nav_view_of(GTK_WIDGET(data))) update_before_frame(*view);
}

// Scrolls entry `index` into view, and again after each layout until it shows
// whole or the person scrolls.
void reveal_entry(NavView& view, std::size_t index)
{
    view.reveal = index;
    if (!scroll_to_entry(view, index)) view.reveal.reset();
    update_before_frame(view);
}

// ---- Selection ---------------------------------------------------------------------

// The view's selection-changed: reports the selected item unless muted.
void selection_changed(const NavView& view)
{
    if (g_select_mute > 0 || !view.selected) return;
    const auto found = std::find_if(view.entries.begin(), view.entries.end(),
                                    [&](const NavMenuEntry& e) { return e.widget == view.selected; });
    if (found == view.entries.end() || found->kind != EntryKind::Item) return;
    const CtxCallback<ZeziXamlSelectFn> callback = view.on_select;
    if (callback.fn) callback.fn(callback.ctx, static_cast<int>(found->item));
}

void select_entry(NavView& view, GtkWidget* entry)
{
    if (view.selected == entry) return;
    if (view.selected) gtk_widget_remove_css_class(view.selected, selected_class);
    view.selected = entry;
    if (entry) gtk_widget_add_css_class(entry, selected_class);
    set_tab_stop(view, entry ? entry : first_item(view));
    selection_changed(view);
}

void on_item_clicked(GtkButton* button, gpointer data) noexcept
{
    NavView* view = nav_view_of(GTK_WIDGET(data));
    if (!view) return;
    select_entry(*view, GTK_WIDGET(button));
    // A click gives the menu the keyboard.
    gtk_widget_grab_focus(GTK_WIDGET(button));
}

std::optional<NavKey> nav_key_of(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return NavKey::Previous;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return NavKey::Next;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return NavKey::PagePrevious;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return NavKey::PageNext;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return NavKey::First;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return NavKey::Last;
    default: return std::nullopt;
    }
}

// Moves the selection, and the focus with it, as a key asks.
gboolean on_menu_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) noexcept
{
    NavView* view = nav_view_of(GTK_WIDGET(data));
    const std::optional<NavKey> key = nav_key_of(keyval);
    if (!view || !key || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK)) != 0) return FALSE;
    std::vector<std::size_t> items;
    int current = -1;
    for (std::size_t i = 0; i < view->entries.size(); ++i) {
        if (view->entries[i].kind != EntryKind::Item) continue;
        if (view->entries[i].widget && view->entries[i].widget == view->tab_stop)
            current = static_cast<int>(items.size());
        items.push_back(i);
    }
    // A page is as many rows as the pane shows.
    const int page = gtk_widget_get_height(view->menu_scroll) / std::max(view->item_height + menu_spacing, 1);
    const std::optional<int> target = nav_item_after_key(static_cast<int>(items.size()), current, *key, page);
    if (!target) return TRUE;  // at the end already: the key stays in the menu
    const std::size_t index = items[std::size_t(*target)];
    GtkWidget* entry = shown_entry(*view, index);
    reveal_entry(*view, index);
    select_entry(*view, entry);
    gtk_widget_grab_focus(entry);
    gtk_widget_add_css_class(view->menu, keys_class);
    return TRUE;
}

// The pointer moving over the menu shows its hover again. A report at the same
// place (the entries moved under a still pointer) is no move.
void on_menu_pointer(GtkEventControllerMotion*, double x, double y, gpointer data) noexcept
{
    NavView* view = nav_view_of(GTK_WIDGET(data));
    if (!view) return;
    const std::pair<double, double> at{x, y};
    if (view->pointer != at) gtk_widget_remove_css_class(view->menu, keys_class);
    view->pointer = at;
}

void on_menu_pointer_left(GtkEventControllerMotion*, gpointer data) noexcept
{
    if (NavView* view = nav_view_of(GTK_WIDGET(data))) view->pointer.reset();
}

// The keyboard coming into the menu (Tab) scrolls its Tab stop into view. The
// viewport's own scrolling to the focus is off: an entry built for a key has
// no place yet when it takes the focus, so the keys scroll for themselves.
void on_menu_focus_enter(GtkEventControllerFocus*, gpointer data) noexcept
{
    NavView* view = nav_view_of(GTK_WIDGET(data));
    if (!view || !view->tab_stop) return;
    for (std::size_t i = 0; i < view->entries.size(); ++i)
        if (view->entries[i].widget == view->tab_stop) reveal_entry(*view, i);
}

// ---- Pane --------------------------------------------------------------------------

// Moves the back and toggle buttons to the start of `box`, in that order.
void move_buttons(NavView& view, GtkWidget* box)
{
    if (gtk_widget_get_parent(view.back) == box) return;
    for (GtkWidget* button : {view.toggle, view.back}) {
        g_object_ref(button);
        gtk_box_remove(GTK_BOX(gtk_widget_get_parent(button)), button);
        gtk_box_prepend(GTK_BOX(box), button);
        g_object_unref(button);
    }
}

// Mirrors the pane state, the back button and the title into the widgets.
void refresh(NavView& view)
{
    const PaneLook look = pane_look(view.pane_state);
    const GtkOrientation along = look.menu_on_top ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL;
    gtk_orientable_set_orientation(GTK_ORIENTABLE(view.pane), along);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(view.menu), along);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(view.menu_scroll),
                                   look.menu_on_top ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                   look.menu_on_top ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    const bool pane_shown = look.menu_on_top || look.pane_width > 0;
    gtk_widget_set_visible(view.pane, pane_shown);
    const bool headers = headers_shown(view.pane_state.display);
    for (const NavMenuEntry& entry : view.entries)
        if (entry.widget) apply_look(entry, look, headers);
    update_entries_in_view(view);
    // A narrow pane stacks its buttons.
    gtk_orientable_set_orientation(GTK_ORIENTABLE(view.pane_buttons),
                                   look.labels ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
    move_buttons(view, pane_shown ? view.pane_buttons : view.bar);
    gtk_widget_set_visible(view.back, view.back_visible);
    gtk_widget_set_visible(view.toggle, view.pane_state.toggle_button && !look.menu_on_top);
    const bool buttons = view.back_visible || gtk_widget_get_visible(view.toggle);
    gtk_widget_set_visible(view.pane_buttons, pane_shown && buttons);
    const bool titled = gtk_label_get_text(GTK_LABEL(view.title))[0] != '\0';
    gtk_widget_set_visible(view.title, titled);
    gtk_widget_set_visible(view.bar, titled || (!pane_shown && buttons));
    gtk_widget_queue_resize(view.view);
}

void allocate_view(GtkWidget* widget, int width, int height, int) noexcept
{
    NavView* view = nav_view_of(widget);
    if (!view) return;
    const PaneLook look = pane_look(view->pane_state);
    const int strip = look.menu_on_top ? natural_height(view->pane, width) : 0;
    const int bar_width = look.menu_on_top ? width : std::max(width - look.pane_width, 0);
    const NavFrames frames = nav_frames(width, height, look, strip, natural_height(view->bar, bar_width));
    if (frames.pane) place_child(view->pane, *frames.pane);
    if (frames.bar) place_child(view->bar, *frames.bar);
    place_child(GTK_WIDGET(view->content), frames.content);
}

// ---- Item lists ----------------------------------------------------------------------

bool same_icon(const NavItemSpec& a, const NavItemSpec& b)
{
    return a.icon_image == b.icon_image && a.icon_vector == b.icon_vector && a.icon_tint == b.icon_tint;
}

bool same_trailing(const NavItemSpec& a, const NavItemSpec& b)
{
    return a.trailing_image == b.trailing_image && a.trailing_vector == b.trailing_vector &&
           a.trailing_tint == b.trailing_tint;
}

// Makes a built item entry that shows `was` show `item`; its badge and menu stay.
void update_item_entry(NavMenuEntry& entry, const NavItemSpec& was, const NavItemSpec& item)
{
    if (was.title != item.title) gtk_label_set_text(GTK_LABEL(entry.title), item.title.c_str());
    if (!same_icon(was, item)) {
        if (entry.icon) gtk_box_remove(GTK_BOX(gtk_widget_get_parent(entry.icon)), entry.icon);
        place_icon(entry, item);
    }
    if (!same_trailing(was, item)) {
        if (entry.trailing) gtk_box_remove(GTK_BOX(entry.text), entry.trailing);
        place_trailing(entry, item);
    }
}

// Changes the menu to show `items`, keeping the entries of the items that stay
// (nav_items_kept). A dropped entry leaves the box, which releases it with all
// it holds; a dropped selected entry clears the selection. New entries are
// built once they are in view.
void update_menu(NavView& view, std::vector<NavItemSpec> items)
{
    // Each shown item's entry, and the header entry before it (or none).
    std::vector<std::size_t> item_entries;
    std::vector<std::optional<std::size_t>> header_entries;
    item_entries.reserve(view.items.size());
    header_entries.reserve(view.items.size());
    std::optional<std::size_t> header;
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        if (view.entries[i].kind == EntryKind::Header) {
            header = i;
            continue;
        }
        item_entries.push_back(i);
        header_entries.push_back(std::exchange(header, std::nullopt));
    }
    const std::vector<int> kept = nav_items_kept(view.items, items);
    std::vector<bool> stays(view.entries.size(), false);
    std::vector<NavMenuEntry> entries;
    entries.reserve(items.size() * 2);
    for (std::size_t j = 0; j < items.size(); ++j) {
        const NavItemSpec& item = items[j];
        if (kept[j] < 0) {
            if (!item.header.empty()) entries.push_back({.kind = EntryKind::Header, .item = j});
            entries.push_back({.kind = EntryKind::Item, .item = j});
            continue;
        }
        const auto old = static_cast<std::size_t>(kept[j]);
        if (!item.header.empty()) {
            if (const auto old_header = header_entries[old]) {
                NavMenuEntry& reused = view.entries[*old_header];
                if (reused.widget && view.items[old].header != item.header)
                    gtk_label_set_text(GTK_LABEL(reused.title), item.header.c_str());
                reused.item = j;
                stays[*old_header] = true;
                entries.push_back(reused);
            } else {
                entries.push_back({.kind = EntryKind::Header, .item = j});
            }
        }
        NavMenuEntry& reused = view.entries[item_entries[old]];
        if (reused.widget) update_item_entry(reused, view.items[old], item);
        reused.item = j;
        stays[item_entries[old]] = true;
        entries.push_back(reused);
    }
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        GtkWidget* gone = view.entries[i].widget;
        if (stays[i] || !gone) continue;
        if (view.selected == gone) {
            gtk_widget_remove_css_class(gone, selected_class);
            view.selected = nullptr;
        }
        if (view.tab_stop == gone) view.tab_stop = nullptr;
        drop_entry(view, i);
    }
    view.entries = std::move(entries);
    view.items = std::move(items);
    view.reveal.reset();
    update_entries_in_view(view);
}

// Replaces the `removed` items from `at` on with `inserted`: their entries (with
// their headers' entries) are dropped, as update_menu drops them, and the entries
// of the items after them only move. New entries are built once they are in view.
void splice_menu(NavView& view, std::size_t at, std::size_t removed, std::vector<NavItemSpec> inserted)
{
    const std::size_t count = inserted.size();
    std::vector<NavMenuEntry> entries;
    entries.reserve(view.entries.size() + 2 * count);
    bool placed = false;
    const auto place_new = [&] {
        for (std::size_t j = 0; j < count; ++j) {
            if (!inserted[j].header.empty()) entries.push_back({.kind = EntryKind::Header, .item = at + j});
            entries.push_back({.kind = EntryKind::Item, .item = at + j});
        }
        placed = true;
    };
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        NavMenuEntry& entry = view.entries[i];
        if (entry.item < at) {
            entries.push_back(std::move(entry));
            continue;
        }
        if (!placed) place_new();
        if (entry.item >= at + removed) {
            entry.item = entry.item - removed + count;
            entries.push_back(std::move(entry));
            continue;
        }
        if (GtkWidget* gone = entry.widget) {
            if (view.selected == gone) {
                gtk_widget_remove_css_class(gone, selected_class);
                view.selected = nullptr;
            }
            if (view.tab_stop == gone) view.tab_stop = nullptr;
            drop_entry(view, i);
        }
    }
    if (!placed) place_new();
    const auto first = view.items.begin() + static_cast<std::ptrdiff_t>(at);
    view.items.erase(first, first + static_cast<std::ptrdiff_t>(removed));
    view.items.insert(view.items.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(inserted.begin()),
                      std::make_move_iterator(inserted.end()));
    view.entries = std::move(entries);
    view.reveal.reset();
    update_entries_in_view(view);
}

// ---- The view ------------------------------------------------------------------------

GtkWidget* icon_button(const char* icon_name)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon_name);
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

void build_view(NavView& view)
{
    view.pane = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    view.pane_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    view.pane_header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    view.menu = gtk_box_new(GTK_ORIENTATION_VERTICAL, menu_spacing);
    view.menu_scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(view.menu_scroll), view.menu);
    gtk_widget_set_hexpand(view.menu_scroll, TRUE);
    gtk_widget_set_vexpand(view.menu_scroll, TRUE);
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
    g_signal_connect_object(scroll, "value-changed", G_CALLBACK(on_menu_scrolled), view.view, GConnectFlags(0));
    g_signal_connect_object(scroll, "changed", G_CALLBACK(on_menu_resized), view.view, GConnectFlags(0));
    gtk_viewport_set_scroll_to_focus(
        GTK_VIEWPORT(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(view.menu_scroll))), FALSE);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_menu_key), view.view);
    gtk_widget_add_controller(view.menu, keys);
    // On the scroller, which stays where it is as the menu scrolls in it.
    GtkEventController* pointer = gtk_event_controller_motion_new();
    g_signal_connect(pointer, "enter", G_CALLBACK(on_menu_pointer), view.view);
    g_signal_connect(pointer, "motion", G_CALLBACK(on_menu_pointer), view.view);
    g_signal_connect(pointer, "leave", G_CALLBACK(on_menu_pointer_left), view.view);
    gtk_widget_add_controller(view.menu_scroll, pointer);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(on_menu_focus_enter), view.view);
    gtk_widget_add_controller(view.menu, focus);
    for (GtkWidget* part : {view.pane_buttons, view.pane_header, view.menu_scroll}) gtk_box_append(GTK_BOX(view.pane), part);

    view.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    view.back = icon_button("go-previous-symbolic");
    view.toggle = icon_button("open-menu-symbolic");
    view.title = title_label("");
    gtk_widget_set_margin_start(view.title, 8);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.4));
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
    gtk_label_set_attributes(GTK_LABEL(view.title), attributes);
    pango_attr_list_unref(attributes);
    for (GtkWidget* part : {view.back, view.toggle, view.title}) gtk_box_append(GTK_BOX(view.bar), part);

    GtkWidget* content = canvas_new();
    set_kind(content, Kind::Canvas);
    view.content = ZZ_CANVAS(content);
    for (GtkWidget* part : {view.pane, view.bar, content}) gtk_box_append(GTK_BOX(view.view), part);
}

}  // namespace

NavView* nav_view_of(GtkWidget* widget) { return widget ? find_attached<NavView>(widget, nav_key) : nullptr; }

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

ZeziXamlHandle zezi_xaml_nav_new(uint64_t ctx, ZeziXamlSelectFn on_select, ZeziXamlChangeFn on_change,
                                 ZeziXamlBackFn on_back, ZeziXamlHandle* out_content, int32_t flags) noexcept
{
    ensure_style();
    GtkWidget* widget = composed_new(allocate_view);
    NavView& view = attach(widget, nav_key, new NavView);
    view.view = widget;
    view.on_select = {on_select, ctx};
    view.on_back = {on_back, ctx};
    view.pane_state = initial_pane(flags);
    build_view(view);
    g_signal_connect(view.back, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) noexcept {
                         const NavView* v = nav_view_of(GTK_WIDGET(data));
                         if (!v) return;
                         const CtxCallback<ZeziXamlBackFn> callback = v->on_back;
                         if (callback.fn) callback.fn(callback.ctx);
                     }),
                     widget);
    g_signal_connect(view.toggle, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) noexcept {
                         if (NavView* v = nav_view_of(GTK_WIDGET(data))) {
                             v->pane_state = pane_button_pressed(v->pane_state);
                             refresh(*v);
                         }
                     }),
                     widget);
    canvas_on_size_changed(view.content, [callback = CtxCallback<ZeziXamlChangeFn>{on_change, ctx}](int w, int h) {
        if (callback.fn) callback.fn(callback.ctx, 0, w, h);
    });
    refresh(view);
    ZeziXamlHandle handle = make_handle(widget);
    if (flags == 0) {
        g_object_weak_ref(G_OBJECT(widget), forget_sidebar, nullptr);
        sidebar_navs().push_back(widget);
    }
    if (out_content) *out_content = make_handle(GTK_WIDGET(view.content));
    return handle;
}

void zezi_xaml_nav_set_back_visible(ZeziXamlHandle nav, int32_t visible) noexcept
{
    guarded([&] {
        if (NavView* view = nav_of(nav)) {
            view->back_visible = visible != 0;
            refresh(*view);
        }
    });
}

void zezi_xaml_nav_set_title(ZeziXamlHandle nav, const char* title) noexcept
{
    guarded([&] {
        if (NavView* view = nav_of(nav)) {
            gtk_label_set_text(GTK_LABEL(view->title), text_in(title).c_str());
            refresh(*view);
        }
    });
}

void zezi_xaml_nav_set_items(ZeziXamlHandle nav, const char* titles, const char* icon_images,
                             const char* icon_vectors, const char* icon_tints, const char* trailing_images,
                             const char* trailing_vectors, const char* trailing_tints, const char* headers) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        const SelectionMute mute;
        const std::string texts[] = {text_in(titles),          text_in(icon_images),     text_in(icon_vectors),
                                     text_in(icon_tints),      text_in(trailing_images), text_in(trailing_vectors),
                                     text_in(trailing_tints),  text_in(headers)};
        update_menu(*view, nav_item_specs({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6],
                                           texts[7]}));
        refresh(*view);
    });
}

void zezi_xaml_nav_splice_items(ZeziXamlHandle nav, uint32_t at, uint32_t removed, uint32_t count,
                                const char* titles, const char* icon_images, const char* icon_vectors,
                                const char* icon_tints, const char* trailing_images, const char* trailing_vectors,
                                const char* trailing_tints, const char* headers) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view || std::size_t{at} + removed > view->items.size()) return;
        const SelectionMute mute;
        std::vector<NavItemSpec> items;
        if (count > 0) {
            const std::string texts[] = {text_in(titles),          text_in(icon_images),     text_in(icon_vectors),
                                         text_in(icon_tints),      text_in(trailing_images), text_in(trailing_vectors),
                                         text_in(trailing_tints),  text_in(headers)};
            items = nav_item_specs({texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7]});
        }
        items.resize(count);
        splice_menu(*view, at, removed, std::move(items));
    });
}

void zezi_xaml_nav_set_item(ZeziXamlHandle nav, uint32_t index, const char* title, const char* icon_image,
                            const char* icon_vector, const char* icon_tint, const char* trailing_image,
                            const char* trailing_vector, const char* trailing_tint) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view || index >= view->items.size()) return;
        const std::string texts[] = {text_in(title),          text_in(icon_image),      text_in(icon_vector),
                                     text_in(icon_tint),      text_in(trailing_image),  text_in(trailing_vector),
                                     text_in(trailing_tint)};
        NavItemSpec item = nav_item_spec(
            {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], view->items[index].header});
        const auto entry = std::ranges::find_if(view->entries, [&](const NavMenuEntry& e) {
            return e.kind == EntryKind::Item && e.item == index;
        });
        if (entry != view->entries.end() && entry->widget) update_item_entry(*entry, view->items[index], item);
        view->items[index] = std::move(item);
    });
}

void zezi_xaml_nav_set_badges(ZeziXamlHandle nav, const char* badges) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        const std::vector<std::string> lines = nav_lines(text_in(badges));
        for (NavMenuEntry& entry : view->entries) {
            if (entry.kind != EntryKind::Item) continue;
            entry.badge_text = entry.item < lines.size() ? lines[entry.item] : std::string();
            if (entry.badge) set_badge(entry);
        }
    });
}

void zezi_xaml_nav_set_item_menus(ZeziXamlHandle nav, const char* menus) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        const std::string text = text_in(menus);
        const std::string_view all(text);
        std::size_t start = 0;
        for (NavMenuEntry& entry : view->entries) {
            if (entry.kind != EntryKind::Item) continue;
            std::string_view spec;
            if (start <= all.size()) {
                const std::size_t end = std::min(all.find('\x1e', start), all.size());
                spec = all.substr(start, end - start);
                start = end + 1;
            }
            // Most items' menus come again as they were: those need no reading.
            if (spec == entry.menu) continue;
            entry.menu = spec;
            if (entry.widget) set_widget_context_menu(entry.widget, spec);
        }
    });
}

void zezi_xaml_nav_set_pane_header(ZeziXamlHandle nav, ZeziXamlHandle element) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        GtkWidget* header = widget_of(element);
        if (header && gtk_widget_get_parent(header) == view->pane_header) return;
        while (GtkWidget* old = gtk_widget_get_first_child(view->pane_header))
            gtk_box_remove(GTK_BOX(view->pane_header), old);
        // An element placed elsewhere already stays where it is.
        if (header && !gtk_widget_get_parent(header)) gtk_box_append(GTK_BOX(view->pane_header), header);
    });
}

void zezi_xaml_nav_set_pane_mode(ZeziXamlHandle nav, int32_t mode) noexcept
{
    guarded([&] {
        if (NavView* view = nav_of(nav)) {
            view->pane_state = pane_mode_applied(view->pane_state, mode);
            refresh(*view);
        }
    });
}

void zezi_xaml_nav_set_selected(ZeziXamlHandle nav, int32_t index) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        const SelectionMute mute;
        const int entry = entry_of_item(kinds_of(*view), index);
        const GtkWidget* was = view->selected;
        select_entry(*view, entry < 0 ? nullptr : shown_entry(*view, std::size_t(entry)));
        // A selection the program makes is brought into view as one the keys make.
        if (view->selected && view->selected != was) reveal_entry(*view, std::size_t(entry));
    });
}

int32_t zezi_xaml_toggle_sidebar(void) noexcept
{
    return guarded<int32_t>(0, [] {
        auto& navs = sidebar_navs();
        // Views taken out of every window are dropped; the rest keep their order.
        for (auto it = navs.begin(); it != navs.end();) {
            if (gtk_widget_get_root(*it)) {
                ++it;
                continue;
            }
            g_object_weak_unref(G_OBJECT(*it), forget_sidebar, nullptr);
            it = navs.erase(it);
        }
        NavView* view = navs.empty() ? nullptr : nav_view_of(navs.front());
        if (!view) return 0;
        view->pane_state = sidebar_toggled(view->pane_state);
        refresh(*view);
        return 1;
    });
}

}  // extern "C"
