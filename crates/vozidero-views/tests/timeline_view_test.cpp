// The timeline column on the recording back end: header and empty state per
// scope, the rows with their ids, texts and colours, swipe offers, selection,
// the context menu, the refresh line, search and reveal.

#include "views_support.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/timeline.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/tree_driver.hpp"

namespace vozidero_views::test {
namespace {

using vozidero::ArticleRow;
using vozidero_app::PaletteColour;

struct Timeline {
    ViewEnv& env;
    vozidero_app::ToolbarState toolbar = vozidero_app::provide_toolbar_state();
    NodeKey column = env.build(timeline_view());
    std::shared_ptr<zezi::ListBinding> binding =
        std::any_cast<std::shared_ptr<zezi::ListBinding>>(env.ft.fake.list_bindings.at(0));

    // Realises every row as the native list would when it shows them.
    void realise()
    {
        // The rows are counted before anything is settled here, so a change in their number should
        // be settled by the caller first. Rows past a shorter end are not parked.
        for (std::uint64_t row = 0; row < binding->row_count(); ++row)
            binding->realise_row(row, env.ft.fake.make_root_view());
        env.settle();
    }
    NodeKey list() { return env.get("timeline"); }
};

// The summary is left unset, so a row made from this shows no summary label unless a case fills it
// in. A missing title is allowed and shows as "Untitled".
ArticleRow article(std::int64_t key, std::optional<std::string> title, bool read, bool starred)
{
    ArticleRow row;
    row.key = key;
    row.title = std::move(title);
    row.feed_title = "Alpha";
    row.is_read = read;
    row.is_starred = starred;
    // 150 seconds is two and a half minutes, shown as "2m". The age stays "2m" until 180 seconds,
    // which leaves a slow run half a minute of slack.
    row.published_at = vozidero::now_unix_seconds() - 150;
    return row;
}

TEST(TimelineView, HeaderAndEmptyStateFollowTheScope)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        std::vector<vozidero::FeedRow> feeds(1);
        feeds[0].key = 12;
        feeds[0].title = "Alpha";
        // The feed, folder and tag lists supply the titles for scopes 4, 5 and 6, whose second
        // number is the key to look up; scopes 0 to 3 have fixed titles.
        env.library.feed_list.set(feeds);
        env.library.folder_list.set({{5, "Work"}});
        env.library.tag_list.set({{6, "Later", 1}});
        Timeline timeline{env};
        struct Case {
            vozidero::Scope scope;
            const char* title;
            const char* empty;
        };
        // Scope {4, 13} names a feed that is not in the list: its title must be empty, not "Alpha"
        // left over from the case before. Only the unread scope has an empty text of its own.
        const Case cases[] = {
            {{0, 0}, "All Articles", "No articles"}, {{1, 0}, "All Unread", "All caught up"},
            {{2, 0}, "Today", "No articles"},        {{3, 0}, "Starred", "No articles"},
            {{4, 12}, "Alpha", "No articles"},       {{4, 13}, "", "No articles"},
            {{5, 5}, "Work", "No articles"},         {{6, 6}, "Later", "No articles"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            env.scene.scope.set(c.scope);
            env.settle();
            EXPECT_EQ(env.text("scope-title"), c.title);
            EXPECT_EQ(env.text("timeline-empty"), c.empty);
        }
        EXPECT_EQ(env.colour("scope-title"), app_colour_now(PaletteColour::PrimaryText));
        EXPECT_EQ(env.colour("timeline-empty"), app_colour_now(PaletteColour::SecondaryText));

        // The count sits under the title.
        const NodeKey count = env.ft.tree.node(env.ft.tree.node(env.get("scope-title"))->parent)->children.at(1);
        // Zero is put in words, while 1 and 25 share one form.
        const std::pair<std::uint64_t, const char*> counts[] = {{0, "No unread"}, {1, "1 unread"}, {25, "25 unread"}};
        for (const auto& [n, text] : counts) {
            env.library.unread_count.set(n);
            env.settle();
            EXPECT_EQ(env.text_of(count), text);
        }

        // The empty state shows only while there are no rows.
        env.scene.timeline.set({article(1, "One", false, false)});
        env.settle();
        EXPECT_FALSE(env.find("timeline-empty"));
        env.scene.timeline.set({});
        env.settle();
        EXPECT_TRUE(env.find("timeline-empty"));

        // This back end delivers window-toolbar events: no stand-ins in the column.
        EXPECT_FALSE(window_toolbar_missing());
        EXPECT_FALSE(env.find("search"));
        EXPECT_FALSE(env.find("refresh"));
        EXPECT_FALSE(env.find("mark-all-read"));
    });
}

