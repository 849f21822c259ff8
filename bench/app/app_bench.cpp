// The application launched over the recording back end (no display) against a
// generated article store: half the articles unread, spread over 200 feeds in two
// folders (read feeds, unread feeds). Each size's store is written once per
// process in a temporary HOME. Every figure is taken on the UI thread with the
// manual loop run until idle, which includes the layout the program runs at the
// end of each turn; wall time is the benchmark's time, `cpu_ms` the UI thread's
// CPU time over the same span (the machine may be shared).
//
//   BM_StartupToFirstLayout/N  a fresh UI thread: catalogue, recording tree,
//                              `launch_app` (store open, prune, root view mounted
//                              and laid out, start route) and the loop until idle,
//                              that is to the first laid-out tree with the
//                              timeline and the sidebar's counts filled. GTK's
//                              window and first paint are not part of it.
//   BM_MarkAllAsRead/N         Mark All as Read in All Unread over N/2 unread
//                              articles, posted as one UI task like the toolbar
//                              button's tap, until the loop is idle: the last batch
//                              written and the sidebar's counts and the timeline
//                              showing it. The loop runs task by task here:
//                              `max_task_ms` and `max_task_cpu_ms` are the longest
//                              single UI task's wall and CPU time (what the window
//                              would freeze for), `tasks` the tasks run. Each round
//                              runs on a fresh copy of the generated store,
//                              launched untimed.
//   BM_MarkAllAsReadSqlAlone/N the database's own part of that marking, the floor
//                              under BM_MarkAllAsRead: on a fresh copy of the
//                              store, batch by batch the unread keys selected
//                              as the program selects them, the rows read and set read by the same
//                              SELECT and UPDATE statements the program runs,
//                              each batch's UPDATEs in one transaction; no model
//                              store, live query or view. The full-text trigger
//                              on update is dropped from the copy, as the
//                              program's flush skips it for an update of no
//                              full-text column. `update_ms` is the UPDATEs'
//                              and commits' share.
//   BM_UndoMarkAllAsRead/N     the same marking written untimed, then its undo
//                              posted as one UI task like the Edit menu's Undo,
//                              until the loop is idle with every article unread
//                              again in the counts and the timeline; the same
//                              counters, and `after_replay_max_task_ms` the
//                              longest task once the undo's stepwise replay has
//                              ended (the memory the work leaves is let go
//                              then), `anon_kb_after` the process's resident
//                              anonymous memory a second after the end.
//   BM_StartupWithPrune/N      start-up as above on a store whose read articles
//                              (N/2, less the starred ones) are all past the
//                              default retention of 90 days, on a fresh copy of
//                              it each time: `first_layout_ms` from the launch to
//                              the first laid-out tree with the timeline and the
//                              sidebar's counts filled, `launch_ms` the launch
//                              call alone; the time is until the loop is idle with
//                              the prune written, and the longest task and the
//                              task count are those run after the launch call.
//   BM_ChooseRetention/N       on that store launched with the retention set to
//                              Forever (untimed), 90 days chosen in Settings,
//                              posted as one UI task like the picker's change,
//                              until the loop is idle with the prune written and
//                              the status text set; the same counters as
//                              BM_MarkAllAsRead.
//   BM_SwitchScope/N           the scope the sidebar selection sets, cycling All
//                              Unread, one feed, the unread folder, Starred, Today.
//   BM_TypeSearchLetter/N      one letter typed into the window's search text in
//                              All Unread (the field cleared again untimed).
//   BM_TypeSearchRareWord/N    the same with a word that only a few articles hold.
//   BM_ImportOpml/F            an OPML file of F feeds in ten folders imported
//                              into an empty library, posted as one UI task like
//                              the import dialog's answer, until the loop is
//                              idle with every feed in the sidebar; the longest
//                              task and the number of tasks as above.
//   BM_FeedRowChange/F         one feed's unread count changed in the library's
//                              feed list with F feeds in the sidebar (five articles
//                              each), as the refresh writes it after each feed: the
//                              sidebar's work for one row, up to the native item
//                              lists the recording tree receives.
//   BM_MarkOneRead/F           one article of a feed halfway down a sidebar of F
//                              feeds (five articles each) marked read and unread
//                              again in turn, each until the loop is idle: the
//                              write, the counters' and the feed row's counts, and
//                              the sidebar's work up to the recording tree.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "../support/article_library.hpp"
#include "duro_vereveza/effect.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_app/settings.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_views/start.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_part_prefs/file.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace zp = zezi_persistence;
using zezi::testing::ManualLoop;

