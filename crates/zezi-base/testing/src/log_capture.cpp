/*
 * Stores log records in memory so that tests can inspect them. LogCapture objects hold no data
 * themselves: they switch and read one shared logger, whose mutex guards the flag and the list.
 * Overlapping captures therefore affect each other, and destroying one stops recording for both.
 */
#include "zezi_base_testing/log_capture.hpp"

#include <mutex>

namespace zezi::testing {

namespace {

class CapturingLogger final : public Logger {
public:
    bool enabled(LogLevel level) const override { return level <= max_log_level(); }
    void log(const LogRecord& record) override
    {
        std::lock_guard lock(mutex);
        // The level is checked again here, since log_record can be called directly, without the
        // macros' test.
        if (active && record.level <= max_log_level())
            captured.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    void flush() override {}

    std::mutex mutex;
    bool active = false;
    std::vector<CapturedLog> captured;
};

CapturingLogger& capturing_logger()
{
    // The static initializer registers the logger once. If another logger was registered earlier,
    // that one stays and nothing is captured.
    static CapturingLogger* logger = [] {
        auto* l = new CapturingLogger;  // lives until the process ends
        (void)set_logger(*l);
        return l;
    }();
    return *logger;
}

}  // namespace

LogCapture::LogCapture(LogLevel max_level)
{
    auto& logger = capturing_logger();
    std::lock_guard lock(logger.mutex);
    logger.captured.clear();
    logger.active = true;
    set_max_log_level(max_level);
}

LogCapture::~LogCapture()
{
    auto& logger = capturing_logger();
    std::lock_guard lock(logger.mutex);
    logger.active = false;
    set_max_log_level(LogLevel::Off);
}

std::vector<CapturedLog> LogCapture::records() const
{
    auto& logger = capturing_logger();
    std::lock_guard lock(logger.mutex);
    // Returns a copy made under the lock, so callers can walk it while other threads keep logging.
    return logger.captured;
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> out;
    for (const auto& r : records()) {
        std::string line = log_detail::format_line(r.level, r.target, r.message, false);
        // Drops the line feed that format_line puts at the end.
        line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

std::size_t LogCapture::count(LogLevel level) const
{
    std::size_t n = 0;
    for (const auto& r : records()) n += r.level == level;
    return n;
}

bool LogCapture::contains(std::string_view text) const
{
    for (const auto& r : records())
        if (r.message.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear()
{
    auto& logger = capturing_logger();
    std::lock_guard lock(logger.mutex);
    logger.captured.clear();
}

}  // namespace zezi::testing
