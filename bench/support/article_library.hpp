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

#include <fmt/format.h>

#include "vozidero_core/store.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/driver.hpp"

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

// The store file at `store`, created with the program's schema when missing.
inline zezi_persistence::ContainerRef open_store(const std::filesystem::path& store)
{
    auto opened = vozidero::open_news_database(store);
    if (!opened) {
        std::fprintf(stderr, "bench: %s\n", zezi_persistence::error_display(opened.error()).c_str());
        std::abort();
    }
    return std::move(*opened);
}

}  // namespace library_detail

// Writes the library into the store file at `store` (created with the program's
// schema), which must hold no feeds yet.
inline void write_article_library(const std::filesystem::path& store, const ArticleLibrary& library)
{
    namespace zp = zezi_persistence;
    using library_detail::execute;
    const auto opened = library_detail::open_store(store);
    zp::ModelContainer& c = *opened;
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

// The key write_imported_library gives feed i, the feed at position i (1 on):
// the bijection its statements write as `key`.
constexpr std::int64_t imported_feed_key(std::int64_t i) { return i * 2654435761 % 281474976710656; }

// Writes into the store file at `store` (created with the program's schema) the
// library a first refresh of `feeds` new feeds of `items` items each leaves (the
// shape `news_refresh FEEDS ITEMS` makes): feeds in no folder, every article
// unread, first seen now and published on one day long past, the same `items`
// publication times in every feed, each with its body; keys spread over the key
// space, as the program's hashed keys are. Returns the key of the article the
// timeline lists first.
inline std::int64_t write_imported_library(const std::filesystem::path& store, std::int64_t feeds, std::int64_t items)
{
    namespace zp = zezi_persistence;
    using library_detail::execute;
    const auto opened = library_detail::open_store(store);
    zp::ModelContainer& c = *opened;
    // A bijection of 1..2^48 (an odd factor modulo a power of two): distinct keys
    // that do not follow insertion order.
    constexpr std::string_view key = "({} * 2654435761 % 281474976710656)";
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    constexpr std::int64_t published = 1699920000;  // 14 November 2023, 00:00 UTC
    execute(c, "BEGIN");
    execute(c,
            fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                        "INSERT INTO feeds (id, feed_url, title, site_url, description, last_fetched_at, position) "
                        "SELECT {}, 'https://example.org/' || i || '/feed', 'Feed ' || i, "
                        "'https://site' || i || '.example/', 'Generated', ?2, i FROM n",
                        fmt::format(key, "i")),
            {zp::SqlValue::Int(feeds), zp::SqlValue::Int(now)});
    const std::string article_key = fmt::format(key, "(f * ?2 + k + 1 + ?1)");
    execute(c,
            fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 * ?2 - 1), "
                        "t(f, k) AS (SELECT i / ?2, i % ?2 FROM n) "
                        "INSERT INTO articles (id, guid, feed, title, url, author, published_at, summary, is_read, "
                        "is_starred, first_seen_at) "
                        "SELECT {0}, 'feed-' || f || '-item-' || k, {1}, 'Item ' || k || ' of feed ' || f, "
                        "'https://site' || f || '.example/' || k, 'a@example.org (Author)', ?3 + k * 60, "
                        "'Summary of item ' || k || ', with some words to index.', 0, 0, ?4 FROM t",
                        article_key, fmt::format(key, "(f + 1)")),
            {zp::SqlValue::Int(feeds), zp::SqlValue::Int(items), zp::SqlValue::Int(published), zp::SqlValue::Int(now)});
    execute(c,
            "INSERT INTO article_bodies (id, article, content_html) "
            "SELECT id, id, '<p>Body of ' || lower(substr(title, 1, 1)) || substr(title, 2) || '.</p>' FROM articles");
    execute(c, "COMMIT");
    std::int64_t first = 0;
    auto driver = zp::driver_borrow_mut(c);
    (void)(*driver)->query("SELECT id FROM articles ORDER BY published_at DESC, id LIMIT 1", {},
                           [&](const zp::SqlRow& row) {
                               const zp::SqlValue value = row.get(0);
                               if (const auto* id = value.as_int()) first = *id;
                           });
    return first;
}

}  // namespace bench_support
