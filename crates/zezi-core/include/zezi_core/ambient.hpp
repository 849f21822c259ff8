#pragma once
// Ambient values: facts about a window's environment that pieces read
// reactively: its size classes, its safe-area insets, and the thread's layout
// direction. Each window has its own signals (created under the root owner on
// first use, dropped from the table when the window closes). UI thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// Height class 0..2 (255: unset; then the width byte means nothing) and width
// class 0..4 (compact, medium, expanded, large, extra-large).
struct SizeClasses {
    std::uint8_t height_class = 255;
    std::uint8_t width_class = 0;
    bool is_set() const { return height_class != 255; }
    friend bool operator==(const SizeClasses&, const SizeClasses&) = default;
};

// Top, then three insets that are always 0.
using SafeAreaInsets = std::array<double, 4>;

struct AmbientSignals {
    duro_vereveza::Signal<SizeClasses> size_classes;           // what readers see
    duro_vereveza::Signal<SizeClasses> measured_size_classes;  // last computed from the size
    duro_vereveza::Signal<SafeAreaInsets> safe_area;
};

// Width: 1600 → 4, 1200 → 3, 840 → 2, 600 → 1, else (or NaN) 0.
// Height: 900 → 2, 480 → 1, else (or NaN) 0.
SizeClasses size_classes_of(double width, double height);
// `ZEZI_SAFE_AREA_TOP` when it parses completely as a decimal number, else zeros.
SafeAreaInsets safe_area_from_env();

// The window's signals, created on first use.
AmbientSignals ambient_signals_for(NodeKey window);
// Drops the window's entry (its signals stay with the root owner).
void ambient_forget(NodeKey window);
// Stores newly measured classes; the effective ones follow (and layout runs)
// when they differ.
void set_size_classes(NodeKey window, std::uint8_t height_class, std::uint8_t width_class);
// Tracked read for the window being built, else the main window; unset without a tree.
SizeClasses ambient_size_class();
SizeClasses ambient_value_by_key(NodeKey window);
// Untracked.
SizeClasses ambient_size_class_for(NodeKey window);
// Automation: force the main window's effective classes, or go back to the measured ones.
void size_classes_override(std::uint8_t height_class, std::uint8_t width_class);
void size_classes_reset();

// True for right to left: as set by localisation (`set_layout_direction`,
// theme.hpp), else decided once from `ZEZI_LOCALE`.
bool layout_direction_rtl();

}  // namespace zezi
