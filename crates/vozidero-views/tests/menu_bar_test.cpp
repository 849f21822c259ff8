// The menu bar as the window installs it: four menus, installed once and again
// only when a locale change alters them, and items that move the window.

#include <map>
#include <sstream>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/executor.hpp"
#include "duro_vereveza/owner.hpp"
#include "launch_support.hpp"
#include "views_support.hpp"
#include "rivi_dadu/menus.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_views::test {
namespace {

namespace dv = duro_vereveza;

std::vector<std::string> top_titles(const std::vector<zezi::MenuEntry>& bar)
{
    std::vector<std::string> titles;
    for (const zezi::MenuEntry& entry : bar) titles.push_back(entry.title);
    return titles;
}

TEST(MenuBar, InstalledOnceAtLaunchAndAgainOnlyWhenTheLocaleChangesIt)
{
    with_launched_app([](Launched& app) {
        const auto installs = [&] { return app.fake.calls_named("native_set_menu_bar").size(); };
        EXPECT_EQ(installs(), 1u);
        const std::vector<std::string> titles = top_titles(app.fake.menu_bar);
        for (const char* title : {"File", "Go", "Feed", "Article"})
            EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;

        // The application's texts are English in every locale; the standard items
        // follow the framework's catalogue.
        zezi_l10n::current_locale_signal().set("de");
        app.loop.run_until_idle();
        EXPECT_EQ(installs(), 2u);
        EXPECT_EQ(top_titles(app.fake.menu_bar), titles);
        EXPECT_EQ(menu_action(app.fake.menu_bar, "File", "Neues Fenster"), zezi::new_window_action_id());

        // The pseudo-locale rewrites every title.
        zezi_l10n::current_locale_signal().set("en-XA");
        app.loop.run_until_idle();
        EXPECT_EQ(installs(), 3u);
        EXPECT_NE(top_titles(app.fake.menu_bar), titles);
    });
}

// Only one of two items on the same chord can fire, while the menus show it on both.
TEST(MenuBar, NoTwoItemsOfTheWholeBarShareAShortcut)
{
    with_launched_app([](Launched& app) {
        // The bar as the native host receives it: merged with the standard menus,
        // standard items with their default shortcuts, one spec line per entry
        // (kind, action, role, key code, modifiers, enabled, title, ...).
        const std::vector<zezi::MenuEntry> merged = zezi::menu_bar_merge_standard(
            app.fake.menu_bar, zezi::MenuFlavour::Three, [](std::string_view id) { return zezi_l10n::translate(id); });
        std::string spec;
        rivi_dadu::write_menu_spec(merged, spec);
        std::map<std::pair<std::string, std::string>, std::string> owners;
        std::size_t with_shortcut = 0;
        std::istringstream lines(spec);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() < 7 || (fields[0] != "A" && fields[0] != "R") || fields[3] == "0") continue;
            ++with_shortcut;
            const auto [owner, fresh] = owners.emplace(std::pair{fields[3], fields[4]}, fields[6]);
            EXPECT_TRUE(fresh) << fields[6] << " and " << owner->second << " share key " << fields[3] << " with modifiers "
                               << fields[4];
        }
        // New Feed…, New Folder…, New Window, Refresh, Import, Export, Close, Next Unread,
        // three Go items, Refresh Feed, seven Article items and the Edit menu's.
        EXPECT_GE(with_shortcut, 20u);
    });
}

TEST(MenuBar, GoItemsMoveTheSelectionAndTheScope)
{
    with_launched_app([](Launched& app) {
        struct Case {
            const char* item;
            const char* route;
            vozidero::Scope scope;
        };
        for (const Case& c : {Case{"Starred", "starred", {3, 0}}, Case{"All Unread", "unread", {1, 0}},
                              Case{"Today", "today", {2, 0}}}) {
            SCOPED_TRACE(c.item);
            RecordingBackend::emit(std::nullopt, zezi::ev::MenuAction{menu_action(app.fake.menu_bar, "Go", c.item)});
            app.loop.run_until_idle();
            EXPECT_EQ(zezi::nav_snapshot_routes(), c.route);
            EXPECT_EQ(dv::with_owner(zezi::current_window_owner(),
                                     [] { return vozidero::scene_current().scope.get_untracked(); }),
                      c.scope);
        }
    });
}

TEST(MenuBar, NewFeedShowsTheSubscriptionsPageAndAsksForTheAddressField)
{
    with_launched_app([](Launched& app) {
        const auto focus = [] {
            return dv::with_owner(zezi::current_window_owner(),
                                  [] { return dv::context_use<vozidero_app::SubscribeFocus>(); });
        };
        ASSERT_TRUE(focus());
        EXPECT_FALSE(focus()->requested.get_untracked());
        RecordingBackend::emit(std::nullopt,
                               zezi::ev::MenuAction{menu_action(app.fake.menu_bar, "File", "New Feed\u2026")});
        app.loop.run_until_idle();
        EXPECT_EQ(zezi::nav_snapshot_routes(), "subscriptions");
        EXPECT_TRUE(focus()->requested.get_untracked());
    });
}

const zezi::MenuEntry* file_item(const std::vector<zezi::MenuEntry>& bar, zezi::MenuRole role)
{
    for (const zezi::MenuEntry& top : bar)
        if (top.title == "File")
            for (const zezi::MenuEntry& entry : top.children)
                if (entry.role == role) return &entry;
    return nullptr;
}

