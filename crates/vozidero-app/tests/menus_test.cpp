// The menu bar and the feed context menu as data, the model the shell receives,
// its installation only on change, and the commands behind the items.

#include <algorithm>
#include <iterator>

#include "app_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app::test {
namespace {

using zezi::MenuEntry;

// A menu entry reduced to what the layout checks compare. The defaults let an expected row leave
// out modifiers it does not have: {"Refresh", "r"} means neither Shift nor Alt. The primary
// modifier is not recorded here and is checked separately.
struct Row {
    std::string title;  // "-" for a separator, "#" + role number for a standard item
    std::string key;
    bool shift = false;
    bool alt = false;
};

// Flattens one level of children in order, without descending into submenus. An entry without an
// accelerator gives an empty key and false modifiers, so a row cannot tell "no shortcut" from a
// shortcut with an empty key.
std::vector<Row> rows_of(const MenuEntry& menu)
{
    std::vector<Row> rows;
    for (const MenuEntry& e : menu.children) {
        // The kind is tested before the role, and the role before the title. A standard item is
        // identified by its role number, so its title is not compared.
        if (e.kind == MenuEntry::Kind::Separator)
            rows.push_back({"-", ""});
        else if (e.role)
            rows.push_back({"#" + std::to_string(static_cast<int>(*e.role)), e.accelerator ? e.accelerator->key : "",
                            e.accelerator && e.accelerator->shift, e.accelerator && e.accelerator->alt});
        else
            rows.push_back({e.title, e.accelerator ? e.accelerator->key : "", e.accelerator && e.accelerator->shift,
                            e.accelerator && e.accelerator->alt});
    }
    return rows;
}

void expect_rows(const MenuEntry& menu, const std::vector<Row>& expected)
{
    const auto rows = rows_of(menu);
    // The size check keeps the loop below from indexing past the shorter list. An ASSERT in a
    // helper returns from the helper only, so the calling test goes on to its next menu.
    ASSERT_EQ(rows.size(), expected.size()) << menu.title;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << menu.title << " #" << i + 1);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].key, expected[i].key);
        EXPECT_EQ(rows[i].shift, expected[i].shift);
        EXPECT_EQ(rows[i].alt, expected[i].alt);
    }
}

TEST(MenuBar, MenusItemsAndShortcuts)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        // Action ids come from a counter that starts at 100. An id of 100 or more on an item
        // therefore shows that it came from this callback, and the counter's end value tells how
        // many times the callback was called.
        zezi::ActionId next = 100;
        const std::vector<MenuEntry> model = build_menu_bar([&](MenuCommand) { return next++; });
        ASSERT_EQ(model.size(), 5u);
        EXPECT_EQ(model[0].title, "File");
        EXPECT_EQ(model[0].standard, zezi::StandardMenu::File);
        // The two flags after the key are Shift, then Alt. Three rows share the letter n and
        // differ in modifiers alone: plain for a new feed, Shift for a new folder, Alt for the
        // standard item #13. Changing one of them can make two shortcuts collide.
        expect_rows(model[0], {{"New Feed\u2026", "n"},
                               {"New Folder\u2026", "n", true},
                               {"#13", "n", false, true},
                               {"-", ""},
                               {"Refresh", "r"},
                               {"-", ""},
                               {"Import Subscriptions\u2026", "i", true},
                               {"Export Subscriptions\u2026", "e", true},
                               {"-", ""},
                               {"#11", ""}});
        EXPECT_EQ(model[1].title, "Go");
        EXPECT_EQ(model[1].standard, std::nullopt);
        expect_rows(model[1], {{"Next Unread", "/"}, {"-", ""}, {"Today", "1"}, {"All Unread", "2"}, {"Starred", "3"}});
        EXPECT_EQ(model[2].title, "Feed");
        expect_rows(model[2], {{"Refresh Feed", "r", true}, {"Mark All as Read", ""}, {"-", ""}, {"Unsubscribe", ""}});
        EXPECT_EQ(model[3].title, "Article");
        // The opposite commands share a letter and Shift tells them apart: Shift with u marks as
        // read and u alone as unread, Shift with l stars and l alone removes the star.
        expect_rows(model[3], {{"Mark as Read", "u", true},
                               {"Mark as Unread", "u"},
                               {"Toggle Read/Unread", ""},
                               {"Mark All as Read", "k"},
                               {"-", ""},
                               {"Mark as Starred", "l", true},
                               {"Mark as Unstarred", "l"},
                               {"Tag Article\u2026", "t"},
                               {"-", ""},
                               {"Open in Browser", "Return"}});
        // Help takes the standard Help menu's place, with an About item that acts.
        EXPECT_EQ(model[4].title, "Help");
        EXPECT_EQ(model[4].standard, zezi::StandardMenu::Help);
        expect_rows(model[4], {{"About Vozidero", ""}});
        // Every shortcut is Ctrl (the primary modifier), never Alt; every action item
        // is enabled, unchecked and has its own action.
        for (const MenuEntry& menu : model)
            for (const MenuEntry& e : menu.children) {
                // Separators have no action, and standard items are recognised by their role, so
                // neither is held to the rules for the application's own commands. This is also
                // why the Alt on item #13 does not contradict the check below.
                if (e.kind != MenuEntry::Kind::Item || e.role) continue;
                SCOPED_TRACE(e.title);
                if (e.accelerator) {
                    EXPECT_TRUE(e.accelerator->primary);
                    EXPECT_FALSE(e.accelerator->alt);
                    EXPECT_FALSE(e.accelerator->control);
                }
                EXPECT_TRUE(e.enabled);
                EXPECT_EQ(e.checked, std::nullopt);
                EXPECT_GE(e.action, 100u);
            }
        // The sum follows the menus in order: File 5, Go 4, Feed 3, Article 8 and Help 1, which is
        // 21, so the counter ends at 121. A higher value would mean that an id was also requested
        // for a separator or a standard item, or twice for one command.
        EXPECT_EQ(next, 100u + 5 + 4 + 3 + 8 + 1);
    });
}

