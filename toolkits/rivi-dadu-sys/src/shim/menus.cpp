// Menu bars, context menus and menu items from menu specs.
#include "shim/menus.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "shim/accelerators.hpp"
#include "shim/glyphs.hpp"
#include "shim/menu_spec.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {

namespace {

constexpr const char* shortcuts_key = "zezi-menu-shortcuts";
constexpr const char* context_key = "zezi-context-menu";
constexpr const char* actions_key = "zezi-menu-actions";
constexpr const char* focus_key = "zezi-focus-outside-menus";
constexpr const char* bar_spec_key = "zezi-menu-bar-spec";
// On the action of an Undo or Redo item: whether the program's history has something to do.
constexpr const char* history_key = "zezi-menu-history-item";

void put_actions(GtkWidget* owner, GSimpleActionGroup* group)
{
    gtk_widget_insert_action_group(owner, "zm", G_ACTION_GROUP(group));
    g_object_set_data_full(G_OBJECT(owner), actions_key, group, g_object_unref);  // takes the reference
}

// What invoking one item does.
struct ItemAction {
    std::function<void()> action;
    bool close_own_window = false;
    bool full_screen = false;  // toggles the full screen of the owner's window
    GtkWidget* owner = nullptr;  // holds the action group, so it outlives this record
    std::int32_t checked = -1;
};

void toggle_full_screen(GtkWidget* owner)
{
    GtkRoot* root = gtk_widget_get_root(owner);
    if (!root || !GTK_IS_WINDOW(root)) return;
    GtkWindow* window = GTK_WINDOW(root);
    // The window manager decides; the item's check follows the window's state.
    if (gtk_window_is_fullscreen(window))
        gtk_window_unfullscreen(window);
    else
        gtk_window_fullscreen(window);
}

void on_item_activate(GSimpleAction* action, GVariant*, gpointer data) noexcept
{
    guarded([&] {
        const auto& item = *static_cast<ItemAction*>(data);
        if (item.full_screen) {
            toggle_full_screen(item.owner);
            return;
        }
        // A toggle item shows the spec's state until the back end sends a new spec.
        if (item.checked >= 0) g_simple_action_set_state(action, g_variant_new_boolean(item.checked != 0));
        if (item.close_own_window) {
            if (WindowRecord* record = window_of_widget(item.owner)) request_close(record);
            return;
        }
        if (item.action) item.action();
    });
}

void on_full_screen_changed(GtkWindow* window, GParamSpec*, gpointer action) noexcept
{
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(gtk_window_is_fullscreen(window)));
}

gboolean on_shortcut(GtkWidget*, GVariant*, gpointer action) noexcept
{
    if (!g_action_get_enabled(G_ACTION(action))) return FALSE;
    g_action_activate(G_ACTION(action), nullptr);
    return TRUE;
}

struct MenuBuild {
    GtkWidget* owner;
    GSimpleActionGroup* group;
    GtkShortcutController* shortcuts;
    bool register_table;
    int next = 0;
    GtkWindow* window = nullptr;  // a menu bar's window; null for a context menu
};

// Whether the widget is a window's own, outside its menu bar and popovers.
bool outside_menus(GtkWidget* widget, GtkRoot* root)
{
    return gtk_widget_get_native(widget) == GTK_NATIVE(root) &&
           !gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR);
}

// The window's focus outside its menus, which take the focus while they show:
// a menu item acts on what had the focus before its menu opened.
GtkWidget* focus_outside_menus(GtkRoot* root)
{
    GtkWidget* focus = gtk_root_get_focus(root);
    if (!focus || outside_menus(focus, root)) return focus;
    auto* kept = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(root), focus_key));
    auto* last = kept ? static_cast<GtkWidget*>(g_weak_ref_get(kept)) : nullptr;
    if (!last) return nullptr;
    // The window holds it as long as it is inside.
    const bool inside = gtk_widget_get_root(last) == root;
    g_object_unref(last);
    return inside ? last : nullptr;
}

