// The release `vozidero` in a real window, driven through its control server as
// the end-to-end suite drives it, over a generated library of N articles in 200
// feeds (N and N/10, so that growth shows). Needs an X display: scripts/bench
// runs it under Xvfb when there is none. The program runs with ZEZI_LOOP_PROBE,
// so SIGUSR2 makes it print its longest loop task, its longest gap between
// frames and the most processor time its UI thread spent in one loop task since
// the last report; nothing else of it is instrumented. The `_cpu_ms` counters
// hold that processor time beside the wall time of `max_task_ms` and
// `mark_max_task_ms`, for runs on a loaded machine. `peak_kb`, where given, is the
// program's peak resident memory from its launch to the case's end.
//
//   BM_WindowAtScale/N        every article unread. `ready_ms`: launch until the
//                             navigation view answers `wait_for` and `wait_idle`
//                             (median of five launches), `empty_ready_ms` the
//                             same on an empty store, launched in turn with
//                             it. `mark_all_ms`: Mark All as Read in All
//                             Unread, from the toolbar step until "All caught
//                             up" shows; `undo_ms`: its undo until
//                             the newest article shows unread again, the
//                             store holds every article unread and the program
//                             is idle. `max_task_ms`: the longest loop task
//                             over both (`mark_max_task_ms` over the marking
//                             alone, `undo_max_task_ms` over the undo;
//                             `after_undo_max_task_ms` from the undo's end
//                             until quiet, where the memory its work leaves
//                             is let go); each with its `_cpu_ms`.
//                             `anon_kb_start`, `anon_kb_after`:
//                             the program's anonymous memory once ready, and
//                             once the marking and its undo are done (the undo
//                             may still replay after the newest article shows:
//                             the program is then waited for until it is quiet).
//                             `start_max_task_ms` (and its `_cpu_ms`): the
//                             longest loop task from the launch until ready.
//   BM_ImportFailingFeeds/N   File ▸ Import Subscriptions… of an OPML file of
//                             N feeds on an empty store, in Today, each feed at
//                             a loopback port nothing listens on, so every
//                             fetch fails at once: from the dialog's answer
//                             until the refresh's progress bar goes (the time
//                             measured; the status then says all N failed). `max_task_ms`
//                             (and its `_cpu_ms`) and `anon_kb_after` as above; the
//                             opening of the file dialog before it apart
//                             (`dialog_max_task_ms`, `_cpu_ms`). Then,
//                             from the quiet Today, Undo: `undo_ms` until the store
//                             holds no feed and the program is idle, and
//                             `undo_max_task_ms` (and its `_cpu_ms`); then Redo:
//                             `redo_ms` until the store holds the N feeds again,
//                             each with the error its fetch stored, and the
//                             program is idle, and `redo_max_task_ms` (and its `_cpu_ms`).
//   BM_ImportWorkingFeeds/F/I the same over F loopback feeds of I items, each
//                             with a body, that every fetch brings: the import
//                             until the progress bar goes; its undo until the
//                             store holds no feed, which takes the feeds with
//                             their articles; its redo until every feed, article
//                             and body is back.
//   BM_WindowFirstImport/F/I  the same figures over the library a first refresh
//                             of F new feeds of I items leaves (as `news_refresh
//                             F I` makes it): every article unread and first
//                             seen today, published long ago.
//   BM_MarkAllAsReadFrames/N  half the articles unread: Mark All as Read over
//                             N/2 in All Unread; `max_frame_gap_ms` is the
//                             longest time without a frame meanwhile (the main
//                             window's frame clock is kept ticking), with
//                             `max_task_ms` beside it.
//   BM_UndoTwiceDuringMarkAllAsRead/A  over a library of A unread articles,
//                             Mark All as Read and at once two Undo presses
//                             while it still writes: `undo_ms` until every
//                             article is unread again and the program is idle,
//                             with the longest loop task (`max_task_ms`, `_cpu_ms`).
//   BM_SubscribeToALargeFeed/I  on an empty store, a subscription to one
//                             loopback feed of I items, each with a body:
//                             the feed's answer is held until the window shows
//                             All Unread; `fetch_ms` from its release until the
//                             store holds every article and body and the program
//                             is idle, with the longest loop task meanwhile
//                             (`fetch_max_task_ms`, `_cpu_ms`); then Undo, which
//                             takes the feed back with its articles and bodies:
//                             `undo_ms` until the store holds none of them and
//                             the program is idle, and `undo_max_task_ms`.
//   BM_UnsubscribeFromALargeFeed/I  the same feed subscribed and fetched on an
//                             empty store, its Unsubscribe pressed on the quiet
//                             subscriptions page: `unsubscribe_ms` until the store
//                             holds neither the feed nor its articles and bodies
//                             and the program is idle (`unsubscribe_cpu_ms`: the
//                             program's processor time, all threads, meanwhile),
//                             with the longest loop task meanwhile
//                             (`unsubscribe_max_task_ms`, `_cpu_ms`);
//                             then Undo until every article and body is back:
//                             `undo_ms`, `undo_max_task_ms` (and its `_cpu_ms`).
//   BM_UndoAnUnsubscribeByKeys/I  the same, its undo Ctrl+Z pressed on the X
//                             keyboard with the window focused and the
//                             subscriptions page still shown, as a person undoes it.
//   BM_UnsubscribeFromAShownLargeFeed/I  the same over the library a first refresh
//                             of 2,000 feeds of 5 items leaves, with the feed's
//                             list shown and its first article open in the
//                             reader, unsubscribed from the Feed menu: the window
//                             turns to All Unread, where the undo brings the
//                             articles back among the others.
//   BM_SubscriptionsPage/F    the subscriptions page over the library a first
//                             refresh of F feeds of 5 items leaves, opened
//                             from the quiet timeline: the time until the
//                             first feed's row shows and the program is idle,
//                             and the longest loop task meanwhile
//                             (`open_max_task_ms`), while its list is scrolled
//                             through to its last row with the X pointer's wheel,
//                             a few notches a turn (`scroll_max_task_ms`), and while it
//                             gives way to the settings page, which builds
//                             little of its own (`close_max_task_ms`); each
//                             with its `_cpu_ms`.
//   BM_NewFeedByKeys/F        the subscriptions page opened as a person opens
//                             it, over the same library, with no renderer chosen
//                             (as `scripts/run` starts the program; without a GPU
//                             it picks cairo over software OpenGL): a feed's
//                             articles shown, Ctrl+N on the X keyboard with the
//                             window focused, until the first feed's row shows
//                             and the program is quiet, its frames drawn; the
//                             longest loop task meanwhile (`open_max_task_ms`,
//                             `_cpu_ms`).
//   BM_SidebarDrag/F          the sidebar over the same library of F feeds: its
//                             scroll bar dragged with the X pointer from the top
//                             of the list to its end in 400 moves 4 ms apart,
//                             held there, then let go. `drag_max_task_ms` and
//                             `drag_max_frame_gap_ms`: the longest loop task and
//                             gap between frames while the pointer moves;
//                             `after_max_task_ms`, `after_max_frame_gap_ms`: from
//                             the last move until the program is quiet, each
//                             task with its `_cpu_ms`. The frame that follows
//                             the last move may land in either: `max_task_ms`
//                             (and its `_cpu_ms`) is the longer of the two.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/article_library.hpp"
#include "dodi_vedavi/step.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_e2e/app_process.hpp"
#include "vozidero_e2e/x_display.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace {

