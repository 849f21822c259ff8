// Display-mode rule, content pages and the split view's effects, on a hand-built
// split view state over the recording back end.
#include <memory>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_pieces/nav_split.hpp"
#include "nav_support.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using Routes = std::vector<std::optional<std::string>>;

// Covers the rule that picks a display mode, then the functions and effects that carry a mode out
// on a split view. The rule is a pure function and is checked by a table. The rest runs on
// SplitEnv, which builds a split view state by hand and logs what reaches the navigation node and
// the menu as short texts. Tests call show_route or apply_display_mode directly, or start an
// effect, change a signal and let the loop go idle before reading the log. Modes 0 and 1 stack a
// single page, modes 2 and 3 keep their pages side by side.
TEST(ChooseDisplayMode, Table)
{
    const SupportLevels xaml{0, 0, 2, 2, 2};
    // 255 in the first value marks a size that is not known yet. The three known classes differ
    // only in the second value.
    const zezi::SizeClasses unknown{255, 0};
    const zezi::SizeClasses compact{1, 0};
    const zezi::SizeClasses medium{1, 1};
    const zezi::SizeClasses wide{1, 3};
    struct Case {
        const char* name;
        // Style 255 leaves the choice to the rule, and automatic is true in exactly those rows;
        // another style asks for a mode by number. An explicit mode can still be lowered: 3
        // becomes 0 when the second level is 2, or 1 if the first level is also 1.
        std::uint8_t style, sidebar;
        // The row names refer to these by position: L22, kind 23, L24 and L25 are the first four.
        // The fifth decides on three columns, which need the value 1 there, a content column and a
        // mode other than 2 in these rows.
        SupportLevels levels;
        zezi::SizeClasses classes;
        bool content_column;
        DisplayChoice expected;  // initial, mode, automatic, adapts, three_column
    };
    // With sidebar 0 and levels {0, 0, 0, 0, 2}, a compact size gives mode 2, medium gives 3, and
    // wide or unknown gives 0. In this table adapts is true exactly where the style is 255 and
    // both L22 and L25 are 0; elsewhere a new size class would not move the mode.
    const Case cases[] = {
        {"xaml defaults", 255, 2, xaml, wide, true, {0, 0, true, false, false}},
        {"sidebar 1 automatic", 255, 1, xaml, wide, false, {2, 2, true, false, false}},
        {"explicit 0, back level 0", 0, 2, xaml, wide, false, {0, 0, false, false, false}},
        {"explicit 0, back level 1", 0, 2, {1, 0, 2, 2, 2}, wide, false, {1, 1, false, false, false}},
        {"explicit 1", 1, 2, xaml, wide, false, {1, 1, false, false, false}},
        {"explicit 2 supported", 2, 2, xaml, wide, false, {2, 2, false, false, false}},
        {"explicit 3, kind 23 at 2, L22 0", 3, 2, {0, 2, 2, 2, 2}, wide, false, {0, 0, false, false, false}},
        {"explicit 2, kind 23 at 2, L22 1", 2, 2, {1, 2, 2, 2, 2}, wide, false, {1, 1, false, false, false}},
        {"sidebar 2 compact, L25 below 2", 255, 2, {0, 0, 0, 1, 2}, compact, false, {0, 1, true, false, false}},
        {"sidebar 2 compact, L25 0", 255, 2, {0, 0, 0, 0, 2}, compact, false, {1, 1, true, true, false}},
        {"sidebar 2 compact, L25 2", 255, 2, {0, 0, 0, 2, 2}, compact, false, {0, 0, true, false, false}},
        {"sidebar 2 unknown size", 255, 2, {0, 0, 0, 0, 2}, unknown, false, {0, 0, true, true, false}},
        {"sidebar 2, L22 1", 255, 2, {1, 0, 0, 0, 2}, wide, false, {1, 1, true, false, false}},
        {"sidebar 0 unknown", 255, 0, {0, 0, 0, 0, 2}, unknown, false, {0, 0, true, true, false}},
        {"sidebar 0 compact", 255, 0, {0, 0, 0, 0, 2}, compact, false, {2, 2, true, true, false}},
        {"sidebar 0 compact, L24 2", 255, 0, {0, 0, 2, 0, 2}, compact, false, {1, 1, true, true, false}},
        {"sidebar 0 medium", 255, 0, {0, 0, 0, 0, 2}, medium, false, {3, 3, true, true, false}},
        {"sidebar 0 wide", 255, 0, {0, 0, 0, 0, 2}, wide, false, {0, 0, true, true, false}},
        {"sidebar 0, L22 1", 255, 0, {1, 0, 0, 0, 2}, wide, false, {2, 2, true, false, false}},
        {"sidebar 0, L25 2, L22 0", 255, 0, {0, 0, 0, 2, 2}, compact, false, {0, 0, true, false, false}},
        {"sidebar 0, L25 2, L22 1", 255, 0, {1, 0, 0, 2, 2}, compact, false, {2, 2, true, false, false}},
        {"sidebar 0 becomes 2 when kind 23 is 2", 255, 0, {0, 2, 0, 0, 2}, compact, false, {1, 1, true, true, false}},
        {"L25 1, sidebar 0: always 2", 255, 0, {0, 0, 0, 1, 2}, wide, false, {2, 2, true, false, false}},
        {"L25 1, sidebar 0 compact: always 2", 255, 0, {0, 0, 0, 1, 2}, compact, false, {2, 2, true, false, false}},
        {"L25 1, sidebar 2, L22 0", 255, 2, {0, 0, 0, 1, 2}, compact, false, {0, 1, true, false, false}},
        {"L25 1, sidebar 1, L22 0", 255, 1, {0, 0, 2, 1, 2}, compact, false, {2, 2, true, false, false}},
        {"L25 1, L22 1 keeps the candidate", 255, 2, {1, 0, 2, 1, 2}, compact, false, {1, 1, true, false, false}},
        {"three columns with native gate", 255, 2, {0, 0, 2, 2, 1}, wide, true, {0, 0, true, false, true}},
        {"no three columns in mode 2", 2, 2, {0, 0, 2, 2, 1}, wide, true, {2, 2, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayChoice got = choose_display_mode(c.style, c.sidebar, c.levels, c.classes, c.content_column);
        // Initial and mode are compared separately because they can differ: sidebar 2 at a compact
        // size with L25 at 1 starts as 0 and has mode 1.
        EXPECT_EQ(got.initial, c.expected.initial);
        EXPECT_EQ(got.mode, c.expected.mode);
        EXPECT_EQ(got.automatic, c.expected.automatic);
        EXPECT_EQ(got.adapts, c.expected.adapts);
        EXPECT_EQ(got.three_column, c.expected.three_column);
    }
}

// A split view state over items a, b, c (each a leaf destination), with a log of
// what reached the navigation node and the menu.
struct SplitEnv : PieceEnv {
    // One list for both the navigation node and the menu, so a test can also check the order
    // between the two.
    std::vector<std::string> log;
    std::shared_ptr<NavSplitState> state;
    std::shared_ptr<std::vector<NavItem>> dynamic = std::make_shared<std::vector<NavItem>>();
    // The routes of the model's dynamic list, empty at first. Writing to it is how a test adds or
    // removes items after the start, and it runs the item list effect again.
    duro_vereveza::Signal<std::vector<std::string>> dynamic_routes = signal_new(std::vector<std::string>{});
    // Created here but left out of the state: menu_node stays an empty key until a test assigns
    // this one. Tests that do not assign it see no menu entries in their logs.
    NodeKey menu;

    // The mode goes into several places that must agree: the layout's cell, which the state shares
    // as display_mode, the node's properties, mode_signal, and the frame's mode_zero, which is
    // true only for mode 0.
    explicit SplitEnv(std::uint8_t mode, Routes routes = {"a", "b", "c"})
    {
        // The layout and the frame share this one map, so a page size stored through the frame is
        // the one the layout reads.
        auto sizes = std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>();
        auto layout = zezi::nav_layout_new(sizes);
        *layout->display_mode->borrow_mut() = mode;
        NavProps props;
        props.display_mode = mode;
        const NodeKey nav = zezi::create_piece_node(ft.root, "zezi.nav", &props, layout, zezi::LayoutHints{}, false);
        menu = zezi::create_native_node(ft.root, "test.leaf", nullptr, zezi::LayoutHints{});
        std::vector<NavEntry> entries;
        for (const auto& route : routes) {
            // Titles follow from the routes, so route "a" appears in the log as "Ta", and an item
            // without a route as "T-".
            NavItem item = nav_item_new(route, TextSource(fmt::format("T{}", route.value_or("-"))));
            item.destination = std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); });
            entries.emplace_back(std::move(item));
        }
        // The function captures this environment by pointer and reads its signal at each run, so
        // the environment must stay in place for as long as the state is used.
        entries.emplace_back(NavDynamic{std::make_shared<const std::function<std::vector<NavItem>()>>([this] {
                                            std::vector<NavItem> items;
                                            for (const std::string& r : dynamic_routes.get())
                                                items.push_back(nav_item_new(r, TextSource("D" + r)));
                                            return items;
                                        }),
                                        std::nullopt});
        auto model = nav_model_new(std::move(entries), nullptr);
        // Collecting reads the dynamic list's signal. Done untracked, this first read ties nothing
        // that may be running to it; only effects started later follow the signal.
        const NavItemColumns columns = duro_vereveza::untracked([&] { return nav_items_collect(*model); });
        state = std::make_shared<NavSplitState>(NavSplitState{
            .stacked_title = std::nullopt,
            .current_route = shared_cell(std::optional<std::string>()),
            .display_mode = layout->display_mode,
            .mode_signal = signal_new(mode),
            .pages = shared_cell(std::vector<PageEntry>{}),
            .back_shown = shared_cell(false),
            .menu_node = shared_cell(NodeKey{}),
            .item_routes = shared_cell(columns.routes),
            .item_titles = shared_cell(columns.titles),
            .route_handler = nullptr,
            .selection = signal_new(std::optional<std::string>()),
            .model = model,
            .page_owner = duro_vereveza::current_owner(),
            .frame = NavHandles{nav, sizes, shared_cell(std::vector<BackAction>{}), shared_cell(mode == 0),
                                shared_cell(std::uint64_t{0})},
            .window_root = ft.root,
            .gate = std::nullopt,
            .stacked_predicate = nullptr,
            .page_builder = nullptr,
        });
        // Set last, so the properties sent while the nodes were created do not appear in the log
        // and each test starts with an empty one.
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) { record(value); };
    }

    // Turns a property into one line of the log. Menu changes are written out here, changes of the
    // navigation node by describe_nav_change, and a value that neither knows is left out.
    void record(const zezi::PropertyValue& value)
    {
        if (auto* m = dynamic_cast<const NavMenuChange*>(&value)) {
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, NavMenuChange::Badges>) {
                        // One text per item, with "-" for an item without a badge, for example
                        // "Badges(4,2,1)". The part about context menus is added only if the
                        // change carries them, so its absence can be checked too.
                        std::string text = fmt::format("Badges({}", fmt::join(v.badges | std::views::transform(
                                                                          [](const auto& b) { return b.value_or("-"); }),
                                                                      ","));
                        if (v.context_menus) text += fmt::format(";menus {}", v.context_menus->size());
                        log.push_back(text + ")");
                        return;
                    } else {
                        // "-" means that no row is selected. A full change also logs its number of
                        // titles: "MenuFull(0,3)" is row 0 of three.
                        const std::string sel = v.selected ? std::to_string(*v.selected) : "-";
                        if constexpr (std::is_same_v<V, NavMenuChange::Full>)
                            log.push_back(fmt::format("MenuFull({},{})", sel, v.items.titles.size()));
                        else
                            log.push_back(fmt::format("Menu({})", sel));
                    }
                },
                m->value);
            return;
        }
        if (auto text = describe_nav_change(value)) log.push_back(*text);
    }

    // Hands out the log and leaves it empty, so each check covers only what happened since the one
    // before.
    std::vector<std::string> take_log() { return std::exchange(log, {}); }
    std::vector<std::string> page_routes()
    {
        std::vector<std::string> out;
        for (const PageEntry& e : *state->pages->borrow()) out.push_back(e.route);
        return out;
    }
    std::optional<std::string> current() { return *state->current_route->borrow(); }
    std::size_t back_actions() { return state->frame.back_actions->borrow()->size(); }
};

