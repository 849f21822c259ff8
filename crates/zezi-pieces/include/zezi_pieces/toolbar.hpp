#pragma once
// Toolbar items declared by pieces and converted into the shell's toolbar records:
//
//   ToolbarItem star{.id = "star", .label = message_into_text(message_new("star")),
//                    .content = tc::Toggle{starred}, .action = zezi::menu_handler(on_star)};
//   toolbar_add_items(zezi::toolbar_current_target(), std::vector{std::move(star)});
//
// Conversion reads the texts untracked, registers the actions by id and creates
// small effects that send the live state of toggles, segmented choices and the
// enabled flag to the shell. A reactive list is converted anew whenever what it
// reads or the locale changes. The items live as long as the owner that added
// them. UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_pieces/menus.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

struct ToolbarChoice {
    TextSource label;
    std::optional<ItemIcon> icon;
};

// What an item is; each kind maps to one kind of shell record.
namespace tc {
struct Button {};
struct Segmented {
    std::vector<ToolbarChoice> choices;
    duro_vereveza::Signal<std::uint64_t> selection;
};
struct Toggle {
    duro_vereveza::Signal<bool> state;
};
struct Menu {
    std::vector<MenuItem> items;
};
struct Label {};
struct Separator {};
}  // namespace tc

using ToolbarItemContent = std::variant<tc::Button, tc::Segmented, tc::Toggle, tc::Menu, tc::Label, tc::Separator>;

struct ToolbarItem {
    std::string id;
    std::optional<TextSource> label;  // none: an empty title
    std::optional<TextSource> hint;   // none: the back end shows the title
    std::optional<ItemIcon> icon;
    ToolbarItemContent content = tc::Button{};
    SharedFn<bool> enabled_when;  // when set, decides `enabled` and keeps it current
    zezi::MenuHandler action;
    bool enabled = true;
    std::uint8_t flag_a = 0;
    std::uint8_t flag_b = 0;
    // 0 and 3 primary area, 1 and 2 content area, 4 and 5 secondary area.
    std::uint8_t placement = 0;
};

using ToolbarItems = Source<std::vector<ToolbarItem>>;

// Adds the items for `target` until the current owner is disposed.
void toolbar_add_items(zezi::ToolbarTarget target, ToolbarItems items);

// The item that opens and closes the navigation pane of `navigation_node`.
ToolbarItem sidebar_toggle_item(zezi::NodeKey navigation_node);
ToolbarItem toolbar_item_symbol(ToolbarItem item, std::uint8_t symbol);
// Replaces the action with a closure over `state`: `act(state)` runs on each use.
template <class State, class Act>
ToolbarItem toolbar_item_action(ToolbarItem item, State state, Act act)
{
    item.action = zezi::menu_handler([state = std::move(state), act = std::move(act)] { act(state); });
    return item;
}

}  // namespace zezi_pieces
