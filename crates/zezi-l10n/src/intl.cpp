/*
 * Adds number and date formatting for a locale to a message bundle. install_intl attaches a cache
 * of ICU formatters to the bundle and registers the functions and the number hook. NUMBER and
 * DATETIME only turn their arguments into values that carry options; the text is made when
 * format_number or FluentDateTime::format receives such a value together with the bundle. Both
 * find the cache through the bundle, and without it numbers yield no result and dates fall back to
 * plain digits.
 */
#include "zezi_l10n/intl.hpp"

// Numbers are rounded and padded here, on an exact decimal, and only then handed to
// ICU with exactly as many fraction digits as they carry, so ICU never rounds: the
// rounding is always half to even on the shortest decimal that reads back as the
// float, whatever ICU's own defaults are.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/civil_date.hpp"

namespace zezi_l10n {

using zezi_fluent::FluentArgs;
using zezi_fluent::FluentBundle;
using zezi_fluent::FluentError;
using zezi_fluent::FluentNumber;
using zezi_fluent::FluentValue;
using zezi_fluent::NumberStyle;

namespace {

// --- formatter cache --------------------------------------------------------------

struct Formatters {
    // Base formatters that format_number only clones; their digit settings are left alone after
    // creation.
    std::unique_ptr<icu::DecimalFormat> decimal[2];  // [0] grouping off, [1] grouping on
    // Records that creation was attempted, so a locale for which ICU fails is not tried again for
    // each number; the pointer then stays null.
    bool decimal_tried[2] = {false, false};
    // Changing a digit setting makes ICU rebuild a formatter's internals, so each
    // (grouping, integer digits, fraction digits) gets its own copy, made once.
    std::map<std::tuple<bool, int, int>, std::unique_ptr<icu::DecimalFormat>> decimal_by_digits;
    // Keyed by date style and time style. A null entry is a remembered failure or a pair that
    // shows neither half.
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::unique_ptr<icu::DateFormat>> dates;
};

// Per-bundle state, owned by the bundle as its extension. The formatters sit in a BorrowCell
// because formatting receives a const bundle yet has to fill the cache on first use.
class IntlCache final : public zezi_fluent::BundleExtension {
public:
    explicit IntlCache(const std::string& tag)
    {
        UErrorCode status = U_ZERO_ERROR;
        locale = icu::Locale::forLanguageTag(tag, status);
        // A tag that ICU cannot parse still gets working formatters, with English conventions.
        if (U_FAILURE(status)) locale = icu::Locale::getEnglish();
    }
    icu::Locale locale;
    zezi::BorrowCell<Formatters> formatters;
};

// Null when the bundle has no extension or one of another type, so callers must test the result
// before use.
IntlCache* cache_of(const FluentBundle& bundle)
{
    return dynamic_cast<IntlCache*>(bundle.extension());
}

// Makes the base formatter for one grouping setting on first request and returns a pointer the
// cache still owns, or null when ICU could not supply a DecimalFormat.
icu::DecimalFormat* decimal_formatter(IntlCache& cache, Formatters& formatters, bool grouping)
{
    const int slot = grouping ? 1 : 0;
    if (!formatters.decimal_tried[slot]) {
        formatters.decimal_tried[slot] = true;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> made(
            icu::NumberFormat::createInstance(cache.locale, UNUM_DECIMAL, status));
        if (U_SUCCESS(status) && made) {
            if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(made.get())) {
                // Ownership moves only once the cast has succeeded; any other NumberFormat is
                // destroyed with made. Without the release, two smart pointers would delete the
                // same object.
                made.release();
                decimal->setGroupingUsed(grouping);
                decimal->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
                formatters.decimal[slot].reset(decimal);
            }
        }
    }
    return formatters.decimal[slot].get();
}

icu::DateFormat::EStyle date_length(std::uint8_t style)
{
    switch (style) {
        case style_long:
            return icu::DateFormat::kLong;
        case style_medium:
            return icu::DateFormat::kMedium;
        case style_short:
            return icu::DateFormat::kShort;
        default:
            return icu::DateFormat::kNone;
    }
}

// The long time length would add a zone name; times here are zone-less wall-clock
// values, so long shows what medium shows: hours to seconds.
icu::DateFormat::EStyle time_length(std::uint8_t style)
{
    switch (style) {
        case style_long:
        case style_medium:
            return icu::DateFormat::kMedium;
        case style_short:
            return icu::DateFormat::kShort;
        default:
            return icu::DateFormat::kNone;
    }
}

// Finds or builds the formatter for a pair of styles. The result belongs to the cache and is null
// when both halves are omitted or ICU fails, which the caller answers with the plain form.
icu::DateFormat* date_formatter(IntlCache& cache, Formatters& formatters, std::uint8_t date_style,
                                std::uint8_t time_style)
{
    const auto key = std::make_pair(date_style, time_style);
    if (auto it = formatters.dates.find(key); it != formatters.dates.end()) return it->second.get();
    std::unique_ptr<icu::DateFormat> made;
    const auto date = date_length(date_style);
    const auto time = time_length(time_style);
    if (date != icu::DateFormat::kNone || time != icu::DateFormat::kNone) {
        made.reset(icu::DateFormat::createDateTimeInstance(date, time, cache.locale));
        if (made) {
            // Proleptic Gregorian in UTC: the value's fields are shown as they are.
            UErrorCode status = U_ZERO_ERROR;
            auto calendar = std::make_unique<icu::GregorianCalendar>(
                icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")), cache.locale, status);
            if (U_SUCCESS(status)) {
                // ICU's Gregorian calendar switches to Julian dates before October 1582 by
                // default. Moving the change to the earliest possible time keeps old dates in
                // agreement with days_from_civil, which counts in the Gregorian calendar
                // throughout.
                calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
                // adoptCalendar takes ownership, hence the release.
                if (U_SUCCESS(status)) made->adoptCalendar(calendar.release());
            }
            // A formatter left with its default calendar could show the fields in another time
            // zone, so it is dropped instead.
            if (U_FAILURE(status)) made.reset();
        }
    }
    // Null results are stored too, so a failing pair costs one attempt.
    return formatters.dates.emplace(key, std::move(made)).first->second.get();
}

// --- exact decimals ---------------------------------------------------------------

// value = 0.d1 d2 d3... scaled so that d1 stands at the power of ten `exponent`;
// no digits means zero. `lowest` is the lowest power of ten shown (never above 0).
struct Decimal {
    // The sign is kept apart from the digits, so rounding works on the magnitude alone and treats
    // both signs alike.
    bool negative = false;
    std::string digits;
    int exponent = 0;
    int lowest = 0;

    // For 1234.5 the digits are 12345 and the exponent is 3, so the last digit stands at 3 - 5 + 1
    // = -1, the tenths.
    int lowest_digit() const { return exponent - static_cast<int>(digits.size()) + 1; }

    // Drops trailing zeros and recomputes lowest from what is left. Any earlier padding is lost by
    // that, so pad_to has to come after the last round_at or normalise.
    void normalise()
    {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (digits.empty()) exponent = 0;
        // Whole numbers stop at the units: 1200 is stored as 12 with exponent 3, and lowest is 0
        // although its last stored digit stands at the hundreds.
        lowest = std::min(0, digits.empty() ? 0 : lowest_digit());
    }

    // Rounds half to even so that no digit is left below the power `power`.
    void round_at(int power)
    {
        if (digits.empty()) return;
        // Number of leading digits that survive. For 9.996 rounded at -2 it is 0 + 2 + 1 = 3,
        // which leaves 999 and the deciding digit 6.
        const long kept = static_cast<long>(exponent) - power + 1;
        if (kept >= static_cast<long>(digits.size())) return;
        // The first digit lies at least two places below the rounding position, so the value is
        // under a tenth of that unit and becomes zero: 0.004 at -1 gives kept = -1.
        if (kept < 0) {
            digits.clear();
            normalise();
            return;
        }
        const char next = digits[kept];
        const bool rest =
            std::any_of(digits.begin() + kept + 1, digits.end(), [](char c) { return c != '0'; });
        // With kept at 0 the digit before the cut is an implied zero, which is even, so 0.05
        // rounded to tenths becomes 0 while 0.06 becomes 0.1.
        const bool odd = kept > 0 && (digits[kept - 1] - '0') % 2 == 1;
        // An exact half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4, but 2.51 has
        // a rest and becomes 3.
        const bool up = next > '5' || (next == '5' && (rest || odd));
        digits.resize(kept);
        if (up) {
            long i = kept - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            // The carry ran through all the kept digits, so a new leading 1 is needed one power
            // higher: 9.996 turns 999 into 1000 with exponent 1, which normalise trims to 1,
            // meaning 10.
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++exponent;
            } else {
                ++digits[i];
            }
        }
        normalise();
    }

    // Only ever lowers the last shown position, so it adds zeros and cannot cut digits off.
    void pad_to(int power) { lowest = std::min(lowest, power); }

    // "-1234.50": all integer digits, then `-lowest` fraction digits.
    std::string text() const
    {
        std::string out = negative ? "-" : "";
        // Starting at the units at the latest gives values below one their leading zero. For 0.05
        // the exponent is -2, so the indexes -2 and -1 print zeros and index 0 prints the 5.
        const int top = std::max(exponent, 0);
        for (int p = top; p >= lowest; --p) {
            if (p == -1) out += '.';
            const long index = static_cast<long>(exponent) - p;
            out += (index >= 0 && index < static_cast<long>(digits.size())) ? digits[index] : '0';
        }
        return out;
    }
};

// Splits a double into its shortest round-trip digits and exponent by way of scientific notation:
// 1234.5 is written as 1.2345e+03 and becomes 12345 with exponent 3. Infinity and NaN give no
// result.
std::optional<Decimal> exact_decimal(double value)
{
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (result.ec != std::errc()) return std::nullopt;
    const std::string_view text(buffer, result.ptr - buffer);
    Decimal decimal;
    std::size_t i = 0;
    if (text[i] == '-') {
        decimal.negative = true;
        ++i;
    }
    const auto e = text.find('e');
    for (; i < e; ++i)
        if (text[i] != '.') decimal.digits += text[i];
    int exponent = 0;
    // from_chars rejects a leading plus sign, so it is stepped over; a minus sign is left for it
    // to read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    decimal.exponent = exponent;
    const auto first = decimal.digits.find_first_not_of('0');
    // Zero is written with a single 0 digit, but the rest of the type expects zero to have no
    // digits.
    if (first == std::string::npos) decimal.digits.clear();
    decimal.normalise();
    return decimal;
}

// Tells whether ICU wrote the number with Arabic-Indic digits, so that format_number can choose
// the matching percent sign.
bool has_arabic_indic_digit(std::string_view text)
{
    // U+0660..U+0669 are D9 A0..D9 A9 in UTF-8.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xD9 && static_cast<unsigned char>(text[i + 1]) >= 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) <= 0xA9)
            return true;
    return false;
}

// --- calendar arithmetic (proleptic Gregorian, days since 1970-01-01) ---------------

using zezi::days_from_civil;

// --- DATETIME text input -----------------------------------------------------------

bool two_digits(std::string_view text, unsigned max, std::uint8_t& out)
{
    if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1])))
        return false;
    const unsigned value = (text[0] - '0') * 10u + (text[1] - '0');
    if (value > max) return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