TEST(MenuBar, FeedContextMenu)
{
    // The unread count decides one thing here: with 0 the item that marks the feed read is
    // disabled, and with 3 it is enabled. The order and the commands are the same for both counts.
    for (const std::int64_t unread : {0, 3}) {
        SCOPED_TRACE(unread);
        const auto items = feed_item_context_menu(unread);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].title_id, "refresh_action");
        EXPECT_EQ(items[0].command, MenuCommand::RefreshFeed);
        EXPECT_EQ(items[1].title_id, "mark_all_read");
        EXPECT_EQ(items[1].command, MenuCommand::MarkFeedRead);
        EXPECT_EQ(items[1].enabled, unread > 0);
        EXPECT_EQ(items[2].kind, AppMenuItem::Kind::Separator);
        EXPECT_EQ(items[3].title_id, "unsubscribe");
        EXPECT_EQ(items[3].command, MenuCommand::Unsubscribe);
    }
}

TEST(MenuBar, ArticleRowContextMenu)
{
    // The menu is built without knowing the row. Both directions of each pair, read and unread,
    // star and unstar, are therefore offered and enabled whatever state the article is in.
    const auto items = article_row_context_menu();
    const std::pair<std::string_view, MenuCommand> expected[] = {{"mark_read", MenuCommand::MarkRead},
                                                                 {"mark_unread", MenuCommand::MarkUnread},
                                                                 {"star", MenuCommand::Star},
                                                                 {"unstar", MenuCommand::Unstar},
                                                                 {"tag_action", MenuCommand::Tag}};
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].kind, AppMenuItem::Kind::Action);
        EXPECT_EQ(items[i].title_id, expected[i].first);
        EXPECT_EQ(items[i].command, expected[i].second);
        EXPECT_TRUE(items[i].enabled);
    }
}

