// The split view's build on the recording back end (its levels: no back
// requests or reported modes, the rest at 2).
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_pieces/nav_split_view.hpp"
#include "nav_support.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using Log = std::vector<std::string>;

// Starts with nothing selected and follows one view through its default route, a switch, an
// unknown route and a native back. The log proves the order of page and menu changes, while the
// signal proves that the view writes its choice back to the program.
TEST(NavSplitView, DefaultSelectionRoutesAndBack)
{
    on_fresh_thread([] {
        PieceEnv env;
        Log log;
        std::optional<std::uint8_t> initial_mode;
        // The hook is set before build, because the first mode, push and menu choice are sent
        // while the view is built and would otherwise be missed.
        env.ft.fake.on_property = [&](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* p = dynamic_cast<const NavProps*>(&value)) initial_mode = p->display_mode;
            if (auto text = describe_nav_change(value)) log.push_back(*text);
            // A menu choice is logged by item index, so route "a" gives Menu(0), and no choice
            // gives Menu(-).
            if (auto* m = dynamic_cast<const NavMenuChange*>(&value))
                if (auto* sel = std::get_if<NavMenuChange::Selection>(&m->value))
                    log.push_back("Menu(" + (sel->selected ? std::to_string(*sel->selected) : "-") + ")");
        };
        auto selection = signal_new(std::optional<std::string>());
        NavSplitView view(selection);
        view.title = "Reader";
        for (const char* route : {"a", "b"})
            view.sidebar.sidebar_item(route, std::string("T") + route, std::nullopt,
                                      std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        // Building consumes the view, hence the move; from here on the test works through the
        // returned node and the signal.
        const NodeKey nav = std::move(view).build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kind(nav), "zezi.nav");
        EXPECT_EQ(initial_mode, 0);
        // The signal began empty, so the view itself picked the first sidebar item and wrote it
        // back.
        EXPECT_EQ(selection.get_untracked(), "a");
        // Taking the log with exchange leaves it empty, so the next expectation sees just what its
        // own step caused.
        EXPECT_EQ(std::exchange(log, {}), (Log{"Pushed(Ta)", "Menu(0)"}));

        EXPECT_TRUE(zezi::nav_apply_route("b"));
        env.loop.run_until_idle();
        EXPECT_EQ(selection.get_untracked(), "b");
        // The old page is removed before the new one is added, and the menu follows last. A log
        // ending in Menu(1) therefore means the page for "b" is already in place.
        EXPECT_EQ(std::exchange(log, {}), (Log{"Popped", "Pushed(Tb)", "Menu(1)"}));
        // A route without a sidebar item is refused through the return value.
        EXPECT_FALSE(zezi::nav_apply_route("unknown"));

        // The native back button runs the newest back action: the selection clears.
        zezi::testing::RecordingBackend::emit(nav, zezi::ev::BackRequested{0});
        env.loop.run_until_idle();
        EXPECT_EQ(selection.get_untracked(), std::nullopt);
        // Clearing the selection removes the page without a replacement and also clears the menu's
        // highlight.
        EXPECT_EQ(std::exchange(log, {}), (Log{"Popped", "Menu(-)"}));
        EXPECT_EQ(env.kids(nav).size(), 1u);  // the sidebar page
    });
}

// A split view over items a, b, c whose content column (with a toolbar item,
// "column") is shown beside every route but c, on a back end that gates stacked
// routes itself (kind 26 at 1): its own content column page, three columns.
struct ThreeColumnEnv : PieceEnv {
    Log log;
    // Page roles in the order their properties arrived. Nothing clears this list, so it also shows
    // how many pages were set up.
    std::vector<NavPageRole> roles;
    // Holds the last navigation properties sent; tests assert that it is set before they read
    // through it.
    std::optional<NavProps> props;
    duro_vereveza::Signal<std::optional<std::string>> selection = signal_new(std::optional<std::string>());
    // Shared with the view in both directions: tests set it to open or close the gate, and the
    // view itself closes it on a back request.
    duro_vereveza::Signal<bool> gate = signal_new(false);
    NodeKey nav;

