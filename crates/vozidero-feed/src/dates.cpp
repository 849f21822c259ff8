// Date parsing for feeds. Two families: RFC 3339 / ISO 8601 ("2024-03-05T10:20:30Z",
// and W3C-DTF's reduced "2024" and "2024-03") and RFC 822 / 2822 / 850 with asctime
// ("Tue, 5 Mar 2024 10:20:30 GMT"), each with the sloppiness met in the wild: missing
// weekday, seconds or zone, two-digit years, zone names, a space instead of "T",
// fractions of a second (dropped), the 12-hour clock, and month and weekday names in
// other languages (date_words.hpp).

#include <algorithm>
#include <cctype>
#include <vector>

#include "date_words.hpp"
#include "utf8.hpp"
#include "vozidero_feed/model.hpp"
#include "zezi_base/civil_date.hpp"

namespace vozidero_feed {

namespace {

using zezi::days_from_civil;
using zezi::days_in_month;

struct Fields {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t offset_seconds = 0;  // local time minus UTC
};

std::optional<std::int64_t> to_unix(const Fields& f)
{
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month))
        return std::nullopt;
    if (f.hour > 24 || f.minute > 59 || f.second > 60) return std::nullopt;
    if (f.hour == 24 && (f.minute != 0 || f.second != 0)) return std::nullopt;
    return days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second -
           f.offset_seconds;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Of a word: an ASCII letter or a byte of a character beyond ASCII.
bool is_letter(char c)
{
    return is_alpha(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Reads exactly `count` digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, unsigned& value)
{
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(s[pos + i])) return false;
        value = value * 10 + static_cast<unsigned>(s[pos + i] - '0');
    }
    pos += count;
    return true;
}

// "+hh:mm", "+hhmm" or "+hh" at the start of `s`; `s` is consumed whole.
bool parse_numeric_offset(std::string_view s, std::int64_t& offset)
{
    if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return false;
    const int sign = s[0] == '-' ? -1 : 1;
    std::size_t pos = 1;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!read_digits(s, pos, 2, hours)) return false;
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (pos < s.size() && !read_digits(s, pos, 2, minutes)) return false;
    if (pos != s.size() || hours > 23 || minutes > 59) return false;
    offset = sign * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
    return true;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Zone names of RFC 822 and the common extras, the European ones among them.
std::optional<std::int64_t> named_zone(std::string_view name)
{
    struct Zone {
        const char* name;
        int hours;
    };
    static constexpr Zone kZones[] = {
        {"gmt", 0},  {"ut", 0},   {"utc", 0},  {"z", 0},    {"est", -5}, {"edt", -4}, {"cst", -6},
        {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}, {"wet", 0},  {"west", 1},
        {"bst", 1},  {"cet", 1},  {"cest", 2}, {"met", 1},  {"mest", 2}, {"eet", 2},  {"eest", 3},
    };
    const std::string l = lower(name);
    for (const auto& zone : kZones) {
        if (l == zone.name) return static_cast<std::int64_t>(zone.hours) * 3600;
    }
    return std::nullopt;
}

// The US zone names without the season letter, read as standard time. Only after a
// time: before one, "at" is a word ("5 March 2024 at 10:20").
std::optional<std::int64_t> short_us_zone(std::string_view name)
{
    const std::string l = lower(name);
    const std::pair<const char*, int> zones[] = {{"et", -5}, {"ct", -6}, {"mt", -7}, {"pt", -8}, {"at", -4}};
    for (const auto& [zone, hours] : zones) {
        if (l == zone) return static_cast<std::int64_t>(hours) * 3600;
    }
    return std::nullopt;
}

// "+h", "+hh", "+hhmm", "+h:mm" or "+hh:mm", as written after "GMT" or "UTC".
std::optional<std::int64_t> prefixed_offset(std::string_view s)
{
    if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    const int sign = s[0] == '-' ? -1 : 1;
    std::size_t pos = 1;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!read_digits(s, pos, 2, hours) && !read_digits(s, pos = 1, 1, hours)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (pos < s.size() && !read_digits(s, pos, 2, minutes)) return std::nullopt;
    if (pos != s.size() || hours > 23 || minutes > 59) return std::nullopt;
    return sign * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
}

