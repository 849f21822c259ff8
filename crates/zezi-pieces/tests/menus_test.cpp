/*
 * Checks how trees of menu items turn into entries with action ids, and how a popover built from
 * such entries behaves. Conversion fills gaps from an item's role and registers its handlers; ids
 * made for a menu bar outlive those made for a context menu, which go with the owner. The popover
 * takes the entries, a position and a route signal, numbers its rows across submenus, and empties
 * the route when an enabled row or the backdrop is tapped. The event loop must run after a tap
 * before the outcome can be read.
 */
#include "zezi_pieces/menus.hpp"

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_pieces/decorators.hpp"

namespace zezi_pieces {
namespace {

using duro_vereveza::signal_new;
using test::on_fresh_thread;
using test::PieceEnv;
using zezi::testing::RecordingBackend;

// The flags are filled by position: the first is set, the second is shift and the last two stay
// off. ctrl("z", true) is thus the redo shortcut.
Accelerator ctrl(std::string key, bool shift = false) { return Accelerator{std::move(key), true, shift, false, false}; }

// Without a handler the item converts to action id 0, meaning no action.
MenuItem titled(std::string title, zezi::MenuHandler action = {})
{
    MenuItem item;
    item.title = std::move(title);
    item.action = std::move(action);
    return item;
}

// Only the role changes, so a test can pair a role with an item's own title, handler or children
// and see which one wins.
MenuItem with_role(MenuItem item, MenuRole role)
{
    item.role = role;
    return item;
}

TEST(MenuConversion, StandardRolesSupplyTitleShortcutAndBuiltInAction)
{
    on_fresh_thread([] {
        PieceEnv env;
        const zezi::MenuHandler own = zezi::menu_handler([] {});
        struct Case {
            const char* name;
            MenuItem item;
            std::string title;
            std::optional<Accelerator> accelerator;
            // Called when the entry is compared, after the conversion has run.
            std::function<zezi::ActionId()> action;  // expected id
        };
        std::vector<Case> cases;
        cases.push_back({"cut", menu_item_standard(MenuRole::Cut), "Cut", ctrl("x"), [] { return zezi::edit_action_id(0); }});
        // An accelerator set on the item beats the role's: Ctrl+K stays and Ctrl+X is not used,
        // while the action is still the built-in one.
        cases.push_back({"cut keeps its own shortcut", menu_item_with_accelerator(menu_item_standard(MenuRole::Cut), ctrl("k")),
                         "Cut", ctrl("k"), [] { return zezi::edit_action_id(0); }});
        cases.push_back({"select all", menu_item_standard(MenuRole::SelectAll), "Select All", ctrl("a"),
                         [] { return zezi::edit_action_id(3); }});
        cases.push_back({"undo", menu_item_standard(MenuRole::Undo), "Undo", ctrl("z"), [] { return zezi::history_action_id(0); }});
        cases.push_back({"redo", menu_item_standard(MenuRole::Redo), "Redo", ctrl("z", true),
                         [] { return zezi::history_action_id(1); }});
        // Id 0 does not by itself disable an entry: About and Enter Full Screen have no action
        // here but must still come out enabled.
        cases.push_back({"about has no default action", menu_item_standard(MenuRole::About), "About", std::nullopt,
                         [] { return zezi::ActionId{0}; }});
        cases.push_back({"fullscreen", menu_item_standard(MenuRole::FullScreen), "Enter Full Screen", std::nullopt,
                         [] { return zezi::ActionId{0}; }});
        // The item's own title wins over "Copy", but with no handler of its own it still takes the
        // role's shortcut and action.
        cases.push_back({"own title kept", with_role(titled("Copy Link"), MenuRole::Copy), "Copy Link", ctrl("c"),
                         [] { return zezi::edit_action_id(1); }});
        for (Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Only the item is moved from; the expectations in the case stay usable below.
            const std::vector<MenuEntry> entries = menu_bar_entries({std::move(c.item)});
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].kind, MenuEntry::Kind::Item);
            EXPECT_EQ(entries[0].title, c.title);
            EXPECT_EQ(entries[0].accelerator, c.accelerator);
            EXPECT_EQ(entries[0].action, c.action());
            EXPECT_TRUE(entries[0].enabled);
        }

        // A role item with its own action keeps its id and gets no default shortcut.
        const std::vector<MenuEntry> copy = menu_bar_entries({with_role(titled("", own), MenuRole::Copy)});
        EXPECT_NE(copy[0].action, zezi::edit_action_id(1));
        EXPECT_TRUE(zezi::menu_registry_contains(copy[0].action));
        EXPECT_EQ(copy[0].accelerator, std::nullopt);
        // An empty title counts as missing, so the role supplies it even when the item has its own
        // action.
        EXPECT_EQ(copy[0].title, "Copy");
    });
}

