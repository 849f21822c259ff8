/*
 * Drives navigation views, their menus, covers and inspectors through create_native, update_native
 * and release_native, and checks the calls a recording host saw, the events posted back and the
 * maps in xaml_state. Test bodies run on a fresh thread through run(), so they start with empty
 * state. Creation order matters: a menu goes into the last view able to take one and becomes a
 * list of its own when there is none. Later changes are weighed against what the view shows
 * already. The last test replays recorded calls to confirm that a partial update ends in the same
 * picture as a full one.
 */
#include "rivi_dadu/navigation.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/attach.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/create.hpp"
#include "rivi_dadu/geometry.hpp"
#include "rivi_dadu/release.hpp"
#include "rivi_dadu/update.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zezi::testing::on_fresh_thread;
using zezi_pieces::CoverChange;
using zezi_pieces::NavChange;
using zezi_pieces::NavMenuChange;
using zezi_pieces::NavMenuProps;
using zezi_pieces::NavProps;

using Posted = std::pair<std::optional<NodeKey>, zezi::NativeEventKind>;

constexpr NodeKey kView{5, 1};
constexpr NodeKey kMenu{5, 2};
constexpr NodeKey kSecondMenu{5, 3};
// The host gets a node key as one number with the first part in the upper 32 bits: 5 times
// 4294967296 plus 1 for kView. kMenu becomes 21474836482 in the same way.
const std::string kViewCtx = "21474836481";

// Mode 0 is the split view, 1 the stack, and 2 and 3 are the page modes.
NavProps nav(std::uint8_t mode)
{
    NavProps p;
    p.display_mode = mode;
    return p;
}

// The other columns stay empty, which is allowed: entries missing from a column reach the host as
// empty lines, or as 0 for a tint.
NavMenuProps menu(std::vector<std::string> titles, std::optional<std::uint64_t> selected = std::nullopt)
{
    NavMenuProps p;
    p.selected = selected;
    p.items.titles = std::move(titles);
    return p;
}

// The recording host and the posted events belong to the fixture and not to the thread, so they
// can be read after run() and carry on when one test calls it twice.
class Navigation : public ::testing::Test {
protected:
    FakeHost host;
    std::vector<Posted> posted;

    // Gives the body a new thread, so that state left by an earlier body cannot leak in, and
    // installs the event sink there before anything is created. Bodies may write to locals of the
    // test by reference, which are read once run() has returned.
    template <class F>
    void run(F body)
    {
        on_fresh_thread([&] {
            install_event_sink(
                [&](std::optional<NodeKey> t, zezi::NativeEventKind e) { posted.emplace_back(t, e); });
            body();
        });
    }
    std::string name(XamlHandle h) const { return host.name_of(to_host(h)); }
    // A split view (h1) with a one-item menu inside it; returns the menu's
    // placeholder, with the calls so far taken.
    XamlHandle menu_in_view()
    {
        // The view has to be made first: a menu looks for a view when it is created, and without
        // one it would become a list of its own.
        const NavProps split = nav(0);
        create_native(nullptr, "zezi.nav", &split, kView);
        const NavMenuProps m = menu({"A"}, 0);
        const XamlHandle placeholder = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        host.take_calls();
        return placeholder;
    }
};

TEST_F(Navigation, ASplitViewTakesItsMenusItemsAndReportsSelectionsToTheMenu)
{
    run([&] {
        const NavProps split = nav(0);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &split, kView);
        const NavMenuProps items = menu({"Inbox", "Starred", "Later"}, 1);
        // The menu makes no list here. Its items go to the view, and the handle returned is a
        // hidden container that stands for the menu in the layout.
        const XamlHandle placeholder = create_native(nullptr, "zezi.nav_menu", &items, kMenu);

        // The eight texts of nav_set_items are titles, image names, vector shapes and tints, then
        // the same three for the second icon, and last the headers. Each has one line per item, so
        // three items without an icon give two line feeds, and a missing tint is 0.
        EXPECT_THAT(
            host.take_calls(),
            ElementsAre(
                "nav_new(" + kViewCtx + ", fn, fn, fn, &, 0) -> h1, nav_content in h2",
                R"(nav_set_items(h1, "Inbox\nStarred\nLater", "\n\n", "\n\n", "0\n0\n0", "\n\n", "\n\n", "0\n0\n0", "\n\n"))",
                "nav_set_selected(h1, 1)", "container_new() -> h3", "set_visible(h3, 0)"));
        EXPECT_EQ(xaml_state().menu_placeholders.borrow()->at(placeholder), view);
        EXPECT_EQ(xaml_state().nav_hosts.borrow()->at(view).node, kMenu);
        EXPECT_EQ(xaml_state().nav_hosts.borrow()->at(view).selected_page, 1u);
        // Three rows of 40 plus 8 make a height of 128.
        EXPECT_EQ(measure_native(nullptr, placeholder, "zezi.nav_menu", {}), (zezi::Size{220, 3 * 40 + 8}))
            << "the hidden stand-in takes the rows' room";

        // Both callbacks were given to nav_new together with the view's key, but a selection
        // belongs to the menu. It is therefore posted to kMenu, the node kept in nav_hosts, while
        // going back is posted to kView.
        host.fire<ZeziXamlSelectFn>(to_host(view), "nav_new", 2);
        host.fire<ZeziXamlBackFn>(to_host(view), "nav_new");
        EXPECT_THAT(posted, ElementsAre(Posted{kMenu, zezi::ev::Selected{2}},
                                        Posted{kView, zezi::ev::BackRequested{0}}));

        // The view's first child goes to its pane's header.
        const XamlHandle pane = from_host(zezi_xaml_container_new());
        host.take_calls();
        // Position 0 is the pane; pages are attached from position 1 on.
        attach_native_child(view, pane, 0);
        EXPECT_THAT(host.take_calls(), ElementsAre("nav_set_pane_header(h1, " + name(pane) + ")"));
    });
}

// A view takes one menu, and the next one becomes a list. A stack takes none and does not displace
// the split view made before it, so in the last case the first menu still goes to that view.
TEST_F(Navigation, OnlyTheLastNonStackViewTakesAMenuAndOnlyOne)
{
    run([&] {
        struct Case {
            const char* name;
            std::vector<std::uint8_t> views;
            std::vector<const char*> menus;  // "view" or "list", per menu realised after the views
        };
        const Case cases[] = {
            {"split view", {0}, {"view", "list"}},
            {"stack", {1}, {"list"}},
            {"page mode", {2}, {"view"}},
            {"stack after split view", {0, 1}, {"view", "list"}},
        };
        for (const Case& c : cases) {
            // The cases share one thread and its state, so the current view is cleared before new
            // ones are made; a view from the case before could otherwise take a menu meant for
            // this one.
            SCOPED_TRACE(c.name);
            *xaml_state().current_nav_view.borrow_mut() = std::nullopt;
            for (const std::uint8_t mode : c.views) {
                const NavProps p = nav(mode);
                create_native(nullptr, "zezi.nav", &p, kView);
            }
            for (const char* expected : c.menus) {
                const NavMenuProps m = menu({"A"});
                const XamlHandle element = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
                // A menu is either a placeholder or a list, so exactly one of the two maps has to
                // know the element.
                EXPECT_EQ(xaml_state().menu_placeholders.borrow()->contains(element),
                          std::string(expected) == "view");
                EXPECT_EQ(xaml_state().nav_lists.borrow()->contains(element),
                          std::string(expected) == "list");
            }
        }
    });
}

