// The navigation menu's node and selection handler.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/nav_menu.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::testing::RecordingBackend;

// Builds a navigation menu over five rows and sends it selection events as the back end would. A
// picked index is looked up in the shared routes cell at the time of the event, and the route
// found there is written to the selection signal. An index without a row leaves the selection as
// it was.
TEST(NavMenu, PickingAnItemWritesItsRoute)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto routes = shared_cell(std::vector<std::optional<std::string>>{"a", std::nullopt, "c", "d", "e"});
        auto titles = shared_cell(std::vector<std::string>{"A", "None", "C", "D", "E"});
        auto selection = signal_new(std::optional<std::string>("x"));
        auto cell = shared_cell(NodeKey{});
        std::optional<std::uint64_t> shown;
        // The hook has to be in place before the build, because the initial selected index arrives
        // with the node's first properties.
        env.ft.fake.on_property = [&](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* p = dynamic_cast<const NavMenuProps*>(&value)) shown = p->selected;
        };
        NavItemColumns columns;
        columns.routes = *routes->borrow();
        columns.titles = *titles->borrow();
        const NodeKey node = NavMenu(3, columns, cell, routes, titles, selection).build(env.ft.root);
        EXPECT_EQ(*cell->borrow(), node);
        EXPECT_EQ(env.kind(node), "zezi.nav_menu");
        EXPECT_EQ(shown, 3u);

        auto pick = [&](std::uint64_t index) {
            RecordingBackend::emit(node, zezi::ev::Selected{index});
            env.loop.run_until_idle();
        };
        pick(2);
        EXPECT_EQ(selection.get_untracked(), "c");
        // Converted to unsigned, -1 becomes the largest 64-bit value, far beyond the five rows, so
        // the selection stays "c".
        pick(static_cast<std::uint64_t>(-1));
        EXPECT_EQ(selection.get_untracked(), "c");
        // Row 1 exists but has no route, so picking it clears the selection instead of being
        // ignored.
        pick(1);
        EXPECT_EQ(selection.get_untracked(), std::nullopt);

        *routes->borrow_mut() = {"a", "b"};  // the items shrank: a late pick is ignored
        selection.set("a");
        pick(3);
        EXPECT_EQ(selection.get_untracked(), "a");
    });
}

}  // namespace
}  // namespace zezi_pieces::test
