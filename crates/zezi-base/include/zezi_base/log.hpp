#pragma once
// The process-wide logger. Log statements carry a level, a target (the writer's
// module path, such as "zezi_reactive" or "revo_duvi::tree") and a message, and
// are checked against `max_log_level()` before anything is formatted. Until
// `logger_install` runs, the maximum level is Off and every statement is dropped.
// Safe to use from any thread.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zezi {

enum class LogLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for Off.
std::string_view log_level_name(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string_view target;
    std::string_view message;
    std::source_location location;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(LogLevel level) const = 0;
    virtual void log(const LogRecord& record) = 0;
    virtual void flush() = 0;
};

LogLevel max_log_level() noexcept;
void set_max_log_level(LogLevel level) noexcept;

// Registers the process-wide logger once; a second registration keeps the first
// and answers false. The logger must live until the process ends.
bool set_logger(Logger& logger) noexcept;

// Hands a record to the registered logger, or drops it when there is none.
void log_record(const LogRecord& record) noexcept;

// Reads ZEZI_LOG: "off", "error", "warn", "info", "debug" or "trace", compared
// ignoring ASCII case and without trimming; unset or anything else is Info.
LogLevel parse_log_level(std::optional<std::string_view> value);

// Reads ZEZI_LOG into the maximum level and registers the standard-error logger.
void logger_install();

// The standard-error logger's pieces, exposed for tests.
namespace log_detail {
struct ColourEnv {
    std::optional<std::string> no_color, clicolor_force, clicolor, term, ci;
    static ColourEnv from_environment();
};
// Whether a line gets colour, by the NO_COLOR / CLICOLOR_FORCE / CLICOLOR / TERM / CI rules.
bool use_colour(const ColourEnv& env, bool stderr_is_terminal);
// The full line including its trailing line feed.
std::string format_line(LogLevel level, std::string_view target, std::string_view message, bool colour);
}  // namespace log_detail

}  // namespace zezi

#define ZEZI_LOG(level, target, ...)                                                         \
    do {                                                                                     \
        if ((level) <= ::zezi::max_log_level()) {                                            \
            const std::string zezi_log_message_ = ::fmt::format(__VA_ARGS__);                \
            ::zezi::log_record(::zezi::LogRecord{(level), (target), zezi_log_message_,       \
                                                 std::source_location::current()});          \
        }                                                                                    \
    } while (false)

#define ZEZI_ERROR(target, ...) ZEZI_LOG(::zezi::LogLevel::Error, target, __VA_ARGS__)
#define ZEZI_WARN(target, ...) ZEZI_LOG(::zezi::LogLevel::Warn, target, __VA_ARGS__)
#define ZEZI_INFO(target, ...) ZEZI_LOG(::zezi::LogLevel::Info, target, __VA_ARGS__)
#define ZEZI_DEBUG(target, ...) ZEZI_LOG(::zezi::LogLevel::Debug, target, __VA_ARGS__)
#define ZEZI_TRACE(target, ...) ZEZI_LOG(::zezi::LogLevel::Trace, target, __VA_ARGS__)
