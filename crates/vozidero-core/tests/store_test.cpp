// Keys, local midnight, opening the article store, its writes and the query plans
// of its counts and timelines, against real SQLite files under a private HOME.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero::test {
namespace {

using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;
using V = zp::SqlValue;

// The literals pin the hash itself. Keys serve as row ids in the database, as the look-ups by
// `feed_key` and `article_key` further down show, so a changed hash would no longer find rows that
// an earlier run stored.
TEST(StableKey, KeysOfEmptyTexts)
{
    EXPECT_EQ(feed_key(""), 0x4723A4E6C008D4A3);
    EXPECT_EQ(folder_key(""), 0x40901BA2DDABB21B);
    EXPECT_EQ(tag_key(""), 0x5BEE7629A3B7D4E1);
    EXPECT_EQ(article_key("", ""), 0x3447DE10574DC258);
    // Texts are keyed exactly as they stand: a difference in case or a leading space gives another
    // key, and so another tag or folder.
    EXPECT_NE(tag_key("News"), tag_key("news"));
    EXPECT_NE(folder_key("a"), folder_key(" a"));
    EXPECT_GT(feed_key("https://example.org/feed"), 0);
}

// `time` and `midnight` are Unix seconds; `midnight` is the first second of the local day that
// holds `time` under the zone rule `tz`.
struct MidnightCase {
    const char* tz;
    std::int64_t time;
    std::int64_t midnight;
};

TEST(LocalMidnight, PosixRules)
{
    // POSIX rule strings carry their own offsets and change dates, so the results do not depend on
    // an installed zone database. Their sign counts west of Greenwich, so `CET-1` is one hour
    // ahead of UTC. In the first row 1700000000 - 80000 = 1699920000, and 80000 s is 22:13:20. The
    // two CET rows need different offsets, 3600 s in November and 7200 s in July, so the offset
    // must be that of the day asked about.
    const MidnightCase cases[] = {
        {"UTC0", 1700000000, 1699920000},                           // 2023-11-14 22:13 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, 1699916400},     // 23:13 CET; 00:00 CET
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1689811200, 1689804000},     // 2023-07-20 02:00 CEST
        {"EST5EDT,M3.2.0,M11.1.0", 1699920000, 1699851600},         // 2023-11-13 19:00 EST
        // Clocks jump from 00:00 to 01:00 on 2018-11-04: the day begins at 01:00
        // daylight time, which is 03:00 UTC.
        {"<-03>3<-02>,M11.1.0/0,M2.3.0/0", 1541343600, 1541300400},  // 2018-11-04 12:00 local
        // Clocks go back from 00:00 to 23:00 on 2019-02-17: the day begins at the
        // second midnight, 03:00 UTC.
        {"<-03>3<-02>,M11.1.0/0,M2.3.0/0", 1550415600, 1550372400},  // 2019-02-17 12:00 local
    };
    // The zone is state of the whole process: `tzset` makes the C library read the changed TZ,
    // which `localtime_r` need not do by itself. The last zone stays set when the test ends.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.time));
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(local_midnight(c.time), c.midnight);
    }
}