TEST(MenuConversion, NewWindowIsDisabledUntilTheHandlerIsInstalled)
{
    on_fresh_thread([] {
        PieceEnv env;
        // With no handler installed the entry has id 0 and is disabled, yet it already shows its
        // title's shortcut, Ctrl+N.
        const MenuEntry before = menu_bar_entries({menu_item_standard(MenuRole::NewWindow)}).at(0);
        EXPECT_EQ(before.action, 0u);
        EXPECT_FALSE(before.enabled);
        EXPECT_EQ(before.accelerator, ctrl("n"));

        menu_handler_install();
        const zezi::ActionId id = zezi::new_window_action_id();
        ASSERT_NE(id, 0u);
        // Installing again must not change the id, or entries converted earlier would point at a
        // different action.
        menu_handler_install();
        EXPECT_EQ(zezi::new_window_action_id(), id);
        // The entry is converted anew, since the first one was made before there was a handler to
        // find.
        const MenuEntry after = menu_bar_entries({menu_item_standard(MenuRole::NewWindow)}).at(0);
        EXPECT_EQ(after.action, id);
        EXPECT_TRUE(after.enabled);
        EXPECT_EQ(after.title, "New Window");
    });
}

TEST(MenuConversion, SubmenusKeepTheirTitleAndKindAndOnlyActionsTakeIds)
{
    on_fresh_thread([] {
        PieceEnv env;
        int runs = 0;
        // The role is there to be ignored: once the item has children it is a submenu, and its
        // empty title must not become "Cut".
        MenuItem file = with_role(titled(""), MenuRole::Cut);
        file.children = std::vector<MenuItem>{titled("Open", zezi::menu_handler([&runs] { ++runs; })),
                                              menu_item_separator(), titled("Plain")};
        // Submenu kind 0 has to convert to the standard File menu.
        file.submenu_kind = 0;
        const std::vector<MenuEntry> entries = menu_bar_entries({std::move(file)});
        ASSERT_EQ(entries.size(), 1u);
        const MenuEntry& sub = entries[0];
        EXPECT_EQ(sub.kind, MenuEntry::Kind::Submenu);
        EXPECT_EQ(sub.title, "");
        EXPECT_EQ(sub.standard, zezi::StandardMenu::File);
        ASSERT_EQ(sub.children.size(), 3u);
        EXPECT_EQ(sub.children[1].kind, MenuEntry::Kind::Separator);
        EXPECT_EQ(sub.children[2].action, 0u);
        EXPECT_EQ(sub.children[1].action, 0u);
        // Ids are handed out one after another, so inserting a handler now shows how many were
        // used. If "Open" got n, this one must get n + 1, which proves that the separator, "Plain"
        // and the submenu itself took none. Any registration in between would break the check.
        EXPECT_EQ(sub.children[0].action + 1, zezi::menu_registry_insert(zezi::menu_handler([] {})));
        zezi::menu_dispatch_action(sub.children[0].action);
        EXPECT_EQ(runs, 1);
    });
}