namespace {

constexpr std::int64_t kFeeds = 200;
constexpr std::int64_t kUnreadFolder = 2;

void execute(zp::ModelContainer& c, std::string_view sql, std::vector<zp::SqlValue> values = {})
{
    if (auto r = zp::container_execute(c, sql, values); !r) {
        std::fprintf(stderr, "app-bench: %s\n", zp::error_display(r.error()).c_str());
        std::abort();
    }
}

// Stops the run when a benchmark's outcome is not the expected one.
void expect(bool holds, const char* what)
{
    if (holds) return;
    std::fprintf(stderr, "app-bench: expected %s\n", what);
    std::abort();
}

// How old the read articles of a generated store are.
enum class ReadAge : std::uint8_t { Recent, PastRetention };

// Points HOME (and the preferences' and temporary folders) at a folder holding
// an article store of `articles` articles over `feeds` feeds, written on first
// use of that size. With `ReadAge::PastRetention` the read articles were
// published and first seen 100 days before the unread ones.
void use_library(std::int64_t articles, std::int64_t feeds = kFeeds, ReadAge age = ReadAge::Recent)
{
    static std::map<std::tuple<std::int64_t, std::int64_t, ReadAge>, std::unique_ptr<zp::testing::TempDir>> homes;
    auto& home = homes[{articles, feeds, age}];
    const bool fresh = !home;
    if (fresh) home = std::make_unique<zp::testing::TempDir>();
    const std::filesystem::path dir = home->path();
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const char* name : {"ZEZI_LOCALE", "ZEZI_DEEPLINK", "ZEZI_AUTODRIVE"}) ::unsetenv(name);
    if (!fresh) return;
    std::filesystem::create_directories(dir / "tmp");

    bench_support::write_article_library(vozidero::store_folder() / "vellis2.sqlite3",
                                         {.articles = articles,
                                          .feeds = feeds,
                                          .read_feeds = feeds / 2,
                                          .read_age = age == ReadAge::PastRetention ? 100 * 86400 : 0});
}

// Wall and UI-thread CPU time of a span, in seconds.
class Span {
public:
    Span() : m_wall(std::chrono::steady_clock::now()), m_cpu(thread_cpu()) {}
    double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(); }
    double cpu() const { return thread_cpu() - m_cpu; }

private:
    static double thread_cpu()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};

// Runs the loop until idle turn by turn; answers the longest turn in seconds.
double settle(ManualLoop& loop)
{
    double longest = 0;
    for (;;) {
        const Span turn;
        if (loop.run_turn() == 0) return longest;
        longest = std::max(longest, turn.wall());
    }
}

// Runs the loop until idle task by task; the longest task's wall and CPU time in
// seconds, and the number of tasks; for an undo, the longest task run once its
// stepwise replay has ended (the memory the work leaves is let go then).
struct Tasks {
    double longest = 0;
    double longest_cpu = 0;
    std::size_t count = 0;
    std::optional<double> longest_after_replay;

    // Keeps the longer of each; the count is the latest run's.
    void merge(const Tasks& run)
    {
        longest = std::max(longest, run.longest);
        longest_cpu = std::max(longest_cpu, run.longest_cpu);
        count = run.count;
        if (run.longest_after_replay)
            longest_after_replay = std::max(longest_after_replay.value_or(0), *run.longest_after_replay);
    }
    void report(benchmark::State& state) const
    {
        state.counters["max_task_ms"] = longest * 1e3;
        state.counters["max_task_cpu_ms"] = longest_cpu * 1e3;
        state.counters["tasks"] = static_cast<double>(count);
        if (longest_after_replay) state.counters["after_replay_max_task_ms"] = *longest_after_replay * 1e3;
    }
};