// Reads year, month and day split by exactly two dashes. A leading dash leaves the year empty, so
// negative years are refused.
std::optional<DatePart> parse_date(std::string_view text)
{
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos)
        return std::nullopt;
    const auto year = text.substr(0, first);
    if (year.size() != 4 ||
        !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    DatePart date{};
    // Four checked digits always fit an int, so stoi cannot throw here.
    date.year = std::stoi(std::string(year));
    if (!two_digits(text.substr(first + 1, second - first - 1), 12, date.month) || date.month < 1)
        return std::nullopt;
    if (!two_digits(text.substr(second + 1), 31, date.day) || date.day < 1) return std::nullopt;
    return date;
}

// Reads hours and minutes with optional seconds, which are zero when absent. A zone suffix or
// fraction makes the last part longer than two characters, so 09:30:00Z is refused.
std::optional<TimePart> parse_time(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final part is pushed as well.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ':') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    TimePart time{};
    if (!two_digits(parts[0], 23, time.hour) || !two_digits(parts[1], 59, time.minute)) return std::nullopt;
    if (parts.size() == 3 && !two_digits(parts[2], 59, time.second)) return std::nullopt;
    return time;
}

// Gives no value for an absent, non-text or unknown style, so the caller's default applies. The
// word none is different: it yields style_omitted and hides that half.
std::optional<std::uint8_t> style_option(const FluentArgs& named, std::string_view name)
{
    const FluentValue* value = named.get(name);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(value);
    if (!text) return std::nullopt;
    if (*text == "full" || *text == "long") return style_long;
    if (*text == "medium") return style_medium;
    if (*text == "short") return style_short;
    if (*text == "none") return style_omitted;
    return std::nullopt;
}