using Log = std::vector<std::string>;

// In the stack modes a new route first pops and disposes of the shown page, then pushes its own,
// so there is at most one page and one back action at a time.
TEST(ShowRoute, StackModesPopBeforePushingAndKeepOnePage)
{
    for (const std::uint8_t mode : {0, 1}) on_fresh_thread([mode] {
        SCOPED_TRACE(int(mode));
        SplitEnv env(mode);
        show_route(*env.state, "a");
        // A copy, because showing b removes this entry from the list while its owner and node are
        // still checked below.
        const PageEntry a = env.state->pages->borrow()->front();
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Ta)"}));
        show_route(*env.state, "b");
        EXPECT_EQ(env.take_log(), (Log{"Popped", "Pushed(Tb)"}));
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"b"}));
        // Both halves of the old page have to go: its owner, which ends the effects that belong to
        // it, and its node in the tree.
        EXPECT_FALSE(duro_vereveza::owner_is_alive(a.owner));
        EXPECT_FALSE(env.ft.tree.contains_node(a.page));
        EXPECT_EQ(env.back_actions(), 1u);
        EXPECT_EQ(env.kind(env.state->pages->borrow()->front().page), "zezi.nav_page");

        show_route(*env.state, "b");  // current: nothing at all
        EXPECT_TRUE(env.take_log().empty());

        show_route(*env.state, "nowhere");  // not an item: no page in stack modes
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        EXPECT_TRUE(env.page_routes().empty());
        EXPECT_EQ(env.current(), std::nullopt);
        EXPECT_EQ(env.back_actions(), 0u);
    });
}

