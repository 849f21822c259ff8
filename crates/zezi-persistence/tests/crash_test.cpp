// Crash safety: a writer process killed with SIGKILL in the middle of a stream of
// flushes leaves a sound database that holds every change whose flush returned,
// the changes of an earlier failed flush included, and a change made during a
// refused flush's writing once a loop task went by.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "container_support.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;

constexpr std::int64_t kReportsBeforeKill = 60;

// The child: one article with its body per flush, plus a change of the previous
// article; reports the number of each flush that returned. With `checkpoint_pages`
// above 0 the log is copied into the database by the driver's thread meanwhile.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int report_fd, std::uint32_t checkpoint_pages)
{
    SqliteOptions options = store_options(path);
    options.background_checkpoint_pages = checkpoint_pages;
    auto opened = container_open(std::move(options), news_schema(), {});
    if (!opened) _exit(2);
    ContainerRef c = *opened;
    insert_row(*c, make_feed(1));
    if (!container_flush(*c)) _exit(3);
    auto articles = store_map_get<vozidero::Article>(*c);
    for (std::int64_t i = 1;; ++i) {
        insert_row(*c, make_article(i, 1, "article " + std::to_string(i)));
        insert_row(*c, vozidero::ArticleBody{zezi_model::RowId{i},
                                             zezi_model::One<vozidero::Article>::to(static_cast<std::uint64_t>(i)),
                                             std::string(2000, static_cast<char>('a' + i % 26))});
        if (i > 1)
            zezi_model::table_update_row(
                zezi_model::field_handle(articles, static_cast<std::uint64_t>(i - 1), "is_read",
                                         &vozidero::Article::is_read),
                true);
        if (!container_flush(*c)) _exit(4);
        if (write(report_fd, &i, sizeof i) != sizeof i) _exit(5);
    }
}

// Runs `writer` (given the report pipe) in a forked child, reads its reports until
// one reaches `wanted`, then kills it with SIGKILL; the last report read.
template <class Writer>
std::int64_t kill_writer_after(std::int64_t wanted, Writer writer)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return 0;
    }
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork";
        return 0;
    }
    if (child == 0) {
        close(fds[0]);
        writer(fds[1]);
    }
    close(fds[1]);
    std::int64_t last = 0;
    std::int64_t report = 0;
    while (last < wanted && read(fds[0], &report, sizeof report) == sizeof report) last = report;
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own with status " << status;
    while (read(fds[0], &report, sizeof report) == sizeof report) last = report;  // reports already sent
    close(fds[0]);
    return last;
}

void expect_sound(ModelContainer& c)
{
    EXPECT_EQ(rows_of(c, "PRAGMA integrity_check"), (std::vector<std::vector<SqlValue>>{{value_text("ok")}}));
    exec_ok(c, "INSERT INTO articles_fts(articles_fts) VALUES ('integrity-check')");
}

TEST(CrashSafety, KilledWriterLeavesEveryReturnedFlush)
{
    for (const std::uint32_t checkpoint_pages : {0u, 4u}) {
        SCOPED_TRACE(checkpoint_pages == 0 ? "checkpoints on the writer" : "background checkpoints");
        TempDir dir;
        const auto path = dir / "store.db";
        const std::int64_t last = kill_writer_after(
            kReportsBeforeKill, [&](int fd) { write_until_killed(path, fd, checkpoint_pages); });
        ASSERT_GE(last, kReportsBeforeKill);

        auto c = open_store(path);
        ASSERT_TRUE(c);
        expect_sound(*c);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id <= ?", {SqlValue::Int(last)}), last);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM article_bodies WHERE id <= ?", {SqlValue::Int(last)}), last);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id < ? AND is_read = 1", {SqlValue::Int(last)}),
                  last - 1);
    }
}