std::optional<int> digit_option(const FluentValue& value)
{
    const auto* number = std::get_if<FluentNumber>(&value);
    if (!number || !std::isfinite(number->value)) return std::nullopt;
    // Clamping before the cast keeps it in int range; a fraction is cut off, so 2.7 counts as 2.
    return static_cast<int>(std::clamp(number->value, 0.0, 100.0));
}

}  // namespace

// --- FluentDateTime -----------------------------------------------------------------

std::string FluentDateTime::plain_form() const
{
    std::string out;
    if (date) out += fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
    if (date && time) out += ' ';
    if (time) {
        out += fmt::format("{:02}:{:02}", time->hour, time->minute);
        if (time->second != 0) out += fmt::format(":{:02}", time->second);
    }
    return out;
}

// Shows the fields through the cached ICU formatter for the two styles, or in plain form when
// there is none. An absent half is passed as omitted.
std::string FluentDateTime::format(const FluentBundle& bundle) const
{
    IntlCache* cache = cache_of(bundle);
    if (!cache) return plain_form();
    // The exclusive borrow lasts to the end of the function, because the formatter pointer points
    // into the borrowed cache.
    auto formatters = cache->formatters.borrow_mut();
    icu::DateFormat* formatter = date_formatter(*cache, *formatters, date ? date_style : style_omitted,
                                                time ? time_style : style_omitted);
    if (!formatter) return plain_form();
    // A missing half still needs some value to form an instant; the placeholder is not shown,
    // since its style is omitted.
    const DatePart day = date.value_or(DatePart{1970, 1, 1});
    const TimePart clock = time.value_or(TimePart{0, 0, 0});
    // Seconds since 1970 as if the fields were UTC, matching the formatter's calendar. 2024-03-01
    // 09:30 is 19783 days plus 34200 seconds, or 1709285400, and ICU takes milliseconds.
    const double seconds = static_cast<double>(days_from_civil(day.year, day.month, day.day)) * 86400.0 +
                           clock.hour * 3600.0 + clock.minute * 60.0 + clock.second;
    icu::UnicodeString text;
    formatter->format(seconds * 1000.0, text);
    std::string out;
    return text.toUTF8String(out);
}

