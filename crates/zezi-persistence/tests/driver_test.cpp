// The SQLite driver against real databases in a temp folder and in memory.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "zezi_base/panic.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence_testing/faulty_driver.hpp"
#include "zezi_persistence_testing/printers.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace zezi_persistence {
namespace {

using testing::ScopedWorkingDir;
using testing::TempDir;

std::unique_ptr<SqliteDriver> open_memory() {
    auto driver = sqlite_open(SqliteOptions{});
    EXPECT_TRUE(driver.has_value()) << (driver ? "" : error_display(driver.error()));
    return std::move(*driver);
}

SqliteOptions file_options(const std::filesystem::path& path) {
    SqliteOptions options;
    options.location = path;
    // Differs from the default of 5000, so reading 1234 back proves that the option was applied.
    options.busy_timeout_ms = 1234;
    options.journal_mode = kJournalModeWal;
    options.foreign_keys = true;
    return options;
}

// A file database in WAL mode with background checkpoints from that many log pages.
std::unique_ptr<SqliteDriver> open_checkpointed(const std::filesystem::path& path, std::uint32_t pages) {
    SqliteOptions options = file_options(path);
    options.background_checkpoint_pages = pages;
    auto opened = sqlite_open(std::move(options));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : error_display(opened.error()));
    return opened ? std::move(*opened) : nullptr;
}

// All rows of a query, as lists of values.
std::vector<std::vector<SqlValue>> all_rows(DbDriver& driver, std::string_view sql,
                                            std::vector<SqlValue> params = {}) {
    std::vector<std::vector<SqlValue>> rows;
    auto result = driver.query(sql, params, [&](const SqlRow& row) {
        // Copies the values into a list of their own, so they remain usable after the callback for
        // this row has returned.
        rows.emplace_back(row.values().begin(), row.values().end());
    });
    EXPECT_TRUE(result.has_value()) << (result ? "" : error_display(result.error()));
    return rows;
}

SqlValue scalar(DbDriver& driver, std::string_view sql, std::vector<SqlValue> params = {}) {
    auto rows = all_rows(driver, sql, std::move(params));
    // Any other shape is recorded as a failure, and a default value is returned so that the
    // calling test can continue without indexing into an empty list.
    if (rows.size() != 1 || rows[0].size() != 1) {
        ADD_FAILURE() << "expected one value from " << sql;
        return SqlValue();
    }
    return rows[0][0];
}

TEST(SqliteOpen, FileDatabaseGetsWalForeignKeysAndBusyTimeout) {
    TempDir dir;
    auto driver = sqlite_open(file_options(dir / "store.db"));
    ASSERT_TRUE(driver.has_value()) << error_display(driver.error());
    EXPECT_EQ(scalar(**driver, "PRAGMA journal_mode"), SqlValue::Text("wal"));
    EXPECT_EQ(scalar(**driver, "PRAGMA foreign_keys"), SqlValue::Int(1));
    EXPECT_EQ(scalar(**driver, "PRAGMA busy_timeout"), SqlValue::Int(1234));
    EXPECT_TRUE(std::filesystem::exists(dir / "store.db"));
}

// With nothing requested, SQLite's own rollback journal stays in use and foreign keys stay off.
// The lock wait does not come from SQLite, whose default is none: 5000 ms is the default of the
// options.
TEST(SqliteOpen, DefaultsLeaveJournalAndForeignKeysAlone) {
    TempDir dir;
    SqliteOptions options;
    options.location = dir / "plain.db";
    auto driver = sqlite_open(std::move(options));
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ(scalar(**driver, "PRAGMA journal_mode"), SqlValue::Text("delete"));
    EXPECT_EQ(scalar(**driver, "PRAGMA foreign_keys"), SqlValue::Int(0));
    EXPECT_EQ(scalar(**driver, "PRAGMA busy_timeout"), SqlValue::Int(5000));
}

// SQLite keeps the journal of an in-memory database in memory and ignores a request for WAL. The
// open must accept this as normal while still applying the other settings.
TEST(SqliteOpen, InMemoryDatabaseNeverGetsWal) {
    SqliteOptions options;
    options.journal_mode = kJournalModeWal;
    options.foreign_keys = true;
    auto driver = sqlite_open(std::move(options));
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ(scalar(**driver, "PRAGMA journal_mode"), SqlValue::Text("memory"));
    EXPECT_EQ(scalar(**driver, "PRAGMA foreign_keys"), SqlValue::Int(1));
}

TEST(SqliteOpen, AnyKeyIsRefusedAsUnsupported) {
    TempDir dir;
    for (bool in_memory : {true, false}) {
        SCOPED_TRACE(in_memory ? "memory" : "file");
        SqliteOptions options;
        if (!in_memory) options.location = dir / "secret.db";
        options.key = SecretText("hunter2");
        auto driver = sqlite_open(std::move(options));
        ASSERT_FALSE(driver.has_value());
        EXPECT_EQ(driver.error().kind, PersistErrorKind::Unsupported);
        // The whole message is compared, which also shows that the key's text does not appear in
        // it.
        EXPECT_EQ(driver.error().message, "this build has no encryption — enable the `cipher` feature");
    }
}

// SQLite creates a missing database file but not a missing folder, so the open fails. The path is
// added to SQLite's text so the reader can tell which file was meant.
TEST(SqliteOpen, MissingFolderFailsWithMessageAndPath) {
    TempDir dir;
    auto path = dir / "missing" / "store.db";
    auto driver = sqlite_open(file_options(path));
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error().kind, PersistErrorKind::Driver);
    EXPECT_EQ(driver.error().message, "unable to open database file: " + path.string());
}

TEST(SqliteOpen, PathWithNulByteFails) {
    SqliteOptions options;
    // The length 6 is given because a plain literal would end at the zero byte. A C interface
    // would likewise stop there and open a file called "a", so such a path has to be refused.
    options.location = std::filesystem::path(std::string("a\0b.db", 6));
    auto driver = sqlite_open(std::move(options));
    ASSERT_FALSE(driver.has_value());
    EXPECT_EQ(driver.error().kind, PersistErrorKind::Driver);
}