void enable_history_items(GtkWidget* owner);

void on_focus_moved(GtkWindow* window, GParamSpec*, gpointer) noexcept
{
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (focus && outside_menus(focus, GTK_ROOT(window)))
        g_weak_ref_set(static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), focus_key)), focus);
    if (WindowRecord* record = window_of_widget(GTK_WIDGET(window)); record && record->menubar)
        enable_history_items(record->menubar);
}

void keep_focus_outside_menus(GtkWindow* window)
{
    if (g_object_get_data(G_OBJECT(window), focus_key)) return;
    auto* kept = g_new0(GWeakRef, 1);
    g_weak_ref_init(kept, nullptr);
    g_object_set_data_full(G_OBJECT(window), focus_key, kept, [](gpointer data) noexcept {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
    });
    g_signal_connect(window, "notify::focus-widget", G_CALLBACK(on_focus_moved), nullptr);
}

// The text that had the focus of the owner's window when it can be edited, else null.
GtkWidget* focused_editable_text(GtkWidget* owner)
{
    GtkRoot* root = gtk_widget_get_root(owner);
    GtkWidget* focus = root ? focus_outside_menus(root) : nullptr;
    if (focus && GTK_IS_EDITABLE(focus) && gtk_editable_get_editable(GTK_EDITABLE(focus))) return focus;
    if (focus && GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus))) return focus;
    return nullptr;
}

// Undo and Redo act on the focused text when it can be edited (item_action): they
// are enabled then, whatever the program's history has to do.
void enable_history_item(GSimpleAction* action, bool history_has_work, GtkWidget* owner)
{
    g_object_set_data(G_OBJECT(action), history_key, GINT_TO_POINTER(history_has_work ? 2 : 1));
    g_simple_action_set_enabled(action, history_has_work || focused_editable_text(owner));
}

void enable_history_items(GtkWidget* owner)
{
    auto* actions = static_cast<GActionMap*>(g_object_get_data(G_OBJECT(owner), actions_key));
    if (!actions) return;
    gchar** names = g_action_group_list_actions(G_ACTION_GROUP(actions));
    for (gchar** name = names; *name; ++name) {
        GAction* action = g_action_map_lookup_action(actions, *name);
        if (const gpointer mark = g_object_get_data(G_OBJECT(action), history_key))
            enable_history_item(G_SIMPLE_ACTION(action), GPOINTER_TO_INT(mark) == 2, owner);
    }
    g_strfreev(names);
}

bool is_history_item(const MenuNode& node)
{
    return node.action_item && (node.role == RoleUndo || node.role == RoleRedo);
}

// The item's action enabled as the node says (Undo and Redo also for the focused text).
void enable_item(GSimpleAction* action, const MenuNode& node, GtkWidget* owner)
{
    if (is_history_item(node))
        enable_history_item(action, node.enabled, owner);
    else
        g_simple_action_set_enabled(action, node.enabled);
}

std::function<void()> item_action(const MenuNode& node, GtkWidget* owner)
{
    if (is_history_item(node))
        return [id = node.id, owner, redo = node.role == RoleRedo] {
            if (GtkWidget* text = focused_editable_text(owner)) {
                gtk_widget_activate_action(text, redo ? "text.redo" : "text.undo", nullptr);
                return;
            }
            if (handlers().on_menu) handlers().on_menu(id);
        };
    if (node.action_item)
        return [id = node.id] {
            if (handlers().on_menu) handlers().on_menu(id);
        };
    if (node.role == RoleExit)
        return [] {
            if (WindowRecord* main = main_window_record(); main && main->window) request_close(main);
        };
    return {};
}

