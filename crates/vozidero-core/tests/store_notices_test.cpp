// What the window is told of the library file: writes that fail and the next one
// that succeeds, a library that cannot be opened, a damaged one, and changes it
// refuses for good; against real SQLite files under a private HOME.

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/store_notices.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
namespace lb = zezi_platform::http::testing;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

std::optional<Notice> shown(NoticeTopic topic)
{
    for (Notice& notice : notices_signal().get_untracked())
        if (notice.topic == topic) return std::move(notice);
    return std::nullopt;
}

std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

vozidero_feed::ArticleDraft draft(std::string guid)
{
    vozidero_feed::ArticleDraft d;
    d.guid = std::move(guid);
    d.title = "Title " + d.guid;
    d.published = 1'700'000'000;
    return d;
}

// A connection of another program to the library.
zp::PersistResult<std::unique_ptr<zp::SqliteDriver>> other_program(const TempHome& home)
{
    zp::SqliteOptions options;
    options.location = home.database();
    return zp::sqlite_open(std::move(options));
}

// Ends the turn and runs what it posts until the loop is idle, as a person waits:
// the rows beside a refusal are written a piece a loop task.
void settle(ManualLoop& loop)
{
    dv::drain_turn();
    loop.run_until_idle();
}

// One feed with three articles, stored.
std::int64_t seed(zp::ModelContainer& c, const std::string& url)
{
    const std::int64_t feed = ensure_feed(c, url, "A", std::nullopt);
    insert_new_articles(c, feed, url, std::vector{draft("1"), draft("2"), draft("3")});
    flush_pending(c);
    return feed;
}

TEST(StoreNotices, TheFaultOfAFailureInPlainWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Driver: attempt to write a readonly database in `COMMIT`", "notice_unsaved_read_only"},
        {"Driver: database or disk is full in `INSERT INTO articles`", "notice_unsaved_full"},
        {"Driver: database is locked in `BEGIN`", "notice_unsaved_locked"},
        {"Driver: disk I/O error in `COMMIT`", "notice_unsaved_other"},
        {"Driver: database disk image is malformed in `UPDATE`", "notice_damaged_detail"},
    };
    for (const auto& [error, detail] : cases) {
        SCOPED_TRACE(error);
        const Notice notice = unsaved_notice(error, "/home/a/lib.sqlite3");
        EXPECT_EQ(notice.topic, NoticeTopic::Store);
        EXPECT_EQ(notice.detail_id, detail);
        EXPECT_EQ(notice.args.front(), (NoticeArg{"path", std::string("/home/a/lib.sqlite3")}));
        EXPECT_FALSE(notice.dismissable);
        for (const NoticeArg& arg : notice.args)
            if (arg.name == "error") {
                EXPECT_EQ(arg.value, (std::variant<std::string, double>{"disk I/O error"}));
            }
    }
}

// A file system that turned read-only under the program (remounted after disk
// errors) fails the writes with the driver's I/O error: the notice still says
// read-only. Needs a file system the test may mount.
TEST(StoreNotices, AnIoErrorOnAReadOnlyFileSystemIsToldAsReadOnly)
{
    zp::testing::TempDir dir;
    const std::filesystem::path folder = dir / "library";
    std::filesystem::create_directory(folder);
    const std::string error = "Driver: disk I/O error in `COMMIT`";
    if (::mount("vozidero-test", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
    const Notice on_read_only = unsaved_notice(error, folder / "lib.sqlite3");
    ASSERT_EQ(::umount(folder.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(on_read_only.detail_id, "notice_unsaved_read_only");
    EXPECT_EQ(on_read_only.args, (std::vector<NoticeArg>{{"path", (folder / "lib.sqlite3").string()}}));

    // The same error where the folder can be written is quoted as it came.
    const Notice on_writable = unsaved_notice(error, folder / "lib.sqlite3");
    EXPECT_EQ(on_writable.detail_id, "notice_unsaved_other");
}

// A star while the library file cannot be written shows the unsaved notice with
// the reason and the file's path; the next write that succeeds takes it away.
TEST(StoreNotices, AFailedWriteIsToldUntilTheNextSuccessfulWrite)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        const std::string url = "https://a.example/feed";
        seed(c, url);
        dv::drain_turn();
        EXPECT_EQ(shown(NoticeTopic::Store), std::nullopt);

        zp::container_execute(c, "PRAGMA query_only = ON").value();
        update_starred(c, article_key(url, "1"), true);
        dv::drain_turn();
        EXPECT_EQ(shown(NoticeTopic::Store),
                  (Notice{NoticeTopic::Store, "notice_unsaved_title", "notice_unsaved_read_only",
                          {{"path", home.database().string()}}}));

        // The file can be written again: the next write (after the retry's wait) stores both.
        zp::container_execute(c, "PRAGMA query_only = OFF").value();
        pacing.pass();
        update_starred(c, article_key(url, "2"), true);
        dv::drain_turn();
        EXPECT_EQ(shown(NoticeTopic::Store), std::nullopt);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 2);
    });
}

