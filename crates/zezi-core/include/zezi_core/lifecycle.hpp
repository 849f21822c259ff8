#pragma once
// Application lifecycle phases and their handlers.
//
// The back end dispatches `WillLaunch` before the main window exists, the
// application's start-up `DidLaunch` after its root view is mounted, the pump
// `DidBecomeActive` / `WillResignActive` from the main window's activation, and
// the window service `WillTerminate` after the last window closed, right before
// the loop is asked to quit. A component that must finish work before the
// program ends registers for that phase:
//
//   zezi::on_lifecycle(zezi::LifecyclePhase::WillTerminate,
//                      zezi::lifecycle_handler([] { flush_all_containers(); }));
//
// Handlers run in registration order inside one reactive batch; a failing
// handler is contained (one WARN under "revo_duvi::lifecycle"), the others still
// run, and the reactive runtime is reset once afterwards. Handlers stay
// registered until the thread ends. UI thread only.
//
// Phases 4 to 6 (foreground, background, memory warning) are never delivered by
// the GTK back end. Guard handlers for them at run time with
// `lifecycle_supported`, or at compile time with
// `static_assert(zezi::lifecycle_supported_by_backend(phase))`.

#include <functional>
#include <memory>
#include <string_view>

#include "zezi_core/types.hpp"

namespace zezi {

using LifecycleHandler = std::shared_ptr<const std::function<void()>>;

inline LifecycleHandler lifecycle_handler(std::function<void()> f)
{
    return std::make_shared<const std::function<void()>>(std::move(f));
}

// "WillLaunch", "DidLaunch", ... as used in messages.
std::string_view lifecycle_phase_name(LifecyclePhase phase);

// Whether this program's back end ever delivers the phase.
constexpr bool lifecycle_supported_by_backend(LifecyclePhase phase)
{
    const auto n = static_cast<std::uint8_t>(phase);
    return n < 4 || n > 6;
}

// Appends the handler to the phase's list.
void on_lifecycle(LifecyclePhase phase, LifecycleHandler handler);
// The tree's answer when one is installed, else `lifecycle_supported_by_backend`.
bool lifecycle_supported(LifecyclePhase phase);
// Runs the phase's handlers (a snapshot: handlers added meanwhile run next time).
void lifecycle_dispatch(LifecyclePhase phase);
// Warns once per phase and thread about every phase with handlers that the back
// end never delivers. Called by the start-up right after the tree is installed.
void lifecycle_warn_unsupported();
void lifecycle_check_phase(LifecyclePhase phase);

}  // namespace zezi
