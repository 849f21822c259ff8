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

namespace zp = zezi_persistence;
namespace zm = zezi_model;

namespace {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "containers-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path file() const { return m_path / "store.db"; }

private:
    std::filesystem::path m_path;
};

zp::ContainerRef open_store(const std::filesystem::path& path)
{
    zp::ModelSchema schema;
    schema = zp::schema_add_model<vozidero::Folder>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Feed>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Article>(std::move(schema));
    schema = zp::schema_add_model<vozidero::ArticleBody>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Tag>(std::move(schema));
    zp::SqliteOptions options;
    options.location = path;
    options.journal_mode = zp::kJournalModeWal;
    options.foreign_keys = true;
    auto c = zp::container_open(std::move(options), std::move(schema), {});
    if (!c) std::abort();
    return *c;
}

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
    const std::string body(1500, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        {
            auto c = open_store(dir.file());
            insert_feed(*c);
            auto articles = zp::store_map_get<vozidero::Article>(*c);
            auto bodies = zp::store_map_get<vozidero::ArticleBody>(*c);
            for (std::int64_t i = 1; i <= kCount; ++i) {
                const auto key = static_cast<zm::InternedKey>(i);
                zm::table_insert_row(articles, "create", key, article(i));
                zm::table_insert_row(bodies, "create", key,
                                     vozidero::ArticleBody{zm::RowId{i}, zm::One<vozidero::Article>::to(key), body});
            }
            state.ResumeTiming();
            if (!zp::container_flush(*c)) state.SkipWithError("flush failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FlushNewArticles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LoadByKey(benchmark::State& state)
{
    constexpr std::int64_t kCount = 10000;
    ScratchDir dir;
    auto c = open_store(dir.file());
    insert_feed(*c);
    auto articles = zp::store_map_get<vozidero::Article>(*c);
    std::vector<zm::InternedKey> keys;
    for (std::int64_t i = 1; i <= kCount; ++i) {
        keys.push_back(static_cast<zm::InternedKey>(i));
        zm::table_insert_row(articles, "create", keys.back(), article(i));
    }
    if (!zp::container_flush(*c)) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        zm::evict_keys(articles, keys);
        state.ResumeTiming();
        if (!zp::load_rows_by_keys(*c, articles.table_id, keys)) state.SkipWithError("load failed");
    }
    if (zm::row_count(articles) != static_cast<std::uint64_t>(kCount)) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LoadByKey)->Unit(benchmark::kMillisecond);

}  // namespace