void attach_key(MenuBuild& build, GMenuItem* item, GSimpleAction* action, const MenuNode& node,
                const std::function<void()>& run)
{
    if (node.key == 0) return;
    const auto keyval = keyval_from_virtual_key(node.key);
    const auto state = static_cast<GdkModifierType>(state_from_modifiers(node.modifiers));
    if (keyval) {
        gchar* accel = gtk_accelerator_name(*keyval, state);
        g_menu_item_set_attribute(item, "accel", "s", accel);
        g_free(accel);
    }
    if (punctuation_char(node.key)) {
        // The host's own table handles these keys, before any widget sees them.
        if (build.register_table && node.modifiers != 0 && node.enabled && run)
            accelerator_table().add({node.key, node.modifiers, run});
        return;
    }
    if (!keyval) return;
    GtkShortcutAction* shortcut_action = gtk_callback_action_new(on_shortcut, g_object_ref(action), g_object_unref);
    gtk_shortcut_controller_add_shortcut(build.shortcuts,
                                         gtk_shortcut_new(gtk_keyval_trigger_new(*keyval, state), shortcut_action));
}

void append_nodes(MenuBuild& build, GMenu* menu, const std::vector<MenuNode>& nodes)
{
    // Separators start a new section, the way GMenu draws them.
    GMenu* section = g_menu_new();
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const MenuNode& node : nodes) {
        switch (node.type) {
        case MenuNode::Type::Separator:
            flush();
            break;
        case MenuNode::Type::Submenu: {
            GMenu* sub = g_menu_new();
            append_nodes(build, sub, node.children);
            g_menu_append_submenu(section, escape_underscores(node.title).c_str(), G_MENU_MODEL(sub));
            g_object_unref(sub);
            break;
        }
        case MenuNode::Type::Item: {
            const std::string name = std::string("i").append(std::to_string(build.next++));
            // A menu bar's Full Screen item is checked while its window is full screen.
            const bool full_screen = !node.action_item && node.role == RoleFullScreen && build.window;
            GSimpleAction* action =
                node.is_toggle() || full_screen
                    ? g_simple_action_new_stateful(
                          name.c_str(), nullptr,
                          g_variant_new_boolean(full_screen ? gtk_window_is_fullscreen(build.window) : node.checked != 0))
                    : g_simple_action_new(name.c_str(), nullptr);
            enable_item(action, node, build.owner);
            if (full_screen)
                g_signal_connect_object(build.window, "notify::fullscreened", G_CALLBACK(on_full_screen_changed), action,
                                        GConnectFlags(0));
            std::function<void()> run = item_action(node, build.owner);
            const bool close_own = !node.action_item && node.role == RoleClose;
            if (run || close_own || full_screen || node.is_toggle()) {
                auto* record = new ItemAction{run, close_own, full_screen, build.owner, node.checked};
                g_signal_connect_data(action, "activate", G_CALLBACK(on_item_activate), record,
                                      [](gpointer data, GClosure*) noexcept { delete static_cast<ItemAction*>(data); },
                                      GConnectFlags(0));
            }
            g_action_map_add_action(G_ACTION_MAP(build.group), G_ACTION(action));
            GMenuItem* item = g_menu_item_new(escape_underscores(node.title).c_str(), ("zm." + name).c_str());
            if (const auto icon = node.glyph ? glyph_icon_name(*node.glyph) : std::nullopt) {
                GIcon* themed = g_themed_icon_new(std::string(*icon).c_str());
                g_menu_item_set_icon(item, themed);
                g_object_unref(themed);
            }
            attach_key(build, item, action, node, node.enabled ? run : std::function<void()>{});
            g_menu_append_item(section, item);
            g_object_unref(item);
            g_object_unref(action);
            break;
        }
        }
    }
    flush();
    g_object_unref(section);
}

GtkShortcutController* fresh_shortcuts(GtkWidget* owner, GtkShortcutScope scope)
{
    clear_menu(owner);
    auto* shortcuts = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    gtk_shortcut_controller_set_scope(shortcuts, scope);
    gtk_widget_add_controller(owner, GTK_EVENT_CONTROLLER(shortcuts));
    g_object_set_data(G_OBJECT(owner), shortcuts_key, shortcuts);
    return shortcuts;
}