// A program that started without the library's lock writes nothing to it: its
// changes wait, and are written once it takes the lock. When another program
// took the lock first, it stays read-only and says so, also after its next
// retry, and the change is what its end would lose. A second connection reads
// the file as another program does.
TEST(StoreNotices, WithoutTheLibrarysLockNothingIsWritten)
{
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "the lock taken" : "another program took the lock");
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            const std::string url = "https://a.example/feed";
            seed(container(), url);
            dv::drain_turn();
        });
        on_fresh_thread([&] {
            ManualLoop loop;
            library_writes_set(LibraryWrites::UntilLocked);
            open_store();
            zp::ModelContainer& c = container();
            PacingClock pacing(c);
            const auto stars_in_file = [&] {
                auto other = zp::sqlite_open(zp::SqliteOptions{.location = home.database()});
                std::int64_t n = -1;
                EXPECT_TRUE((*other)->query("SELECT count(*) FROM articles WHERE is_starred = 1", {},
                                            [&](const zp::SqlRow& row) { n = *row.get(0).as_int(); }));
                return n;
            };
            update_starred(c, article_key("https://a.example/feed", "1"), true);
            dv::drain_turn();
            EXPECT_EQ(stars_in_file(), 0);
            EXPECT_EQ(unsaved_change_count(), 1u);
            library_writes_set(taken ? LibraryWrites::Allowed : LibraryWrites::HeldElsewhere);
            dv::drain_turn();
            EXPECT_EQ(stars_in_file(), taken ? 1 : 0);
            if (!taken) {
                pacing.pass();
                flush_pending(c);
                dv::drain_turn();
                EXPECT_EQ(stars_in_file(), 0);
            }
            EXPECT_EQ(unsaved_change_count(), taken ? 0u : 1u);
            const std::optional<Notice> expected =
                taken ? std::nullopt
                      : std::optional(Notice{NoticeTopic::Store, "notice_unsaved_title", "notice_unsaved_held_elsewhere",
                                             {{"path", home.database().string()}}});
            EXPECT_EQ(shown(NoticeTopic::Store), expected);
            library_writes_set(LibraryWrites::Allowed);
        });
    }
}

// The changes a close would lose are counted as the person made them: a star and
// a feed's 50 read marks are 51 articles; with a folder beside them they are
// changes, and an article stored with its body counts once.
TEST(StoreNotices, TheChangesNotWrittenAreCountedAsThePersonKnowsThem)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        const std::string many = "https://a.example/feed";
        const std::string other = "https://b.example/feed";
        const std::int64_t feed = ensure_feed(c, many, "Many", std::nullopt);
        std::vector<vozidero_feed::ArticleDraft> drafts;
        for (int i = 0; i < 50; ++i) drafts.push_back(draft(std::to_string(i)));
        insert_new_articles(c, feed, many, drafts);
        seed(c, other);
        dv::drain_turn();
        EXPECT_EQ(unsaved_change_count(), 0u);

        zp::container_execute(c, "PRAGMA query_only = ON").value();
        vozidero_feed::ArticleDraft with_body = draft("4");
        with_body.content_html = "<p>body</p>";
        struct Step {
            const char* what;
            std::function<void()> change;
            RefusedCounts counts;
            ToldCounts told;
        };
        const Step steps[] = {
            {"a star", [&] { update_starred(c, article_key(other, "1"), true); }, {.articles = 1}, {"articles", 1}},
            {"a feed's read marks", [&] { (void)set_read_in_scope(c, 4, feed, true); }, {.articles = 51},
             {"articles", 51}},
            {"a folder", [&] { (void)create_folder("Kept"); }, {.articles = 51, .folders = 1}, {"changes", 52}},
            {"a new feed with an article and its body",
             [&] {
                 const std::int64_t added = ensure_feed(c, "https://c.example/feed", "C", std::nullopt);
                 insert_new_articles(c, added, "https://c.example/feed", std::vector{with_body});
             },
             {.subscriptions = 1, .articles = 52, .folders = 1},
             {"changes", 54}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.change();
            dv::drain_turn();
            ASSERT_TRUE(c.write_failure);
            EXPECT_EQ(unsaved_changes(), step.counts);
            EXPECT_EQ(told_counts(unsaved_changes()), step.told);
            EXPECT_EQ(unsaved_change_count(), step.told.count);
        }
    });
}

