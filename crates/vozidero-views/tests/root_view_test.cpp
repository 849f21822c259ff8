// The sidebar as the native navigation menu receives it, and the scope that
// follows its selection.

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "launch_support.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/windows.hpp"

namespace vozidero_views::test {
namespace {

using zezi_pieces::Color;

// Takes channels from 0 to 255 and scales each to the 0 to 1 range at full opacity: rgb(255, 159,
// 10) gives about 1.0, 0.624 and 0.039. The optional return type lets the result stand directly in
// an Expected row.
std::optional<Color> rgb(int r, int g, int b) { return Color{r / 255.0, g / 255.0, b / 255.0, 1.0}; }

// One sidebar item, read across the parallel columns of NavItemColumns. An absent badge and an
// empty one are different values here: "All Articles" and the pages expect nullopt, while a smart
// feed or feed with nothing to count expects "".
struct Expected {
    std::string title;
    std::optional<std::string> header;
    std::optional<std::string> icon;
    std::optional<Color> tint;
    std::optional<std::string> badge;
};

// Compares row i of the list with index i of each column, so order matters as much as content.
void expect_sidebar(const zezi_pieces::NavItemColumns& items, const std::vector<Expected>& expected)
{
    // The size check must be fatal, because the loop indexes the columns by the expected length.
    // It leaves this helper alone; the calling test runs on after a mismatch.
    ASSERT_EQ(items.titles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "item " << i << " " << expected[i].title);
        EXPECT_EQ(items.titles[i], expected[i].title);
        EXPECT_EQ(items.headers[i], expected[i].header);
        EXPECT_EQ(items.icons[i], expected[i].icon);
        EXPECT_EQ(items.tints[i], expected[i].tint);
        EXPECT_EQ(items.badges[i], expected[i].badge);
    }
}

TEST(Sidebar, SmartFeedsFeedsTagsThenThePagesWithTheirColours)
{
    with_launched_app([](Launched& app) {
        const vozidero::LibraryState library = vozidero::library_state_get();
        // A section's header sits on its first item, so "Smart Feeds" appears here and the three
        // items after it carry none.
        const Expected today{"Today", "Smart Feeds", "sidebar_today", rgb(255, 159, 10), ""};
        const Expected unread{"All Unread", std::nullopt, "sidebar_unread", rgb(10, 132, 255), ""};
        const Expected starred{"Starred", std::nullopt, "sidebar_starred", rgb(232, 148, 10), ""};
        const Expected all{"All Articles", std::nullopt, "sidebar_all", rgb(94, 92, 230), std::nullopt};
        const Expected subscriptions{"Subscriptions", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        const Expected settings{"Settings", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        expect_sidebar(app.sidebar.items(), {today, unread, starred, all, subscriptions, settings});

        // Two feeds cover both badge forms and the error mark: three unread articles give "3",
        // none gives "", and has_error puts a warning sign before the title.
        library.feed_list.set({vozidero::FeedRow{.key = 7, .title = "Alpha", .unread = 3},
                               vozidero::FeedRow{.key = 9, .title = "Broken", .has_error = true}});
        library.tag_list.set({vozidero::TagRow{4, "later", 2}});
        library.unread_count.set(1234);
        // The sidebar takes in the changed signals while the loop runs, so the items must be read
        // after it is idle.
        app.loop.run_until_idle();
        Expected unread_now = unread;
        unread_now.badge = "1234";
        // The feeds and then the tags go in between the four smart feeds and the two pages.
        // "Feeds" heads Alpha and not the second feed, and the tag's badge is its third field, 2.
        // The unread total is written plainly as 1234, without a thousands separator.
        expect_sidebar(app.sidebar.items(),
                       {today, unread_now, starred, all,
                        {"Alpha", "Feeds", "sidebar_feed", rgb(48, 176, 199), "3"},
                        {"\u26A0 Broken", std::nullopt, "sidebar_feed", rgb(48, 176, 199), ""},
                        {"later", "Tags", "sidebar_starred", rgb(232, 148, 10), "2"}, subscriptions, settings});
    });
}

// Automation finds the sidebar's list by its id; a selection there picks the item.
TEST(Sidebar, TheListCarriesTheIdSidebar)
{
    with_launched_app([](Launched& app) {
        const std::optional<zezi::NodeKey> sidebar = zezi::find_by_first_id(std::vector<std::string>{"sidebar"});
        ASSERT_TRUE(sidebar);
        // The event carries a position in the list, not a key: index 1 is "All Unread", which
        // opens the route "unread" and sets the scope {1, 0}.
        RecordingBackend::emit(*sidebar, zezi::ev::Selected{1});
        app.loop.run_until_idle();
        EXPECT_EQ(zezi::nav_snapshot_routes(), "unread");
        EXPECT_EQ(window_scope(), (vozidero::Scope{1, 0}));
    });
}

TEST(Sidebar, AFeedsMenuOffersMarkAllAsReadOnlyWithUnreadArticles)
{
    with_launched_app([](Launched& app) {
        const vozidero::LibraryState library = vozidero::library_state_get();
        library.feed_list.set({vozidero::FeedRow{.key = 7, .title = "Alpha", .unread = 3},
                               vozidero::FeedRow{.key = 9, .title = "Quiet", .unread = 0}});
        app.loop.run_until_idle();
        const auto& menus = app.sidebar.items().context_menus;
        // Eight menus: the four smart feeds at 0 to 3, Alpha at 4, Quiet at 5 and the two pages at
        // 6 and 7. The fixed positions used below rest on this count.
        ASSERT_EQ(menus.size(), 8u);
        for (std::size_t i : {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{7}})
            EXPECT_TRUE(menus[i].empty()) << i;
        // Alpha at 4 has three unread articles and Quiet at 5 has none. Both menus have the same
        // four entries; the difference is whether "Mark All as Read" is enabled.
        for (const auto& [position, enabled] : {std::pair{std::size_t{4}, true}, std::pair{std::size_t{5}, false}}) {
            SCOPED_TRACE(position);
            const std::vector<zezi::MenuEntry>& menu = menus[position];
            ASSERT_EQ(menu.size(), 4u);
            EXPECT_EQ(menu[0].title, "Refresh");
            EXPECT_EQ(menu[1].title, "Mark All as Read");
            EXPECT_EQ(menu[1].enabled, enabled);
            EXPECT_EQ(menu[2].kind, zezi::MenuEntry::Kind::Separator);
            EXPECT_EQ(menu[3].title, "Unsubscribe");
            // Index 2 is the separator, so it is left out of the check for registered actions. The
            // disabled entry must still have its action registered.
            for (std::size_t i : {0, 1, 3}) EXPECT_TRUE(zezi::menu_registry_contains(menu[i].action)) << i;
        }
        // A rebuild of the list keeps each feed's actions.
        const zezi::ActionId refresh = menus[4][0].action;
        // Going from 3 unread to 2 changes the row, so the badge proves the list was really
        // updated before the action ids are compared.
        library.feed_list.set({vozidero::FeedRow{.key = 7, .title = "Alpha", .unread = 2},
                               vozidero::FeedRow{.key = 9, .title = "Quiet", .unread = 0}});
        app.loop.run_until_idle();
        EXPECT_EQ(app.sidebar.items().badges[4], "2");
        EXPECT_EQ(app.sidebar.items().context_menus[4][0].action, refresh);
    });
}

TEST(Sidebar, AFeedThatLeavesTheListTakesItsMenuActionsAlong)
{
    with_launched_app([](Launched& app) {
        const vozidero::LibraryState library = vozidero::library_state_get();
        const vozidero::FeedRow alpha{.key = 7, .title = "Alpha", .unread = 3};
        const vozidero::FeedRow beta{.key = 9, .title = "Beta", .unread = 1};
        library.feed_list.set({alpha, beta});
        app.loop.run_until_idle();
        // The menus are copied, because their action ids are looked up after the list that held
        // them has been replaced.
        const std::vector<zezi::MenuEntry> alpha_menu = app.sidebar.items().context_menus[4];
        const std::vector<zezi::MenuEntry> beta_menu = app.sidebar.items().context_menus[5];
        library.feed_list.set({alpha});  // Beta unsubscribed
        app.loop.run_until_idle();
        // Beta's actions must leave the registry with its row, while Alpha's, from the menu copied
        // before the change, must still be there.
        for (std::size_t i : {0, 1, 3}) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(zezi::menu_registry_contains(beta_menu[i].action));
            EXPECT_TRUE(zezi::menu_registry_contains(alpha_menu[i].action));
        }
        library.feed_list.set({alpha, beta});  // listed again: actions of its own again
        app.loop.run_until_idle();
        const std::vector<zezi::MenuEntry>& again = app.sidebar.items().context_menus[5];
        ASSERT_EQ(again.size(), 4u);
        for (std::size_t i : {0, 1, 3}) EXPECT_TRUE(zezi::menu_registry_contains(again[i].action)) << i;
    });
}

// The feed list's states in turn: counts, a rename, an error, a reorder, an
// added feed, a folder move and removals, the last of the selected feed.
std::vector<std::vector<vozidero::FeedRow>> feed_list_history()
{
    using vozidero::FeedRow;
    // Each feed keeps its key through all the states, whatever happens to its title, folder, count
    // or position. The variants below are copies with a changed field or two, so a later state
    // stays recognisable as the same feed.
    const FeedRow alpha{.key = 7, .title = "Alpha", .feed_url = "https://a.example/feed", .folder = 1, .unread = 3};
    const FeedRow beta{.key = 9, .title = "Beta", .feed_url = "https://b.example/feed", .folder = 1};
    const FeedRow gamma{.key = 11, .title = "Gamma", .feed_url = "https://c.example/feed", .unread = 5};
    const FeedRow delta{.key = 13, .title = "Delta", .feed_url = "https://d.example/feed", .unread = 2};
    FeedRow beta1 = beta;
    beta1.unread = 1;
    FeedRow alpha2 = alpha;
    alpha2.title = "Alpha Two";
    FeedRow gamma_failing = gamma;
    gamma_failing.has_error = true;
    FeedRow beta_moved = beta1;
    beta_moved.folder = 2;
    // Copied from gamma and not from gamma_failing, so the step that uses it clears the error as
    // well as taking the unread count from 5 to 0.
    FeedRow gamma_read = gamma;
    gamma_read.unread = 0;
    return {
        {alpha, beta, gamma},
        {alpha, beta1, gamma},
        {alpha2, beta1, gamma},
        {alpha2, beta1, gamma_failing},
        {gamma_failing, alpha2, beta1},
        {gamma_failing, delta, alpha2, beta1},
        {gamma_failing, delta, alpha2, beta_moved},
        {gamma_failing, delta, beta_moved},
        {gamma_read, delta, beta_moved},
        {gamma_read, delta},
    };
}

// The columns with each menu action reduced to whether it is registered: ids
// differ between windows.
zezi_pieces::NavItemColumns comparable(zezi_pieces::NavItemColumns items)
{
    // The registry is consulted here, so this must run while the app that made the items is still
    // up. An action that is 0 or no longer registered becomes 0, and a registered one becomes 1,
    // so a stale id in a kept item shows up as a difference.
    for (zezi_pieces::ItemMenu& menu : items.context_menus) {
        std::vector<zezi::MenuEntry> entries = menu.entries();
        for (zezi::MenuEntry& entry : entries)
            entry.action = entry.action != 0 && zezi::menu_registry_contains(entry.action) ? 1 : 0;
        // The entries were edited in a copy, so they have to be put back into the column.
        menu = std::move(entries);
    }
    return items;
}

TEST(Sidebar, ItemsKeptAcrossFeedListChangesEqualASidebarBuiltAfresh)
{
    const std::vector<std::vector<vozidero::FeedRow>> history = feed_list_history();
    std::vector<zezi_pieces::NavItemColumns> shown;
    with_launched_app([&](Launched& app) {
        const vozidero::LibraryState library = vozidero::library_state_get();
        // The first list goes in before the route is opened, so that feed 9 is already an item
        // when it gets selected.
        library.feed_list.set(history.front());
        app.loop.run_until_idle();
        zezi::nav_open_route("feed:9");
        app.loop.run_until_idle();
        // Gamma is the third feed of the first state, so it sits at 4 + 2 = 6, after the four
        // smart feeds. Entry 0 is "Refresh".
        const zezi::ActionId gamma_refresh = app.sidebar.items().context_menus[6][0].action;
        for (std::size_t i = 0; i < history.size(); ++i) {
            SCOPED_TRACE(i);
            library.feed_list.set(history[i]);
            app.loop.run_until_idle();
            shown.push_back(comparable(app.sidebar.items()));
            // Feed 9 is in the first nine states and stays selected through renames, reorders and
            // its folder move. The tenth state drops it, and the selection falls back to "today".
            EXPECT_EQ(zezi::nav_snapshot_routes(), i + 1 < history.size() ? "feed:9" : "today");
        }
        // By the last state Gamma has moved from position 6 to 4 and has gained and lost an error,
        // yet its action id is the same.
        EXPECT_EQ(app.sidebar.items().context_menus[4][0].action, gamma_refresh) << "a feed keeps its actions";
    });
    // Each state is now given to a newly launched app as its first feed list, and the result must
    // equal what the long-lived sidebar showed at that step. Items are compared, not the
    // selection, which differs between the two runs.
    for (std::size_t i = 0; i < history.size(); ++i) {
        SCOPED_TRACE(i);
        with_launched_app([&](Launched& app) {
            vozidero::library_state_get().feed_list.set(history[i]);
            app.loop.run_until_idle();
            EXPECT_EQ(comparable(app.sidebar.items()), shown[i]);
        });
    }
}

TEST(Sidebar, TheScopeFollowsTheSelectedRouteAndStaysOnThePages)
{
    with_launched_app([](Launched& app) {
        vozidero::library_state_get().feed_list.set({vozidero::FeedRow{.key = 12, .title = "Twelve"}});
        app.loop.run_until_idle();
        struct Case {
            const char* route;
            vozidero::Scope scope;
        };
        // The order of the cases matters, since the pages are expected to keep the scope of the
        // case before them: "settings" keeps {4, 12} from "feed:12", and "subscriptions" keeps {0,
        // 0} from "all". In a feed's scope the second number is the feed's key.
        for (const Case& c : {Case{"starred", {3, 0}}, Case{"feed:12", {4, 12}}, Case{"settings", {4, 12}},
                              Case{"all", {0, 0}}, Case{"subscriptions", {0, 0}}, Case{"unread", {1, 0}}}) {
            SCOPED_TRACE(c.route);
            zezi::nav_open_route(c.route);
            app.loop.run_until_idle();
            EXPECT_EQ(zezi::nav_snapshot_routes(), c.route);
            EXPECT_EQ(window_scope(), c.scope);
        }
    });
}

}  // namespace
}  // namespace vozidero_views::test