TEST_F(Navigation, ViewModesSetThePaneAndTheHostRecord)
{
    run([&] {
        // The last argument of nav_new is the stack flag, set for mode 1 alone. Modes 2 and 3 need
        // a second call that passes the mode number on unchanged; modes 0 and 1 make no second
        // call.
        for (const std::uint8_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(int(mode));
            const NavProps p = nav(mode);
            const XamlHandle view = create_native(nullptr, "zezi.nav", &p, kView);
            const std::vector<std::string> calls = host.take_calls();
            const std::string stack_flag = mode == 1 ? "1" : "0";
            EXPECT_THAT(calls.front(), ::testing::HasSubstr("&, " + stack_flag + ") -> "));
            if (mode >= 2)
                EXPECT_THAT(calls, ElementsAre(calls.front(), "nav_set_pane_mode(" + name(view) + ", " +
                                                                  std::to_string(mode) + ")"));
            else
                EXPECT_EQ(calls.size(), 1u);
            const NavHost& host_record = xaml_state().nav_hosts.borrow()->at(view);
            EXPECT_EQ(host_record.stack_mode, mode == 1);
            EXPECT_EQ(host_record.page_mode, mode >= 2);
            // The four views are made with the same key, so the map has to point at the newest
            // one.
            EXPECT_EQ(xaml_state().nav_views.borrow()->at(kView), view);
        }
    });
}

TEST_F(Navigation, AStandaloneMenuIsANavigationListThatCountsItsRows)
{
    run([&] {
        NavMenuProps m = menu({"a", "b", "c", "d", "e"});
        // A header belongs to the item at its position. Items without one leave an empty line, so
        // the five entries stay five lines and Tags lands on the fourth.
        m.items.headers = {std::string("Feeds"), std::nullopt, std::nullopt, std::string("Tags"),
                           std::nullopt};
        const XamlHandle list = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        // With no view around, the list is made with the menu's own key, and the host gets titles
        // and headers but no icons or tints. No selection is sent as -1.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("navlist_new(21474836482, fn) -> h1",
                                R"(navlist_set_items(h1, "a\nb\nc\nd\ne", "Feeds\n\n\nTags\n"))",
                                "navlist_set_selected(h1, -1)"));
        // The list is remembered as its number of rows and of headers, here 5 and 2, which gives
        // the height below: 200 for the rows, 64 for the headers and 8 more, 272 in all.
        EXPECT_EQ(xaml_state().nav_lists.borrow()->at(list), (std::pair{5u, 2u}));
        EXPECT_EQ(measure_native(nullptr, list, "zezi.nav_menu", {}), (zezi::Size{220, 5 * 40 + 2 * 32 + 8}));

        // A selection alone sends no items again.
        update_native(nullptr, list, "zezi.nav_menu", NavMenuChange(NavMenuChange::Selection{3}),
                      std::nullopt);
        // The items go out before the selection, which counts rows of the new list. The remembered
        // counts have to follow, from 5 and 2 to 2 and 0, or the list would keep its old height.
        NavMenuChange::Full full;
        full.items.titles = {"x", "y"};
        full.selected = 0;
        update_native(nullptr, list, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("navlist_set_selected(h1, 3)", R"(navlist_set_items(h1, "x\ny", "\n"))",
                                "navlist_set_selected(h1, 0)"));
        EXPECT_EQ(xaml_state().nav_lists.borrow()->at(list), (std::pair{2u, 0u}));
        host.fire<ZeziXamlSelectFn>(to_host(list), "navlist_new", 4);
        EXPECT_THAT(posted, ElementsAre(Posted{kMenu, zezi::ev::Selected{4}}));
    });
}

// Badges follow the items they belong to. After new items the badges go unless
// none shows and none is wanted: the host's items that stay keep theirs and new
// ones show none. Items the view shows already are not sent again: a change of
// badges alone sends the badges, and an equal menu only the selection.
TEST_F(Navigation, BadgesFollowTheItemsAndUnchangedItemsAreNotSentAgain)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        struct Step {
            const char* what;
            std::vector<std::string> titles;
            std::vector<std::optional<std::string>> badges;
            std::vector<std::string> calls;
        };
        // In lists this short a changed number of items sends the eight texts again in full rather
        // than a splice.
        const std::string items3 = R"(nav_set_items(h1, "Today\nFeed\nTags", "\n\n", "\n\n", "0\n0\n0", )"
                                   R"("\n\n", "\n\n", "0\n0\n0", "\n\n"))";
        const std::string items2 = R"(nav_set_items(h1, "Today\nFeed", "\n", "\n", "0\n0", "\n", "\n", "0\n0", "\n"))";
        // The steps build on one another, so their order matters. Line feeds part the items, so
        // one inside a badge becomes a space: the badge of 3, a line feed and 4 is sent as 3 4.
        const Step steps[] = {
            {"new items with badges", {"Today", "Feed", "Tags"}, {"12", std::nullopt, "3\n4"},
             {items3, R"(nav_set_badges(h1, "12\n\n3 4"))", "nav_set_selected(h1, 0)"}},
            {"one badge changed", {"Today", "Feed", "Tags"}, {"13", std::nullopt, "3\n4"},
             {R"(nav_set_badges(h1, "13\n\n3 4"))", "nav_set_selected(h1, 0)"}},
            {"nothing changed", {"Today", "Feed", "Tags"}, {"13", "", "3\n4"}, {"nav_set_selected(h1, 0)"}},
            {"badges cleared", {"Today", "Feed", "Tags"}, {"", std::nullopt, ""},
             {R"(nav_set_badges(h1, "\n\n"))", "nav_set_selected(h1, 0)"}},
            {"new items without badges", {"Today", "Feed"}, {}, {items2, "nav_set_selected(h1, 0)"}},
            {"a badge on the same items", {"Today", "Feed"}, {std::nullopt, "1"},
             {R"(nav_set_badges(h1, "\n1"))", "nav_set_selected(h1, 0)"}},
            {"new items, the badge kept", {"Today", "Feed", "Tags"}, {std::nullopt, "1"},
             {items3, R"(nav_set_badges(h1, "\n1\n"))", "nav_set_selected(h1, 0)"}},
            {"new items, the badge gone", {"Today", "Feed"}, {}, {items2, R"(nav_set_badges(h1, "\n"))", "nav_set_selected(h1, 0)"}},
        };
        // An empty badge counts as none, so swapping one for the other in the third step sends
        // nothing. Where the badge is kept, two badges come for three titles, and the missing
        // third is sent as an empty line.
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            NavMenuChange::Full full;
            full.items.titles = step.titles;
            full.items.badges = step.badges;
            full.selected = 0;
            // The selection goes out at the end of these full changes even though it stays 0.
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
            EXPECT_EQ(host.take_calls(), step.calls);
        }
    });
}

