// The timeline, the counters and the reading actions against a seeded store.

#include "duro_vereveza/owner.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

const std::string kA = "https://a.example/feed";
const std::string kB = "https://b.example/feed";

vozidero_feed::ArticleDraft entry(std::string guid, std::int64_t published, std::string title,
                                  std::optional<std::string> body = std::nullopt)
{
    vozidero_feed::ArticleDraft d;
    d.guid = std::move(guid);
    d.published = published;
    d.title = std::move(title);
    d.content_html = std::move(body);
    return d;
}

// Search and the folder and tag scopes go through the articles' relations, which
// the container answers only once they are wired.
bool relations_wired()
{
    return zp::catalog_relation(zp::take_query_catalog(container()), "articles", "body").has_value();
}

std::int64_t a(int n) { return article_key(kA, std::to_string(n)); }
std::int64_t b(int n) { return article_key(kB, std::to_string(n)); }

class Scene : public ::testing::Test {
protected:
    template <class F>
    void run(F&& body)
    {
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            ASSERT_TRUE(model_store_handle());
            with_store([](zp::ModelContainer& c) {
                const auto fa = ensure_feed(c, kA, "Feed A", std::nullopt);
                const auto fb = ensure_feed(c, kB, "Feed B", std::nullopt);
                std::vector<vozidero_feed::ArticleDraft> as{entry("1", 100, "Rusty gears"), entry("2", 300, "Alpha news"),
                                                            entry("3", 500, "Beta", "<p>gearbox inside</p>")};
                std::vector<vozidero_feed::ArticleDraft> bs{entry("1", 200, "Other"), entry("2", 400, "Quoted \"x\"")};
                insert_new_articles(c, fa, kA, as);
                insert_new_articles(c, fb, kB, bs);
                update_read(c, a(1), true);
                update_starred(c, b(1), true);
            });
            loop.run_until_idle();
            NewsScene scene = dv::with_owner(dv::root_owner(), [] {
                NewsScene s = news_scene_new();
                dv::context_provide(s);
                return s;
            });
            loop.run_until_idle();
            body(loop, scene, library_state_get());
        });
    }

    static std::vector<std::int64_t> keys(const NewsScene& scene)
    {
        std::vector<std::int64_t> out;
        for (const auto& row : scene.timeline.get_untracked()) out.push_back(row.key);
        return out;
    }

    TempHome home;
};

TEST(SearchMatchText, WordsArePhrasesAndTheLastAPrefix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"alpha beta", "\"alpha\" \"beta\"*"},
        {"  al\"pha\u3000\u00a0be\tta  ", "\"alpha\" \"be\" \"ta\"*"},
        {"\"\" \"", "\"\""},
        {"x", "\"x\"*"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(search_match_text(in), out);
    }
}

TEST_F(Scene, EachScopeListsItsArticlesNewestFirst)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{1, 0}));
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), a(2), b(1)}));
        struct Case {
            Scope scope;
            std::vector<std::int64_t> keys;
        };
        const Case cases[] = {
            {{0, 0}, {a(3), b(2), a(2), b(1), a(1)}},
            {{3, 0}, {b(1)}},
            {{4, feed_key(kA)}, {a(3), a(2), a(1)}},
            {{4, feed_key(kB)}, {b(2), b(1)}},
            {{2, 0}, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.scope.kind);
            select_scope(c.scope.kind, c.scope.key);
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), c.keys);
        }
        const auto rows = scene.timeline.get_untracked();
        (void)rows;
        select_scope(0, 0);
        loop.run_until_idle();
        EXPECT_EQ(scene.timeline.get_untracked()[0].feed_title, "Feed A");
        EXPECT_EQ(scene.timeline.get_untracked()[0].feed, feed_key(kA));
    });
}

TEST_F(Scene, SearchStripsQuotesAndMatchesTheLastWordAsAPrefix)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        if (!relations_wired()) GTEST_SKIP() << "the container does not wire relations yet";
        select_scope(0, 0);
        struct Case {
            const char* search;
            std::vector<std::int64_t> keys;
        };
        const Case cases[] = {
            {"rus", {a(1)}},
            {"\"alpha\" new", {a(2)}},
            {"gear", {a(3), a(1)}},  // the body of a(3) holds "gearbox"
            {"  ", {a(3), b(2), a(2), b(1), a(1)}},
            {"\"", {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.search);
            set_search_text(c.search);
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), c.keys);
            EXPECT_EQ(container().error.get_untracked(), std::nullopt);
        }
    });
}

TEST_F(Scene, AtMostFiveHundredRows)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        with_store([](zp::ModelContainer& c) {
            std::vector<vozidero_feed::ArticleDraft> many;
            for (int i = 0; i < 510; ++i) many.push_back(entry("m" + std::to_string(i), 1000 + i, "Many"));
            insert_new_articles(c, feed_key(kB), kB, many);
        });
        // Nothing shown watches the new rows: another write brings the drain that
        // flushes them.
        state.status.set("");
        loop.run_until_idle();
        ASSERT_EQ(scene.timeline.get_untracked().size(), 500u);
        EXPECT_EQ(scene.timeline.get_untracked()[0].key, article_key(kB, "m509"));
        EXPECT_EQ(state.unread_count.get_untracked(), 514u);
    });
}