std::int64_t starred_in_file(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM articles WHERE is_starred = 1", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The store folder on a small file system of its own, holding the library and a
// file that takes the rest of the room; empty with the filler gone.
class FullDisk {
public:
    explicit FullDisk(const std::filesystem::path& library) : m_folder(library.parent_path())
    {
        const std::string bytes = bytes_of(library);
        const std::string options = fmt::format("size={}k", bytes.size() / 1024 + 512);
        if (::mount("vozidero-test", m_folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
        m_mounted = true;
        std::ofstream(library, std::ios::binary) << bytes;
        std::ofstream filler(m_folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ~FullDisk()
    {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool made() const { return m_mounted; }
    bool release() { return std::filesystem::remove(m_folder / "filler"); }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

// A library that cannot be written when the program starts is shown all the same:
// SQLite opens a read-only file read-only, and a library whose folder cannot take
// the log, or whose disk is full, is opened for reading alone. A star is told as
// not being saved, with the reason; once the library can be written, the next retry
// opens it again for writing, stores the star, and the notice goes.
TEST(StoreNotices, ALibraryThatCannotBeWrittenAtStartIsShownAndWrittenOnceItCanBe)
{
    struct Case {
        const char* what;
        const char* detail;
    };
    const Case cases[] = {
        {"a read-only file", "notice_unsaved_read_only"},
        {"a folder that cannot be written", "notice_unsaved_folder"},
        {"a full disk", "notice_unsaved_full"},
    };
    const std::string url = "https://a.example/feed";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            seed(container(), url);
        });
        ASSERT_FALSE(std::filesystem::exists(home.database().string() + "-wal"));
        const std::string name = test.what;
        std::optional<zp::testing::ImmutableFile> immutable;
        std::optional<FullDisk> full;
        if (name == "a full disk") {
            full.emplace(home.database());
        } else {
            immutable.emplace(name == "a read-only file" ? home.database() : home.database().parent_path());
        }
        if (!(full ? full->made() : immutable->made())) {
            std::cerr << "skipped here: " << test.what << "\n";
            continue;
        }
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            ASSERT_TRUE(model_store_handle());
            zp::ModelContainer& c = container();
            PacingClock pacing(c);
            EXPECT_EQ(query_article_keys(c, timeline_query(1, 0, "", kTimelineRows)).size(), 3u);
            update_starred(c, article_key(url, "1"), true);
            dv::drain_turn();
            const auto notice = shown(NoticeTopic::Store);
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->title_id, "notice_unsaved_title");
            EXPECT_EQ(notice->detail_id, test.detail);
            EXPECT_EQ(notice->args, (std::vector<NoticeArg>{{"path", home.database().string()}}));

            ASSERT_TRUE(full ? full->release() : immutable->release());
            pacing.pass();
            flush_pending(c);  // what the retry's timer runs when the wait ends
            dv::drain_turn();
            EXPECT_EQ(c.write_failure, std::nullopt);
            EXPECT_EQ(shown(NoticeTopic::Store), std::nullopt);
        });
        EXPECT_EQ(starred_in_file(home.database()), 1);
    }
}

// A library this version must change before it can show it, where it cannot be
// written, is told as it is: it cannot be written, not that it cannot be read.
TEST(StoreNotices, ALibraryThatMustChangeButCannotBeWrittenIsToldWhy)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        seed(container(), "https://a.example/feed");
        // As an older version left it.
        zp::container_execute(container(), "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff' WHERE "
                                           "table_name = 'tags'")
            .value();
    });
    zp::testing::ImmutableFile locked(home.database().parent_path());
    if (!locked.made()) GTEST_SKIP() << "no immutable folders here";
    const std::string before = bytes_of(home.database());
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_FALSE(model_store_handle());
        const auto notice = shown(NoticeTopic::Store);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title_id, "notice_open_title");
        EXPECT_EQ(notice->detail_id, "notice_open_folder_read_only");
        EXPECT_EQ(notice->args, (std::vector<NoticeArg>{{"path", home.database().string()}}));
    });
    EXPECT_TRUE(bytes_of(home.database()) == before);
}

