// Start-up values and the sidebar's vocabulary: the window configuration with
// ZEZI_WINDOW, routes and their scopes, badges, the sidebar items, and the effect
// that makes the scope follow the selection.

#include <cmath>
#include <limits>

#include "app_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/signal.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_l10n/catalogs.hpp"

namespace vozidero_app::test {
namespace {

using vozidero::Scope;

TEST(WindowConfig, HasTheApplicationSizesLocaleCatalogueAndTitle)
{
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        // Two titles exist side by side: `title` is a fixed string, while `title_fn` is evaluated
        // when it is called and looks its text up in the installed catalogue. That is why the
        // catalogue is installed below before `title_fn` is called and its answer compared.
        const zezi::WindowConfig config = window_config();
        EXPECT_EQ(config.title, "Zezi");
        EXPECT_EQ(config.width, 1440);
        EXPECT_EQ(config.height, 900);
        EXPECT_EQ(config.min_size, (std::pair{720.0, 480.0}));
        EXPECT_EQ(config.default_locale, "en");
        EXPECT_EQ(config.extra_text, std::nullopt);
        // The pointer form of any_cast answers null on a type mismatch instead of throwing, so the
        // type held must be exactly this vector. The ASSERT leaves the lambda before the null
        // pointer could be used.
        const auto* catalogues = std::any_cast<std::vector<zezi_l10n::CatalogEntry>>(&config.catalogues);
        ASSERT_NE(catalogues, nullptr);
        ASSERT_EQ(catalogues->size(), 1u);
        EXPECT_EQ((*catalogues)[0].tag, "en");
        EXPECT_EQ((*catalogues)[0].ftl, app_catalogue_text());
        zezi_l10n::install_locale_catalogs(*config.default_locale, *catalogues);
        ASSERT_TRUE(config.title_fn);
        EXPECT_EQ((*config.title_fn)(), "Vozidero");
        EXPECT_EQ(window_title_text(), "Vozidero");
    });
}

TEST(WindowSize, ParsesWidthXHeight)
{
    using Size = std::optional<std::pair<double, double>>;
    // Blanks around either number are dropped, a tab and a no-break space included, and a leading
    // plus is accepted. The separator is a lower-case x, and it may occur once. Both sides must be
    // finite and above zero, so "0x600", "800x-600", "infx600" and "nanx600" all give nullopt, as
    // does a blank inside a number.
    const std::pair<const char*, Size> cases[] = {
        {"800x600", std::pair{800.0, 600.0}},
        {" 800 x 600 ", std::pair{800.0, 600.0}},
        {"\t1024.5x\u00A0768", std::pair{1024.5, 768.0}},
        {"+800x+600", std::pair{800.0, 600.0}},
        {"800X600", std::nullopt},
        {"800", std::nullopt},
        {"800x", std::nullopt},
        {"x600", std::nullopt},
        {"0x600", std::nullopt},
        {"800x-600", std::nullopt},
        {"1200x800x2", std::nullopt},
        {"infx600", std::nullopt},
        {"nanx600", std::nullopt},
        {"8 00x600", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, size] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_window_size(text), size);
    }
}

TEST(WindowSize, EnvironmentReplacesTheInitialSizeOnlyWhenItParses)
{
    // "\xFFx1" is the byte FF followed by "x1": the escape ends at the x, which is no hexadecimal
    // digit. That byte is not valid UTF-8, so the value also covers an environment that holds no
    // readable text. A refused value leaves 1440 by 900.
    const std::pair<const char*, std::pair<double, double>> cases[] = {
        {"800x600", {800, 600}}, {"800X600", {1440, 900}}, {"0x0", {1440, 900}}, {"\xFFx1", {1440, 900}}};
    for (const auto& [text, size] : cases) {
        SCOPED_TRACE(text);
        ::setenv("ZEZI_WINDOW", text, 1);
        // The configuration is built anew for each case. With a shared one, the 800 by 600 of the
        // first case would still stand when the second value is refused, and the check for 1440 by
        // 900 would fail.
        zezi::WindowConfig config = window_config();
        apply_window_env(config);
        EXPECT_EQ(std::pair(config.width, config.height), size);
        EXPECT_EQ(config.min_size, (std::pair{720.0, 480.0}));
    }
    ::unsetenv("ZEZI_WINDOW");
    // This is the case of an absent variable, which has to act like a refused value. Removing the
    // variable also keeps the last case's text from reaching other tests in the same process.
    zezi::WindowConfig config = window_config();
    apply_window_env(config);
    EXPECT_EQ(std::pair(config.width, config.height), (std::pair{1440.0, 900.0}));
}

