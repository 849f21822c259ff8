// Refreshes N generated feeds of M items each, served from loopback, into a fresh
// article store under $HOME, and prints what it stored, how long the refresh took
// the processor time of the whole process during it (the loopback server's included)
// and of the UI thread alone (what a busy shared machine distorts least), the peak
// resident memory and the longest single UI-loop task of the refresh on its
// last line.
//
//   news_refresh [N [M]]          serve N feeds of M items (defaults 50 and 100)
//   news_refresh --urls FILE      subscribe to the addresses in FILE (one a line), serve nothing
//   news_refresh --serve N M FILE serve N feeds of M items, write their addresses to FILE
//                                 and refresh nothing, until its input ends: one server
//                                 for this program's `--urls` run and another reader's
//   news_refresh N M --bodies B   the same, each item's body paragraphs of words of about
//                                 B bytes
//   news_refresh N M --locked S   another connection holds the library's write lock
//                                 for the refresh's first S seconds; the run ends once
//                                 the paced retries stored everything, and says when
//   news_refresh --big KIND       refreshes one feed of 1,000 items in 50 MB, KIND
//                                 "well-formed" or "stray-ampersands" (its descriptions
//                                 made of stray "&" characters), with the resident
//                                 memory at the refresh's start beside its peak
//
// After a refresh of served feeds (without --locked), the same articles are written
// again into a second fresh store beside it by the bare SQL statements the store
// issues, in one transaction, without the model store: the floor of what the
// store's writes can cost on this schema. It prints the time of each (the refresh's
// as the time of its flushes, and as the UI loop's busy time, where every store
// write and what follows from it runs), their ratios, and the
// bytes each wrote to its library's files (counted at SQLite's write calls, the
// checkpoint thread's included, with the log checkpointed into the file at the
// end) against the size of the file it leaves, and the part of those appended to
// the log. The bare SQL runs once more in transactions of the rows a flush takes:
// what the statements write at the size of transaction a loop task allows.
//
// The store it leaves is the one the reader opens.

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform_http_testing/loopback_server.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_feed/convert.hpp"
#include "zezi_core/posting.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/driver.hpp"

namespace {

namespace lb = zezi_platform::http::testing;
namespace zp = zezi_persistence;

std::chrono::nanoseconds thread_cpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The UI loop of this program: a queue the hooks post into, run on the main thread.
struct Loop {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<zezi::LoopTask> tasks;
    // The longest task run so far: what a window would have frozen for, and the
    // processor time of the longest (waits for the disk and other processes left out).
    std::chrono::steady_clock::duration longest{};
    std::chrono::nanoseconds longest_cpu{};
    // The time spent in tasks, all told.
    std::chrono::steady_clock::duration busy{};