TEST(OpenStore, CreatesTheDatabaseUnderHomeAndDeletesTheOlderFiles)
{
    TempHome home;
    const auto folder = home.dir.path() / ".marrowby-vellis";
    // The folder is made beforehand so that the older files can be written into it; `open_store`
    // therefore also meets a folder that already exists.
    std::filesystem::create_directories(folder);
    for (const char* old : {"vellis.sqlite3", "vellis.sqlite3-wal", "vellis.sqlite3-shm"})
        std::ofstream(folder / old) << "old";
    on_fresh_thread([&] {
        ManualLoop loop;
        EXPECT_FALSE(model_store_handle());
        // `with_store` tells by its result whether a store is open, so callers can use it before
        // `open_store` and after a failed open.
        EXPECT_FALSE(with_store([](zp::ModelContainer&) {}));
        open_store();
        EXPECT_TRUE(model_store_handle());
        EXPECT_EQ(model_store_handle()->depth(), kUndoDepth);
        EXPECT_TRUE(with_store([](zp::ModelContainer&) {}));
        // An empty status is the sign of a successful open; a failure puts its message there, as
        // the next test checks.
        EXPECT_EQ(library_state_get().status.get_untracked(), "");
        EXPECT_EQ(count_of("SELECT count(*) FROM sqlite_master WHERE name IN "
                           "('folders', 'feeds', 'articles', 'article_bodies', 'tags', 'article_tags')"),
                  6);
        EXPECT_EQ(text_of("PRAGMA journal_mode"), "wal");
        // Apart from the journal mode, which WAL records in the file, these settings belong to one
        // connection. They are read through the container's own driver by `rows_of`; a second
        // connection to the same file would report its own values.
        EXPECT_EQ(count_of("PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(count_of("PRAGMA temp_store"), 2);   // MEMORY
        // A negative cache size counts KiB instead of pages, so this is 4 MiB whatever the page
        // size.
        EXPECT_EQ(count_of("PRAGMA cache_size"), -4096);
        // This limit is in bytes: 64 << 20 = 67108864, or 64 MiB.
        EXPECT_EQ(count_of("PRAGMA journal_size_limit"), 64 << 20);
    });
    EXPECT_TRUE(std::filesystem::exists(home.database()));
    for (const char* old : {"vellis.sqlite3", "vellis.sqlite3-wal", "vellis.sqlite3-shm"})
        EXPECT_FALSE(std::filesystem::exists(folder / old)) << old;
}

TEST(OpenStore, FailureIsReportedAndLeavesTheStoreClosed)
{
    TempHome home;
    // A plain file under the folder's name means the folder can be neither created nor used, which
    // makes the open fail without relying on permissions, which root would pass.
    std::ofstream(home.dir.path() / ".marrowby-vellis") << "a file, not a folder";
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        const std::string status = library_state_get().status.get_untracked();
        // Just the fixed start of the message is compared, since the reason after it can differ
        // between systems.
        EXPECT_TRUE(status.starts_with("Could not open the article store: ")) << status;
        EXPECT_FALSE(model_store_handle());
        EXPECT_FALSE(with_store([](zp::ModelContainer&) {}));
    });
}

// Without HOME the store folder is in the shared temporary folder: made there, or
// found there from an earlier run, it ends private, and the store opens.
TEST(OpenStore, WithoutHomeTheFolderInTheTemporaryFolderIsPrivate)
{
    zp::testing::TempDir tmp;
    ::unsetenv("HOME");
    // The mode of the folder an earlier run left, or -1 for none.
    for (const int earlier : {-1, 0700, 0755, 0701, 0770, 0777}) {
        ::testing::Message trace;
        if (earlier < 0)
            trace << "no earlier folder";
        else
            trace << "an earlier folder of mode " << std::oct << earlier;
        SCOPED_TRACE(trace);
        // A round gets a temporary folder of its own, so it cannot find the store folder of the
        // round before. The name is the mode in decimal: 0755 gives "493", and the round without
        // an earlier folder gives "-1".
        const auto shared = tmp.path() / std::to_string(earlier);
        std::filesystem::create_directory(shared);
        ::setenv("TMPDIR", shared.c_str(), 1);
        const auto folder = shared / ".marrowby-vellis";
        // The path is checked before anything is opened: without HOME, `store_folder` must follow
        // TMPDIR, or the rest of the round would look at the wrong folder.
        EXPECT_EQ(store_folder(), folder);
        if (earlier >= 0) {
            std::filesystem::create_directory(folder);
            // The mode is set by a separate `chmod` because the process's umask takes bits away
            // from a folder at its creation; 0777 would commonly end as 0755.
            ASSERT_EQ(::chmod(folder.c_str(), mode_t(earlier)), 0);
        }
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            EXPECT_TRUE(model_store_handle());
            EXPECT_EQ(library_state_get().status.get_untracked(), "");
        });
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits of `st_mode` and keeps the nine permission bits. Modes
        // wider than 0700 must have been narrowed, not merely accepted.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(folder / "vellis2.sqlite3"));
    }
}