// The linked SQLite has URI names switched on globally; a path must still open the
// file of that name, never a URI or the in-memory database.
TEST(SqliteOpen, PathIsNeverTakenAsUriOrSpecialName) {
    TempDir dir;
    // The names below must reach SQLite as relative paths, so the working folder is switched. This
    // object is declared after dir and is therefore destroyed before it.
    ScopedWorkingDir cwd(dir.path());
    for (std::string name : {"file:uri.db?mode=memory", "FILE:upper.db", ":memory:"}) {
        SCOPED_TRACE(name);
        {
            auto driver = sqlite_open(file_options(name));
            ASSERT_TRUE(driver.has_value()) << error_display(driver.error());
            ASSERT_TRUE((*driver)->execute("CREATE TABLE t (x INTEGER)", {}).has_value());
        }
        EXPECT_TRUE(std::filesystem::exists(dir / name));
        auto again = sqlite_open(file_options(name));
        ASSERT_TRUE(again.has_value());
        // The table has to survive closing the first connection. Had the name selected an
        // in-memory database, the table would be gone on the second open.
        EXPECT_EQ(scalar(**again, "SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), SqlValue::Int(1));
    }
    // An absolute path with a URI-looking folder name is a path as well.
    std::filesystem::create_directory(dir / "file:x");
    auto driver = sqlite_open(file_options(dir / "file:x" / "db"));
    ASSERT_TRUE(driver.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir / "file:x" / "db"));
}

TEST(SqliteOpen, BusyTimeoutAboveSignedRangeIsACallerError) {
    SqliteOptions options;
    // This is 2^31, one more than a signed 32-bit int holds, and SQLite takes the timeout as an
    // int. The open panics instead of returning an error, since the value is the caller's mistake.
    options.busy_timeout_ms = 2147483648u;
    EXPECT_THROW((void)sqlite_open(std::move(options)), zezi::Panic);
}

TEST(SqliteOpen, HooksRunOnOpenAndTraceExpandedStatements) {
    SqliteOptions options;
    int opened = 0;
    std::vector<std::string> traced;
    // Both hooks capture locals by reference. The driver is declared after those locals, so it is
    // destroyed first and cannot call a hook whose captures are gone.
    options.on_open = std::make_shared<std::function<void(sqlite3*)>>([&](sqlite3* db) {
        ++opened;
        EXPECT_NE(db, nullptr);
    });
    options.trace = std::make_shared<std::function<void(std::string_view)>>(
        [&](std::string_view sql) { traced.emplace_back(sql); });
    auto driver = sqlite_open(std::move(options));
    ASSERT_TRUE(driver.has_value());
    EXPECT_EQ(opened, 1);
    // Drops whatever the open itself ran, so the comparison below sees the one query. Its text
    // must show the bound values in place of the question marks.
    traced.clear();
    std::vector<SqlValue> params{SqlValue::Int(7), value_text("x")};
    ASSERT_TRUE((*driver)->query("SELECT ?, ?", params, [](const SqlRow&) {}).has_value());
    EXPECT_EQ(traced, std::vector<std::string>{"SELECT 7, 'x'"});
}

TEST(SqliteOpen, BackgroundCheckpointsCopyTheLogWithoutChangingDataVersionOrRows) {
    TempDir dir;
    const auto path = dir / "store.db";
    {
        auto opened = open_checkpointed(path, 4);
        ASSERT_TRUE(opened);
        SqliteDriver& driver = *opened;
        ASSERT_TRUE(driver.execute("CREATE TABLE t (x INTEGER PRIMARY KEY, v TEXT)", {}).has_value());
        // SQLite changes data_version when another connection has changed the database.
        // Checkpoints copy pages without changing content, so the number must stay the same and
        // the program must not mistake them for foreign writes.
        const SqlValue version = scalar(driver, "PRAGMA data_version");
        const auto empty_size = std::filesystem::file_size(path);
        // One page and more per commit: every commit past the fourth page asks for a checkpoint.
        constexpr std::int64_t kRows = 40;
        for (std::int64_t i = 0; i < kRows; ++i) {
            // Text of 5000 bytes does not fit in one default page of 4096, so a single insert
            // already adds more than one page to the log.
            std::vector<SqlValue> params{SqlValue::Int(i), value_text(std::string(5000, 'a' + i % 26))};
            ASSERT_TRUE(driver.execute("INSERT INTO t VALUES (?, ?)", params).has_value());
        }
        // Checkpoints run on another thread, so the test polls for up to about 10 seconds and
        // stops as soon as one is counted.
        for (int wait = 0; wait < 10000 && driver.background_checkpoints() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(driver.background_checkpoints(), 0u);
        EXPECT_GT(std::filesystem::file_size(path), empty_size);  // pages reached the database file
        EXPECT_EQ(scalar(driver, "PRAGMA data_version"), version);  // no foreign change seen
        EXPECT_EQ(scalar(driver, "SELECT count(*) FROM t"), SqlValue::Int(kRows));
        EXPECT_EQ(scalar(driver, "PRAGMA wal_autocheckpoint"), SqlValue::Int(0));  // the hook replaced it
    }
    // The last connection to close checkpoints the rest and removes the log.
    EXPECT_FALSE(std::filesystem::exists(dir / "store.db-wal"));
    // Opened without background checkpoints, so the counter must stay 0, and the data must be
    // complete with no log file left to read from.
    auto reopened = sqlite_open(file_options(path));
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(scalar(**reopened, "PRAGMA integrity_check"), SqlValue::Text("ok"));
    EXPECT_EQ(scalar(**reopened, "SELECT count(*) FROM t WHERE length(v) = 5000"), SqlValue::Int(40));
    EXPECT_EQ((*reopened)->background_checkpoints(), 0u);
}

// Once commits stop, the checkpoint thread sleeps: the checkpoints asked for run,
// then no more follow while nothing is written.
TEST(SqliteOpen, TheCheckpointThreadGoesIdleOnceWritesStop) {
    TempDir dir;
    auto opened = open_checkpointed(dir / "store.db", 4);
    ASSERT_TRUE(opened);
    SqliteDriver& driver = *opened;
    ASSERT_TRUE(driver.execute("CREATE TABLE t (x INTEGER PRIMARY KEY, v TEXT)", {}).has_value());
    for (std::int64_t i = 0; i < 20; ++i) {
        std::vector<SqlValue> params{SqlValue::Int(i), value_text(std::string(5000, 'a'))};
        ASSERT_TRUE(driver.execute("INSERT INTO t VALUES (?, ?)", params).has_value());
    }
    // Waits for a first checkpoint. Otherwise a thread that never ran at all would pass as idle.
    for (int wait = 0; wait < 10000 && driver.background_checkpoints() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(driver.background_checkpoints(), 0u);
    // Idle: no checkpoint for 200 ms in a row, looked for during at most 5 s.
    std::uint64_t last = driver.background_checkpoints();
    int quiet = 0;
    for (int waited = 0; waited < 5000 && quiet < 200; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t now = driver.background_checkpoints();
        // Counts quiet milliseconds in a row and starts again at 0 whenever the counter moves.
        // Checkpoints already asked for may therefore still finish. The loop ends at 200, or fails
        // after 5000 rounds.
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    EXPECT_EQ(quiet, 200) << "checkpoints went on without writes: " << last;
}

// Log frames gathered per commit: another connection (on SQLite's own file layer,
// like the driver's checkpointer) sees every returned commit at once and whole,
// while the log starts over, checkpoints run beside the writer and transactions
// spill pages, write them again and commit or roll back.
TEST(SqliteOpen, EveryReturnedCommitIsInTheLogForOtherConnections) {
    TempDir dir;
    const auto path = dir / "store.db";
    auto opened = open_checkpointed(path, 64);
    ASSERT_TRUE(opened);
    SqliteDriver& writer = *opened;
    // A cache of 20 pages is about 80 kB at the default page size, so larger transactions must
    // spill. The index on w gives the updates further pages to rewrite.
    ASSERT_TRUE(writer.execute_batch("PRAGMA synchronous = NORMAL; PRAGMA cache_size = 20;"
                                     "CREATE TABLE t (x INTEGER PRIMARY KEY, v TEXT, w INTEGER);"
                                     "CREATE INDEX t_w ON t(w);")
                    .has_value());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Closes the raw connection on every way out, including a failed assertion. It is declared
    // after the writer and so closes before it.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> reader(raw, sqlite3_close);
    sqlite3_busy_timeout(reader.get(), 5000);
    // Prepares and finalizes a fresh statement per call. Finalizing ends the read transaction,
    // without which later calls would keep seeing the old snapshot. A failed step leaves -1 in
    // both numbers, which matches no expected pair.
    auto reader_count = [&] {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(reader.get(), "SELECT count(*), sum(length(v)) FROM t", -1, &stmt, nullptr),
                  SQLITE_OK);
        std::pair<std::int64_t, std::int64_t> out{-1, -1};
        if (sqlite3_step(stmt) == SQLITE_ROW) out = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
        sqlite3_finalize(stmt);
        return out;
    };
    std::uint64_t state = 88172645463325252ULL;
    // A small xorshift generator with a fixed start, so each run writes the same rows. The state
    // must not be zero, because shifts and exclusive ors would keep it zero for good.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::int64_t rows = 0;
    for (int commit = 1; commit <= 300; ++commit) {
        SCOPED_TRACE(commit);
        ASSERT_TRUE(writer.execute("BEGIN", {}).has_value());
        // Some transactions outgrow the small cache: pages spill into the log and are
        // written again before the commit.
        const int n = commit % 25 == 0 || commit % 60 == 30 ? 400 : 30;
        // With 400 rows of 300 bytes, about 120 kB of text exceeds the cache. With 30 rows, about
        // 9 kB, the new text alone fits.
        for (int i = 0; i < n; ++i) {
            // Shifting right by 2 keeps the key positive as a signed 64-bit number. The keys are
            // scattered, so inserts touch pages throughout the table, not just its end.
            std::vector<SqlValue> params{SqlValue::Int(static_cast<std::int64_t>(next() >> 2)),
                                        value_text(std::string(300, static_cast<char>('a' + i % 26))),
                                        SqlValue::Int(static_cast<std::int64_t>(next() % 1000))};
            auto inserted = writer.execute("INSERT INTO t VALUES (?, ?, ?)", params);
            ASSERT_TRUE(inserted.has_value()) << error_display(inserted.error());
        }
        // Raises w in about half the rows and so moves their index entries, which rewrites pages
        // that may already have spilled. At commit 150 this is combined with the rollback below.
        if (commit % 25 == 0) {
            ASSERT_TRUE(writer.execute("UPDATE t SET w = w + 1 WHERE w < 500", {}).has_value());
        }
        // A spilled transaction that is rolled back leaves nothing behind.
        if (commit % 60 == 30) {
            ASSERT_TRUE(writer.execute("ROLLBACK", {}).has_value());
            // The running total is left unchanged, so the reader must still see the state after
            // the last commit.
            EXPECT_EQ(reader_count(), std::make_pair(rows, rows * 300));
            continue;
        }
        ASSERT_TRUE(writer.execute("COMMIT", {}).has_value());
        rows += n;
        // Each text is 300 bytes long, so the sum must be exactly 300 times the count. A commit
        // seen in part would upset one of the two numbers.
        EXPECT_EQ(reader_count(), std::make_pair(rows, rows * 300));
        // A checkpoint that copies the whole log makes the next commit start it over.
        // (Busy while the driver's checkpointer copies.)
        if (commit % 40 == 0) {
            // A passive checkpoint copies what it can without waiting for readers or writers. It
            // runs on the reader's connection, outside the driver, and so competes with the
            // background thread.
            const int rc = sqlite3_wal_checkpoint_v2(reader.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_BUSY) << sqlite3_errmsg(reader.get());
        }
    }
    EXPECT_GT(writer.background_checkpoints(), 0u);
    EXPECT_EQ(scalar(writer, "PRAGMA integrity_check"), SqlValue::Text("ok"));
    sqlite3_stmt* stmt = nullptr;
    // The check is repeated on the other connection, which finds pages through its own view of the
    // log and database file.
    ASSERT_EQ(sqlite3_prepare_v2(reader.get(), "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    // Must happen before the reader is closed, because sqlite3_close refuses a connection that
    // still has open statements.
    sqlite3_finalize(stmt);
}

// The log's frames are gathered in memory until the commit, but a transaction that
// spills pages into the log is written out a quarter of a megabyte at a time: what
// the buffer holds stays small.
TEST(SqliteOpen, ATransactionSpillingIntoTheLogReachesTheFileBeforeItsCommit) {
    TempDir dir;
    const auto path = dir / "store.db";
    // The threshold lies far above the few hundred pages written here, so no background checkpoint
    // comes into play while the log's size is measured.
    auto opened = open_checkpointed(path, 100000);
    ASSERT_TRUE(opened);
    SqliteDriver& writer = *opened;
    ASSERT_TRUE(writer.execute_batch("PRAGMA cache_size = 20; CREATE TABLE t (x INTEGER PRIMARY KEY, v TEXT);")
                    .has_value());
    ASSERT_TRUE(writer.execute("BEGIN", {}).has_value());
    // 200 rows of 4 kB: about 800 kB of pages, nearly all spilled from the small cache.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(writer.execute("INSERT INTO t VALUES (?, ?)",
                                   std::vector{SqlValue::Int(i), value_text(std::string(4000, 'a' + i % 26))})
                        .has_value());
    const auto log = std::filesystem::path(path.string() + "-wal");
    // Measured before COMMIT. Of about 800 kB written, at least 500 kB must already be in the
    // file, which rules out a buffer that holds the whole transaction in memory.
    EXPECT_GE(std::filesystem::file_size(log), 500u * 1000u);
    ASSERT_TRUE(writer.execute("COMMIT", {}).has_value());
    EXPECT_EQ(scalar(writer, "SELECT count(*) FROM t"), SqlValue::Int(200));
    EXPECT_EQ(scalar(writer, "PRAGMA integrity_check"), SqlValue::Text("ok"));
}

TEST(SqliteOpen, BackgroundCheckpointsOnlyForAFileInWalMode) {
    TempDir dir;
    struct Case {
        const char* name;
        SqliteOptions options;
    };
    std::vector<Case> cases;
    cases.push_back({"in memory", SqliteOptions{}});
    cases.push_back({"rollback journal", SqliteOptions{}});
    cases.back().options.location = dir / "journal.db";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One page is the lowest useful threshold: if checkpoints were active at all, the two
        // statements below would be enough to ask for one.
        c.options.background_checkpoint_pages = 1;
        auto driver = sqlite_open(std::move(c.options));
        ASSERT_TRUE(driver.has_value());
        ASSERT_TRUE((*driver)->execute("CREATE TABLE t (x INTEGER)", {}).has_value());
        ASSERT_TRUE((*driver)->execute("INSERT INTO t VALUES (1)", {}).has_value());
        EXPECT_EQ((*driver)->background_checkpoints(), 0u);
    }
}

TEST(SqliteDriver, ExecuteReturnsChangedRows) {
    auto driver = open_memory();
    ASSERT_TRUE(driver->execute("CREATE TABLE t (x INTEGER)", {}).has_value());
    EXPECT_EQ(driver->execute("INSERT INTO t VALUES (1), (2), (3)", {}).value(), 3u);
    std::vector<SqlValue> params{SqlValue::Int(2)};
    // Rows 2 and 3 match the bound value 2, so the count is that of rows changed, not of rows in
    // the table.
    EXPECT_EQ(driver->execute("UPDATE t SET x = 0 WHERE x >= ?", params).value(), 2u);
    // Statements that change nothing report 0, not the previous statement's count.
    EXPECT_EQ(driver->execute("SELECT x FROM t WHERE x > 100", {}).value(), 0u);
    EXPECT_EQ(driver->execute("CREATE TABLE u (y)", {}).value(), 0u);
    EXPECT_EQ(driver->execute("UPDATE t SET x = 1 WHERE x > 100", {}).value(), 0u);
}

// Failures before and during a run carry the caller's statement in backquotes. The parameter count
// is checked exactly in both directions. In the misspelt SELECT the offset is 0 although the text
// starts with two spaces, because it counts from the trimmed text, while the quoted statement
// keeps the spaces.
TEST(SqliteDriver, StatementErrorsAreFramedWithTheCallersSql) {
    auto driver = open_memory();
    ASSERT_TRUE(driver->execute("CREATE TABLE t (a, b)", {}).has_value());
    struct Case {
        const char* sql;
        std::vector<SqlValue> params;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO t VALUES (?, ?)",
         {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3)},
         "Wrong number of parameters passed to query. Got 3, needed 2 in `INSERT INTO t VALUES (?, ?)`"},
        {"INSERT INTO t VALUES (?, ?)",
         {SqlValue::Int(1)},
         "Wrong number of parameters passed to query. Got 1, needed 2 in `INSERT INTO t VALUES (?, ?)`"},
        {"SELECT 1", {}, "Execute returned results - did you mean to call query? in `SELECT 1`"},
        {"INSERT INTO t VALUES (1, 2); INSERT INTO t VALUES (3, 4)", {},
         "Multiple statements provided in `INSERT INTO t VALUES (1, 2); INSERT INTO t VALUES (3, 4)`"},
        {"  SELEC 1", {}, "near \"SELEC\": syntax error in SELEC 1 at offset 0 in `  SELEC 1`"},
        {"INSERT INTO nowhere VALUES (1)", {},
         "no such table: nowhere in `INSERT INTO nowhere VALUES (1)`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto result = driver->execute(c.sql, c.params);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, PersistErrorKind::Driver);
        EXPECT_EQ(result.error().message, c.message);
    }
    // Nothing of the failed statements ran; the connection is still usable.
    EXPECT_EQ(scalar(*driver, "SELECT COUNT(*) FROM t"), SqlValue::Int(0));
}

TEST(SqliteDriver, QueryErrorsAndParameterCounts) {
    auto driver = open_memory();
    auto noop = [](const SqlRow&) {};
    auto two = driver->query("SELECT 1; SELECT 2", {}, noop);
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().message, "Multiple statements provided in `SELECT 1; SELECT 2`");
    // Text after the semicolon counts as a second statement only if it holds one. Comments and
    // white space are accepted.
    EXPECT_TRUE(driver->query("SELECT 1;  -- trailing comment\n", {}, noop).has_value());
    EXPECT_TRUE(driver->execute("CREATE TABLE t (x); /* done */", {}).has_value());
    EXPECT_TRUE(driver->query("SELECT 1", {}, noop).has_value());
    std::vector<SqlValue> one{SqlValue::Int(1)};
    auto extra = driver->query("SELECT 1", one, noop);
    ASSERT_FALSE(extra.has_value());
    EXPECT_EQ(extra.error().message, "Wrong number of parameters passed to query. Got 1, needed 0 in `SELECT 1`");
}