    // Support levels and size classes are put in place before the build, because the display mode
    // depends on them: sidebar style 2 gives mode 0 with {26, 1} alone, but mode 1 once {22, 1} is
    // added. Without size classes the root keeps what it had.
    ThreeColumnEnv(std::map<std::uint8_t, std::uint8_t> levels, std::uint8_t sidebar_style,
                   std::optional<zezi::SizeClasses> classes, bool stacked_routes = true)
    {
        ft.fake.script.event_support = std::move(levels);
        if (classes) zezi::set_size_classes(ft.root, classes->height_class, classes->width_class);
        // The hook captures this, so the environment has to stay where it was constructed for as
        // long as the back end may call it.
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* p = dynamic_cast<const NavProps*>(&value)) props = *p;
            if (auto* p = dynamic_cast<const NavPageProps*>(&value)) roles.push_back(p->role);
            if (auto text = describe_nav_change(value)) log.push_back(*text);
            if (auto* m = dynamic_cast<const NavMenuChange*>(&value))
                if (auto* sel = std::get_if<NavMenuChange::Selection>(&m->value))
                    log.push_back("Menu(" + (sel->selected ? std::to_string(*sel->selected) : "-") + ")");
        };
        NavSplitView view(selection);
        view.title = "Reader";
        view.sidebar_style = sidebar_style;
        for (const char* route : {"a", "b", "c"})
            view.sidebar.sidebar_item(route, std::string("T") + route, std::nullopt,
                                      std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        view.content_column = std::make_shared<const std::function<PieceBox()>>([] {
            ToolbarItem item;
            item.id = "column";
            return PieceBox(Leaf().toolbar(std::vector{item}));
        });
        view.content_width = 320;
        // The predicate compares an optional with a text, so an empty selection also counts as
        // stacked: nullopt differs from "c". Clearing the selection from "a" or "b" thus leaves
        // the column's state unchanged.
        if (stacked_routes)
            view.stacked_predicate = std::make_shared<const std::function<bool(const std::optional<std::string>&)>>(
                [](const std::optional<std::string>& route) { return route != "c"; });
        view.gate_signal = gate;
        nav = std::move(view).build(ft.root);
        loop.run_until_idle();
    }

    Log take_log() { return std::exchange(log, {}); }
    // Index 1 relies on the page order of sidebar, content column, then routes; at() throws if the
    // column page is absent.
    NodeKey content_page() { return kids(nav).at(1); }
    // Looks for the column's own item in the window toolbar, which tells whether the column's
    // items are currently offered there, not whether its page exists.
    bool column_item_shown()
    {
        for (const zezi::ToolbarRecord& r : ft.fake.toolbars[ft.window.value])
            if (r.id == "column") return true;
        return false;
    }
};

// Here the route pages are built up front and switched by index, so the log has Show entries
// instead of Pushed and Popped.
TEST(NavSplitViewThreeColumn, PaneModesTellTheBackEndWhichRoutesShowTheContentColumn)
{
    on_fresh_thread([] {
        // Sidebar style 0 in a medium window with modes reported by the back end
        // (kind 25 at 1): the view runs mode 3 while the back end starts in 0.
        ThreeColumnEnv env({{22, 0}, {23, 0}, {24, 2}, {25, 1}, {26, 1}}, 0, zezi::SizeClasses{1, 1});
        // A failed ASSERT returns from the enclosing lambda, so the dereferences below are not
        // reached without properties.
        ASSERT_TRUE(env.props);
        EXPECT_EQ(env.props->display_mode, 0);
        EXPECT_EQ(env.props->content_width, 320.0);
        EXPECT_TRUE(env.props->content_shown);
        // Sidebar, content column, then every route's page.
        EXPECT_EQ(env.roles, (std::vector{NavPageRole::Sidebar, NavPageRole::ContentColumn, NavPageRole::Route,
                                          NavPageRole::Route, NavPageRole::Route}));
        ASSERT_EQ(env.kids(env.nav).size(), 5u);
        ASSERT_EQ(env.kids(env.content_page()).size(), 1u);
        EXPECT_EQ(env.kind(env.only_child(env.content_page())), "test.leaf");
        EXPECT_EQ(env.frame(env.content_page()).width, 320.0);
        // The build visits each route once and then returns to the default. Stacked is logged only
        // when the value changes: "a" and "b" both show the column, so the first entry is
        // Stacked(false) for "c", and Stacked(true) comes with the return to "a".
        EXPECT_EQ(env.take_log(), (Log{"Show(0)", "Menu(0)", "Show(1)", "Menu(1)", "Stacked(false)", "Show(2)",
                                       "Menu(2)", "Stacked(true)", "Show(0)", "Menu(0)"}));
        EXPECT_TRUE(env.column_item_shown());

        EXPECT_TRUE(zezi::nav_apply_route("c"));
        env.loop.run_until_idle();
        // The column is switched off before the page of "c" is shown, and its toolbar item goes
        // with it.
        EXPECT_EQ(env.take_log(), (Log{"Stacked(false)", "Show(2)", "Menu(2)"}));
        EXPECT_FALSE(env.column_item_shown());

        zezi::testing::RecordingBackend::emit(env.nav, zezi::ev::DisplayModeReported{2});
        env.loop.run_until_idle();
        // The reported mode alone causes no page, menu or column change.
        EXPECT_TRUE(env.take_log().empty());
        env.gate.set(true);  // outside mode 0 an open gate hides the column's items
        EXPECT_TRUE(zezi::nav_apply_route("b"));
        env.loop.run_until_idle();
        // The open gate affects just the toolbar item: the column itself is still announced as
        // shown for "b".
        EXPECT_EQ(env.take_log(), (Log{"Stacked(true)", "Show(1)", "Menu(1)"}));
        EXPECT_FALSE(env.column_item_shown());
        env.gate.set(false);
        env.loop.run_until_idle();
        EXPECT_TRUE(env.column_item_shown());
        // Still sidebar, column and three routes: switching showed existing pages and built no new
        // ones.
        EXPECT_EQ(env.kids(env.nav).size(), 5u);
    });
}

