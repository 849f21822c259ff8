// Menu conversion, the new-window action and the popover drawing of a menu.
#include "zezi_pieces/menus.hpp"

#include <algorithm>
#include <utility>

#include "zezi_core/events.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/nav_cover.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/structure.hpp"

namespace zezi_pieces {

using zezi::ActionId;

namespace {

// Converts menu items into entries with action ids, and draws such entries as a popover inside the
// page. Conversion walks the items recursively, registers each handler through a function the
// caller supplies, and fills gaps from the item's role. For the popover, a context request stores
// entries and position in shared state and sets a route, and the cover on that route builds a
// backdrop with a panel of rows. A tap on the backdrop or on an active row clears the route again,
// and the row then dispatches its action.
struct RoleDefaults {
    const char* message_id;
    std::optional<Accelerator> shortcut;
    ActionId (*action)();  // null: the back end handles the role itself
};

Accelerator ctrl(const char* key, bool shift = false) { return Accelerator{key, true, shift, false, false}; }

// The action is a function and not a ready id, so the id is asked for when an entry is converted.
// That matters for the new-window role, whose id is 0 until its action is registered.
RoleDefaults role_defaults(MenuRole role)
{
    switch (role) {
    case MenuRole::Cut: return {"zezi-cut", ctrl("x"), [] { return zezi::edit_action_id(0); }};
    case MenuRole::Copy: return {"zezi-copy", ctrl("c"), [] { return zezi::edit_action_id(1); }};
    case MenuRole::Paste: return {"zezi-paste", ctrl("v"), [] { return zezi::edit_action_id(2); }};
    case MenuRole::SelectAll: return {"zezi-select-all", ctrl("a"), [] { return zezi::edit_action_id(3); }};
    case MenuRole::Undo: return {"zezi-undo", ctrl("z"), [] { return zezi::history_action_id(0); }};
    case MenuRole::Redo: return {"zezi-redo", ctrl("z", true), [] { return zezi::history_action_id(1); }};
    case MenuRole::Delete: return {"zezi-delete", std::nullopt, nullptr};
    case MenuRole::About: return {"zezi-about", std::nullopt, nullptr};
    case MenuRole::Quit: return {"zezi-quit", std::nullopt, nullptr};
    case MenuRole::Preferences: return {"zezi-preferences", ctrl(","), [] { return zezi::settings_action_id(); }};
    case MenuRole::Minimize: return {"zezi-minimize", std::nullopt, nullptr};
    case MenuRole::Close: return {"zezi-close", std::nullopt, nullptr};
    case MenuRole::FullScreen: return {"zezi-fullscreen", std::nullopt, nullptr};
    case MenuRole::NewWindow: return {"zezi-new-window", ctrl("n"), [] { return zezi::new_window_action_id(); }};
    }
    return {"", std::nullopt, nullptr};
}

MenuEntry menu_entry(MenuItem item, const MenuRegistration& registration)
{
    // The order of the checks decides: a separator ignores everything else in the item, and an
    // item with children becomes a submenu whose own handler is never registered.
    if (item.separator) return MenuEntry::separator();
    if (item.children) {
        std::optional<zezi::StandardMenu> standard;
        // The value 255 stands for a submenu of no standard kind.
        if (item.submenu_kind != 255) standard = static_cast<zezi::StandardMenu>(item.submenu_kind);
        return MenuEntry::submenu(std::move(item.title),
                                  menu_entries_from_items(std::move(*item.children), registration), standard);
    }
    MenuEntry entry;
    if (item.action) entry.action = registration(std::move(item.action));
    // An id of 0 means no action. The role's action is used only when the item brought none, so
    // its own handler wins.
    if (entry.action == 0 && item.role) {
        const RoleDefaults defaults = role_defaults(*item.role);
        if (defaults.action) {
            entry.action = defaults.action();
            // The default shortcut fills in only together with the role's action. A copy item with
            // its own handler therefore gets no Ctrl+C unless it sets one.
            if (!item.accelerator) item.accelerator = defaults.shortcut;
            // While no new-window action is registered the entry has nothing to run, so it is
            // shown disabled.
            if (*item.role == MenuRole::NewWindow && entry.action == 0) item.enabled = false;
        }
    }
    // An empty title is replaced by the role's translated name. An empty title without a role
    // stays empty.
    entry.title = item.title.empty() && item.role ? zezi_l10n::translate(role_defaults(*item.role).message_id)
                                                  : std::move(item.title);
    entry.identifier = std::move(item.id);
    entry.accelerator = std::move(item.accelerator);
    entry.icon = std::move(item.icon);
    entry.enabled = item.enabled;
    entry.checked = item.checked;
    // The role is kept even when the action is 0, since the back end handles some roles by itself.
    entry.role = item.role;
    return entry;
}

}  // namespace

MenuItem menu_item_separator()
{
    MenuItem item;
    item.separator = true;
    return item;
}

// Only the role is set here; title, shortcut and action are filled in when the item is converted.
MenuItem menu_item_standard(MenuRole role)
{
    MenuItem item;
    item.role = role;
    return item;
}

MenuItem menu_item_with_accelerator(MenuItem item, Accelerator accelerator)
{
    item.accelerator = std::move(accelerator);
    return item;
}

// Calls itself through menu_entry for submenus and hands the same registration down, so the
// handlers of a whole menu tree land in one registry. The order of the items is kept.
std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, const MenuRegistration& registration)
{
    std::vector<MenuEntry> entries;
    entries.reserve(items.size());
    for (MenuItem& item : items) entries.push_back(menu_entry(std::move(item), registration));
    return entries;
}

