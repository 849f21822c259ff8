#pragma once
// Menus declared as trees of `MenuItem` values, converted into the shell's
// `MenuEntry` model before they reach the tree:
//
//   std::vector<MenuItem> items = {
//       MenuItem{.title = "Refresh", .action = zezi::menu_handler(refresh)},
//       menu_item_separator(),
//       menu_item_standard(zezi::MenuRole::Copy),
//   };
//   zezi::menu_bar_install(menu_bar_entries(std::move(items)));
//
// Conversion registers each action closure in the thread's menu registry and
// keeps only its id; a standard role supplies its title (when the item's is
// empty), its built-in action and its default shortcut. Context menus register
// their actions for the current owner, so disposing it releases them.
//
// The popover is the framework's own drawing of a context menu: a layer with a
// tap-to-close backdrop and a panel of rows at the pointer position, clamped to
// stay inside the layer. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

class PieceBox;

using zezi::Accelerator;
using zezi::MenuEntry;
using zezi::MenuRole;
// A built-in symbol number or an image path (menus and toolbar items).
using ItemIcon = zezi::MenuIcon;

// One menu item as the application declares it. `children` makes a submenu and
// `separator` a separator (every other field then ignored). An empty title of an
// item with a role shows the role's title.
struct MenuItem {
    std::string title;
    std::optional<std::string> id;
    std::optional<Accelerator> accelerator;
    std::optional<std::vector<MenuItem>> children;
    std::optional<ItemIcon> icon;
    zezi::MenuHandler action;  // null: no action
    bool enabled = true;
    bool separator = false;
    std::optional<bool> checked;
    std::uint8_t submenu_kind = 255;  // carried into the submenu entry; 255 none
    std::optional<MenuRole> role;
};

MenuItem menu_item_separator();
MenuItem menu_item_standard(MenuRole role);
MenuItem menu_item_with_accelerator(MenuItem item, Accelerator accelerator);

// Registers one action and answers its id (0 when it could not be registered).
using MenuRegistration = std::function<zezi::ActionId(zezi::MenuHandler)>;

// One entry per item, in order; ids are taken only for items with an action.
std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, const MenuRegistration& registration);
// Ids that live as long as the thread (the menu bar, toolbar buttons and menus).
std::vector<MenuEntry> menu_bar_entries(std::vector<MenuItem> items);
// Ids released when the current owner is disposed (context menus).
std::vector<MenuEntry> context_menu_entries(std::vector<MenuItem> items);

// Registers the thread's new-window action once and reinstalls the menu bar.
void menu_handler_install();

// ---------------------------------------------------------------- popover

// The cover route that shows the popover; clearing it closes the popover.
using MenuRoute = duro_vereveza::Signal<std::optional<std::string>>;

// The layer's layout: the whole proposal; the backdrop (first child) fills the
// layer, the panel (second child) sits at `position`, kept inside the layer.
class MenuLayerLayout final : public zezi::LayoutBehaviour {
public:
    static constexpr double panel_width = 220;
    MenuLayerLayout(double x, double y) : m_x(x), m_y(y) {}
    zezi::Size measure(zezi::LayoutContext& cx, std::span<const zezi::NodeKey> children,
                       zezi::SizeProposal proposal) override;
    void arrange(zezi::LayoutContext& cx, std::span<const zezi::NodeKey> children, zezi::LayoutFrame frame) override;

private:
    double m_x;
    double m_y;
};

// Tapping the piece clears the route (closes the popover).
struct TapClearDecorator {
    MenuRoute route;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Tapping the piece closes the popover, then dispatches the menu action.
struct TapMenuActionDecorator {
    MenuRoute route;
    zezi::ActionId action = 0;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// The popover layer for `entries` with its panel at (x, y).
PieceBox menu_popover_build(std::vector<MenuEntry> entries, double x, double y, MenuRoute route);

// Answers a fresh copy of a context menu's entries each time it is called.
using MenuEntriesProvider = std::shared_ptr<const std::function<std::vector<MenuEntry>()>>;

// Opens the popover of the provider's entries at the pointer whenever `node`
// reports a context request with a non-empty menu. The popover lives in a
// region added under `host` (a full-window cover, built on the first request);
// answers the region's key. The state belongs to the current owner.
zezi::NodeKey menu_context_popover_install(zezi::NodeKey host, zezi::NodeKey node, MenuEntriesProvider entries);

}  // namespace zezi_pieces
