// A library that a newer version of the program wrote: what this version can use
// beside the newer data opens with that data kept; what it cannot use is not
// opened, the window says why, and the file stays as it was. Real SQLite files
// under a private HOME.

#include <fstream>
#include <iterator>

#include "support.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/store.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace vozidero::test {
namespace {

using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<Notice> store_notice()
{
    for (Notice& notice : notices_signal().get_untracked())
        if (notice.topic == NoticeTopic::Store) return std::move(notice);
    return std::nullopt;
}

// Leaves the library as a newer version would: a feed and its two articles, the
// newer version's own data in `articles.reading_time`, and whatever `newer` adds.
void write_newer_library(const std::filesystem::path& path, const std::vector<const char*>& newer)
{
    on_fresh_thread([&] {
        ManualLoop loop;
        auto opened = open_news_database(path);
        ASSERT_TRUE(opened) << zp::error_display(opened.error());
        zp::ModelContainer& c = **opened;
        for (const char* sql :
             {"INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'https://a.example/feed', 'A', 1)",
              "INSERT INTO articles (id, guid, feed, published_at, is_read, is_starred, first_seen_at) VALUES "
              "(1, 'a', 1, 100, 0, 0, 100), (2, 'b', 1, 200, 1, 0, 200)",
              "ALTER TABLE articles ADD COLUMN reading_time INTEGER",
              "UPDATE articles SET reading_time = id * 60",
              "UPDATE _zezi_schema SET fingerprint = 'ffffffffffffffff'"})
            ASSERT_TRUE(zp::container_execute(c, sql)) << sql;
        for (const char* sql : newer) ASSERT_TRUE(zp::container_execute(c, sql)) << sql;
    });
}

TEST(NewerLibrary, OpensWithTheNewerDataKept)
{
    TempHome home;
    write_newer_library(home.database(), {});
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        ASSERT_TRUE(model_store_handle());
        EXPECT_EQ(store_notice(), std::nullopt);
        EXPECT_EQ(count_of("SELECT sum(reading_time) FROM articles"), 180);
    });
}

TEST(NewerLibrary, ThatCannotBeUsedIsNotOpenedAndIsTold)
{
    TempHome home;
    // The tags table of the newer version takes a colour this version cannot give.
    write_newer_library(home.database(),
                        {"PRAGMA foreign_keys = OFF", "DROP TABLE tags",
                         "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, colour TEXT NOT NULL) "
                         "STRICT",
                         "INSERT INTO tags VALUES (1, 'Keep', 'red')"});
    const std::string before = file_bytes(home.database());
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        EXPECT_FALSE(model_store_handle());
        const auto notice = store_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title_id, "notice_open_title");
        EXPECT_EQ(notice->detail_id, "notice_open_newer");
        EXPECT_EQ(notice->args, (std::vector<NoticeArg>{{"path", home.database().string()}}));
    });
    EXPECT_TRUE(file_bytes(home.database()) == before);
}

}  // namespace
}  // namespace vozidero::test