TEST(TimelineView, RowsShowTheArticleAndFollowItsFlags)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        Timeline timeline{env};
        ArticleRow first = article(42, "First", false, false);
        // The markup must come through as plain characters, and the line break must turn into a
        // space so that the summary stays one line of text.
        first.summary = "A summary with <img src=x>\nwritten as text.";
        env.scene.timeline.set({first, article(43, std::nullopt, true, true)});
        env.settle();
        timeline.realise();

        EXPECT_EQ(env.labels_under(env.get("article-row-42")),
                  (std::vector<std::string>{"First", "A summary with <img src=x> written as text.", "Alpha",
                                            "2m"}));
        // The absent summary leaves no blank label behind, and the star is added last, after the
        // age.
        EXPECT_EQ(env.labels_under(env.get("article-row-43")),
                  (std::vector<std::string>{"Untitled", "Alpha", "2m", "\u2605"}));
        EXPECT_TRUE(env.find("unread-dot-42"));
        EXPECT_FALSE(env.find("unread-dot-43"));
        // Returns at the first label, which is the title, so later labels with other colours do
        // not matter. A row without labels gives nullopt and fails the comparison.
        const auto title_colour = [&](std::int64_t key) {
            for (const NodeKey k : env.subtree(env.get("article-row-" + std::to_string(key))))
                if (env.ft.tree.node(k)->kind == "zezi.label") return env.colour_of(k);
            return std::optional<zezi_pieces::Color>();
        };
        EXPECT_EQ(title_colour(42), app_colour_now(PaletteColour::PrimaryText));
        EXPECT_EQ(title_colour(43), app_colour_now(PaletteColour::SecondaryText));

        // Reading and starring the first row updates it in place.
        ArticleRow read = first;
        read.is_read = true;
        read.is_starred = true;
        env.scene.timeline.set({read, article(43, std::nullopt, true, true)});
        env.settle();
        timeline.realise();
        EXPECT_FALSE(env.find("unread-dot-42"));
        EXPECT_EQ(title_colour(42), app_colour_now(PaletteColour::SecondaryText));
        EXPECT_EQ(env.labels_under(env.get("article-row-42")).back(), "\u2605");
    });
}

TEST(TimelineView, SwipeOffersFollowTheRowFlags)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        Timeline timeline{env};
        env.scene.timeline.set({article(1, "Unread", false, false), article(2, "Read", true, true)});
        env.settle();
        // The swipe part is optional, and the lambda below dereferences it, so the case has to
        // stop here if it is absent.
        ASSERT_TRUE(timeline.binding->swipe);
        const auto offer = [&](std::uint64_t row, std::uint8_t edge) { return (*timeline.binding->swipe->offer)(row, edge); };
        struct Case {
            std::uint64_t row;
            std::uint8_t edge;  // 0 leading, 1 trailing
            const char* label;
            std::uint64_t style;
        };
        // Each label names the change away from the row's present flag: the leading edge flips the
        // star, the trailing edge the read state. Row 1 is read and starred, so it offers "Unstar"
        // and "Mark as Unread".
        const Case cases[] = {
            {0, 0, "Star", swipe_appearance(8, 13)},
            {0, 1, "Mark as Read", swipe_appearance(4, 48)},
            {1, 0, "Unstar", swipe_appearance(8, 13)},
            {1, 1, "Mark as Unread", swipe_appearance(4, 49)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            const auto actions = offer(c.row, c.edge);
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_EQ(actions[0].label, c.label);
            EXPECT_EQ(actions[0].style, c.style);
        }
        // The first number lands in the high byte and the second in the low one: 8 gives 0x08 and
        // 13 gives 0x0D, together 0x080D.
        EXPECT_EQ(swipe_appearance(8, 13), 0x080Du);
        // Row 2 is one past the last of the two rows; a swipe that arrives for a row already gone
        // must get no actions on either edge.
        EXPECT_TRUE(offer(2, 0).empty());
        EXPECT_TRUE(offer(2, 1).empty());
    });
}

