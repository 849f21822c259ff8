#pragma once
// The window menu bar and the actions behind menu items.
//
// Native menus hold `ActionId`s, never closures: a picked item comes back as a
// menu-action event and the pump calls `menu_dispatch_action`, which runs the
// handler registered under the id inside a reactive batch. Installing a model
// whose shape equals the installed one (equal up to action ids) sends nothing
// to the back end: the registry is re-keyed so the native ids reach the new
// closures. UI thread only.
//
//   ActionId open = zezi::menu_registry_insert(zezi::menu_handler([] { open_file(); }));
//   zezi::menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", open)})});

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/shell_types.hpp"

namespace zezi {

using MenuHandler = std::shared_ptr<const std::function<void()>>;

inline MenuHandler menu_handler(std::function<void()> f)
{
    return std::make_shared<const std::function<void()>>(std::move(f));
}

// Registers the handler under a new id from the shared sequence and answers it.
ActionId menu_registry_insert(MenuHandler handler);
// The same, and the id is unregistered when the current owner is disposed (the
// handler stays when that owner is already gone).
ActionId menu_registry_insert_scoped(MenuHandler handler);
// Moves the handler under `from` to `to`, dropping what `to` held; nothing when
// `from` has none.
void menu_registry_move(ActionId from, ActionId to);
void menu_registry_remove_all(const std::vector<ActionId>& ids);
// Whether a handler is registered under the id (tests and diagnostics).
bool menu_registry_contains(ActionId id);

// Runs the id's handler inside a batch; an id without one logs a warning.
void menu_dispatch_action(ActionId id);

// Installs the model as the menu bar of the thread's windows.
void menu_bar_install(std::vector<MenuEntry> model);
// Installs the installed model again (when it is not empty).
void menu_bar_reinstall();
// Hands the installed model (when not empty) to the back end again, which merges
// the standard menus anew: their items as they stand now (Undo and Redo enabled or not).
void menu_bar_refresh();
// A copy of the installed model.
std::vector<MenuEntry> menu_bar_current();

// The new-window action: registers the handler (once per thread) and re-installs
// the menu bar. Answers the id.
ActionId menu_register_new_window_action(MenuHandler handler);

// Walks two models of the same shape pairwise: where the actions differ, the new
// entry takes the installed id (and, both non-zero, the handler moves there).
void menu_ids_adopt(std::vector<MenuEntry>& fresh, const std::vector<MenuEntry>& installed);
// Sets every action id to 1 when present, 0 when absent, recursively.
void menu_normalise_actions(std::vector<MenuEntry>& model);
// Equal once both are normalised: only the ids of actions may differ.
bool menu_model_same_shape(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);

// Which menus a back end puts around the application's own (see `menu_bar_merge_standard`).
enum class MenuFlavour : std::uint8_t { Zero = 0, One = 1, Two = 2, Three = 3 };
using TitleLookup = std::function<std::string(std::string_view message_id)>;

// The application's model merged with the standard File, Edit, View, (Window,)
// Help menus. Pure: reads only the translated titles through `translate`.
std::vector<MenuEntry> menu_bar_merge_standard(std::vector<MenuEntry> model, MenuFlavour flavour,
                                               const TitleLookup& translate);
// The title's text with every "&" removed.
std::string strip_ampersands(std::string_view title);

}  // namespace zezi