// The child: a flush that fails at COMMIT, more changes to the same and new rows,
// a flush that succeeds, then it waits to be killed.
[[noreturn]] void fail_then_flush(const std::filesystem::path& path, int report_fd)
{
    testing::FaultyDriver* faulty = nullptr;
    auto c = open_store_faulty(path, faulty);
    if (!c) _exit(2);
    insert_row(*c, make_feed(1));
    insert_row(*c, make_article(1, 1));
    if (!container_flush(*c)) _exit(3);
    auto articles = store_map_get<vozidero::Article>(*c);
    zezi_model::table_update_row(
        zezi_model::field_handle(articles, 1, "title", &vozidero::Article::title), std::optional<std::string>("renamed"));
    insert_row(*c, make_article(2, 1));
    faulty->fail_sql("COMMIT");
    if (container_flush(*c)) _exit(4);
    faulty->clear_faults();
    zezi_model::table_update_row(zezi_model::field_handle(articles, 1, "is_read", &vozidero::Article::is_read), true);
    zezi_model::table_update_row(zezi_model::field_handle(articles, 2, "is_read", &vozidero::Article::is_read), true);
    insert_row(*c, make_article(3, 1));
    if (!container_flush(*c)) _exit(5);
    const std::int64_t done = 1;
    if (write(report_fd, &done, sizeof done) != sizeof done) _exit(6);
    for (;;) pause();
}

TEST(CrashSafety, KilledWriterKeepsTheChangesOfAnEarlierFailedFlush)
{
    TempDir dir;
    const auto path = dir / "store.db";
    ASSERT_EQ(kill_writer_after(1, [&](int fd) { fail_then_flush(path, fd); }), 1);

    auto c = open_store(path);
    ASSERT_TRUE(c);
    expect_sound(*c);
    EXPECT_EQ(rows_of(*c, "SELECT id, title, is_read FROM articles ORDER BY id"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(1), value_text("renamed"), SqlValue::Int(1)},
                                                  {SqlValue::Int(2), value_text("Title"), SqlValue::Int(1)},
                                                  {SqlValue::Int(3), value_text("Title"), SqlValue::Int(0)}}));
}

// The child: 3,000 articles marked read while another program's trigger refuses
// every tenth mark by ending the transaction, the writing going on a statement a
// loop task; a few tasks in, a star on an article whose mark still waits, then one
// more task, and it waits to be killed.
[[noreturn]] void star_during_refused_marks(const std::filesystem::path& path, int report_fd)
{
    constexpr std::int64_t kArticles = 3000;
    auto c = open_store(path);
    if (!c) _exit(2);
    insert_row(*c, make_feed(1));
    for (std::int64_t id = 1; id <= kArticles; ++id) insert_row(*c, make_article(id, 1));
    if (!container_flush(*c)) _exit(3);
    exec_ok(*c, "CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id % 10 = 0 "
                "BEGIN SELECT RAISE(ROLLBACK, 'keep it unread'); END");
    std::vector<std::function<void()>> tasks;
    c->later = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
    c->row_by_row_task = std::chrono::milliseconds(0);
    auto articles = store_map_get<vozidero::Article>(*c);
    for (std::int64_t id = 1; id <= kArticles; ++id)
        zezi_model::table_update_row(zezi_model::field_handle(articles, static_cast<std::uint64_t>(id), "is_read",
                                                              &vozidero::Article::is_read),
                                     true);
    const auto run_task = [&] {
        if (tasks.size() != 1) _exit(4);
        auto next = std::move(tasks.front());
        tasks.clear();
        next();
    };
    (void)flush_changes(*c);
    for (int task = 0; task < 5; ++task) run_task();
    zezi_model::table_update_row(
        zezi_model::field_handle(articles, 2501, "is_starred", &vozidero::Article::is_starred), true);
    (void)flush_changes(*c);  // the end of the star's turn: the posted task writes it
    run_task();
    const std::int64_t done = 1;
    if (write(report_fd, &done, sizeof done) != sizeof done) _exit(5);
    for (;;) pause();
}

// A star pressed while a partly refused Mark All as Read is written over loop
// tasks goes ahead of the marks left: a kill one task later keeps it, with only
// the first few marks.
TEST(CrashSafety, AStarDuringARefusedWritingIsKeptByAKillATaskLater)
{
    TempDir dir;
    const auto path = dir / "store.db";
    ASSERT_EQ(kill_writer_after(1, [&](int fd) { star_during_refused_marks(path, fd); }), 1);

    auto c = open_store(path);
    ASSERT_TRUE(c);
    expect_sound(*c);
    EXPECT_EQ(rows_of(*c, "SELECT id, is_read FROM articles WHERE is_starred = 1"),
              (std::vector<std::vector<SqlValue>>{{SqlValue::Int(2501), SqlValue::Int(1)}}));
    EXPECT_LT(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 100);
}

}  // namespace
}  // namespace zezi_persistence
