#pragma once
// Small per-element operations the tree asks for: keyboard focus, gesture
// reports, the pointer cursor, transform and opacity. Each is one host call; the
// back end's own parts are the cursor codes and registering a gesture kind at
// most once per element. UI thread only.

#include <cstdint>
#include <optional>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_core/types.hpp"

namespace rivi_dadu {

// What the host is asked to report (`zezi_xaml_enable_gesture`).
enum class HostGestureKind : std::int32_t {
    Tap = 0,
    Hold = 1,
    Pan = 2,
    Hover = 3,
    // Secondary clicks, reported with `HostGestureReport::ContextRequest`.
    ContextRequest = 4,
};

// Host cursor codes (`zezi_xaml_set_cursor`).
enum class HostCursor : std::int32_t {
    Default = 0,
    Arrow = 1,
    IBeam = 2,
    Wait = 3,
    Cross = 4,
    UpArrow = 5,
    SizeNwSe = 6,
    SizeNeSw = 7,
    SizeWe = 8,
    SizeNs = 9,
    SizeAll = 10,
    NotAllowed = 11,
    Hand = 12,
    AppStarting = 13,
    Help = 14,
    Pin = 15,
    Person = 16,
    Hidden = 17,
};

// Nonzero `focused` gives the element keyboard focus, zero takes it away.
void apply_focus(XamlHandle element, std::uint8_t focused);

// Tap, hold, pan and hover (tree kinds 0 to 3) are reported to `node`; other
// kinds are ignored. A kind is registered once per element.
void enable_native_gesture(XamlHandle element, NodeKey node, zezi::GestureKind kind);

// Secondary clicks on the element become context requests for `node`; once per element.
void enable_context_requests(XamlHandle element, NodeKey node);

// A named shape (0 to 24) or one of the free names "pin", "person", "uparrow" and
// "appstarting"; anything else is the default cursor.
HostCursor cursor_code(const zezi::Cursor& cursor);
void apply_cursor(XamlHandle element, const zezi::Cursor& cursor);

// Animated from the current value when the animation has a duration.
void apply_transform(XamlHandle element, const zezi::Transform& transform, std::optional<zezi::Animation> animation);
void apply_opacity(XamlHandle element, double opacity, std::optional<zezi::Animation> animation);

}  // namespace rivi_dadu
