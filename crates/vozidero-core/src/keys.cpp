#include "vozidero_core/keys.hpp"

#include <ctime>

namespace vozidero {

namespace {
constexpr std::uint64_t kOffset = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kPrime = 0x100000001B3ULL;

void mix(std::uint64_t& h, std::string_view text)
{
    for (unsigned char byte : text) h = (h ^ byte) * kPrime;
    h = (h ^ 0x1FU) * kPrime;
}

struct Day {
    int year, month, day;
    auto operator<=>(const Day&) const = default;
};

Day local_day(std::int64_t time)
{
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Day{tm.tm_year, tm.tm_mon, tm.tm_mday};
}
}  // namespace

std::int64_t stable_key(std::string_view kind, std::initializer_list<std::string_view> parts)
{
    std::uint64_t h = kOffset;
    mix(h, kind);
    for (std::string_view part : parts) mix(h, part);
    const std::uint64_t key = h & 0x7FFFFFFFFFFFFFFFULL;
    return key == 0 ? 1 : static_cast<std::int64_t>(key);
}

std::int64_t now_unix_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t local_midnight(std::int64_t time)
{
    std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    const Day day{tm.tm_year, tm.tm_mon, tm.tm_mday};
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::int64_t guess = static_cast<std::int64_t>(std::mktime(&tm));
    if (guess <= time && local_day(guess) == day && (guess == time || local_day(guess - 1) < day)) return guess;
    // 00:00 does not exist that day (or mktime chose another reading of it): search
    // for the first second that belongs to the day. No day starts more than two
    // days before one of its instants, whatever the rules.
    std::int64_t lo = time - 2 * 86400;  // before the day
    std::int64_t hi = time;              // inside the day
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (local_day(mid) < day)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

}  // namespace vozidero
