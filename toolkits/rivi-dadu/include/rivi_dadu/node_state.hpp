#pragma once
// Small per-element operations of the tree: keyboard focus, gesture reports, the
// pointer cursor, transform and opacity. Each is one host call or none. UI thread.

#include <cstdint>
#include <optional>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// `state` nonzero gives the element focus, zero takes it away.
void apply_focus(zezi::XamlHandle element, zezi::NodeKey key, std::uint8_t state);
// A kind is wired at most once per element.
void enable_gesture(zezi::XamlHandle element, zezi::NodeKey key, zezi::GestureKind kind);
void set_cursor(zezi::XamlHandle element, const zezi::Cursor& cursor);
void set_transform(zezi::XamlHandle element, const zezi::Transform& transform,
                   std::optional<zezi::Animation> animation);
void set_opacity(zezi::XamlHandle element, double opacity, std::optional<zezi::Animation> animation);

}  // namespace rivi_dadu
