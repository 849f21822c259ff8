#pragma once
// The words of dates as feeds write them: month and weekday names, full and short, in
// English and the other languages feeds are commonly written in, and the 12-hour
// clock's AM and PM.

#include <optional>
#include <string_view>

namespace vozidero_feed::date_words {

// The month (1 to 12) a name stands for, in any letter case, without its abbreviating
// dot.
std::optional<unsigned> month_of(std::string_view word);

bool is_weekday(std::string_view word);

// Whether the word is "AM" (false) or "PM" (true), in any letter case, also written
// "a.m." and "p.m.".
std::optional<bool> is_pm(std::string_view word);

}  // namespace vozidero_feed::date_words