// In this mode a single route page exists at a time, and its width has to make room for the
// column.
TEST(NavSplitViewThreeColumn, ModeZeroNarrowsTheRoutePageWhileTheColumnIsShown)
{
    on_fresh_thread([] {
        ThreeColumnEnv env({{26, 1}}, 2, std::nullopt);
        ASSERT_TRUE(env.props);
        EXPECT_EQ(env.props->display_mode, 0);
        env.gate.set(true);  // mode 0 shows the column's items whatever the gate
        env.loop.run_until_idle();
        EXPECT_TRUE(env.column_item_shown());
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Ta)", "Menu(0)"}));
        ASSERT_EQ(env.kids(env.nav).size(), 3u);
        // With the column shown the route page gets 800 - 240 - 320 - 1 = 239. On "c" it gets 559,
        // wider by exactly the content width of 320.
        EXPECT_EQ(env.frame(env.kids(env.nav)[2]).width, 800.0 - 240 - 320 - 1);

        EXPECT_TRUE(zezi::nav_apply_route("c"));
        env.loop.run_until_idle();
        // The column's state changes between the pop and the push, so the new page is created when
        // the column is already hidden.
        EXPECT_EQ(env.take_log(), (Log{"Popped", "Stacked(false)", "Pushed(Tc)", "Menu(2)"}));
        ASSERT_EQ(env.kids(env.nav).size(), 3u);
        EXPECT_EQ(env.frame(env.kids(env.nav)[2]).width, 800.0 - 240 - 1);
        // The gate is still open here; the item is gone because "c" hides the column.
        EXPECT_FALSE(env.column_item_shown());
    });
}

// Uses the levels and size classes of the first three-column test but sets no predicate, so the
// default route shows the column and its item without any route being asked about.
TEST(NavSplitViewThreeColumn, WithoutStackedRoutesTheColumnShowsBesideEveryRoute)
{
    on_fresh_thread([] {
        ThreeColumnEnv env({{22, 0}, {23, 0}, {24, 2}, {25, 1}, {26, 1}}, 0, zezi::SizeClasses{1, 1}, false);
        ASSERT_TRUE(env.props);
        EXPECT_TRUE(env.props->content_shown);
        EXPECT_TRUE(env.column_item_shown());
    });
}

