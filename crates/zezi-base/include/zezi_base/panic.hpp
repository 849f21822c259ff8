#pragma once
// Programming errors. A misuse of an API "stops the program": it throws `Panic`
// with an exact message. Only the containment boundaries (the FFI guard, the event
// pump, the posted-task runner and lifecycle dispatch) catch it; anywhere else it
// reaches the terminate handler, which prints the message and aborts.

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zezi {

class Panic : public std::logic_error {
public:
    explicit Panic(const std::string& message) : std::logic_error(message) {}
};

// Throws `Panic` with `message` as it stands.
[[noreturn]] void panic(std::string_view message);

// "file:line:column" of a source location, the form used in diagnostics.
std::string format_location(const std::source_location& location);

// The text of a caught failure, for the containment boundaries: the message of a
// `Panic` or another standard exception, else "<non-string panic>".
std::string describe_current_exception();

// Installs a terminate handler that writes an escaped panic's message to standard
// error before aborting. Called once from the program's entry.
void install_panic_terminate_handler();

namespace detail {
[[noreturn]] void check_failed(const char* expression, const std::source_location& location);
}

}  // namespace zezi

// Always-on invariant check: a false expression is a programming error.
#define ZEZI_CHECK(expr)                                                                 \
    do {                                                                                 \
        if (!(expr)) [[unlikely]]                                                        \
            ::zezi::detail::check_failed(#expr, std::source_location::current());        \
    } while (false)
