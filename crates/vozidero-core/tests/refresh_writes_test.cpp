// How a refresh's articles reach the file: many feeds to a transaction, a flush's
// worth at a time, and out of the model store once written.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform_http_testing/loopback_server.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero::test {
namespace refresh_writes {
namespace {

namespace lb = zezi_platform::http::testing;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;

constexpr std::string_view kFeed = "https://a.example/feed";

vozidero_feed::ArticleDraft draft(std::string guid)
{
    vozidero_feed::ArticleDraft d;
    d.guid = std::move(guid);
    d.title = "Title of " + d.guid;
    d.content_html = "<p>Body</p>";
    return d;
}

// `items` items with bodies, of feed `feed`.
std::string document(int feed, int items)
{
    std::string out = fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                                  "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
                                  "<title>Feed {}</title>",
                                  feed);
    for (int i = 1; i <= items; ++i)
        out += fmt::format("<item><guid>item-{0}</guid><title>Item {0}</title><description>Text {0}</description>"
                           "<content:encoded><![CDATA[<p>Body {0}</p>]]></content:encoded></item>",
                           i);
    return out + "</channel></rss>";
}

// Runs posted work until the refresh has ended (bounded by the loop's waits).
void finish(ManualLoop& loop, const LibraryState& state)
{
    for (int i = 0; i < 2000 && state.refresh_progress.get_untracked(); ++i) {
        loop.run_until_idle();
        if (state.refresh_progress.get_untracked()) loop.wait_for_pending(1);
    }
    loop.run_until_idle();
}

// A document's entries whose rows still wait to be written are no new articles
// (and the person's marks on them stay), while one whose removal waits is new
// again: the probe of stored articles counts the pending writes as the file will
// hold them once they are written, without writing them first.
TEST(RefreshWrites, PendingWritesCountAsTheFileWillHoldThem)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        const auto a = draft("a");
        const std::int64_t key = article_key(kFeed, "a");
        with_store([&](zp::ModelContainer& c) { ensure_feed(c, kFeed, "Feed", std::nullopt); });
        loop.run_until_idle();
        const struct Case {
            const char* name;
            bool stored_first;  // written to the file before the change below
            bool remove;        // the article is removed, else marked read
            std::uint64_t created;
            std::int64_t read;
        } cases[] = {
            {"inserted and marked read, both waiting", false, false, 0, 1},
            {"stored, then its removal waiting", true, true, 1, 0},
        };
        for (const Case& t : cases) {
            SCOPED_TRACE(t.name);
            with_store([&](zp::ModelContainer& c) {
                delete_articles(c, std::span(&key, 1));
                flush_pending(c);
                ASSERT_EQ(insert_new_articles(c, feed_key(kFeed), kFeed, std::span(&a, 1)), 1u);
                if (t.stored_first) flush_pending(c);
                if (t.remove)
                    delete_articles(c, std::span(&key, 1));
                else
                    update_read(c, key, true);
                ASSERT_TRUE(zp::writes_pending(c));
                EXPECT_EQ(insert_new_articles(c, feed_key(kFeed), kFeed, std::span(&a, 1)), t.created);
            });
            loop.run_until_idle();
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 1);
            EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 1);
            EXPECT_EQ(count_of("SELECT is_read FROM articles"), t.read);
        }
    });
}

// A refresh writes its feeds a flush's worth to a transaction: on a refresh clock
// that never moves, only the rows waiting end a loop task's writes, so no flush
// holds more rows than a flush takes and a step of a feed or two (100 articles
// with their bodies and the feed's row each: two writers of held results may
// take a step in one task), and there are few flushes for the feeds' steps of 100;
// every article is stored, and those written leave the model store.
TEST(RefreshWrites, ManyFeedsGoToATransactionAFlushsWorthAtATime)
{
    constexpr int kFeeds = 4;
    constexpr int kItems = 700;
    constexpr std::size_t kStepRows = 2 * 100 + 1;
    constexpr std::size_t kMostRows = kFlushBatchRows + 2 * kStepRows;
    constexpr std::size_t kRows = kFeeds * (2 * kItems + 1);
    TempHome home;
    lb::LoopbackServer server;
    for (int f = 1; f <= kFeeds; ++f) server.on(fmt::format("/{}", f), lb::reply(200, document(f, kItems)));
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) {
            for (int f = 1; f <= kFeeds; ++f)
                ensure_feed(c, server.url(fmt::format("/{}", f)), "Untitled", std::nullopt);
        });
        loop.run_until_idle();
        std::vector<std::size_t> rows_per_flush;
        with_store([&](zp::ModelContainer& c) {
            c.flush_listeners.borrow_mut()->push_back([&](zp::ModelContainer&, std::span<const zp::Statement> done) {
                const auto articles = std::count_if(done.begin(), done.end(), [](const zp::Statement& s) {
                    return s.sql.starts_with("INSERT INTO articles ") ||
                           s.sql.starts_with("INSERT INTO article_bodies ") || s.sql.starts_with("UPDATE feeds ");
                });
                if (articles > 0) rows_per_flush.push_back(static_cast<std::size_t>(articles));
            });
        });
        const auto frozen = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
        set_refresh_clock([frozen] { return frozen; });
        refresh_all();
        finish(loop, state);
        set_refresh_clock({});
        EXPECT_EQ(state.status.get_untracked(), fmt::format("Refreshed {} feeds", kFeeds));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kFeeds * kItems);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), kFeeds * kItems);
        EXPECT_LE(rows_per_flush.size(), kRows / (kFlushBatchRows / 2));
        EXPECT_LE(*std::max_element(rows_per_flush.begin(), rows_per_flush.end()), kMostRows);
        with_store([&](zp::ModelContainer& c) {
            EXPECT_LT(zm::row_count(zp::store_map_get<Article>(c)), 2 * kFlushBatchRows);
            EXPECT_LT(zm::row_count(zp::store_map_get<ArticleBody>(c)), 2 * kFlushBatchRows);
            c.flush_listeners.borrow_mut()->pop_back();
        });
    });
}