// A library that cannot be opened is told with its path and the reason, and the
// file is left byte for byte as it was.
TEST(StoreNotices, ALibraryThatCannotBeOpenedIsToldWithItsPathAndKeptAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* detail;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::filesystem::path& path) {
             std::ofstream(path, std::ios::binary) << std::string(8192, 'x') << "not a library";
         },
         "notice_open_not_library"},
        {"damaged header",
         [](const std::filesystem::path& path) {
             // A real library whose first page (the schema) is overwritten past its header.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
             std::string bytes = bytes_of(path);
             for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = '\xff';
             std::ofstream(path, std::ios::binary) << bytes;
         },
         "notice_open_not_library"},
        {"a folder in its place",
         [](const std::filesystem::path& path) { std::filesystem::create_directories(path / "inside"); },
         "notice_open_folder"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempHome home;
        std::filesystem::create_directories(home.database().parent_path());
        test.make(home.database());
        const bool file = std::filesystem::is_regular_file(home.database());
        const std::string before = file ? bytes_of(home.database()) : std::string();
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            EXPECT_FALSE(model_store_handle());
            const auto notice = shown(NoticeTopic::Store);
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->title_id, "notice_open_title");
            EXPECT_EQ(notice->detail_id, test.detail);
            EXPECT_EQ(notice->args.front(), (NoticeArg{"path", home.database().string()}));
        });
        if (file) {
            EXPECT_TRUE(bytes_of(home.database()) == before);
        }
    }
}

// A query that fails on a damaged page of the articles table is no empty result
// to the person: the damaged notice says so, and it stays after writes succeed.
TEST(StoreNotices, AFailingQueryTellsThatTheLibraryIsDamaged)
{
    TempHome home;
    const std::string url = "https://a.example/feed";
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        seed(container(), url);
        ensure_folder(container(), "News");
    });
    {
        // The articles table's root page overwritten; the indexes are whole.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(home.database().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'articles'", -1, &statement,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const std::int64_t root = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::string bytes = bytes_of(home.database());
        for (std::size_t i = 0; i < 4096; ++i) bytes[static_cast<std::size_t>(root - 1) * 4096 + i] = '\x7f';
        std::ofstream(home.database(), std::ios::binary) << bytes;
    }
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        ASSERT_TRUE(model_store_handle());
        zp::ModelContainer& c = container();
        // The keys come from an index; the rows themselves cannot be read.
        const std::vector<std::int64_t> keys = query_article_keys(c, timeline_query(1, 0, "", kTimelineRows));
        ASSERT_EQ(keys.size(), 3u);
        EXPECT_FALSE(zp::get_or_load<Article>(c, static_cast<zp::InternedKey>(keys[0])));
        dv::drain_turn();
        EXPECT_EQ(shown(NoticeTopic::Store), damaged_notice(home.database()));
        ensure_folder(c, "Later");
        dv::drain_turn();
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_EQ(shown(NoticeTopic::Store), damaged_notice(home.database()));
    });
}