TEST(MenuBar, InstalledOnceAndAgainOnlyWhenItChanges)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        auto backend = std::make_unique<zezi::testing::RecordingBackend>();
        // The reference is taken before the pointer is moved into the tree. Moving a unique_ptr
        // hands over ownership and leaves the object where it is, so the reference stays valid as
        // long as the tree keeps the backend.
        zezi::testing::RecordingBackend& fake = *backend;
        const auto root = fake.make_root_view();
        zezi::install_tree(zezi::tree_new(std::move(backend), root, 800, 600));
        std::vector<MenuCommand> dialogs;
        menu_bar_effect([&](MenuCommand command) { dialogs.push_back(command); });
        loop.run_until_idle();
        EXPECT_EQ(fake.calls_named("native_set_menu_bar").size(), 1u);
        const std::vector<MenuEntry> installed = zezi::menu_bar_current();
        // An empty menu bar would make the title lookups below answer 0, so the test stops here
        // with a clearer failure.
        ASSERT_FALSE(installed.empty());

        // The same locale written again rebuilds an equal model: nothing is sent.
        zezi_l10n::current_locale_signal().set("en");
        loop.run_until_idle();
        // The backend keeps all its recorded calls, so this is a total since the start: still 1
        // means that the second locale write sent nothing.
        EXPECT_EQ(fake.calls_named("native_set_menu_bar").size(), 1u);

        // The installed actions run: a dialog command goes to the window's handler.
        const auto find = [&](std::string_view title) {
            // The search takes the first item with the title, in whichever menu it stands, and
            // answers 0 when there is none. That suits the two titles used here, but not "Mark All
            // as Read", which stands under both Feed and Article.
            for (const MenuEntry& menu : zezi::menu_bar_current())
                for (const MenuEntry& e : menu.children)
                    if (e.title == title) return e.action;
            return zezi::ActionId{0};
        };
        const zezi::ActionId tag = find("Tag Article\u2026");
        ASSERT_NE(tag, 0u);
        zezi::menu_dispatch_action(tag);
        zezi::menu_dispatch_action(find("Export Subscriptions\u2026"));
        // The loop is not run between the dispatches and this check, so the handler has to be
        // called during the dispatch itself, and in the order of the two calls.
        EXPECT_EQ(dialogs, (std::vector<MenuCommand>{MenuCommand::Tag, MenuCommand::Export}));
    });
}