// The pieces of an element's context menu. A sidebar has one menu per row: the
// model, its actions and the popover are made on first use, unless an item has a
// key, whose shortcut must work before the menu ever shows.
struct ContextMenu {
    GMenuModel* model = nullptr;  // owned; null until built
    GtkWidget* popover = nullptr;
    GtkGesture* click = nullptr;
    gulong on_destroy = 0;  // the owner's destroy handler that takes the popover off
    std::vector<MenuNode> nodes;  // as shown
    std::string spec;  // the latest, which the model is built from
};

bool has_key(const std::vector<MenuNode>& nodes)
{
    return std::ranges::any_of(nodes, [](const MenuNode& n) { return n.key != 0 || has_key(n.children); });
}

void build_context_model(GtkWidget* element, ContextMenu& menu)
{
    if (!menu.model) menu.model = build_menu(element, menu.spec, false, GTK_SHORTCUT_SCOPE_LOCAL);
}

// Whether two menus differ at most in which items are enabled.
bool same_but_enabled(const std::vector<MenuNode>& a, const std::vector<MenuNode>& b)
{
    return std::ranges::equal(a, b, [](const MenuNode& x, const MenuNode& y) {
        return x.type == y.type && x.title == y.title && x.action_item == y.action_item && x.id == y.id &&
               x.role == y.role && x.key == y.key && x.modifiers == y.modifiers && x.glyph == y.glyph &&
               x.checked == y.checked && same_but_enabled(x.children, y.children);
    });
}

// Enables the items' actions as `nodes` say; `next` numbers the items in the
// order append_nodes names their actions.
void set_items_enabled(GActionMap* actions, const std::vector<MenuNode>& nodes, int& next, GtkWidget* owner)
{
    for (const MenuNode& node : nodes) {
        if (node.type == MenuNode::Type::Submenu) set_items_enabled(actions, node.children, next, owner);
        if (node.type != MenuNode::Type::Item) continue;
        const std::string name = std::string("i").append(std::to_string(next++));
        if (GAction* action = g_action_map_lookup_action(actions, name.c_str()))
            enable_item(G_SIMPLE_ACTION(action), node, owner);
    }
}

void remove_context_menu(GtkWidget* element)
{
    auto* menu = static_cast<ContextMenu*>(g_object_get_data(G_OBJECT(element), context_key));
    if (!menu) return;
    g_signal_handler_disconnect(element, menu->on_destroy);
    gtk_widget_remove_controller(element, GTK_EVENT_CONTROLLER(menu->click));
    if (menu->popover) gtk_widget_unparent(menu->popover);
    clear_menu(element);
    g_object_set_data(G_OBJECT(element), context_key, nullptr);  // frees the record
}

GtkWidget* popover_of(GtkWidget* element, ContextMenu& menu)
{
    if (menu.popover) return menu.popover;
    build_context_model(element, menu);
    menu.popover = gtk_popover_menu_new_from_model(menu.model);
    show_item_icons(menu.popover);
    gtk_popover_set_has_arrow(GTK_POPOVER(menu.popover), FALSE);
    gtk_widget_set_halign(menu.popover, GTK_ALIGN_START);
    gtk_widget_set_parent(menu.popover, element);
    return menu.popover;
}

void on_secondary_press(GtkGestureClick* gesture, int, double x, double y, gpointer data) noexcept
{
    auto* menu = static_cast<ContextMenu*>(data);
    popover_of(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), *menu);
    const GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(menu->popover), &at);
    gtk_popover_popup(GTK_POPOVER(menu->popover));
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

namespace {

void reveal_item_icons(GtkWidget* widget)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_IMAGE(child) && gtk_image_get_storage_type(GTK_IMAGE(child)) != GTK_IMAGE_EMPTY &&
            g_str_equal(G_OBJECT_TYPE_NAME(widget), "GtkModelButton"))
            gtk_widget_set_visible(child, TRUE);
        reveal_item_icons(child);
    }
}

}  // namespace