// Another program holds the library's write lock. A star waits for it a moment
// only, on the UI thread, and is told as held by another program; the lock would
// be let go within 3 s, which a flush that waited for it as long as SQLite's usual
// 5 s would see. Reads go on meanwhile. Once the lock goes, the paced retry stores
// the star with no later change, and the notice goes.
TEST(StoreNotices, AWriteLockAnotherProgramHoldsIsWaitedForAMomentAndTheChangeStoredOnceItGoes)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        const std::string url = "https://a.example/feed";
        seed(c, url);
        dv::drain_turn();

        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, release = false;
        std::thread holder([&] {
            zp::SqliteOptions options;
            options.location = home.database();
            auto other = zp::sqlite_open(std::move(options));
            EXPECT_TRUE(other && (*other)->execute("BEGIN EXCLUSIVE", {}));
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(3), [&] { return release; });
            if (other) (void)(*other)->execute("COMMIT", {});
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return held; });
        }
        update_starred(c, article_key(url, "1"), true);
        dv::drain_turn();
        EXPECT_TRUE(c.write_failure.has_value());
        EXPECT_EQ(shown(NoticeTopic::Store),
                  (Notice{NoticeTopic::Store, "notice_unsaved_title", "notice_unsaved_locked",
                          {{"path", home.database().string()}}}));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 0);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        holder.join();

        for (int i = 0; i < 100 && c.write_failure; ++i) {
            loop.wait_for_pending(1, std::chrono::milliseconds(100));
            loop.run_until_idle();
        }
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_EQ(shown(NoticeTopic::Store), std::nullopt);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
    });
}

// Articles of a feed that another program removed meanwhile are refused for
// good: they are dropped, the person's other changes are stored, and the person
// is told how many changes could not be kept and why.
TEST(StoreNotices, ChangesRefusedForGoodAreToldAndTheOthersStored)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        const std::string kept = "https://a.example/feed", gone = "https://b.example/feed";
        seed(c, kept);
        const std::int64_t removed = seed(c, gone);
        dv::drain_turn();
        {
            auto other = zp::sqlite_open([&] {
                zp::SqliteOptions options;
                options.location = home.database();
                options.foreign_keys = true;
                return options;
            }());
            ASSERT_TRUE(other);
            ASSERT_TRUE((*other)->execute("DELETE FROM feeds WHERE id = ?", std::vector{V::Int(removed)}));
        }
        update_starred(c, article_key(kept, "1"), true);
        insert_new_articles(c, removed, gone, std::vector{draft("4"), draft("5")});
        update_read(c, article_key(kept, "2"), true);
        settle(loop);
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_FALSE(zp::writes_pending(c));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 1"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 3);
        EXPECT_EQ(shown(NoticeTopic::Refused),
                  (Notice{NoticeTopic::Refused, "notice_refused_title", "notice_refused_missing",
                          {{"what", "articles"}, {"count", 2.0}}, true}));
        EXPECT_EQ(shown(NoticeTopic::Store), std::nullopt);
    });
}

