// Page builders of stacked routes.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_pieces/nav_stacked.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;

// Builds the page of a route from a shared StackedValues and checks whether it shows a nav node or
// the destination without one, for given modes and size classes. The constructor fills the values
// with a predicate that stacks every route but settings. build() asks stacked_page_build for the
// route's piece and runs the loop, shown() looks past conditional nodes, and nav_titles gathers
// the titles of the NavProps the back end receives. A change to the values has to come before
// build().
struct StackedEnv : PieceEnv {
    std::vector<std::string> nav_titles;
    std::shared_ptr<StackedValues> values = std::make_shared<StackedValues>();
    duro_vereveza::Signal<bool> gate = signal_new(false);

    StackedEnv(std::uint8_t mode)
    {
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* p = dynamic_cast<const NavProps*>(&value)) nav_titles.push_back(p->title);
        };
        NavEntries sidebar;
        sidebar.sidebar_item("settings", "Settings", std::nullopt,
                             std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        sidebar.sidebar_item("feed", "Feed", std::nullopt,
                             std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        auto sizes = std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>();
        values->model = nav_model_new(std::move(sidebar).take(), nullptr);
        values->content_column = std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); });
        values->content_width = 400;
        // The comparison is with an optional, so a missing route counts as stacked too: nullopt
        // differs from "settings".
        values->stacked_predicate = std::make_shared<const std::function<bool(const std::optional<std::string>&)>>(
            [](const std::optional<std::string>& r) { return r != "settings"; });
        values->gate = gate;
        values->mode_signal = signal_new(mode);
        values->window_root = ft.root;
        // Routes and titles pair up by position: dyn at index 2 has the title Dynamic. Unlike the
        // two before it, dyn has no sidebar entry.
        values->item_routes = shared_cell(std::vector<std::optional<std::string>>{"settings", "feed", "dyn"});
        values->item_titles = shared_cell(std::vector<std::string>{"Settings", "Feed", "Dynamic"});
        values->scope = NavHandles{ft.root, sizes, shared_cell(std::vector<BackAction>{}), shared_cell(false),
                                   shared_cell(std::uint64_t{0})};
    }
    NodeKey build(const std::optional<std::string>& route)
    {
        const NodeKey node = (*stacked_page_build(values))(route).build(ft.root);
        loop.run_until_idle();
        return node;
    }
    // The kind of what a conditional page shows, through nested conditionals.
    std::string_view shown(NodeKey node)
    {
        // Takes at least one step down, so the page node itself is not judged, and stops at the
        // first child that is not a flattened layout node. only_child() throws if a node on the
        // way has no child or several.
        do node = only_child(node);
        while (env_flat(node));
        return kind(node);
    }
    // The parameter hides the inherited node(), so the call needs this->.
    bool env_flat(NodeKey node) { return kind(node) == "zezi.layout" && this->node(node).hints.flatten; }
};

TEST(StackedLayoutWide, Table)
{
    on_fresh_thread([] {
        PieceEnv env;
        struct Case {
            std::uint8_t mode, height, width;
            bool wide;
        };
        // Mode 3 is wide at width 1 here; the title test below sets width 0 and gets a nav node in
        // the same mode.
        for (const Case& c : {Case{0, 1, 0, true}, Case{1, 1, 3, false}, Case{2, 1, 0, false}, Case{3, 1, 1, true},
                              Case{2, 255, 2, false}, Case{7, 1, 0, true}}) {
            SCOPED_TRACE(fmt::format("{} {} {}", c.mode, c.height, c.width));
            zezi::size_classes_override(c.height, c.width);
            EXPECT_EQ(stacked_layout_wide(signal_new(c.mode), env.ft.root), c.wide);
        }
    });
}

TEST(StackedPages, UnstackedRouteIsItsDestinationInEveryMode)
{
    on_fresh_thread([] {
        for (std::uint8_t mode : {0, 1, 2}) {
            SCOPED_TRACE(int(mode));
            StackedEnv env(mode);
            // Reads the page node itself: no conditional surrounds an unstacked route, and shown()
            // would throw on a leaf, which has no child.
            EXPECT_EQ(env.kind(env.build("settings")), "test.leaf");
        }
    });
}

TEST(StackedPages, WideModeShowsColumnAndDestinationSideBySide)
{
    on_fresh_thread([] {
        StackedEnv env(0);
        const NodeKey page = env.build("feed");
        EXPECT_NE(env.shown(page), "zezi.nav");
        // A nav node that was made and then replaced would still have left its title here.
        EXPECT_TRUE(env.nav_titles.empty());
    });
}

TEST(StackedPages, CompactPaneModeUsesAStackAndRebuildsWhenTheClassChanges)
{
    on_fresh_thread([] {
        StackedEnv env(2);
        zezi::size_classes_override(1, 0);
        const NodeKey page = env.build("feed");
        EXPECT_EQ(env.shown(page), "zezi.nav");
        EXPECT_EQ(env.nav_titles, (std::vector<std::string>{"Feed"}));
        // The width class goes from 0 to 2 with the page already built. The page keeps its key;
        // what it shows is replaced by the time the loop is idle.
        zezi::size_classes_override(1, 2);
        env.loop.run_until_idle();
        EXPECT_NE(env.shown(page), "zezi.nav");
    });
}

TEST(StackedPages, StackTitleFromItemTitlesOrTheRouteItself)
{
    on_fresh_thread([] {
        StackedEnv env(3);
        zezi::size_classes_override(1, 0);
        // Both pages are built under the same root, so their titles gather in build order. The
        // route dyn is found in item_routes; unknown is not, and its own text becomes the title.
        env.build("dyn");
        env.build("unknown");
        EXPECT_EQ(env.nav_titles, (std::vector<std::string>{"Dynamic", "unknown"}));
    });
}

TEST(StackedPages, OneColumnModeWithoutGateIsTheDestinationAlone)
{
    on_fresh_thread([] {
        StackedEnv env(1);
        env.values->gate = std::nullopt;
        const NodeKey page = env.build("feed");
        EXPECT_EQ(env.shown(page), "test.leaf");
    });
}

}  // namespace
}  // namespace zezi_pieces::test