TEST(OpenStore, WithoutHomeAFolderOfAnotherUserIsRefused)
{
    // Changing a folder's owner to another user takes root's rights, so an ordinary run skips the
    // test instead of failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    zp::testing::TempDir tmp;
    ::unsetenv("HOME");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const auto folder = tmp.path() / ".marrowby-vellis";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        const std::string status = library_state_get().status.get_untracked();
        // Root may normally write into folders of other users, so the refusal must come from a
        // look at the owner; waiting for a permission error would not catch this case.
        EXPECT_TRUE(status.starts_with("Could not open the article store: ")) << status;
        EXPECT_FALSE(model_store_handle());
    });
    // The refusal has to come before the database is created, or a file would be left in the other
    // user's folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "vellis2.sqlite3"));
}

// A store folder in the shared temporary folder that is a link elsewhere is not
// ours: nothing is deleted through it.
TEST(OpenStore, WithoutHomeNothingIsDeletedThroughAForeignFolder)
{
    zp::testing::TempDir tmp;
    ::unsetenv("HOME");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const auto elsewhere = tmp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The file bears one of the names that `open_store` deletes from its own folder, as the first
    // test of this group shows. If the deletion followed the link, this file would be gone.
    std::ofstream(elsewhere / "vellis.sqlite3") << "not ours";
    std::filesystem::create_directory_symlink(elsewhere, tmp.path() / ".marrowby-vellis");
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_FALSE(model_store_handle());
    });
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "vellis.sqlite3"));
}

// A normal exit goes through the lifecycle's `WillTerminate`: what is still
// pending is written then, and a failure to write it is logged as an error.
TEST(OpenStore, ANormalExitWritesThePendingChanges)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        // With automatic flushing off, the new folder stays in memory, so the flush at
        // `WillTerminate` is what has to write it.
        container().auto_flush = false;
        with_store([](zp::ModelContainer& c) { ensure_folder(c, "News"); });
        EXPECT_TRUE(zp::writes_pending(container()));
        zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
        // This check must come before the count: `count_of` goes through `rows_of`, which flushes
        // first and would hide an exit that wrote nothing.
        EXPECT_FALSE(zp::writes_pending(container()));
        EXPECT_EQ(count_of("SELECT count(*) FROM folders"), 1);
    });
}

TEST(OpenStore, AFailedExitFlushIsLoggedAsAnError)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        zezi::testing::LogCapture capture;
        open_store();
        container().auto_flush = false;
        with_store([](zp::ModelContainer& c) {
            ensure_folder(c, "News");
            // `query_only` makes SQLite refuse further writes on this connection. It is switched
            // on after the folder is pending, so the exit flush has something to write and fails
            // at it.
            ASSERT_TRUE((*zp::driver_borrow_mut(c))->execute("PRAGMA query_only = ON", {}));
        });
        zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillTerminate);
        // Exactly one error is expected over the whole capture, so an error logged while opening,
        // or a second report of the same failed flush, would also fail the test.
        EXPECT_EQ(capture.count(zezi::LogLevel::Error), 1u);
        EXPECT_TRUE(capture.contains("the article store could not write its changes at exit ("));
    });
}

TEST(OpenStore, SecondOpenOfTheSameFileKeepsTheRows)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        with_store([](zp::ModelContainer& c) { ensure_feed(c, "https://a.example/feed", "A", std::nullopt); });
        // The flush puts the feed into the file before this thread and its loop end; the second
        // thread then has nothing but the file to read it from.
        flush_pending(container());
    });
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 1);
    });
}

