#include "zezi_spec/ffi_guard.hpp"

#include <atomic>
#include <exception>
#include <string>

#include "zezi_base/log.hpp"

namespace zezi_spec {

namespace {

std::atomic<FfiPanicHook> g_hook{nullptr};

// The failure's text: a thrown C string as it stands, a thrown std::string copied,
// a standard exception's message (Panic included), anything else a fixed text.
std::string failure_text()
{
    try {
        throw;
    } catch (const char* text) {
        return text ? text : "<non-string panic>";
    } catch (const std::string& text) {
        return text;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "<non-string panic>";
    }
}

}  // namespace

void set_ffi_panic_hook(FfiPanicHook hook) noexcept
{
    FfiPanicHook empty = nullptr;
    g_hook.compare_exchange_strong(empty, hook);
}

namespace detail {

void ffi_guard_contained() noexcept
{
    try {
        const std::string text = failure_text();
        ZEZI_ERROR("zezi_spec::ffi_guard", "panic contained at an FFI boundary: {}", text);
    } catch (...) {
        // Logging never unwinds into the host.
    }
    if (const FfiPanicHook hook = g_hook.load()) {
        try {
            hook();
        } catch (...) {
        }
    }
}

}  // namespace detail

}  // namespace zezi_spec