// Each item's context menu goes to the host as menu spec text, one per item; a
// menu change that leaves the menus alone sends none, new items send theirs again
// (empty ones too while the host shows some, since its items that stay keep theirs).
TEST_F(Navigation, ItemContextMenusGoToTheHostWhenTheyChange)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        host.take_calls();
        const std::vector<zezi::MenuEntry> refresh = {zezi::MenuEntry::item("Refresh", 7)};
        const std::vector<zezi::MenuEntry> drop = {zezi::MenuEntry::separator(), zezi::MenuEntry::item("Drop", 9)};
        struct Step {
            const char* what;
            std::vector<std::string> titles;
            std::vector<zezi_pieces::ItemMenu> menus;
            const char* sent;  // the menus call as a pattern, or null for none
        };
        const char* both = ".*Refresh.*Drop.*";
        // These steps build on one another too. The pattern for both menus also checks their
        // order, Refresh for the second item before Drop for the third. One item without a menu
        // gives an empty text, which still has to be sent because the host shows menus from the
        // step before; after that, none are shown and none wanted, so nothing goes.
        const Step steps[] = {
            {"menus on new items", {"Today", "Feed", "Other"}, {{}, refresh, drop}, both},
            {"the same items and menus", {"Today", "Feed", "Other"}, {{}, refresh, drop}, nullptr},
            {"new items, the same menus", {"Today", "Feed", "Else"}, {{}, refresh, drop}, both},
            {"new items without menus", {"Today"}, {{}}, R"(nav_set_item_menus\(h1, ""\))"},
            {"new items, still without menus", {"Today", "Feed"}, {{}, {}}, nullptr},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            NavMenuChange::Full full;
            full.items.titles = step.titles;
            full.items.context_menus = step.menus;
            full.selected = 0;
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
            std::vector<std::string> sent;
            // The same change sends items and a selection as well; these are left aside here.
            for (const std::string& call : host.take_calls())
                if (call.starts_with("nav_set_item_menus(h1, ")) sent.push_back(call);
            ASSERT_EQ(sent.size(), step.sent ? 1u : 0u);
            // A step that expects no call has a null pattern, which must not reach the matcher.
            if (sent.empty()) continue;
            EXPECT_THAT(sent[0], ::testing::MatchesRegex(step.sent));
        }
    });
}

// A change of the badges of the same items sends the badges that differ from
// those shown, and the menus only when they came along and differ; no item lists
// and no selection. A standalone list, which shows neither, takes nothing.
TEST_F(Navigation, ABadgeChangeSendsOnlyWhatDiffersFromTheView)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        const std::vector<zezi::MenuEntry> mark = {zezi::MenuEntry::item("Mark", 7)};
        // The copy differs in the enabled flag alone. That flag is a column of the menu text, so
        // the menus count as changed.
        std::vector<zezi::MenuEntry> greyed = mark;
        greyed[0].enabled = false;
        NavMenuChange::Full full;
        full.items.titles = {"Today", "Feed"};
        full.items.badges = {std::string("3"), std::string("2")};
        full.items.context_menus = {{}, mark};
        full.selected = 0;
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        // The menu calls are kept as the host recorded them and serve as the expected calls in the
        // steps below.
        std::string menus_with_mark;
        for (const std::string& call : host.take_calls())
            if (call.starts_with("nav_set_item_menus(")) menus_with_mark = call;
        ASSERT_FALSE(menus_with_mark.empty());
        full.items.context_menus = {{}, greyed};
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        std::string menus_greyed;
        for (const std::string& call : host.take_calls())
            if (call.starts_with("nav_set_item_menus(")) menus_greyed = call;
        ASSERT_FALSE(menus_greyed.empty());
        // If the two texts were equal, the steps could not tell which of the menus was sent.
        ASSERT_NE(menus_greyed, menus_with_mark);

        using Menus = std::vector<zezi_pieces::ItemMenu>;
        struct Step {
            const char* what;
            NavMenuChange::Badges change;
            std::vector<std::string> calls;
        };
        // The view starts with badges 3 and 2 and the greyed menu, and each step starts from what
        // the one before left. No value for the menus means that they did not come along and stay
        // as they are. When badges and menus both differ, the badges go first.
        const Step steps[] = {
            {"one badge less", {{std::string("3"), std::string("1")}, std::nullopt}, {R"(nav_set_badges(h1, "3\n1"))"}},
            {"the same badges", {{std::string("3"), std::string("1")}, std::nullopt}, {}},
            {"the same badges, the menus shown", {{std::string("3"), std::string("1")}, Menus{{}, greyed}}, {}},
            {"a count gone and its menu item greyed",
             {{std::string("2"), std::nullopt}, Menus{{}, mark}},
             {R"(nav_set_badges(h1, "2\n"))", menus_with_mark}},
            {"the menus alone", {{std::string("2"), std::nullopt}, Menus{{}, greyed}}, {menus_greyed}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(step.change), std::nullopt);
            EXPECT_EQ(host.take_calls(), step.calls);
        }

        // The view's record holds what was sent: the same items again send neither.
        full.items.badges = {std::string("2"), std::nullopt};
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        EXPECT_THAT(host.take_calls(), ElementsAre("nav_set_selected(h1, 0)"));

        const NavMenuProps second = menu({"x", "y"});
        // The view has its menu already, so this second one becomes a list of its own.
        const XamlHandle list = create_native(nullptr, "zezi.nav_menu", &second, kSecondMenu);
        host.take_calls();
        update_native(nullptr, list, "zezi.nav_menu",
                      NavMenuChange(NavMenuChange::Badges{{std::string("1"), std::nullopt}, Menus{mark, {}}}),
                      std::nullopt);
        EXPECT_THAT(host.take_calls(), IsEmpty());
    });
}

TEST_F(Navigation, MenuChangesInsideAViewGoToTheViewWithoutTouchingItsRecord)
{
    run([&] {
        const NavProps split = nav(0);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &split, kView);
        const NavMenuProps m = menu({"A"}, 0);
        const XamlHandle placeholder = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        host.take_calls();
        // Clearing the selection reaches the view as -1, as it does for a list.
        update_native(nullptr, placeholder, "zezi.nav_menu",
                      NavMenuChange(NavMenuChange::Selection{std::nullopt}), std::nullopt);
        NavMenuChange::Full full;
        full.items.titles = {"B", "C"};
        full.selected = 1;
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("nav_set_selected(h1, -1)",
                                R"(nav_set_items(h1, "B\nC", "\n", "\n", "0\n0", "\n", "\n", "0\n0", "\n"))",
                                "nav_set_selected(h1, 1)"));
        // The 0 the menu was created with stays recorded, although the host was told -1 and then
        // 1. Another page is picked by a ShowPage change on the view.
        EXPECT_EQ(xaml_state().nav_hosts.borrow()->at(view).selected_page, 0u);
    });
}