TEST(OpenStore, DeletingAFeedAfterReopeningTakesItsStoredArticles)
{
    TempHome home;
    const std::string url = "https://a.example/feed";
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        with_store([&](zp::ModelContainer& c) {
            const auto feed = ensure_feed(c, url, "A", std::nullopt);
            // Two entries with one text between them: the second has no content, so it gets an
            // article row but no body row, and the delete must cope with both kinds.
            std::vector<vozidero_feed::ArticleDraft> entries(2);
            entries[0].guid = "1";
            entries[0].content_html = "<p>one</p>";
            entries[1].guid = "2";
            insert_new_articles(c, feed, url, entries);
            set_article_tag(c, article_key(url, "1"), ensure_tag(c, "T"), true);
            flush_pending(c);
        });
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 1);
    });
    // Nothing of the feed is in the new model store: the delete finds its rows.
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        with_store([&](zp::ModelContainer& c) {
            // The feed is named by its key alone, computed again from the address, so the
            // articles, the body and the tag link must be found in the database and not among rows
            // held in memory.
            delete_feed(c, feed_key(url));
            flush_pending(c);
            // A failed write shows up in the container's `error`, not as a result of the flush
            // here, so it is read before the counts.
            EXPECT_EQ(c.error.get_untracked(), std::nullopt);
        });
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_tags"), 0);
        // Deleting the feed takes the link between article and tag but leaves the tag itself, even
        // when no article carries it any more.
        EXPECT_EQ(count_of("SELECT count(*) FROM tags"), 1);
    });
}

class StoreWrites : public ::testing::Test {
protected:
    void SetUp() override {}
    template <class F>
    void run(F&& body)
    {
        // The assertion returns from this lambda when the store did not open, so `body` is not run
        // on a missing container. HOME is set when the fixture is built and its folder outlives
        // the thread.
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            ASSERT_TRUE(model_store_handle());
            body(container());
        });
    }
    TempHome home;
};

// An empty `published` stands for an entry without a date, an empty `content` for one without
// text; by default an entry is dated 1000 and has no text.
vozidero_feed::ArticleDraft draft(std::string guid, std::optional<std::int64_t> published = 1000,
                                  std::optional<std::string> content = std::nullopt)
{
    vozidero_feed::ArticleDraft d;
    d.guid = std::move(guid);
    // The title is built from `d.guid` because the parameter `guid` has just been moved from.
    d.title = "Title " + d.guid;
    d.published = published;
    d.content_html = std::move(content);
    return d;
}