// In a pane mode a page is built once and kept. Going back to a adds no third entry: it shows
// index 0 of the kept pages again and moves the menu's selection with it.
TEST(ShowRoute, PaneModeKeepsPagesAndShowsThemAgain)
{
    on_fresh_thread([] {
        SplitEnv env(2);
        *env.state->menu_node->borrow_mut() = env.menu;
        show_route(*env.state, "a");
        show_route(*env.state, "b");
        EXPECT_EQ(env.take_log(), (Log{"Show(0)", "Menu(0)", "Show(1)", "Menu(1)"}));
        show_route(*env.state, "a");
        EXPECT_EQ(env.take_log(), (Log{"Show(0)", "Menu(0)"}));
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a", "b"}));

        show_route(*env.state, "nowhere");  // the last page stays visible
        // Only the menu changes, to no selection. No Show is sent, both pages stay in the list and
        // the current route becomes empty.
        EXPECT_EQ(env.take_log(), (Log{"Menu(-)"}));
        EXPECT_EQ(env.current(), std::nullopt);
        EXPECT_EQ(env.page_routes().size(), 2u);
        EXPECT_EQ(env.back_actions(), 0u);
    });
}

// The title function reads a signal, and the page's owner holds the watch on it. Once another
// route replaces the page, a change of the signal must not reach the node any more.
TEST(ShowRoute, ReactivePageTitleIsWatchedUntilThePageGoes)
{
    on_fresh_thread([] {
        SplitEnv env(0, {});
        auto name = signal_new(std::string("One"));
        std::vector<NavEntry> entries;
        entries.emplace_back(nav_item_new("r", TextSource([name] { return name.get(); })));
        auto model = nav_model_new(std::move(entries), nullptr);
        // Model, routes and titles are replaced together by hand, since no item list effect runs
        // here to bring them in line. Route s has a row but no entry in the model, so its title is
        // plain text.
        env.state->model = model;
        *env.state->item_routes->borrow_mut() = {"r", "s"};
        *env.state->item_titles->borrow_mut() = {"One", "S"};
        show_route(*env.state, "r");
        env.loop.run_until_idle();
        // The push already carries the title, so the first run of the watch must not send it a
        // second time.
        EXPECT_EQ(env.take_log(), (Log{"Pushed(One)"}));
        name.set("Two");
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Title(Two)"}));
        show_route(*env.state, "s");
        env.take_log();
        // Page r was disposed of when s was shown. A watch that was still alive would log
        // "Title(Three)" here.
        name.set("Three");
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());
    });
}

