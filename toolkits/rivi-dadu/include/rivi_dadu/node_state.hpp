#pragma once
// Small per-element operations of the tree: keyboard focus, gesture reports, the
// pointer cursor, transform and opacity. Each is one host call or none; the back
// end's own parts are the cursor codes and wiring a gesture kind at most once per
// element. UI thread only.

#include <cstdint>
#include <optional>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// What the host is asked to report (`zezi_xaml_enable_gesture`).
// A tap subscription also reports secondary clicks, as context requests.
enum class HostGestureKind : std::int32_t { Tap = 0, Hold = 1, Pan = 2, Hover = 3 };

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

// `state` nonzero gives the element focus, zero takes it away.
void apply_focus(zezi::XamlHandle element, zezi::NodeKey key, std::uint8_t state);
// Tap, hold, pan and hover (tree kinds 0 to 3) are reported to `key`; other kinds
// are ignored. A kind is wired at most once per element.
void enable_gesture(zezi::XamlHandle element, zezi::NodeKey key, zezi::GestureKind kind);
// A named shape (0 to 24) or one of the free names "pin", "person", "uparrow" and
// "appstarting"; anything else is the default cursor.
HostCursor cursor_code(const zezi::Cursor& cursor);
void set_cursor(zezi::XamlHandle element, const zezi::Cursor& cursor);
// Animated from the current value when the animation has a duration.
void set_transform(zezi::XamlHandle element, const zezi::Transform& transform,
                   std::optional<zezi::Animation> animation);
void set_opacity(zezi::XamlHandle element, double opacity, std::optional<zezi::Animation> animation);

}  // namespace rivi_dadu