Tasks settle_by_task(ManualLoop& loop)
{
    Tasks tasks;
    bool replayed = false;
    for (;;) {
        const auto history = vozidero::model_store_handle();
        const bool open = history && history->replay_open();
        const bool after_replay = replayed && !open;
        replayed = replayed || open;
        const Span task;
        if (!loop.run_next()) return tasks;
        tasks.longest = std::max(tasks.longest, task.wall());
        tasks.longest_cpu = std::max(tasks.longest_cpu, task.cpu());
        ++tasks.count;
        if (after_replay) tasks.longest_after_replay = std::max(tasks.longest_after_replay.value_or(0), task.wall());
    }
}

void install_catalogue()
{
    zezi_l10n::install_locale_catalogs(vozidero_app::kDefaultLocale, vozidero_app::app_catalogs());
}

// Mounts the application on the recording tree of the current (fresh) thread.
void launch(ManualLoop& loop)
{
    auto backend = std::make_unique<zezi::testing::RecordingBackend>();
    const zezi::XamlHandle window = backend->make_root_view();
    vozidero_views::launch_app(std::move(backend), window, 1440, 900);
    (void)settle(loop);
}

std::size_t timeline_size() { return vozidero::scene_current().timeline.get_untracked().size(); }

// The sidebar's feed rows and the sum of their unread counts.
std::pair<std::size_t, std::int64_t> sidebar_unread()
{
    const std::vector<vozidero::FeedRow> feeds = vozidero::library_state_get().feed_list.get_untracked();
    std::int64_t unread = 0;
    for (const vozidero::FeedRow& feed : feeds) unread += static_cast<std::int64_t>(feed.unread);
    return {feeds.size(), unread};
}

std::size_t unread_count()
{
    std::size_t n = 0;
    vozidero::with_store([&](zp::ModelContainer& c) {
        n = vozidero::query_article_keys(c, zp::query_filter(zp::Query{}, vozidero::scope_predicate(1, 0))).size();
    });
    return n;
}

struct Totals {
    double cpu = 0;
    double longest_turn = 0;
    void report(benchmark::State& state) const
    {
        state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
        if (longest_turn > 0) state.counters["max_turn_ms"] = longest_turn * 1e3;
    }
};

// Posts `task` as one UI task and runs the loop until idle, task by task: the
// iteration's time, with its CPU time added to `totals` and its tasks to `tasks`.
template <class F>
void time_posted_task(benchmark::State& state, ManualLoop& loop, F task, Totals& totals, Tasks& tasks)
{
    const Span span;
    loop.post(std::move(task));
    const Tasks run = settle_by_task(loop);
    state.SetIterationTime(span.wall());
    totals.cpu += span.cpu();
    tasks.merge(run);
}

void set_label(benchmark::State& state, std::string_view what)
{
    state.SetLabel(std::to_string(state.range(0)) + " articles, " + std::string(what));
}

void BM_StartupToFirstLayout(benchmark::State& state)
{
    use_library(state.range(0));
    Totals totals;
    for (auto _ : state) {
        zezi::testing::on_fresh_thread([&] {
            ManualLoop loop;
            const Span span;
            install_catalogue();
            launch(loop);
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();
            expect(timeline_size() > 0, "a filled timeline");
            expect(sidebar_unread() == std::pair(static_cast<std::size_t>(kFeeds), state.range(0) / 2),
                   "every feed in the sidebar with its unread count");
        });
    }
    totals.report(state);
    set_label(state, "launch to the first layout on the recording tree");
}

// Runs `body(loop)` on a fresh UI thread with the application launched over the
// library of the benchmark's size.
template <class F>
void in_launched_app(benchmark::State& state, F&& body)
{
    use_library(state.range(0));
    zezi::testing::on_fresh_thread([&] {
        ManualLoop loop;
        install_catalogue();
        launch(loop);
        body(loop);
    });
}

// Mark All as Read in All Unread on a fresh copy of the generated store, timed
// from the toolbar's tap until the loop is idle; with `undo`, the marking runs
// untimed and the undo of all of it, posted as one UI task like the Edit menu's
// Undo, is timed instead.
// The process's resident anonymous memory in KiB.
double anon_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("RssAnon:")) return std::stod(line.substr(8));
    return 0;
}

