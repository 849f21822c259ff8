#pragma once
// Pointer gestures and canvas keys as the flat interface reports them.
// Display-free: the GTK controllers in gestures.cpp and canvas_scene.cpp feed
// these with what their events carry.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

// The gesture a subscription asks for; any value but 1, 2 and 3 is a tap.
enum class GestureKind { Tap, Hold, Pan, Hover };
GestureKind gesture_kind(std::int32_t kind);

// Event codes of the gesture callback.
enum class GestureCode : std::int32_t {
    Tap = 0,
    PanStarted = 1,
    PanDelta = 2,
    PanCompleted = 3,
    HoldStarted = 4,
    // A secondary-button click on a tap subscription: the context request.
    SecondaryTap = 5,
    HoverEntered = 10,
    HoverMoved = 11,
    HoverExited = 12,
};

// One report: the code and its four numbers.
struct GestureReport {
    GestureCode code = GestureCode::Tap;
    double a = 0, b = 0, c = 0, d = 0;
    friend bool operator==(const GestureReport&, const GestureReport&) = default;
};

// A pan: nothing is reported until the pointer has moved past the threshold
// from where it was pressed (a plain click is no pan); then a start at the
// press position, and a delta for every update with the translation since the
// press; the release completes a started pan with the final translation.
class PanTracker {
public:
    explicit PanTracker(double threshold) : m_threshold(threshold) {}
    void begin(double x, double y);
    std::vector<GestureReport> update(double offset_x, double offset_y);
    std::optional<GestureReport> end(double offset_x, double offset_y);

private:
    double m_threshold;
    double m_x = 0, m_y = 0;
    bool m_pressed = false;
    bool m_started = false;
};

// The hover subscription's memory: the last position sent, given back on exit.
struct HoverMemory {
    double x = 0, y = 0;
    GestureReport enter(double px, double py) { return remember(GestureCode::HoverEntered, px, py); }
    GestureReport move(double px, double py) { return remember(GestureCode::HoverMoved, px, py); }
    GestureReport exit() const { return {GestureCode::HoverExited, x, y, 0, 0}; }

private:
    GestureReport remember(GestureCode code, double px, double py)
    {
        x = px;
        y = py;
        return {code, px, py, 0, 0};
    }
};

// Canvas key modifiers: 1 Shift, 2 Ctrl, 4 Alt.
constexpr std::int32_t key_modifiers(bool shift, bool ctrl, bool alt)
{
    return (shift ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0);
}

// The canvas name of a key press: arrows whatever the modifiers; digits of
// the main row (read from `base_keyval`, the key without Shift) and of the
// keypad unless Ctrl or Alt is held. None for every other key.
std::optional<std::string_view> canvas_key_name(unsigned keyval, unsigned base_keyval, std::int32_t modifiers);

}  // namespace rivi_dadu_sys
