/*
 * Computes animated values without touching a display: value_at turns a clock reading into a
 * fraction of the duration, passes it through ease and scales the result between the two end
 * values, while mix_argb blends colours by a progress given to it.
 */
#include "shim/easing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rivi_dadu_sys {

Easing easing_from_code(std::int64_t code)
{
    if (code >= 1 && code <= 4) return static_cast<Easing>(code);
    return Easing::Linear;
}

double ease(Easing easing, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (easing) {
    case Easing::QuadIn: return t * t;
    case Easing::QuadOut: return 1.0 - (1.0 - t) * (1.0 - t);
    case Easing::QuadInOut: return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
    case Easing::BackOut: {
        // The ease-in back curve u^3 - a·u·sin(pi·u), mirrored.
        constexpr double amplitude = 0.35;
        const double u = 1.0 - t;
        // Halfway, u is 0.5 and the bracket is 0.125 - 0.175 = -0.05, so the result is 1.05, past
        // the target before settling at 1.
        return 1.0 - (u * u * u - amplitude * u * std::sin(std::numbers::pi * u));
    }
    case Easing::Linear: break;
    }
    return t;
}

double Animation::value_at(std::int64_t now_us) const
{
    // Also keeps a zero duration out of the division below.
    if (duration_us <= 0 || finished_at(now_us)) return to;
    const double t = static_cast<double>(now_us - start_us) / static_cast<double>(duration_us);
    return from + (to - from) * ease(easing, t);
}

std::uint32_t mix_argb(std::uint32_t from, std::uint32_t to, double progress)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double a = (from >> shift) & 0xFF;
        const double b = (to >> shift) & 0xFF;
        // An overshooting progress would spill into the next channel: 0 to 255 at 1.05 rounds to
        // 268 and is held at 255.
        const double c = std::clamp(std::round(a + (b - a) * progress), 0.0, 255.0);
        out |= static_cast<std::uint32_t>(c) << shift;
    }
    return out;
}

}  // namespace rivi_dadu_sys