TEST_F(Navigation, TitlesRenameTheLastPageAndShowPageChoosesTheVisiblePage)
{
    run([&] {
        const NavProps paged = nav(2);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &paged, kView);
        // There is no page to rename yet, and the title is not saved up for one: the first page's
        // title is still empty in the check further down.
        update_native(nullptr, view, "zezi.nav", NavChange(NavChange::Title{"Empty"}), std::nullopt);
        std::vector<XamlHandle> pages;
        for (std::uint32_t i = 0; i < 3; ++i) {
            pages.push_back(create_native(nullptr, "zezi.nav_page", nullptr, NodeKey{9, i}));
            // Attach positions start at 1 because 0 is the pane, while ShowPage below counts the
            // pages from 0.
            attach_native_child(view, pages.back(), i + 1);
        }
        std::vector<std::string> shown = host.take_calls();
        std::erase_if(shown, [](const std::string& call) { return !call.starts_with("set_visible("); });
        ASSERT_GE(shown.size(), 3u);  // until told otherwise, the first page shows
        // Attaching a page can set visibility again for those already there, so the last three
        // calls are compared, one for each page.
        EXPECT_THAT(std::vector(shown.end() - 3, shown.end()),
                    ElementsAre("set_visible(" + name(pages[0]) + ", 1)", "set_visible(" + name(pages[1]) + ", 0)",
                                "set_visible(" + name(pages[2]) + ", 0)"));
        // A pushed page and a title change both send a title to the host. The later one is what
        // the record of the last page holds, and the first page keeps its empty title.
        update_native(nullptr, view, "zezi.nav", NavChange(NavChange::PagePushed{"Pushed", false}),
                      std::nullopt);
        update_native(nullptr, view, "zezi.nav", NavChange(NavChange::Title{"Renamed"}), std::nullopt);
        EXPECT_THAT(host.take_calls(), ElementsAre("nav_set_title(" + name(view) + ", \"Pushed\")",
                                                   "nav_set_title(" + name(view) + ", \"Renamed\")"));
        EXPECT_EQ(xaml_state().nav_hosts.borrow()->at(view).pages.back().title, "Renamed");
        EXPECT_EQ(xaml_state().nav_hosts.borrow()->at(view).pages.front().title, "");

        // Position 7 lies past the three pages and falls back to the last one, at position 2. The
        // pages to be hidden are told so along with the one to be shown.
        const auto visible_after = [&](std::uint64_t position) {
            update_native(nullptr, view, "zezi.nav", NavChange(NavChange::ShowPage{position}), std::nullopt);
            return host.take_calls();
        };
        EXPECT_THAT(visible_after(7), ElementsAre("set_visible(" + name(pages[0]) + ", 0)",
                                                  "set_visible(" + name(pages[1]) + ", 0)",
                                                  "set_visible(" + name(pages[2]) + ", 1)"));
        EXPECT_THAT(visible_after(0), ElementsAre("set_visible(" + name(pages[0]) + ", 1)",
                                                  "set_visible(" + name(pages[1]) + ", 0)",
                                                  "set_visible(" + name(pages[2]) + ", 0)"));
        // The view takes these five changes without a host call, which the empty record after the
        // loop confirms.
        for (auto ignored :
             {NavChange::Value(NavChange::PagePopped{}), NavChange::Value(NavChange::BackRequested{true}),
              NavChange::Value(NavChange::DisplayMode{1}), NavChange::Value(NavChange::RouteStacked{true}),
              NavChange::Value(NavChange::GatedShown{true})})
            update_native(nullptr, view, "zezi.nav", NavChange(ignored), std::nullopt);
        EXPECT_THAT(host.take_calls(), IsEmpty());
        // A view without a record takes no title.
        update_native(nullptr, from_host(zezi_xaml_container_new()), "zezi.nav",
                      NavChange(NavChange::Title{"x"}), std::nullopt);
        // Handles are numbered as they are made: the view and its content are h1 and h2 and the
        // pages h3 to h5, so the new container is h6. Its creation is the lone call, so the title
        // sent none.
        EXPECT_THAT(host.take_calls(), ElementsAre("container_new() -> h" + std::to_string(6)));
    });
}

TEST_F(Navigation, AMenuEnteringAPageModeViewWithPagesShowsTheSelectedPage)
{
    run([&] {
        const NavProps paged = nav(3);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &paged, kView);
        std::vector<XamlHandle> pages;
        for (std::uint32_t i = 0; i < 3; ++i) {
            pages.push_back(create_native(nullptr, "zezi.nav_page", nullptr, NodeKey{9, i}));
            attach_native_child(view, pages.back(), i + 1);
        }
        host.take_calls();
        // The pages are in the view before the menu is, and until then the first one shows. The
        // menu brings selection 1, so creating it has to move the view to the second page without
        // a ShowPage.
        const NavMenuProps m = menu({"A", "B", "C"}, 1);
        const XamlHandle placeholder = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        std::vector<std::string> shown = host.take_calls();
        // The placeholder is hidden when it is made, and that call says nothing about the pages.
        std::erase_if(shown, [&](const std::string& call) {
            return !call.starts_with("set_visible(") || call.starts_with("set_visible(" + name(placeholder));
        });
        EXPECT_THAT(shown, ElementsAre("set_visible(" + name(pages[0]) + ", 0)",
                                       "set_visible(" + name(pages[1]) + ", 1)",
                                       "set_visible(" + name(pages[2]) + ", 0)"));
    });
}

TEST_F(Navigation, ViewSizesGoToThePaneChildOrThePages)
{
    run([&] {
        const NavProps split = nav(0);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &split, kView);
        const XamlHandle page = create_native(nullptr, "zezi.nav_page", nullptr, NodeKey{9, 1});
        const XamlHandle plain = from_host(zezi_xaml_container_new());
        attach_native_child(view, page, 1);
        attach_native_child(view, plain, 2);
        posted.clear();
        // Part 0 is the content area, whose size goes to the page, and part 1 is the pane.
        const auto change = [&](int part, int w, int h) {
            host.fire<ZeziXamlChangeFn>(to_host(view), "nav_new", part, w, h);
        };
        change(1, 200, 100);  // no pane child
        change(0, 0, 100);
        change(0, 640, 480);
        // One event comes from three changes: the first found no pane child, the second had a
        // width of 0. The plain container is attached as well, but it was made without a node and
        // so has nowhere to post to.
        EXPECT_THAT(posted, ElementsAre(Posted{NodeKey{9, 1}, zezi::ev::Resized{640, 480}}));
        // Selections before a menu went into the view reach nobody.
        host.fire<ZeziXamlSelectFn>(to_host(view), "nav_new", 0);
        EXPECT_EQ(posted.size(), 1u);

        const XamlHandle sidebar = create_native(nullptr, "zezi.nav_page", nullptr, NodeKey{9, 3});
        attach_native_child(view, sidebar, 0);
        posted.clear();
        change(1, 240, 600);
        EXPECT_THAT(posted, ElementsAre(Posted{NodeKey{9, 3}, zezi::ev::Resized{240, 600}}));
        // A removed pane child gets no more sizes.
        remove_native_child(view, sidebar);
        // The removal has to clear the view's record of its pane child, or this size would still
        // be posted to the sidebar's node.
        change(1, 240, 600);
        EXPECT_EQ(posted.size(), 1u);
    });
}

