// Crash safety: a writer process killed with SIGKILL in the middle of a stream of
// flushes leaves a sound database that holds every change whose flush returned.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "container_support.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;

constexpr std::int64_t kReportsBeforeKill = 60;

// The child: one article with its body per flush, plus a change of the previous
// article; reports the number of each flush that returned.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int report_fd)
{
    auto c = open_store(path);
    if (!c) _exit(2);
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

TEST(CrashSafety, KilledWriterLeavesEveryReturnedFlush)
{
    TempDir dir;
    const auto path = dir / "store.db";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        write_until_killed(path, fds[1]);
    }
    close(fds[1]);
    std::int64_t last = 0;
    std::int64_t report = 0;
    while (last < kReportsBeforeKill && read(fds[0], &report, sizeof report) == sizeof report) last = report;
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own with status " << status;
    while (read(fds[0], &report, sizeof report) == sizeof report) last = report;  // reports already sent
    close(fds[0]);
    ASSERT_GE(last, kReportsBeforeKill);

    auto c = open_store(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(rows_of(*c, "PRAGMA integrity_check"), (std::vector<std::vector<SqlValue>>{{value_text("ok")}}));
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id <= ?", {SqlValue::Int(last)}), last);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM article_bodies WHERE id <= ?", {SqlValue::Int(last)}), last);
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE id < ? AND is_read = 1", {SqlValue::Int(last)}),
              last - 1);
    exec_ok(*c, "INSERT INTO articles_fts(articles_fts) VALUES ('integrity-check')");
}

}  // namespace
}  // namespace zezi_persistence