// Separates three things that can differ in one column: the selected route, whether that route is
// subject to the gate, and whether its page exists.
TEST(NavSplitViewThreeColumn, OneColumnWithTheNativeGateWithholdsAStackedPageUntilTheGateOpens)
{
    on_fresh_thread([] {
        // Back requests at 1 put sidebar style 2 in mode 1; the back end gates stacked routes (kind 26 at 1).
        ThreeColumnEnv env({{22, 1}, {26, 1}}, 2, std::nullopt);
        ASSERT_TRUE(env.props);
        EXPECT_EQ(env.props->display_mode, 1);
        // Counts afresh on every call. The subtraction is unsigned, so it needs the sidebar and
        // column pages to be present.
        auto route_pages = [&] { return env.kids(env.nav).size() - 2; };  // beside sidebar and content column
        // The selected stacked route waits behind the closed gate: selected, no page.
        EXPECT_EQ(env.take_log(), (Log{"Gated(true)", "Menu(0)"}));
        EXPECT_EQ(route_pages(), 0u);

        env.gate.set(true);
        env.loop.run_until_idle();
        // Opening the gate builds the page and sends the menu choice again, although the selection
        // did not change.
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Ta)", "Menu(0)"}));
        EXPECT_EQ(route_pages(), 1u);
        env.gate.set(false);
        env.loop.run_until_idle();
        // Closing the gate removes the page but leaves selection and menu alone, which is why
        // reopening can restore the same route.
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        EXPECT_EQ(route_pages(), 0u);
        env.gate.set(true);  // the route is still current: its page is built again
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Ta)", "Menu(0)"}));

        // Back first closes the gate, then leaves the route.
        zezi::testing::RecordingBackend::emit(env.nav, zezi::ev::BackRequested{0});
        env.loop.run_until_idle();
        // With the page showing, back is answered by writing false to the program's gate signal;
        // the page then goes just as when the test closes the gate.
        EXPECT_FALSE(env.gate.get_untracked());
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        zezi::testing::RecordingBackend::emit(env.nav, zezi::ev::BackRequested{0});
        env.loop.run_until_idle();
        EXPECT_EQ(env.selection.get_untracked(), std::nullopt);
        // With the gate already closed, the second back clears the selection. No page is popped as
        // none was there, and the gated mark is withdrawn.
        EXPECT_EQ(env.take_log(), (Log{"Gated(false)", "Menu(-)"}));
        env.gate.set(true);  // nothing gated is shown: nothing to do
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());

        // An open gate lets a stacked route's page through at once; a route that is not stacked is never gated.
        EXPECT_TRUE(zezi::nav_apply_route("c"));
        env.loop.run_until_idle();
        // "c" is not stacked, so no Gated entry appears and its page comes straight away.
        EXPECT_EQ(env.take_log(), (Log{"Stacked(false)", "Pushed(Tc)", "Menu(2)"}));
        EXPECT_TRUE(zezi::nav_apply_route("b"));
        env.loop.run_until_idle();
        // Gated(true) is sent although the gate is open: it marks the route as subject to the
        // gate, not the gate as closed. Both marks precede the push, so the page arrives with them
        // in place.
        EXPECT_EQ(env.take_log(), (Log{"Popped", "Stacked(true)", "Gated(true)", "Pushed(Tb)", "Menu(1)"}));
        EXPECT_EQ(route_pages(), 1u);
        env.gate.set(false);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        // The route outlives its page, as it did for "a" above.
        EXPECT_EQ(env.selection.get_untracked(), "b");
    });
}

// A split view with a search field and one toolbar item, and what reached the
// window toolbar.
struct ToolbarEnv : PieceEnv {
    duro_vereveza::Signal<std::optional<std::string>> selection = signal_new(std::optional<std::string>("a"));
    duro_vereveza::Signal<std::string> text = signal_new(std::string("old"));
    NodeKey nav;

    // The two switches leave out the search field and the sidebar toggle. The placeholder is set
    // either way, and without a search field it adds no record.
    explicit ToolbarEnv(bool with_search, bool toggle = true)
    {
        NavSplitView view(selection);
        view.sidebar.sidebar_item("a", "A", std::nullopt,
                                  std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        ToolbarItem refresh;
        refresh.id = "refresh";
        refresh.label = TextSource("Refresh");
        view.toolbar_items.push_back(ToolbarItems(std::vector{refresh}));
        view.sidebar_toggle = toggle;
        if (with_search) view.search = SearchField(text);
        nav = std::move(view).with_search_placeholder("zezi-toggle-sidebar").build(ft.root);
        loop.run_until_idle();
    }

    // Uses at(), so a window that never got a toolbar makes the test throw instead of looking like
    // an empty bar.
    const zezi::ToolbarEntries& records() { return ft.fake.toolbars.at(ft.window.value); }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const zezi::ToolbarRecord& r : records()) out.push_back(r.id);
        return out;
    }
    // Returns a reference into the back end's own list, so copy what is needed before the bar is
    // installed again. An unknown id throws, which spares callers a null check.
    const zezi::ToolbarRecord& record(std::string_view id)
    {
        for (const zezi::ToolbarRecord& r : records())
            if (r.id == id) return r;
        throw std::runtime_error("no toolbar record");
    }
};