    void post(zezi::LoopTask task)
    {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        ready.notify_one();
    }
    // Runs one task, waiting up to `wait` for one; false when none came.
    bool run_one(std::chrono::milliseconds wait)
    {
        zezi::LoopTask task;
        {
            std::unique_lock lock(mutex);
            if (!ready.wait_for(lock, wait, [&] { return !tasks.empty(); })) return false;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        const auto start = std::chrono::steady_clock::now();
        const auto cpu_start = thread_cpu();
        task();
        const auto took = std::chrono::steady_clock::now() - start;
        busy += took;
        longest = std::max(longest, took);
        longest_cpu = std::max(longest_cpu, thread_cpu() - cpu_start);
        return true;
    }
    void run_until_idle()
    {
        while (run_one(std::chrono::milliseconds(0))) {
        }
    }
};

// The body of an item: a sentence, or with `bytes`, paragraphs of words of about
// that size, as real feeds' `content:encoded` carry.
std::string generated_body(std::size_t feed, std::size_t item, std::size_t bytes)
{
    if (bytes == 0) return fmt::format("&lt;p&gt;Body of item {1} of feed {0}.&lt;/p&gt;", feed, item);
    static constexpr std::array<std::string_view, 24> kWords = {
        "reader",  "feeds",   "morning", "council", "market", "weather", "report", "season",
        "station", "library", "garden",  "harbour", "signal", "quarter", "budget", "review",
        "river",   "museum",  "column",  "ticket",  "bridge", "planner", "letter", "schedule"};
    std::string out = "<![CDATA[<p>";
    for (std::size_t w = feed * 31 + item * 7; out.size() < bytes; ++w) {
        out += kWords[w % kWords.size()];
        // A number now and then, so that the full-text index meets new terms.
        if (w % 9 == 0) out += fmt::format(" {}", w % 5000);
        out += w % 14 == 13 ? ".</p><p>" : " ";
    }
    return out + "</p>]]>";
}

std::string generated_feed(std::size_t feed, std::size_t items, std::size_t body_bytes)
{
    std::string out = fmt::format("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed {}</title>"
                                  "<link>https://site{}.example/</link><description>Generated</description>",
                                  feed, feed);
    for (std::size_t i = 0; i < items; ++i)
        out += fmt::format("<item><guid>feed-{0}-item-{1}</guid><title>Item {1} of feed {0}</title>"
                           "<link>https://site{0}.example/{1}</link><author>a@example.org (Author)</author>"
                           "<pubDate>Tue, 14 Nov 2023 {2:02}:{3:02}:00 GMT</pubDate>"
                           "<description>Summary of item {1}, with some words to index.</description>"
                           "<content:encoded xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">"
                           "{4}</content:encoded></item>",
                           feed, i, (i / 60) % 24, i % 60, generated_body(feed, i, body_bytes));
    return out + "</channel></rss>";
}

// The documents of `--big`: 1,000 items of 50 kB descriptions, of words or of
// stray ampersands (each one a slip the reader repairs).
constexpr std::size_t kBigItems = 1000;
constexpr std::size_t kBigDescription = 50 * 1000;

std::string big_feed(bool stray_ampersands)
{
    std::string description;
    if (stray_ampersands) {
        description.assign(kBigDescription, '&');
    } else {
        while (description.size() < kBigDescription) description += "Lorem ipsum dolor sit amet, consectetur. ";
        description.resize(kBigDescription);
    }
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big</title>"
                      "<link>https://big.example/</link>";
    for (std::size_t i = 0; i < kBigItems; ++i)
        out += fmt::format("<item><guid>big-{0}</guid><title>Item {0}</title><link>https://big.example/{0}</link>"
                           "<description>{1}</description></item>",
                           i, description);
    return out + "</channel></rss>";
}

// Processor time of the whole process so far (every thread, user and system), in seconds.
double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long status_kb(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

long peak_rss_kb() { return status_kb("VmHWM:"); }

// Starts the peak resident memory again from what is resident now.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::int64_t article_count()
{
    std::int64_t count = -1;
    vozidero::with_store([&](zp::ModelContainer& c) {
        vozidero::flush_pending(c);
        auto driver = zp::driver_borrow_mut(c);
        (void)(*driver)->query("SELECT count(*) FROM articles", {}, [&](const zp::SqlRow& row) {
            const zp::SqlValue value = row.get(0);
            if (const auto* n = value.as_int()) count = *n;
        });
    });
    return count;
}

int usage()
{
    std::fprintf(stderr, "usage: news_refresh [FEEDS [ITEMS [--locked SECONDS | --bodies BYTES]]] | --urls FILE "
                         "| --serve FEEDS ITEMS FILE | --big well-formed|stray-ampersands\n");
    return 2;
}

// The generated feeds served from loopback until the input ends.
int serve(std::size_t feeds, std::size_t items, const char* file)
{
    lb::LoopbackServer server;
    std::ofstream out(file);
    for (std::size_t f = 0; f < feeds; ++f) {
        const std::string path = fmt::format("/feed/{}", f);
        server.on(path, lb::reply(200, generated_feed(f, items, 0), {{"Content-Type", "application/rss+xml"}}));
        out << server.url(path) << '\n';
    }
    out.close();
    if (!out) return usage();
    std::fprintf(stderr, "news_refresh: serving %zu feeds of %zu items\n", feeds, items);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// The refresh of the store's one feed, as `--big` runs it.
void refresh_big(Loop& loop, const vozidero::LibraryState& state)
{
    const vozidero::FeedRow row = state.feed_list.get_untracked().at(0);
    const long resident_kb = status_kb("VmRSS:");
    reset_peak_rss();
    loop.longest = {};
    loop.longest_cpu = {};
    const auto start = std::chrono::steady_clock::now();
    vozidero::refresh_feed(row.key);
    while (state.refresh_progress.get_untracked()) loop.run_one(std::chrono::milliseconds(100));
    loop.run_until_idle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %s\n", row.feed_url.c_str(), state.status.get_untracked().c_str());
    std::printf("articles=%lld seconds=%.3f rss_at_start_kb=%ld peak_rss_kb=%ld longest_task_ms=%.1f "
                "longest_task_cpu_ms=%.1f\n",
                static_cast<long long>(article_count()), seconds, resident_kb, peak_rss_kb(),
                std::chrono::duration<double, std::milli>(loop.longest).count(),
                std::chrono::duration<double, std::milli>(loop.longest_cpu).count());
}

// Another program's connection holding the library's write lock from its start
// for `seconds`, on a thread of its own.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& database, double seconds)
    {
        m_thread = std::thread([this, database, seconds] {
            zp::SqliteOptions options;
            options.location = database;
            auto other = zp::sqlite_open(std::move(options));
            const bool held = other && (*other)->execute("BEGIN EXCLUSIVE", {});
            if (!held) std::fprintf(stderr, "news_refresh: the write lock could not be taken\n");
            {
                std::lock_guard lock(m_mutex);
                m_held = true;
            }
            m_changed.notify_all();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            if (held) (void)(*other)->execute("COMMIT", {});
            std::lock_guard lock(m_mutex);
            m_released = std::chrono::steady_clock::now();
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held; });
    }
    ~LockHolder() { m_thread.join(); }

    std::optional<std::chrono::steady_clock::time_point> released()
    {
        std::lock_guard lock(m_mutex);
        return m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::optional<std::chrono::steady_clock::time_point> m_released;
    std::thread m_thread;
};

// ---- Bytes written to the libraries' files --------------------------------------------
//
// SQLite's file writes go through its VFS's system calls; counting them there sees
// every byte written to the database and its log, by any connection and thread of
// the process (the loopback server's socket writes are left out).

std::atomic<std::uint64_t> g_file_bytes{0};
std::atomic<std::uint64_t> g_log_bytes{0};  // of those, to the write-ahead logs
sqlite3_syscall_ptr g_write = nullptr;
sqlite3_syscall_ptr g_pwrite = nullptr;
sqlite3_syscall_ptr g_pwrite64 = nullptr;

sqlite3_syscall_ptr g_close = nullptr;

// Whether each descriptor is a log, found at its first write and forgotten at its
// close: 0 not yet known, 1 a log, 2 another file.
std::array<std::atomic<std::uint8_t>, 4096> g_fd_kind{};

bool is_log(int fd)
{
    if (fd < 0 || static_cast<std::size_t>(fd) >= g_fd_kind.size()) return false;
    std::uint8_t kind = g_fd_kind[static_cast<std::size_t>(fd)].load(std::memory_order_relaxed);
    if (kind == 0) {
        char target[4096];
        const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), target, sizeof target);
        kind = n > 0 && std::string_view(target, static_cast<std::size_t>(n)).ends_with("-wal") ? 1 : 2;
        g_fd_kind[static_cast<std::size_t>(fd)].store(kind, std::memory_order_relaxed);
    }
    return kind == 1;
}

int counting_close(int fd)
{
    if (fd >= 0 && static_cast<std::size_t>(fd) < g_fd_kind.size())
        g_fd_kind[static_cast<std::size_t>(fd)].store(0, std::memory_order_relaxed);
    return reinterpret_cast<int (*)(int)>(g_close)(fd);
}

ssize_t counted(int fd, ssize_t n)
{
    if (n <= 0) return n;
    g_file_bytes += static_cast<std::uint64_t>(n);
    if (is_log(fd)) g_log_bytes += static_cast<std::uint64_t>(n);
    return n;
}
ssize_t counting_write(int fd, const void* data, size_t n)
{
    return counted(fd, reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(g_write)(fd, data, n));
}
ssize_t counting_pwrite(int fd, const void* data, size_t n, off_t at)
{
    return counted(fd, reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_pwrite)(fd, data, n, at));
}
ssize_t counting_pwrite64(int fd, const void* data, size_t n, off64_t at)
{
    return counted(fd, reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(g_pwrite64)(fd, data, n, at));
}

void count_file_writes()
{
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3) return;
    auto hook = [&](const char* name, sqlite3_syscall_ptr& original, sqlite3_syscall_ptr counting) {
        original = vfs->xGetSystemCall(vfs, name);
        if (original != nullptr) vfs->xSetSystemCall(vfs, name, counting);
    };
    hook("write", g_write, reinterpret_cast<sqlite3_syscall_ptr>(&counting_write));
    hook("pwrite", g_pwrite, reinterpret_cast<sqlite3_syscall_ptr>(&counting_pwrite));
    hook("pwrite64", g_pwrite64, reinterpret_cast<sqlite3_syscall_ptr>(&counting_pwrite64));
    hook("close", g_close, reinterpret_cast<sqlite3_syscall_ptr>(&counting_close));
}