// `count` feeds, the f-th with `articles(f)` articles published a second apart;
// returns the feeds' keys.
template <class ArticlesOf>
std::vector<std::int64_t> seed_feeds(zp::ModelContainer& c, int count, ArticlesOf articles)
{
    // Feed f gets the times 1700000000 + f * 100 + i, so article 5 of feed 1 is at 1700000105.
    // With at most 100 articles a feed the ranges do not overlap, and a time bound can single out
    // a feed. The guids repeat between feeds; the address in `article_key` keeps their keys apart.
    std::vector<std::int64_t> feeds;
    for (int f = 0; f < count; ++f) {
        const std::string url = "https://site" + std::to_string(f) + ".example/feed";
        feeds.push_back(ensure_feed(c, url, "Feed", std::nullopt));
        std::vector<vozidero_feed::ArticleDraft> entries;
        for (int i = 0; i < articles(f); ++i) entries.push_back(draft(std::to_string(i), 1'700'000'000 + f * 100 + i));
        insert_new_articles(c, feeds.back(), url, entries);
    }
    return feeds;
}

TEST_F(StoreWrites, FoldersArePlacedAfterTheLastAndFoundAgainByName)
{
    run([](zp::ModelContainer& c) {
        const auto first = ensure_folder(c, "News");
        EXPECT_EQ(first, folder_key("News"));
        EXPECT_EQ(ensure_folder(c, "News"), first);
        EXPECT_NE(ensure_folder(c, "news"), first);
        EXPECT_NE(ensure_folder(c, " News"), first);
        EXPECT_EQ(count_of("SELECT count(*) FROM folders"), 3);
        EXPECT_EQ(rows_of("SELECT position FROM folders WHERE id = ?", {V::Int(first)})[0][0], V::Real(1.0));
        // The counts above have flushed the three folders, so the UPDATE meets stored rows. The
        // highest position is now 4.5 and the next folder lands at 4.5 + 1 = 5.5; counting the
        // folders would have given 4.
        zp::container_execute(c, "UPDATE folders SET position = 4.5 WHERE name = ' News'").value();
        const auto next = ensure_folder(c, "Later");
        EXPECT_EQ(rows_of("SELECT position FROM folders WHERE id = ?", {V::Int(next)})[0][0], V::Real(5.5));
    });
}

TEST_F(StoreWrites, FeedsKeepTitleAndFolderWhenSubscribedAgain)
{
    run([](zp::ModelContainer& c) {
        const auto folder = ensure_folder(c, "Tech");
        const auto key = ensure_feed(c, "https://a.example/feed", "A", folder);
        EXPECT_EQ(key, feed_key("https://a.example/feed"));
        // Subscribing again returns the same key and ignores the new title and the missing folder,
        // so it cannot undo a placement or a title already stored.
        EXPECT_EQ(ensure_feed(c, "https://a.example/feed", "Other", std::nullopt), key);
        const auto rows = rows_of("SELECT title, folder, position FROM feeds");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], V::Text("A"));
        EXPECT_EQ(rows[0][1], V::Int(folder));
        EXPECT_EQ(rows[0][2], V::Real(1.0));
        EXPECT_EQ(ensure_tag(c, "x"), tag_key("x"));
        EXPECT_EQ(ensure_tag(c, "x"), tag_key("x"));
        EXPECT_EQ(count_of("SELECT count(*) FROM tags"), 1);
    });
}

TEST_F(StoreWrites, StoredEntriesAreSkippedAndBodiesOnlyForContent)
{
    run([](zp::ModelContainer& c) {
        const std::string url = "https://a.example/feed";
        const auto feed = ensure_feed(c, url, "A", std::nullopt);
        // The time is taken before the insert to give a lower bound for the one the undated entry
        // receives.
        const std::int64_t before = now_unix_seconds();
        // The three entries cover content, empty content without a date, and no content. Just the
        // first one makes a body row; an empty text counts as none.
        std::vector<vozidero_feed::ArticleDraft> first{draft("1", 100, "<p>one</p>"), draft("2", std::nullopt, ""),
                                                       draft("3", 300)};
        EXPECT_EQ(insert_new_articles(c, feed, url, first), 3u);
        update_read(c, article_key(url, "1"), true);
        update_starred(c, article_key(url, "1"), true);
        // The second insert repeats the three entries, one of them altered, and adds a fourth. The
        // result counts new rows, so it is 1, and the changed title and text must not reach the
        // stored article or reset its marks.
        auto again = first;
        again[0].title = "Changed";
        again[0].content_html = "<p>changed</p>";
        again.push_back(draft("4", 400));
        EXPECT_EQ(insert_new_articles(c, feed, url, again), 1u);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 4);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 1);
        const auto one = rows_of("SELECT title, is_read, is_starred FROM articles WHERE id = ?",
                                 {V::Int(article_key(url, "1"))});
        EXPECT_EQ(one[0][0], V::Text("Title 1"));
        EXPECT_EQ(one[0][1], V::Int(1));
        EXPECT_EQ(one[0][2], V::Int(1));
        EXPECT_EQ(article_body_html(c, article_key(url, "1")), "<p>one</p>");
        EXPECT_EQ(article_body_html(c, article_key(url, "2")), std::nullopt);
        const auto two = rows_of("SELECT published_at, first_seen_at FROM articles WHERE id = ?",
                                 {V::Int(article_key(url, "2"))});
        // An entry without a date is published at the moment it was first seen, so both columns
        // hold the same second.
        EXPECT_EQ(two[0][0], two[0][1]);
        EXPECT_GE(*two[0][0].as_int(), before);
        // A body row uses its article's key as its own id, which lets a body be addressed directly
        // by the article's key.
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies WHERE id = article"), 1);
    });
}