// Showing a, b, c and b again leaves three kept pages with b current. Going over to mode 0 then
// disposes of a and c and keeps b's page as it is.
TEST(ApplyDisplayMode, PanesToStackKeepOnlyTheCurrentPageAndOneBackAction)
{
    on_fresh_thread([] {
        SplitEnv env(2);
        for (const char* r : {"a", "b", "c", "b"}) show_route(*env.state, r);
        // Copied before the switch, so the owners and nodes of the removed pages can still be
        // checked: index 0 is a, 1 is b, 2 is c.
        const auto pages = *env.state->pages->borrow();
        // No selection effect runs here, so the selection has to be set by hand. Left empty, it
        // would fall back to the first item, a, when the mode is applied.
        env.state->selection.set("b");
        env.take_log();
        apply_display_mode(*env.state, 0);
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"b"}));
        EXPECT_EQ(env.back_actions(), 1u);
        EXPECT_FALSE(duro_vereveza::owner_is_alive(pages[0].owner));
        EXPECT_TRUE(duro_vereveza::owner_is_alive(pages[1].owner));
        EXPECT_FALSE(env.ft.tree.contains_node(pages[2].page));
        // The frame's flag and the mode signal have to follow the new mode together, since content
        // reads the mode through either of them.
        EXPECT_TRUE(*env.state->frame.mode_zero->borrow());
        EXPECT_EQ(env.state->mode_signal.get_untracked(), 0);
        // The page that stays is neither pushed again nor shown again: the switch itself sends
        // nothing for it.
        EXPECT_TRUE(env.take_log().empty());

        // The one back action clears the selection.
        (*env.state->frame.back_actions->borrow()->back())(0);
        EXPECT_EQ(env.state->selection.get_untracked(), std::nullopt);
    });
}

