/*
 * Gives each thread its own XAML state and converts doubles and text into forms the C host
 * interface can take.
 */
#include "rivi_dadu/xaml_state.hpp"

#include <cmath>
#include <limits>

#include "zezi_core/thread_state.hpp"

namespace rivi_dadu {

namespace {

std::int32_t clamp_i32(double value)
{
    // std::clamp would pass NaN on, and converting it to an integer is undefined.
    if (std::isnan(value)) return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

}  // namespace

XamlState& xaml_state() { return zezi::ThreadSlot<XamlState>::get(); }

std::int32_t length_i32(double value) { return clamp_i32(std::round(value)); }

std::int32_t length_i32_truncated(double value) { return clamp_i32(std::trunc(value)); }

std::int32_t thousandths(double fraction)
{
    if (std::isnan(fraction)) return 0;
    // 0.2504 gives 250; 1.5 is cut to 1 and gives 1000.
    return clamp_i32(std::round(std::clamp(fraction, 0.0, 1.0) * 1000));
}

std::string to_c_string(std::string_view text)
{
    std::string out(text);
    // A NUL inside the text would end it early for the host.
    std::erase(out, '\0');
    return out;
}

}  // namespace rivi_dadu