// While the window in use shows a page without an article list, the commands on the list's scope or the open article are disabled in the
// menus; the toolbar's Mark All as Read follows its own window's page. The other
// commands stay.
TEST(MenuBar, ListCommandsRestWhileAPageWithoutAListShows)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        auto backend = std::make_unique<zezi::testing::RecordingBackend>();
        const auto root = backend->make_root_view();
        zezi::install_tree(zezi::tree_new(std::move(backend), root, 800, 600));
        // With nothing unread, the toolbar's Mark All as Read could be disabled for that reason
        // alone. One unread article leaves the page as the only thing that varies in the steps
        // below.
        library.unread_count.set(1);
        // The menu bar starts before the window.
        menu_bar_effect([](MenuCommand) {});
        const dv::OwnerKey window = dv::owner_new_child_of(dv::root_owner());
        zezi::window_register_main(zezi::with_tree([](zezi::UiTree& tree) { return tree.root_node(); }), window);
        // The route signal is created and provided under the window's owner, so it belongs to that
        // window and goes away with it. The signal handle is returned so that the test can switch
        // pages from outside that scope.
        const auto selection = dv::with_owner(window, [] {
            const auto route = dv::signal_new(std::optional<std::string>("today"));
            provide_window_page(route);
            return route;
        });
        std::vector<bool> toolbar_enabled;
        dv::with_owner(window, [&] {
            dv::effect_new(
                [&, page = WindowPage{selection}] {
                    // The effect subscribes to whatever toolbar_item_enabled reads, the page
                    // included, and adds one entry per run. The last entry is thus the current
                    // state. The page is held by value in the lambda, while the vector is written
                    // by reference.
                    toolbar_enabled.push_back(toolbar_item_enabled(kMainToolbarItems[1], library, page));
                },
                1);
        });
        loop.run_until_idle();

        // The lookup needs the menu as well as the title, because "Mark All as Read" occurs twice.
        // It reads the current menu bar on every call, so it sees the model installed for the page
        // just shown, and it returns a copy that outlives that model.
        const auto item = [](std::string_view menu, std::string_view title) -> std::optional<MenuEntry> {
            for (const MenuEntry& top : zezi::menu_bar_current())
                if (top.title == menu)
                    for (const MenuEntry& e : top.children)
                        if (e.title == title) return e;
            return std::nullopt;
        };
        struct Case {
            const char* menu;
            const char* title;
            bool needs_list;
        };
        // Every command of the menu bar (checked below against its layout).
        const Case items[] = {
            {"File", "New Feed\u2026", false},           {"File", "New Folder\u2026", false},
            {"File", "Refresh", false},                  {"File", "Import Subscriptions\u2026", false},
            {"File", "Export Subscriptions\u2026", false}, {"Go", "Next Unread", true},
            {"Go", "Today", false},                      {"Go", "All Unread", false},
            {"Go", "Starred", false},                    {"Feed", "Refresh Feed", true},
            {"Feed", "Mark All as Read", true},          {"Feed", "Unsubscribe", true},
            {"Article", "Mark as Read", true},           {"Article", "Mark as Unread", true},
            {"Article", "Toggle Read/Unread", true},     {"Article", "Mark All as Read", true},
            {"Article", "Mark as Starred", true},        {"Article", "Mark as Unstarred", true},
            {"Article", "Tag Article\u2026", true},      {"Article", "Open in Browser", true},
            {"Help", "About Vozidero", false},
        };
        // Walking the real layout guards the table above in both directions. Each command must be
        // found among the cases, and the equal totals mean that a case left over after a command
        // was removed fails too. Adding a command to the layout therefore requires a decision on
        // whether it needs the list.
        std::size_t commands = 0;
        for (const vozidero_app::AppMenu& menu : vozidero_app::menu_bar_layout())
            for (const vozidero_app::AppMenuItem& i : menu.items)
                if (i.kind == vozidero_app::AppMenuItem::Kind::Action) {
                    ++commands;
                    // The layout holds message ids and the cases hold display text, so the ids are
                    // translated before they are compared.
                    const std::string menu_title = zezi_l10n::translate(menu.title_id);
                    const std::string title = zezi_l10n::translate(i.title_id);
                    EXPECT_TRUE(std::ranges::any_of(items, [&](const Case& c) {
                        return c.menu == menu_title && c.title == title;
                    })) << menu_title << " \u25B8 " << title << " is missing from the cases";
                }
        EXPECT_EQ(commands, std::size(items));
        // Pages with and without a list alternate, starting from "today", so each step has to flip
        // the state. Two equal pages in a row would pass even if the menu had not been updated.
        const struct {
            const char* route;
            bool list;
        } pages[] = {{"subscriptions", false}, {"today", true}, {"settings", false}, {"feed:1", true}};
        for (const auto& page : pages) {
            SCOPED_TRACE(page.route);
            selection.set(std::string(page.route));
            loop.run_until_idle();
            EXPECT_EQ(toolbar_enabled.back(), page.list);
            for (const Case& c : items) {
                SCOPED_TRACE(::testing::Message() << c.menu << " \u25B8 " << c.title);
                const std::optional<MenuEntry> entry = item(c.menu, c.title);
                ASSERT_TRUE(entry);
                // On a page with a list everything is enabled; on one without, only the commands
                // that do not need it. On "settings", for example, Go, Today stays enabled and Go,
                // Next Unread is disabled.
                EXPECT_EQ(entry->enabled, page.list || !c.needs_list);
            }
        }
        // The owner is disposed while `toolbar_enabled` still exists, because the effect under it
        // writes to that vector by reference.
        dv::owner_dispose(window);
    });
}

TEST(MenuCommands, OpenInBrowserHandsTheShownLinkToTheSystem)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        auto backend = std::make_unique<zezi::testing::RecordingBackend>();
        zezi::testing::RecordingBackend& fake = *backend;
        const auto root = fake.make_root_view();
        zezi::install_tree(zezi::tree_new(std::move(backend), root, 800, 600));
        // The first three attempts each lack something different: an article, a link, and a link
        // with an acceptable scheme. None may reach the backend, which is checked once after the
        // third, since recorded calls are kept.
        run_menu_command(MenuCommand::OpenInBrowser);  // no article shown
        vozidero::ReaderRecord record;
        record.key = 1;
        scene.reader.set(record);
        run_menu_command(MenuCommand::OpenInBrowser);  // no link
        record.url = "javascript:alert(1)";
        scene.reader.set(record);
        run_menu_command(MenuCommand::OpenInBrowser);
        EXPECT_TRUE(fake.calls_named("native_open_uri").empty());
        record.url = "https://ex.org/a";
        scene.reader.set(record);
        // The loop is not run after the record is set. The command reads the shown article at the
        // moment it runs, so the new link is already in force.
        run_menu_command(MenuCommand::OpenInBrowser);
        EXPECT_EQ(fake.calls_named("native_open_uri").size(), 1u);
    });
}

