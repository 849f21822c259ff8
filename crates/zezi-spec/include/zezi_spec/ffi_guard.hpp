#pragma once
// The wrapper every body of a native host callback runs in. A failure inside must
// never unwind into the host: it is contained, logged once at ERROR under
// "zezi_spec::ffi_guard", the after-failure hook (the reactive runtime's reset of
// its half-finished turn) runs, and the host gets the neutral value the caller
// chose.
//
//   bool drop(...) noexcept { return zezi_spec::ffi_guard(false, [&] { return deliver(...); }); }

#include <utility>

namespace zezi_spec {

using FfiPanicHook = void (*)();

// Stores the after-failure hook; only the first call has an effect. Any thread.
void set_ffi_panic_hook(FfiPanicHook hook) noexcept;

namespace detail {
// Logs the failure being handled and runs the hook. Call only inside a catch block.
void ffi_guard_contained() noexcept;
}  // namespace detail

template <class R, class Body>
R ffi_guard(R neutral, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        detail::ffi_guard_contained();
        return neutral;
    }
}

// For bodies without a result.
template <class Body>
void ffi_guard(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
        detail::ffi_guard_contained();
    }
}

}  // namespace zezi_spec