// The way into a pane mode builds a page for each item and shows the selected one last, so it ends
// up visible.
TEST(ApplyDisplayMode, StackToPanesBuildsEveryPageEndingWithTheSelection)
{
    on_fresh_thread([] {
        SplitEnv env(0, {"a", "b"});
        env.state->selection.set("b");
        apply_display_mode(*env.state, 2);
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a", "b"}));
        // Each page is shown as it is built, the selected b last, at index 1.
        EXPECT_EQ(env.take_log(), (Log{"Show(0)", "Show(1)"}));
        EXPECT_EQ(env.current(), "b");

        // Back and forth keeps one page and one back action; a shown page is reused.
        apply_display_mode(*env.state, 0);
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"b"}));
        EXPECT_EQ(env.back_actions(), 1u);
        apply_display_mode(*env.state, 2);
        // Page b is still there from the stack and keeps index 0, and a is built anew behind it.
        // That is why the log shows 1 first and then 0, ending on the selection again.
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(env.take_log(), (Log{"Show(1)", "Show(0)"}));
    });
}

// With nothing selected, modes 0 and 2 pick the first item so that there is a page to show. Mode 1
// has one column, which shows the list itself, so its selection stays empty.
TEST(ApplyDisplayMode, DefaultSelectionOutsideTheOneColumnMode)
{
    on_fresh_thread([] {
        for (std::uint8_t mode : {0, 1, 2}) {
            SCOPED_TRACE(int(mode));
            // Starts from a different mode than the one applied, so that each round is a real
            // change.
            SplitEnv env(mode == 2 ? 0 : 2, {"a", "b"});
            apply_display_mode(*env.state, mode);
            EXPECT_EQ(env.state->selection.get_untracked(),
                      mode == 1 ? std::nullopt : std::optional<std::string>("a"));
        }
    });
}

// The effect collects the columns, compares them with the ones it sent before and sends only on a
// difference.
TEST(ItemListEffect, UnchangedSnapshotSendsNothing)
{
    on_fresh_thread([] {
        SplitEnv env(0);
        *env.state->menu_node->borrow_mut() = env.menu;
        nav_item_list_effect(env.state);
        env.loop.run_until_idle();
        EXPECT_EQ(env.state->selection.get_untracked(), "a");
        // The menu gets all its columns first, already with row 0 selected, because mode 0 picks
        // the first item by itself. Then the page is pushed, and showing it sets the menu's
        // selection.
        EXPECT_EQ(env.take_log(), (Log{"MenuFull(0,3)", "Pushed(Ta)", "Menu(0)"}));
        env.ft.fake.clear_calls();
        env.dynamic_routes.set({});  // re-runs, collects the same columns
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());
        // The calls are checked as well as the log: a run without a difference must not touch the
        // native side at all.
        EXPECT_TRUE(env.ft.fake.calls().empty());

        env.dynamic_routes.set({"x"});
        env.loop.run_until_idle();
        // The new item comes after the selected one, so row 0 stays selected and no page is pushed
        // or popped; only the menu is sent again.
        EXPECT_EQ(env.take_log(), (Log{"MenuFull(0,4)"}));
        EXPECT_EQ(env.state->item_routes->borrow()->back(), "x");
    });
}

// Items that stay the same but for their counts: the menu takes the badges, and
// the context menus only when they changed too; any other change sends every column.
TEST(ItemListEffect, ACountChangeSendsTheBadgesAlone)
{
    // The model has a static item whose badge follows total, and a dynamic list that makes one
    // item for each number in unread, with routes f0, f1 and so on.
    on_fresh_thread([] {
        SplitEnv env(0);
        *env.state->menu_node->borrow_mut() = env.menu;
        auto total = signal_new(5);
        auto unread = signal_new(std::vector<int>{3, 1});
        auto title = signal_new(std::string("X"));
        std::vector<NavEntry> entries;
        entries.emplace_back(nav_item_with_badge(nav_item_new("a", TextSource("Ta")),
                                                 TextSource([total] { return std::to_string(total.get()); })));
        entries.emplace_back(NavDynamic{std::make_shared<const std::function<std::vector<NavItem>()>>([=] {
                                            std::vector<NavItem> items;
                                            const std::vector<int> counts = unread.get();
                                            for (std::size_t i = 0; i < counts.size(); ++i) {
                                                NavItem item = nav_item_new(fmt::format("f{}", i), TextSource(title.get()));
                                                item.badge = TextSource(std::to_string(counts[i]));
                                                zezi::MenuEntry mark = zezi::MenuEntry::item("Mark", 1);
                                                // The context menu depends on the count only through
                                                // this test against zero. A step from 3 to 2 leaves
                                                // the menus equal, a step from 1 to 0 changes them.
                                                mark.enabled = counts[i] > 0;
                                                item.context_menu = {mark};
                                                items.push_back(std::move(item));
                                            }
                                            return items;
                                        }),
                                        std::nullopt});
        env.state->model = nav_model_new(std::move(entries), nullptr);
        nav_item_list_effect(env.state);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"MenuFull(0,3)", "Pushed(Ta)", "Menu(0)"}));

        total.set(4);
        unread.set({2, 1});
        env.loop.run_until_idle();
        // Two writes before the loop runs give one message. Both feeds still have a count above
        // zero, so no context menus come with it.
        EXPECT_EQ(env.take_log(), (Log{"Badges(4,2,1)"}));
        unread.set({2, 0});  // the second feed's menu item goes grey
        env.loop.run_until_idle();
        // When one menu changed, the menus of all three items are sent, so their list lines up
        // with the rows like the badges do.
        EXPECT_EQ(env.take_log(), (Log{"Badges(4,2,0;menus 3)"}));
        unread.set({2, 0});
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());

        // A title is not a count, so the short form does not do and all columns are sent again,
        // although the routes and badges stayed the same.
        title.set("Y");
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"MenuFull(0,3)"}));
        unread.set({2, 0, 7});
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"MenuFull(0,4)"}));
        EXPECT_EQ(env.state->item_routes->borrow()->back(), "f2");
    });
}