void show_item_icons(GtkWidget* menu)
{
    if (!GTK_IS_POPOVER_MENU(menu)) {
        for (GtkWidget* child = gtk_widget_get_first_child(menu); child; child = gtk_widget_get_next_sibling(child))
            show_item_icons(child);
        return;
    }
    // The items settle their looks once their actions resolve: each showing of the
    // popover reveals the icons again.
    g_signal_connect(menu, "map", G_CALLBACK(+[](GtkWidget* popover, gpointer) noexcept { reveal_item_icons(popover); }),
                     nullptr);
}

GActionGroup* menu_actions(GtkWidget* owner)
{
    return static_cast<GActionGroup*>(g_object_get_data(G_OBJECT(owner), actions_key));
}

bool has_context_menu(GtkWidget* element)
{
    return g_object_get_data(G_OBJECT(element), context_key) != nullptr;
}

GtkWidget* context_popover(GtkWidget* element)
{
    auto* menu = static_cast<ContextMenu*>(g_object_get_data(G_OBJECT(element), context_key));
    return menu ? popover_of(element, *menu) : nullptr;
}

void clear_menu(GtkWidget* owner)
{
    gtk_widget_insert_action_group(owner, "zm", nullptr);
    g_object_set_data(G_OBJECT(owner), actions_key, nullptr);
    if (auto* old = static_cast<GtkEventController*>(g_object_get_data(G_OBJECT(owner), shortcuts_key))) {
        g_object_set_data(G_OBJECT(owner), shortcuts_key, nullptr);
        gtk_widget_remove_controller(owner, old);
    }
}

GMenuModel* build_menu(GtkWidget* owner, std::string_view spec, bool register_table, GtkShortcutScope scope)
{
    MenuBuild build{owner, g_simple_action_group_new(), fresh_shortcuts(owner, scope), register_table};
    GMenu* menu = g_menu_new();
    append_nodes(build, menu, parse_menu(spec));
    put_actions(owner, build.group);
    return G_MENU_MODEL(menu);
}

void set_widget_context_menu(GtkWidget* widget, std::string_view spec)
{
    std::vector<MenuNode> nodes = parse_menu(spec);
    auto* shown = static_cast<ContextMenu*>(g_object_get_data(G_OBJECT(widget), context_key));
    GActionGroup* actions = menu_actions(widget);
    if (shown && (actions || !shown->model) && !spec.empty() && same_but_enabled(shown->nodes, nodes)) {
        // The popover stays (making one is costly); its items follow their actions.
        int next = 0;
        if (shown->model) set_items_enabled(G_ACTION_MAP(actions), nodes, next, widget);
        shown->nodes = std::move(nodes);
        shown->spec = spec;
        return;
    }
    remove_context_menu(widget);
    if (spec.empty()) return;
    auto* menu = new ContextMenu;
    menu->spec = spec;
    if (has_key(nodes)) build_context_model(widget, *menu);
    menu->nodes = std::move(nodes);
    menu->click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(menu->click), GDK_BUTTON_SECONDARY);
    g_signal_connect(menu->click, "pressed", G_CALLBACK(on_secondary_press), menu);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(menu->click));
    // The popover is no child that the owner's own dispose knows of: without this
    // it would outlive its owner, with its menu and actions.
    menu->on_destroy = g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* owner, gpointer) noexcept {
                                            remove_context_menu(owner);
                                        }),
                                        nullptr);
    g_object_set_data_full(G_OBJECT(widget), context_key, menu, [](gpointer data) noexcept {
        auto* gone = static_cast<ContextMenu*>(data);
        if (gone->model) g_object_unref(gone->model);
        delete gone;
    });
}

