#pragma once
// Easing curves and the progress of one running animation, display-free. The
// GTK side drives these from a tick callback; tests drive them with their own
// clock.

#include <cstdint>

namespace rivi_dadu_sys {

enum class Easing : std::uint32_t { Linear = 0, QuadIn = 1, QuadOut = 2, QuadInOut = 3, BackOut = 4 };

// Codes 1 to 4 as above; any other code is linear.
Easing easing_from_code(std::int64_t code);
// Eased progress for t in [0, 1] (clamped). BackOut overshoots slightly (amplitude 0.35).
double ease(Easing easing, double t);

struct Animation {
    double from = 0;
    double to = 0;
    std::int64_t start_us = 0;
    std::int64_t duration_us = 0;
    Easing easing = Easing::Linear;

    double value_at(std::int64_t now_us) const;
    bool finished_at(std::int64_t now_us) const { return now_us - start_us >= duration_us; }
};

// Channel-wise interpolation of packed ARGB colours.
std::uint32_t mix_argb(std::uint32_t from, std::uint32_t to, double progress);

}  // namespace rivi_dadu_sys