TEST(NavSplitViewToolbar, ToggleSearchAndItemsReachTheWindowToolbar)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        std::vector<std::string> ids = env.ids();
        // Sorted so that the test fixes which items arrive, not their order.
        std::ranges::sort(ids);
        EXPECT_EQ(ids, (std::vector<std::string>{"refresh", "zezi.search", "zezi.sidebar-toggle"}));
        const zezi::ToolbarRecord& search = env.record("zezi.search");
        EXPECT_EQ(search.placement, 4);
        const auto* field = std::get_if<zezi::tb::Search>(&search.content);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text, "old");
        EXPECT_FALSE(field->placeholder.empty());
        // The record's label repeats the placeholder, so both stay the same text whatever that
        // text is.
        EXPECT_EQ(search.label, field->placeholder);
    });
    // With search and toggle switched off, just the program's own item is left.
    on_fresh_thread([] {
        ToolbarEnv env(false, false);
        EXPECT_EQ(env.ids(), (std::vector<std::string>{"refresh"}));
    });
}

// The view has to tell text the user typed, which the box already shows, from text the program
// set, which must be sent to it. It does so by what the box last showed, as the final step proves.
TEST(NavSplitViewToolbar, TypedTextIsNotEchoedProgramTextIsSentOnce)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        const zezi::ActionId action = env.record("zezi.search").action;
        // Drops updates left from the build, so the counts below start at zero.
        env.ft.fake.toolbar_updates.clear();

        zezi::toolbar_invoke_action(action, zezi::ToolbarValue(std::string("typed")));
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "typed");
        // The typed text reached the signal, yet no update goes back to the box.
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());

        zezi::toolbar_invoke_action(action, zezi::ToolbarValue(true));  // not a text: ignored
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "typed");

        env.text.set("typed");  // unchanged: nothing to send
        env.loop.run_until_idle();
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());

        env.text.set("from program");
        env.loop.run_until_idle();
        ASSERT_EQ(env.ft.fake.toolbar_updates.size(), 1u);
        EXPECT_EQ(env.ft.fake.toolbar_updates[0],
                  (zezi::ToolbarUpdate{"zezi.search", zezi::tu::SetText{"from program"}}));

        // The box now shows the program's text: writing back the typed one is a change.
        env.text.set("typed");
        env.loop.run_until_idle();
        // The list is not cleared in between, so two entries mean one update per program change.
        // "typed" is sent this time because the box last held "from program".
        ASSERT_EQ(env.ft.fake.toolbar_updates.size(), 2u);
        EXPECT_EQ(env.ft.fake.toolbar_updates[1], (zezi::ToolbarUpdate{"zezi.search", zezi::tu::SetText{"typed"}}));
    });
}

// Typed text is not sent to the box as an update, so a bar installed anew has to take it from the
// current signal value; the record's first text was "old".
TEST(NavSplitViewToolbar, ARebuiltBarShowsTheTypedText)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        zezi::toolbar_invoke_action(env.record("zezi.search").action, zezi::ToolbarValue(std::string("typed")));
        env.loop.run_until_idle();
        // Another part of the window adds an item: the whole bar is installed again.
        zezi::ToolbarRecord extra;
        extra.id = "extra";
        zezi::toolbar_add_items_ungated(zezi::ToolbarTarget{0, env.ft.root}, {extra});
        env.loop.run_until_idle();
        const std::vector<std::string> ids = env.ids();
        // Confirms that the bar really was installed again; otherwise the text check below would
        // prove nothing about a rebuild.
        ASSERT_NE(std::ranges::find(ids, "extra"), ids.end());
        EXPECT_EQ(std::get<zezi::tb::Search>(env.record("zezi.search").content).text, "typed");
    });
}

// Covers a second way in: the event is raised on the navigation node rather than through the
// toolbar action, and ends in the same text signal.
TEST(NavSplitViewToolbar, SearchEventsFromTheNavigationViewWriteTheText)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        zezi::testing::RecordingBackend::emit(env.nav, zezi::ev::SearchText{"from view"});
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "from view");
    });
}

}  // namespace
}  // namespace zezi_pieces::test