TEST_F(Navigation, AReleasedViewNeverTakesALaterMenu)
{
    run([&] {
        const NavProps split = nav(0);
        const XamlHandle view = create_native(nullptr, "zezi.nav", &split, kView);
        // Releasing has to forget the view in two places: as the one that would take the next
        // menu, and under its key in nav_views. A menu sent to it later would use a handle that
        // has ended.
        release_native(view);
        const NavMenuProps m = menu({"A"});
        const XamlHandle element = create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        EXPECT_TRUE(xaml_state().nav_lists.borrow()->contains(element));
        EXPECT_FALSE(xaml_state().nav_views.borrow()->contains(kView));
    });
}

TEST_F(Navigation, AMenuWhoseViewWasReleasedNeverReachesTheView)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        const XamlHandle view = *xaml_state().menu_placeholders.borrow()->at(placeholder);
        // The placeholder outlives its view. Its entry stays in the map with no view in it, so the
        // changes below find nowhere to go and the measured size falls to 0 by 0. The entry goes
        // when the placeholder itself is released.
        release_native(view);
        host.take_calls();
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(NavMenuChange::Selection{1}),
                      std::nullopt);
        NavMenuChange::Full full;
        full.items.titles = {"B"};
        update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(full), std::nullopt);
        EXPECT_THAT(host.take_calls(), ::testing::IsEmpty());
        EXPECT_EQ(xaml_state().menu_placeholders.borrow()->at(placeholder), std::nullopt);
        EXPECT_EQ(measure_native(nullptr, placeholder, "zezi.nav_menu", {}), (zezi::Size{0, 0}));
        release_native(placeholder);
        EXPECT_TRUE(xaml_state().menu_placeholders.borrow()->empty());
        // Ending the view and its placeholder one after the other must not release a handle the
        // host does not hold.
        EXPECT_EQ(host.unknown_releases(), 0u);
    });
}

TEST_F(Navigation, AReleasedMenuLeavesItsViewsRecord)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        const XamlHandle view = *xaml_state().menu_placeholders.borrow()->at(placeholder);
        // The link runs both ways: the placeholder maps to the view, and the view lists the
        // placeholder. Releasing the menu has to undo both, or the view would keep a handle that
        // has ended.
        EXPECT_THAT(xaml_state().nav_hosts.borrow()->at(view).placeholders, ElementsAre(placeholder));
        release_native(placeholder);
        EXPECT_TRUE(xaml_state().nav_hosts.borrow()->at(view).placeholders.empty());
        EXPECT_TRUE(xaml_state().menu_placeholders.borrow()->empty());
    });
}

TEST_F(Navigation, CoversStartHiddenFillTheWindowAndReportShowAndHide)
{
    run([&] {
        *xaml_state().main_window_size.borrow_mut() = {799.6, 600.4};
        const NodeKey node{4, 4};
        const XamlHandle cover = create_native(nullptr, "zezi.cover", nullptr, node);
        EXPECT_THAT(host.take_calls(), ElementsAre("container_new() -> h1", "set_visible(h1, 0)"));

        // Show gives the cover the page background, and ShowOn the colour that comes with it. Half
        // alpha is 127.5 of 255, cut to 127; as the top byte above black that is 2130706432.
        update_native(nullptr, cover, "zezi.cover", CoverChange(CoverChange::Show{}), std::nullopt);
        update_native(nullptr, cover, "zezi.cover", CoverChange(CoverChange::ShowOn{{0, 0, 0, 0.5}}),
                      std::nullopt);
        // The shield adds no host call: the record ends with the set_visible of ShowOn.
        update_native(nullptr, cover, "zezi.cover", CoverChange(CoverChange::Shield{true}), std::nullopt);
        // No main window: the host reports no size, so the last resize's size holds.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("container_set_page_bg(h1)", "window_cover_layer(null) -> null",
                                "cover_attach(null, h1)", "release(null)", "window_size(null, &, &)",
                                "set_frame(h1, 0, 0, 800, 600)", "set_visible(h1, 1)",
                                "container_set_bg(h1, 2130706432)", "window_cover_layer(null) -> null",
                                "cover_attach(null, h1)", "release(null)", "window_size(null, &, &)",
                                "set_frame(h1, 0, 0, 800, 600)", "set_visible(h1, 1)"));
        // Showing the same cover twice left two entries, and the one Hide below has to clear both.
        EXPECT_EQ(xaml_state().open_covers.borrow()->size(), 2u);

        update_native(nullptr, cover, "zezi.cover", CoverChange(CoverChange::Hide{}), std::nullopt);
        EXPECT_THAT(host.take_calls(), ElementsAre("set_visible(h1, 0)"));
        EXPECT_THAT(*xaml_state().open_covers.borrow(), IsEmpty());
        // The frame is rounded, from 799.6 by 600.4 to 800 by 600, but the events carry the size
        // as it was. Both shows post a size, and hiding posts one dismissal.
        EXPECT_THAT(posted, ElementsAre(Posted{node, zezi::ev::Resized{799.6, 600.4}},
                                        Posted{node, zezi::ev::Resized{799.6, 600.4}},
                                        Posted{node, zezi::ev::CoverDismissed{}}));
    });
}

TEST_F(Navigation, ACoverInAMainWindowTakesTheWindowsSizeAndLayer)
{
    run([&] {
        const ZeziHostWindow window = zezi_xaml_window_new("T", 1600, 1200, 0, 0);
        *xaml_state().main_window.borrow_mut() = window;
        const XamlHandle cover = create_native(nullptr, "zezi.cover", nullptr, NodeKey{4, 4});
        host.take_calls();
        // The window is made with 1600 by 1200 and the cover's frame comes out as 800 by 600, half
        // of each. No size was stored in main_window_size here, so the frame follows the window.
        update_native(nullptr, cover, "zezi.cover", CoverChange(CoverChange::Show{}), std::nullopt);
        EXPECT_THAT(host.calls_starting("cover_attach("), ::testing::SizeIs(1));
        EXPECT_THAT(host.calls_starting("set_frame("), ElementsAre("set_frame(h1, 0, 0, 800, 600)"));
        // Showing a cover releases the window's layer after attaching to it, and with a real
        // window that has to be a handle the host gave out.
        EXPECT_EQ(host.unknown_releases(), 0u);
    });
}

