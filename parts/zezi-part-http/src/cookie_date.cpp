// HTTP-date parsing (RFC 7231, section 7.1.1.1): the preferred IMF-fixdate and
// the two obsolete forms a recipient must still accept. Day and month names are
// matched without regard to letter case; the day name is not checked against
// the date, as is usual among recipients.

#include "zezi_part_http/cookie.hpp"

#include <array>

#include "ascii.hpp"

namespace zezi_http {
namespace {

constexpr std::array<std::string_view, 7> short_days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_days = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step consumes exactly what it matches or fails.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    // Text shorter than expected fails, since substr then returns less than the full length. A
    // failed match consumes nothing, which lets one_of and asctime_date try another choice at the
    // same place.
    bool literal(std::string_view expected)
    {
        if (!ascii_iequals(m_text.substr(0, expected.size()), expected)) return false;
        m_text.remove_prefix(expected.size());
        return true;
    }

    // The index counts from 0, so callers add 1 for a month. It may be null when only the match
    // matters, as for day names.
    template <std::size_t N>
    bool one_of(std::array<std::string_view, N> const& names, int* index = nullptr)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                if (index) *index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // Takes exactly count digits and leaves further ones for the next step. On failure the cursor
    // stays put, though value may have been overwritten.
    bool digits(std::size_t count, int& value)
    {
        if (m_text.size() < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char const c = m_text[i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        m_text.remove_prefix(count);
        return true;
    }

    bool time_of_day(int& hour, int& minute, int& second)
    {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
    }

    bool at_end() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

// Date parts as read from the text; their ranges are checked later, in to_instant.
struct Fields {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Accepts for example "Sun, 06 Nov 1994 08:49:37 GMT". The && chain runs the steps strictly from
// left to right, and at_end refuses trailing text.
std::optional<Fields> imf_fixdate(std::string_view text)
{
    Scanner s(text);
    Fields f;
    int month = 0;
    if (s.one_of(short_days) && s.literal(", ") && s.digits(2, f.day) && s.literal(" ") && s.one_of(months, &month) &&
        s.literal(" ") && s.digits(4, f.year) && s.literal(" ") && s.time_of_day(f.hour, f.minute, f.second) &&
        s.literal(" GMT") && s.at_end()) {
        f.month = month + 1;
        return f;
    }
    return std::nullopt;
}

// Accepts for example "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<Fields> rfc850_date(std::string_view text, int current_year)
{
    Scanner s(text);
    Fields f;
    int month = 0;
    int year = 0;
    if (s.one_of(long_days) && s.literal(", ") && s.digits(2, f.day) && s.literal("-") && s.one_of(months, &month) &&
        s.literal("-") && s.digits(2, year) && s.literal(" ") && s.time_of_day(f.hour, f.minute, f.second) &&
        s.literal(" GMT") && s.at_end()) {
        f.month = month + 1;
        // The two digits are placed in the current century, then moved back 100 years if that lies
        // more than 50 years ahead. In 2024, "94" becomes 2094 and then 1994, while "70" stays
        // 2070.
        f.year = current_year - current_year % 100 + year;
        if (f.year > current_year + 50) f.year -= 100;
        return f;
    }
    return std::nullopt;
}

// Accepts for example "Sun Nov  6 08:49:37 1994", which names no zone and is read as UTC like the
// other forms.
std::optional<Fields> asctime_date(std::string_view text)
{
    Scanner s(text);
    Fields f;
    int month = 0;
    if (!(s.one_of(short_days) && s.literal(" ") && s.one_of(months, &month) && s.literal(" "))) return std::nullopt;
    // A one-digit day is padded with a second space; otherwise two digits follow at once. If the
    // space matches but no digit comes after it, the two-digit attempt fails at the same place and
    // the text is refused.
    if (!s.literal(" ") || !s.digits(1, f.day)) {
        if (!s.digits(2, f.day)) return std::nullopt;
    }
    if (s.literal(" ") && s.time_of_day(f.hour, f.minute, f.second) && s.literal(" ") && s.digits(4, f.year) &&
        s.at_end()) {
        f.month = month + 1;
        return f;
    }
    return std::nullopt;
}

std::optional<CookieInstant> to_instant(Fields const& f)
{
    using namespace std::chrono;
    // Building the date does not check it; an impossible one such as 31 February is caught by ok()
    // below.
    year_month_day const date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
    // A leap second (60) is allowed by the grammar and counts into the next minute.
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    // Plain addition carries over, so 23:59:60 gives 00:00:00 of the next day.
    auto const at = sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
    return CookieInstant{duration_cast<CookieDuration>(at.time_since_epoch())};
}

}  // namespace

std::optional<CookieInstant> parse_http_date(std::string_view text, CookieInstant now)
{
    using namespace std::chrono;
    // Needed only to complete the two-digit year of the RFC 850 form.
    int const current_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
    std::optional<Fields> fields = imf_fixdate(text);
    if (!fields) fields = rfc850_date(text, current_year);
    if (!fields) fields = asctime_date(text);
    if (!fields) return std::nullopt;
    return to_instant(*fields);
}

}  // namespace zezi_http