namespace dv = dodi_vedavi;
namespace e2e = vozidero_e2e;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFeeds = 200;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "window-bench: %s\n", what.c_str());
    std::abort();
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A home folder holding the generated library, written once per process for each
// shape; a run works on a fresh copy of it.
const std::filesystem::path& library_home(std::int64_t articles, std::int64_t read_feeds)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<zezi_persistence::testing::TempDir>> homes;
    auto& home = homes[{articles, read_feeds}];
    if (!home) {
        home = std::make_unique<zezi_persistence::testing::TempDir>();
        bench_support::write_article_library(home->path() / ".marrowby-vellis" / "vellis2.sqlite3",
                                             {.articles = articles, .feeds = kFeeds, .read_feeds = read_feeds});
    }
    return home->path();
}

// How the program draws: with the cairo renderer, or with none chosen, as
// `scripts/run` starts it for a person (on a machine without a GPU the host then
// picks cairo too, over OpenGL drawn in software).
enum class Renderer : std::uint8_t { Cairo, Unchosen };

// The program on a copy of `library` (none: an empty home), with the loop probe on.
class Program {
public:
    explicit Program(const std::filesystem::path* library, Renderer renderer = Renderer::Cairo)
    {
        if (library) std::filesystem::copy(*library, m_home.path(), std::filesystem::copy_options::recursive);
        m_log = m_home / "program.log";
        m_started = Clock::now();
        std::vector<std::pair<std::string, std::string>> environment{{"ZEZI_WINDOW", "1280x800"},
                                                                     {"GDK_BACKEND", "x11"},
                                                                     {"GTK_A11Y", "none"},
                                                                     {"NO_AT_BRIDGE", "1"},
                                                                     {"GSETTINGS_BACKEND", "memory"},
                                                                     {"DODI_VEDAVI_MAIN_TIMEOUT_SECS", "10"},
                                                                     {"ZEZI_LOOP_PROBE", "1"}};
        if (renderer == Renderer::Cairo) environment.emplace_back("GSK_RENDERER", "cairo");
        auto app = e2e::AppProcess::launch({.program = VOZIDERO_EXECUTABLE,
                                            .home = m_home.path(),
                                            .log = m_log,
                                            .environment = std::move(environment)});
        if (!app) fail(app.error());
        m_app = std::move(*app);
    }

    pid_t pid() const { return m_app->pid(); }