TEST(MenuConversion, ContextMenuIdsAreReleasedWithTheirOwner)
{
    on_fresh_thread([] {
        PieceEnv env;
        const auto owner = duro_vereveza::owner_new();
        // The two conversions differ in both function and owner: the context menu is converted
        // inside the owner, the menu bar outside it. Only the first id may vanish on disposal.
        const std::vector<MenuEntry> scoped = duro_vereveza::with_owner(
            owner, [] { return context_menu_entries({titled("Mark Read", zezi::menu_handler([] {}))}); });
        const std::vector<MenuEntry> kept = menu_bar_entries({titled("Quit", zezi::menu_handler([] {}))});
        EXPECT_TRUE(zezi::menu_registry_contains(scoped[0].action));
        duro_vereveza::owner_dispose(owner);
        EXPECT_FALSE(zezi::menu_registry_contains(scoped[0].action));
        EXPECT_TRUE(zezi::menu_registry_contains(kept[0].action));
    });
}

// ---------------------------------------------------------------- popover

struct PopoverEnv : PieceEnv {
    // Starts with a value, which stands for an open popover; closing sets it to nothing.
    MenuRoute route = signal_new(std::optional<std::string>("menu"));
    int opened = 0;

    // Gives four items in reading order: "Open" is 0, "Custom" 1, "Checked" 2 and "Disabled" 3.
    // The "More" submenu and the separator take no number. "Open", "Checked" and "Disabled" all
    // count into opened, so a test must tap one row at a time to know which ran. The handlers hold
    // this and must not outlive the environment.
    std::vector<MenuEntry> entries()
    {
        MenuItem custom = titled("Custom", zezi::menu_handler([] {}));
        custom.id = "custom";
        MenuItem sub = titled("More");
        MenuItem checked = titled("Checked", zezi::menu_handler([this] { ++opened; }));
        checked.checked = true;
        sub.children = std::vector<MenuItem>{std::move(custom), std::move(checked)};
        MenuItem disabled = titled("Disabled", zezi::menu_handler([this] { ++opened; }));
        disabled.enabled = false;
        return menu_bar_entries({titled("Open", zezi::menu_handler([this] { ++opened; })), std::move(sub),
                                 menu_item_separator(), std::move(disabled)});
    }

    NodeKey by_id(const std::string& id)
    {
        const std::vector<std::string> ids{id};
        return zezi::find_by_first_id(ids).value_or(NodeKey{});
    }
};

TEST(MenuPopover, RowIdsCountItemsAcrossSubmenus)
{
    on_fresh_thread([] {
        PopoverEnv env;
        std::move(menu_popover_build(env.entries(), 0, 0, env.route)).build(env.ft.root);
        // "Custom" uses up number 1 although it goes by its own id, so the next row is 2 and no
        // row is called 1.
        for (const char* id : {"zezi-menu-item-0", "custom", "zezi-menu-item-2", "zezi-menu-item-3"}) {
            SCOPED_TRACE(id);
            EXPECT_NE(env.by_id(id), NodeKey{});
        }
        EXPECT_EQ(env.by_id("zezi-menu-item-1"), NodeKey{});
        EXPECT_EQ(env.by_id("zezi-menu-item-4"), NodeKey{});
    });
}

TEST(MenuPopover, RowsShowTitlesWithCheckMarksInOrder)
{
    on_fresh_thread([] {
        PopoverEnv env;
        std::vector<std::string> texts;
        // Set before build, because the labels send their text while the rows are being built.
        env.ft.fake.on_property = [&texts](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const LabelProps*>(&value)) texts.push_back(p->text);
        };
        std::vector<MenuEntry> entries = env.entries();
        // False is not the same as unset. An item that can be checked but is off gets blank space
        // in place of the mark, while one with no checked value, such as "Custom", gets no prefix.
        entries.at(0).checked = false;
        std::move(menu_popover_build(std::move(entries), 0, 0, env.route)).build(env.ft.root);
        // The prefix is a check mark and an en space, or two en spaces when off. Submenu rows
        // follow their title in the same list.
        EXPECT_EQ(texts, (std::vector<std::string>{"\u2002\u2002Open", "More", "Custom", "\u2713\u2002Checked",
                                                   "Disabled"}));
    });
}