TEST(WindowSize, SizeClassThresholds)
{
    // The framework computes the classes; these are the thresholds the window relies on.
    struct Case {
        double width, height;
        std::uint8_t width_class, height_class;
    };
    // Comparisons with NaN are false, so a size that is not a number reaches no threshold and
    // lands in class 0 on both axes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Lower bounds are inclusive: 1600 wide is class 4 and 1599.9 is class 3, with further steps
    // at 1200, 840 and 600. Heights step at 480 and 900, so 479.9 is class 0 and 899.9 is class 1.
    // The default window of 1440 by 900 comes out as 3 and 2.
    const Case cases[] = {{1600, 900, 4, 2}, {1599.9, 899.9, 3, 1}, {1200, 480, 3, 1}, {840, 479.9, 2, 0},
                          {600, 480, 1, 1},  {599.9, 479.9, 0, 0},  {nan, nan, 0, 0},   {1440, 900, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const zezi::SizeClasses classes = zezi::size_classes_of(c.width, c.height);
        EXPECT_EQ(classes.width_class, c.width_class);
        EXPECT_EQ(classes.height_class, c.height_class);
    }
}

TEST(Routes, ScopeFromRoute)
{
    // The second number of a Scope is the key after the colon, and 0 for the routes without one.
    // Matching is exact: case counts and blanks are not dropped, unlike in the window size. A
    // leading plus is accepted. The largest key is 9223372036854775807; one more is refused, and
    // so is 18446744073709551616, which does not even fit 64 unsigned bits.
    const std::pair<const char*, std::optional<Scope>> cases[] = {
        {"all", Scope{0, 0}},
        {"unread", Scope{1, 0}},
        {"today", Scope{2, 0}},
        {"starred", Scope{3, 0}},
        {"feed:12", Scope{4, 12}},
        {"feed:+12", Scope{4, 12}},
        {"feed:0", Scope{4, 0}},
        {"tag:9223372036854775807", Scope{6, 9223372036854775807}},
        {"tag:7", Scope{6, 7}},
        {"feed:", std::nullopt},
        {"feed:+", std::nullopt},
        {"feed:-1", std::nullopt},
        {"feed:1x", std::nullopt},
        {"feed: 1", std::nullopt},
        {"Feed:12", std::nullopt},
        {"tag:", std::nullopt},
        {"feed:18446744073709551616", std::nullopt},
        // Above the largest store key: names no stored row.
        {"feed:9223372036854775808", std::nullopt},
        {"Today", std::nullopt},
        {" today", std::nullopt},
        {"subscriptions", std::nullopt},
        {"settings", std::nullopt},
        {"folder:3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [route, scope] : cases) {
        SCOPED_TRACE(route);
        EXPECT_EQ(scope_from_route(route), scope);
    }
}

TEST(Routes, DetailPageAndColumnVisibility)
{
    using R = std::optional<std::string>;
    EXPECT_EQ(page_for_route(R("settings")), DetailPage::Settings);
    EXPECT_EQ(page_for_route(R("subscriptions")), DetailPage::Subscriptions);
    // Whatever is not exactly one of the two page routes falls back to the reader with the article
    // list beside it. That includes "Settings" with a capital, an empty route and no route at all.
    for (const R& route : {R("today"), R("feed:3"), R("Settings"), R(), R("")}) {
        SCOPED_TRACE(route.value_or("<none>"));
        EXPECT_EQ(page_for_route(route), DetailPage::Reader);
        EXPECT_TRUE(content_column_visible(route));
    }
    EXPECT_FALSE(content_column_visible(R("settings")));
    EXPECT_FALSE(content_column_visible(R("subscriptions")));
    // No route and an empty route both select nothing. An empty string must not come back as a
    // list with one empty id, since no sidebar item has that id.
    EXPECT_EQ(selected_route_ids(R()), std::vector<std::string>{});
    EXPECT_EQ(selected_route_ids(R("")), std::vector<std::string>{});
    EXPECT_EQ(selected_route_ids(R("feed:3")), std::vector<std::string>{"feed:3"});
}

TEST(Sidebar, BadgeText)
{
    // Counts of zero or below give an empty text, which stands for no badge. The smallest 64-bit
    // value is included because it has no positive counterpart: code that negated the count to
    // test it would overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, ""}, {-5, ""}, {1, "1"}, {1234, "1234"}, {std::numeric_limits<std::int64_t>::min(), ""}};
    for (const auto& [count, text] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(unread_badge_text(count), text);
    }
}

TEST(Sidebar, SmartFeedsAndPagesInOrderWithColours)
{
    const std::vector<SidebarItem> smart = smart_feed_items();
    // The titles here are message ids, not display text. A smart item names the count its badge
    // follows and leaves the fixed badge text empty, whereas feed and tag items do the reverse.
    // The comparison covers the order too, which is the order of the list.
    const std::vector<SidebarItem> expected = {
        {"today", "nav_today", "sidebar_today", Rgb8{255, 159, 10}, BadgeCount::Today, ""},
        {"unread", "nav_all_unread", "sidebar_unread", Rgb8{10, 132, 255}, BadgeCount::Unread, ""},
        {"starred", "nav_starred", "sidebar_starred", Rgb8{232, 148, 10}, BadgeCount::Starred, ""},
        {"all", "nav_all_articles", "sidebar_all", Rgb8{94, 92, 230}, BadgeCount::None, ""},
    };
    EXPECT_EQ(smart, expected);
    // A colour channel of 0 to 255 is scaled to 0 to 1 by dividing by 255, so 159 becomes about
    // 0.6235.
    EXPECT_DOUBLE_EQ(unit_channel(159), 159.0 / 255.0);
    const std::vector<SidebarItem> pages = page_items();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].route, "subscriptions");
    EXPECT_EQ(pages[0].title, "nav_subscriptions");
    EXPECT_EQ(pages[1].route, "settings");
    EXPECT_EQ(pages[1].title, "nav_settings");
    for (const auto& page : pages) {
        EXPECT_EQ(page.icon, std::nullopt);
        EXPECT_EQ(page.colour, std::nullopt);
        EXPECT_EQ(page.badge_count, BadgeCount::None);
    }
}

