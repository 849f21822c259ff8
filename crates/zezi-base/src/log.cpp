/*
 * Filters, formats and writes log lines to standard error. The logging macros compare a
 * statement's level with the atomic maximum, then log_record passes the record to the one
 * registered logger, which formats the line and writes it under a process-wide lock. Registration
 * goes through a small atomic state machine, so logging threads need no lock to find the logger.
 * Records that arrive before registration has finished are dropped.
 */
#include "zezi_base/log.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace zezi {

namespace {

std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LogLevel::Off)};

// Set-once slot: 0 empty, 1 being set, 2 set.
std::atomic<int> g_logger_state{0};
// Written only by the thread that moved the state from 0 to 1, and read only after state 2 has
// been seen, which is why a plain pointer is enough.
Logger* g_logger = nullptr;

// Both tables are indexed by the numeric value of LogLevel, so their order must follow the enum.
constexpr std::array<std::string_view, 6> kLevelNames{"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
constexpr std::array<std::string_view, 6> kColourStarts{"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[36m"};
constexpr std::string_view kColourReset = "\x1b[0m";

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

std::mutex& stderr_lock()
{
    static std::mutex lock;
    return lock;
}

// Writes lines to standard error, one locked write per line.
class CoreLogger final : public Logger {
public:
    bool enabled(LogLevel level) const override { return level <= max_log_level(); }

    void log(const LogRecord& record) override
    {
        if (record.level > max_log_level()) return;
        // The terminal and the environment are examined for each line, outside the lock, which
        // then covers only the writing.
        const bool terminal = ::isatty(STDERR_FILENO) == 1;
        const bool colour = log_detail::use_colour(log_detail::ColourEnv::from_environment(), terminal);
        const std::string line = log_detail::format_line(record.level, record.target, record.message, colour);
        std::lock_guard lock(stderr_lock());
        std::size_t written = 0;
        // A short write continues where it stopped; the lock is held throughout, so lines from two
        // threads do not mix.
        while (written < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
            if (n <= 0) return;  // the line is lost; a logger never fails its caller
            written += static_cast<std::size_t>(n);
        }
    }

    void flush() override {}
};

}  // namespace

std::string_view log_level_name(LogLevel level)
{
    const auto index = static_cast<std::size_t>(level);
    return index < kLevelNames.size() ? kLevelNames[index] : "OFF";
}

// Relaxed order is enough because the level publishes no other data; a thread may briefly see the
// old level after a change.
LogLevel max_log_level() noexcept { return static_cast<LogLevel>(g_max_level.load(std::memory_order_relaxed)); }

void set_max_log_level(LogLevel level) noexcept
{
    g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

bool set_logger(Logger& logger) noexcept
{
    int expected = 0;
    // A failed exchange stores the state it saw in `expected`. State 2 means another logger won,
    // state 1 means one is being stored right now, and 0 is a spurious failure that is simply
    // retried.
    while (!g_logger_state.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        if (expected == 2) return false;
        if (expected == 1) std::this_thread::yield();
        // Without this reset, the next round could exchange 1 for 1 and claim a slot that another
        // thread is still filling.
        expected = 0;
    }
    g_logger = &logger;
    // Pairs with the acquire load in log_record: whoever sees 2 also sees the pointer.
    g_logger_state.store(2, std::memory_order_release);
    return true;
}

void log_record(const LogRecord& record) noexcept
{
    if (g_logger_state.load(std::memory_order_acquire) != 2) return;
    try {
        g_logger->log(record);
    } catch (...) {
        // A logger never fails its caller.
    }
}

LogLevel parse_log_level(std::optional<std::string_view> value)
{
    if (!value) return LogLevel::Info;
    // Only `a` is lowered, so `b` must already be lower case, as the names in the table are.
    auto equals_ignoring_case = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != b[i]) return false;
        }
        return true;
    };
    static constexpr std::array<std::pair<std::string_view, LogLevel>, 6> names{{
        {"off", LogLevel::Off}, {"error", LogLevel::Error}, {"warn", LogLevel::Warn},
        {"info", LogLevel::Info}, {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace},
    }};
    for (const auto& [name, level] : names)
        if (equals_ignoring_case(*value, name)) return level;
    return LogLevel::Info;
}

void logger_install()
{
    // A reader of our standard error that goes away must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    const char* value = std::getenv("ZEZI_LOG");
    // The level applies even when set_logger then keeps an earlier logger.
    set_max_log_level(parse_log_level(value ? std::optional<std::string_view>(value) : std::nullopt));
    // Never destroyed: threads still running while the process exits may log.
    static auto* logger = new CoreLogger;
    (void)set_logger(*logger);
}

namespace log_detail {

ColourEnv ColourEnv::from_environment()
{
    return ColourEnv{env("NO_COLOR"), env("CLICOLOR_FORCE"), env("CLICOLOR"), env("TERM"), env("CI")};
}

// The first matching rule decides. An empty NO_COLOR or CLICOLOR_FORCE counts as unset, and
// CLICOLOR_FORCE=1 gives colour even into a pipe.
bool use_colour(const ColourEnv& e, bool stderr_is_terminal)
{
    if (non_empty(e.no_color)) return false;
    if (non_empty(e.clicolor_force)) return true;
    if (e.clicolor && *e.clicolor == "0") return false;
    if (!stderr_is_terminal) return false;
    if (!e.term) return true;
    // A dumb terminal gets colour only if CLICOLOR is set to something other than "0", or CI is
    // present, even if empty.
    if (*e.term == "dumb") return (e.clicolor && *e.clicolor != "0") || e.ci.has_value();
    return true;
}

std::string format_line(LogLevel level, std::string_view target, std::string_view message, bool colour)
{
    // Padding makes the level field exactly five bytes, which the slicing below relies on: Warn,
    // "app" and "hi" give "WARN  app: hi".
    const std::string text = fmt::format("{:<5} {}: {}", log_level_name(level), target, message);
    std::string line;
    // The extra room covers the five-byte colour start, the four-byte reset and the line feed.
    line.reserve(text.size() + 16);
    const auto index = static_cast<std::size_t>(level);
    if (colour && index < kColourStarts.size()) {
        // The colour covers the five-byte level field only.
        line += kColourStarts[index];
        line.append(text, 0, 5);
        line += kColourReset;
        line.append(text, 5);
    } else {
        line = text;
    }
    line += '\n';
    return line;
}

}  // namespace log_detail

}  // namespace zezi
