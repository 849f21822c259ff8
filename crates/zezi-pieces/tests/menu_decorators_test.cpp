#include "zezi_pieces/menu_decorators.hpp"

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_core/toolbar.hpp"

namespace zezi_pieces {
namespace {

using test::Leaf;
using test::on_fresh_thread;
using test::PieceEnv;

std::vector<MenuItem> menu()
{
    return {MenuItem{.title = "Mark Read", .action = zezi::menu_handler([] {})}, menu_item_separator()};
}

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

        const auto view = env.ft.fake.view_of(leaf);
        ASSERT_TRUE(view);
        const std::vector<MenuEntry>& entries = env.ft.fake.context_menus.at(view->value);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].title, "Mark Read");
        EXPECT_TRUE(zezi::menu_registry_contains(entries[0].action));
    });
}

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
        const auto owner = duro_vereveza::owner_new();
        const NodeKey leaf = duro_vereveza::with_owner(owner, [&] { return Leaf().context_menu(menu()).build(env.ft.root); });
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
        const NodeKey host = env.only_child(padding);
        EXPECT_EQ(env.frame(host), (zezi::LayoutFrame{3, 3, 50, 20}));
        EXPECT_EQ(env.frame(env.only_child(host)), env.frame(host));
    });
}

TEST(ToolbarDecorator, WithoutAScopeTheItemsGoToTheMainWindowForTheOwnersLife)
{
    on_fresh_thread([] {
        PieceEnv env;
        const auto owner = duro_vereveza::owner_new();
        ToolbarItem refresh;
        refresh.id = "refresh";
        const NodeKey leaf = duro_vereveza::with_owner(owner, [&] {
            return Leaf().toolbar(std::vector<ToolbarItem>{std::move(refresh)}).build(env.ft.root);
        });
        EXPECT_EQ(env.kind(leaf), "test.leaf");
        ASSERT_EQ(env.ft.fake.toolbars.at(env.ft.window.value).size(), 1u);
        EXPECT_EQ(env.ft.fake.toolbars.at(env.ft.window.value).at(0).id, "refresh");
        duro_vereveza::owner_dispose(owner);
        EXPECT_TRUE(env.ft.fake.toolbars.at(env.ft.window.value).empty());
    });
}

}  // namespace
}  // namespace zezi_pieces