// A feed of articles of 50 kB is written over several flushes, each of about a
// flush's worth of text and a step, where a flush's worth of their rows would be
// all of it at once.
TEST(RefreshWrites, AFeedOfBigArticlesGoesToSeveralFlushesByItsText)
{
    constexpr int kItems = 200;
    constexpr std::size_t kBody = 50 * 1000;
    constexpr std::size_t kStepText = std::size_t{1} << 20;
    static_assert(2 * kItems < kFlushBatchRows);
    TempHome home;
    lb::LoopbackServer server;
    std::string doc = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big</title>";
    for (int i = 1; i <= kItems; ++i)
        doc += fmt::format("<item><guid>big-{}</guid><description>{}</description></item>", i, std::string(kBody, 'x'));
    server.on("/big", lb::reply(200, doc + "</channel></rss>"));
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        with_store([&](zp::ModelContainer& c) { ensure_feed(c, server.url("/big"), "Untitled", std::nullopt); });
        loop.run_until_idle();
        std::vector<std::size_t> text_per_flush;
        with_store([&](zp::ModelContainer& c) {
            c.flush_listeners.borrow_mut()->push_back([&](zp::ModelContainer&, std::span<const zp::Statement> done) {
                std::size_t text = 0;
                for (const zp::Statement& s : done)
                    if (s.sql.starts_with("INSERT INTO articles "))
                        for (const zp::SqlValue& v : s.values)
                            if (const std::string* t = v.as_text()) text += t->size();
                if (text > 0) text_per_flush.push_back(text);
            });
        });
        const auto frozen = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
        set_refresh_clock([frozen] { return frozen; });
        refresh_all();
        finish(loop, state);
        set_refresh_clock({});
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), kItems);
        EXPECT_GE(text_per_flush.size(), kItems * kBody / (kFlushBatchRows * kRowOfText + kStepText));
        EXPECT_LE(*std::max_element(text_per_flush.begin(), text_per_flush.end()),
                  kFlushBatchRows * kRowOfText + kStepText);
        with_store([&](zp::ModelContainer& c) { c.flush_listeners.borrow_mut()->pop_back(); });
    });
}

// A flush's worth is kFlushBatchRows rows waiting, a feed's row weighing ten (its
// sidebar row and counts follow it once written) and new articles' text one each
// kRowOfText.
TEST(RefreshWrites, AFlushsWorthWeighsAFeedsRowAsTenRows)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        constexpr int kFeeds = kFlushBatchRows / 10;
        with_store([&](zp::ModelContainer& c) {
            for (int f = 0; f < kFeeds; ++f) ensure_feed(c, fmt::format("https://{}.example/", f), "F", std::nullopt);
            flush_pending(c);
        });
        loop.run_until_idle();
        constexpr int kArticles = kFlushBatchRows / 2;  // each with its body
        // Articles whose bodies weigh 8 rows: 10 with their own two rows, and the
        // feed's row with them.
        constexpr std::size_t kBigBody = 8 * kRowOfText;
        constexpr int kBigArticles = kFlushBatchRows / 10 - 1;
        const struct Case {
            const char* name;
            int feeds;         // feed rows changed
            int articles;      // articles inserted without a title, each with its body
            std::size_t body;  // of each article
            bool full;
        } cases[] = {
            {"a feed short of a flush's worth", kFeeds - 1, 0, 1, false},
            {"a flush's worth of feeds", kFeeds, 0, 1, true},
            // The feed's row changes with its articles: it weighs in with them.
            {"an article short of a flush's worth", 0, kArticles - 6, 1, false},
            {"a flush's worth of articles", 0, kArticles - 5, 1, true},
            {"half of each", kFeeds / 2, kArticles / 2, 1, true},
            {"a big article short of a flush's worth", 0, kBigArticles - 1, kBigBody, false},
            {"a flush's worth of big articles", 0, kBigArticles, kBigBody, true},
        };
        for (const Case& t : cases) {
            SCOPED_TRACE(t.name);
            with_store([&](zp::ModelContainer& c) {
                for (int f = 0; f < t.feeds; ++f)
                    record_fetch_failure(c, feed_key(fmt::format("https://{}.example/", f)), t.name);
                std::vector<vozidero_feed::ArticleDraft> drafts;
                for (int i = 0; i < t.articles; ++i) {
                    drafts.push_back(draft(fmt::format("{}-{}", t.name, i)));
                    drafts.back().title.reset();
                    drafts.back().content_html = std::string(t.body, 'x');
                }
                insert_new_articles(c, feed_key("https://0.example/"), "https://0.example/", drafts);
                EXPECT_EQ(flush_batch_full(c), t.full);
                flush_pending(c);
            });
            loop.run_until_idle();
        }
        // Text noted for rows no flush told of (written as a store closed) holds
        // no writer back once nothing waits.
        with_store([&](zp::ModelContainer& c) {
            news_store_get()->pending_article_text = 2 * kFlushBatchRows * kRowOfText;
            EXPECT_FALSE(flush_batch_full(c));
        });
    });
}

}  // namespace
}  // namespace refresh_writes
}  // namespace vozidero::test