// The tz database's fixed zones: "Etc/GMT", "Etc/UTC" and their aliases, and
// "Etc/GMT+h", whose sign is the POSIX one (Etc/GMT+5 is five hours behind UTC).
std::optional<std::int64_t> etc_zone(std::string_view l)
{
    if (!l.starts_with("etc/")) return std::nullopt;
    const std::string_view name = l.substr(4);
    for (const char* alias : {"gmt", "utc", "uct", "ut", "zulu", "universal", "greenwich", "gmt0"}) {
        if (name == alias) return 0;
    }
    if (!name.starts_with("gmt") || name.size() < 5 || name.size() > 6) return std::nullopt;
    const std::string_view offset = name.substr(3);
    if (offset[0] != '+' && offset[0] != '-') return std::nullopt;
    unsigned hours = 0;
    std::size_t pos = 1;
    if (!read_digits(offset, pos, offset.size() - 1, hours) || hours > 14) return std::nullopt;
    return (offset[0] == '-' ? 1 : -1) * static_cast<std::int64_t>(hours) * 3600;
}

bool is_zone_name_char(char c)
{
    return is_alpha(c) || is_digit(c) || c == '/' || c == '_' || c == '+' || c == '-';
}

struct Meridiem {
    bool pm = false;
    std::string_view zone;  // what follows, without the space before it
};

// AM or PM at the start of `s`, ended by the text, a space or a zone's sign
// ("PM", "p.m. +0100", "PM+0100").
std::optional<Meridiem> split_meridiem(std::string_view s)
{
    // The longest word first: "p.m." before "p.m".
    for (std::size_t length = std::min<std::size_t>(s.size(), 4); length >= 2; --length) {
        const auto pm = date_words::is_pm(s.substr(0, length));
        if (!pm) continue;
        std::string_view rest = s.substr(length);
        if (!rest.empty() && rest[0] != ' ' && rest[0] != '+' && rest[0] != '-') return std::nullopt;
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        return Meridiem{*pm, rest};
    }
    return std::nullopt;
}

// The hour of the 12-hour clock on the 24-hour one.
bool apply_meridiem(Fields& f, bool pm)
{
    if (f.hour < 1 || f.hour > 12) return false;
    f.hour = f.hour % 12 + (pm ? 12 : 0);
    return true;
}

// A zone written as a word: a name of the table, "GMT" or "UTC" with an offset, or a
// fixed zone of the tz database; after a time also the short US names and, with
// `any_name`, every other name made of letters (and the characters of tz names),
// which reads as UTC: RFC 2822 takes an unknown zone for -0000, no known offset.
std::optional<std::int64_t> zone_word(std::string_view word, bool after_time, bool any_name)
{
    if (word.empty() || !is_alpha(word[0])) return std::nullopt;
    if (const auto named = named_zone(word)) return named;
    const std::string l = lower(word);
    for (const std::string_view prefix : {"gmt", "utc", "ut"}) {
        if (l.size() > prefix.size() && l.starts_with(prefix) &&
            (l[prefix.size()] == '+' || l[prefix.size()] == '-'))
            return prefixed_offset(std::string_view(l).substr(prefix.size()));
    }
    if (const auto etc = etc_zone(l)) return etc;
    if (!after_time) return std::nullopt;
    // "PM+0100" is the 12-hour clock and a zone, no zone name, and no other name of
    // an unknown zone begins with AM or PM but the tz database's ("America/Lima").
    if ((l.starts_with("am") || l.starts_with("pm")) && l.find('/') == std::string::npos) return std::nullopt;
    if (const auto us = short_us_zone(l)) return us;
    if (any_name && std::all_of(word.begin(), word.end(), is_zone_name_char)) return 0;
    return std::nullopt;
}

