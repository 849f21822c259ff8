// Read marks that another program's trigger refuses, over a real article store file
// opened as the reader opens it.
//
//   BM_RefusedReadMarks/N/K/R  marks N articles read through the model store while a
//                              trigger refuses every K-th one, ending the transaction
//                              (R = 1, RAISE(ROLLBACK)) or only the statement (R = 0,
//                              RAISE(ABORT)); then flushes as the reader does, in loop
//                              tasks of their own, until nothing is pending. Prints
//                              the flush's time from its first task to its last
//                              (flush_ms), the longest of those tasks (longest_task_ms,
//                              and its thread processor time longest_task_cpu_ms), how
//                              many there were (tasks), the refusals told and the
//                              process's peak resident memory so far (peak_kb).
//   BM_RefusedParentAndChild/N/O
//                              a new feed and its new article among N read marks,
//                              in the order O: 0, the feed (refused at once by a
//                              trigger's RAISE(ABORT)) first, then the article and
//                              the marks; 1, the article, 990 marks, then the feed
//                              (stored); 2, the same with the feed refused. Prints
//                              the same figures, and the marks stored.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vozidero_core/store.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace zp = zezi_persistence;
namespace zm = zezi_model;

namespace {

using Clock = std::chrono::steady_clock;

void execute(zp::ModelContainer& c, std::string_view sql, std::vector<zp::SqlValue> values = {})
{
    if (!zp::container_execute(c, sql, values)) std::abort();
}

// The read marks the file holds.
std::int64_t read_in_file(zp::ModelContainer& c)
{
    std::int64_t n = 0;
    auto driver = zp::driver_borrow_mut(c);
    if (!(*driver)->query("SELECT count(*) FROM articles WHERE is_read = 1", {},
                          [&](const zp::SqlRow& row) { n = *row.get(0).as_int(); }))
        std::abort();
    return n;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's processor time so far.
std::chrono::nanoseconds thread_cpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

long peak_kb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A store of `articles` unread articles of feed 1, read into the model store.
struct Library {
    zezi_persistence::testing::TempDir dir;
    zp::ContainerRef c;
    std::shared_ptr<zm::ModelStore> store;
    std::vector<zm::InternedKey> keys;

    explicit Library(std::int64_t articles)
    {
        auto opened = vozidero::open_news_database(dir / "store.db");
        if (!opened) std::abort();
        c = *opened;
        store = zp::create_model_store(*c, 200);
        execute(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'https://example.org/feed', 'f', 0)");
        execute(*c,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                "SELECT i, 'urn:' || i, 1, 'Article ' || i, i, 0, 0, i FROM n",
                {zp::SqlValue::Int(articles)});
        for (std::int64_t id = 1; id <= articles; ++id) keys.push_back(static_cast<zm::InternedKey>(id));
        if (!zp::load_rows_by_keys(*c, zp::store_map_get<vozidero::Article>(*c).table_id, keys)) std::abort();
    }

    void mark_all_read()
    {
        auto handle = zp::store_map_get<vozidero::Article>(*c);
        for (zm::InternedKey id : keys)
            zm::table_update_row(zm::field_handle(handle, id, "is_read", &vozidero::Article::is_read), true);
    }
};

// What the flush over its loop tasks took.
struct Tasks {
    Clock::duration took{};
    Clock::duration longest{};
    std::chrono::nanoseconds longest_cpu{};
    std::size_t ran = 0;
};

// The flush after the marking's turn, then each task it leaves, as the loop runs them.
Tasks run_flush(zp::ModelContainer& c)
{
    std::deque<std::function<void()>> queue;
    c.later = [&](std::function<void()> task) { queue.push_back(std::move(task)); };
    queue.push_back([&] { zp::on_flush_request(c.weak_from_this()); });
    Tasks out;
    const auto began = Clock::now();
    while (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        const auto start = Clock::now();
        const auto cpu_start = thread_cpu();
        task();
        out.longest = std::max(out.longest, Clock::now() - start);
        out.longest_cpu = std::max(out.longest_cpu, thread_cpu() - cpu_start);
        ++out.ran;
    }
    out.took = Clock::now() - began;
    return out;
}

// What one flush took, as the figures the budget run reads.
void report_flush(benchmark::State& state, const Tasks& tasks, std::size_t refused)
{
    state.SetIterationTime(std::chrono::duration<double>(tasks.took).count());
    state.counters["flush_ms"] = ms(tasks.took);
    state.counters["longest_task_ms"] = ms(tasks.longest);
    state.counters["longest_task_cpu_ms"] = ms(tasks.longest_cpu);
    state.counters["tasks"] = static_cast<double>(tasks.ran);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["peak_kb"] = static_cast<double>(peak_kb());
}

void BM_RefusedReadMarks(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    const std::int64_t every = state.range(1);
    const bool rollback = state.range(2) != 0;
    for (auto _ : state) {
        Library library(articles);
        zp::ModelContainer& c = *library.c;
        execute(c, fmt::format("CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id % {} = 0 "
                               "BEGIN SELECT RAISE({}, 'keep it unread'); END",
                               every, rollback ? "ROLLBACK" : "ABORT"));
        std::size_t told = 0;
        c.refusal_listeners.borrow_mut()->push_back(
            [&](zp::ModelContainer&, std::span<const zp::RefusedWrite> rows) { told += rows.size(); });
        library.mark_all_read();
        const Tasks tasks = run_flush(c);
        if (zp::writes_pending(c) || c.write_failure) std::abort();
        report_flush(state, tasks, told);
    }
    state.SetLabel(fmt::format("{} read marks, every {} refused by RAISE({})", articles, every,
                               rollback ? "ROLLBACK" : "ABORT"));
}
BENCHMARK(BM_RefusedReadMarks)
    ->Args({4000, 2, 1})
    ->Args({10000, 10, 1})
    ->Args({4000, 2, 0})
    ->Args({10000, 10, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_RefusedParentAndChild(benchmark::State& state)
{
    const std::int64_t marks = state.range(0);
    const std::int64_t order = state.range(1);
    const bool feed_refused = order != 1;
    for (auto _ : state) {
        Library library(marks);
        zp::ModelContainer& c = *library.c;
        if (feed_refused)
            execute(c, "CREATE TRIGGER theirs BEFORE INSERT ON feeds WHEN NEW.id = 2 "
                       "BEGIN SELECT RAISE(ABORT, 'not this feed'); END");
        std::size_t told = 0;
        c.refusal_listeners.borrow_mut()->push_back(
            [&](zp::ModelContainer&, std::span<const zp::RefusedWrite> rows) { told += rows.size(); });
        vozidero::Feed feed;
        feed.id = zm::RowId{2};
        feed.feed_url = "https://example.org/new";
        feed.title = "New";
        zm::table_insert_row(zp::store_map_get<vozidero::Feed>(c), "create", 2, std::move(feed));
        const auto child_key = static_cast<zm::InternedKey>(marks + 1);
        vozidero::Article article;
        article.id = zm::RowId{marks + 1};
        article.guid = "urn:new";
        article.feed = zm::One<vozidero::Feed>::to(2);
        article.title = "New article";
        zm::table_insert_row(zp::store_map_get<vozidero::Article>(c), "create", child_key, std::move(article));
        library.mark_all_read();
        {
            // The new rows where the order puts them among the marks.
            auto pending = c.pending.borrow_mut();
            const zp::RowAddress parent{zp::store_map_get<vozidero::Feed>(c).table_id, 2};
            const zp::RowAddress child{zp::store_map_get<vozidero::Article>(c).table_id, child_key};
            std::erase(pending->order, parent);
            std::erase(pending->order, child);
            if (order == 0) {
                pending->order.insert(pending->order.begin(), {parent, child});
            } else {
                pending->order.insert(pending->order.begin() + std::min<std::ptrdiff_t>(990, marks), parent);
                pending->order.insert(pending->order.begin(), child);
            }
        }
        const Tasks tasks = run_flush(c);
        report_flush(state, tasks, told);
        state.counters["marks_stored"] = static_cast<double>(read_in_file(c));
        if (c.write_failure) state.SkipWithError("the writing failed");
    }
    static constexpr const char* kOrders[] = {"the feed refused first, then its article and the marks",
                                              "the article, 990 marks, then its feed",
                                              "the article, 990 marks, then its feed refused"};
    state.SetLabel(fmt::format("{} read marks, {}", marks, kOrders[order]));
}
BENCHMARK(BM_RefusedParentAndChild)
    ->Args({1100, 0})
    ->Args({900, 0})
    ->Args({10000, 0})
    ->Args({1100, 1})
    ->Args({1100, 2})
    ->Args({10000, 2})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