// What the kernel counts as written by the process (pages dirtied in the page cache).
std::uint64_t io_write_bytes()
{
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line))
        if (line.starts_with("write_bytes:")) return std::strtoull(line.c_str() + 12, nullptr, 10);
    return 0;
}

std::uintmax_t size_of(const std::filesystem::path& path)
{
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
}

// Copies the whole log into the file and empties it, as the last connection's close
// does; tried again while the checkpoint thread's own copy holds it up.
void checkpoint(zp::ModelContainer& c)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool busy = false;
        {
            auto driver = zp::driver_borrow_mut(c);
            const auto r = (*driver)->query("PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](const zp::SqlRow& row) {
                const zp::SqlValue first = row.get(0);
                busy = first.as_int() != nullptr && *first.as_int() != 0;
            });
            if (!r) {
                std::fprintf(stderr, "news_refresh: checkpoint: %s\n", zp::error_display(r.error()).c_str());
                return;
            }
        }
        if (!busy) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "news_refresh: the log could not be checkpointed\n");
}

struct Written {
    std::uint64_t file_bytes = 0;  // at SQLite's write calls
    std::uint64_t log_bytes = 0;   // of those, appended to the log (the rest: checkpoints into the file)
    std::uint64_t io_bytes = 0;    // /proc/self/io write_bytes
};