void mark_all_as_read(benchmark::State& state, bool undo)
{
    const auto half = static_cast<std::size_t>(state.range(0) / 2);
    Totals totals;
    Tasks longest;
    double anon_after = 0;
    for (auto _ : state) {
        // Each time on a copy of the store as generated, launched afresh.
        use_library(state.range(0));
        zp::testing::TempDir copy;
        std::filesystem::copy(vozidero::store_folder(), copy / ".marrowby-vellis");
        ::setenv("HOME", copy.path().c_str(), 1);
        zezi::testing::on_fresh_thread([&] {
            ManualLoop loop;
            install_catalogue();
            launch(loop);
            vozidero::select_scope(1, 0);
            (void)settle(loop);
            expect(unread_count() == half, "half the articles unread");
            const auto mark = []() noexcept {
                vozidero_app::run_toolbar_command(vozidero_app::ToolbarCommand::MarkAllRead);
            };
            if (undo) {
                loop.post(mark);
                (void)settle(loop);
                expect(unread_count() == 0, "no unread article");
            }

            if (undo)
                time_posted_task(
                    state, loop, []() noexcept { (void)zezi_model::model_undo(*vozidero::model_store_handle()); },
                    totals, longest);
            else
                time_posted_task(state, loop, mark, totals, longest);
            const std::size_t unread = undo ? half : 0;
            expect(unread_count() == unread, undo ? "half the articles unread again" : "no unread article");
            expect(sidebar_unread() ==
                       std::pair(static_cast<std::size_t>(kFeeds), static_cast<std::int64_t>(unread)),
                   "the sidebar's unread counts");
            expect((timeline_size() == 0) == (unread == 0), "the All Unread timeline");
            if (undo) {
                // The heap is trimmed off the loop once the replay has ended: given a moment.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                anon_after = std::max(anon_after, anon_kb());
            }
        });
    }
    totals.report(state);
    longest.report(state);
    if (undo) state.counters["anon_kb_after"] = anon_after;
    set_label(state, undo ? "half unread, All Unread, marking undone" : "half unread, All Unread");
}

void BM_MarkAllAsRead(benchmark::State& state)
{
    mark_all_as_read(state, false);
}

void BM_UndoMarkAllAsRead(benchmark::State& state)
{
    mark_all_as_read(state, true);
}

void BM_MarkAllAsReadSqlAlone(benchmark::State& state)
{
    // As the program loads and writes a batch: rows read 450 keys at a time, the
    // keys of an UPDATE bound 900 at a time.
    constexpr std::size_t kLoadKeys = 450;
    constexpr std::size_t kBoundKeys = 900;
    constexpr std::string_view kColumns = "id, guid, feed, title, url, author, published_at, summary, is_read, "
                                          "is_starred, first_seen_at";
    // `sql` followed by " WHERE id IN (?, …)" for `keys`, whose values follow `values`.
    auto keyed = [](std::string sql, std::span<const std::int64_t> keys, std::vector<zp::SqlValue> values) {
        sql += " WHERE id IN (?";
        for (std::size_t i = 1; i < keys.size(); ++i) sql += ", ?";
        sql += ')';
        for (std::int64_t key : keys) values.push_back(zp::SqlValue::Int(key));
        return std::pair(std::move(sql), std::move(values));
    };
    const auto half = static_cast<std::size_t>(state.range(0) / 2);
    double updating = 0;
    for (auto _ : state) {
        use_library(state.range(0));
        zp::testing::TempDir copy;
        std::filesystem::copy(vozidero::store_folder(), copy.path());
        auto opened = vozidero::open_news_database(copy / "vellis2.sqlite3");
        expect(opened.has_value(), "the copied store to open");
        zp::ModelContainer& c = **opened;
        execute(c, "DROP TRIGGER articles_fts_au");

        const Span span;
        vozidero::ScopeMarking marking = vozidero::scope_marking_new(c, 1, 0, true);
        std::size_t chosen = 0;
        std::size_t rows = 0;
        for (std::vector<std::int64_t> keys = vozidero::next_marking_batch(c, marking); !keys.empty();
             keys = vozidero::next_marking_batch(c, marking)) {
            chosen += keys.size();
            const std::span<const std::int64_t> batch_keys(keys);
            for (std::size_t at = 0; at < batch_keys.size(); at += kLoadKeys) {
                const auto [sql, values] =
                    keyed(fmt::format("SELECT {} FROM articles", kColumns),
                          batch_keys.subspan(at, std::min(kLoadKeys, batch_keys.size() - at)), {});
                auto driver = zp::driver_borrow_mut(c);
                const auto r = (*driver)->query(sql, values, [&](const zp::SqlRow&) { ++rows; });
                expect(r.has_value(), "the rows to load");
            }
            const Span update;
            execute(c, "BEGIN");
            for (std::size_t at = 0; at < batch_keys.size(); at += kBoundKeys) {
                auto [sql, values] = keyed("UPDATE articles SET is_read = ?",
                                           batch_keys.subspan(at, std::min(kBoundKeys, batch_keys.size() - at)),
                                           {zp::SqlValue::Int(1)});
                execute(c, sql, std::move(values));
            }
            execute(c, "COMMIT");
            updating += update.wall();
        }
        state.SetIterationTime(span.wall());
        expect(chosen == half && rows == half, "half the articles unread, each read once");
        vozidero::ScopeMarking again = vozidero::scope_marking_new(c, 1, 0, true);
        expect(vozidero::next_marking_batch(c, again).empty(), "no unread article");
    }
    state.counters["update_ms"] = updating * 1e3 / static_cast<double>(state.iterations());
    set_label(state, "half unread, its statements alone");
}