TEST_F(Navigation, InspectorsKeepTheirPanelsAndPartsTheirSide)
{
    run([&] {
        const NodeKey inspector_node{6, 1};
        InspectorProps props;
        props.pane_width = 320;
        props.open = true;
        props.side = 1;
        const XamlHandle inspector = create_native(nullptr, "zezi.inspector", &props, inspector_node);
        // Without properties the inspector is 280 wide and both flags are 0, so it starts closed
        // and on side 0.
        const XamlHandle plain = create_native(nullptr, "zezi.inspector", nullptr, NodeKey{6, 2});
        InspectorPaneProps pane_props;
        pane_props.pane = true;
        const XamlHandle pane_part =
            create_native(nullptr, "zezi.inspector_pane", &pane_props, NodeKey{6, 3});
        const XamlHandle content_part = create_native(nullptr, "zezi.inspector_pane", nullptr, NodeKey{6, 4});
        update_native(nullptr, inspector, "zezi.inspector", InspectorChange(false), std::nullopt);

        // One inspector takes three handles, for itself, its content and its pane. The second one
        // therefore starts at h4, and the two parts, plain containers, are h7 and h8.
        EXPECT_THAT(
            host.take_calls(),
            ElementsAre("inspector_new(25769803777, 320, 1, 1, fn, &, &) -> h1, inspector_content in h2, "
                        "inspector_pane in h3",
                        "inspector_new(25769803778, 280, 0, 0, fn, &, &) -> h4, inspector_content in h5, "
                        "inspector_pane in h6",
                        "container_new() -> h7", "container_new() -> h8", "inspector_set_open(h1, 0)"));
        EXPECT_EQ(xaml_state().inspectors.borrow()->at(inspector).node, inspector_node);
        EXPECT_TRUE(xaml_state().inspectors.borrow()->contains(plain));
        // A part is remembered with its node and whether it belongs in the pane, so this is known
        // before it is attached to an inspector.
        EXPECT_EQ(xaml_state().inspector_sides.borrow()->at(pane_part), (std::pair{NodeKey{6, 3}, true}));
        EXPECT_EQ(xaml_state().inspector_sides.borrow()->at(content_part), (std::pair{NodeKey{6, 4}, false}));
        // The entry exists from creation on, but no part has been attached, so both places are
        // empty.
        EXPECT_EQ(xaml_state().inspector_children.borrow()->at(inspector_node),
                  (std::pair<std::optional<NodeKey>, std::optional<NodeKey>>{}));
        const InspectorPaneProps unset;  // a part goes beside the pane unless told
        const XamlHandle default_part = create_native(nullptr, "zezi.inspector_pane", &unset, NodeKey{6, 5});
        EXPECT_EQ(xaml_state().inspector_sides.borrow()->at(default_part), (std::pair{NodeKey{6, 5}, false}));
    });
}

TEST_F(Navigation, ReleasingAnInspectorEndsItsPanelHandles)
{
    run([&] {
        const XamlHandle inspector = create_native(nullptr, "zezi.inspector", nullptr, NodeKey{6, 1});
        // The inspector, its content and its pane make three. The caller was given the first
        // alone, so releasing that one has to end the other two with it.
        EXPECT_EQ(host.live_handles(), 3u);
        release_native(inspector);
        EXPECT_EQ(host.live_handles(), 0u);
        EXPECT_TRUE(xaml_state().inspectors.borrow()->empty());
        EXPECT_TRUE(xaml_state().inspector_children.borrow()->empty());
    });
}

// Adds one vector shape, feed, and one image, star, in a temporary folder, and points the two
// environment variables at it so that icon names can be turned into files. The host, the posted
// events and run() come from Navigation.
class NavIcons : public Navigation {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp / "images");
        fs::create_directories(tmp / "vectors");
        // The shape is two lines long, so it also shows how a line feed inside a single item's
        // text is carried.
        std::ofstream(tmp / "vectors/feed.xamlgeom") << "M 0 0\nL 1 1";
        std::ofstream(tmp / "images/star.png") << "png";
        setenv("ZEZI_IMAGE_ROOT", (tmp / "images").c_str(), 1);
        setenv("ZEZI_VECTOR_XAML_ROOT", (tmp / "vectors").c_str(), 1);
    }
    // The environment belongs to the whole process, so without this later tests would look for
    // icons in a folder made for this one.
    void TearDown() override
    {
        unsetenv("ZEZI_IMAGE_ROOT");
        unsetenv("ZEZI_VECTOR_XAML_ROOT");
    }
    zezi_persistence::testing::TempDir tmp;
};

TEST_F(NavIcons, ItemIconsBecomeFileNamesVectorLinesAndTints)
{
    run([&] {
        const NavProps split = nav(0);
        create_native(nullptr, "zezi.nav", &split, kView);
        NavMenuProps m = menu({"Feed", "Star", "None", "Again"});
        // The icon feed has a vector file and fills the third text, star has an image and fills
        // the second, and missing has neither and leaves its line empty. Line feeds part the
        // items, so the one inside a shape is sent as the character 1f.
        m.items.icons = {std::string("feed"), std::string("star"), std::nullopt, std::string("feed")};
        // Three entries come for four titles, and the fourth item gets 0. A tint is sent as one
        // number with alpha in the top byte: opaque red is FFFF0000 in hex, or 4294901760, and
        // opaque black is 4278190080.
        m.items.tints = {zezi_pieces::Color{1, 0, 0, 1}, std::nullopt, std::nullopt};
        m.items.second_icons = {std::nullopt, std::string("missing"), std::nullopt};
        m.items.second_tints = {std::nullopt, std::nullopt, zezi_pieces::Color{0, 0, 0, 1}};
        host.take_calls();
        create_native(nullptr, "zezi.nav_menu", &m, kMenu);
        // The items are the first call the menu makes, ahead of the selection and of the hidden
        // container.
        EXPECT_EQ(
            host.calls().front(),
            R"(nav_set_items(h1, "Feed\nStar\nNone\nAgain", "\nstar.png\n\n", "M 0 0\x1fL 1 1\n\n\nM 0 0\x1fL 1 1", )"
            R"("4294901760\n0\n0\n0", "\n\n\n", "\n\n\n", "0\n0\n4278190080\n0", "\n\n\n"))");
    });
}