TEST(SqliteDriver, StepFailureInQueryIsTheDriverTextAlone) {
    auto driver = open_memory();
    // The bound 1 makes the argument -9223372036854775808, whose absolute value does not fit in 64
    // bits. As the value is known only once bound, the statement prepares without error.
    std::vector<SqlValue> params{SqlValue::Int(1)};
    int rows = 0;
    // abs() of the smallest integer overflows while the statement runs, not at prepare.
    auto result = driver->query("SELECT abs(-9223372036854775807 - ?)", params, [&](const SqlRow&) { ++rows; });
    ASSERT_FALSE(result.has_value());
    // Unlike errors from execute, a failure while stepping a query comes without the statement's
    // text.
    EXPECT_EQ(result.error().message, "integer overflow");
    EXPECT_EQ(rows, 0);
}

// No parent 42 exists, but the constraint is deferred, so the insert succeeds and COMMIT fails.
// SQLite then keeps the transaction open, and the caller must roll back before starting another.
// The test depends on file_options switching foreign keys on.
TEST(SqliteDriver, DeferredForeignKeyFailureSurfacesAtCommitAndLeavesTransactionOpen) {
    TempDir dir;
    auto driver = std::move(*sqlite_open(file_options(dir / "fk.db")));
    ASSERT_TRUE(driver->execute_batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                                      "CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES p(id) "
                                      "DEFERRABLE INITIALLY DEFERRED);")
                    .has_value());
    ASSERT_TRUE(driver->execute("BEGIN", {}).has_value());
    ASSERT_TRUE(driver->execute("INSERT INTO c VALUES (1, 42)", {}).has_value());
    auto commit = driver->execute("COMMIT", {});
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error().message, "FOREIGN KEY constraint failed in `COMMIT`");
    EXPECT_EQ(sqlite3_get_autocommit(driver->handle()), 0) << "transaction must stay open";
    ASSERT_TRUE(driver->rollback().has_value());
    EXPECT_NE(sqlite3_get_autocommit(driver->handle()), 0);
    EXPECT_EQ(scalar(*driver, "SELECT COUNT(*) FROM c"), SqlValue::Int(0));
}

