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

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>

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

void BM_RefusedReadMarks(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    const std::int64_t every = state.range(1);
    const bool rollback = state.range(2) != 0;
    double flush_ms = 0, longest_ms = 0, longest_cpu_ms = 0, tasks = 0, refused = 0;
    for (auto _ : state) {
        zezi_persistence::testing::TempDir dir;
        auto opened = vozidero::open_news_database(dir / "store.db");
        if (!opened) std::abort();
        auto c = *opened;
        auto store = zp::create_model_store(*c, 200);
        execute(*c, "INSERT INTO feeds (id, feed_url, title, position) VALUES (1, 'https://example.org/feed', 'f', 0)");
        execute(*c,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                "SELECT i, 'urn:' || i, 1, 'Article ' || i, i, 0, 0, i FROM n",
                {zp::SqlValue::Int(articles)});
        execute(*c, fmt::format("CREATE TRIGGER theirs BEFORE UPDATE OF is_read ON articles WHEN NEW.id % {} = 0 "
                                "BEGIN SELECT RAISE({}, 'keep it unread'); END",
                                every, rollback ? "ROLLBACK" : "ABORT"));
        auto handle = zp::store_map_get<vozidero::Article>(*c);
        std::vector<zm::InternedKey> keys;
        for (std::int64_t id = 1; id <= articles; ++id) keys.push_back(static_cast<zm::InternedKey>(id));
        if (!zp::load_rows_by_keys(*c, handle.table_id, keys)) std::abort();
        std::deque<std::function<void()>> queue;
        c->later = [&](std::function<void()> task) { queue.push_back(std::move(task)); };
        std::size_t told = 0;
        c->refusal_listeners.borrow_mut()->push_back(
            [&](zp::ModelContainer&, std::span<const zp::RefusedWrite> rows) { told += rows.size(); });
        for (zm::InternedKey id : keys)
            zm::table_update_row(zm::field_handle(handle, id, "is_read", &vozidero::Article::is_read), true);

        // The flush after the marking's turn, then each task it leaves, as the loop runs them.
        queue.push_back([&] { zp::on_flush_request(c); });
        const auto began = Clock::now();
        Clock::duration longest{};
        std::chrono::nanoseconds longest_cpu{};
        std::size_t ran = 0;
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            const auto start = Clock::now();
            const auto cpu_start = thread_cpu();
            task();
            longest = std::max(longest, Clock::now() - start);
            longest_cpu = std::max(longest_cpu, thread_cpu() - cpu_start);
            ++ran;
        }
        const auto took = Clock::now() - began;
        if (zp::writes_pending(*c) || c->write_failure) std::abort();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        flush_ms = ms(took);
        longest_ms = ms(longest);
        longest_cpu_ms = ms(longest_cpu);
        tasks = static_cast<double>(ran);
        refused = static_cast<double>(told);
    }
    state.counters["flush_ms"] = flush_ms;
    state.counters["longest_task_ms"] = longest_ms;
    state.counters["longest_task_cpu_ms"] = longest_cpu_ms;
    state.counters["tasks"] = tasks;
    state.counters["refused"] = refused;
    state.counters["peak_kb"] = static_cast<double>(peak_kb());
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

}  // namespace
