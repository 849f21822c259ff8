/*
 * Checks parse_date, which turns the text of a date into seconds since 1970 in UTC, or into no
 * value when the text is no date. The tests run tables of texts against expected results. Many
 * rows spell one and the same instant in different forms and zones, so a wrong offset shows up as
 * a plain difference in seconds. The tests share no state, and each loop names the text at hand in
 * its trace, so a failure points to its row.
 */
#include <gtest/gtest.h>

#include <optional>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed {
namespace {

TEST(ParseDate, AcceptsTheCommonForms)
{
    // The other expected values are derived from this one: 10:20:30 is 37230 seconds into the day,
    // so a date without a time is t - 37230, and a time without seconds is t - 30.
    constexpr std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // A time without a zone is read as UTC. An offset is subtracted from the local time: 11:20:30
    // +0100 and 05:50:30 -04:30 are both 10:20:30 UTC. A two-digit year 24 means 2024, blanks
    // around the text are ignored, and so is a remark in brackets after the zone.
    const Case cases[] = {
        {"Tue, 05 Mar 2024 10:20:30 GMT", t},
        {"Tue, 05 Mar 2024 10:20:30 +0000", t},
        {"Tue, 5 Mar 2024 11:20:30 +0100", t},
        {"Tue, 05 Mar 2024 05:20:30 EST", t},
        {"Tue, 05 Mar 2024 02:20:30 PST", t},
        {"05 Mar 2024 10:20:30 Z", t},
        {"Tuesday, 05-Mar-24 10:20:30 GMT", t},
        {"Tue Mar  5 10:20:30 2024", t},
        {"Tue, 05 March 2024 10:20:30 UT", t},
        {"  Tue,05 Mar 2024 10:20:30 GMT  ", t},
        {"Tue, 05 Mar 2024 10:20 GMT", t - 30},
        {"Tue, 05 Mar 2024 10:20:30", t},
        {"Tue, 05 Mar 2024 10:20:30 +00:00", t},
        {"Tue, 05 Mar 2024 10:20:30 GMT (UTC)", t},
        {"5 Mar 2024", t - 37230},
        {"2024-03-05T10:20:30Z", t},
        {"2024-03-05T10:20:30.123456Z", t},
        {"2024-03-05t10:20:30z", t},
        {"2024-03-05T11:20:30+01:00", t},
        {"2024-03-05T05:50:30-04:30", t},
        {"2024-03-05T11:20:30+0100", t},
        {"2024-03-05 10:20:30", t},
        {"2024-03-05 10:20:30 UTC", t},
        {"2024-03-05T10:20Z", t - 30},
        {"2024-03-05", t - 37230},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"2024-02-29T00:00:00Z", 1709164800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The expected number is wrapped in an optional because 0 and -1 are real results here,
        // the epoch and the second before it, and must not be confused with no date.
        EXPECT_EQ(parse_date(c.text), std::optional<std::int64_t>(c.expected));
    }
}

TEST(ParseDate, ReadsZoneNamesTheTableLacked)
{
    constexpr std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // The sign has two meanings. After GMT or UTC a plus is ahead of UTC, so 12:20:30 GMT+2 is
    // 10:20:30; in the Etc names it is the reverse, so 05:20:30 Etc/GMT+5 is 10:20:30 as well.
    // Minutes count too: 09:19:30 with -01:01 gives the same instant. An unknown name falls back
    // to UTC in these dates that begin with a weekday, whereas RejectsNonDates expects none for an
    // ISO date followed by XYZ.
    const Case cases[] = {
        // European names.
        {"Tue, 05 Mar 2024 11:20:30 MET", t},
        {"Tue, 05 Mar 2024 12:20:30 MEST", t},
        {"Tue, 05 Mar 2024 12:20:30 EET", t},
        {"Tue, 05 Mar 2024 13:20:30 EEST", t},
        {"Tue, 05 Mar 2024 10:20:30 WET", t},
        {"Tue, 05 Mar 2024 11:20:30 WEST", t},
        // The US names without the season letter: standard time.
        {"Tue, 05 Mar 2024 02:20:30 PT", t},
        {"Tue, 05 Mar 2024 03:20:30 MT", t},
        {"Tue, 05 Mar 2024 04:20:30 CT", t},
        {"Tue, 05 Mar 2024 05:20:30 ET", t},
        {"Tue, 05 Mar 2024 06:20:30 AT", t},
        {"Tue, 05 Mar 2024 05:20:30 et", t},
        // GMT or UTC with an offset, and the tz database's fixed zones.
        {"Tue, 05 Mar 2024 09:19:30 GMT-01:01", t},
        {"Tue, 05 Mar 2024 11:20:30 GMT+01:00", t},
        {"Tue, 05 Mar 2024 11:20:30 GMT+0100", t},
        {"Tue, 05 Mar 2024 09:20:30 GMT-0100", t},
        {"Tue, 05 Mar 2024 12:20:30 GMT+2", t},
        {"Tue, 05 Mar 2024 05:20:30 UTC-5", t},
        {"Tue, 05 Mar 2024 10:20:30 Etc/GMT", t},
        {"Tue, 05 Mar 2024 10:20:30 Etc/UTC", t},
        {"Tue, 05 Mar 2024 05:20:30 Etc/GMT+5", t},
        {"Tue, 05 Mar 2024 13:20:30 Etc/GMT-3", t},
        {"Tue, 05 Mar 2024 10:20:30GMT-00:00", t},
        {"2024-03-05T09:19:30 GMT-01:01", t},
        {"2024-03-05T05:20:30 ET", t},
        // Any other name is an unknown zone: UTC.
        {"Tue, 05 Mar 2024 10:20:30 XYZ", t},
        {"Tue, 05 Mar 2024 10:20:30 Europe/Paris", t},
        {"Tue, 05 Mar 2024 10:20:30 America/Port-au-Prince", t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_date(c.text), std::optional<std::int64_t>(c.expected));
    }
}

TEST(ParseDate, ReducedW3cDatesAreTheFirstDayOfTheirYearOrMonth)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The digits are counted strictly: four for the year and, after a hyphen, two for a month from
    // 01 to 12. So "2003-1" and "20031" are no dates rather than guesses, while blanks around the
    // text are allowed. "1970" gives 0, which is a date and not a missing one.
    const Case cases[] = {
        {"2003", 1041379200},       // 2003-01-01T00:00:00Z
        {"2003-12", 1070236800},    // 2003-12-01T00:00:00Z
        {" 2024-02 ", 1706745600},  // 2024-02-01T00:00:00Z
        {"1970", 0},
        {"2003-13", std::nullopt},
        {"2003-00", std::nullopt},
        {"2003-1", std::nullopt},
        {"20031", std::nullopt},
        {"2003-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_date(c.text), c.expected);
    }
}

TEST(ParseDate, ReadsTheTwelveHourClock)
{
    constexpr std::int64_t t = 1702735353;         // 2023-12-16T14:02:33Z
    constexpr std::int64_t midnight = 1702684800;  // 2023-12-16T00:00:00Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Hours run from 1 to 12, where 12 AM is midnight and 12 PM noon, so 13:00 PM and 00:30 AM are
    // no dates. The marker is applied before the zone: 02:02:33 PM +0100 is 14:02:33 local time,
    // hence t - 3600. A marker needs a time, may appear once and may touch a zone offset but no
    // other letters. After an ISO date the hour needs two digits: "2:02:33 PM" fails there but is
    // read after "16 Dec 2023".
    const Case cases[] = {
        {"Sat, Dec 16 2023 02:02:33 PM", t},
        {"Sat, 16 Dec 2023 02:02:33 PM +0100", t - 3600},
        {"Sat, 16 Dec 2023 02:02:33 pm GMT", t},
        {"Sat, 16 Dec 2023 09:02:33 AM EST", t},
        {"Sat, 16 Dec 2023 2:02:33PM", t},
        {"16 Dec 2023 2:02 p.m.", t - 33},
        {"16 Dec 2023 12:00 AM", midnight},
        {"16 Dec 2023 12:30 PM", midnight + 12 * 3600 + 1800},
        {"16 Dec 2023 11:59:59 PM", midnight + 86399},
        {"16 Dec 2023 13:00 PM", std::nullopt},
        {"16 Dec 2023 00:30 AM", std::nullopt},
        {"16 Dec 2023 PM", std::nullopt},
        {"16 Dec 2023 02:02 PM PM", std::nullopt},
        // Glued to its zone, and after an ISO date.
        {"Sat, 16 Dec 2023 2:02:33 PM+0100", t - 3600},
        {"Sat, 16 Dec 2023 2:02:33PM+0100", t - 3600},
        {"Sat, 16 Dec 2023 2:02:33pm-0030", t + 1800},
        {"Sat, 16 Dec 2023 9:02:33 a.m.-0500", t},
        {"16 Dec 2023 2:02 PM+0100 GMT", std::nullopt},
        {"16 Dec 2023 2:02 PMX", std::nullopt},
        {"16 Dec 2023 9:02 AMX", std::nullopt},
        {"16 Dec 2023 2:02 PM+01xx", std::nullopt},
        {"2023-12-16 02:02:33 PM", t},
        {"2023-12-16 2:02:33 PM", std::nullopt},
        {"2023-12-16T02:02:33 pm +01:00", t - 3600},
        {"2023-12-16 12:00 AM", midnight},
        {"2023-12-16 14:02 PM", std::nullopt},
        {"2023-12-16 PM", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_date(c.text), c.expected);
    }
}

TEST(ParseDate, ReadsMonthAndWeekdayNamesOfOtherLanguages)
{
    struct Case {
        const char* text;
        const char* english;  // the same date
    };
    const Case cases[] = {
        // Italian
        {"mer, 16 nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"Mercoled\u00ec, 16 Novembre 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"mar, 15 nov 2022 10:00:00 +0100", "15 Nov 2022 10:00:00 +0100"},
        {"gio, 03 ago 2023 08:00 +0200", "03 Aug 2023 08:00 +0200"},
        {"lun, 01 gen 2024 08:00 +0100", "01 Jan 2024 08:00 +0100"},
        // German
        {"Mi, 16 Nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"Mittwoch, 16. M\u00e4rz 2022 10:00:00 +0100", "16 Mar 2022 10:00:00 +0100"},
        {"Do., 01. Dez. 2022 09:30 +0100", "01 Dec 2022 09:30 +0100"},
        {"So, 07 Mai 2023 12:00:00 +0200", "07 May 2023 12:00:00 +0200"},
        // French
        {"mer., 16 nov. 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"jeudi 1 f\u00e9vrier 2024 10:00:00 +0100", "1 Feb 2024 10:00:00 +0100"},
        {"sam, 12 ao\u00fbt 2023 10:00:00 +0200", "12 Aug 2023 10:00:00 +0200"},
        {"Ven, 01 D\u00c9C 2023 10:00:00 +0100", "01 Dec 2023 10:00:00 +0100"},
        // Spanish
        {"mi\u00e9, 16 nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"s\u00e1b, 05 ene 2019 10:00:00 +0100", "05 Jan 2019 10:00:00 +0100"},
        {"Jueves, 04 Abr 2024 10:00:00 +0200", "04 Apr 2024 10:00:00 +0200"},
        // Portuguese
        {"qua, 16 nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"S\u00e1b, 09 Set 2023 10:00:00 -0300", "09 Sep 2023 10:00:00 -0300"},
        {"sexta-feira, 13 out 2023 10:00:00 -0300", "13 Oct 2023 10:00:00 -0300"},
        {"ter, 05 fev 2024 10:00:00 -0300", "05 Feb 2024 10:00:00 -0300"},
        // Dutch
        {"wo, 16 nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"di, 05 mrt 2024 10:00:00 +0100", "05 Mar 2024 10:00:00 +0100"},
        {"donderdag 30 mei 2024 10:00:00 +0200", "30 May 2024 10:00:00 +0200"},
        // Polish
        {"\u015br, 16 lis 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"\u015aroda, 16 listopada 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"pt, 13 pa\u017a 2023 10:00:00 +0200", "13 Oct 2023 10:00:00 +0200"},
        {"czw, 12 wrze\u015bnia 2024 10:00:00 +0200", "12 Sep 2024 10:00:00 +0200"},
        // Czech
        {"st, 16 lis 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"st\u0159eda 16. listopadu 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"\u00dat, 06. \u00danora 2024 10:00:00 +0100", "06 Feb 2024 10:00:00 +0100"},
        {"p\u00e1 13. \u0159\u00edjna 2023 10:00:00 +0200", "13 Oct 2023 10:00:00 +0200"},
        {"\u010ct, 04. \u010cervence 2024 10:00:00 +0200", "04 Jul 2024 10:00:00 +0200"},
        // Swedish
        {"ons, 16 nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"l\u00f6rdag 12 augusti 2023 10:00:00 +0200", "12 Aug 2023 10:00:00 +0200"},
        {"M\u00e5n, 05 feb 2024 10:00:00 +0100", "05 Feb 2024 10:00:00 +0100"},
        // A weekday the reader cannot name is ignored.
        {"Mercher, 16 Nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
        {"xyz 16 Nov 2022 00:38:15 +0100", "16 Nov 2022 00:38:15 +0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto english = parse_date(c.english);
        // Without this, two texts that both fail to parse would compare equal and the row would
        // pass.
        ASSERT_TRUE(english.has_value());
        EXPECT_EQ(parse_date(c.text), english);
    }
    // A word the reader cannot name elsewhere than first is still no date.
    for (const char* text :
         {"16 xyz Nov 2022 00:38:15 +0100", "Wed, 16 Nov xyz 2022", "Wed xyz, 16 Nov 2022"}) {
        // The unknown word is tolerated only in the place of the weekday. In "Wed xyz, 16 Nov
        // 2022" that place is already taken by "Wed", so the second word makes the whole text no
        // date.
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_date(text), std::nullopt);
    }
}

// Values out of range are refused and not carried over: month 13, day 32, hour 25, an offset of 25
// hours, or 29 February in a year that is not a leap year. A time without a date or a month
// without a day is not completed, and ISO dates may not mix hyphens with slashes. One unknown zone
// name can pass as UTC after a weekday date, but "GMT XYZ" has a word too many.
TEST(ParseDate, RejectsNonDates)
{
    for (const char* text :
         {"", "   ", "yesterday", "2024-13-01T00:00:00Z", "2023-02-29", "Tue, 32 Mar 2024 10:00:00 GMT",
          "Tue, 05 Foo 2024 10:00:00 GMT", "2024-03-05T25:00:00Z", "12:00:00", "Mar 2024",
          "Tue, 05 Mar 2024 10:00:00 GMT XYZ", "Tue, 05 Mar 2024 10:00:00 GMT+25", "2024-03-05T10:00:00 XYZ",
          "2024-03/05", "2024-03/05T10:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_date(text), std::nullopt);
    }
}

}  // namespace
}  // namespace vozidero_feed