TEST(TimelineView, SelectingSwipingAndTheRowMenuActOnTheArticle)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        const auto keys = seed_articles("https://a.example/feed", "A", 2, 100);
        Timeline timeline{env};
        // Fills the scene's list from the store with all articles; the seeded ones are then
        // expected as two rows.
        vozidero::select_scope(0, 0);
        env.settle();
        ASSERT_EQ(env.scene.timeline.get_untracked().size(), 2u);
        // The keys are read in the order the list shows them, because the events below address
        // rows by index and not by key.
        const std::int64_t top = env.scene.timeline.get_untracked()[0].key;
        const std::int64_t bottom = env.scene.timeline.get_untracked()[1].key;
        timeline.realise();
        EXPECT_TRUE(env.find("unread-dot-" + std::to_string(top)));

        // Selecting the first row opens its article, which marks it read.
        env.send(timeline.list(), zezi::ev::Selected{0});
        EXPECT_EQ(env.scene.selected.get_untracked(), top);
        timeline.realise();
        EXPECT_TRUE(env.scene.timeline.get_untracked()[0].is_read);
        EXPECT_FALSE(env.find("unread-dot-" + std::to_string(top)));

        // The leading swipe stars the second article.
        (*timeline.binding->swipe->handler)(1, 0, 0);
        env.settle();
        EXPECT_TRUE(env.scene.timeline.get_untracked()[1].is_starred);

        // The row menu: five items; Mark as Read acts on the row's article.
        const auto menu = env.context_menu_under(env.get("article-row-" + std::to_string(bottom)));
        std::vector<std::string> titles;
        for (const zezi::MenuEntry& entry : menu) titles.push_back(entry.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Mark as Read", "Mark as Unread", "Star", "Unstar", "Tag…"}));
        // Both directions of each flag stay enabled whatever the row's state; at this point the
        // article is starred and unread.
        for (const zezi::MenuEntry& entry : menu) EXPECT_TRUE(entry.enabled);
        // Entries 0, 3 and 4 are indexed below, so a shorter menu has to end the case here.
        ASSERT_EQ(menu.size(), 5u);
        zezi::menu_dispatch_action(menu[0].action);
        env.settle();
        EXPECT_TRUE(env.scene.timeline.get_untracked()[1].is_read);
        // Entry 3 is "Unstar", which takes back the star the swipe set. The menu was read once,
        // before the row changed, and its actions must still work.
        zezi::menu_dispatch_action(menu[3].action);
        env.settle();
        EXPECT_FALSE(env.scene.timeline.get_untracked()[1].is_starred);

        // Tag… asks for the tag's name and tags the row's article with the answer.
        zezi::menu_dispatch_action(menu[4].action);
        env.settle();
        ASSERT_EQ(env.ft.fake.pending_presents.size(), 1u);
        const auto [sink, request] = *env.ft.fake.pending_presents.begin();
        EXPECT_TRUE(std::holds_alternative<zezi::present::Prompt>(request));
        // No tag exists yet, so the answer has to create "Later" as well as attach it, which the
        // single tag with a count of 1 shows.
        env.ft.fake.finish_present(sink, std::string("Later"));
        env.settle();
        const auto tags = env.library.tag_list.get_untracked();
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0].name, "Later");
        EXPECT_EQ(tags[0].count, 1u);
        (void)keys;
    });
}

TEST(TimelineView, RefreshLineSearchAndReveal)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        Timeline timeline{env};
        EXPECT_FALSE(env.find("refresh-progress"));
        env.library.refresh_progress.set(vozidero::RefreshProgress{1, 3});
        env.settle();
        EXPECT_EQ(env.text("refresh-progress"), "Refreshing 1 of 3…");
        // Reaching the total does not hide the line; it goes only when the progress itself is
        // cleared.
        env.library.refresh_progress.set(vozidero::RefreshProgress{3, 3});
        env.settle();
        EXPECT_EQ(env.text("refresh-progress"), "Refreshing 3 of 3…");
        env.library.refresh_progress.set(std::nullopt);
        env.settle();
        EXPECT_FALSE(env.find("refresh-progress"));

        // Search edits after the build reach the scene unchanged.
        timeline.toolbar.search.set(" rust ");
        env.settle();
        EXPECT_EQ(env.scene.search.get_untracked(), " rust ");

        // A selected article among the rows is scrolled into view.
        env.scene.timeline.set({article(1, "a", false, false), article(2, "b", false, false),
                                article(3, "c", false, false)});
        env.settle();
        // Forgets earlier updates, so a scroll found below must come from the selection.
        env.ft.fake.clear_calls();
        // Selection goes by key and scrolling by row index: key 3 is the third article, hence
        // ScrollToRow(2).
        env.scene.selected.set(3);
        env.settle();
        bool scrolled = false;
        for (const std::string& call : env.ft.fake.calls_named("update_native"))
            scrolled = scrolled || call.ends_with("ScrollToRow(2))");
        EXPECT_TRUE(scrolled);
    });
}

TEST(TimelineView, StandInsForTheWindowToolbarEditTheSearchAndRunTheCommands)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        seed_articles("https://a.example/feed", "A", 2, 100);
        const vozidero_app::ToolbarState toolbar = vozidero_app::provide_toolbar_state();
        vozidero::select_scope(0, 0);
        env.build(fallback_search_field());
        env.build(fallback_toolbar_buttons());
        env.send(env.get("search"), zezi::ev::TextChanged{"fish"});
        EXPECT_EQ(toolbar.search.get_untracked(), "fish");
        // The other direction: after typing has reached the state, a change of the state must
        // reach the field.
        toolbar.search.set("");
        env.settle();
        EXPECT_EQ(env.text("search"), "");
        // Without this check the loop below would pass on an empty list.
        ASSERT_EQ(env.scene.timeline.get_untracked().size(), 2u);

        env.send(env.get("mark-all-read"), zezi::ev::Click{});
        for (const ArticleRow& row : env.scene.timeline.get_untracked()) EXPECT_TRUE(row.is_read);
        // The unread count belongs to the library and the rows to the scene, so both are checked
        // after the one click.
        EXPECT_EQ(env.library.unread_count.get_untracked(), 0u);
        ASSERT_TRUE(env.find("refresh"));
    });
}

}  // namespace
}  // namespace vozidero_views::test