// Triggers another program adds refuse every star and read mark of one feed's
// fifty articles, by ending the transaction or only the statement. The first flush
// after each change drops every refused one and stores the change beside them; the
// refused changes are taken back in the model store, so the rows, the feed's badge
// and the window's counts agree with the file; the notice names what was refused
// and each cause, without the statement.
TEST(StoreNotices, ManyRefusedChangesAreTakenBackAndHoldNoOtherChangeBack)
{
    for (const char* how : {"ROLLBACK", "ABORT"}) {
        SCOPED_TRACE(how);
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            zp::ModelContainer& c = container();
            const std::string kept = "https://a.example/feed", held = "https://b.example/feed";
            seed(c, kept);
            const std::int64_t feed = ensure_feed(c, held, "B", std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> drafts;
            for (int i = 1; i <= 50; ++i) drafts.push_back(draft(std::to_string(i)));
            insert_new_articles(c, feed, held, drafts);
            dv::drain_turn();
            loop.run_until_idle();
            {
                auto other = other_program(home);
                ASSERT_TRUE(other);
                for (const auto& [field, why] : {std::pair{"is_starred", "no stars here"},
                                                 std::pair{"is_read", "no read marks here"}})
                    ASSERT_TRUE((*other)->execute(
                        fmt::format("CREATE TRIGGER keep_{0} BEFORE UPDATE OF {0} ON articles WHEN NEW.feed = {1} "
                                    "BEGIN SELECT RAISE({2}, '{3}'); END",
                                    field, feed, how, why),
                        {}));
            }
            const LibraryState state = library_state_get();
            const auto feed_unread = [&] {
                for (const FeedRow& row : state.feed_list.get_untracked())
                    if (row.key == feed) return static_cast<std::int64_t>(row.unread);
                return std::int64_t{-1};
            };
            const auto agree_with_file = [&] {
                dv::drain_turn();
                EXPECT_EQ(static_cast<std::int64_t>(state.unread_count.get_untracked()),
                          count_of("SELECT count(*) FROM articles WHERE is_read = 0"));
                EXPECT_EQ(static_cast<std::int64_t>(state.starred_count.get_untracked()),
                          count_of("SELECT count(*) FROM articles WHERE is_starred = 1"));
                EXPECT_EQ(feed_unread(),
                          count_of("SELECT count(*) FROM articles WHERE is_read = 0 AND feed = ?",
                                   std::vector{V::Int(feed)}));
                auto articles = zp::store_map_get<Article>(c);
                for (int i = 1; i <= 50; ++i) {
                    const auto row = zezi_model::row_copy(articles, article_key(held, std::to_string(i)));
                    if (!row) continue;  // not held: nothing to show
                    EXPECT_FALSE(row->is_read || row->is_starred) << i;
                }
            };

            set_starred(static_cast<std::int64_t>(article_key(held, "1")), true);
            set_starred(static_cast<std::int64_t>(article_key(held, "2")), true);
            set_starred(static_cast<std::int64_t>(article_key(kept, "1")), true);
            settle(loop);
            EXPECT_EQ(c.write_failure, std::nullopt);
            EXPECT_FALSE(zp::writes_pending(c));
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
            agree_with_file();
            EXPECT_EQ(shown(NoticeTopic::Refused),
                      (Notice{NoticeTopic::Refused,
                              "notice_refused_title",
                              "notice_refused_other",
                              {{"what", "stars"}, {"count", 2.0}, {"error", "no stars here"}},
                              true}));

            mark_feed_read(feed, true);
            set_starred(static_cast<std::int64_t>(article_key(kept, "2")), true);
            settle(loop);
            EXPECT_EQ(c.write_failure, std::nullopt);
            EXPECT_FALSE(zp::writes_pending(c));
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 2);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0 AND feed = ?",
                               std::vector{V::Int(feed)}),
                      50);
            agree_with_file();
            EXPECT_EQ(shown(NoticeTopic::Refused),
                      (Notice{NoticeTopic::Refused,
                              "notice_refused_title",
                              "notice_refused_other",
                              {{"what", "changes"}, {"count", 52.0}, {"error", "no stars here; no read marks here"}},
                              true}));
        });
    }
}

// Another program's trigger refuses every change of the read mark of the even
// articles of a feed of twenty, by ending the transaction or only the statement.
// The notice counts each article once, while something of its refusal is left: a
// read mark refused again is the same article; one taken back by an undo leaves
// nothing refused, though the library refuses the undo's write too; one the
// library takes once the trigger is gone is no longer told, nor one whose
// article is removed. With nothing left, the notice goes; a later refusal tells
// afresh.
TEST(StoreNotices, TheRefusedNoticeCountsEachArticleOnceWhileItsRefusalIsLeft)
{
    for (const char* how : {"ROLLBACK", "ABORT"}) {
        SCOPED_TRACE(how);
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            zp::ModelContainer& c = container();
            const std::string url = "https://b.example/feed";
            const std::int64_t feed = ensure_feed(c, url, "B", std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> drafts;
            for (int i = 1; i <= 20; ++i) drafts.push_back(draft(std::to_string(i)));
            insert_new_articles(c, feed, url, drafts);
            settle(loop);
            const auto trigger = [&](bool made) {
                auto other = other_program(home);
                ASSERT_TRUE(other);
                ASSERT_TRUE((*other)->execute(
                    made ? fmt::format("CREATE TRIGGER keep_them BEFORE UPDATE OF is_read ON articles WHEN "
                                       "CAST(NEW.guid AS INTEGER) % 2 = 0 BEGIN SELECT RAISE({}, 'not these'); END",
                                       how)
                         : std::string("DROP TRIGGER keep_them"),
                    {}));
            };
            ASSERT_NO_FATAL_FAILURE(trigger(true));
            const auto told = [&]() -> std::optional<double> {
                const auto notice = shown(NoticeTopic::Refused);
                if (!notice) return std::nullopt;
                EXPECT_EQ(notice->args.front(), (NoticeArg{"what", std::string("read_marks")}));
                return std::get<double>(notice->args.at(1).value);
            };

            mark_feed_read(feed, true);
            settle(loop);
            EXPECT_EQ(told(), 10.0);
            update_read(c, article_key(url, "2"), true);  // opened: its read mark is refused again
            settle(loop);
            EXPECT_EQ(told(), 10.0);
            undo_edit();  // that read mark
            settle(loop);
            EXPECT_EQ(told(), 9.0);
            undo_edit();  // the feed's marking: every article unread, as the file holds them
            settle(loop);
            EXPECT_EQ(told(), std::nullopt);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 20);

            mark_feed_read(feed, true);
            settle(loop);
            EXPECT_EQ(told(), 10.0);
            ASSERT_NO_FATAL_FAILURE(trigger(false));
            update_read(c, article_key(url, "4"), true);
            settle(loop);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_read = 0"), 9);
            EXPECT_EQ(told(), 9.0);
            delete_feed(c, feed);  // with its articles
            settle(loop);
            EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 0);
            EXPECT_EQ(told(), std::nullopt);
        });
    }
}

