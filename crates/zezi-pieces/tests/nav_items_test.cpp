// Sidebar items and sections, the model's reads and route destinations.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/nav_items.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using Routes = std::vector<std::optional<std::string>>;

// Checks how sidebar entries turn into the model's columns, how a route is looked up, and which
// destination piece a route builds. Entries come from the NavEntries builder or from a hand-made
// vector, go into nav_model_new, and are read back through the collect, lookup and destination
// functions. A dynamic list is a function that runs when the model is read, so captured counters
// and signals show when a read reaches it. This helper wraps such a function in the shared form
// the entries take, and each test has its own PieceEnv on a fresh thread.
SharedFn<std::vector<NavItem>> source(std::function<std::vector<NavItem>()> f)
{
    return std::make_shared<const std::function<std::vector<NavItem>()>>(std::move(f));
}

// Gives each destination its own counter, shared with the closure, so a test can tell which of
// several destinations was built and how often.
Destination leaf_destination(std::shared_ptr<int> builds)
{
    return std::make_shared<const std::function<PieceBox()>>([builds] { return PieceBox(Leaf(builds)); });
}

// A section title waits for the next item and is used once. "Dropped" is replaced by "A" before an
// item arrives, "A" goes to x and not to y, "T" goes to f1 although that item comes from a list,
// and "Empty" has no item to go to.
TEST(NavItems, SectionHeadingsGoToTheFirstItemOfTheirSection)
{
    on_fresh_thread([] {
        PieceEnv env;
        NavEntries sidebar;
        sidebar.sidebar_section("Dropped");
        sidebar.sidebar_section("A");
        sidebar.sidebar_item("x", "X", std::nullopt, nullptr);
        sidebar.sidebar_item("y", "Y", "icon", nullptr);
        sidebar.sidebar_section("T");
        sidebar.sidebar_items(source([] {
            return std::vector{nav_item_new("f1", "F1"), nav_item_new("f2", "F2"), nav_item_new("f3", "F3")};
        }));
        sidebar.sidebar_badge(std::make_shared<const std::function<std::string()>>([] { return "9"; }));
        sidebar.sidebar_tint(Color{1, 0, 0, 1});
        sidebar.sidebar_section("Empty");
        sidebar.sidebar_items(source([] { return std::vector<NavItem>{}; }));
        // take() is called on an rvalue: the builder gives up its entries to the model, so it has
        // to be complete by this point.
        const NavItemColumns c = nav_items_collect(*nav_model_new(std::move(sidebar).take(), nullptr));
        // The columns run in parallel, one slot per item in entry order. Two static items and
        // three from the first list give five rows, and the list without items adds none, so "T"
        // belongs at index 2.
        EXPECT_EQ(c.routes, (Routes{"x", "y", "f1", "f2", "f3"}));
        EXPECT_EQ(c.titles, (std::vector<std::string>{"X", "Y", "F1", "F2", "F3"}));
        EXPECT_EQ(c.headers, (Routes{"A", std::nullopt, "T", std::nullopt, std::nullopt}));
        EXPECT_EQ(c.icons, (Routes{std::nullopt, "icon", std::nullopt, std::nullopt, std::nullopt}));
        // Badge and tint after a source change nothing.
        EXPECT_EQ(c.badges, Routes(5));
        EXPECT_EQ(c.tints, std::vector<std::optional<Color>>(5));
    });
}

// A badge or tint applies to the item added just before it, while an item that comes from a list
// brings its own. The badge here is a function over a signal, so its text is worked out again at
// each collect.
TEST(NavItems, BuilderOperationsAndReactiveColumns)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto count = signal_new(3);
        NavEntries sidebar;
        sidebar.sidebar_item("a", "A", std::nullopt, nullptr);
        sidebar.sidebar_badge(std::make_shared<const std::function<std::string()>>([count] { return std::to_string(count.get()); }));
        sidebar.sidebar_tint(Color{0, 1, 0, 1});
        NavItem own = nav_item_with_badge(
            nav_item_with_tint(nav_item_with_icon(nav_item_new(std::nullopt, "None"), "i"), Color{0, 0, 1, 1}), "b");
        // A header set on the item itself wins over the waiting section title: the row reads
        // "Own", not "Ignored".
        own.header = TextSource("Own");
        sidebar.sidebar_section("Ignored");
        sidebar.sidebar_items(source([own = std::make_shared<NavItem>(own)] { return std::vector{*own}; }));
        auto model = nav_model_new(std::move(sidebar).take(), nullptr);
        NavItemColumns c = nav_items_collect(*model);
        EXPECT_EQ(c.badges, (Routes{"3", "b"}));
        EXPECT_EQ(c.tints[0], (Color{0, 1, 0, 1}));
        EXPECT_EQ(c.tints[1], (Color{0, 0, 1, 1}));
        EXPECT_EQ(c.headers, (Routes{std::nullopt, "Own"}));
        EXPECT_EQ(c.routes[1], std::nullopt);
        // The model is not rebuilt after this write. Collecting again calls the badge function
        // again, which now gives "4" instead of "3".
        count.set(4);
        EXPECT_EQ(nav_items_collect(*model).badges[0], "4");
    });
}

