/*
 * Turns raw pointer offsets and key values into the gesture reports and key names the canvas uses,
 * with no GTK objects involved. A pan goes through begin, then update for each movement, then end;
 * the pressed and started flags carry its state between those calls. The two lookups keep no
 * state.
 */
#include "shim/input_codes.hpp"

#include <array>
#include <cmath>

#include <gdk/gdkkeysyms.h>

namespace rivi_dadu_sys {

GestureKind gesture_kind(std::int32_t kind)
{
    switch (kind) {
    case 1: return GestureKind::Hold;
    case 2: return GestureKind::Pan;
    case 3: return GestureKind::Hover;
    default: return GestureKind::Tap;
    }
}

void PanTracker::begin(double x, double y)
{
    m_x = x;
    m_y = y;
    m_pressed = true;
    m_started = false;
}

std::vector<GestureReport> PanTracker::update(double offset_x, double offset_y)
{
    std::vector<GestureReport> out;
    if (!m_pressed) return out;
    if (!m_started) {
        // With a threshold of 8, offset (3, 4) has length 5 and reports nothing; (6, 8) has length
        // 10 and yields the start and a delta from the same call.
        if (std::hypot(offset_x, offset_y) <= m_threshold) return out;
        m_started = true;
        out.push_back({GestureCode::PanStarted, m_x, m_y, 0, 0});
    }
    out.push_back({GestureCode::PanDelta, m_x + offset_x, m_y + offset_y, offset_x, offset_y});
    return out;
}

std::optional<GestureReport> PanTracker::end(double offset_x, double offset_y)
{
    const bool started = m_started;
    // Both flags drop even when no pan started, so later updates are ignored until the next begin.
    m_pressed = m_started = false;
    if (!started) return std::nullopt;
    return GestureReport{GestureCode::PanCompleted, m_x + offset_x, m_y + offset_y, offset_x, offset_y};
}

std::optional<std::string_view> canvas_key_name(unsigned keyval, unsigned base_keyval, std::int32_t modifiers)
{
    static constexpr std::array<std::string_view, 10> digits{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return "ArrowLeft";
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return "ArrowRight";
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return "ArrowUp";
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return "ArrowDown";
    default: break;
    }
    if (modifiers & (key_modifiers(false, true, true))) return std::nullopt;
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return digits[keyval - GDK_KEY_KP_0];
    // Shift with the 3 key gives a punctuation keyval, but base_keyval stays GDK_KEY_3, so the
    // result is "3".
    if (base_keyval >= GDK_KEY_0 && base_keyval <= GDK_KEY_9) return digits[base_keyval - GDK_KEY_0];
    return std::nullopt;
}

}  // namespace rivi_dadu_sys