class WriteCount {
public:
    WriteCount() : m_file(g_file_bytes), m_log(g_log_bytes), m_io(io_write_bytes()) {}
    [[nodiscard]] Written now() const { return {g_file_bytes - m_file, g_log_bytes - m_log, io_write_bytes() - m_io}; }

private:
    std::uint64_t m_file;
    std::uint64_t m_log;
    std::uint64_t m_io;
};

void print_written(const char* what, const Written& written, std::uintmax_t file)
{
    auto per_file = [&](std::uint64_t bytes) {
        return file != 0 ? static_cast<double>(bytes) / static_cast<double>(file) : 0.0;
    };
    std::printf("%s_bytes_written=%llu %s_io_write_bytes=%llu %s_file_bytes=%llu %s_written_per_file=%.2f "
                "%s_log_written_per_file=%.2f\n",
                what, static_cast<unsigned long long>(written.file_bytes), what,
                static_cast<unsigned long long>(written.io_bytes), what, static_cast<unsigned long long>(file), what,
                per_file(written.file_bytes), what, per_file(written.log_bytes));
}

// ---- The same articles by bare SQL ---------------------------------------------------------

void must(const zp::PersistResult<std::uint64_t>& r, const char* what)
{
    if (r) return;
    std::fprintf(stderr, "news_refresh: %s: %s\n", what, zp::error_display(r.error()).c_str());
    std::exit(1);
}