TEST(SqliteDriver, BeginCommitRollbackUseTheFixedTexts) {
    auto driver = open_memory();
    ASSERT_TRUE(driver->execute("CREATE TABLE t (x)", {}).has_value());
    ASSERT_TRUE(driver->begin().has_value());
    ASSERT_TRUE(driver->execute("INSERT INTO t VALUES (1)", {}).has_value());
    ASSERT_TRUE(driver->commit().has_value());
    ASSERT_TRUE(driver->begin().has_value());
    ASSERT_TRUE(driver->execute("INSERT INTO t VALUES (2)", {}).has_value());
    ASSERT_TRUE(driver->rollback().has_value());
    EXPECT_EQ(scalar(*driver, "SELECT COUNT(*) FROM t"), SqlValue::Int(1));
    // With no transaction open, SQLite refuses the commit, and the quoted text shows the exact
    // statement that was sent.
    auto stray = driver->commit();
    ASSERT_FALSE(stray.has_value());
    EXPECT_EQ(stray.error().message, "cannot commit - no transaction is active in `COMMIT`");
}

TEST(SqliteDriver, StatementCacheSharesTrimmedTextsAndEvictsLeastRecentlyUsed) {
    auto driver = open_memory();
    auto noop = [](const SqlRow&) {};
    auto sql = [](int i) { return "SELECT " + std::to_string(i); };
    ASSERT_TRUE(driver->query(sql(0), {}, noop).has_value());
    // U+3000, the ideographic space, is trimmed as well as ASCII white space, so the cache key is
    // the same as for the plain text.
    ASSERT_TRUE(driver->query("  \n" + sql(0) + "\t\u3000", {}, noop).has_value());
    EXPECT_EQ(driver->prepare_count(), 1u) << "white space around the text shares one entry";
    // Fifteen more texts join the first and fill the cache to exactly 16 entries without evicting
    // any.
    for (int i = 1; i < 16; ++i) ASSERT_TRUE(driver->query(sql(i), {}, noop).has_value());
    EXPECT_EQ(driver->prepare_count(), 16u);
    EXPECT_EQ(driver->cached_statements(), 16u);
    ASSERT_TRUE(driver->query(sql(0), {}, noop).has_value());  // 0 is now the most recent
    EXPECT_EQ(driver->prepare_count(), 16u);
    // Text 0 was just used again, which leaves 1 as the oldest entry. An eviction by age of
    // insertion would remove 0 instead, and the checks below would notice.
    ASSERT_TRUE(driver->query(sql(16), {}, noop).has_value());  // evicts 1
    EXPECT_EQ(driver->prepare_count(), 17u);
    EXPECT_EQ(driver->cached_statements(), 16u);
    ASSERT_TRUE(driver->query(sql(0), {}, noop).has_value());
    EXPECT_EQ(driver->prepare_count(), 17u) << "0 stayed cached";
    ASSERT_TRUE(driver->query(sql(1), {}, noop).has_value());
    EXPECT_EQ(driver->prepare_count(), 18u) << "1 was evicted and is prepared anew";
}

