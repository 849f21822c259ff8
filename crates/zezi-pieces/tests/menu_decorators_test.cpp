/*
 * Exercises the context menu and toolbar decorators against a fake back end, from the menu entries
 * handed to a native view to the popover drawn on request. A decorated leaf keeps its own node,
 * while a layout host becomes its parent and holds the leaf and a popover region. A context
 * request puts a cover in that region, and the cover must be told its size before the rows can be
 * placed in it. Picking an enabled row or tapping outside asks the back end to hide it. Action ids
 * and toolbar items last only as long as the owner current while the piece was built.
 */
#include "zezi_pieces/menu_decorators.hpp"

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_pieces/nav_props.hpp"

namespace zezi_pieces {
namespace {

using test::Leaf;
using test::on_fresh_thread;
using test::PieceEnv;
using zezi::testing::RecordingBackend;

std::vector<MenuItem> menu()
{
    return {MenuItem{.title = "Mark Read", .action = zezi::menu_handler([] {})}, menu_item_separator()};
}

// The id is set after the menu, yet must land on the leaf. build returns the piece's node and not
// the host's, so later decorators still address the piece, and the host is reached only as its
// parent.
TEST(ContextMenuDecorator, ReturnsTheInnerNodeWhichTakesTheIdAndTheMenu)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey leaf = Leaf().context_menu(menu()).id("row").build(env.ft.root);
        EXPECT_EQ(env.kind(leaf), "test.leaf");
        EXPECT_EQ(env.node(leaf).identifier, "row");
        const NodeKey host = env.node(leaf).parent;
        EXPECT_EQ(env.kind(host), "zezi.layout");
        EXPECT_NE(env.layout<MenuHostLayout>(host), nullptr);

        // The fake files context menus by native view, so the node has to be mapped to its view
        // first. The assertion guards the dereference below.
        const auto view = env.ft.fake.view_of(leaf);
        ASSERT_TRUE(view);
        const std::vector<MenuEntry>& entries = env.ft.fake.context_menus.at(view->value);
        // A separator is an entry of its own, so two items give two entries.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].title, "Mark Read");
        EXPECT_TRUE(zezi::menu_registry_contains(entries[0].action));
    });
}

// Padding is only a layout node and has no view to hang a menu on, so the entries must be found
// under the leaf's view instead.
TEST(ContextMenuDecorator, APieceWithoutANativeViewHasItsMenuOnTheNearestNativeDescendant)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey padding = Leaf().padding(4).context_menu(menu()).build(env.ft.root);
        EXPECT_EQ(env.kind(padding), "zezi.layout");
        const auto leaf_view = env.ft.fake.view_of(env.only_child(padding));
        ASSERT_TRUE(leaf_view);
        EXPECT_EQ(env.ft.fake.context_menus.at(leaf_view->value).size(), 2u);
    });
}

TEST(ContextMenuDecorator, TheMenuActionsGoWithTheBuildingOwner)
{
    on_fresh_thread([] {
        PieceEnv env;
        // The owner is current while build runs, which ties the menu's action ids to it.
        const auto owner = duro_vereveza::owner_new();
        const NodeKey leaf = duro_vereveza::with_owner(owner, [&] { return Leaf().context_menu(menu()).build(env.ft.root); });
        // The id is copied out before disposal so that the registry can still be asked about it
        // afterwards.
        const zezi::ActionId action = env.ft.fake.context_menus.at(env.ft.fake.view_of(leaf)->value).at(0).action;
        duro_vereveza::owner_dispose(owner);
        EXPECT_FALSE(zezi::menu_registry_contains(action));
    });
}