// As in a library's window: one write re-runs an effect that changes a list and
// another that sets the count; the list's own effect sets the list a wave later.
// The items are collected and sent once, with both.
TEST(ItemListEffect, RunsOnceAfterTheEffectsThatSetItsSources)
{
    on_fresh_thread([] {
        SplitEnv env(0);
        *env.state->menu_node->borrow_mut() = env.menu;
        auto stored = signal_new(1);
        auto row = signal_new(1);
        auto list = signal_new(1);
        auto count = signal_new(1);
        // Makes a chain: stored sets row, row sets list, and stored also sets count directly.
        // After a write to stored, count is ready one step before list is.
        duro_vereveza::effect_new([=] { row.set(stored.get()); }, 0);
        duro_vereveza::effect_new([=] { list.set(row.get()); }, 1);
        duro_vereveza::effect_new([=] { count.set(stored.get()); }, 1);
        std::vector<NavEntry> entries;
        entries.emplace_back(nav_item_with_badge(nav_item_new("a", TextSource("Ta")),
                                                 TextSource([count] { return std::to_string(count.get()); })));
        entries.emplace_back(NavDynamic{std::make_shared<const std::function<std::vector<NavItem>()>>([list] {
                                            return std::vector<NavItem>{nav_item_with_badge(
                                                nav_item_new("x", TextSource("Tx")), TextSource(std::to_string(list.get())))};
                                        }),
                                        std::nullopt});
        env.state->model = nav_model_new(std::move(entries), nullptr);
        nav_item_list_effect(env.state);
        env.loop.run_until_idle();
        env.take_log();

        stored.set(2);
        env.loop.run_until_idle();
        // An effect that ran as soon as count changed would send "Badges(2,1)" first and then
        // "Badges(2,2)". The single entry shows that it waited for both.
        EXPECT_EQ(env.take_log(), (Log{"Badges(2,2)"}));
    });
}

// Removing an item disposes of its kept page, and if that page was the shown one, the selection
// moves to the first item left.
TEST(ItemListEffect, RemovingTheShownItemSelectsTheFirst)
{
    on_fresh_thread([] {
        SplitEnv env(2, {"a"});
        env.dynamic_routes.set({"x", "y"});
        nav_item_list_effect(env.state);
        // The item list effect only changes the selection; this one turns a changed selection into
        // a shown page, so the test needs both.
        nav_selection_effect(env.state);
        env.loop.run_until_idle();
        env.state->selection.set("y");
        env.loop.run_until_idle();
        EXPECT_EQ(env.current(), "y");
        // Page a comes first because it was selected by default at the start, and y was added when
        // the test selected it.
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a", "y"}));
        env.take_log();

        env.dynamic_routes.set({"x"});
        env.loop.run_until_idle();
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a"}));
        EXPECT_EQ(env.state->selection.get_untracked(), "a");
        EXPECT_EQ(env.current(), "a");
        // Page a was kept from the start, so it only has to be shown again, not rebuilt. The menu
        // node was not assigned, so no menu change is logged.
        EXPECT_EQ(env.take_log(), (Log{"Show(0)"}));
    });
}