std::size_t article_count()
{
    std::size_t n = 0;
    vozidero::with_store([&](zp::ModelContainer& c) { n = vozidero::query_article_keys(c, zp::Query{}).size(); });
    return n;
}

// The read articles the default retention prunes from a store with old read
// articles: all but the starred ones.
std::size_t prunable(std::int64_t articles)
{
    std::size_t n = 0;
    for (std::int64_t i = 1; i <= articles; ++i)
        if (i % kFeeds < kFeeds / 2 && i % 50 != 0) ++n;
    return n;
}

// Copies the store with old read articles for one round and points HOME and the
// preferences there, with "retention.days" set to `days`.
std::unique_ptr<zp::testing::TempDir> fresh_old_library(std::int64_t articles, std::string_view days)
{
    use_library(articles, kFeeds, ReadAge::PastRetention);
    auto copy = std::make_unique<zp::testing::TempDir>();
    std::filesystem::copy(vozidero::store_folder(), *copy / ".marrowby-vellis");
    ::setenv("HOME", copy->path().c_str(), 1);
    ::setenv("APPDATA", (copy->path() / "appdata").c_str(), 1);
    expect(zezi_prefs::prefs_set("retention.days", days), "the retention saved");
    return copy;
}

void BM_StartupWithPrune(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    Totals totals;
    Tasks longest;
    double first_layout = 0;
    double launch_call = 0;
    for (auto _ : state) {
        const auto copy = fresh_old_library(articles, "90");
        zezi::testing::on_fresh_thread([&] {
            ManualLoop loop;
            const Span span;
            install_catalogue();
            auto backend = std::make_unique<zezi::testing::RecordingBackend>();
            const zezi::XamlHandle window = backend->make_root_view();
            vozidero_views::launch_app(std::move(backend), window, 1440, 900);
            launch_call = std::max(launch_call, span.wall());
            const auto laid_out = [&] {
                return timeline_size() > 0 &&
                       sidebar_unread() == std::pair(static_cast<std::size_t>(kFeeds), articles / 2);
            };
            bool shown = false;
            Tasks run;
            for (;;) {
                if (!shown && laid_out()) {
                    shown = true;
                    first_layout = std::max(first_layout, span.wall());
                }
                const Span task;
                if (!loop.run_next()) break;
                run.longest = std::max(run.longest, task.wall());
                run.longest_cpu = std::max(run.longest_cpu, task.cpu());
                ++run.count;
            }
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();
            longest.merge(run);
            expect(shown, "a filled timeline and sidebar");
            expect(article_count() == static_cast<std::size_t>(articles) - prunable(articles),
                   "the old read articles pruned");
        });
    }
    totals.report(state);
    longest.report(state);
    state.counters["first_layout_ms"] = first_layout * 1e3;
    state.counters["launch_ms"] = launch_call * 1e3;
    set_label(state, "half read and past retention, launch to the prune written");
}