TEST_F(StoreWrites, FetchOutcomesOfAFeed)
{
    run([](zp::ModelContainer& c) {
        const auto feed = ensure_feed(c, "https://a.example/feed", "A", std::nullopt);
        record_fetch_failure(c, feed, "server returned HTTP 404");
        auto row = rows_of("SELECT last_error, last_fetched_at FROM feeds")[0];
        EXPECT_EQ(row[0], V::Text("server returned HTTP 404"));
        EXPECT_NE(row[1], V::Null());
        // A title of blanks keeps the stored one, and a successful fetch clears the error of the
        // failure before it.
        apply_feed_metadata(c, feed, "  ", std::nullopt, "About", std::nullopt);
        row = rows_of("SELECT title, site_url, description, last_error FROM feeds")[0];
        EXPECT_EQ(row[0], V::Text("A"));
        EXPECT_EQ(row[1], V::Null());
        EXPECT_EQ(row[2], V::Text("About"));
        EXPECT_EQ(row[3], V::Null());
        // Blanks merely decide whether a title counts as given: one with other characters is
        // stored untrimmed, as the next check shows.
        apply_feed_metadata(c, feed, " New ", "https://a.example/", std::nullopt, std::nullopt);
        EXPECT_EQ(text_of("SELECT title FROM feeds"), " New ");
        // A feed that is gone is left alone.
        record_fetch_failure(c, feed_key("nope"), "x");
        update_read(c, 12345, true);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 1);
    });
}

// The plan of every count and timeline of the sidebar's scopes over a library of
// feeds with read, unread and starred articles: each finds its rows through an
// index, none walks the article table (SQLite's own choice on this data, without
// planner statistics, counted one feed's unread articles by reading all unread ones).
TEST_F(StoreWrites, CountsAndTimelinesFindTheirRowsThroughAnIndex)
{
    run([](zp::ModelContainer& c) {
        // 40 feeds of 50 articles make 2000 rows; the flush puts them in the file before the raw
        // UPDATEs mark about a third as read and a seventeenth as starred.
        const std::vector<std::int64_t> feeds = seed_feeds(c, 40, [](int) { return 50; });
        flush_pending(c);
        zp::container_execute(c, "UPDATE articles SET is_read = 1 WHERE published_at % 3 = 0").value();
        zp::container_execute(c, "UPDATE articles SET is_starred = 1 WHERE published_at % 17 = 0").value();

        const zp::QueryCatalog catalog = zp::take_query_catalog(c);
        auto plan = [&](const zp::CompileResult& compiled) {
            std::string out;
            EXPECT_TRUE(compiled.has_value());
            // A failed EXPECT lets the code go on, so this return keeps an uncompiled query from
            // being dereferenced; its empty plan then fails the checks below too.
            if (!compiled) return out;
            // SQLite gives one row for a step of the plan, with the readable description in the
            // last column. The query itself is not run.
            for (const auto& row : rows_of("EXPLAIN QUERY PLAN " + compiled->sql, compiled->params))
                if (const auto* detail = row.back().as_text()) out += *detail + "\n";
            return out;
        };
        auto count = [&](zp::Predicate p) {
            return plan(zp::build_count_select("articles", zp::query_filter(zp::Query{}, std::move(p)), catalog));
        };
        auto unread_and = [](zp::Predicate p) {
            return zp::filter_and(std::move(p), zp::Predicate(zp::Eq{"is_read", V::Int(0)}));
        };
        const std::int64_t feed = feeds[7];
        struct Case {
            const char* what;
            std::string plan;
            // The end of the index name, matched as a substring: "feed" also accepts
            // `feed_published_at`, and "is_read" also accepts `is_read_published_at`. The longer
            // names require that very index.
            const char* index;
        };
        const Case cases[] = {
            {"unread count of a feed", count(unread_and(scope_predicate(4, feed))), "feed"},
            {"article count of a feed", count(scope_predicate(4, feed)), "feed"},
            {"all unread", count(unread_and(scope_predicate(0, 0))), "is_read"},
            {"unread of today", count(unread_and(scope_predicate(2, 0))), "is_read_published_at"},
            {"starred", count(scope_predicate(3, 0)), "is_starred"},
            {"timeline of a feed", plan(zp::build_key_select("articles", timeline_query(4, feed, "", 500), catalog)),
             "feed_published_at"},
            {"All Unread timeline", plan(zp::build_key_select("articles", timeline_query(1, 0, "", 500), catalog)),
             "is_read_published_at"},
            {"Today timeline", plan(zp::build_key_select("articles", timeline_query(2, 0, "", 500), catalog)),
             "published_at"},
            {"Starred timeline", plan(zp::build_key_select("articles", timeline_query(3, 0, "", 500), catalog)),
             "is_starred"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ":\n" + k.plan);
            // SCAN also covers a walk over a whole index, so this rules out both forms. USING and
            // INDEX are looked for separately because a covering index puts the word COVERING
            // between them.
            EXPECT_EQ(k.plan.find("SCAN articles"), std::string::npos);
            EXPECT_NE(k.plan.find(std::string("SEARCH articles USING ")), std::string::npos);
            EXPECT_NE(k.plan.find(std::string("INDEX zezi_idx_articles_") + k.index), std::string::npos);
        }
    });
}