// The item lists are kept with the columns they came from: a change of any one of
// those columns sends the items again, a badge change alone only the badges.
TEST_F(NavIcons, AChangeOfAnyListColumnSendsTheItemsAgain)
{
    run([&] {
        const XamlHandle placeholder = menu_in_view();
        NavMenuChange::Full base;
        base.selected = 0;
        base.items.titles = {"Feed", "Star"};
        base.items.icons = {std::string("feed"), std::nullopt};
        base.items.tints = {std::nullopt, std::nullopt};
        base.items.second_icons = {std::nullopt, std::nullopt};
        base.items.second_tints = {std::nullopt, std::nullopt};
        base.items.headers = {std::nullopt, std::nullopt};
        base.items.badges = {std::string("1"), std::nullopt};
        using Items = zezi_pieces::NavItemColumns;
        struct Case {
            const char* what;
            void (*change)(Items&);
            const char* items;  // the nav_set_items call expected, none when empty
        };
        // The list has two items, and in one this short a single changed item sends the whole list
        // rather than going alone.
        const Case cases[] = {
            {"the badge alone", [](Items& i) { i.badges[0] = "2"; }, ""},
            {"a title", [](Items& i) { i.titles[1] = "Starred"; },
             R"(nav_set_items(h1, "Feed\nStarred", "\n", "M 0 0\x1fL 1 1\n", "0\n0", "\n", "\n", "0\n0", "\n"))"},
            {"an icon", [](Items& i) { i.icons[1] = "star"; },
             R"(nav_set_items(h1, "Feed\nStar", "\nstar.png", "M 0 0\x1fL 1 1\n", "0\n0", "\n", "\n", "0\n0", "\n"))"},
            {"a tint", [](Items& i) { i.tints[0] = zezi_pieces::Color{1, 0, 0, 1}; },
             R"(nav_set_items(h1, "Feed\nStar", "\n", "M 0 0\x1fL 1 1\n", "4294901760\n0", "\n", "\n", "0\n0", "\n"))"},
            {"a second icon", [](Items& i) { i.second_icons[0] = "star"; },
             R"(nav_set_items(h1, "Feed\nStar", "\n", "M 0 0\x1fL 1 1\n", "0\n0", "star.png\n", "\n", "0\n0", "\n"))"},
            {"a second tint", [](Items& i) { i.second_tints[1] = zezi_pieces::Color{0, 0, 0, 1}; },
             R"(nav_set_items(h1, "Feed\nStar", "\n", "M 0 0\x1fL 1 1\n", "0\n0", "\n", "\n", "0\n4278190080", "\n"))"},
            {"a header", [](Items& i) { i.headers[0] = "Feeds"; },
             R"(nav_set_items(h1, "Feed\nStar", "\n", "M 0 0\x1fL 1 1\n", "0\n0", "\n", "\n", "0\n0", "Feeds\n"))"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Goes back to the base before each change, so that one column is the sole difference,
            // whatever the case before left in the view.
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(base), std::nullopt);
            host.take_calls();
            NavMenuChange::Full changed = base;
            c.change(changed.items);
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(changed), std::nullopt);
            std::vector<std::string> sent;
            for (const std::string& call : host.take_calls())
                if (call.starts_with("nav_set_items(")) sent.push_back(call);
            // An empty text in the case means that no nav_set_items call may come, as for the
            // badge.
            EXPECT_EQ(sent, *c.items ? std::vector<std::string>{c.items} : std::vector<std::string>{});
        }
    });
}

