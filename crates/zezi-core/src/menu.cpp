/*
 * Keeps the handlers behind menu items in a registry keyed by numeric id, and decides how much of
 * the menu bar has to be replaced when a new model arrives. Handlers are registered first, entries
 * carry the returned ids, and menu_dispatch_action later turns an id back into a call.
 * menu_bar_install compares the new model with the installed one and either moves the new handlers
 * under the installed ids or hands the whole model to the UI tree and drops stale handlers. The
 * registry, the installed model and its ids live in the shell state, whose cells are borrowed only
 * briefly so that other code can borrow them again. menu_bar_merge_standard works on a model
 * before installation and puts its menus in standard order.
 */
#include "zezi_core/menu.hpp"

#include <algorithm>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/log.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/theme.hpp"
#include "shell_state.hpp"

namespace zezi {

// ---------------------------------------------------------------- equality

bool menu_accelerator_eq(const std::optional<Accelerator>& a, const std::optional<Accelerator>& b)
{
    // Two absent values are equal and an absent one never equals a present one; the test also
    // guards the dereference below.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

bool menu_icon_eq(const std::optional<MenuIcon>& a, const std::optional<MenuIcon>& b)
{
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Compares only the fields that matter for the kind of entry. Any two separators are equal, and a
// submenu's own enabled flag is ignored. Action ids are compared exactly here, so callers that
// care only about shape normalise them first.
bool menu_item_eq(const MenuEntry& a, const MenuEntry& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case MenuEntry::Kind::Separator:
        return true;
    case MenuEntry::Kind::Submenu:
        // The equal child counts checked here keep b.children[i] in range in the loop below.
        if (a.title != b.title || a.children.size() != b.children.size() || a.standard != b.standard) return false;
        for (std::size_t i = 0; i < a.children.size(); ++i) {
            if (!menu_item_eq(a.children[i], b.children[i])) return false;
        }
        return true;
    case MenuEntry::Kind::Item:
        return a.action == b.action && a.enabled == b.enabled && a.identifier == b.identifier && a.title == b.title &&
               menu_accelerator_eq(a.accelerator, b.accelerator) && a.checked == b.checked && a.role == b.role &&
               menu_icon_eq(a.icon, b.icon);
    }
    return false;
}

namespace detail {

// Id 0 means "no action" throughout the menu code, so the counter goes from the largest ActionId
// back to 1 rather than to 0.
ActionId next_action_id()
{
    ShellState& s = shell();
    const ActionId id = s.next_action_id;
    s.next_action_id = id == ~ActionId{0} ? 1 : id + 1;
    return id;
}

}  // namespace detail

using detail::shell;

// ---------------------------------------------------------------- registry

ActionId menu_registry_insert(MenuHandler handler)
{
    const ActionId id = detail::next_action_id();
    // Declared outside the borrow so that a replaced handler is destroyed after the borrow ends;
    // its destructor may run code that reaches the registry again.
    MenuHandler dropped;
    {
        auto handlers = shell().handlers.borrow_mut();
        dropped = std::exchange((*handlers)[id], std::move(handler));
    }
    return id;
}

ActionId menu_registry_insert_scoped(MenuHandler handler)
{
    const ActionId id = menu_registry_insert(std::move(handler));
    // Only a live owner takes the cleanup; with a stale one the handler stays.
    if (duro_vereveza::owner_is_alive(duro_vereveza::current_owner())) {
        // The cleanup goes by id, not by handler. Once menu_registry_move has put the handler
        // under another id, this finds nothing under the old one and leaves the moved handler
        // alone.
        duro_vereveza::on_cleanup([id] { menu_registry_remove_all({id}); });
    }
    return id;
}

// Re-keys a handler and drops whatever was stored under the target id. When the source id is
// unknown nothing changes, so the target keeps its handler.
void menu_registry_move(ActionId from, ActionId to)
{
    MenuHandler dropped;
    {
        auto handlers = shell().handlers.borrow_mut();
        auto it = handlers->find(from);
        if (it == handlers->end()) return;
        MenuHandler moving = std::move(it->second);
        // The entry is erased before the insertion below, which may rehash or rebalance the map
        // and, when both ids are equal, would otherwise meet the moved-from entry.
        handlers->erase(it);
        dropped = std::exchange((*handlers)[to], std::move(moving));
    }
}

void menu_registry_remove_all(const std::vector<ActionId>& ids)
{
    // Collects the removed handlers so that they are all destroyed after the borrow closes.
    // Unknown or repeated ids are skipped.
    std::vector<MenuHandler> dropped;
    {
        auto handlers = shell().handlers.borrow_mut();
        for (const ActionId id : ids) {
            auto it = handlers->find(id);
            if (it == handlers->end()) continue;
            dropped.push_back(std::move(it->second));
            handlers->erase(it);
        }
    }
}

bool menu_registry_contains(ActionId id) { return shell().handlers.borrow()->contains(id); }

void menu_dispatch_action(ActionId id)
{
    // The handler is copied out and called with no borrow held, so an action may register, move or
    // remove handlers, its own included, while it runs.
    MenuHandler handler;
    {
        auto handlers = shell().handlers.borrow();
        auto it = handlers->find(id);
        if (it != handlers->end()) handler = it->second;
    }
    if (!handler) {
        ZEZI_WARN("revo_duvi::menu",
                  "menu action {} has no handler — the build that registered it was disposed and whatever is still "
                  "wired to it (an app menu, a context menu, a nav-bar action) was not updated. The native side needs "
                  "the NEW id.",
                  id);
        return;
    }
    // Runs inside a batch, so the signal writes of one menu action are grouped together.
    duro_vereveza::batch([&] { (*handler)(); });
}

// ---------------------------------------------------------------- installation

namespace {

}  // namespace

// Action ids are compared only for presence: an item that gains or loses its
// action changes shape, so it is installed anew and its stale handler dropped.
void menu_normalise_actions(std::vector<MenuEntry>& model)
{
    for (MenuEntry& e : model) {
        // Reduces an id to present or absent: 7 becomes 1 and 0 stays 0. The ids are lost, so this
        // must run on a copy of a model that is still needed.
        e.action = e.action != 0 ? 1 : 0;
        menu_normalise_actions(e.children);
    }
}

namespace {

void enable_all(std::vector<MenuEntry>& model)
{
    for (MenuEntry& e : model) {
        e.enabled = true;
        enable_all(e.children);
    }
}

// Whether the models differ at most in which items are enabled (and in ids).
bool same_but_enabled(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    // Both sides are copied, since enabling every entry would destroy the state that is about to
    // be installed.
    std::vector<MenuEntry> za = a;
    std::vector<MenuEntry> zb = b;
    enable_all(za);
    enable_all(zb);
    return menu_model_same_shape(za, zb);
}

// Gathers the nonzero ids of items at every depth, in model order. A zero id has no handler and is
// left out.
void collect_ids(const std::vector<MenuEntry>& model, std::vector<ActionId>& out)
{
    for (const MenuEntry& e : model) {
        if (e.kind == MenuEntry::Kind::Item && e.action != 0) out.push_back(e.action);
        if (e.kind == MenuEntry::Kind::Submenu) collect_ids(e.children, out);
    }
}

// Depth-first search for the first item with the Preferences role. The pointer refers into the
// model and is valid only until the vector holding the item changes.
MenuEntry* find_preferences(std::vector<MenuEntry>& model)
{
    for (MenuEntry& e : model) {
        if (e.kind == MenuEntry::Kind::Item && e.role == MenuRole::Preferences) return &e;
        if (e.kind == MenuEntry::Kind::Submenu) {
            if (MenuEntry* found = find_preferences(e.children)) return found;
        }
    }
    return nullptr;
}

// Makes sure the model has one route to the settings action. An existing Preferences item with an
// action of its own keeps it, and one without gets the settings id. Because the item is looked up
// first, running an already installed model through here again adds no second item.
void place_settings_item(std::vector<MenuEntry>& model, ActionId settings)
{
    if (MenuEntry* item = find_preferences(model)) {
        if (item->action == 0) item->action = settings;
        return;
    }
    MenuEntry item = MenuEntry::item("", settings, MenuRole::Preferences);
    item.accelerator = Accelerator{",", true, false, false, false};
    auto first = std::find_if(model.begin(), model.end(),
                              [](const MenuEntry& e) { return e.kind == MenuEntry::Kind::Submenu; });
    // With no submenu to hold it, the item goes to the top level; otherwise it ends the first
    // submenu, after a separator.
    if (first == model.end()) {
        model.push_back(std::move(item));
        return;
    }
    first->children.push_back(MenuEntry::separator());
    first->children.push_back(std::move(item));
}

}  // namespace

// True when the models match in everything menu_item_eq looks at, apart from the values of the
// action ids. An item with id 4 matches one with id 9, but not one with id 0.
bool menu_model_same_shape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    if (a.size() != b.size()) return false;
    std::vector<MenuEntry> za = a;
    std::vector<MenuEntry> zb = b;
    menu_normalise_actions(za);
    menu_normalise_actions(zb);
    for (std::size_t i = 0; i < za.size(); ++i) {
        if (!menu_item_eq(za[i], zb[i])) return false;
    }
    return true;
}

// Lets a fresh model take over the installed ids, pairing entries by position, so it is meant for
// models already found to have the same structure. If the installed item has id 4 and the fresh
// one id 9, the handler under 9 moves to 4, the old handler is dropped and the fresh entry now
// says 4.
void menu_ids_adopt(std::vector<MenuEntry>& fresh, const std::vector<MenuEntry>& installed)
{
    const std::size_t n = std::min(fresh.size(), installed.size());
    for (std::size_t i = 0; i < n; ++i) {
        MenuEntry& f = fresh[i];
        const MenuEntry& old = installed[i];
        if (f.kind == MenuEntry::Kind::Submenu && old.kind == MenuEntry::Kind::Submenu) {
            menu_ids_adopt(f.children, old.children);
            continue;
        }
        if (f.action == old.action) continue;
        if (f.action != 0 && old.action != 0) menu_registry_move(f.action, old.action);
        f.action = old.action;
    }
}

// Takes one of three paths. With the same shape only handlers and ids are exchanged and the tree
// hears nothing; when only enabled flags differ the ids are kept but the tree gets the model;
// otherwise the model is installed with its own ids.
void menu_bar_install(std::vector<MenuEntry> model)
{
    detail::ShellState& s = shell();
    if (s.settings_action != 0) place_settings_item(model, s.settings_action);

    // A copy rather than a held borrow, because the same cell is borrowed mutably further down.
    const std::vector<MenuEntry> installed = *s.installed_menus.borrow();
    if (menu_model_same_shape(model, installed)) {
        menu_ids_adopt(model, installed);
        *shell().installed_menus.borrow_mut() = std::move(model);
        return;
    }
    // Only which items are enabled changed: the items keep the installed ids (their
    // new handlers move there), so the back end can update the bar it shows in
    // place instead of building another under the pointer.
    if (same_but_enabled(model, installed)) menu_ids_adopt(model, installed);

    std::vector<ActionId> fresh_ids;
    // Must follow the adoption above: adopted ids then count as fresh and their handlers survive
    // the stale check.
    collect_ids(model, fresh_ids);
    // Asking for the built-in actions registers them on first use.
    std::vector<ActionId> kept{s.settings_action, s.new_window_action};
    for (std::uint8_t history = 0; history < 2; ++history) kept.push_back(history_action_id(history));
    for (std::uint8_t edit = 0; edit < 4; ++edit) kept.push_back(edit_action_id(edit));
    std::vector<ActionId> stale;
    {
        auto ids = shell().installed_ids.borrow();
        // An installed id is stale when neither the new model nor the built-in list has it. With 3
        // and 8 installed and a new model using 8 and 11, only 3 is removed, unless 3 is built in.
        for (const ActionId id : *ids) {
            const bool still = std::find(fresh_ids.begin(), fresh_ids.end(), id) != fresh_ids.end() ||
                               std::find(kept.begin(), kept.end(), id) != kept.end();
            if (!still) stale.push_back(id);
        }
    }
    menu_registry_remove_all(stale);
    *shell().installed_ids.borrow_mut() = std::move(fresh_ids);
    *shell().installed_menus.borrow_mut() = model;
    // Comes last, when the registry and the stored model already agree, and may move the model
    // away because a copy was stored above.
    with_tree([&](UiTree& tree) { tree.set_menu_bar(std::move(model)); });
}

// Sends the installed model through menu_bar_install again. It reaches the tree only if placing
// the settings item changes the model's shape, for instance when the settings action was
// registered after the first installation.
void menu_bar_reinstall()
{
    std::vector<MenuEntry> copy = *shell().installed_menus.borrow();
    if (!copy.empty()) menu_bar_install(std::move(copy));
}

// Skips the comparison and hands the installed model to the tree even when nothing changed.
void menu_bar_refresh()
{
    std::vector<MenuEntry> copy = *shell().installed_menus.borrow();
    if (!copy.empty()) with_tree([&](UiTree& tree) { tree.set_menu_bar(std::move(copy)); });
}

std::vector<MenuEntry> menu_bar_current() { return *shell().installed_menus.borrow(); }

ActionId menu_register_new_window_action(MenuHandler handler)
{
    // The first registration wins: later calls return the existing id and their handler is not
    // stored.
    if (shell().new_window_action != 0) return shell().new_window_action;
    const ActionId id = menu_registry_insert(std::move(handler));
    shell().new_window_action = id;
    menu_bar_reinstall();
    return id;
}

// ---------------------------------------------------------------- standard menus

std::string strip_ampersands(std::string_view title)
{
    std::string out;
    out.reserve(title.size());
    for (const char c : title) {
        if (c != '&') out.push_back(c);
    }
    return out;
}

namespace {

// Translation key for the title of a standard position. Position 3 has none, so it is filled only
// by a submenu tagged with it.
const char* standard_title_id(std::uint8_t n)
{
    switch (n) {
    case 0: return "zezi-file";
    case 1: return "zezi-edit";
    case 2: return "zezi-view";
    case 4: return "zezi-window";
    case 5: return "zezi-help";
    default: return nullptr;
    }
}

// Carries no action id, only a role. Undo and Redo take their enabled state at the moment the item
// is built.
MenuEntry standard_item(MenuRole role)
{
    MenuEntry item = MenuEntry::item("", 0, role);
    if (role == MenuRole::Undo || role == MenuRole::Redo)
        item.enabled = history_command_enabled(role == MenuRole::Undo ? 0 : 1);
    return item;
}

// Default content exists for positions 1, 2 and 5 only. Positions 0 and 4 therefore appear only
// when the model supplies a menu for them.
std::optional<MenuEntry> standard_menu_content(std::uint8_t n, const std::string& title, MenuFlavour flavour)
{
    switch (n) {
    case 1:
        return MenuEntry::submenu(title, {standard_item(MenuRole::Undo), standard_item(MenuRole::Redo),
                                          MenuEntry::separator(), standard_item(MenuRole::Cut),
                                          standard_item(MenuRole::Copy), standard_item(MenuRole::Paste),
                                          standard_item(MenuRole::Delete), standard_item(MenuRole::SelectAll)});
    case 2:
        return MenuEntry::submenu(title, {standard_item(MenuRole::FullScreen)});
    case 5:
        if (flavour == MenuFlavour::Zero) return MenuEntry::submenu(title, {});
        return MenuEntry::submenu(title, {standard_item(MenuRole::About)});
    default:
        return std::nullopt;
    }
}

// At most one submenu for the standard position `n`, taken from B, else from A
// by title, else the standard content.
std::optional<MenuEntry> standard_menu_for(std::uint8_t n, std::vector<MenuEntry>& tagged,
                                           std::vector<MenuEntry>& rest, MenuFlavour flavour,
                                           const TitleLookup& translate)
{
    // Every entry in this list has its standard field set, as menu_bar_merge_standard sorts them,
    // which makes the dereference valid.
    auto own = std::find_if(tagged.begin(), tagged.end(), [&](const MenuEntry& e) {
        return static_cast<std::uint8_t>(*e.standard) == n;
    });
    if (own != tagged.end()) {
        MenuEntry taken = std::move(*own);
        // Removing the taken menu keeps it from being used twice; a second one with the same tag
        // stays in the list.
        tagged.erase(own);
        return taken;
    }
    const char* id = standard_title_id(n);
    if (!id) return std::nullopt;
    const std::string title = translate(id);
    const std::string wanted = strip_ampersands(title);
    auto named = std::find_if(rest.begin(), rest.end(), [&](const MenuEntry& e) {
        return e.kind == MenuEntry::Kind::Submenu && strip_ampersands(e.title) == wanted;
    });
    if (named != rest.end()) {
        MenuEntry taken = std::move(*named);
        rest.erase(named);
        return taken;
    }
    return standard_menu_content(n, title, flavour);
}

void standard_menu_group(std::initializer_list<std::uint8_t> numbers, std::vector<MenuEntry>& out,
                         std::vector<MenuEntry>& tagged, std::vector<MenuEntry>& rest, MenuFlavour flavour,
                         const TitleLookup& translate)
{
    for (const std::uint8_t n : numbers) {
        if (std::optional<MenuEntry> menu = standard_menu_for(n, tagged, rest, flavour, translate)) {
            out.push_back(std::move(*menu));
        }
    }
}

}  // namespace

// Orders the bar as leading standard menus, the model's other entries, trailing standard menus,
// then tagged menus that no position took. In the default flavour, a model with "Tools" and a
// submenu tagged 1 becomes 1, a default 2, "Tools" and a default 5, provided no translated title
// equals "Tools".
std::vector<MenuEntry> menu_bar_merge_standard(std::vector<MenuEntry> model, MenuFlavour flavour,
                                               const TitleLookup& translate)
{
    std::vector<MenuEntry> tagged;
    std::vector<MenuEntry> rest;
    for (MenuEntry& e : model) {
        if (e.kind == MenuEntry::Kind::Submenu && e.standard) {
            tagged.push_back(std::move(e));
        } else {
            rest.push_back(std::move(e));
        }
    }
    std::vector<MenuEntry> leading;
    // Both groups must be formed before the rest is appended, since each may take a menu out of it
    // by title.
    standard_menu_group({0, 1, 2}, leading, tagged, rest, flavour, translate);
    std::vector<MenuEntry> trailing;
    switch (flavour) {
    case MenuFlavour::Zero: standard_menu_group({4, 5}, trailing, tagged, rest, flavour, translate); break;
    case MenuFlavour::Two: standard_menu_group({3, 5}, trailing, tagged, rest, flavour, translate); break;
    default: standard_menu_group({5}, trailing, tagged, rest, flavour, translate); break;
    }
    std::vector<MenuEntry> merged = std::move(leading);
    for (MenuEntry& e : rest) merged.push_back(std::move(e));
    for (MenuEntry& e : trailing) merged.push_back(std::move(e));
    for (MenuEntry& e : tagged) merged.push_back(std::move(e));
    return merged;
}

}  // namespace zezi