TEST(MenuCommands, FeedAndArticleItemsNeedTheirTarget)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState& library) {
        const std::string a = "https://a.example/feed", b = "https://b.example/feed";
        std::int64_t fa = 0, fb = 0;
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            fa = vozidero::ensure_feed(c, a, "A", std::nullopt);
            fb = vozidero::ensure_feed(c, b, "B", std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> drafts(1);
            // Both feeds receive an article with the same guid "1". The article key is made from
            // the feed's address and the guid together, so these are two stored articles and the
            // unread count is 2, not 1.
            drafts[0].guid = "1";
            drafts[0].published = vozidero::now_unix_seconds();
            drafts[0].title = "x";
            vozidero::insert_new_articles(c, fa, a, drafts);
            vozidero::insert_new_articles(c, fb, b, drafts);
        });
        loop.run_until_idle();
        EXPECT_EQ(library.unread_count.get_untracked(), 2u);

        // All Unread: the Feed items do nothing; no article selected: the Article items neither.
        vozidero::select_scope(1, 0);
        loop.run_until_idle();
        // Each command runs separately and the loop is drained after it, so a write that a command
        // wrongly started has been carried out before the counts are checked below.
        for (const MenuCommand command : {MenuCommand::MarkFeedRead, MenuCommand::MarkRead, MenuCommand::Star,
                                          MenuCommand::ToggleRead, MenuCommand::OpenInBrowser}) {
            run_menu_command(command);
            loop.run_until_idle();
        }
        EXPECT_EQ(library.unread_count.get_untracked(), 2u);
        EXPECT_EQ(library.starred_count.get_untracked(), 0u);

        // A feed scope: Mark All as Read acts on that feed only.
        vozidero::select_scope(4, fa);
        loop.run_until_idle();
        // The scope names feed A, so its one article becomes read and the count goes from 2 to 1.
        // The remaining unread article belongs to feed B, which the next steps use.
        run_menu_command(MenuCommand::MarkFeedRead);
        loop.run_until_idle();
        EXPECT_EQ(library.unread_count.get_untracked(), 1u);

        // With an article selected: mark unread, star, and the toolbar's toggles.
        const std::int64_t article = vozidero::article_key(b, "1");
        // Opening an article marks it as read by itself, which takes the unread count from 1 to 0
        // before any command has run.
        vozidero::open_article(article);
        loop.run_until_idle();
        EXPECT_EQ(library.unread_count.get_untracked(), 0u);
        run_menu_command(MenuCommand::MarkUnread);
        run_menu_command(MenuCommand::Star);
        loop.run_until_idle();
        EXPECT_EQ(library.unread_count.get_untracked(), 1u);
        EXPECT_EQ(library.starred_count.get_untracked(), 1u);
        // The record is fetched after the loop has gone idle, so that it shows the article as
        // unread and starred. reader_toggles derives the direction of each toggle from this
        // record; one taken earlier would still describe the state before the two commands.
        const auto record = scene.reader.get_untracked();
        ASSERT_TRUE(record);
        // Both toggles work from the same snapshot. The star is set in it, so the first removes
        // it; the article is unread in it, so the second marks it as read. Both counts end at 0.
        run_toolbar_command(ToolbarCommand::ToggleStar, reader_toggles(*record));
        run_toolbar_command(ToolbarCommand::ToggleRead, reader_toggles(*record));
        loop.run_until_idle();
        EXPECT_EQ(library.starred_count.get_untracked(), 0u);
        EXPECT_EQ(library.unread_count.get_untracked(), 0u);

        // Go items select the route's scope.
        run_menu_command(MenuCommand::GoStarred);
        // The scope is compared without running the loop, so a Go command has to change it before
        // it returns.
        EXPECT_EQ(scene.scope.get_untracked(), (vozidero::Scope{3, 0}));
        run_menu_command(MenuCommand::GoToday);
        EXPECT_EQ(scene.scope.get_untracked(), (vozidero::Scope{2, 0}));
    });
}

}  // namespace
}  // namespace vozidero_app::test