void BM_ChooseRetention(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    Totals totals;
    Tasks longest;
    for (auto _ : state) {
        const auto copy = fresh_old_library(articles, "0");
        zezi::testing::on_fresh_thread([&] {
            ManualLoop loop;
            install_catalogue();
            launch(loop);
            expect(article_count() == static_cast<std::size_t>(articles), "nothing pruned at launch");
            std::optional<std::string> status;
            time_posted_task(
                state, loop,
                [&]() noexcept {
                    status = vozidero_app::retention_choose(vozidero_app::retention_index_for_days(90)).pruned;
                },
                totals, longest);
            expect(status.has_value(), "a status text");
            expect(article_count() == static_cast<std::size_t>(articles) - prunable(articles),
                   "the old read articles pruned");
        });
    }
    totals.report(state);
    longest.report(state);
    set_label(state, "half read and past retention, 90 days chosen");
}

void BM_SwitchScope(benchmark::State& state)
{
    constexpr vozidero::Scope kScopes[] = {{1, 0}, {4, kFeeds - 1}, {5, kUnreadFolder}, {3, 0}, {2, 0}};
    Totals totals;
    in_launched_app(state, [&](ManualLoop& loop) {
        std::size_t next = 0;
        for (auto _ : state) {
            const vozidero::Scope scope = kScopes[next++ % std::size(kScopes)];
            const Span span;
            vozidero::select_scope(scope.kind, scope.key);
            totals.longest_turn = std::max(totals.longest_turn, settle(loop));
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();
            // Today may be empty just after midnight.
            expect(scope.kind == 2 || timeline_size() > 0, "a filled timeline");
        }
    });
    totals.report(state);
    set_label(state, "All Unread, feed, folder, Starred, Today in turn");
}

// `text` set as the window's search text in All Unread (and cleared again untimed).
void type_search(benchmark::State& state, const std::string& text)
{
    Totals totals;
    in_launched_app(state, [&](ManualLoop& loop) {
        vozidero::select_scope(1, 0);
        (void)settle(loop);
        const auto search = vozidero_app::toolbar_state_current().search;
        for (auto _ : state) {
            const Span span;
            search.set(text);
            totals.longest_turn = std::max(totals.longest_turn, settle(loop));
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();

            state.PauseTiming();
            expect(vozidero::scene_current().search.get_untracked() == text && timeline_size() > 0, "matches");
            search.set("");
            (void)settle(loop);
            state.ResumeTiming();
        }
    });
    totals.report(state);
    set_label(state, "\"" + text + "\" in All Unread");
}

void BM_TypeSearchLetter(benchmark::State& state) { type_search(state, "w"); }

void BM_TypeSearchRareWord(benchmark::State& state) { type_search(state, "1234"); }

void BM_ImportOpml(benchmark::State& state)
{
    const auto feeds = static_cast<std::size_t>(state.range(0));
    std::string opml = "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Feeds</title></head><body>";
    for (std::size_t folder = 0; folder < 10; ++folder) {
        opml += fmt::format("<outline text=\"Folder {}\">", folder);
        for (std::size_t i = folder; i < feeds; i += 10)
            opml += fmt::format("<outline type=\"rss\" text=\"Feed {0}\" xmlUrl=\"https://example.org/{0}/feed\"/>", i);
        opml += "</outline>";
    }
    opml += "</body></opml>";
    Totals totals;
    Tasks longest;
    for (auto _ : state) {
        zp::testing::TempDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        zezi::testing::on_fresh_thread([&] {
            ManualLoop loop;
            install_catalogue();
            launch(loop);
            time_posted_task(
                state, loop,
                [&]() noexcept { expect(vozidero::import_opml(opml).has_value(), "the OPML file read"); }, totals,
                longest);
            expect(sidebar_unread() == std::pair(feeds, std::int64_t{0}), "every feed in the sidebar");
        });
    }
    totals.report(state);
    longest.report(state);
    state.SetLabel(std::to_string(feeds) + " feeds in ten folders");
}