TEST_F(Scene, CountsFollowAReadMarkAfterOneDrain)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        EXPECT_EQ(state.unread_count.get_untracked(), 4u);
        EXPECT_EQ(state.starred_count.get_untracked(), 1u);
        ASSERT_EQ(state.feed_list.get_untracked().size(), 2u);
        EXPECT_EQ(state.feed_list.get_untracked()[0].unread, 2u);
        set_read(a(2), true);
        EXPECT_EQ(state.unread_count.get_untracked(), 4u);  // not yet
        loop.run_until_idle();
        EXPECT_EQ(state.unread_count.get_untracked(), 3u);
        EXPECT_EQ(state.feed_list.get_untracked()[0].unread, 1u);
        // Read in All Unread, so kept listed until the scope changes.
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), a(2), b(1)}));
        set_read(a(2), true);
        EXPECT_EQ(scene.kept_read.get_untracked().size(), 1u);
        select_scope(1, 0);
        loop.run_until_idle();
        EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3), b(2), b(1)}));
        set_starred(a(3), true);
        loop.run_until_idle();
        EXPECT_EQ(state.starred_count.get_untracked(), 2u);
    });
}

TEST_F(Scene, OpeningMarksReadAndClosingClearsTheSelection)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState&) {
        open_article(a(3));
        loop.run_until_idle();
        EXPECT_TRUE(scene.reader_open.get_untracked());
        ASSERT_TRUE(scene.reader.get_untracked());
        EXPECT_EQ(scene.reader.get_untracked()->body_html, "<p>gearbox inside</p>");
        EXPECT_EQ(scene.reader.get_untracked()->feed_title, "Feed A");
        EXPECT_TRUE(scene.reader.get_untracked()->is_read);
        toggle_read(a(3));
        loop.run_until_idle();
        EXPECT_FALSE(scene.reader.get_untracked()->is_read);
        scene.reader_open.set(false);
        loop.run_until_idle();
        EXPECT_EQ(scene.selected.get_untracked(), std::nullopt);
        EXPECT_EQ(scene.reader.get_untracked(), std::nullopt);
    });
}

TEST_F(Scene, NextUnreadWrapsThenFallsBackToTheStoreThenGivesUp)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        select_scope(0, 0);
        loop.run_until_idle();
        // Timeline: a3 b2 a2 b1 a1(read). Select b1: nothing unread after it, so wrap to a3.
        scene.selected.set(b(1));
        EXPECT_TRUE(next_unread());
        EXPECT_EQ(scene.selected.get_untracked(), a(3));
        loop.run_until_idle();
        with_store([](zp::ModelContainer& c) { set_read_in_scope(c, 0, 0, true); });
        loop.run_until_idle();
        with_store([](zp::ModelContainer& c) { update_read(c, a(2), false); });
        select_scope(3, 0);
        loop.run_until_idle();
        EXPECT_TRUE(next_unread());  // not in Starred: found by the store in All Unread
        EXPECT_EQ(scene.scope.get_untracked(), (Scope{1, 0}));
        EXPECT_EQ(scene.selected.get_untracked(), a(2));
        loop.run_until_idle();
        const Scope before = scene.scope.get_untracked();
        EXPECT_FALSE(next_unread());
        EXPECT_EQ(state.status.get_untracked(), "No unread articles");
        EXPECT_EQ(scene.scope.get_untracked(), before);
        EXPECT_EQ(scene.selected.get_untracked(), a(2));
    });
}

TEST_F(Scene, MarkingAFeedReadMarksWhatTheSearchHides)
{
    run([&](ManualLoop& loop, const NewsScene& scene, const LibraryState& state) {
        select_scope(4, feed_key(kA));
        if (relations_wired()) {
            set_search_text("beta");
            loop.run_until_idle();
            EXPECT_EQ(keys(scene), (std::vector<std::int64_t>{a(3)}));
        }
        mark_scope_read(true);
        loop.run_until_idle();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = ? AND is_read = 0", {V::Int(feed_key(kA))}), 0);
        EXPECT_EQ(state.unread_count.get_untracked(), 2u);
        mark_feed_read(feed_key(kB), true);
        loop.run_until_idle();
        EXPECT_EQ(state.unread_count.get_untracked(), 0u);
    });
}

TEST_F(Scene, FolderStatusAndSubscriptionTexts)
{
    run([&](ManualLoop&, const NewsScene&, const LibraryState& state) {
        EXPECT_EQ(create_folder("News"), folder_key("News"));
        EXPECT_EQ(state.status.get_untracked(), "Created folder \u201cNews\u201d");
        EXPECT_EQ(create_folder("News"), folder_key("News"));
        subscribe("   ");
        EXPECT_EQ(state.status.get_untracked(), "Created folder \u201cNews\u201d");
    });
}

TEST(SceneLookup, NoWindowStopsTheAction)
{
    TempHome home;
    on_fresh_thread([] {
        ManualLoop loop;
        EXPECT_THROW(select_scope(0, 0), zezi::Panic);
        EXPECT_THROW(next_unread(), zezi::Panic);
        set_starred(1, true);  // needs no scene
        // Store not open: no container, so no subscription.
        subscribe("example.org");
        EXPECT_EQ(library_state_get().status.get_untracked(), "Could not add the subscription.");
        EXPECT_EQ(create_folder("x"), std::nullopt);
    });
}

}  // namespace
}  // namespace vozidero::test
