#pragma once
// Captures log records in tests. The first LogCapture of a test program registers
// a capturing logger in place of the standard-error one; each LogCapture clears
// what was captured, sets the maximum level, and stops capturing when destroyed.

#include <string>
#include <string_view>
#include <vector>

#include "zezi_base/log.hpp"

namespace zezi::testing {

struct CapturedLog {
    LogLevel level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    explicit LogCapture(LogLevel max_level = LogLevel::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLog> records() const;
    // Lines as the standard-error logger writes them, without colour or line feed.
    std::vector<std::string> lines() const;
    std::size_t count(LogLevel level) const;
    // Whether any captured message contains `text`.
    bool contains(std::string_view text) const;
    void clear();
};

}  // namespace zezi::testing
