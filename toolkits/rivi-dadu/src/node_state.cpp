/*
 * Turns per-element requests for focus, gestures, cursor, transform and opacity into calls on the
 * XAML host. Values are first narrowed to the numbers the host takes: cursors through two lookup
 * tables, animations through a duration and easing pair. Gestures also pass through the shared
 * gesture_registrations set, so asking again for the same element and kind does not reach the host
 * twice. release_native erases those entries when it releases the element.
 */
#include "rivi_dadu/node_state.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu {

namespace {

// By the tree's cursor shape number.
constexpr std::array<HostCursor, 25> kShapes{
    HostCursor::Default,    HostCursor::Hand,     HostCursor::IBeam,       HostCursor::IBeam,
    HostCursor::Cross,      HostCursor::SizeAll,  HostCursor::Hand,        HostCursor::Hand,
    HostCursor::NotAllowed, HostCursor::Wait,     HostCursor::AppStarting, HostCursor::Help,
    HostCursor::Arrow,      HostCursor::Arrow,    HostCursor::Arrow,       HostCursor::Cross,
    HostCursor::Arrow,      HostCursor::Arrow,    HostCursor::Hidden,      HostCursor::SizeNs,
    HostCursor::SizeWe,     HostCursor::SizeNeSw, HostCursor::SizeNwSe,    HostCursor::SizeWe,
    HostCursor::SizeNs,
};

struct NamedCursor {
    std::string_view name;
    HostCursor code;
};
constexpr std::array<NamedCursor, 4> kNamedCursors{{
    {"pin", HostCursor::Pin},
    {"person", HostCursor::Person},
    {"uparrow", HostCursor::UpArrow},
    {"appstarting", HostCursor::AppStarting},
}};

// True for the first request of this element and kind, false for a repeat. The mutable borrow is a
// temporary that ends with the return, so the set is no longer borrowed when the host is called.
bool register_once(XamlHandle element, HostGestureKind kind)
{
    return xaml_state()
        .gesture_registrations.borrow_mut()
        ->insert({element, static_cast<zezi::GestureKind>(kind)})
        .second;
}

void enable_host_gesture(XamlHandle element, NodeKey node, HostGestureKind kind)
{
    if (!register_once(element, kind)) return;
    zezi_xaml_enable_gesture(to_host(element), node_context(node), static_cast<std::int32_t>(kind),
                             &on_gesture);
}

std::pair<std::int32_t, std::uint32_t> timing(const std::optional<zezi::Animation>& animation)
{
    // No animation becomes a zero duration with easing 0.
    if (!animation) return {0, 0};
    // The duration is unsigned but the host takes a signed number. Capping first keeps a huge
    // value from turning negative: 3,000,000,000 ms becomes 2,147,483,647.
    const std::uint32_t cap = std::numeric_limits<std::int32_t>::max();
    return {static_cast<std::int32_t>(std::min(animation->duration_ms, cap)), animation->easing};
}

}  // namespace

void apply_focus(XamlHandle element, NodeKey, std::uint8_t state)
{
    zezi_xaml_focus(to_host(element), state);
}

void enable_gesture(XamlHandle element, NodeKey key, zezi::GestureKind kind)
{
    const auto number = static_cast<std::int32_t>(kind);
    // Kinds numbered above Hover are ignored without an entry in the set. Up to Hover the two
    // enumerations must keep the same numbers, because the value is cast from one to the other
    // here and back again in register_once.
    if (number > static_cast<std::int32_t>(HostGestureKind::Hover)) return;
    enable_host_gesture(element, key, static_cast<HostGestureKind>(number));
}

HostCursor cursor_code(const zezi::Cursor& cursor)
{
    // A shape number indexes kShapes directly: 18 gives Hidden, while 25 or more is past the end
    // and gives Default.
    if (const auto* shape = std::get_if<std::uint8_t>(&cursor))
        return *shape < kShapes.size() ? kShapes[*shape] : HostCursor::Default;
    const std::string& name = std::get<std::string>(cursor);
    // The comparison is exact, including case, so "pin" matches but "Pin" falls through to
    // Default.
    for (const NamedCursor& named : kNamedCursors)
        if (named.name == name) return named.code;
    return HostCursor::Default;
}

void set_cursor(XamlHandle element, const zezi::Cursor& cursor)
{
    zezi_xaml_set_cursor(to_host(element), static_cast<std::int32_t>(cursor_code(cursor)));
}

void set_transform(XamlHandle element, const zezi::Transform& transform,
                   std::optional<zezi::Animation> animation)
{
    const auto [duration, easing] = timing(animation);
    // The pieces scale both axes alike and never rotate.
    zezi_xaml_set_transform(to_host(element), transform.x, transform.y, transform.scale, transform.scale, 0.0,
                            duration, static_cast<std::int32_t>(easing));
}

void set_opacity(XamlHandle element, double opacity, std::optional<zezi::Animation> animation)
{
    const auto [duration, easing] = timing(animation);
    zezi_xaml_set_opacity(to_host(element), opacity, duration, easing);
}

}  // namespace rivi_dadu