std::string row_places(std::size_t columns, std::size_t rows)
{
    std::string row = "(?";
    for (std::size_t i = 1; i < columns; ++i) row += ", ?";
    row += ')';
    std::string out = row;
    for (std::size_t i = 1; i < rows; ++i) out += ", " + row;
    return out;
}

// Multi-row upserts of `rows` (each `columns` values, in key order) as the flush
// writes them: at most 11,000 bound values a statement.
void upsert_rows(zp::ModelContainer& c, std::string_view head, std::string_view tail, std::size_t columns,
                 std::vector<std::vector<zp::SqlValue>>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return *a[0].as_int() < *b[0].as_int(); });
    const std::size_t per_statement = 11000 / columns;
    std::vector<zp::SqlValue> values;
    for (std::size_t at = 0; at < rows.size(); at += per_statement) {
        const std::size_t n = std::min(per_statement, rows.size() - at);
        values.clear();
        for (std::size_t i = at; i < at + n; ++i)
            for (auto& value : rows[i]) values.push_back(std::move(value));
        must(zp::container_execute(c, fmt::format("{}{}{}", head, row_places(columns, n), tail), values), "upsert");
    }
}

struct BareRun {
    double seconds = 0;
    std::uint64_t articles = 0;
    std::uint64_t transactions = 0;
    Written written;
    std::uintmax_t file = 0;
};