// Another program's trigger refuses every change of a feed's articles. Stars on
// two of its three articles and the three read marks are five changes, told as
// five whether the stars are written before the read marks or with them, in one
// write of each article (which the loop decides, not the person); the read mark
// of an article refused again is still the same change.
TEST(StoreNotices, AStarAndAReadMarkOfOneArticleAreTwoChangesHoweverTheyAreWritten)
{
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "in one write" : "apart");
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            zp::ModelContainer& c = container();
            const std::string url = "https://b.example/feed";
            const std::int64_t feed = seed(c, url);
            {
                auto other = other_program(home);
                ASSERT_TRUE(other);
                ASSERT_TRUE((*other)->execute(fmt::format("CREATE TRIGGER theirs BEFORE UPDATE ON articles WHEN "
                                                          "NEW.feed = {} BEGIN SELECT RAISE(ABORT, 'not here'); END",
                                                          feed),
                                              {}));
            }
            const Notice five{NoticeTopic::Refused,
                              "notice_refused_title",
                              "notice_refused_other",
                              {{"what", "changes"}, {"count", 5.0}, {"error", "not here"}},
                              true};
            for (const char* guid : {"1", "2"}) update_starred(c, article_key(url, guid), true);
            if (!together) settle(loop);
            for (const char* guid : {"1", "2", "3"}) update_read(c, article_key(url, guid), true);
            settle(loop);
            EXPECT_FALSE(zp::writes_pending(c));
            EXPECT_EQ(shown(NoticeTopic::Refused), five);
            update_read(c, article_key(url, "1"), true);  // opened again
            settle(loop);
            EXPECT_EQ(shown(NoticeTopic::Refused), five);
        });
    }
}

// A subscription to an address another program stored in the library meanwhile
// is refused at once (the address is taken). It is dropped with its fifty articles
// and their bodies, the notice says that a subscription could not be kept and why,
// the feed leaves the sidebar (the other program's stays), and the person's other
// changes, then later ones, are stored.
TEST(StoreNotices, ASubscriptionRefusedAtOnceIsToldAsOneAndLeavesTheSidebar)
{
    TempHome home;
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        const std::string kept = "https://a.example/feed", taken = "https://b.example/feed";
        seed(c, kept);
        dv::drain_turn();
        {
            auto other = other_program(home);
            ASSERT_TRUE(other);
            ASSERT_TRUE((*other)->execute("INSERT INTO feeds (id, feed_url, title, position) VALUES (7, ?, 'B', 9)",
                                          std::vector{V::Text(taken)}));
        }
        const std::int64_t feed = ensure_feed(c, taken, "B", std::nullopt);
        std::vector<vozidero_feed::ArticleDraft> drafts;
        for (int i = 1; i <= 50; ++i) {
            drafts.push_back(draft(std::to_string(i)));
            drafts.back().content_html = "<p>Body</p>";
        }
        insert_new_articles(c, feed, taken, drafts);
        update_starred(c, article_key(kept, "1"), true);
        dv::drain_turn();
        loop.run_until_idle();
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_FALSE(zp::writes_pending(c));
        EXPECT_EQ(shown(NoticeTopic::Refused),
                  (Notice{NoticeTopic::Refused, "notice_refused_title", "notice_refused_exists",
                          {{"what", "subscriptions"}, {"count", 1.0}}, true}));
        const auto listed = library_state_get().feed_list.get_untracked();
        EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const FeedRow& row) { return row.key == feed; }));
        EXPECT_EQ(listed.size(), 2u);  // the kept feed and the other program's
        EXPECT_FALSE(zezi_model::contains_row(zp::store_map_get<Feed>(c), static_cast<zezi_model::InternedKey>(feed)));
        EXPECT_EQ(count_of("SELECT count(*) FROM articles"), 3);
        EXPECT_EQ(count_of("SELECT count(*) FROM article_bodies"), 0);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);

        update_starred(c, article_key(kept, "2"), true);
        dv::drain_turn();
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE is_starred = 1"), 2);
    });
}