TEST(Sidebar, FeedAndTagItemsFromTheLibraryLists)
{
    std::vector<vozidero::FeedRow> feeds(2);
    feeds[0].key = 12;
    feeds[0].title = "Alpha";
    feeds[0].unread = 3;
    feeds[1].key = 40;
    feeds[1].title = "Broken";
    feeds[1].has_error = true;
    const std::vector<SidebarItem> items = feed_nav_items(feeds);
    // The route is "feed:" plus the store key, the form that scope_from_route reads back. A feed
    // with an error gets a warning sign before its title. The second feed leaves `unread` at its
    // default, and its badge text is empty rather than "0".
    const std::vector<SidebarItem> expected = {
        {"feed:12", "Alpha", "sidebar_feed", Rgb8{48, 176, 199}, BadgeCount::None, "3"},
        {"feed:40", "\u26A0 Broken", "sidebar_feed", Rgb8{48, 176, 199}, BadgeCount::None, ""},
    };
    EXPECT_EQ(items, expected);
    feeds[1].has_error = false;
    EXPECT_EQ(feed_nav_items(feeds)[1].title, "Broken");

    // Tags take the starred item's icon and colour, and their count of 2 or 0 follows the same
    // badge rule as the feeds.
    const std::vector<vozidero::TagRow> tags = {{7, "Later", 2}, {8, "Empty", 0}};
    const std::vector<SidebarItem> tag_items = {
        {"tag:7", "Later", "sidebar_starred", Rgb8{232, 148, 10}, BadgeCount::None, "2"},
        {"tag:8", "Empty", "sidebar_starred", Rgb8{232, 148, 10}, BadgeCount::None, ""},
    };
    EXPECT_EQ(tag_nav_items(tags), tag_items);
}

TEST(Sidebar, SmartBadgesFollowTheLibraryCounts)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        std::vector<std::string> seen;
        // Reading the count inside the effect subscribes it to that count alone. The two entries
        // expected below are its first run at zero and the run after 17 is set; a run caused by
        // today_count or starred_count would add a third.
        dv::effect_new([&] { seen.push_back(smart_badge_text(BadgeCount::Unread, library)); }, 1);
        library.today_count.set(4);
        library.starred_count.set(2);
        library.unread_count.set(17);
        loop.run_until_idle();
        EXPECT_EQ(seen, (std::vector<std::string>{"", "17"}));
        EXPECT_EQ(smart_badge_text(BadgeCount::Today, library), "4");
        EXPECT_EQ(smart_badge_text(BadgeCount::Starred, library), "2");
        EXPECT_EQ(smart_badge_text(BadgeCount::None, library), "");
    });
}

TEST(Sidebar, ScopeFollowsSelectionAfterTheFirstRun)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        // The scope is moved away from {2, 0} again just below, although the selection is "today",
        // whose scope is {2, 0}. An effect that applied the selection on its first run would
        // therefore show up as {2, 0} instead of {0, 0}.
        vozidero::select_scope(2, 0);
        const auto selection = dv::signal_new(std::optional<std::string>("today"));
        vozidero::select_scope(0, 0);  // the first run leaves whatever is current
        scope_selection_effect(selection);
        loop.run_until_idle();
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{0, 0}));

        // The steps build on one another. After "feed:12", the two page routes, the malformed
        // "feed:x" and an absent selection name no scope, so {4, 12} has to survive all four until
        // "tag:+5" replaces it.
        const std::pair<std::optional<std::string>, Scope> steps[] = {
            {"unread", Scope{1, 0}},        {"feed:12", Scope{4, 12}},    {"subscriptions", Scope{4, 12}},
            {"settings", Scope{4, 12}},     {"feed:x", Scope{4, 12}},     {std::nullopt, Scope{4, 12}},
            {"tag:+5", Scope{6, 5}},        {"starred", Scope{3, 0}},
        };
        for (const auto& [route, scope] : steps) {
            SCOPED_TRACE(route.value_or("<none>"));
            selection.set(route);
            // The loop is drained after each change so that every selection is judged by itself.
            // Two changes before one drain could hide a step that wrongly moved the scope.
            loop.run_until_idle();
            EXPECT_EQ(scene.scope.get_untracked(), scope);
        }
    });
}

}  // namespace
}  // namespace vozidero_app::test