// RFC 3339 and its relatives: date, optional time, optional zone.
std::optional<std::int64_t> parse_iso(std::string_view s)
{
    Fields f;
    std::size_t pos = 0;
    unsigned year = 0;
    if (!read_digits(s, pos, 4, year)) return std::nullopt;
    f.year = year;
    if (pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, f.month)) return std::nullopt;
    if (pos == s.size()) {
        // W3C-DTF's reduced form "2003-12": the first day of the month.
        f.day = 1;
        return to_unix(f);
    }
    if (s[pos] != '-') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, f.day)) {
        // A one-digit day ("2024-03-5") is sloppy but unambiguous.
        if (!read_digits(s, pos, 1, f.day)) return std::nullopt;
    }
    bool have_time = false;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        have_time = true;
        ++pos;
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (!read_digits(s, pos, 2, f.hour)) return std::nullopt;
        if (pos >= s.size() || s[pos] != ':') return std::nullopt;
        ++pos;
        if (!read_digits(s, pos, 2, f.minute)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!read_digits(s, pos, 2, f.second)) return std::nullopt;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                const std::size_t start = pos;
                while (pos < s.size() && is_digit(s[pos])) ++pos;
                if (pos == start) return std::nullopt;
            }
        }
    }
    while (pos < s.size() && s[pos] == ' ') ++pos;
    std::string_view zone = s.substr(pos);
    // The 12-hour clock after the date: "2024-03-05 02:30 PM".
    if (const auto meridiem = have_time ? split_meridiem(zone) : std::nullopt) {
        if (!apply_meridiem(f, meridiem->pm)) return std::nullopt;
        zone = meridiem->zone;
    }
    if (zone.empty()) {
        f.offset_seconds = 0;
    } else if (parse_numeric_offset(zone, f.offset_seconds)) {
    } else if (const auto named = zone_word(zone, true, false)) {
        f.offset_seconds = *named;
    } else {
        return std::nullopt;
    }
    return to_unix(f);
}

// "hh:mm[:ss]" with an optional zone or AM/PM glued to it ("10:20:30Z", "10:20+0100",
// "2:02PM").
bool parse_time_token(std::string_view t, Fields& f, bool& have_zone, std::optional<bool>& pm)
{
    std::size_t pos = 0;
    unsigned h = 0;
    if (!read_digits(t, pos, 2, h) && !read_digits(t, pos = 0, 1, h)) return false;
    if (pos >= t.size() || t[pos] != ':') return false;
    ++pos;
    if (!read_digits(t, pos, 2, f.minute)) return false;
    if (pos < t.size() && t[pos] == ':') {
        ++pos;
        if (!read_digits(t, pos, 2, f.second)) return false;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            while (pos < t.size() && is_digit(t[pos])) ++pos;
        }
    }
    f.hour = h;
    const std::string_view rest = t.substr(pos);
    if (rest.empty()) return true;
    if (const auto meridiem = split_meridiem(rest)) {
        // "2:02PM", and "2:02PM+0100" with its zone
        pm = meridiem->pm;
        if (meridiem->zone.empty()) return true;
        have_zone = parse_numeric_offset(meridiem->zone, f.offset_seconds);
        return have_zone;
    }
    if (parse_numeric_offset(rest, f.offset_seconds)) {
        have_zone = true;
        return true;
    }
    if (const auto named = zone_word(rest, true, false)) {
        f.offset_seconds = *named;
        have_zone = true;
        return true;
    }
    return false;
}