bool FluentDateTime::equals(const zezi_fluent::FluentCustom& other) const
{
    const auto* that = dynamic_cast<const FluentDateTime*>(&other);
    return that && *this == *that;
}

std::string FluentDateTime::debug() const
{
    std::string out = "FluentDateTime { date: ";
    out += date ? fmt::format("Some(({}, {}, {}))", date->year, date->month, date->day) : "None";
    out += ", time: ";
    out += time ? fmt::format("Some(({}, {}, {}))", time->hour, time->minute, time->second) : "None";
    out += fmt::format(", date_style: {}, time_style: {} }}", date_style, time_style);
    return out;
}

// --- functions ------------------------------------------------------------------------

FluentValue number_function(std::span<const FluentValue> positional, const FluentArgs& named)
{
    if (positional.empty()) return FluentError{};
    FluentNumber number;
    if (const auto* given = std::get_if<FluentNumber>(&positional[0])) {
        // Copying keeps options the number already carries; the named arguments below replace only
        // those they set validly.
        number = *given;
    } else if (const auto* text = std::get_if<std::string>(&positional[0])) {
        const char* begin = text->data();
        const char* end = text->data() + text->size();
        if (begin != end && *begin == '+') ++begin;
        double value = 0;
        const auto result = std::from_chars(begin, end, value);
        // The whole text must be a number, so 12px and 1,000 give an error instead of a partial
        // value.
        if (result.ec != std::errc() || result.ptr != end || begin == end) return FluentError{};
        number.value = value;
    } else {
        return FluentError{};
    }
    auto& options = number.options;
    // Unknown names and unusable values are passed over without an error, leaving the previous
    // setting in place.
    for (const auto& [name, value] : named.entries()) {
        const auto* text = std::get_if<std::string>(&value);
        if (name == "style" && text) {
            if (*text == "decimal") options.style = NumberStyle::Decimal;
            if (*text == "currency") options.style = NumberStyle::Currency;
            if (*text == "percent") options.style = NumberStyle::Percent;
        } else if (name == "currency" && text) {
            options.currency = *text;
        } else if (name == "currencyDisplay" && text) {
            if (*text == "symbol") options.currency_display = zezi_fluent::CurrencyDisplay::Symbol;
            if (*text == "code") options.currency_display = zezi_fluent::CurrencyDisplay::Code;
            if (*text == "name") options.currency_display = zezi_fluent::CurrencyDisplay::Name;
        } else if (name == "useGrouping" && text) {
            if (*text == "false") options.use_grouping = false;
            if (*text == "true") options.use_grouping = true;
        } else if (name == "minimumIntegerDigits") {
            if (auto digits = digit_option(value)) options.minimum_integer_digits = digits;
        } else if (name == "minimumFractionDigits") {
            if (auto digits = digit_option(value)) options.minimum_fraction_digits = digits;
        } else if (name == "maximumFractionDigits") {
            if (auto digits = digit_option(value)) options.maximum_fraction_digits = digits;
        } else if (name == "minimumSignificantDigits") {
            if (auto digits = digit_option(value)) options.minimum_significant_digits = digits;
        } else if (name == "maximumSignificantDigits") {
            if (auto digits = digit_option(value)) options.maximum_significant_digits = digits;
        }
    }
    return number;
}