TEST(MenuBar, NewWindowCarriesTheWindowActionForAClickAndForAnAutomationStep)
{
    with_launched_app([](Launched& app) {
        const zezi::MenuEntry* item = file_item(app.fake.menu_bar, zezi::MenuRole::NewWindow);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, "New Window");
        EXPECT_NE(item->action, 0u);
        EXPECT_EQ(item->action, zezi::new_window_action_id());
        EXPECT_TRUE(item->enabled);
        ASSERT_TRUE(item->accelerator);
        EXPECT_EQ(item->accelerator->key, "n");
        EXPECT_TRUE(item->accelerator->primary);
        EXPECT_TRUE(item->accelerator->alt);
        // Close stays the back end's own: it closes the window it is chosen in.
        const zezi::MenuEntry* close = file_item(app.fake.menu_bar, zezi::MenuRole::Close);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->action, 0u);

        struct Way {
            const char* name;
            std::function<void()> open;
        };
        const zezi::ActionId clicked = item->action;
        const Way ways[] = {
            {"the native menu reports the item",
             [&] { RecordingBackend::emit(std::nullopt, zezi::ev::MenuAction{clicked}); }},
            {"an automation step names the command",
             [] {
                 EXPECT_EQ(dodi_vedavi_engine::execute_step(dodi_vedavi::Menu{.key = "zezi-new-window"}),
                           dodi_vedavi_engine::reply_ok());
             }},
        };
        const zezi::NodeKey first = zezi::main_window();
        zezi::nav_open_route("starred");
        app.loop.run_until_idle();
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            const std::size_t before = zezi::window_ids().size();
            way.open();
            app.loop.run_until_idle();
            ASSERT_EQ(zezi::window_ids().size(), before + 1);
            // The new window is the active one, with a scene of its own on Today;
            // the first keeps its own.
            EXPECT_EQ(window_scope(), (vozidero::Scope{2, 0}));
            RecordingBackend::emit(first, zezi::ev::WindowActivated{1});
            app.loop.run_until_idle();
            EXPECT_EQ(window_scope(), (vozidero::Scope{3, 0}));
        }
    });
}


// The Article menu's Mark All as Read (Ctrl+K) follows the page of the window in
// use as windows open, come into use and close, and acts only where that page
// shows a list, whatever the menus showed when it was chosen. Routes go to the
// newest window.
TEST(MenuBar, ListCommandsFollowThePageOfTheWindowInUse)
{
    with_launched_app([](Launched& app) {
        (void)seed_articles("https://a.example/feed", "A", 3, 100);
        const vozidero::LibraryState library = vozidero::library_state_get();
        const auto unread = [&] { return library.unread_count.get_untracked(); };
        const auto mark_all = [&] {
            for (const zezi::MenuEntry& top : app.fake.menu_bar)
                if (top.title == "Article")
                    for (const zezi::MenuEntry& entry : top.children)
                        if (entry.title == "Mark All as Read") return entry;
            ADD_FAILURE() << "no Article \u25B8 Mark All as Read";
            return zezi::MenuEntry{};
        };
        const auto choose_mark_all = [&] {
            RecordingBackend::emit(std::nullopt, zezi::ev::MenuAction{mark_all().action});
            app.loop.run_until_idle();
        };
        const auto go = [&](std::string_view route) {
            zezi::nav_open_route(route);
            app.loop.run_until_idle();
        };
        const auto open_window = [&] {
            const zezi::NodeKey opened = zezi::window_open();
            app.loop.run_until_idle();
            return opened;
        };
        const auto close_window = [&](zezi::NodeKey window) {
            RecordingBackend::emit(window, zezi::ev::CloseRequested{});
            app.loop.run_until_idle();
        };
        go("unread");
        ASSERT_EQ(unread(), 3u);
        EXPECT_TRUE(mark_all().enabled);

        {
            SCOPED_TRACE("the first window on Settings, a second on Today, the first in use again");
            go("settings");
            EXPECT_FALSE(mark_all().enabled);
            const zezi::NodeKey second = open_window();
            EXPECT_TRUE(mark_all().enabled);
            RecordingBackend::emit(second, zezi::ev::WindowActivated{0});
            RecordingBackend::emit(std::nullopt, zezi::ev::WindowActivated{1});
            app.loop.run_until_idle();
            EXPECT_FALSE(mark_all().enabled);
            // Chosen all the same (the shortcut came first), it leaves the list the page hides.
            choose_mark_all();
            EXPECT_EQ(unread(), 3u);
            // The second window in use again.
            RecordingBackend::emit(second, zezi::ev::WindowActivated{1});
            app.loop.run_until_idle();
            EXPECT_TRUE(mark_all().enabled);
            close_window(second);
            EXPECT_FALSE(mark_all().enabled);
            go("unread");
            EXPECT_TRUE(mark_all().enabled);
        }
        {
            SCOPED_TRACE("a second window turns to Settings and closes");
            const zezi::NodeKey second = open_window();
            go("settings");
            EXPECT_FALSE(mark_all().enabled);
            choose_mark_all();
            EXPECT_EQ(unread(), 3u);
            close_window(second);
            EXPECT_TRUE(mark_all().enabled);
            choose_mark_all();
            EXPECT_EQ(unread(), 0u);
        }
    });
}

}  // namespace
}  // namespace vozidero_views::test