// RFC 822 and its relatives, read as a bag of tokens: weekday, day, month name, year,
// time, zone, in the orders met in practice.
std::optional<std::int64_t> parse_rfc822(std::string_view s)
{
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == ',' || s[pos] == '\t')) ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] != ' ' && s[pos] != ',' && s[pos] != '\t') ++pos;
        if (pos > start) tokens.push_back(s.substr(start, pos - start));
    }
    // "02-Jan-06" (RFC 850) splits into its three parts; "GMT-0100" and tz names such
    // as "America/Port-au-Prince" stay whole.
    std::vector<std::string_view> parts;
    for (const auto token : tokens) {
        if (token.find(':') == std::string_view::npos && token.find('-') != std::string_view::npos &&
            is_digit(token[0])) {
            std::size_t p = 0;
            while (p <= token.size()) {
                std::size_t dash = token.find('-', p);
                if (dash == std::string_view::npos) dash = token.size();
                if (dash > p) parts.push_back(token.substr(p, dash - p));
                p = dash + 1;
            }
        } else {
            parts.push_back(token);
        }
    }

    Fields f;
    bool have_month = false;
    bool month_may_be_weekday = false;  // "mar" is March, and Tuesday in Italian and French
    bool have_day = false;
    bool have_year = false;
    bool have_time = false;
    bool have_zone = false;
    std::optional<bool> pm;  // of the 12-hour clock
    for (std::size_t index = 0; index < parts.size(); ++index) {
        std::string_view t = parts[index];
        if (t.ends_with('.') && t.size() > 1 && is_letter(t[0])) t.remove_suffix(1);
        if (t.find(':') != std::string_view::npos && is_digit(t[0])) {
            if (have_time || !parse_time_token(t, f, have_zone, pm)) return std::nullopt;
            have_time = true;
        } else if (const auto meridiem = have_time ? split_meridiem(t) : std::nullopt) {
            // "PM", or "PM+0100" glued to its zone
            if (pm) return std::nullopt;
            pm = meridiem->pm;
            if (!meridiem->zone.empty()) {
                if (have_zone || !parse_numeric_offset(meridiem->zone, f.offset_seconds)) return std::nullopt;
                have_zone = true;
            }
        } else if ((t[0] == '+' || t[0] == '-') && t.size() > 1) {
            if (have_zone || !parse_numeric_offset(t, f.offset_seconds)) return std::nullopt;
            have_zone = true;
        } else if (is_digit(t[0])) {
            // "16." is a day, as German, Polish and Czech write it.
            const bool ordinal = t.size() > 1 && t.ends_with('.');
            if (ordinal) t.remove_suffix(1);
            unsigned value = 0;
            for (const char c : t) {
                if (!is_digit(c) || value > 100000) return std::nullopt;
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (ordinal) {
                if (have_day || t.size() > 2 || value < 1 || value > 31) return std::nullopt;
                f.day = value;
                have_day = true;
            } else if (t.size() >= 3 && !have_year) {
                f.year = value;
                have_year = true;
            } else if (!have_day && t.size() <= 2 && value >= 1 && value <= 31) {
                f.day = value;
                have_day = true;
            } else if (!have_year && t.size() == 2) {
                f.year = value < 50 ? 2000 + value : 1900 + value;
                have_year = true;
            } else {
                return std::nullopt;
            }
        } else if (const auto month = date_words::month_of(t);
                   month && (!have_month || month_may_be_weekday)) {
            // A second month name: the first was the weekday.
            month_may_be_weekday = !have_month && date_words::is_weekday(t);
            f.month = *month;
            have_month = true;
        } else if (date_words::is_weekday(t)) {
        } else if (t == "(" || t.starts_with('(')) {
            break;  // a trailing comment such as "(UTC)"
        } else if (const auto zone = zone_word(t, have_time, have_time); zone && !have_zone) {
            f.offset_seconds = *zone;
            have_zone = true;
        } else if (!have_zone && t.size() == 1 && is_alpha(t[0])) {
            // A military zone letter: RFC 2822 says to read it as an unknown zone.
            have_zone = true;
        } else if (index == 0 && std::all_of(t.begin(), t.end(), is_letter)) {
            // A weekday in a language the reader does not name.
        } else {
            return std::nullopt;
        }
    }
    if (!have_day || !have_month || !have_year) return std::nullopt;
    if (pm && !apply_meridiem(f, *pm)) return std::nullopt;
    return to_unix(f);
}

}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text)
{
    const std::string_view s = utf8::trim_ascii(text);
    if (s.empty()) return std::nullopt;
    if (s.size() >= 4 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3])) {
        if (s.size() == 4) {
            // W3C-DTF's reduced form "2003": the first day of the year.
            std::size_t pos = 0;
            unsigned year = 0;
            read_digits(s, pos, 4, year);
            return to_unix(Fields{.year = year, .month = 1, .day = 1});
        }
        if (s[4] == '-') {
            if (auto iso = parse_iso(s)) return iso;
        }
    }
    return parse_rfc822(s);
}

}  // namespace vozidero_feed
