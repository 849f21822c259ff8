#include <gtest/gtest.h>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed {
namespace {

TEST(ParseDate, AcceptsTheCommonForms)
{
    constexpr std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
    struct Case {
        const char* text;
        std::int64_t expected;
    };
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

TEST(ParseDate, RejectsNonDates)
{
    for (const char* text :
         {"", "   ", "yesterday", "2024-13-01T00:00:00Z", "2023-02-29", "Tue, 32 Mar 2024 10:00:00 GMT",
          "Tue, 05 Foo 2024 10:00:00 GMT", "2024-03-05T25:00:00Z", "12:00:00", "Mar 2024",
          "Tue, 05 Mar 2024 10:00:00 GMT XYZ", "Tue, 05 Mar 2024 10:00:00 GMT+25",
          "2024-03-05T10:00:00 XYZ"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_date(text), std::nullopt);
    }
}

}  // namespace
}  // namespace vozidero_feed