TEST(SqliteDriver, FailedStatementGoesBackToTheCacheWithoutBindings) {
    auto driver = open_memory();
    ASSERT_TRUE(driver->execute("CREATE TABLE t (x INTEGER NOT NULL)", {}).has_value());
    std::vector<SqlValue> null{SqlValue::Null()};
    auto failed = driver->execute("INSERT INTO t VALUES (?)", null);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "NOT NULL constraint failed: t.x in `INSERT INTO t VALUES (?)`");
    // Taken after the failure. An unchanged count then proves that the same prepared statement was
    // used again, and the successful insert shows that it had been reset and took the new value.
    auto before = driver->prepare_count();
    std::vector<SqlValue> one{SqlValue::Int(1)};
    ASSERT_TRUE(driver->execute("INSERT INTO t VALUES (?)", one).has_value());
    EXPECT_EQ(driver->prepare_count(), before);
}

TEST(SqliteDriver, ValuesRoundTripIncludingEmptyTextAndBlob) {
    auto driver = open_memory();
    const std::vector<SqlValue> values = {
        SqlValue::Null(),       SqlValue::Int(-42),        SqlValue::Int(INT64_MIN), SqlValue::Real(2.5),
        value_text(""),         value_text("héllo \"x\""), SqlValue::Blob({}),       SqlValue::Blob({0, 1, 255}),
        value_text(std::string("a\0b", 3)),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value_debug(value));
        // Binding a null data pointer gives SQL NULL in SQLite, and an empty buffer may have such
        // a pointer. Empty text and empty blobs are therefore tested as values in their own right.
        EXPECT_EQ(scalar(*driver, "SELECT ?", {value}), value);
    }
    // Asks SQLite for the type it received, so a mistake in binding cannot be hidden by a matching
    // one in reading.
    auto typeof_blob = scalar(*driver, "SELECT typeof(?)", {SqlValue::Blob({})});
    EXPECT_EQ(typeof_blob, value_text("blob"));
    auto typeof_text = scalar(*driver, "SELECT typeof(?)", {value_text("")});
    EXPECT_EQ(typeof_text, value_text("text"));
}

