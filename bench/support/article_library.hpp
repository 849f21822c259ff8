#pragma once
// A generated article library in the program's own store file, for the benchmarks
// that launch the application on it: two folders ("Read", "Unread"), `feeds`
// feeds split between them, and `articles` articles spread over the feeds,
// published every ten seconds up to now (all within the default retention, the
// newest few thousand today). The articles of the first `read_feeds` feeds are
// read; one in fifty articles is starred.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "vozidero_core/store.hpp"
#include "zezi_persistence/container.hpp"

namespace bench_support {

struct ArticleLibrary {
    std::int64_t articles = 0;
    std::int64_t feeds = 200;
    std::int64_t read_feeds = 100;
    // Seconds by which the read articles are older than that, to put them past the
    // retention period.
    std::int64_t read_age = 0;
};

namespace library_detail {

inline void execute(zezi_persistence::ModelContainer& c, std::string_view sql,
                    std::vector<zezi_persistence::SqlValue> values = {})
{
    namespace zp = zezi_persistence;
    if (auto r = zp::container_execute(c, sql, values); !r) {
        std::fprintf(stderr, "bench: %s\n", zp::error_display(r.error()).c_str());
        std::abort();
    }
}

}  // namespace library_detail

// Writes the library into the store file at `store` (created with the program's
// schema), which must hold no feeds yet.
inline void write_article_library(const std::filesystem::path& store, const ArticleLibrary& library)
{
    namespace zp = zezi_persistence;
    using library_detail::execute;
    auto opened = vozidero::open_news_database(store);
    if (!opened) {
        std::fprintf(stderr, "bench: %s\n", zp::error_display(opened.error()).c_str());
        std::abort();
    }
    zp::ModelContainer& c = **opened;
    constexpr std::int64_t read_folder = 1;
    constexpr std::int64_t unread_folder = 2;
    execute(c, "INSERT INTO folders (id, name, position) VALUES (1, 'Read', 0), (2, 'Unread', 1)");
    execute(c,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO feeds (id, feed_url, title, folder, position) "
            "SELECT i, 'https://example.org/' || i || '/feed', 'Feed ' || i, CASE WHEN i <= ? THEN ? ELSE ? END, i FROM n",
            {zp::SqlValue::Int(library.feeds), zp::SqlValue::Int(library.read_feeds), zp::SqlValue::Int(read_folder),
             zp::SqlValue::Int(unread_folder)});
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    execute(c, "BEGIN");
    execute(c,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3), "
            "t(i, at) AS (SELECT i, ?2 - (?3 - i) * 10 - CASE WHEN (i % ?1) < ?4 THEN ?5 ELSE 0 END FROM n) "
            "INSERT INTO articles (id, guid, feed, title, url, summary, published_at, is_read, is_starred, first_seen_at) "
            "SELECT i, 'urn:' || i, 1 + i % ?1, 'Article ' || i || ' on the weather', 'https://example.org/a/' || i, "
            "'A short summary of article ' || i, at, (i % ?1) < ?4, i % 50 = 0, at "
            "FROM t",
            {zp::SqlValue::Int(library.feeds), zp::SqlValue::Int(now), zp::SqlValue::Int(library.articles),
             zp::SqlValue::Int(library.read_feeds), zp::SqlValue::Int(library.read_age)});
    execute(c, "COMMIT");
}

}  // namespace bench_support
