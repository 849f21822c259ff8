// The timeline live query over a real article store file of 200,000 articles.
//
//   BM_TimelineRefreshAfterReadMarks/N  marks the N newest unread articles read
//                                       through the model store, flushes, and reads
//                                       the All Unread timeline again (timed: marks,
//                                       flush with its refresh, read); the marks are
//                                       undone untimed.
//   BM_SidebarRefreshAfterReadMark      the same library over 500 feeds with the sidebar's
//                                       live counts (unread of every feed, all unread,
//                                       unread of today, starred) beside the timeline:
//                                       one read mark, flush, then every count and the
//                                       timeline read again (timed); the store is opened
//                                       as the reader opens it (WAL with synchronous=NORMAL,
//                                       so a commit does not wait for the disk).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "duro_vereveza/signal.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

#include "../support/article_store.hpp"
#include "zezi_persistence/timeline.hpp"

namespace zp = zezi_persistence;
namespace zm = zezi_model;
namespace dv = duro_vereveza;

namespace {

// Both benchmarks insert ids 1 up to this count with published_at equal to the id, so the highest
// id is the newest article and the expected head of the timeline follows from the ids alone.
constexpr std::int64_t kArticles = 200'000;

// A failed setup statement ends the process, so no benchmark goes on to time a half-filled store.
void execute(zp::ModelContainer& c, std::string_view sql, std::vector<zp::SqlValue> values = {})
{
    if (!zp::container_execute(c, sql, values)) std::abort();
}

// Kind 1 selects unread articles; every other value matches all articles, and the builder uses 0
// for that.
struct Scope {
    std::uint8_t kind = 1;
};

zp::TimelineBuilder<Scope> builder()
{
    zp::TimelineBuilder<Scope> b;
    b.scope_predicate = [](const Scope& s) -> zp::Predicate {
        if (s.kind == 1) return zp::Eq{"is_read", zp::SqlValue::Int(0)};
        return zp::MatchAll{};
    };
    // The predicate is captured as a copy because the builder is returned by value and a reference
    // to the local would dangle. The search text is ignored: both benchmarks keep it empty.
    b.timeline_query = [p = b.scope_predicate](const Scope& s, std::string_view, std::uint64_t limit) {
        zp::Query q;
        q.predicate = p(s);
        // The false makes the order descending, newest first, which the check on the first key
        // after marking relies on.
        q.order = {zp::OrderTerm{"published_at", false}};
        q.limit = limit;
        return q;
    };
    // Must agree with the kind that scope_predicate filters on, or the scope taken for All Unread
    // would not be the one that lists unread rows.
    b.is_all_unread = [](const Scope& s) { return s.kind == 1; };
    b.all_articles = Scope{0};
    b.all_unread = Scope{1};
    return b;
}

// Walks down from the given id: from 200,000 with a count of 1,000 it touches 200,000 to 199,001.
// It does not flush; the caller does that once for the whole batch.
void set_read(const zm::TableHandle<vozidero::Article>& handle, std::int64_t from, std::int64_t count, bool value)
{
    for (std::int64_t id = from; id > from - count; --id)
        zm::table_update_row(zm::field_handle(handle, static_cast<zm::InternedKey>(id), "is_read",
                                              &vozidero::Article::is_read),
                             value);
}

void BM_TimelineRefreshAfterReadMarks(benchmark::State& state)
{
    const std::int64_t marks = state.range(0);
    zezi_persistence::testing::TempDir dir;
    auto c = bench_support::open_article_store(dir / "store.db");
    execute(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'https://example.org/feed', 'f', 0)");
    execute(*c,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
            "SELECT i, 'urn:' || i, 1, 'Article ' || i, i, 0, 0, i FROM n",
            {zp::SqlValue::Int(kArticles)});
    auto handle = zp::store_map_get<vozidero::Article>(*c);
    std::vector<zm::InternedKey> newest;
    // The same ids that set_read walks, loaded before the loop so that fetching the rows is not
    // part of the measured time.
    for (std::int64_t id = kArticles; id > kArticles - marks; --id) newest.push_back(static_cast<zm::InternedKey>(id));
    if (!zp::load_rows_by_keys(*c, handle.table_id, newest)) std::abort();

    auto scope = dv::signal_new(Scope{1});
    auto search = dv::signal_new(std::string());
    auto marked = dv::signal_new(std::vector<zm::InternedKey>{});
    auto timeline = zp::timeline_live_query<vozidero::Article>(c, scope, search, marked, builder());
    // Every article is still unread here, so the list must be filled to its limit. This read also
    // keeps the timeline's first evaluation out of the timing.
    if (zp::live_query_rows(timeline).size() != zp::kTimelineLimit) std::abort();

    for (auto _ : state) {
        set_read(handle, kArticles, marks, true);
        if (!zp::container_flush(*c)) std::abort();
        auto keys = zp::live_query_rows(timeline);
        benchmark::DoNotOptimize(keys);
        state.PauseTiming();
        // With 1,000 marks the ids 200,000 to 199,001 are read, so the list must now start at
        // 199,000. A stale timeline would still start at 200,000 and abort the run.
        if (keys.front() != static_cast<zm::InternedKey>(kArticles - marks)) std::abort();
        // Each iteration must start from the all-unread state. The undo is flushed and the
        // timeline read again while the clock is stopped, so that its refresh is not charged to
        // the next iteration.
        set_read(handle, kArticles, marks, false);
        if (!zp::container_flush(*c)) std::abort();
        (void)zp::live_query_rows(timeline);
        state.ResumeTiming();
    }
    state.SetLabel("200,000 articles, All Unread timeline");
}
BENCHMARK(BM_TimelineRefreshAfterReadMarks)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SidebarRefreshAfterReadMark(benchmark::State& state)
{
    constexpr std::int64_t kFeeds = 500;
    zezi_persistence::testing::TempDir dir;
    auto opened = vozidero::open_news_database(dir / "store.db");
    if (!opened) std::abort();
    auto c = *opened;
    // As in the reader: a model store observes the changes, so they carry values.
    auto store = zp::create_model_store(*c, 200);
    vozidero::seed_planner_statistics(*c);
    execute(*c,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO feeds (id, feed_url, title, position) SELECT i, 'https://example.org/' || i, 'f', i FROM n",
            {zp::SqlValue::Int(kFeeds)});
    // Articles go round the feeds by id, 400 to each; article 200,000 lands in feed 1, since
    // 200,000 % 500 is 0. Every fiftieth is starred, 4,000 in all.
    execute(*c,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
            "SELECT i, 'urn:' || i, 1 + i % ?, 'Article ' || i, i, 0, i % 50 = 0, i FROM n",
            {zp::SqlValue::Int(kArticles), zp::SqlValue::Int(kFeeds)});
    auto handle = zp::store_map_get<vozidero::Article>(*c);
    const zm::InternedKey newest = kArticles;
    if (!zp::load_rows_by_keys(*c, handle.table_id, std::vector<zm::InternedKey>{newest})) std::abort();

    // Narrows a predicate to unread articles, so that a read mark can change the resulting count.
    auto unread_and = [](zp::Predicate p) {
        return zp::query_filter(zp::Query{},
                                zp::filter_and(std::move(p), zp::Predicate(zp::Eq{"is_read", zp::SqlValue::Int(0)})));
    };
    auto count = [&](zp::Query q) { return zp::live_query<vozidero::Article>(c, std::move(q), std::nullopt, zp::LiveMode::Count); };
    std::vector<zp::LiveQuery> counts;
    for (std::int64_t f = 1; f <= kFeeds; ++f) counts.push_back(count(unread_and(zp::Eq{"feed", zp::SqlValue::Int(f)})));
    counts.push_back(count(unread_and(zp::MatchAll{})));
    // Publication times are ids here, so the last 101 articles, 199,900 to 200,000, stand for
    // today's.
    counts.push_back(count(unread_and(zp::Ge{"published_at", zp::SqlValue::Int(kArticles - 100)})));
    // Not narrowed to unread: this count stays at 4,000 whatever the read mark does.
    counts.push_back(count(zp::query_filter(zp::Query{}, zp::Eq{"is_starred", zp::SqlValue::Int(1)})));
    auto scope = dv::signal_new(Scope{1});
    auto search = dv::signal_new(std::string());
    auto marked = dv::signal_new(std::vector<zm::InternedKey>{});
    auto timeline = zp::timeline_live_query<vozidero::Article>(c, scope, search, marked, builder());
    // One full sidebar and timeline read. The counts are summed into a value the optimizer must
    // keep, so none of the reads can be dropped. It runs once before the loop so that the first
    // evaluations are not timed.
    auto read_all = [&] {
        std::uint64_t total = 0;
        for (const auto& q : counts) total += zp::live_query_read_count(q);
        benchmark::DoNotOptimize(total);
        return zp::live_query_rows(timeline);
    };
    (void)read_all();
    // Flipped after each iteration, so every timed update really changes the row and no untimed
    // undo is needed. The first iteration takes feed 1 from 400 unread to 399 and the whole
    // library from 200,000 to 199,999; the second takes both back.
    bool read = true;
    for (auto _ : state) {
        zm::table_update_row(zm::field_handle(handle, newest, "is_read", &vozidero::Article::is_read), read);
        if (!zp::container_flush(*c)) std::abort();
        auto keys = read_all();
        benchmark::DoNotOptimize(keys);
        read = !read;
    }
    // 503 is the 500 feed counts plus all unread, recent unread and starred.
    state.SetLabel("200,000 articles in 500 feeds: timeline and 503 counts");
}
BENCHMARK(BM_SidebarRefreshAfterReadMark)->Unit(benchmark::kMillisecond);

}  // namespace