// Runs `body(loop, feed_list, totals)` on a fresh UI thread with the application
// launched over a library of the benchmark's number of feeds, five articles each;
// reports `totals`.
template <class F>
void in_sidebar_of_feeds(benchmark::State& state, F&& body)
{
    const std::int64_t feeds = state.range(0);
    use_library(feeds * 5, feeds);
    Totals totals;
    zezi::testing::on_fresh_thread([&] {
        ManualLoop loop;
        install_catalogue();
        launch(loop);
        body(loop, vozidero::library_state_get().feed_list, totals);
    });
    totals.report(state);
}

void BM_FeedRowChange(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    in_sidebar_of_feeds(state, [&](ManualLoop& loop, const auto& list, Totals& totals) {
        const std::vector<vozidero::FeedRow> rows = list.get_untracked();
        expect(rows.size() == static_cast<std::size_t>(feeds), "every feed in the feed list");
        // Alternates between the stored rows and the same rows with one more
        // unread article in a feed halfway down the sidebar.
        std::vector<vozidero::FeedRow> changed = rows;
        changed[changed.size() / 2].unread += 1;
        bool odd = false;
        for (auto _ : state) {
            std::vector<vozidero::FeedRow> next = odd ? rows : changed;
            odd = !odd;
            const Span span;
            list.set(std::move(next));
            totals.longest_turn = std::max(totals.longest_turn, settle(loop));
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();
        }
    });
    state.SetLabel(std::to_string(feeds) + " feeds, one unread count changed");
}

void BM_MarkOneRead(benchmark::State& state)
{
    in_sidebar_of_feeds(state, [&](ManualLoop& loop, const auto& list, Totals& totals) {
        const std::vector<vozidero::FeedRow> rows = list.get_untracked();
        const auto unread_feed = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2), rows.end(),
                                              [](const vozidero::FeedRow& row) { return row.unread > 0; });
        expect(unread_feed != rows.end(), "a feed with unread articles halfway down the sidebar");
        const vozidero::FeedRow middle = *unread_feed;
        std::optional<std::int64_t> article;
        vozidero::with_store([&](zp::ModelContainer& c) {
            const auto keys = vozidero::query_article_keys(
                c, vozidero::scope_count_query(4, middle.key, true));
            if (!keys.empty()) article = keys.front();
        });
        expect(article.has_value(), "an article in the middle feed");
        auto middle_unread = [&] {
            for (const vozidero::FeedRow& row : list.get_untracked())
                if (row.key == middle.key) return static_cast<std::int64_t>(row.unread);
            return std::int64_t{-1};
        };
        const std::int64_t before = middle_unread();
        bool read = false;
        for (auto _ : state) {
            read = !read;
            const Span span;
            // As a click's handler, then the event pump's drain.
            loop.post([&]() noexcept {
                vozidero::set_read(*article, read);
                duro_vereveza::drain_turn();
            });
            totals.longest_turn = std::max(totals.longest_turn, settle(loop));
            state.SetIterationTime(span.wall());
            totals.cpu += span.cpu();
            expect(middle_unread() == before - (read ? 1 : 0), "the feed row's count following the mark");
        }
    });
    state.SetLabel(std::to_string(state.range(0)) + " feeds, one article marked read or unread");
}

// One size alone: --benchmark_filter=/articles:20000
void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("articles")->Arg(20'000)->Arg(200'000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StartupToFirstLayout)->Apply(sizes)->Iterations(10);
BENCHMARK(BM_MarkAllAsRead)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_MarkAllAsReadSqlAlone)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_UndoMarkAllAsRead)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_StartupWithPrune)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_ChooseRetention)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_SwitchScope)->Apply(sizes)->Iterations(50);
BENCHMARK(BM_TypeSearchLetter)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_TypeSearchRareWord)->Apply(sizes)->Iterations(20);
BENCHMARK(BM_ImportOpml)
    ->ArgName("feeds")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedRowChange)
    ->ArgName("feeds")
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(BM_MarkOneRead)
    ->ArgName("feeds")
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
