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
// Sidebars: views made with flags 0 are listed for zezi_xaml_toggle_sidebar.
// The list holds weak references, so a released view leaves it at once.
#include <algorithm>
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
constexpr int trailing_icon_size = 14;
constexpr int item_icon_size = 16;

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

// The view's selection-changed: reports the selected item unless muted.
void selection_changed(const NavView& view)
{
    if (g_select_mute > 0 || !view.selected) return;
    const auto found = std::find_if(view.entries.begin(), view.entries.end(),
                                    [&](const NavMenuEntry& e) { return e.widget == view.selected; });
    if (found == view.entries.end()) return;
    const int item = item_at_entry(kinds_of(view), static_cast<int>(found - view.entries.begin()));
    const CtxCallback<ZeziXamlSelectFn> callback = view.on_select;
    if (item >= 0 && callback.fn) callback.fn(callback.ctx, item);
}

GtkWidget* first_item(const NavView& view)
{
    for (const NavMenuEntry& entry : view.entries)
        if (entry.kind == EntryKind::Item) return entry.widget;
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

void select_entry(NavView& view, GtkWidget* entry)
{
    if (view.selected == entry) return;
    if (view.selected) gtk_widget_remove_css_class(view.selected, selected_class);
    view.selected = entry;
    if (entry) gtk_widget_add_css_class(entry, selected_class);
    set_tab_stop(view, entry ? entry : first_item(view));
    selection_changed(view);
}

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
    for (const NavMenuEntry& entry : view.entries) {
        if (entry.kind == EntryKind::Header) gtk_widget_set_visible(entry.widget, headers);
        gtk_widget_set_visible(entry.text, look.labels);
        // A top menu packs its items; a column stretches them to the pane's width.
        if (entry.kind == EntryKind::Item) gtk_widget_set_hexpand(entry.text, !look.menu_on_top);
    }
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
    const std::vector<EntryKind> kinds = kinds_of(*view);
    std::vector<GtkWidget*> items;
    int current = -1;
    for (std::size_t i = 0; i < view->entries.size(); ++i) {
        if (kinds[i] != EntryKind::Item) continue;
        if (view->entries[i].widget == view->tab_stop) current = static_cast<int>(items.size());
        items.push_back(view->entries[i].widget);
    }
    // A page is as many rows as the pane shows.
    const int row = view->tab_stop ? std::max(gtk_widget_get_height(view->tab_stop), 1) : 1;
    const int page = gtk_widget_get_height(view->menu_scroll) / row;
    const std::optional<int> target = nav_item_after_key(static_cast<int>(items.size()), current, *key, page);
    if (!target) return TRUE;  // at the end already: the key stays in the menu
    GtkWidget* entry = items[std::size_t(*target)];
    select_entry(*view, entry);
    gtk_widget_grab_focus(entry);
    return TRUE;
}

GtkWidget* item_icon(const NavItemSpec& item)
{
    if (!item.icon_vector.empty())
        if (GtkWidget* icon = vector_path_icon(item.icon_vector, applied_tint(item.icon_tint), item_icon_size))
            return icon;
    if (!item.icon_image.empty()) return bitmap_icon(item.icon_image, applied_tint(item.icon_tint), std::nullopt);
    return nullptr;
}

GtkWidget* trailing_icon(const NavItemSpec& item)
{
    if (!item.trailing_vector.empty())
        if (GtkWidget* icon = vector_path_icon(item.trailing_vector, applied_tint(item.trailing_tint), trailing_icon_size))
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

NavMenuEntry header_entry(const std::string& text)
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
    return {.widget = box, .kind = EntryKind::Header, .text = label, .title = label};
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

NavMenuEntry item_entry(const NavItemSpec& item, GtkWidget* view)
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
    NavMenuEntry entry{.widget = button, .kind = EntryKind::Item, .text = text, .badge = badge, .title = label};
    place_icon(entry, item);
    place_trailing(entry, item);
    return entry;
}

bool same_icon(const NavItemSpec& a, const NavItemSpec& b)
{
    return a.icon_image == b.icon_image && a.icon_vector == b.icon_vector && a.icon_tint == b.icon_tint;
}

bool same_trailing(const NavItemSpec& a, const NavItemSpec& b)
{
    return a.trailing_image == b.trailing_image && a.trailing_vector == b.trailing_vector &&
           a.trailing_tint == b.trailing_tint;
}

// Makes an item entry that shows `was` show `item`; its badge and menu stay.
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
// it holds; a dropped selected entry clears the selection.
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
            if (!item.header.empty()) entries.push_back(header_entry(item.header));
            entries.push_back(item_entry(item, view.view));
            continue;
        }
        const auto old = static_cast<std::size_t>(kept[j]);
        if (!item.header.empty()) {
            if (const auto old_header = header_entries[old]) {
                NavMenuEntry& reused = view.entries[*old_header];
                if (view.items[old].header != item.header) gtk_label_set_text(GTK_LABEL(reused.title), item.header.c_str());
                stays[*old_header] = true;
                entries.push_back(reused);
            } else {
                entries.push_back(header_entry(item.header));
            }
        }
        NavMenuEntry& reused = view.entries[item_entries[old]];
        update_item_entry(reused, view.items[old], item);
        stays[item_entries[old]] = true;
        entries.push_back(reused);
    }
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        if (stays[i]) continue;
        GtkWidget* gone = view.entries[i].widget;
        if (view.selected == gone) {
            gtk_widget_remove_css_class(gone, selected_class);
            view.selected = nullptr;
        }
        if (view.tab_stop == gone) view.tab_stop = nullptr;
        gtk_box_remove(GTK_BOX(view.menu), gone);
    }
    // The kept entries are in order already; new ones go in after their predecessor.
    GtkWidget* before = nullptr;
    for (const NavMenuEntry& entry : entries) {
        if (gtk_widget_get_parent(entry.widget) != view.menu)
            gtk_box_insert_child_after(GTK_BOX(view.menu), entry.widget, before);
        else if (gtk_widget_get_prev_sibling(entry.widget) != before)
            gtk_box_reorder_child_after(GTK_BOX(view.menu), entry.widget, before);
        before = entry.widget;
    }
    view.entries = std::move(entries);
    view.items = std::move(items);
    set_tab_stop(view, view.selected ? view.selected : first_item(view));
}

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
    view.menu = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    view.menu_scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(view.menu_scroll), view.menu);
    gtk_widget_set_hexpand(view.menu_scroll, TRUE);
    gtk_widget_set_vexpand(view.menu_scroll, TRUE);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_menu_key), view.view);
    gtk_widget_add_controller(view.menu, keys);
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

void zezi_xaml_nav_set_badges(ZeziXamlHandle nav, const char* badges) noexcept
{
    guarded([&] {
        NavView* view = nav_of(nav);
        if (!view) return;
        const std::vector<std::string> lines = nav_lines(text_in(badges));
        std::size_t item = 0;
        for (const NavMenuEntry& entry : view->entries) {
            if (entry.kind != EntryKind::Item || !entry.badge) continue;
            const std::string text = item < lines.size() ? lines[item] : std::string();
            ++item;
            // Most badges stay as they are; an equal text would still be laid out anew.
            if (text != gtk_label_get_text(GTK_LABEL(entry.badge))) gtk_label_set_text(GTK_LABEL(entry.badge), text.c_str());
            gtk_widget_set_visible(entry.badge, !text.empty());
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
            set_widget_context_menu(entry.widget, spec);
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
        select_entry(*view, entry < 0 ? nullptr : view->entries[std::size_t(entry)].widget);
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