TEST(MenuPopover, ATappedRowClosesThenActsAndADisabledRowDoesNothing)
{
    on_fresh_thread([] {
        PopoverEnv env;
        std::move(menu_popover_build(env.entries(), 0, 0, env.route)).build(env.ft.root);
        RecordingBackend::emit(env.by_id("zezi-menu-item-3"), zezi::ev::Tapped{});
        env.loop.run_until_idle();
        EXPECT_EQ(env.opened, 0);
        // A disabled row leaves the route set, so the popover stays open.
        EXPECT_TRUE(env.route.get_untracked());

        // This is "Checked", a row inside the submenu, which shows that nested actions are reached
        // as well.
        RecordingBackend::emit(env.by_id("zezi-menu-item-2"), zezi::ev::Tapped{});
        env.loop.run_until_idle();
        EXPECT_EQ(env.opened, 1);
        EXPECT_FALSE(env.route.get_untracked());
    });
}

TEST(MenuPopover, ATapOnTheBackdropCloses)
{
    on_fresh_thread([] {
        PopoverEnv env;
        // build returns the layer itself, whose first child is the backdrop under the panel.
        const NodeKey layer = std::move(menu_popover_build(env.entries(), 0, 0, env.route)).build(env.ft.root);
        RecordingBackend::emit(env.kids(layer).at(0), zezi::ev::Tapped{});
        env.loop.run_until_idle();
        EXPECT_FALSE(env.route.get_untracked());
        EXPECT_EQ(env.opened, 0);
    });
}

TEST(MenuPopover, ThePanelIsClampedInsideItsLayer)
{
    struct Case {
        const char* name;
        // When no size is given the layer is built straight into the root and gets the window's
        // 800 by 600.
        std::optional<double> layer_width, layer_height;
        double x, y;
        double expected_x;
        bool at_bottom;  // expected y is the layer's height less the panel's
        // Ignored when at_bottom is set, since the panel's height is then measured and not known
        // beforehand.
        double expected_y;
    };
    // A panel 220 wide asked for at x 790 moves to 800 - 220 = 580. In a layer 100 wide the same
    // sum gives -120, so the panel starts at 0 and runs over the far edge, keeping its first rows
    // in view.
    const std::vector<Case> cases = {
        {"inside", std::nullopt, std::nullopt, 30, 40, 30, false, 40},
        {"bottom-right corner", std::nullopt, std::nullopt, 790, 590, 800 - 220, true, 0},
        {"layer smaller than the panel", 100, 30, 60, 20, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda borrows the case by reference, so the thread has to end before the loop moves
        // on.
        on_fresh_thread([&] {
            PopoverEnv env;
            PieceBox layer = menu_popover_build(env.entries(), c.x, c.y, env.route);
            NodeKey layer_node;
            if (c.layer_width) {
                const NodeKey frame =
                    std::move(layer).frame(FixedFrame{c.layer_width, c.layer_height, false}).build(env.ft.root);
                // Here build returns the frame around the layer, so the layer is one step further
                // down.
                layer_node = env.only_child(frame);
            } else {
                layer_node = std::move(layer).build(env.ft.root);
            }
            env.run_layout();
            const zezi::LayoutFrame layer_frame = env.frame(layer_node);
            const zezi::LayoutFrame panel = env.frame(env.kids(layer_node).at(1));
            // The backdrop must span the layer, or a tap beside the panel would miss it.
            EXPECT_EQ(env.frame(env.kids(layer_node).at(0)).width, layer_frame.width);
            EXPECT_EQ(panel.width, 220);
            EXPECT_GT(panel.height, 0);
            EXPECT_EQ(panel.x, c.expected_x);
            EXPECT_EQ(panel.y, c.at_bottom ? layer_frame.height - panel.height : c.expected_y);
        });
    }
}

}  // namespace
}  // namespace zezi_pieces
