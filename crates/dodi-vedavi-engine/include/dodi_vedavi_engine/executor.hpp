#pragma once
// The step executor: carries out one `Step` against the live user interface and
// answers its `Reply`.
//
// Threading: UI thread only, inside one posted task, with the UI tree installed.
// The executor never waits: an operation whose condition does not hold yet
// answers a retryable failure and the dispatch tries it again. It acts through
// the channels the native back end uses (native events through
// `dispatch_to_tree`, the tree's operations, the shell's registries), so
// handlers, effects and the action recorder see the same as for a user's input.
// It keeps no borrow of the tree across a call and, after acting, runs the turn
// drain before answering (the list row operations excepted).
//
// State kept between calls: the pending web evaluations (per thread) and the
// screenshot capture history (process-wide).

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/reply.hpp"
#include "zezi_core/events.hpp"
#include "zezi_core/modifiers.hpp"
#include "zezi_core/types.hpp"

namespace dodi_vedavi_engine {

Reply execute_step(dodi_vedavi::Step step);

// "shift"; "ctrl", "cmd", "meta", "primary"; "alt", "option" (ASCII case
// ignored); other names are ignored.
zezi::ModifierFlags modifier_flags(std::span<const std::string> names);
// The key-event mask of the flags: 1 shift, 2 primary, 4 alt.
std::uint8_t modifier_mask(zezi::ModifierFlags flags);

// The message `id` formatted in the current locale with the arguments: numbers
// as numbers, strings as texts, any other value as its compact JSON text.
std::string message_text(std::string_view id, const dodi_vedavi::ArgumentMap& args);

// Element operations shared by the operations (every failure retryable).
std::expected<zezi::NodeKey, Reply> resolve_element(std::string_view id);
// Delivers the event to the element and drains the turn.
Reply send_event_to_element(std::string_view id, zezi::NativeEventKind event);
std::expected<zezi::NodeSnapshot, Reply> describe_element(std::string_view id);
Reply require_visible_frame(std::string_view id);

// Whether in-process window captures work: after 31 failures in a row, or at
// once once marked unsupported (only while no capture ever succeeded), a failed
// capture is answered as "unsupported" instead of "try again".
class CaptureHistory {
public:
    enum class Verdict : std::uint8_t { Retry, Unsupported };
    void succeeded();
    Verdict failed();

private:
    std::atomic<std::uint32_t> m_failures{0};
    bool m_capture_succeeded = false;
    bool m_captures_unsupported = false;
};

}  // namespace dodi_vedavi_engine