// The documents served at `urls` (feed i is generated feed i of `items` items)
// read as the refresh reads them, then their feeds' metadata and their articles
// with bodies written into a fresh store at `database`, whose feeds are subscribed
// first: in one transaction, or with `rows` a transaction of whole feeds' rows at
// most (one feed's at least).
BareRun write_bare(const std::filesystem::path& database, const std::vector<std::string>& urls, std::size_t items,
                   std::size_t body_bytes, std::size_t rows = 0)
{
    struct Document {
        std::int64_t feed;
        std::string address;
        vozidero_feed::ParsedFeed parsed;
    };
    std::vector<Document> read;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto parsed = vozidero_feed::parse_feed(generated_feed(i, items, body_bytes), urls[i], {});
        if (!parsed) continue;
        for (auto& entry : parsed->entries) entry.title = vozidero_feed::display_title(entry);
        const std::string address = vozidero::normalize_feed_url(urls[i]);
        read.push_back({vozidero::feed_key(address), address, std::move(*parsed)});
    }
    auto opened = vozidero::open_news_database(database);
    if (!opened) {
        std::fprintf(stderr, "news_refresh: %s\n", zp::error_display(opened.error()).c_str());
        std::exit(1);
    }
    zp::ModelContainer& c = **opened;
    must(zp::container_execute(c, "BEGIN"), "begin");
    double position = 1.0;
    for (const Document& d : read)
        must(zp::container_execute(c, "INSERT INTO feeds (id, feed_url, title, folder, site_url, description, "
                                      "icon_url, last_fetched_at, last_error, position) "
                                      "VALUES (?, ?, ?, NULL, NULL, NULL, NULL, NULL, NULL, ?)",
                                   std::vector{zp::SqlValue::Int(d.feed), zp::SqlValue::Text(d.address),
                                               zp::SqlValue::Text(vozidero::feed_display_name(d.address)),
                                               zp::SqlValue::Real(position++)}),
             "subscribe");
    must(zp::container_execute(c, "COMMIT"), "commit");
    checkpoint(c);

    auto text = [](const std::optional<std::string>& v) { return v ? zp::SqlValue::Text(*v) : zp::SqlValue::Null(); };
    BareRun run;
    const WriteCount count;
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t now = vozidero::now_unix_seconds();
    std::vector<std::vector<zp::SqlValue>> articles, bodies;
    auto write_rows = [&] {
        upsert_rows(c,
                    "INSERT INTO articles (id, guid, feed, title, url, author, published_at, summary, is_read, "
                    "is_starred, first_seen_at) VALUES ",
                    " ON CONFLICT(id) DO UPDATE SET guid = excluded.guid, feed = excluded.feed, title = excluded.title, "
                    "url = excluded.url, author = excluded.author, published_at = excluded.published_at, "
                    "summary = excluded.summary, is_read = excluded.is_read, is_starred = excluded.is_starred, "
                    "first_seen_at = excluded.first_seen_at",
                    11, articles);
        upsert_rows(c, "INSERT INTO article_bodies (id, article, content_html) VALUES ",
                    " ON CONFLICT(id) DO UPDATE SET article = excluded.article, content_html = excluded.content_html",
                    3, bodies);
        articles.clear();
        bodies.clear();
    };
    must(zp::container_execute(c, "BEGIN"), "begin");
    for (const Document& d : read) {
        // A transaction ends before the feed whose rows would make it pass `rows`.
        if (rows != 0 && !articles.empty() && articles.size() + bodies.size() + 2 * d.parsed.entries.size() > rows) {
            write_rows();
            must(zp::container_execute(c, "COMMIT"), "commit");
            must(zp::container_execute(c, "BEGIN"), "begin");
            ++run.transactions;
        }
        // The probe of which articles are stored already, as a refresh makes it.
        std::vector<zp::SqlValue> keys;
        for (const auto& entry : d.parsed.entries)
            keys.push_back(zp::SqlValue::Int(vozidero::article_key(d.address, entry.guid)));
        std::string probe = "SELECT id FROM articles WHERE id IN (?";
        for (std::size_t i = 1; i < keys.size(); ++i) probe += ", ?";
        probe += ')';
        {
            auto driver = zp::driver_borrow_mut(c);
            if (auto r = (*driver)->query(probe, keys, [](const zp::SqlRow&) {}); !r)
                must(std::unexpected(r.error()), "probe");
        }
        must(zp::container_execute(
                 c,
                 "UPDATE feeds SET title = ?, site_url = ?, description = ?, icon_url = ?, last_fetched_at = ?, "
                 "last_error = ? WHERE id = ?",
                 std::vector{text(d.parsed.title), text(d.parsed.site_link), text(d.parsed.description),
                             text(d.parsed.image_url), zp::SqlValue::Int(now),
                             text(vozidero_feed::left_out_text(d.parsed.left_out)), zp::SqlValue::Int(d.feed)}),
             "feed");
        for (std::size_t i = 0; i < d.parsed.entries.size(); ++i) {
            const auto& entry = d.parsed.entries[i];
            const std::int64_t key = *keys[i].as_int();
            articles.push_back({zp::SqlValue::Int(key), zp::SqlValue::Text(entry.guid), zp::SqlValue::Int(d.feed),
                                text(entry.title), text(entry.url), text(entry.author),
                                zp::SqlValue::Int(entry.published.value_or(now)), text(entry.summary),
                                zp::SqlValue::Int(0), zp::SqlValue::Int(0), zp::SqlValue::Int(now)});
            if (entry.content_html && !entry.content_html->empty())
                bodies.push_back({zp::SqlValue::Int(key), zp::SqlValue::Int(key), zp::SqlValue::Text(*entry.content_html)});
        }
        run.articles += d.parsed.entries.size();
    }
    write_rows();
    must(zp::container_execute(c, "COMMIT"), "commit");
    ++run.transactions;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    checkpoint(c);
    run.written = count.now();
    run.file = size_of(database);
    return run;
}

