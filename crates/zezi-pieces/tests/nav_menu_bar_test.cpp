// The menu bar effect follows the locale and reinstalls only changed menus.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/nav_menu_bar.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

// Runs a menu bar effect whose builder reads the current locale, and separates building the
// entries from installing them. The builder runs again after each locale change, but the native
// call follows only when the entries differ from those installed. The builds counter and the
// recorded native_set_menu_bar calls are compared each time the loop is idle.
TEST(MenuBarEffect, ReinstallsOnlyWhenATitleChanges)
{
    on_fresh_thread([] {
        PieceEnv env;
        int builds = 0;
        menu_bar_effect([&] {
            ++builds;
            // Reading the locale inside the builder is what ties the effect to it; read outside, a
            // later locale change would not run the builder again.
            const std::string locale = zezi_l10n::current_locale();
            const std::string title = locale.starts_with("de") ? "Ablage" : "Feeds";
            return std::vector{zezi::MenuEntry::submenu(title, {zezi::MenuEntry::item("Refresh", 0)})};
        });
        env.loop.run_until_idle();
        EXPECT_EQ(builds, 1);
        ASSERT_FALSE(zezi::menu_bar_current().empty());
        // Later checks count from this number, since only the growth after the first install
        // matters.
        const std::size_t installs = env.ft.fake.calls_named("native_set_menu_bar").size();
        EXPECT_GE(installs, 1u);

        zezi_l10n::current_locale_signal().set("en-GB");  // same titles
        env.loop.run_until_idle();
        EXPECT_EQ(builds, 2);
        EXPECT_EQ(env.ft.fake.calls_named("native_set_menu_bar").size(), installs);

        zezi_l10n::current_locale_signal().set("de");
        env.loop.run_until_idle();
        EXPECT_EQ(builds, 3);
        EXPECT_EQ(env.ft.fake.calls_named("native_set_menu_bar").size(), installs + 1);
        bool found = false;
        for (const zezi::MenuEntry& e : zezi::menu_bar_current()) found = found || e.title == "Ablage";
        EXPECT_TRUE(found);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