// The sidebar's first counts match each feed's articles in the store, whichever
// side (read or unread) is the smaller; a feed with nothing unread is left out.
TEST_F(StoreWrites, UnreadCountsOfTheLibraryAndOfEachFeed)
{
    run([](zp::ModelContainer& c) {
        // The feeds get 10, 11, 12 and 13 articles, 46 together, so counts credited to the wrong
        // feed would show up.
        const std::vector<std::int64_t> feeds = seed_feeds(c, 4, [](int f) { return 10 + f; });
        flush_pending(c);
        struct Case {
            const char* what;
            const char* marks;  // run after all are unread
        };
        // The bound 1700000100 is where feed 1 begins, so it marks the whole of feed 0. In "most
        // read" the times divisible by 5 stay unread: 2 in feed 0 and 3 in each other feed, 11 of
        // 46.
        const Case cases[] = {
            {"none read", ""},
            {"a few read", "UPDATE articles SET is_read = 1 WHERE published_at % 7 = 0"},
            {"all of a feed and a few more read",
             "UPDATE articles SET is_read = 1 WHERE published_at % 7 = 0 OR published_at < 1700000100"},
            {"most read", "UPDATE articles SET is_read = 1 WHERE published_at % 5 <> 0"},
            {"all read", "UPDATE articles SET is_read = 1"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            // Marks of the previous round are cleared first, so a round depends on its own UPDATE
            // alone.
            zp::container_execute(c, "UPDATE articles SET is_read = 0").value();
            if (*k.marks) zp::container_execute(c, k.marks).value();
            std::unordered_map<std::int64_t, std::uint64_t> expected;
            // Grouping the unread rows yields no row for a feed without any, so the map comparison
            // also fails if `unread_counts` lists a feed with zero. With everything read, the
            // expected map is empty.
            for (const auto& row : rows_of("SELECT feed, count(*) FROM articles WHERE is_read = 0 GROUP BY feed"))
                expected[*row[0].as_int()] = static_cast<std::uint64_t>(*row[1].as_int());
            const std::optional<UnreadCounts> counts = unread_counts(c);
            ASSERT_TRUE(counts);
            EXPECT_EQ(counts->total, static_cast<std::uint64_t>(count_of("SELECT count(*) FROM articles WHERE is_read = 0")));
            EXPECT_EQ(counts->by_feed, expected);
        }
    });
}

}  // namespace
}  // namespace vozidero::test