bool writes_waiting()
{
    bool waiting = false;
    vozidero::with_store([&](zp::ModelContainer& c) { waiting = zp::writes_pending(c); });
    return waiting;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> urls;
    std::size_t generated_items = 0;  // of the feeds served here, when generated
    std::unique_ptr<lb::LoopbackServer> server;
    std::optional<double> locked_seconds;
    if (argc == 5 && std::string(argv[1]) == "--serve")
        return serve(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), argv[4]);
    std::size_t body_bytes = 0;  // of the generated items' bodies; none: a sentence
    if (argc == 5 && std::string(argv[3]) == "--locked") {
        locked_seconds = std::strtod(argv[4], nullptr);
        argc = 3;
    } else if (argc == 5 && std::string(argv[3]) == "--bodies") {
        body_bytes = std::strtoul(argv[4], nullptr, 10);
        argc = 3;
    }
    const bool big = argc == 3 && std::string(argv[1]) == "--big";
    if (big) {
        const std::string kind = argv[2];
        if (kind != "well-formed" && kind != "stray-ampersands") return usage();
        server = std::make_unique<lb::LoopbackServer>();
        const std::string path = "/big/" + kind;
        server->on(path, lb::reply(200, big_feed(kind == "stray-ampersands"), {{"Content-Type", "application/rss+xml"}}));
        urls.push_back(server->url(path));
    } else if (argc == 3 && std::string(argv[1]) == "--urls") {
        std::ifstream file(argv[2]);
        if (!file) return usage();
        for (std::string line; std::getline(file, line);) {
            line = vozidero::trim_unicode(line);
            if (!line.empty()) urls.push_back(line);
        }
    } else if (argc <= 3) {
        const std::size_t feeds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
        const std::size_t items = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
        if (feeds == 0) return usage();
        generated_items = items;
        server = std::make_unique<lb::LoopbackServer>();
        for (std::size_t f = 0; f < feeds; ++f) {
            const std::string path = fmt::format("/feed/{}", f);
            server->on(path, lb::reply(200, generated_feed(f, items, body_bytes),
                                       {{"Content-Type", "application/rss+xml"}}));
            urls.push_back(server->url(path));
        }
    } else {
        return usage();
    }

    if (std::getenv("HOME") == nullptr) {
        std::fprintf(stderr, "news_refresh: HOME is not set\n");
        return 1;
    }
    // A fresh store only: an existing library is never overwritten or mixed into.
    const auto database = vozidero::store_folder() / "vellis2.sqlite3";
    if (std::filesystem::exists(database)) {
        std::fprintf(stderr, "news_refresh: %s exists; run with a HOME of its own\n", database.c_str());
        return 1;
    }

    count_file_writes();
    Loop loop;
    zezi::install_ui_hooks([&loop](zezi::LoopTask task) { loop.post(std::move(task)); });
    zezi::install_task_spawner();

    vozidero::open_store();
    const vozidero::LibraryState state = vozidero::library_state_get();
    if (!vozidero::model_store_handle()) {
        std::fprintf(stderr, "news_refresh: %s\n", state.status.get_untracked().c_str());
        return 1;
    }
    // Subscribe through the store step only, so that the measured refresh does all
    // the fetching (a subscription's own first fetch would run all feeds at once).
    vozidero::with_store([&](zp::ModelContainer& c) {
        for (const auto& url : urls) {
            const std::string address = vozidero::normalize_feed_url(url);
            vozidero::ensure_feed(c, address, vozidero::feed_display_name(address), std::nullopt);
        }
    });
    loop.run_until_idle();
    if (big) {
        refresh_big(loop, state);
        return 0;
    }

    // What subscribing wrote is in the file before the count starts.
    std::chrono::steady_clock::duration flushes_before{};
    vozidero::with_store([&](zp::ModelContainer& c) {
        checkpoint(c);
        flushes_before = c.flush_time;
    });
    loop.longest = {};
    loop.longest_cpu = {};
    loop.busy = {};
    const long resident_kb = status_kb("VmRSS:");
    const WriteCount refresh_count;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const auto ui_cpu_start = thread_cpu();
    std::optional<LockHolder> holder;
    if (locked_seconds) holder.emplace(database, *locked_seconds);
    vozidero::refresh_all();
    while (state.refresh_progress.get_untracked()) loop.run_one(std::chrono::milliseconds(100));
    loop.run_until_idle();
    // With the lock held, what could not be written is stored by the paced retries
    // once it is let go, with no change to trigger them.
    while (holder && (!holder->released() || writes_waiting())) loop.run_one(std::chrono::milliseconds(100));
    const auto stored = std::chrono::steady_clock::now();
    const std::int64_t articles = article_count();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = process_cpu_seconds() - cpu_start;
    const double ui_cpu_seconds = std::chrono::duration<double>(thread_cpu() - ui_cpu_start).count();

    std::printf("%s\n", state.status.get_untracked().c_str());
    const double longest_ms = std::chrono::duration<double, std::milli>(loop.longest).count();
    const double longest_cpu_ms = std::chrono::duration<double, std::milli>(loop.longest_cpu).count();
    std::printf(
        "feeds=%zu articles=%lld seconds=%.3f cpu_seconds=%.3f ui_cpu_seconds=%.3f rss_at_start_kb=%ld "
        "peak_rss_kb=%ld longest_task_ms=%.1f longest_task_cpu_ms=%.1f\n",
        state.feed_list.get_untracked().size(), static_cast<long long>(articles), seconds, cpu_seconds,
        ui_cpu_seconds, resident_kb, peak_rss_kb(), longest_ms, longest_cpu_ms);
    if (holder) {
        std::printf("locked_seconds=%.1f stored_after_release_ms=%.0f\n", *locked_seconds,
                    std::chrono::duration<double, std::milli>(stored - *holder->released()).count());
        return 0;
    }
    const double busy_seconds = std::chrono::duration<double>(loop.busy).count();
    double flush_seconds = 0;
    vozidero::with_store([&](zp::ModelContainer& c) {
        flush_seconds = std::chrono::duration<double>(c.flush_time - flushes_before).count();
        checkpoint(c);
    });
    const Written refresh_written = refresh_count.now();
    print_written("refresh", refresh_written, size_of(database));
    if (generated_items == 0) return 0;

    const BareRun bare = write_bare(vozidero::store_folder() / "bare" / "vellis2.sqlite3", urls, generated_items, body_bytes);
    print_written("bare", bare.written, bare.file);
    // The same in transactions of the rows a refresh's flush takes: what the
    // statements cost at the size of transaction that a loop task's time allows.
    const BareRun stepped = write_bare(vozidero::store_folder() / "bare-stepped" / "vellis2.sqlite3", urls,
                                       generated_items, body_bytes, vozidero::kFlushBatchRows);
    print_written("bare_stepped", stepped.written, stepped.file);
    std::printf("bare_stepped_transactions=%llu bare_stepped_seconds=%.3f\n",
                static_cast<unsigned long long>(stepped.transactions), stepped.seconds);
    auto ratio = [&](double seconds) { return bare.seconds > 0 ? seconds / bare.seconds : 0.0; };
    std::printf("refresh_flush_seconds=%.3f refresh_busy_seconds=%.3f bare_sql_articles=%llu bare_sql_seconds=%.3f "
                "flush_ratio=%.2f busy_ratio=%.2f\n",
                flush_seconds, busy_seconds, static_cast<unsigned long long>(bare.articles), bare.seconds,
                ratio(flush_seconds), ratio(busy_seconds));
    return 0;
}