// Accepts Unix seconds or date and time text. Input it cannot read is returned unchanged, so the
// message still shows it, whereas NUMBER answers with an error value. Only a missing argument is
// an error here.
FluentValue datetime_function(std::span<const FluentValue> positional, const FluentArgs& named)
{
    if (positional.empty()) return FluentError{};
    std::optional<DatePart> date;
    std::optional<TimePart> time;
    if (const auto* number = std::get_if<FluentNumber>(&positional[0])) {
        if (!std::isfinite(number->value)) return positional[0];
        constexpr double limit = 9223372036854775807.0;
        // Casting a double outside the 64-bit range is undefined behaviour, so such values are
        // pinned to the ends first.
        const std::int64_t seconds = number->value >= limit    ? std::numeric_limits<std::int64_t>::max()
                                     : number->value <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                               : static_cast<std::int64_t>(number->value);
        std::int64_t days = seconds / 86400;
        std::int64_t second_of_day = seconds % 86400;
        // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0
        // and second -1, corrected to day -1 and second 86399, or 1969-12-31 23:59:59.
        if (second_of_day < 0) {
            second_of_day += 86400;
            --days;
        }
        const auto [year, month, day] = zezi::civil_from_days(days);
        // Far beyond any calendar the formatters know; a year that does not fit is
        // shown as the number it came from rather than as a wrapped-around date.
        if (year < std::numeric_limits<std::int32_t>::min() ||
            year > std::numeric_limits<std::int32_t>::max())
            return positional[0];
        date = DatePart{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                        static_cast<std::uint8_t>(day)};
        time = TimePart{static_cast<std::uint8_t>(second_of_day / 3600),
                        static_cast<std::uint8_t>(second_of_day / 60 % 60),
                        static_cast<std::uint8_t>(second_of_day % 60)};
    } else if (const auto* text = std::get_if<std::string>(&positional[0])) {
        // A T or a space marks a combined value, and then both halves must parse. Without one, a
        // dash means a date and anything else is tried as a time.
        const auto split = text->find_first_of("T ");
        if (split != std::string::npos) {
            date = parse_date(std::string_view(*text).substr(0, split));
            time = parse_time(std::string_view(*text).substr(split + 1));
            if (!date || !time) return positional[0];
        } else if (text->find('-') != std::string::npos) {
            date = parse_date(*text);
            if (!date) return positional[0];
        } else {
            time = parse_time(*text);
            if (!time) return positional[0];
        }
    } else {
        return positional[0];
    }
    // A style counts only for a half that exists, so timeStyle on a date-only text adds no time.
    const std::uint8_t date_style =
        date ? style_option(named, "dateStyle").value_or(style_medium) : style_omitted;
    const std::uint8_t time_style =
        time ? style_option(named, "timeStyle").value_or(style_short) : style_omitted;
    return std::shared_ptr<const zezi_fluent::FluentCustom>(
        std::make_shared<FluentDateTime>(date, time, date_style, time_style));
}