namespace {

// The table rows of the enabled punctuation keys with modifiers, as `attach_key`
// adds them while it builds.
void add_table_keys(GtkWidget* owner, const std::vector<MenuNode>& nodes)
{
    for (const MenuNode& node : nodes) {
        add_table_keys(owner, node.children);
        if (node.type != MenuNode::Type::Item || !node.enabled || node.modifiers == 0 || !punctuation_char(node.key))
            continue;
        if (std::function<void()> run = item_action(node, owner)) accelerator_table().add({node.key, node.modifiers, run});
    }
}

// Updates the shown bar when the spec differs from the one it was built from at
// most in which items are enabled; false when it needs another bar. A new bar
// would appear under a pointer resting on the old one, whose item would then
// take the keyboard focus.
bool update_bar_in_place(WindowRecord& record, const std::string& text, bool register_table)
{
    if (!record.menubar || text.empty()) return false;
    auto* shown = static_cast<std::string*>(g_object_get_data(G_OBJECT(record.menubar), bar_spec_key));
    GActionGroup* actions = menu_actions(record.menubar);
    if (!shown || !actions) return false;
    const std::vector<MenuBarEntry> before = parse_menu_bar(*shown);
    const std::vector<MenuBarEntry> after = parse_menu_bar(text);
    const bool same = std::ranges::equal(before, after, [](const MenuBarEntry& a, const MenuBarEntry& b) {
        return a.title == b.title && a.access_key == b.access_key && same_but_enabled(a.items, b.items);
    });
    if (!same) return false;
    int next = 0;
    for (const MenuBarEntry& entry : after) set_items_enabled(G_ACTION_MAP(actions), entry.items, next, record.menubar);
    if (register_table) {
        accelerator_table().clear();
        for (const MenuBarEntry& entry : after) add_table_keys(record.menubar, entry.items);
    }
    *shown = text;
    return true;
}

}  // namespace

void install_menu_bar(WindowRecord& record, const char* spec, bool register_table)
{
    if (!record.root) return;
    if (update_bar_in_place(record, text_in(spec), register_table)) return;
    if (register_table) accelerator_table().clear();
    if (record.menubar) {
        canvas_remove(record.root, record.menubar);
        g_clear_object(&record.menubar);
    }
    const std::string text = text_in(spec);
    if (record.window) keep_focus_outside_menus(record.window);
    if (!text.empty()) {
        GMenu* bar_model = g_menu_new();
        // The bar follows its model as the entries are appended below.
        GtkWidget* bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(bar_model));
        gtk_widget_set_name(bar, "zezi_menubar");
        // One action group and shortcut set for the whole bar; each entry's
        // items are built into a model of their own.
        MenuBuild build{bar, g_simple_action_group_new(), fresh_shortcuts(bar, GTK_SHORTCUT_SCOPE_GLOBAL),
                        register_table, 0, record.window};
        for (const MenuBarEntry& entry : parse_menu_bar(text)) {
            GMenu* items = g_menu_new();
            append_nodes(build, items, entry.items);
            g_menu_append_submenu(bar_model, mnemonic_label(entry.title, entry.access_key).c_str(), G_MENU_MODEL(items));
            g_object_unref(items);
        }
        put_actions(bar, build.group);
        g_object_unref(bar_model);
        g_object_set_data_full(G_OBJECT(bar), bar_spec_key, new std::string(text),
                               [](gpointer data) noexcept { delete static_cast<std::string*>(data); });
        show_item_icons(bar);
        record.menubar = GTK_WIDGET(g_object_ref_sink(bar));
        canvas_append(record.root, bar);
    }
    if (record.window) relayout_and_report(record);
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_set_menubar(ZeziHostWindow window, const char* spec) noexcept
{
    guarded([&] {
        if (window) install_menu_bar(*window, spec, true);
    });
}

void zezi_xaml_window2_set_menubar(ZeziSecondaryWindow window, const char* spec) noexcept
{
    guarded([&] {
        if (window) install_menu_bar(*window, spec, false);
    });
}

void zezi_xaml_set_context_menu(ZeziXamlHandle element, const char* spec) noexcept
{
    guarded([&] {
        if (GtkWidget* widget = widget_of(element)) set_widget_context_menu(widget, text_in(spec));
    });
}

}  // extern "C"