// Differs from the context-menu variant below only in the registry function that takes the
// handlers.
std::vector<MenuEntry> menu_bar_entries(std::vector<MenuItem> items)
{
    return menu_entries_from_items(std::move(items), [](zezi::MenuHandler h) { return zezi::menu_registry_insert(std::move(h)); });
}

std::vector<MenuEntry> context_menu_entries(std::vector<MenuItem> items)
{
    return menu_entries_from_items(std::move(items),
                                   [](zezi::MenuHandler h) { return zezi::menu_registry_insert_scoped(std::move(h)); });
}

void menu_handler_install()
{
    // Registering reinstalls the menu bar itself; later calls only reinstall it.
    if (zezi::new_window_action_id() != 0) {
        zezi::menu_bar_reinstall();
        return;
    }
    zezi::menu_register_new_window_action(zezi::menu_handler([] { static_cast<void>(zezi::window_open()); }));
}

// ---------------------------------------------------------------- popover

zezi::Size MenuLayerLayout::measure(zezi::LayoutContext&, std::span<const NodeKey>, zezi::SizeProposal proposal)
{
    // The layer takes all the space it is offered; a dimension left open counts as 0.
    return zezi::Size{proposal.width.value_or(0), proposal.height.value_or(0)};
}

void MenuLayerLayout::arrange(zezi::LayoutContext& cx, std::span<const NodeKey> children, zezi::LayoutFrame frame)
{
    if (children.empty()) return;
    // The first child is the backdrop and fills the layer; the second is the panel, placed at the
    // requested point.
    cx.arrange_child(children[0], zezi::LayoutFrame{0, 0, frame.width, frame.height});
    if (children.size() < 2) return;
    // The width is fixed and the height left open, so the rows decide how tall the panel is.
    const zezi::Size panel = cx.measure_child(children[1], zezi::SizeProposal{panel_width, std::nullopt});
    double x = m_x;
    double y = m_y;
    // Moves the panel back inside the layer: in a frame 400 wide, a panel of 250 requested at 300
    // lands at 150. The lower bound is applied last, so a panel larger than the frame starts at 0.
    // If either side of the frame is 1 or less, the requested point is used as it is.
    if (frame.width > 1 && frame.height > 1) {
        x = std::max(std::min(x, frame.width - panel.width), 0.0);
        y = std::max(std::min(y, frame.height - panel.height), 0.0);
    }
    cx.arrange_child(children[1], zezi::LayoutFrame{x, y, panel.width, panel.height});
}

namespace {

// Enables taps on the inner piece's node and runs `on_tap` for each.
template <class F>
NodeKey around_tap(PieceBox inner, NodeKey parent, F on_tap)
{
    const NodeKey node = std::move(inner).build(parent);
    zezi::with_tree([&](zezi::UiTree& tree) { tree.enable_gestures(node, zezi::GestureKind::Tap); });
    zezi::on_node_event(node, [on_tap = std::move(on_tap)](const zezi::NativeEventKind& event) {
        if (std::holds_alternative<zezi::ev::Tapped>(event)) on_tap();
    });
    return node;
}

// The popover layer: a layout node over the backdrop and the panel.
class MenuLayer : public Decoratable<MenuLayer> {
public:
    MenuLayer(PieceBox backdrop, PieceBox panel, double x, double y)
        : m_backdrop(std::move(backdrop)), m_panel(std::move(panel)), m_x(x), m_y(y)
    {
    }
    MenuLayer(MenuLayer&&) = default;
    NodeKey build(NodeKey parent) &&
    {
        const NodeKey node =
            zezi::create_layout_node(parent, std::make_shared<MenuLayerLayout>(m_x, m_y), zezi::LayoutHints{}, false);
        // The backdrop must be built first, because the layout tells the two children apart by
        // their order.
        std::move(m_backdrop).build(node);
        std::move(m_panel).build(node);
        return node;
    }

private:
    PieceBox m_backdrop;
    PieceBox m_panel;
    double m_x;
    double m_y;
};

// Fully transparent, so a backdrop or cover with this colour does not hide the page.
constexpr Color kClear{0, 0, 0, 0};

// Flattens the menu into one list of rows. A submenu becomes a dimmed heading that cannot be
// tapped, followed by its entries 12 further in. The index is passed by reference and runs on
// through all levels: an item, a submenu of two and another item are numbered 0, 1, 2 and 3.
void add_rows(std::vector<MenuEntry> entries, double indent, std::uint64_t& index, const MenuRoute& route,
              std::vector<PieceBox>& rows)
{
    const Insets row_insets{5, indent + 12, 5, indent + 12};
    const FixedFrame row_frame{MenuLayerLayout::panel_width, std::nullopt, false};
    for (MenuEntry& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::Separator:
            rows.emplace_back(Divider().padding(Insets{4, 0, 4, 0}));
            break;
        case MenuEntry::Kind::Submenu:
            rows.emplace_back(Label(std::move(entry.title)).padding(row_insets).frame(row_frame).opacity(0.55));
            add_rows(std::move(entry.children), indent + 12, index, route, rows);
            break;
        case MenuEntry::Kind::Item: {
            // Each item uses up a number, even one with its own identifier; separators and
            // headings do not.
            const std::uint64_t number = index++;
            // A checkable item starts with a check mark, or with blank space when it is off, so
            // that the titles stay roughly in line. An item that is not checkable gets no such
            // prefix.
            std::string text = entry.checked ? (*entry.checked ? "\u2713\u2002" : "\u2002\u2002") + entry.title
                                             : std::move(entry.title);
            std::string identifier = entry.identifier ? std::move(*entry.identifier)
                                                      : "zezi-menu-item-" + std::to_string(number);
            auto row = Label(std::move(text)).padding(row_insets).frame(row_frame);
            // An enabled item whose action is 0, such as a role left to the back end, is also
            // drawn dimmed and takes no taps, as there is nothing to dispatch.
            if (entry.enabled && entry.action != 0)
                rows.emplace_back(std::move(row)
                                      .background(kClear)
                                      .decorate(TapMenuActionDecorator{route, entry.action})
                                      .id(std::move(identifier)));
            else
                rows.emplace_back(std::move(row).opacity(0.45).id(std::move(identifier)));
            break;
        }
        }
    }
}

}  // namespace