TEST(SqliteDriver, InvalidUtf8ReadsBackWithReplacementCharacters) {
    auto driver = open_memory();
    struct Case {
        const char* hex;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"61FF62", "a\uFFFDb"},
        {"C3", "\uFFFD"},
        {"E282", "\uFFFD"},             // truncated three-byte sequence: one replacement
        {"EDA080", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte replaced
        {"F0908D", "\uFFFD"},
        {"C0AF", "\uFFFD\uFFFD"},       // overlong
        {"E282AC", "\u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // The cast relabels the bytes as text without checking them, which puts invalid UTF-8 into
        // a text value. The driver must replace the bad parts when reading.
        EXPECT_EQ(scalar(*driver, std::string("SELECT CAST(X'") + c.hex + "' AS TEXT)"), value_text(c.expected));
    }
}

TEST(SqliteDriver, RowViewAnswersLenGetAndIsEmpty) {
    auto driver = open_memory();
    bool seen = false;
    ASSERT_TRUE(driver->query("SELECT 1, 'a'", {}, [&](const SqlRow& row) {
        seen = true;
        EXPECT_EQ(row.len(), 2u);
        EXPECT_FALSE(row.is_empty());
        EXPECT_EQ(row.get(1), value_text("a"));
        // An index past the end gives NULL instead of failing. A caller that must tell this from a
        // stored NULL has to check len.
        EXPECT_EQ(row.get(2), SqlValue::Null());
        EXPECT_EQ(row.get(99), SqlValue::Null());
    }).has_value());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(SqlRow({}).is_empty());
}

// Counts through a separate connection, which sees committed rows alone. It returns -1 if the open
// fails or no integer comes back, a number that no expected count equals.
std::int64_t row_count(const std::filesystem::path& path) {
    auto other = sqlite_open(file_options(path));
    EXPECT_TRUE(other.has_value());
    if (!other) return -1;
    const SqlValue count = scalar(**other, "SELECT count(*) FROM t");
    return count.as_int() ? *count.as_int() : -1;
}

// A library that cannot be written at the open: SQLite opens a read-only file
// read-only, and a file whose folder cannot take the log is opened for reading
// alone. Reads work, writes are refused as read-only, and once the file can be
// written the next statement runs on a connection opened again for writing, set up
// as the first.
TEST(SqliteOpen, AConnectionThatCouldOnlyReadWritesOnceTheLibraryCanBeWritten) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder that cannot be written" : "a read-only file");
        TempDir dir;
        const auto path = dir / "store.db";
        {
            auto made = sqlite_open(file_options(path));
            ASSERT_TRUE(made);
            ASSERT_TRUE((*made)->execute_batch("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"));
        }
        // Closing the only connection must have removed the log, so that the locked open starts
        // from a lone database file.
        ASSERT_FALSE(std::filesystem::exists(dir / "store.db-wal"));
        testing::ImmutableFile locked(folder ? dir.path() : path);
        // The lock may not be possible on this system or for this user. The skip ends the whole
        // test, including the remaining case of the loop.
        if (!locked.made()) GTEST_SKIP() << "no immutable files here";
        SqliteOptions options = file_options(path);
        options.background_checkpoint_pages = 4;
        options.pragmas = {"PRAGMA cache_size = 77"};
        auto opened = sqlite_open(std::move(options));
        ASSERT_TRUE(opened) << error_display(opened.error());
        SqliteDriver& driver = **opened;
        EXPECT_EQ(sqlite3_db_readonly(driver.handle(), "main"), 1);
        EXPECT_EQ(scalar(driver, "SELECT count(*) FROM t"), SqlValue::Int(1));
        auto refused = driver.execute("INSERT INTO t VALUES (2)", {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(error_display(refused.error()), "Driver: attempt to write a readonly database in `INSERT INTO t VALUES (2)`");

        // The owner shortens the lock wait after the open, as the article store does.
        EXPECT_EQ(scalar(driver, "PRAGMA busy_timeout"), SqlValue::Int(1234));
        // Changed by a statement, not through the options. The reopened connection must take over
        // this 10 and not return to the 1234 it was first opened with.
        EXPECT_EQ(scalar(driver, "PRAGMA busy_timeout = 10"), SqlValue::Int(10));

        ASSERT_TRUE(locked.release());
        EXPECT_TRUE(driver.execute("INSERT INTO t VALUES (2)", {}));
        // The handle is fetched again because the driver has replaced its connection; a pointer
        // kept from before the insert would no longer be the one in use.
        EXPECT_EQ(sqlite3_db_readonly(driver.handle(), "main"), 0);
        EXPECT_EQ(scalar(driver, "PRAGMA journal_mode"), SqlValue::Text("wal"));
        EXPECT_EQ(scalar(driver, "PRAGMA cache_size"), SqlValue::Int(77));
        EXPECT_EQ(scalar(driver, "PRAGMA busy_timeout"), SqlValue::Int(10));
        // The driver is still open, so a count of 2 shows that its insert was committed and is
        // visible to others.
        EXPECT_EQ(row_count(path), 2);
    }
}

// A library whose last program ended uncleanly: its log and shared-memory files
// are still beside it, the log holding commits the file lacks. Made immutable with
// its folder, it opens for reading, commits of the log included; once all of them
// can be written again, the next statement writes.
TEST(SqliteOpen, ALibraryLeftWithItsLogWritesOnceItAndItsLeftoversCanBeWritten) {
    TempDir dir;
    const auto path = dir / "store.db";
    // A separate process is needed to end without closing the database. In this process the
    // driver's destructor would close the connection and clear the log away.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends without closing, as a killed program does: nothing checkpoints the log.
        auto made = sqlite_open(file_options(path));
        const bool written = made && (*made)->execute_batch("PRAGMA wal_autocheckpoint = 0;"
                                                            "CREATE TABLE t (x INTEGER PRIMARY KEY);"
                                                            "INSERT INTO t VALUES (1);");
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child finished its writes. The log it left is checked next, since without
    // one the test would show nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(std::filesystem::file_size(dir / "store.db-wal"), 0u);
    ASSERT_TRUE(std::filesystem::exists(dir / "store.db-shm"));

    std::vector<std::unique_ptr<testing::ImmutableFile>> locked;
    // The empty name stands for the folder itself, which is locked last. The objects are kept in
    // the list so that the locks last until they are released below or the test ends.
    for (const char* name : {"store.db", "store.db-wal", "store.db-shm", ""}) {
        locked.push_back(std::make_unique<testing::ImmutableFile>(std::string_view(name).empty() ? dir.path()
                                                                                                 : dir / name));
        if (!locked.back()->made()) GTEST_SKIP() << "no immutable files here";
    }
    auto opened = sqlite_open(file_options(path));
    ASSERT_TRUE(opened) << error_display(opened.error());
    SqliteDriver& driver = **opened;
    EXPECT_EQ(sqlite3_db_readonly(driver.handle(), "main"), 1);
    // The row was committed to the log alone, so a count of 1 proves that the log is read even
    // though nothing beside the database can be written.
    EXPECT_EQ(scalar(driver, "SELECT count(*) FROM t"), SqlValue::Int(1));
    EXPECT_FALSE(driver.execute("INSERT INTO t VALUES (2)", {}));

    // All four must be writable again before the next insert, since writing needs the database,
    // its log, the shared memory and the folder.
    for (auto& file : locked) ASSERT_TRUE(file->release());
    auto written = driver.execute("INSERT INTO t VALUES (2)", {});
    EXPECT_TRUE(written) << error_display(written.error());
    EXPECT_EQ(sqlite3_db_readonly(driver.handle(), "main"), 0);
    EXPECT_EQ(scalar(driver, "SELECT count(*) FROM t"), SqlValue::Int(2));
    EXPECT_EQ(row_count(path), 2);
}

// SQLite writes the shared-memory file through a mapping. One that can no longer be
// written (here made immutable, its mapped pages written back) refuses the next
// write as read-only instead of ending the program (SIGBUS); reads go on, and
// writes too once it can be written again.
TEST(SqliteOpen, ASharedMemoryFileThatCannotBeWrittenRefusesWritesAndEndsNothing) {
    TempDir dir;
    const auto path = dir / "store.db";
    auto opened = open_checkpointed(path, 4);
    ASSERT_TRUE(opened);
    SqliteDriver& driver = *opened;
    ASSERT_TRUE(driver.execute_batch("CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);"));
    // Locked after the first writes, so the connection already has the file open and mapped. An
    // open that meets a locked file is a different case.
    testing::ImmutableFile locked(dir / "store.db-shm");
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    ::sync();
    auto refused = driver.execute("INSERT INTO t VALUES (2)", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_display(refused.error()), "Driver: attempt to write a readonly database in `INSERT INTO t VALUES (2)`");
    // Reading goes on over the same connection after the refused write, and the count shows that
    // nothing of that insert was kept.
    EXPECT_EQ(scalar(driver, "SELECT count(*) FROM t"), SqlValue::Int(1));

    ASSERT_TRUE(locked.release());
    EXPECT_TRUE(driver.execute("INSERT INTO t VALUES (2)", {}));
    EXPECT_EQ(row_count(path), 2);
}

TEST(SqliteDriver, ExecuteBatchRunsEveryStatementAndStopsAtTheFirstFailure) {
    TempDir dir;
    SqliteOptions options;
    options.location = dir / "batch.db";
    auto driver = std::move(*sqlite_open(std::move(options)));
    EXPECT_TRUE(driver->execute_batch("PRAGMA journal_mode = WAL;").has_value());
    EXPECT_EQ(scalar(*driver, "PRAGMA journal_mode"), value_text("wal"));
    EXPECT_TRUE(driver->execute_batch("").has_value());
    EXPECT_TRUE(driver->execute_batch("  -- only a comment\n").has_value());
    auto failed = driver->execute_batch("CREATE TABLE a (x); CREATE TABLE a (x);");
    ASSERT_FALSE(failed.has_value());
    // The reported statement begins with the space left after the first semicolon. Counted from
    // that space, the second table name stands at offset 14.
    EXPECT_EQ(failed.error().message, "table a already exists in  CREATE TABLE a (x); at offset 14 in batch");
    // The batch opens no transaction of its own, so the first CREATE stays in effect after the
    // second has failed. Callers that need all or nothing must add BEGIN and COMMIT.
    EXPECT_EQ(scalar(*driver, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'a'"), SqlValue::Int(1));
}

TEST(SqliteDriver, QueryNamedHandsOverColumnNames) {
    auto driver = open_memory();
    std::vector<std::string> names;
    int rows = 0;
    std::vector<SqlValue> params{SqlValue::Int(3)};
    ASSERT_TRUE(driver->query_named("SELECT ? AS first, 'x' AS second", params,
                                    [&](std::span<const std::string> n, const SqlRow& row) {
                                        // The names arrive as a span along with the row and are
                                        // copied into the test's own list to be compared after the
                                        // query.
                                        names.assign(n.begin(), n.end());
                                        EXPECT_EQ(row.get(0), SqlValue::Int(3));
                                        ++rows;
                                    })
                    .has_value());
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(driver->prepare_count(), 0u) << "query_named prepares outside the cache";
}

TEST(ZeziFold, LowerCasesTextByTheFullUnicodeMappingAndNullsEverythingElse) {
    auto driver = open_memory();
    struct Case {
        std::string sql;
        SqlValue expected;
    };
    // Mapping must look at context, because a capital sigma becomes another letter at the end of a
    // word. It is lower-casing and not full case folding, so ß stays as it is. Numbers and blobs
    // give NULL instead of being converted to text first.
    const std::vector<Case> cases = {
        {"SELECT zezi_fold('ABC xyz')", value_text("abc xyz")},
        {"SELECT zezi_fold('ÀÉÎÕÜ Ça')", value_text("àéîõü ça")},
        {"SELECT zezi_fold('ΟΔΟΣ ΣΟΦΟΣ')", value_text("οδος σοφος")},  // final sigma
        {"SELECT zezi_fold('İ')", value_text("i\u0307")},              // one becomes two
        {"SELECT zezi_fold('STRASSE ß')", value_text("strasse ß")},
        {"SELECT zezi_fold('')", value_text("")},
        {"SELECT zezi_fold(CAST(X'41FF42' AS TEXT))", value_text("a\uFFFDb")},
        {"SELECT zezi_fold(NULL)", SqlValue::Null()},
        {"SELECT zezi_fold(42)", SqlValue::Null()},
        {"SELECT zezi_fold(4.5)", SqlValue::Null()},
        {"SELECT zezi_fold(X'41')", SqlValue::Null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(scalar(*driver, c.sql), c.expected);
    }
}

// SQLite accepts a function in an index expression only if it is registered as deterministic, so
// creating the index would fail otherwise. Stored index entries depend on the function, which
// therefore must keep giving the same result for the same text.
TEST(ZeziFold, IsDeterministicSoIndexesMayUseIt) {
    auto driver = open_memory();
    ASSERT_TRUE(driver->execute_batch("CREATE TABLE t (name TEXT);"
                                      "CREATE INDEX t_folded ON t (zezi_fold(name));"
                                      "INSERT INTO t VALUES ('Ärger'), ('other');")
                    .has_value());
    EXPECT_EQ(scalar(*driver, "SELECT COUNT(*) FROM t WHERE zezi_fold(name) = 'ärger'"), SqlValue::Int(1));
}

TEST(FaultyDriver, FailsChosenCallsAndPassesTheRestThrough) {
    testing::FaultyDriver driver(open_memory());
    driver.fail_sql("COMMIT");
    // Calls are counted from 1 and begin counts as one: CREATE is the first, BEGIN the second and
    // the first INSERT the third, which fails.
    driver.fail_call(3);
    ASSERT_TRUE(driver.execute("CREATE TABLE t (x)", {}).has_value());
    ASSERT_TRUE(driver.begin().has_value());
    auto third = driver.execute("INSERT INTO t VALUES (1)", {});
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().message, "injected failure in `INSERT INTO t VALUES (1)`");
    // The injected failure left the transaction open, so this insert succeeds inside it. COMMIT
    // then fails by its text, and the rollback removes the row, which gives the count of 0.
    ASSERT_TRUE(driver.execute("INSERT INTO t VALUES (2)", {}).has_value());
    auto commit = driver.commit();
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error().kind, PersistErrorKind::Driver);
    ASSERT_TRUE(driver.rollback().has_value());
    EXPECT_EQ(scalar(driver, "SELECT COUNT(*) FROM t"), SqlValue::Int(0));
    // The log also contains the calls that were made to fail, in the order they were issued, so a
    // test can check what was attempted.
    EXPECT_EQ(driver.log(), (std::vector<std::string>{"CREATE TABLE t (x)", "BEGIN", "INSERT INTO t VALUES (1)",
                                                      "INSERT INTO t VALUES (2)", "COMMIT", "ROLLBACK",
                                                      "SELECT COUNT(*) FROM t"}));
}

}  // namespace
}  // namespace zezi_persistence