// Gives the split view one dynamic list, items x "Old" and y "Y", starts its
// item list and selection effects and selects x; the items' signal.
duro_vereveza::Signal<std::vector<std::pair<std::string, std::string>>> show_x_of_dynamic_list(SplitEnv& env)
{
    const auto titles = signal_new(std::vector<std::pair<std::string, std::string>>{{"x", "Old"}, {"y", "Y"}});
    std::vector<NavEntry> entries;
    // The signal is read inside the list's function and the titles go into the items as plain
    // strings. A rename therefore comes through only as a new run of the list, not through a watch
    // on the title.
    entries.emplace_back(NavDynamic{std::make_shared<const std::function<std::vector<NavItem>()>>([titles] {
                                        std::vector<NavItem> items;
                                        for (const auto& [route, title] : titles.get())
                                            items.push_back(nav_item_new(route, TextSource(title)));
                                        return items;
                                    }),
                                    std::nullopt});
    env.state->model = nav_model_new(std::move(entries), nullptr);
    nav_item_list_effect(env.state);
    nav_selection_effect(env.state);
    env.loop.run_until_idle();
    // Selected only after the first idle run, when the effects have collected the items and x has
    // a row to be found in.
    env.state->selection.set("x");
    env.loop.run_until_idle();
    return titles;
}

// An item of a dynamic list has no title source of its own: renamed, it gives its
// shown page its new title; another item's rename leaves the page's title alone.
TEST(ItemListEffect, ARenamedListItemRetitlesItsShownPage)
{
    // Both stack modes are covered, since mode 0 selects x by itself at the start while mode 1
    // waits for the selection made by the helper.
    for (const std::uint8_t mode : {0, 1}) on_fresh_thread([mode] {
        SCOPED_TRACE(int(mode));
        SplitEnv env(mode, {});
        const auto titles = show_x_of_dynamic_list(env);
        ASSERT_EQ(env.current(), "x");
        const Log shown = env.take_log();
        EXPECT_EQ(shown.back(), "Pushed(Old)");

        titles.set({{"x", "New"}, {"y", "Y"}});
        env.loop.run_until_idle();
        // The page is retitled in place: a pop and a new push would lose its content and show up
        // in the log.
        EXPECT_EQ(env.take_log(), (Log{"Title(New)"}));
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"x"}));

        titles.set({{"x", "New"}, {"y", "Other"}});
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), Log{});
    });
}

// The pane modes keep every page shown before: a renamed item whose page is kept
// but not shown leaves the shown page's title alone.
TEST(ItemListEffect, ARenamedListItemWhosePageIsNotShownLeavesTheTitleAlone)
{
    // Both pane modes start with x's page, then y is selected, so x stays in the list of pages
    // without being visible.
    for (const std::uint8_t mode : {2, 3}) on_fresh_thread([mode] {
        SCOPED_TRACE(int(mode));
        SplitEnv env(mode, {});
        const auto titles = show_x_of_dynamic_list(env);
        env.state->selection.set("y");
        env.loop.run_until_idle();
        ASSERT_EQ(env.current(), "y");
        ASSERT_EQ(env.page_routes(), (std::vector<std::string>{"x", "y"}));
        env.take_log();

        titles.set({{"x", "New"}, {"y", "Y"}});
        env.loop.run_until_idle();
        // Sending "Title(New)" here would put x's title over y, because the title change goes to
        // whichever page is visible.
        EXPECT_EQ(env.take_log(), Log{});
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"x", "y"}));

        titles.set({{"x", "New"}, {"y", "Why"}});
        env.loop.run_until_idle();
        // The same rename on y does go out, which shows that the silence above comes from x being
        // hidden and not from a missing watch.
        EXPECT_EQ(env.take_log(), (Log{"Title(Why)"}));
    });
}

// A kept page whose title follows a source of its own sends it while shown only.
TEST(ShowRoute, AKeptPagesReactiveTitleIsSentOnlyWhileItIsShown)
{
    // Unlike the list items above, r has a title function, so its page watches the signal itself.
    // The watch stays alive while the page is hidden but must not send.
    on_fresh_thread([] {
        SplitEnv env(2, {});
        auto name = signal_new(std::string("One"));
        std::vector<NavEntry> entries;
        entries.emplace_back(nav_item_new("r", TextSource([name] { return name.get(); })));
        env.state->model = nav_model_new(std::move(entries), nullptr);
        *env.state->item_routes->borrow_mut() = {"r", "s"};
        *env.state->item_titles->borrow_mut() = {"One", "S"};
        show_route(*env.state, "r");
        show_route(*env.state, "s");
        env.loop.run_until_idle();
        ASSERT_EQ(env.page_routes(), (std::vector<std::string>{"r", "s"}));
        env.take_log();
        name.set("Two");
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), Log{});
        show_route(*env.state, "r");
        // Drops what showing r sends, so the check below is about the next change of the signal
        // alone.
        env.take_log();
        name.set("Three");
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Title(Three)"}));
    });
}