NodeKey TapClearDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    return around_tap(std::move(inner), parent, [route = route] { route.set(std::nullopt); });
}

NodeKey TapMenuActionDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    return around_tap(std::move(inner), parent, [route = route, action = action] {
        // The route is cleared first, so the action runs after the menu has been told to close.
        route.set(std::nullopt);
        zezi::menu_dispatch_action(action);
    });
}

PieceBox menu_popover_build(std::vector<MenuEntry> entries, double x, double y, MenuRoute route)
{
    std::vector<PieceBox> rows;
    // Numbering starts again for each popover, so generated identifiers are unique within one menu
    // only.
    std::uint64_t index = 0;
    add_rows(std::move(entries), 0, index, route, rows);
    // The backdrop fills the whole layer behind the panel, so a tap beside the panel closes the
    // menu.
    PieceBox backdrop = Column().background(kClear).decorate(TapClearDecorator{route});
    PieceBox panel = DynStack(std::move(rows), 0)
                         .padding(Insets{5, 0, 5, 0})
                         .background([] {
                             return zezi::ambient_is_dark() ? Color{0.22, 0.22, 0.24, 1.0}
                                                            : Color{0.97, 0.97, 0.97, 1.0};
                         })
                         .corner_radius(8);
    return MenuLayer(std::move(backdrop), std::move(panel), x, y);
}

// Events are taken from the piece's node, but the popover region is built under the host, beside
// that node. The returned key is that of the region.
NodeKey menu_context_popover_install(NodeKey host, NodeKey node, MenuEntriesProvider entries)
{
    // Shared by the event handler, which writes it, and the cover's builder, which reads it. It is
    // plain data, so a write here redraws nothing by itself.
    struct PopoverState {
        std::vector<MenuEntry> entries;
        double x = 0;
        double y = 0;
    };
    // The open flag only ever turns true: the cover region is built on the first
    // request, and later requests present the cover again through the route.
    const auto open = duro_vereveza::signal_new(false);
    // No value means closed. Opening sets "menu", and the tap decorators on the backdrop and the
    // rows set it back to none.
    const MenuRoute route = duro_vereveza::signal_new(std::optional<std::string>());
    const auto state = std::make_shared<PopoverState>();

    zezi::on_node_event(node, [entries = std::move(entries), open, route, state](const zezi::NativeEventKind& event) {
        const auto* request = std::get_if<zezi::ev::ContextRequested>(&event);
        if (!request) return;
        // The provider is asked on each request, and an empty menu opens nothing.
        std::vector<MenuEntry> menu = (*entries)();
        if (menu.empty()) return;
        *state = PopoverState{std::move(menu), request->x, request->y};
        // The state is filled before either signal is set, because setting them can lead to the
        // builder that reads entries and position from it.
        open.set(true);
        route.set(std::string("menu"));
    });

    return Conditional([open] { return open.get(); },
                       [route, state] {
                           // The page stays visible around the panel.
                           return Cover(route,
                                        [route, state](const std::string&) {
                                            // The entries are copied into the call, so the state
                                            // keeps them for another build.
                                            return menu_popover_build(state->entries, state->x, state->y, route);
                                        })
                               .background([](const std::string&) { return kClear; });
                       })
        .build(host);
}

}  // namespace zezi_pieces
