#pragma once
// The NUMBER and DATETIME functions of every bundle, the date-time value they make,
// and the number formatter that renders every number placed into a text. Digits,
// separators, month names and date patterns come from ICU for the bundle's locale;
// the formatters are made once per bundle and kept in the bundle's cache.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zezi_fluent/bundle.hpp"

namespace zezi_l10n {

struct DatePart {
    std::int32_t year;
    std::uint8_t month;
    std::uint8_t day;
    bool operator==(const DatePart&) const = default;
};

struct TimePart {
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    bool operator==(const TimePart&) const = default;
};

// Date and time styles: 0 long, 1 medium, 2 short, 255 omitted.
inline constexpr std::uint8_t style_long = 0;
inline constexpr std::uint8_t style_medium = 1;
inline constexpr std::uint8_t style_short = 2;
inline constexpr std::uint8_t style_omitted = 255;

struct FluentDateTime final : zezi_fluent::FluentCustom {
    std::optional<DatePart> date;
    std::optional<TimePart> time;
    std::uint8_t date_style = style_omitted;
    std::uint8_t time_style = style_omitted;

    FluentDateTime() = default;
    FluentDateTime(std::optional<DatePart> d, std::optional<TimePart> t, std::uint8_t ds, std::uint8_t ts)
        : date(d), time(t), date_style(ds), time_style(ts)
    {
    }

    std::string format(const zezi_fluent::FluentBundle& bundle) const override;
    bool equals(const zezi_fluent::FluentCustom& other) const override;
    std::string debug() const override;
    bool operator==(const FluentDateTime& other) const
    {
        return date == other.date && time == other.time && date_style == other.date_style &&
               time_style == other.time_style;
    }

    // "2024-05-06 07:08", "07:08:09": whatever parts the value holds, without locale data.
    std::string plain_form() const;
};

zezi_fluent::FluentValue number_function(std::span<const zezi_fluent::FluentValue> positional,
                                         const zezi_fluent::FluentArgs& named);
zezi_fluent::FluentValue datetime_function(std::span<const zezi_fluent::FluentValue> positional,
                                           const zezi_fluent::FluentArgs& named);

// The text of a number in the bundle's locale; nothing for a value that is not
// finite or when no formatter can be made for the locale.
std::optional<std::string> format_number(const zezi_fluent::FluentNumber& number,
                                         const zezi_fluent::FluentBundle& bundle);

// Gives a bundle its number formatter, then NUMBER and DATETIME, and the formatter
// cache they share.
void install_intl(zezi_fluent::FluentBundle& bundle);

}  // namespace zezi_l10n