// A subscription asked for by its address, which another program stored in the
// library just before: the refusal takes nothing of the person's, since the
// library holds the address. No refused notice beside "Subscribed to …": the
// sidebar lists the other program's feed once, and the first fetch fills it.
TEST(StoreNotices, ASubscriptionTheLibraryHoldsAlreadyIsToldOnlyAsSubscribed)
{
    TempHome home;
    lb::LoopbackServer server;
    server.on("/feed", lb::reply(200, "<rss version=\"2.0\"><channel><title>B</title>"
                                      "<item><guid>1</guid><title>One</title></item>"
                                      "<item><guid>2</guid><title>Two</title></item></channel></rss>"));
    const std::string address = server.url("/feed");
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        zp::ModelContainer& c = container();
        seed(c, "https://a.example/feed");
        dv::drain_turn();
        {
            auto other = other_program(home);
            ASSERT_TRUE(other);
            ASSERT_TRUE((*other)->execute("INSERT INTO feeds (id, feed_url, title, position) VALUES (7, ?, 'B', 9)",
                                          std::vector{V::Text(address)}));
        }
        subscribe(address);
        const std::string subscribed = fmt::format("Subscribed to {}", feed_display_name(address));
        EXPECT_EQ(library_state_get().status.get_untracked(), subscribed);
        for (int i = 0; i < 200 && count_of("SELECT count(*) FROM articles WHERE feed = 7") < 2; ++i) {
            loop.run_until_idle();
            loop.wait_for_pending(1, std::chrono::milliseconds(20));
        }
        loop.run_until_idle();
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_EQ(shown(NoticeTopic::Refused), std::nullopt);
        EXPECT_EQ(library_state_get().status.get_untracked(), subscribed);
        EXPECT_EQ(count_of("SELECT count(*) FROM articles WHERE feed = 7"), 2);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 2);
        const auto listed = library_state_get().feed_list.get_untracked();
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const FeedRow& row) { return row.feed_url == address; }),
                  1);
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const FeedRow& row) { return row.key == 7; }));
    });
}

// A folder or a tag whose name another program stored in the library meanwhile
// is refused (the name is taken), and the notice names it with its own word.
TEST(StoreNotices, ARefusedFolderOrTagIsToldAsOne)
{
    struct Case {
        const char* what;
        const char* other_program;  // what the other program stores
        std::function<void(zp::ModelContainer&, const std::string& kept)> make;
    };
    const Case cases[] = {
        {"folders", "INSERT INTO folders (id, name, position) VALUES (7, 'Taken', 9)",
         [](zp::ModelContainer& c, const std::string&) { (void)ensure_folder(c, "Taken"); }},
        {"tags", "INSERT INTO tags (id, name) VALUES (7, 'Taken')",
         [](zp::ModelContainer& c, const std::string& kept) {
             set_article_tag(c, article_key(kept, "1"), ensure_tag(c, "Taken"), true);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempHome home;
        on_fresh_thread([&] {
            ManualLoop loop;
            open_store();
            zp::ModelContainer& c = container();
            const std::string kept = "https://a.example/feed";
            seed(c, kept);
            dv::drain_turn();
            {
                auto other = other_program(home);
                ASSERT_TRUE(other);
                ASSERT_TRUE((*other)->execute(test.other_program, {}));
            }
            test.make(c, kept);
            dv::drain_turn();
            loop.run_until_idle();
            EXPECT_EQ(c.write_failure, std::nullopt);
            EXPECT_FALSE(zp::writes_pending(c));
            const auto notice = shown(NoticeTopic::Refused);
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->args, (std::vector<NoticeArg>{{"what", test.what}, {"count", 1.0}}));
            EXPECT_EQ(notice->detail_id, "notice_refused_exists");
        });
    }
}

}  // namespace
}  // namespace vozidero::test