// The order of the entries decides the answers: Home, s and a static "twice" come before the list,
// "last" comes after it. The list counts its runs, which shows the lookups that could be answered
// without it.
TEST(NavItems, RouteLookups)
{
    on_fresh_thread([] {
        PieceEnv env;
        std::vector<NavEntry> entries;
        // An item without a route is found under the empty string, so "" gives the title "Home"
        // below.
        entries.emplace_back(nav_item_new(std::nullopt, "Home"));
        NavItem flagged = nav_item_new("s", "Static");
        flagged.flag = true;
        entries.emplace_back(flagged);
        entries.emplace_back(nav_item_new("twice", "Static, unflagged"));
        auto calls = std::make_shared<int>(0);
        entries.emplace_back(NavDynamic{source([calls] {
                                            ++*calls;
                                            NavItem d = nav_item_new("dyn", "Dyn");
                                            d.flag = true;
                                            NavItem again = nav_item_new("twice", "Dynamic, flagged");
                                            again.flag = true;
                                            return std::vector{d, nav_item_new("plain", "Plain"), again};
                                        }),
                                        std::nullopt});
        NavItem last = nav_item_new("last", "After the list");
        last.flag = true;
        entries.emplace_back(last);
        auto model = nav_model_new(std::move(entries), nullptr);
        ASSERT_TRUE(nav_route_title(*model, ""));
        EXPECT_EQ(nav_route_title(*model, "")->get(), "Home");
        // The title lookup does not find an item that exists only in the list, and it does not run
        // the list to search for it.
        EXPECT_FALSE(nav_route_title(*model, "dyn"));
        // A static item before the list answers for its route without the list
        // built; a route twice takes the first item's flag.
        EXPECT_TRUE(nav_route_flag(*model, "s"));
        // The list also has a flagged "twice", but the unflagged static item comes first and
        // settles the answer.
        EXPECT_FALSE(nav_route_flag(*model, "twice"));
        EXPECT_FALSE(nav_route_flag(*model, ""));
        // Zero covers building the model, the title lookups and the three flag lookups above. The
        // lookup of "dyn" that follows is the first that needs the list's items.
        EXPECT_EQ(*calls, 0);
        EXPECT_TRUE(nav_route_flag(*model, "dyn"));
        EXPECT_FALSE(nav_route_flag(*model, "plain"));
        EXPECT_TRUE(nav_route_flag(*model, "last"));
        EXPECT_FALSE(nav_route_flag(*model, "none"));

        // The result is an optional within an optional. The outer one is empty when no row
        // matches, as for "zz"; the inner one is empty when the matching row has no route, as for
        // "".
        auto routes = shared_cell(Routes{"a", std::nullopt, "b"});
        EXPECT_EQ(nav_find_key(routes, ""), std::optional<std::optional<std::string>>(std::optional<std::string>()));
        EXPECT_EQ(nav_find_key(routes, "b"), std::optional<std::optional<std::string>>("b"));
        EXPECT_EQ(nav_find_key(routes, "zz"), std::nullopt);
    });
}

// Two items with the same route share one destination, and the later one wins, unlike the flag
// lookup, where the first item wins. Both items still keep their rows in the columns.
TEST(NavDestinations, StaticRouteFallbackAndEmpty)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto first = std::make_shared<int>(0);
        auto second = std::make_shared<int>(0);
        auto fallback_routes = std::make_shared<std::vector<std::optional<std::string>>>();
        NavEntries sidebar;
        sidebar.sidebar_item("settings", "Settings", std::nullopt, leaf_destination(first));
        sidebar.sidebar_item("settings", "Settings again", std::nullopt, leaf_destination(second));
        auto fallback = std::make_shared<const std::function<PieceBox(const std::optional<std::string>&)>>(
            [fallback_routes](const std::optional<std::string>& route) {
                fallback_routes->push_back(route);
                return PieceBox(Leaf());
            });
        auto model = nav_model_new(std::move(sidebar).take(), fallback);
        EXPECT_EQ(model->destinations.size(), 1u);
        EXPECT_EQ(nav_items_collect(*model).routes.size(), 2u);

        nav_destination_build(*model, "settings").build(env.ft.root);
        EXPECT_EQ(*first, 0);
        EXPECT_EQ(*second, 1);
        EXPECT_TRUE(fallback_routes->empty());

        // Neither of these routes has a destination, so the fallback builds both. It receives the
        // route as it was asked for, including the empty optional.
        nav_destination_build(*model, std::nullopt).build(env.ft.root);
        nav_destination_build(*model, "other").build(env.ft.root);
        EXPECT_EQ(*fallback_routes, (Routes{std::nullopt, "other"}));

        // Without a destination and without a fallback the build still yields a node. The Column
        // around it lets the test reach that node as an only child.
        auto bare = nav_model_new({}, nullptr);
        const NodeKey column = Column(children(nav_destination_build(*bare, "x"))).build(env.ft.root);
        const NodeKey empty = env.only_child(column);
        EXPECT_EQ(env.kind(empty), "zezi.layout");
        // The column becomes the root's only child before the layout pass, so the zero width and
        // height below are the result of a layout.
        zezi::with_tree([&](zezi::UiTree& tree) { tree.set_children(env.ft.root, {column}); });
        env.run_layout();
        EXPECT_EQ(env.frame(empty).width, 0);
        EXPECT_EQ(env.frame(empty).height, 0);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
