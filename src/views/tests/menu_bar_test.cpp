// The menu bar as the window installs it: four menus, installed once and again
// only when a locale change alters them, and items that move the window.

#include "duro_vereveza/owner.hpp"
#include "launch_support.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/windows.hpp"

namespace vozidero_views::test {
namespace {

namespace dv = duro_vereveza;

// Keeps the bar's order, so comparing two results notices moved menus as well as renamed ones.
std::vector<std::string> top_titles(const std::vector<zezi::MenuEntry>& bar)
{
    std::vector<std::string> titles;
    for (const zezi::MenuEntry& entry : bar) titles.push_back(entry.title);
    return titles;
}

TEST(MenuBar, InstalledOnceAtLaunchAndAgainOnlyWhenTheLocaleChangesIt)
{
    with_launched_app([](Launched& app) {
        // Counts the calls the fake back end has recorded so far, so the expected totals run 1, 1,
        // 2.
        const auto installs = [&] { return app.fake.calls_named("native_set_menu_bar").size(); };
        EXPECT_EQ(installs(), 1u);
        const std::vector<std::string> titles = top_titles(app.fake.menu_bar);
        for (const char* title : {"File", "Go", "Feed", "Article"})
            EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;

        // The application's texts are English in every locale: nothing changes.
        zezi_l10n::current_locale_signal().set("de");
        // Running the loop to idle gives a pending reinstall its chance, so a count still at 1
        // means none was made.
        app.loop.run_until_idle();
        EXPECT_EQ(installs(), 1u);

        // The pseudo-locale rewrites every title.
        zezi_l10n::current_locale_signal().set("en-XA");
        app.loop.run_until_idle();
        EXPECT_EQ(installs(), 2u);
        EXPECT_NE(top_titles(app.fake.menu_bar), titles);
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
        // Each case expects another route and scope than the one before, so an item that does
        // nothing fails: after "Starred" leaves {3, 0}, "All Unread" must give {1, 0}.
        for (const Case& c : {Case{"Starred", "starred", {3, 0}}, Case{"All Unread", "unread", {1, 0}},
                              Case{"Today", "today", {2, 0}}}) {
            SCOPED_TRACE(c.item);
            // The action is looked up by menu and item title in the bar the fake received, so the
            // test follows the installed menu.
            RecordingBackend::emit(std::nullopt, zezi::ev::MenuAction{menu_action(app.fake.menu_bar, "Go", c.item)});
            app.loop.run_until_idle();
            EXPECT_EQ(zezi::nav_snapshot_routes(), c.route);
            // The scene belongs to the window, so it is looked up under the window's owner; the
            // untracked read subscribes nothing to the scope.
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
        // Must hold before the dereferences below, since the lookup can come back empty.
        ASSERT_TRUE(focus());
        // The request has to start false, or the final check could pass without the menu item
        // doing anything.
        EXPECT_FALSE(focus()->requested.get_untracked());
        RecordingBackend::emit(std::nullopt,
                               zezi::ev::MenuAction{menu_action(app.fake.menu_bar, "File", "New Feed\u2026")});
        app.loop.run_until_idle();
        EXPECT_EQ(zezi::nav_snapshot_routes(), "subscriptions");
        EXPECT_TRUE(focus()->requested.get_untracked());
    });
}

}  // namespace
}  // namespace vozidero_views::test