// The counterpart to mode 0, where the same effect selects a and pushes its page: here nothing is
// selected, so no page is built.
TEST(ItemListEffect, OneColumnModeLeavesAnEmptySelection)
{
    on_fresh_thread([] {
        SplitEnv env(1);
        nav_item_list_effect(env.state);
        env.loop.run_until_idle();
        EXPECT_EQ(env.state->selection.get_untracked(), std::nullopt);
        EXPECT_TRUE(env.page_routes().empty());
    });
}

TEST(DisplayModeEffect, RunsOnlyWhenTheClassChangesTheMode)
{
    on_fresh_thread([] {
        SplitEnv env(0, {"a", "b"});
        // Sets a wide window before the effect starts. With sidebar 0 and the levels below, the
        // rule gives mode 0 for it, the mode the view already has, so the first run has nothing to
        // do.
        zezi::set_size_classes(env.ft.root, 1, 3);
        env.loop.run_until_idle();
        nav_display_mode_effect(env.state, 0, SupportLevels{0, 0, 0, 0, 2});
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());

        zezi::set_size_classes(env.ft.root, 2, 4);  // another class, the same mode
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());

        // The medium class gives mode 3 under the same levels, so this is the first change that
        // has to reach the view.
        zezi::set_size_classes(env.ft.root, 1, 1);
        env.loop.run_until_idle();
        const Log log = env.take_log();
        ASSERT_FALSE(log.empty());
        // The node learns its new mode before the pages for it are built and shown; the first
        // entry is checked to hold that order.
        EXPECT_EQ(log.front(), "Mode(3)");
        EXPECT_EQ(*env.state->display_mode->borrow(), 3);
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a", "b"}));
    });
}

// Closing the gate pops the page but keeps the current route, so opening it again can push the
// same page without a new selection.
TEST(GateEffect, ClosingPopsAndOpeningRebuildsTheCurrentPage)
{
    on_fresh_thread([] {
        SplitEnv env(1);
        auto gate = signal_new(true);
        env.state->gate = gate;
        env.state->native_gate = true;
        show_route(*env.state, "a");
        *env.state->back_shown->borrow_mut() = true;
        nav_gate_effect(env.state);
        env.loop.run_until_idle();
        env.take_log();
        gate.set(false);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        // Were the route cleared along with the page, the gate would have nothing to rebuild when
        // it opens.
        EXPECT_EQ(env.current(), "a");
        gate.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Ta)"}));
        EXPECT_EQ(env.page_routes(), (std::vector<std::string>{"a"}));

        *env.state->back_shown->borrow_mut() = false;  // not shown: only the value is kept
        gate.set(false);
        env.loop.run_until_idle();
        // The page stays where it is and no pop is sent, because back_shown was set to false
        // before the gate closed.
        EXPECT_TRUE(env.take_log().empty());
    });
}

// The gate opened after the start, or open from the start (a split view shown
// with a stacked selection): the back request follows either way.
TEST(BackRequestEffect, CountsAStackedSelectionWhileTheGateIsOpen)
{
    for (bool open_at_start : {false, true}) {
        SCOPED_TRACE(open_at_start ? "open at the start" : "opened later");
        on_fresh_thread([open_at_start] {
            SplitEnv env(0);
            auto gate = signal_new(open_at_start);
            env.state->gate = gate;
            // Of the routes used here, a and b count as stacked and c does not, so the test can
            // move within the stacked ones and then out of them.
            env.state->stacked_predicate = std::make_shared<const std::function<bool(const std::optional<std::string>&)>>(
                [](const std::optional<std::string>& r) { return r != "c"; });
            // Remembers whether this split view has a request counted at the moment, so a later
            // run adds or takes away its one request only once.
            auto cell = shared_cell(false);
            env.state->selection.set("a");
            nav_back_request_effect(env.state, cell);
            env.loop.run_until_idle();
            if (!open_at_start) {
                // A stacked selection is not enough by itself: while the gate is closed nothing is
                // requested.
                EXPECT_TRUE(env.take_log().empty());
                gate.set(true);
                env.loop.run_until_idle();
            }
            EXPECT_EQ(env.take_log(), (Log{"Back(true)"}));
            EXPECT_TRUE(*cell->borrow());
            env.state->selection.set("b");
            env.loop.run_until_idle();
            // Both a and b are stacked, so the request stays as it is and is not sent or counted a
            // second time.
            EXPECT_TRUE(env.take_log().empty());
            env.state->selection.set("c");  // not stacked
            env.loop.run_until_idle();
            EXPECT_EQ(env.take_log(), (Log{"Back(false)"}));
            // The single request was taken back in full, so the shared counter is at zero again
            // for others that use the same frame.
            EXPECT_EQ(*env.state->frame.back_requests->borrow(), 0u);
        });
    }
}

}  // namespace
}  // namespace zezi_pieces::test
