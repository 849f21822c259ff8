/*
 * Turns programming errors into exceptions and their text. Failed checks go through panic, and the
 * terminate handler reuses describe_current_exception to print what escaped.
 */
#include "zezi_base/panic.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

namespace zezi {

void panic(std::string_view message) { throw Panic(std::string(message)); }

std::string format_location(const std::source_location& location)
{
    return fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
}

// Call it only while an exception is being handled: the bare throw below terminates the program
// otherwise.
std::string describe_current_exception()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "<non-string panic>";
    }
}

void install_panic_terminate_handler()
{
    std::set_terminate([] {
        // Null when terminate was reached without an exception; then nothing is printed before the
        // abort.
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (...) {
                std::string text = describe_current_exception();
                std::fprintf(stderr, "%s\n", text.c_str());
            }
        }
        std::fflush(stderr);
        std::abort();
    });
}

namespace detail {
void check_failed(const char* expression, const std::source_location& location)
{
    // Gives, for example, "check failed: n > 0 at a.cpp:12:5".
    panic(fmt::format("check failed: {} at {}", expression, format_location(location)));
}
}  // namespace detail

}  // namespace zezi