TEST(ContextMenuDecorator, TheHostMeasuresAndPlacesAsThePieceAlone)
{
    on_fresh_thread([] {
        PieceEnv env;
        // Inside padding 3 a bare leaf sits at (3, 3, 50, 20); the host takes that
        // place and the leaf the host's whole bounds.
        const NodeKey padding = Leaf().context_menu(menu()).padding(3).build(env.ft.root);
        env.run_layout();
        // Here the menu is applied before the padding, so the padding's child is the host and not
        // the leaf.
        const NodeKey host = env.only_child(padding);
        EXPECT_EQ(env.frame(host), (zezi::LayoutFrame{3, 3, 50, 20}));
        const std::vector<NodeKey> children = env.kids(host);
        ASSERT_EQ(children.size(), 2u);  // the piece and the popover region
        // Frames share one coordinate space: the leaf reports (3, 3, 50, 20) like its host, not
        // (0, 0, 50, 20).
        EXPECT_EQ(env.frame(children[0]), env.frame(host));
        EXPECT_EQ(env.frame(children[1]), (zezi::LayoutFrame{3, 3, 0, 0}));  // at the host's origin, no room
    });
}

// ---------------------------------------------------------------- popover

struct ContextEnv : PieceEnv {
    // A cover on the page background or on a visible colour is logged with a longer text, so a
    // test expecting "Show" fails unless the cover is transparent.
    std::vector<std::string> covers;  // "Show" (transparent) / "Hide", as the back end is asked
    int marked = 0;
    NodeKey leaf;

    ContextEnv()
    {
        // The callback holds this, so the environment must stay where it was constructed. It sees
        // properties of other kinds too, which the cast filters out.
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            const auto* c = dynamic_cast<const CoverChange*>(&value);
            if (!c) return;
            if (std::holds_alternative<CoverChange::Show>(c->value)) covers.push_back("Show on the page background");
            if (const auto* on = std::get_if<CoverChange::ShowOn>(&c->value))
                covers.push_back(on->color.alpha == 0 ? "Show" : "Show on a colour");
            if (std::holds_alternative<CoverChange::Hide>(c->value)) covers.push_back("Hide");
        };
    }
    void build(std::vector<MenuItem> items) { leaf = Leaf().context_menu(std::move(items)).build(ft.root); }
    // The handlers count into marked, by 1 for the enabled item and by 10 for the disabled one, so
    // the total tells which of them ran.
    std::vector<MenuItem> items()
    {
        MenuItem off{.title = "Archive", .action = zezi::menu_handler([this] { marked += 10; }), .enabled = false};
        return {MenuItem{.title = "Mark Read", .action = zezi::menu_handler([this] { ++marked; })},
                menu_item_separator(), std::move(off)};
    }
    void emit(NodeKey node, zezi::NativeEventKind event)
    {
        RecordingBackend::emit(node, std::move(event));
        // Signal changes caused by the event take effect in the loop, so it is drained before the
        // test looks at the result.
        loop.run_until_idle();
    }
    // Valid only after build: the region is the host's second child, behind the piece.
    NodeKey region() { return kids(node(leaf).parent).at(1); }
    // The popover layer inside the cover, laid out at the window's size.
    NodeKey layer()
    {
        const NodeKey cover = only_child(region());
        // The cover's content takes its size from this event, and the panel is clamped against
        // that size.
        emit(cover, zezi::ev::Resized{800, 600});
        return only_child(cover);
    }
    NodeKey by_id(const std::string& id)
    {
        const std::vector<std::string> ids{id};
        // An unknown id gives a default NodeKey, which tests compare against to show that a row is
        // absent.
        return zezi::find_by_first_id(ids).value_or(NodeKey{});
    }
};

TEST(ContextMenuPopover, ARequestOpensTheRowsAtThePointerAndATapOutsideCloses)
{
    on_fresh_thread([] {
        ContextEnv env;
        env.build(env.items());
        env.emit(env.leaf, zezi::ev::Tapped{30, 40});  // not a context request
        EXPECT_TRUE(env.kids(env.region()).empty());

        env.emit(env.leaf, zezi::ev::ContextRequested{30, 40});
        EXPECT_EQ(env.covers, (std::vector<std::string>{"Show"}));
        const NodeKey layer = env.layer();
        // The layer's first child is the backdrop and its second the panel holding the rows.
        const NodeKey panel = env.kids(layer).at(1);
        EXPECT_EQ(env.frame(panel).x, 30);
        EXPECT_EQ(env.frame(panel).y, 40);
        EXPECT_NE(env.by_id("zezi-menu-item-0"), NodeKey{});
        EXPECT_NE(env.by_id("zezi-menu-item-1"), NodeKey{});
        // Separators take no number: the items get 0 and 1, and nothing gets 2.
        EXPECT_EQ(env.by_id("zezi-menu-item-2"), NodeKey{});

        env.emit(env.kids(layer).at(0), zezi::ev::Tapped{5, 5});
        EXPECT_EQ(env.covers, (std::vector<std::string>{"Show", "Hide"}));
        EXPECT_EQ(env.marked, 0);
    });
}

