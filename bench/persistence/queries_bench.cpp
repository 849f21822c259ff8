// Query compilation and timeline-shaped queries over a large article table.
//
//   BM_CompileTimelineQueries  builds and compiles 100,000 timeline queries per run
//   BM_TimelineKeySelect       newest 500 unread of 200,000 articles, through the driver
//   BM_TimelineCount           the unread count over the same table
//   BM_FoldedSearchFallback    a case-insensitive search decided in memory (row select
//                              plus filter_eval) over the same table

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>

#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/driver.hpp"

namespace zp = zezi_persistence;

namespace {

// Column lists for the full-text conditions in timeline(). The table made by articles_db() has
// neither summary nor content_html, so queries using these lists are only compiled here, not run.
constexpr std::array<std::string_view, 2> kArticleText{"title", "summary"};
constexpr std::array<std::string_view, 1> kBodyText{"content_html"};
constexpr int kArticles = 200000;

// Returns a fresh catalog by value, so BM_FoldedSearchFallback can switch has_fold off in its own
// copy without affecting the other benchmarks.
zp::QueryCatalog catalog() {
    zp::QueryCatalog c;
    c.tables = {{"articles", "id", "articles_fts", std::nullopt, "", ""},
                {"article_bodies", "id", "article_bodies_fts", std::nullopt, "", ""},
                {"tags", "id", std::nullopt, std::nullopt, "", ""}};
    // The relation name "body" and its two tables must agree with the Related condition in
    // timeline(), which refers to them by the same strings.
    c.child_relations = {{"articles", "body", "id", "article_bodies", "id", "article", "article"}};
    c.join_relations = {{"article_tags", "articles", "tags", "id", "tags", "id", "article_id", "tag_id", "articles"}};
    c.has_fold = true;
    return c;
}

// Each step moves the query into the helper and takes back the extended one. With search set, a
// third filter accepts a match either in the article's own text or in its related body.
zp::Query timeline(std::int64_t feed, bool search) {
    zp::Query q = zp::query_filter(zp::Query{}, zp::Eq{"is_read", zp::SqlValue::Int(0)});
    q = zp::query_filter(std::move(q), zp::Eq{"feed", zp::SqlValue::Int(feed)});
    q = zp::query_order_by(std::move(q), zp::OrderTerm{"published_at", false});
    q.limit = 500;
    if (search)
        q = zp::query_filter(std::move(q), zp::filter_or(zp::Matches{"rust", kArticleText},
                                                         zp::Related{zp::RelationQuantifier::Any, 0, "articles", "body",
                                                                     "article_bodies", zp::box(zp::Matches{"rust", kBodyText})}));
    return q;
}

void BM_CompileTimelineQueries(benchmark::State& state) {
    const auto c = catalog();
    const auto count = state.range(0);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            // The loop index doubles as the feed id, so the bound value differs from query to
            // query. Even indexes add the search: with 100,000 queries, 50,000 carry it.
            auto compiled = zp::build_key_select("articles", timeline(i, i % 2 == 0), c);
            bytes += compiled->sql.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CompileTimelineQueries)->Arg(100000)->Unit(benchmark::kMillisecond);

// One in-memory article table of 200,000 rows, shared by the query benchmarks.
zp::SqliteDriver& articles_db() {
    // The static's initializer runs once, on the first call. Callers take the reference before
    // their timing loop, so filling the table isn't measured.
    static std::unique_ptr<zp::SqliteDriver> driver = [] {
        auto d = std::move(*zp::sqlite_open(zp::SqliteOptions{}));
        (void)d->execute_batch(
            "CREATE TABLE articles (id INTEGER PRIMARY KEY, feed INTEGER NOT NULL, title TEXT NOT NULL, "
            "is_read INTEGER NOT NULL, published_at INTEGER NOT NULL) STRICT;"
            "CREATE INDEX articles_unread ON articles (is_read, published_at);"
            "CREATE INDEX articles_feed ON articles (feed, published_at);");
        // A fixed seed gives the same rows in each process, which keeps runs comparable.
        std::mt19937 rng(1);
        (void)d->begin();
        for (int id = 1; id <= kArticles; ++id) {
            // Braced initializers are evaluated left to right, so the draws go to feed, is_read
            // and published_at in that order; reordering them changes the data. About a quarter of
            // the rows are unread, and every seventh id has the "Über" title, 28,571 of 200,000.
            std::vector<zp::SqlValue> row{zp::SqlValue::Int(id), zp::SqlValue::Int(static_cast<int>(rng() % 50)),
                                          zp::value_text(id % 7 == 0 ? "Über Rust and SQLite" : "Plain title"),
                                          zp::SqlValue::Int(rng() % 4 == 0 ? 0 : 1),
                                          zp::SqlValue::Int(1700000000 + static_cast<int>(rng() % 10000000))};
            (void)d->execute("INSERT INTO articles VALUES (?, ?, ?, ?, ?)", row);
        }
        (void)d->commit();
        return d;
    }();
    return *driver;
}

void run_keys(benchmark::State& state, const zp::Query& q) {
    auto& db = articles_db();
    // Compiled once outside the loop, so the timing covers running the statement and reading its
    // rows.
    auto compiled = zp::build_key_select("articles", q, catalog());
    std::size_t rows = 0;
    for (auto _ : state) {
        // Reset per pass, so the counter reports one pass's rows rather than a sum over
        // iterations.
        rows = 0;
        (void)db.query(compiled->sql, compiled->params, [&](const zp::SqlRow& row) {
            benchmark::DoNotOptimize(row.get(0));
            ++rows;
        });
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_TimelineKeySelect(benchmark::State& state) {
    // Equality on is_read with ordering by published_at lines up with the columns of the
    // articles_unread index.
    zp::Query q = zp::query_filter(zp::Query{}, zp::Eq{"is_read", zp::SqlValue::Int(0)});
    q = zp::query_order_by(std::move(q), zp::OrderTerm{"published_at", false});
    q.limit = 500;
    run_keys(state, q);
}
BENCHMARK(BM_TimelineKeySelect)->Unit(benchmark::kMicrosecond);

void BM_TimelineCount(benchmark::State& state) {
    auto& db = articles_db();
    auto compiled = zp::build_count_select("articles", zp::query_filter(zp::Query{}, zp::Eq{"is_read", zp::SqlValue::Int(0)}),
                                           catalog());
    for (auto _ : state)
        (void)db.query(compiled->sql, compiled->params, [&](const zp::SqlRow& row) { benchmark::DoNotOptimize(row.get(0)); });
}
BENCHMARK(BM_TimelineCount)->Unit(benchmark::kMicrosecond);

void BM_FoldedSearchFallback(benchmark::State& state) {
    auto& db = articles_db();
    auto c = catalog();
    c.has_fold = false;
    zp::Query q = zp::query_filter(zp::Query{}, zp::Eq{"is_read", zp::SqlValue::Int(0)});
    // The stored title begins with a capital "Ü", so a match needs case folding beyond ASCII,
    // which SQLite's built-in LIKE doesn't do.
    q = zp::query_filter(std::move(q), zp::ContainsFolded{"title", "über"});
    q = zp::query_order_by(std::move(q), zp::OrderTerm{"published_at", false});
    q.limit = 500;
    auto compiled = zp::build_row_select("articles", q, c);
    std::size_t kept = 0;
    for (auto _ : state) {
        std::vector<std::uint64_t> keys;
        (void)db.query(compiled->sql, compiled->params, [&](const zp::SqlRow& row) {
            zp::RowView view{compiled->columns, row.values()};
            // Relies on the row select putting the integer key in its first column.
            auto key = static_cast<std::uint64_t>(*row.values()[0].as_int());
            // The whole predicate is evaluated, is_read included, and a row is kept only on
            // Truth::True.
            if (zp::filter_eval(q.predicate, key, zp::RowViewReader(view)) == zp::Truth::True) keys.push_back(key);
        });
        // The limit counts matches, so it is applied after the filter. Roughly 28,571 / 4, about
        // 7,100 unread rows match, and the first 500 in query order stay.
        if (keys.size() > *q.limit) keys.resize(*q.limit);
        kept = keys.size();
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["rows"] = static_cast<double>(kept);
}
BENCHMARK(BM_FoldedSearchFallback)->Unit(benchmark::kMillisecond);

}  // namespace