// --- number formatter -------------------------------------------------------------------

std::optional<std::string> format_number(const FluentNumber& number, const FluentBundle& bundle)
{
    auto decimal = exact_decimal(number.value);
    if (!decimal) return std::nullopt;
    const auto& options = number.options;
    const bool percent = options.style == NumberStyle::Percent;
    if (percent && !decimal->digits.empty()) {
        // Moving the exponent multiplies by 100 without binary error: 0.07 becomes exactly 7,
        // where the double product would be slightly above it.
        decimal->exponent += 2;
        decimal->normalise();
    }
    const int m = decimal->exponent;
    // Significant digits take precedence, and fraction options are then ignored. At most 3 for
    // 1234.5 rounds at 3 - 3 + 1 = 1 and gives 1230; at least 3 for 5 pads to -2 and gives 5.00. A
    // count of 0 acts as 1.
    if (options.minimum_significant_digits || options.maximum_significant_digits) {
        if (const auto s = options.maximum_significant_digits) decimal->round_at(*s == 0 ? m : m - *s + 1);
        if (const auto s = options.minimum_significant_digits) decimal->pad_to(*s == 0 ? m : m - *s + 1);
    } else {
        const int f = options.minimum_fraction_digits.value_or(0);
        // Without a maximum, plain numbers show up to three fraction digits, or more if the
        // minimum asks for more, and percentages show just the minimum: 0.256 becomes 26%.
        const int max = options.maximum_fraction_digits ? *options.maximum_fraction_digits
                        : percent                       ? f
                                                        : std::max(f, 3);
        decimal->round_at(-std::min(max, 20));
        // Padding follows rounding, so a minimum above the maximum still wins: 2.25 with maximum 1
        // and minimum 3 reads 2.200.
        decimal->pad_to(-std::min(f, 20));
    }
    const int integer_digits = std::max(1, std::min(options.minimum_integer_digits.value_or(1), 21));
    const int fraction_digits = -std::min(decimal->lowest, 0);

    IntlCache* cache = cache_of(bundle);
    if (!cache) return std::nullopt;
    auto formatters = cache->formatters.borrow_mut();
    const auto key = std::make_tuple(options.use_grouping, integer_digits, fraction_digits);
    auto it = formatters->decimal_by_digits.find(key);
    if (it == formatters->decimal_by_digits.end()) {
        icu::DecimalFormat* base = decimal_formatter(*cache, *formatters, options.use_grouping);
        if (!base) return std::nullopt;
        // The clone takes the digit settings while the base stays as made for the next
        // combination.
        std::unique_ptr<icu::DecimalFormat> made(base->clone());
        if (!made) return std::nullopt;
        made->setMinimumIntegerDigits(integer_digits);
        made->setMaximumFractionDigits(fraction_digits);
        // Equal minimum and maximum make ICU print exactly the digits carried, including padded
        // zeros.
        made->setMinimumFractionDigits(fraction_digits);
        it = formatters->decimal_by_digits.emplace(key, std::move(made)).first;
    }
    icu::DecimalFormat* formatter = it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits = decimal->text();
    // Passing decimal text instead of the double keeps ICU from working on the unrounded binary
    // value.
    icu::Formattable value(icu::StringPiece(digits), status);
    icu::UnicodeString formatted;
    if (U_SUCCESS(status)) formatter->format(value, formatted, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    formatted.toUTF8String(out);
    // The formatter is a plain decimal one, so the percent sign is appended here.
    if (percent) out += has_arabic_indic_digit(out) ? "\u066A" : "%";
    return out;
}

// Prepares a bundle for numbers and dates; load_catalogs calls it before it adds the messages. The
// bundle takes ownership of the cache, which is built from the bundle's own locale tag.
void install_intl(FluentBundle& bundle)
{
    bundle.set_extension(std::make_unique<IntlCache>(bundle.locale()));
    bundle.set_number_formatter(format_number);
    (void)bundle.add_function("NUMBER", number_function);
    (void)bundle.add_function("DATETIME", datetime_function);
}

}  // namespace zezi_l10n
