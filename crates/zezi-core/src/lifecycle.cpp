/*
 * Stores handlers for application lifecycle phases and runs them when a phase is dispatched.
 * Handlers sit in the shell state in one list per phase number, and dispatch runs a copy of that
 * list inside one batch. Registering does not check backend support; the separate check functions
 * do, and warn once per phase.
 */
#include "zezi_core/lifecycle.hpp"

#include <vector>

#include "duro_vereveza/effect.hpp"
#include "zezi_base/log.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/posting.hpp"
#include "shell_state.hpp"

namespace zezi {

using detail::shell;

std::string_view lifecycle_phase_name(LifecyclePhase phase)
{
    switch (phase) {
    case LifecyclePhase::WillLaunch: return "WillLaunch";
    case LifecyclePhase::DidLaunch: return "DidLaunch";
    case LifecyclePhase::DidBecomeActive: return "DidBecomeActive";
    case LifecyclePhase::WillResignActive: return "WillResignActive";
    case LifecyclePhase::WillEnterForeground: return "WillEnterForeground";
    case LifecyclePhase::DidEnterBackground: return "DidEnterBackground";
    case LifecyclePhase::DidReceiveMemoryWarning: return "DidReceiveMemoryWarning";
    case LifecyclePhase::WillTerminate: return "WillTerminate";
    }
    // Reached only by a value outside the enumerators, such as one cast from a raw number.
    return "?";
}

// Handlers run in registration order, and one added twice runs twice.
void on_lifecycle(LifecyclePhase phase, LifecycleHandler handler)
{
    (*shell().lifecycle_handlers.borrow_mut())[static_cast<std::uint8_t>(phase)].push_back(std::move(handler));
}

bool lifecycle_supported(LifecyclePhase phase)
{
    // Without a tree the backend's fixed answer is used; with one, the tree decides.
    if (!has_tree()) return lifecycle_supported_by_backend(phase);
    return with_tree([&](UiTree& tree) { return tree.lifecycle_phase_supported(static_cast<std::uint8_t>(phase)); });
}

void lifecycle_dispatch(LifecyclePhase phase)
{
    // Copied so that no borrow is held while handlers run; they may register more, which wait for
    // the next dispatch.
    std::vector<LifecycleHandler> snapshot;
    {
        auto handlers = shell().lifecycle_handlers.borrow();
        auto it = handlers->find(static_cast<std::uint8_t>(phase));
        if (it != handlers->end()) snapshot = it->second;
    }
    if (snapshot.empty()) return;
    bool failed = false;
    duro_vereveza::batch([&] {
        for (const LifecycleHandler& handler : snapshot) {
            // Caught per handler, so the remaining ones still run.
            try {
                (*handler)();
            } catch (...) {
                failed = true;
                ZEZI_WARN("revo_duvi::lifecycle",
                          "an on_lifecycle({}) handler panicked and was contained — the app continues.",
                          lifecycle_phase_name(phase));
            }
        }
    });
    // Reset once, after the batch has closed, however many handlers failed.
    if (failed) duro_vereveza::runtime_reset_after_panic();
}

void lifecycle_check_phase(LifecyclePhase phase)
{
    if (lifecycle_supported(phase)) return;
    // insert reports true only for a phase not yet recorded, which limits the warning to one.
    const bool first = shell().lifecycle_warned.borrow_mut()->insert(static_cast<std::uint8_t>(phase)).second;
    if (!first) return;
    ZEZI_WARN("revo_duvi::lifecycle",
              "an `on_lifecycle({})` handler was registered, but this backend never delivers that phase, so it will "
              "not run. Guard it with `zezi::lifecycle_supported(..)` or a "
              "`static_assert(zezi::lifecycle_supported_by_backend(..))` compile-time check (zezi_core/lifecycle.hpp).",
              lifecycle_phase_name(phase));
}

void lifecycle_warn_unsupported()
{
    // Collected first so the handler map is not borrowed during the checks.
    std::vector<std::uint8_t> phases;
    {
        auto handlers = shell().lifecycle_handlers.borrow();
        for (const auto& [phase, list] : *handlers) phases.push_back(phase);
    }
    for (const std::uint8_t phase : phases) lifecycle_check_phase(static_cast<LifecyclePhase>(phase));
}

}  // namespace zezi