// The quoted texts of a recorded call, unescaped.
std::vector<std::string> quoted_texts(std::string_view call)
{
    // Text outside quotes, such as handles and numbers, is skipped. The inner loop reads from an
    // opening quote to the closing one and leaves i on it, and the outer loop then steps past it.
    // Quotes in the call have to come in pairs.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < call.size(); ++i) {
        if (call[i] != '"') continue;
        std::string text;
        for (++i; call[i] != '"'; ++i) {
            if (call[i] != '\\') {
                text += call[i];
                continue;
            }
            switch (const char c = call[++i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'x':
                // Two hex digits follow the x, so 1f becomes the one character that stands for a
                // line feed within a shape; the step of 2 passes over them.
                text += static_cast<char>(std::stoi(std::string(call.substr(i + 1, 2)), nullptr, 16));
                i += 2;
                break;
            // An escaped quote or backslash stands for itself, so a quote within a title does not
            // end the text.
            default: text += c;
            }
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// Gives one line more than there are line feeds, so empty lines are kept: two line feeds alone
// give three empty lines. An empty text gives one empty line and not an empty result.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// What the host's view shows after `calls`: the eight item lists and the badges,
// line by line, with the lines of an item set alone put in its place.
void apply_calls(std::vector<std::vector<std::string>>& shown, const std::vector<std::string>& calls)
{
    // Places 0 to 7 hold the texts of nav_set_items in their order, and 8 holds the badges. Lines
    // from an earlier call of this function stay, so a second batch builds on the first.
    shown.resize(9);
    for (const std::string& call : calls) {
        const std::vector<std::string> texts = quoted_texts(call);
        if (call.starts_with("nav_set_items(")) {
            for (std::size_t k = 0; k < 8; ++k) shown[k] = lines_of(texts[k]);
        } else if (call.starts_with("nav_set_item(")) {
            // The number after the handle is the item's index. Seven texts follow and not eight,
            // as the header is missing, which is why a changed header cannot go this way.
            const std::size_t index = std::stoul(call.substr(call.find(", ") + 2));
            for (std::size_t k = 0; k < 7; ++k) shown[k].at(index) = texts[k];
        } else if (call.starts_with("nav_splice_items(")) {
            // nav_splice_items(h1, at, removed, count, texts...)
            std::size_t numbers[3] = {};
            // The three numbers stand before the texts, so the search from comma to comma does not
            // run into one inside a title.
            std::size_t from = call.find(", ");
            for (std::size_t& n : numbers) {
                n = std::stoul(call.substr(from + 2));
                from = call.find(", ", from + 2);
            }
            const auto [at, removed, count] = numbers;
            for (std::size_t k = 0; k < 8; ++k) {
                auto& lines = shown[k];
                // A splice that reaches past the end would mean that the back end and the view
                // disagree about the list.
                ASSERT_LE(at + removed, lines.size()) << call;
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                            lines.begin() + static_cast<std::ptrdiff_t>(at + removed));
                // An empty text still splits into one empty line, so a plain removal has to stop
                // here or it would put a blank item in.
                if (count == 0) continue;
                const std::vector<std::string> added = lines_of(texts[k]);
                ASSERT_EQ(added.size(), count) << call;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
            }
        } else if (call.starts_with("nav_set_badges(")) {
            // Badges change through this call alone and a splice does not move them, so they have
            // to be sent again when items with badges shift.
            shown[8] = lines_of(texts[0]);
        }
    }
}

// Item `at` of the columns goes.
void remove_item(zezi_pieces::NavItemColumns& i, std::size_t at)
{
    // The columns are matched by position, so the entry has to leave all of these together, or
    // later items would get their neighbour's icon or badge. The position must exist in each
    // column.
    const auto gone = [at](auto& column) { column.erase(column.begin() + static_cast<std::ptrdiff_t>(at)); };
    gone(i.titles);
    gone(i.icons);
    gone(i.tints);
    gone(i.second_icons);
    gone(i.second_tints);
    gone(i.headers);
    gone(i.badges);
}

// A feed titled `title`, with an unread count, comes at `at`.
void insert_item(zezi_pieces::NavItemColumns& i, std::size_t at, std::string title)
{
    // The position may equal the size, which appends. Columns without a value get an empty entry,
    // so that they stay as long as the titles.
    const auto in = [at](auto& column, auto value) {
        column.insert(column.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
    };
    in(i.titles, std::move(title));
    in(i.icons, std::optional<std::string>("feed"));
    in(i.tints, std::optional<zezi_pieces::Color>());
    in(i.second_icons, std::optional<std::string>());
    in(i.second_tints, std::optional<zezi_pieces::Color>());
    in(i.headers, std::optional<std::string>());
    in(i.badges, std::optional<std::string>("2"));
}

// A few items changed among many (a feed's error mark, a rename, an icon): each
// goes to the host alone; a few items gone or come in one place (a feed
// unsubscribed, subscribed) go as one splice of the items there; the view then
// shows what a view given the whole new list shows. A header or many items
// changed send the whole list.
TEST_F(NavIcons, AFewChangedItemsGoAloneAndTheViewShowsWhatTheWholeListWould)
{
    NavMenuChange::Full base;
    base.selected = 2;
    base.items.titles = {"Today", "A", "B", "C", "D", "E", "F", "G"};
    base.items.icons = {std::string("star"), std::string("feed"), std::string("feed"), std::string("feed"),
                        std::string("feed"), std::string("feed"), std::string("feed"), std::string("feed")};
    base.items.tints = std::vector<std::optional<zezi_pieces::Color>>(8);
    base.items.second_icons = std::vector<std::optional<std::string>>(8);
    base.items.second_tints = std::vector<std::optional<zezi_pieces::Color>>(8);
    base.items.headers = {std::nullopt, std::string("Feeds"), std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt,         std::nullopt, std::nullopt};
    base.items.badges = {std::string("9"), std::string("1"), std::nullopt, std::string("3"),
                         std::nullopt,     std::nullopt,     std::nullopt, std::nullopt};
    using Items = zezi_pieces::NavItemColumns;
    struct Case {
        const char* what;
        void (*change)(Items&);
        std::size_t alone;   // the nav_set_item calls expected
        bool whole;          // whether nav_set_items is expected
        const char* splice;  // the start of the nav_splice_items call expected, or none
        bool longer = false; // from the longer list
    };
    // The same with eight feeds more, I to P: a run of a few items among them.
    NavMenuChange::Full longer = base;
    // The braces make a one-letter string of the character. Appending eight feeds brings the list
    // to 16 items, with the new ones at places 8 to 15.
    for (char title = 'I'; title <= 'P'; ++title) insert_item(longer.items, longer.items.titles.size(), {title});
    // Two changed items of eight still go alone, while three send the whole list. Likewise a short
    // run of items gone or come is a splice among sixteen, but three gone of eight send the whole
    // list.
    const Case cases[] = {
        {"a feed's error mark", [](Items& i) { i.titles[3] = "\u26A0 C"; i.second_icons[3] = "feed"; }, 1, false, nullptr},
        {"a rename that swaps two items", [](Items& i) { std::swap(i.titles[2], i.titles[3]); }, 2, false, nullptr},
        {"an icon and a tint", [](Items& i) { i.icons[5] = std::nullopt; i.tints[6] = zezi_pieces::Color{1, 0, 0, 1}; },
         2, false, nullptr},
        {"an item gone and another come in its place", [](Items& i) { i.titles[7] = "H"; }, 1, false, nullptr},
        {"a badge and an error mark", [](Items& i) { i.titles[4] = "\u26A0 D"; i.badges[4] = "7"; }, 1, false, nullptr},
        {"a badge alone", [](Items& i) { i.badges[2] = "5"; }, 0, false, nullptr},
        {"a header", [](Items& i) { i.headers[4] = "Tags"; }, 0, true, nullptr},
        {"three of eight items", [](Items& i) { i.titles[1] = "1"; i.titles[2] = "2"; i.titles[3] = "3"; }, 0, true,
         nullptr},
        {"an item gone", [](Items& i) { remove_item(i, 5); }, 0, false, "5, 1, 0, ", true},
        {"the last item gone", [](Items& i) { remove_item(i, 15); }, 0, false, "15, 1, 0, ", true},
        {"the first item of a section gone, its header going to the next",
         [](Items& i) {
             // A goes and B takes over its header, so B has changed too. The splice therefore
             // takes out two items at 1 and puts B back with the header.
             remove_item(i, 1);
             i.headers[1] = "Feeds";
         },
         0, false, "1, 2, 1, \"B\", ", true},
        {"an item come", [](Items& i) { insert_item(i, 3, "N"); }, 0, false, "3, 0, 1, \"N\", ", true},
        {"an item more at the end", [](Items& i) { insert_item(i, 16, "Q"); }, 0, false,
         "16, 0, 1, \"Q\", ", true},
        {"an item come in place of two", [](Items& i) {
             // D goes and E turns into N. Both lie next to each other, so they make one splice:
             // two items out at 4 and one in.
             remove_item(i, 4);
             i.titles[4] = "N";
         },
         0, false, "4, 2, 1, \"N\", ", true},
        {"three items gone of eight", [](Items& i) { remove_item(i, 2); remove_item(i, 2); remove_item(i, 2); }, 0, true,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NavMenuChange::Full& from = c.longer ? longer : base;
        NavMenuChange::Full changed = from;
        c.change(changed.items);
        // The lists the back end keeps as the view's, which the next items are weighed against.
        const auto kept_lists = [](XamlHandle placeholder) {
            const XamlHandle view = xaml_state().menu_placeholders.borrow()->at(placeholder).value();
            // Returned as a copy taken within the run, since the state belongs to that run's
            // thread.
            return xaml_state().nav_hosts.borrow()->at(view).item_lists;
        };
        std::vector<std::vector<std::string>> shown;
        std::vector<std::string> calls;
        std::vector<std::string> lists;
        // Takes the view through both steps, the starting list and then the change. The picture is
        // built from the calls of both, while calls keeps those of the change alone for the counts
        // below.
        run([&] {
            const XamlHandle placeholder = menu_in_view();
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(from), std::nullopt);
            apply_calls(shown, host.take_calls());
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(changed), std::nullopt);
            calls = host.take_calls();
            apply_calls(shown, calls);
            lists = kept_lists(placeholder);
        });
        std::vector<std::vector<std::string>> fresh;
        std::vector<std::string> fresh_lists;
        // Gives a new view on another thread the changed list at once, as the measure for the
        // first.
        run([&] {
            const XamlHandle placeholder = menu_in_view();
            update_native(nullptr, placeholder, "zezi.nav_menu", NavMenuChange(changed), std::nullopt);
            apply_calls(fresh, host.take_calls());
            fresh_lists = kept_lists(placeholder);
        });
        // What the view shows must not depend on whether it got there by parts or by the whole
        // list.
        EXPECT_EQ(shown, fresh);
        // The kept lists have to agree as well, because the next change is weighed against them: a
        // stale line would make it skip an item or splice at the wrong place.
        EXPECT_EQ(lists, fresh_lists);
        // The opening bracket in the prefix keeps this call apart from nav_set_items.
        EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& call) { return call.starts_with("nav_set_item("); }),
                  static_cast<std::ptrdiff_t>(c.alone));
        EXPECT_EQ(std::ranges::any_of(calls, [](const std::string& call) { return call.starts_with("nav_set_items("); }),
                  c.whole);
        const auto splices = std::ranges::count_if(
            calls, [](const std::string& call) { return call.starts_with("nav_splice_items("); });
        EXPECT_EQ(splices, c.splice ? 1 : 0);
        for (const std::string& call : calls) {
            // The null check comes first, since a case without a splice has no text to compare
            // with.
            if (c.splice && call.starts_with("nav_splice_items(")) {
                // Skips the handle, so the comparison starts at the splice position.
                EXPECT_TRUE(call.substr(call.find(", ") + 2).starts_with(c.splice)) << call;
            }
        }
        // The selection goes last, once the rows it counts are in place. It is 2 in each case,
        // also when items before it went or came, because the change itself still says 2.
        EXPECT_TRUE(calls.back().starts_with("nav_set_selected(") && calls.back().ends_with(", 2)")) << calls.back();
    }
}

}  // namespace