    // Waits for the navigation view and an idle program: the time since the launch.
    double wait_ready()
    {
        for (;;) {
            auto reply = m_app->client().send(dv::WaitFor{.id = "nav", .timeout_secs = 60});
            if (!reply) fail(reply.error());
            if (reply->ok) break;
            if (!m_app->running()) fail("the program ended while starting; see " + m_log.string());
            if (ms_since(m_started) > 120'000) fail("no window: " + e2e::describe(*reply));
        }
        step(dv::WaitIdle{});
        return ms_since(m_started);
    }

    void step(const dv::Step& step)
    {
        auto reply = m_app->client().send(step);
        if (!reply) fail(reply.error());
        if (!reply->ok) fail(dv::encode_step(step).dump() + ": " + e2e::describe(*reply));
    }

    // Waits up to `limit_ms` for an element to show `text`, asking in rounds that
    // each end well within the client's wait for a reply.
    void wait_text(const std::string& id, const std::string& text, double limit_ms)
    {
        const auto start = Clock::now();
        for (;;) {
            auto reply = m_app->client().send(dv::AssertText{.id = id, .text = text, .timeout_secs = 30});
            if (!reply) fail(reply.error());
            if (reply->ok) return;
            if (ms_since(start) > limit_ms) fail(id + " never showed \"" + text + "\": " + e2e::describe(*reply));
        }
    }

    // Waits up to `limit_ms` for an element to go, asking in rounds as above.
    void wait_missing(const std::string& id, double limit_ms)
    {
        const auto start = Clock::now();
        for (;;) {
            auto reply = m_app->client().send(dv::AssertMissing{.id = id});
            if (!reply) fail(reply.error());
            if (reply->ok) return;
            if (ms_since(start) > limit_ms) fail(id + " never went: " + e2e::describe(*reply));
        }
    }

    // The program's anonymous memory in kB.
    long anon_kb() const
    {
        std::ifstream rollup("/proc/" + std::to_string(m_app->pid()) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.starts_with("Anonymous:")) return std::stol(line.substr(line.find_first_of("0123456789")));
        fail("no smaps_rollup for the program");
    }

    // The program's peak resident memory since its launch, in kB.
    long peak_kb() const
    {
        std::ifstream status("/proc/" + std::to_string(m_app->pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(line.find_first_of("0123456789")));
        fail("no status for the program");
    }

    // The program's CPU time (user and system) in clock ticks.
    long cpu_ticks() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_app->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name, which ends at the last ')': state is the
        // 3rd field, utime and stime the 14th and 15th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) {
                stime = std::stol(field);
                break;
            }
        }
        return utime + stime;
    }

    // Waits until the program uses under 5 % of a core over half a second.
    void wait_quiet()
    {
        const auto start = Clock::now();
        const long per_half_second = ::sysconf(_SC_CLK_TCK) / 2;
        for (long before = cpu_ticks();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long now = cpu_ticks();
            if ((now - before) * 20 < per_half_second) return;
            before = now;
            if (ms_since(start) > 300'000) fail("the program never went quiet");
        }
    }

    struct Probe {
        double task_ms = 0;
        double frame_gap_ms = 0;
        double task_cpu_ms = 0;
    };

    // The probe's figures since its last report (SIGUSR2; the line lands in the log).
    Probe probe()
    {
        const auto seen = std::filesystem::file_size(m_log);
        ::kill(m_app->pid(), SIGUSR2);
        const auto start = Clock::now();
        for (;;) {
            std::ifstream log(m_log);
            log.seekg(static_cast<std::streamoff>(seen));
            for (std::string line; std::getline(log, line);) {
                Probe probe;
                if (std::sscanf(line.c_str(),
                                "loop probe: longest task %lf ms, longest frame gap %lf ms, longest task cpu %lf ms",
                                &probe.task_ms, &probe.frame_gap_ms, &probe.task_cpu_ms) == 3)
                    return probe;
            }
            if (ms_since(start) > 60'000) fail("no probe report in " + m_log.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Mark All as Read in All Unread until "All caught up" shows: its time.
    double mark_all_read()
    {
        const auto start = Clock::now();
        step(dv::Toolbar{.item = "mark-all-read"});
        step(dv::AssertText{.id = "timeline-empty", .text = "All caught up", .timeout_secs = 300});
        return ms_since(start);
    }

    // Waits until the program's store holds `unread` unread articles: the loop
    // tasks that write a long undo run on after the newest row shows and a drain
    // answers, so the store itself tells when all of it is written.
    void wait_unread(std::int64_t unread) { wait_count("SELECT count(*) FROM articles WHERE is_read = 0", unread); }

    // Waits until the count `sql` reads from the program's store is `expected`.
    void wait_count(const std::string& sql, std::int64_t expected)
    {
        const auto start = Clock::now();
        for (;;) {
            const std::int64_t count = this->count(sql);
            if (count == expected) return;
            if (ms_since(start) > 300'000) fail(sql + " reads " + std::to_string(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The count `sql` reads from the program's store now.
    std::int64_t count(const std::string& sql)
    {
        namespace zp = zezi_persistence;
        if (!m_db) {
            zp::SqliteOptions options;
            options.location = m_home / ".marrowby-vellis" / "vellis2.sqlite3";
            auto db = zp::sqlite_open(std::move(options));
            if (!db) fail(zp::error_display(db.error()));
            m_db = std::move(*db);
        }
        std::int64_t count = -1;
        auto r = m_db->query(sql, {}, [&](const zp::SqlRow& row) {
            const zp::SqlValue value = row.get(0);
            if (const auto* n = value.as_int()) count = *n;
        });
        if (!r) fail(zp::error_display(r.error()));
        return count;
    }

private:
    zezi_persistence::testing::TempDir m_home;
    std::filesystem::path m_log;
    Clock::time_point m_started;
    std::unique_ptr<e2e::AppProcess> m_app;
    // The bench's own connection to the program's store, once a count is read.
    std::unique_ptr<zezi_persistence::SqliteDriver> m_db;
};

// Medians of five launches each on an empty store and on `library`, taken in
// turn so that a change of the machine's load touches both alike. Each figure
// holds up to 100 ms of the control server's retry pause.
std::pair<double, double> median_ready(const std::filesystem::path& library)
{
    std::vector<double> empty, full;
    for (int i = 0; i < 5; ++i) {
        empty.push_back(Program(nullptr).wait_ready());
        full.push_back(Program(&library).wait_ready());
    }
    std::ranges::sort(empty);
    std::ranges::sort(full);
    return {empty[2], full[2]};
}

// The figures of BM_WindowAtScale on `library`, whose `articles` articles are all
// unread and whose timeline lists the article `first` first.
void measure_window(benchmark::State& state, const std::filesystem::path& library, std::int64_t articles,
                    std::int64_t first)
{
    for (auto _ : state) {
        const auto [empty_ready, ready] = median_ready(library);
        state.counters["empty_ready_ms"] = empty_ready;
        state.counters["ready_ms"] = ready;

        Program program(&library);
        program.wait_ready();
        state.counters["anon_kb_start"] = static_cast<double>(program.anon_kb());
        const Program::Probe starting = program.probe();
        state.counters["start_max_task_ms"] = starting.task_ms;
        state.counters["start_max_task_cpu_ms"] = starting.task_cpu_ms;
        program.step(dv::Navigate{.route = "unread"});
        program.step(dv::WaitFor{.id = "article-row-" + std::to_string(first)});
        program.step(dv::WaitIdle{});
        (void)program.probe();

        const double mark = program.mark_all_read();
        program.step(dv::WaitIdle{});
        const Program::Probe marking = program.probe();

        const auto start = Clock::now();
        program.step(dv::Undo{});
        program.step(dv::WaitFor{.id = "unread-dot-" + std::to_string(first), .timeout_secs = 300});
        program.wait_unread(articles);
        program.step(dv::WaitIdle{});
        const double undo = ms_since(start);
        const Program::Probe undoing = program.probe();
        program.wait_quiet();
        // Memory released late (freed rows, trimmed heap) is given a moment.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["anon_kb_after"] = static_cast<double>(program.anon_kb());
        const Program::Probe quiet = program.probe();
        state.counters["after_undo_max_task_ms"] = quiet.task_ms;
        state.counters["after_undo_max_task_cpu_ms"] = quiet.task_cpu_ms;

        state.SetIterationTime(mark / 1e3);
        state.counters["mark_all_ms"] = mark;
        state.counters["undo_ms"] = undo;
        state.counters["max_task_ms"] = std::max(marking.task_ms, undoing.task_ms);
        state.counters["mark_max_task_ms"] = marking.task_ms;
        state.counters["undo_max_task_ms"] = undoing.task_ms;
        state.counters["max_task_cpu_ms"] = std::max(marking.task_cpu_ms, undoing.task_cpu_ms);
        state.counters["mark_max_task_cpu_ms"] = marking.task_cpu_ms;
        state.counters["undo_max_task_cpu_ms"] = undoing.task_cpu_ms;
    }
}

void BM_WindowAtScale(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    measure_window(state, library_home(articles, 0), articles, articles);
    state.SetLabel(std::to_string(articles) + " articles, all unread, real window");
}

void BM_WindowFirstImport(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const std::int64_t items = state.range(1);
    // Written once per process, as the other libraries are.
    static zezi_persistence::testing::TempDir home;
    static const std::int64_t first =
        bench_support::write_imported_library(home.path() / ".marrowby-vellis" / "vellis2.sqlite3", feeds, items);
    measure_window(state, home.path(), feeds * items, first);
    state.SetLabel(std::to_string(feeds * items) + " articles in " + std::to_string(feeds) +
                   " feeds, all unread and first seen today, real window");
}

void BM_MarkAllAsReadFrames(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    const std::filesystem::path& library = library_home(articles, kFeeds / 2);
    for (auto _ : state) {
        Program program(&library);
        program.wait_ready();
        program.step(dv::Navigate{.route = "unread"});
        program.step(dv::WaitIdle{});
        (void)program.probe();
        const double mark = program.mark_all_read();
        program.step(dv::WaitIdle{});
        const Program::Probe marking = program.probe();
        state.SetIterationTime(mark / 1e3);
        state.counters["max_frame_gap_ms"] = marking.frame_gap_ms;
        state.counters["max_task_ms"] = marking.task_ms;
        state.counters["max_task_cpu_ms"] = marking.task_cpu_ms;
    }
    state.SetLabel(std::to_string(articles / 2) + " of " + std::to_string(articles) + " unread, real window");
}

// An OPML file of a feed at each address.
void write_opml(const std::filesystem::path& opml, const std::vector<std::string>& urls)
{
    std::ofstream out(opml);
    out << "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head><title>Feeds</title></head><body>\n";
    for (std::size_t i = 0; i < urls.size(); ++i)
        out << "<outline type=\"rss\" text=\"Outline " << i << "\" xmlUrl=\"" << urls[i] << "\"/>\n";
    out << "</body></opml>\n";
}

// File ▸ Import Subscriptions… of `opml` on an empty store in Today, until the
// refresh's progress bar goes; then, once the store reads `imported` from `sql`
// and the subscriptions page shows `status` (when given), its undo until the
// store holds no feed, and its redo until the store reads `imported` again.
void measure_import(benchmark::State& state, const std::filesystem::path& opml, const std::string& sql,
                    std::int64_t imported, const std::string& status)
{
    for (auto _ : state) {
        Program program(nullptr);
        program.wait_ready();
        (void)program.probe();
        program.step(dv::Menu{.key = "menu_import"});
        program.step(dv::AssertPresented{});
        const Program::Probe presenting = program.probe();
        const auto start = Clock::now();
        program.step(dv::Respond{.path = opml.string()});
        program.step(dv::WaitFor{.id = "refresh-progress", .timeout_secs = 60});
        program.wait_missing("refresh-progress", 900'000);
        const double import_ms = ms_since(start);
        program.step(dv::WaitIdle{});
        const Program::Probe importing = program.probe();
        program.wait_count(sql, imported);
        program.step(dv::Navigate{.route = "subscriptions"});
        if (!status.empty()) program.wait_text("status", status, 60'000);
        const long anon_kb = program.anon_kb();

        program.step(dv::Navigate{.route = "today"});
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        (void)program.probe();
        const auto undo_start = Clock::now();
        program.step(dv::Undo{});
        program.wait_count("SELECT count(*) FROM feeds", 0);
        program.step(dv::WaitIdle{});
        const double undone = ms_since(undo_start);
        const Program::Probe undoing = program.probe();

        program.wait_quiet();
        (void)program.probe();
        const auto redo_start = Clock::now();
        program.step(dv::Redo{});
        program.wait_count(sql, imported);
        program.step(dv::WaitIdle{});
        const double redone = ms_since(redo_start);
        const Program::Probe redoing = program.probe();

        state.SetIterationTime(import_ms / 1e3);
        state.counters["dialog_max_task_ms"] = presenting.task_ms;
        state.counters["dialog_max_task_cpu_ms"] = presenting.task_cpu_ms;
        state.counters["import_ms"] = import_ms;
        state.counters["max_task_ms"] = importing.task_ms;
        state.counters["max_task_cpu_ms"] = importing.task_cpu_ms;
        state.counters["anon_kb_after"] = static_cast<double>(anon_kb);
        state.counters["undo_ms"] = undone;
        state.counters["undo_max_task_ms"] = undoing.task_ms;
        state.counters["undo_max_task_cpu_ms"] = undoing.task_cpu_ms;
        state.counters["redo_ms"] = redone;
        state.counters["redo_max_task_ms"] = redoing.task_ms;
        state.counters["redo_max_task_cpu_ms"] = redoing.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
}

// A count as the window's texts write it, its thousands grouped (2,000).
std::string grouped(std::int64_t n)
{
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

void BM_ImportFailingFeeds(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const auto port = e2e::free_loopback_port();
    if (!port) fail(port.error());
    const zezi_persistence::testing::TempDir files;
    const std::filesystem::path opml = files.path() / "feeds.opml";
    std::vector<std::string> urls;
    for (std::int64_t i = 0; i < feeds; ++i)
        urls.push_back("http://127.0.0.1:" + std::to_string(*port) + "/feed-" + std::to_string(i) + ".xml");
    write_opml(opml, urls);
    // Every feed holds the error its fetch stored.
    measure_import(state, opml, "SELECT count(*) FROM feeds WHERE last_error IS NOT NULL", feeds,
                   "Refreshed 0 of " + grouped(feeds) + " feeds \u2014 " + grouped(feeds) + " failed");
    state.SetLabel(std::to_string(feeds) + " feeds failing at once, real window");
}

// Feed `feed` of `items` items, each with a body.
std::string generated_feed(std::int64_t feed, std::int64_t items)
{
    const std::string f = std::to_string(feed);
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Feed " +
                      f + "</title><link>https://site" + f + ".example/</link>";
    for (std::int64_t i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        out += "<item><guid>feed-" + f + "-item-" + n + "</guid><title>Item " + n + " of feed " + f +
               "</title><link>https://site" + f + ".example/" + n + "</link><description>Summary of item " + n +
               "</description><content:encoded><![CDATA[<p>Body of item " + n + " of feed " + f +
               ".</p>]]></content:encoded></item>";
    }
    return out + "</channel></rss>";
}

void BM_ImportWorkingFeeds(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const std::int64_t items = state.range(1);
    zezi_platform::http::testing::LoopbackServer server;
    std::vector<std::string> urls;
    for (std::int64_t i = 0; i < feeds; ++i) {
        const std::string path = "/feed-" + std::to_string(i) + ".xml";
        server.on(path, zezi_platform::http::testing::reply(200, generated_feed(i, items),
                                                            {{"Content-Type", "application/rss+xml"}}));
        urls.push_back(server.url(path));
    }
    const zezi_persistence::testing::TempDir files;
    const std::filesystem::path opml = files.path() / "feeds.opml";
    write_opml(opml, urls);
    // Every feed fetched, with its articles and their bodies.
    measure_import(state, opml,
                   "SELECT (SELECT count(*) FROM articles) + (SELECT count(*) FROM article_bodies) + "
                   "(SELECT count(*) FROM feeds WHERE last_fetched_at IS NOT NULL)",
                   feeds * (2 * items + 1), "");
    state.SetLabel(std::to_string(feeds) + " feeds of " + std::to_string(items) +
                   " items with bodies, real window");
}

// One loopback feed of `items` items, each with a body, at "/large.xml".
void serve_large_feed(zezi_platform::http::testing::LoopbackServer& server, std::int64_t items,
                      std::shared_ptr<std::atomic<bool>> released)
{
    std::string document = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
                           "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>"
                           "<title>Large</title><link>https://large.example/</link>\n";
    for (std::int64_t i = 1; i <= items; ++i)
        document += "<item><guid>https://large.example/" + std::to_string(i) + "</guid><title>Article " +
                    std::to_string(i) + "</title><description>Summary " + std::to_string(i) +
                    "</description><content:encoded><![CDATA[<p>Body of article " + std::to_string(i) +
                    ", a paragraph of a few words.</p>]]></content:encoded></item>\n";
    document += "</channel></rss>\n";
    // The answer waits until `released` is set.
    server.on("/large.xml", [document, released](const zezi_platform::http::testing::ReceivedRequest&,
                                                  zezi_platform::http::testing::Connection& c) {
        const auto asked = Clock::now();
        while (!released->load() && ms_since(asked) < 120'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        c.respond(200, document);
    });
}

void BM_SubscribeToALargeFeed(benchmark::State& state)
{
    const std::int64_t items = state.range(0);
    zezi_platform::http::testing::LoopbackServer server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    // The answer waits until the window shows All Unread, where the articles land.
    serve_large_feed(server, items, released);
    const std::string all = "SELECT (SELECT count(*) FROM articles) + (SELECT count(*) FROM article_bodies)";
    for (auto _ : state) {
        released->store(false);
        Program program(nullptr);
        program.wait_ready();
        program.step(dv::Navigate{.route = "subscriptions"});
        program.step(dv::Input{.id = "subscribe-url", .text = server.url("/large.xml")});
        program.step(dv::Tap{.id = "subscribe-add"});
        program.step(dv::Navigate{.route = "unread"});
        program.step(dv::WaitFor{.id = "timeline"});
        program.step(dv::WaitIdle{});
        (void)program.probe();

        const auto start = Clock::now();
        released->store(true);
        program.wait_count(all, 2 * items);
        program.step(dv::WaitIdle{});
        const double fetched = ms_since(start);
        const Program::Probe fetching = program.probe();

        const auto undo_start = Clock::now();
        program.step(dv::Undo{});
        program.wait_count("SELECT count(*) FROM feeds", 0);
        program.wait_count(all, 0);
        program.step(dv::WaitIdle{});
        const double undone = ms_since(undo_start);
        const Program::Probe undoing = program.probe();

        state.SetIterationTime(fetched / 1e3);
        state.counters["fetch_ms"] = fetched;
        state.counters["fetch_max_task_ms"] = fetching.task_ms;
        state.counters["fetch_max_task_cpu_ms"] = fetching.task_cpu_ms;
        state.counters["undo_ms"] = undone;
        state.counters["undo_max_task_ms"] = undoing.task_ms;
        state.counters["undo_max_task_cpu_ms"] = undoing.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
    state.SetLabel("one feed of " + std::to_string(items) + " items with bodies, real window");
}

// A home folder holding the library a first refresh of `feeds` feeds of 5 items
// leaves, written once per process for each count.
const std::filesystem::path& imported_home(std::int64_t feeds)
{
    static std::map<std::int64_t, std::unique_ptr<zezi_persistence::testing::TempDir>> homes;
    auto& home = homes[feeds];
    if (!home) {
        home = std::make_unique<zezi_persistence::testing::TempDir>();
        (void)bench_support::write_imported_library(home->path() / ".marrowby-vellis" / "vellis2.sqlite3", feeds, 5);
    }
    return home->path();
}

// Two Undo presses in a row while Mark All as Read still writes its batches over a
// library of `articles` unread articles: the first ends the bulk edit and takes back
// what it wrote, the second finds nothing more of it; until every article is unread
// again and the program is idle.
void BM_UndoTwiceDuringMarkAllAsRead(benchmark::State& state)
{
    const std::int64_t articles = state.range(0);
    const std::filesystem::path& library = library_home(articles, 0);
    for (auto _ : state) {
        Program program(&library);
        program.wait_ready();
        program.step(dv::Navigate{.route = "unread"});
        program.step(dv::WaitFor{.id = "article-row-" + std::to_string(articles)});
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        (void)program.probe();
        const auto start = Clock::now();
        program.step(dv::Toolbar{.item = "mark-all-read"});
        program.step(dv::Undo{});
        program.step(dv::Undo{});
        program.wait_unread(articles);
        program.step(dv::WaitIdle{});
        const double undone = ms_since(start);
        const Program::Probe undoing = program.probe();
        state.SetIterationTime(undone / 1e3);
        state.counters["undo_ms"] = undone;
        state.counters["max_task_ms"] = undoing.task_ms;
        state.counters["max_task_cpu_ms"] = undoing.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
    state.SetLabel(std::to_string(articles) + " articles, all unread, real window");
}

// How the unsubscription is undone: by the automation's Undo step, or as a person
// does, Ctrl+Z pressed on the keyboard with the window focused.
enum class UndoBy { Step, Keys };

// The feed of `items` items subscribed and fetched on an empty store, then
// unsubscribed: with `shown`, from the Feed menu while its list shows with its
// first article open in the reader (the window then turns to All Unread, where
// its undo brings the articles back); otherwise with its Unsubscribe on the quiet
// subscriptions page.
void measure_unsubscribe(benchmark::State& state, std::int64_t items, bool shown,
                         const std::filesystem::path* library = nullptr, UndoBy undo_by = UndoBy::Step)
{
    std::optional<e2e::XDisplay> display;
    if (undo_by == UndoBy::Keys) {
        auto opened = e2e::XDisplay::open();
        if (!opened) fail(opened.error());
        if (!opened->has_input()) fail("the X server offers no XTest");
        display.emplace(std::move(*opened));
    }
    zezi_platform::http::testing::LoopbackServer server;
    serve_large_feed(server, items, std::make_shared<std::atomic<bool>>(true));
    const std::string url = server.url("/large.xml");
    const std::string unsubscribe = "unsub-" + std::to_string(vozidero::feed_key(url));
    const std::string all = "SELECT (SELECT count(*) FROM articles) + (SELECT count(*) FROM article_bodies)";
    for (auto _ : state) {
        Program program(library);
        program.wait_ready();
        const std::int64_t before = program.count(all);
        program.step(dv::Navigate{.route = "subscriptions"});
        program.step(dv::Input{.id = "subscribe-url", .text = url});
        program.step(dv::Tap{.id = "subscribe-add"});
        program.wait_count(all, before + 2 * items);
        if (!shown) program.step(dv::WaitFor{.id = unsubscribe, .timeout_secs = 60});
        if (shown) {
            program.step(dv::Navigate{.route = "feed:" + std::to_string(vozidero::feed_key(url))});
            program.step(dv::WaitFor{.id = "timeline"});
            program.step(dv::Select{.id = "timeline", .index = 0});
            program.step(dv::WaitFor{.id = "reader-web", .timeout_secs = 60});
        }
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        (void)program.probe();

        const auto start = Clock::now();
        const long ticks = program.cpu_ticks();
        if (shown)
            program.step(dv::Menu{.key = "unsubscribe"});
        else
            program.step(dv::Tap{.id = unsubscribe});
        program.wait_count("SELECT count(*) FROM feeds WHERE id = " + std::to_string(vozidero::feed_key(url)), 0);
        program.wait_count(all, before);
        program.step(dv::WaitIdle{});
        const double removed = ms_since(start);
        const double removed_cpu = 1e3 * static_cast<double>(program.cpu_ticks() - ticks) / ::sysconf(_SC_CLK_TCK);
        const Program::Probe removing = program.probe();
        if (shown) program.step(dv::AssertText{.id = "scope-title", .text = "All Unread"});

        std::vector<e2e::XWindowId> windows;
        if (display) {
            windows = display->windows_of(program.pid());
            if (windows.empty()) fail("no window of the program");
            if (!display->focus(windows.front(), std::chrono::seconds(30))) fail("the window takes no focus");
            program.step(dv::WaitIdle{});
            (void)program.probe();
        }
        const auto undo_start = Clock::now();
        if (display) {
            if (!display->chord("ctrl+z")) fail("the keyboard has no Ctrl+Z");
        } else {
            program.step(dv::Undo{});
        }
        program.wait_count(all, before + 2 * items);
        program.step(dv::WaitIdle{});
        const double undone = ms_since(undo_start);
        const Program::Probe undoing = program.probe();

        state.SetIterationTime(removed / 1e3);
        state.counters["unsubscribe_ms"] = removed;
        state.counters["unsubscribe_cpu_ms"] = removed_cpu;
        state.counters["unsubscribe_max_task_ms"] = removing.task_ms;
        state.counters["unsubscribe_max_task_cpu_ms"] = removing.task_cpu_ms;
        state.counters["undo_ms"] = undone;
        state.counters["undo_max_task_ms"] = undoing.task_ms;
        state.counters["undo_max_task_cpu_ms"] = undoing.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
}

void BM_UnsubscribeFromALargeFeed(benchmark::State& state)
{
    const std::int64_t items = state.range(0);
    measure_unsubscribe(state, items, false);
    state.SetLabel("one feed of " + std::to_string(items) + " items with bodies, real window");
}

void BM_UndoAnUnsubscribeByKeys(benchmark::State& state)
{
    const std::int64_t items = state.range(0);
    measure_unsubscribe(state, items, false, nullptr, UndoBy::Keys);
    state.SetLabel("one feed of " + std::to_string(items) + " items with bodies, Ctrl+Z on the subscriptions page");
}

void BM_UnsubscribeFromAShownLargeFeed(benchmark::State& state)
{
    const std::int64_t items = state.range(0);
    measure_unsubscribe(state, items, true, &imported_home(2000));
    state.SetLabel("one feed of " + std::to_string(items) + " items with bodies, shown, real window");
}

// The subscriptions page's row pitch, how far one wheel notch moves a page at
// least, and the notches of one turn of a person's wheel.
constexpr std::int64_t kSubscriptionRowPitch = 54;
constexpr std::int64_t kWheelNotch = 50;
constexpr int kNotchesATurn = 5;

void BM_SubscriptionsPage(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const std::filesystem::path& home = imported_home(feeds);
    auto display = e2e::XDisplay::open();
    if (!display) fail(display.error());
    if (!display->has_input()) fail("the X server offers no XTest");
    const auto unsubscribe_id = [](std::int64_t i) {
        return "unsub-" + std::to_string(bench_support::imported_feed_key(i));
    };
    for (auto _ : state) {
        Program program(&home);
        program.wait_ready();
        program.step(dv::Navigate{.route = "unread"});
        program.step(dv::WaitFor{.id = "timeline"});
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        (void)program.probe();

        const auto start = Clock::now();
        program.step(dv::Navigate{.route = "subscriptions"});
        program.step(dv::WaitFor{.id = unsubscribe_id(1), .timeout_secs = 60});
        program.step(dv::WaitIdle{});
        const double open = ms_since(start);
        const Program::Probe opening = program.probe();

        // As a person scrolls a long list: the wheel turned over the rows a few
        // notches at a time, the window drawing between turns, past the end.
        std::vector<e2e::XWindowId> windows = display->windows_of(program.pid());
        if (windows.empty()) fail("no window of the program");
        for (std::int64_t notches = 0; notches < feeds * kSubscriptionRowPitch / kWheelNotch + 10;
             notches += kNotchesATurn) {
            display->wheel(windows.front(), 700, 500, kNotchesATurn);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        program.step(dv::WaitFor{.id = unsubscribe_id(feeds), .timeout_secs = 60});
        program.step(dv::WaitIdle{});
        const Program::Probe scrolling = program.probe();

        program.step(dv::Navigate{.route = "settings"});
        program.wait_missing("subscriptions-list", 60'000);
        program.step(dv::WaitIdle{});
        const Program::Probe closing = program.probe();

        state.SetIterationTime(open / 1e3);
        state.counters["open_ms"] = open;
        state.counters["open_max_task_ms"] = opening.task_ms;
        state.counters["open_max_task_cpu_ms"] = opening.task_cpu_ms;
        state.counters["scroll_max_task_ms"] = scrolling.task_ms;
        state.counters["scroll_max_task_cpu_ms"] = scrolling.task_cpu_ms;
        state.counters["close_max_task_ms"] = closing.task_ms;
        state.counters["close_max_task_cpu_ms"] = closing.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
    state.SetLabel(std::to_string(feeds) + " feeds, real window");
}

// New Feed… as a person gives it, over the same library of F feeds drawn as the
// program draws for a person: a feed's articles shown, Ctrl+N on the X keyboard
// with the window focused, until the subscriptions page shows its first row and
// the program is quiet, its frames drawn.
void BM_NewFeedByKeys(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const std::filesystem::path& home = imported_home(feeds);
    auto display = e2e::XDisplay::open();
    if (!display) fail(display.error());
    if (!display->has_input()) fail("the X server offers no XTest");
    const std::string first_feed = std::to_string(bench_support::imported_feed_key(1));
    for (auto _ : state) {
        Program program(&home, Renderer::Unchosen);
        program.wait_ready();
        program.step(dv::Navigate{.route = "feed:" + first_feed});
        program.step(dv::WaitFor{.id = "timeline"});
        std::vector<e2e::XWindowId> windows = display->windows_of(program.pid());
        if (windows.empty()) fail("no window of the program");
        if (!display->focus(windows.front(), std::chrono::seconds(60))) fail("the window does not get the focus");
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        (void)program.probe();

        const auto start = Clock::now();
        if (!display->chord("ctrl+n")) fail("the keyboard has no Ctrl+N");
        program.step(dv::WaitFor{.id = "unsub-" + first_feed, .timeout_secs = 60});
        program.step(dv::WaitIdle{});
        const double open = ms_since(start);
        program.wait_quiet();
        const Program::Probe opening = program.probe();

        state.SetIterationTime(open / 1e3);
        state.counters["open_ms"] = open;
        state.counters["open_max_task_ms"] = opening.task_ms;
        state.counters["open_max_task_cpu_ms"] = opening.task_cpu_ms;
        state.counters["peak_kb"] = static_cast<double>(program.peak_kb());
    }
    state.SetLabel(std::to_string(feeds) + " feeds, Ctrl+N from a feed, no renderer chosen, real window");
}

// The sidebar's scroll bar in the 1280x800 window: at the pane's right edge,
// its track from the top of the list to the window's bottom.
constexpr int kSidebarScrollBarX = 232;
constexpr int kSidebarTrackTop = 165;
constexpr int kSidebarTrackBottom = 795;

void BM_SidebarDrag(benchmark::State& state)
{
    const std::int64_t feeds = state.range(0);
    const std::filesystem::path& home = imported_home(feeds);
    auto display = e2e::XDisplay::open();
    if (!display) fail(display.error());
    if (!display->has_input()) fail("the X server offers no XTest");
    for (auto _ : state) {
        Program program(&home);
        program.wait_ready();
        program.wait_quiet();
        std::vector<e2e::XWindowId> windows = display->windows_of(program.pid());
        if (windows.empty()) fail("no window of the program");
        const e2e::XWindowId window = windows.front();
        const auto sidebar = [&] {
            auto picture = display->capture(window);
            if (!picture) fail(picture.error());
            std::vector<std::uint32_t> pixels;
            for (int y = kSidebarTrackTop; y < kSidebarTrackBottom; ++y)
                for (int x = 0; x < kSidebarScrollBarX - 10; ++x) pixels.push_back(picture->at(x, y));
            return pixels;
        };
        const std::vector<std::uint32_t> before = sidebar();

        // The pointer comes over the list to its scroll bar first, which shows
        // and widens under it.
        if (!display->focus(window, std::chrono::seconds(60))) fail("the window does not get the focus");
        for (int x = kSidebarScrollBarX - 100; x <= kSidebarScrollBarX; x += 10) {
            display->move(window, x, kSidebarTrackTop + 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (void)program.probe();
        const auto start = Clock::now();
        display->press(window, kSidebarScrollBarX, kSidebarTrackTop + 2);
        constexpr int moves = 400;
        for (int i = 1; i <= moves; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            display->move(window, kSidebarScrollBarX,
                          kSidebarTrackTop + 2 + (kSidebarTrackBottom - kSidebarTrackTop) * i / moves);
        }
        const double drag = ms_since(start);
        const Program::Probe dragging = program.probe();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        display->release();
        program.step(dv::WaitIdle{});
        program.wait_quiet();
        const Program::Probe after = program.probe();
        if (sidebar() == before) fail("the drag did not scroll the sidebar");

        state.SetIterationTime(drag / 1e3);
        state.counters["drag_max_task_ms"] = dragging.task_ms;
        state.counters["drag_max_task_cpu_ms"] = dragging.task_cpu_ms;
        state.counters["drag_max_frame_gap_ms"] = dragging.frame_gap_ms;
        state.counters["after_max_task_ms"] = after.task_ms;
        state.counters["after_max_task_cpu_ms"] = after.task_cpu_ms;
        state.counters["after_max_frame_gap_ms"] = after.frame_gap_ms;
        state.counters["max_task_ms"] = std::max(dragging.task_ms, after.task_ms);
        state.counters["max_task_cpu_ms"] = std::max(dragging.task_cpu_ms, after.task_cpu_ms);
    }
    state.SetLabel(std::to_string(feeds) + " feeds in the sidebar, real window");
}

BENCHMARK(BM_WindowAtScale)->Arg(20000)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFailingFeeds)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(2000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportWorkingFeeds)
    ->Args({2000, 5})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFirstImport)
    ->Args({2000, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkAllAsReadFrames)
    ->Arg(20000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_UndoTwiceDuringMarkAllAsRead)->Arg(60000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscribeToALargeFeed)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsubscribeFromALargeFeed)
    ->Arg(3000)
    ->Arg(6000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoAnUnsubscribeByKeys)->Arg(6000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsubscribeFromAShownLargeFeed)
    ->Arg(6000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptionsPage)->Arg(200)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFeedByKeys)->Arg(300)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SidebarDrag)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