TEST(ContextMenuPopover, PickingARowClosesAndRunsItsActionAndTheNextRequestReopens)
{
    on_fresh_thread([] {
        ContextEnv env;
        env.build(env.items());
        env.emit(env.leaf, zezi::ev::ContextRequested{30, 40});
        env.layer();
        env.emit(env.by_id("zezi-menu-item-1"), zezi::ev::Tapped{});  // disabled
        EXPECT_EQ(env.marked, 0);
        // A tap on a disabled row neither runs its action nor closes the popover, so no Hide has
        // been logged.
        EXPECT_EQ(env.covers, (std::vector<std::string>{"Show"}));
        env.emit(env.by_id("zezi-menu-item-0"), zezi::ev::Tapped{});
        EXPECT_EQ(env.marked, 1);
        EXPECT_EQ(env.covers, (std::vector<std::string>{"Show", "Hide"}));

        // Hide is only a request. The back end's answer is played by hand here, before the menu is
        // asked for again.
        env.emit(env.only_child(env.region()), zezi::ev::CoverDismissed{});
        env.emit(env.leaf, zezi::ev::ContextRequested{790, 590});
        EXPECT_EQ(env.covers, (std::vector<std::string>{"Show", "Hide", "Show"}));
        const NodeKey layer = env.layer();
        const zezi::LayoutFrame panel = env.frame(env.kids(layer).at(1));
        // At x 790 a panel 220 wide would end at 1010, past the window's 800, so it moves left to
        // 580. In the same way its bottom edge is pulled up to 600.
        EXPECT_EQ(panel.x, 800 - 220);  // kept inside the window
        EXPECT_EQ(panel.y + panel.height, 600);
        env.emit(env.by_id("zezi-menu-item-0"), zezi::ev::Tapped{});
        // The handler runs a second time, so the rows must keep their actions across a close and a
        // reopening.
        EXPECT_EQ(env.marked, 2);
    });
}

TEST(ContextMenuPopover, AnEmptyMenuOpensNothing)
{
    on_fresh_thread([] {
        ContextEnv env;
        // The region exists even for an empty menu; a request must leave it without a cover and
        // send nothing to the back end.
        env.build({});
        env.emit(env.leaf, zezi::ev::ContextRequested{30, 40});
        EXPECT_TRUE(env.kids(env.region()).empty());
        EXPECT_TRUE(env.covers.empty());
    });
}

TEST(ToolbarDecorator, WithoutAScopeTheItemsGoToTheMainWindowForTheOwnersLife)
{
    on_fresh_thread([] {
        PieceEnv env;
        const auto owner = duro_vereveza::owner_new();
        ToolbarItem refresh;
        refresh.id = "refresh";
        // No toolbar scope surrounds the leaf, so its items are filed under the window itself.
        const NodeKey leaf = duro_vereveza::with_owner(owner, [&] {
            return Leaf().toolbar(std::vector<ToolbarItem>{std::move(refresh)}).build(env.ft.root);
        });
        EXPECT_EQ(env.kind(leaf), "test.leaf");
        ASSERT_EQ(env.ft.fake.toolbars.at(env.ft.window.value).size(), 1u);
        EXPECT_EQ(env.ft.fake.toolbars.at(env.ft.window.value).at(0).id, "refresh");
        duro_vereveza::owner_dispose(owner);
        // Disposal empties the window's list but leaves its key in place; at would throw if the
        // key were gone.
        EXPECT_TRUE(env.ft.fake.toolbars.at(env.ft.window.value).empty());
    });
}

}  // namespace
}  // namespace zezi_pieces
