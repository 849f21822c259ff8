// The model container over a real article store file.
//
//   BM_FlushNewArticles  50,000 new articles with their bodies written by one flush
//                        (rows inserted through the model store, timed: the flush)
//   BM_LoadByKey         10,000 articles loaded by key into an empty in-memory table

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

#include "../support/article_store.hpp"

namespace zp = zezi_persistence;
namespace zm = zezi_model;

namespace {

// Every text and both dates derive from `id`, so no two articles share a guid or url: `article(7)`
// has guid "urn:article:7" and `published_at` 1700000007. The feed is always row 1, the one
// `insert_feed` adds.
vozidero::Article article(std::int64_t id)
{
    vozidero::Article a;
    a.id = zm::RowId{id};
    a.guid = "urn:article:" + std::to_string(id);
    a.feed = zm::One<vozidero::Feed>::to(1);
    a.title = "Article number " + std::to_string(id);
    a.url = "https://example.org/a/" + std::to_string(id);
    a.summary = "A short summary of article " + std::to_string(id) + " with a few more words in it.";
    a.published_at = 1700000000 + id;
    a.first_seen_at = 1700000000 + id;
    return a;
}

// Key and row id are both 1 to match the feed that `article()` refers to.
void insert_feed(zp::ModelContainer& c)
{
    vozidero::Feed feed;
    feed.id = zm::RowId{1};
    feed.feed_url = "https://example.org/feed";
    feed.title = "Feed";
    zm::table_insert_row(zp::store_map_get<vozidero::Feed>(c), "create", 1, std::move(feed));
}

void BM_FlushNewArticles(benchmark::State& state)
{
    constexpr std::int64_t kCount = 50000;
    // Built once and copied into each body row, so one flush carries 50,000 * 1,500 bytes, or 75
    // MB, of body text.
    const std::string body(1500, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory for each round keeps the flush one of new rows only. It is declared
        // outside the inner block so that the container is gone, with the timer paused, before the
        // directory is.
        zezi_persistence::testing::TempDir dir;
        {
            auto c = bench_support::open_article_store(dir / "store.db");
            insert_feed(*c);
            auto articles = zp::store_map_get<vozidero::Article>(*c);
            auto bodies = zp::store_map_get<vozidero::ArticleBody>(*c);
            for (std::int64_t i = 1; i <= kCount; ++i) {
                // One number serves as the article's key, the body's key and the body's link to
                // its article, so body 7 belongs to article 7.
                const auto key = static_cast<zm::InternedKey>(i);
                zm::table_insert_row(articles, "create", key, article(i));
                zm::table_insert_row(bodies, "create", key,
                                     vozidero::ArticleBody{zm::RowId{i}, zm::One<vozidero::Article>::to(key), body});
            }
            state.ResumeTiming();
            if (!zp::container_flush(*c)) state.SkipWithError("flush failed");
            state.PauseTiming();
        }
        // The timer has to be running when a round ends: the next one starts by pausing it, and
        // the library stops it after the last.
        state.ResumeTiming();
    }
    // Counts articles only; the body rows and the feed are written in the same time.
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FlushNewArticles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadByKey(benchmark::State& state)
{
    constexpr std::int64_t kCount = 10000;
    zezi_persistence::testing::TempDir dir;
    auto c = bench_support::open_article_store(dir / "store.db");
    insert_feed(*c);
    auto articles = zp::store_map_get<vozidero::Article>(*c);
    std::vector<zm::InternedKey> keys;
    for (std::int64_t i = 1; i <= kCount; ++i) {
        keys.push_back(static_cast<zm::InternedKey>(i));
        zm::table_insert_row(articles, "create", keys.back(), article(i));
    }
    // The rows must be in the store file before the loop evicts them from memory, or there would
    // be nothing to load.
    if (!zp::container_flush(*c)) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the rows from the setup or the previous round would still be in the table
        // when the load starts.
        zm::evict_keys(articles, keys);
        state.ResumeTiming();
        if (!zp::load_rows_by_keys(*c, articles.table_id, keys)) state.SkipWithError("load failed");
    }
    // Checks the table as the last round left it, catching a load that reports success but brings
    // back fewer than 10,000 rows.
    if (zm::row_count(articles) != static_cast<std::uint64_t>(kCount)) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LoadByKey)->Unit(benchmark::kMillisecond);

}  // namespace
