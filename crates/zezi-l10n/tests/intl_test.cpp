/*
 * Checks how numbers, dates and times are written in messages, mostly by formatting a one-message
 * catalogue and comparing the final text. number_text passes through render, which loads the
 * catalogue, formats message "m" and removes isolate marks, so expected strings hold only the
 * locale's own characters. The datetime tests also call datetime_function directly to see the
 * value it builds or hands back. Tables of cases carry most of the rules, and SCOPED_TRACE names
 * the failing row.
 */
#include "zezi_l10n/intl.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "zezi_l10n/catalogs.hpp"
#include "zezi_l10n/message.hpp"

namespace zezi_l10n {
namespace {

using zezi_fluent::FluentArgs;
using zezi_fluent::FluentBundle;
using zezi_fluent::FluentNumber;
using zezi_fluent::FluentValue;
using zezi_fluent::NumberOptions;
using zezi_fluent::NumberStyle;

// Times are zone-less and shown in UTC whatever the process's zone says; the tests
// pin a zone far from UTC to prove it.
class PinnedZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "America/Los_Angeles", 1);
        // tzset makes the C library take up the changed TZ; without it a zone read earlier could
        // stay in use.
        tzset();
    }
};

// Formats `source`'s message "m" in a bundle made the way catalogues make them.
std::string render(std::string_view locale, std::string_view source, const FluentArgs& args = {})
{
    const CatalogEntry entry{locale, source};
    BundleMap map = load_catalogs(std::span(&entry, 1));
    FluentBundle& bundle = *map.begin()->second;
    const auto* message = bundle.get_message("m");
    EXPECT_NE(message, nullptr);
    if (!message) return {};
    std::vector<zezi_fluent::FormatError> errors;
    return strip_bidi_isolates(bundle.format_pattern(*message->value, &args, errors));
}

std::string number_text(std::string_view locale, double value, NumberOptions options = {})
{
    FluentArgs args;
    args.set("n", FluentNumber{value, options});
    return render(locale, "m = { $n }\n", args);
}

TEST(NumberFormatter, RoundsPadsAndGroups)
{
    struct Case {
        const char* name;
        double value;
        NumberOptions options;
        const char* text;
    };
    // Without options at most three fraction digits are kept and trailing zeros go, so 999.9996
    // rounds to 1000.000 and shows as "1,000". Ties go to the even digit: 2.5 gives 2 and 3.5
    // gives 4. The tie is judged on decimal digits: 0.0125 is stored slightly above its written
    // value, yet two significant digits give "0.012". Percent multiplies by 100 first and keeps no
    // fraction by default, so 0.256 is 25.6 and then "26%".
    const Case cases[] = {
        {"default three fraction digits", 1234.5678, {}, "1,234.568"},
        {"grouping off", 1234.5678, {.use_grouping = false}, "1234.568"},
        {"min fraction pads", 1, {.minimum_fraction_digits = 2}, "1.00"},
        {"trailing zeros removed", 2.50, {}, "2.5"},
        {"half even down", 2.5, {.maximum_fraction_digits = 0}, "2"},
        {"half even up", 3.5, {.maximum_fraction_digits = 0}, "4"},
        {"half even at fraction", 0.125, {.maximum_fraction_digits = 2}, "0.12"},
        {"above half rounds up", 0.1251, {.maximum_fraction_digits = 2}, "0.13"},
        {"carry into new digit", 999.9996, {}, "1,000"},
        {"rounds to zero", 0.0004, {}, "0"},
        {"negative", -1234.5, {}, "-1,234.5"},
        {"max significant", 123456, {.maximum_significant_digits = 2}, "120,000"},
        {"max significant half even", 0.0125, {.maximum_significant_digits = 2}, "0.012"},
        {"min significant", 1.5, {.minimum_significant_digits = 4}, "1.500"},
        {"min integer digits", 7, {.minimum_integer_digits = 3}, "007"},
        {"large", 1e21, {}, "1,000,000,000,000,000,000,000"},
        {"small below rounding", 1e-7, {.maximum_fraction_digits = 10}, "0.0000001"},
        {"percent", 0.256, {.style = NumberStyle::Percent}, "26%"},
        {"percent with fraction",
         0.2567,
         {.style = NumberStyle::Percent, .maximum_fraction_digits = 1},
         "25.7%"},
        {"currency is plain decimal", 3.5, {.style = NumberStyle::Currency, .currency = "EUR"}, "3.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(number_text("en", c.value, c.options), c.text);
    }
}

TEST(NumberFormatter, FollowsTheLocale)
{
    struct Case {
        const char* locale;
        double value;
        NumberOptions options;
        const char* text;
    };
    // French groups with U+202F. Arabic uses its own digits and separators, and a negative number
    // gets U+061C before the minus sign. An invalid tag falls back to English formats.
    const Case cases[] = {
        {"de", 1234.5, {}, "1.234,5"},
        {"fr", 1234.5, {}, "1\u202F234,5"},
        {"ar", 1234.5, {}, "\u0661\u066C\u0662\u0663\u0664\u066B\u0665"},
        {"ar", -3, {}, "\u061C-\u0663"},
        {"ar", 0.256, {.style = NumberStyle::Percent}, "\u0662\u0666\u066A"},
        {"ar", 7, {.minimum_fraction_digits = 2}, "\u0667\u066B\u0660\u0660"},
        {"not a tag!", 1234.5, {}, "1,234.5"},
        {"de", 0.256, {.style = NumberStyle::Percent}, "26%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
        EXPECT_EQ(number_text(c.locale, c.value, c.options), c.text);
    }
}

// Infinity and NaN have no digits to group or round, so the plain text of the value is expected.
TEST(NumberFormatter, NonFiniteValuesUseTheDefaultText)
{
    EXPECT_EQ(number_text("en", std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(number_text("en", std::nan("")), "nan");
}

TEST(NumberFunction, AcceptsNumbersAndDecimalTextsWithOptions)
{
    struct Case {
        const char* source;
        const char* text;
    };
    // A literal keeps the fraction digits it was written with, an argument does not: 0.256 as a
    // literal gives "25.600%", while $p with the same value gives "26%". A decimal text is parsed
    // to a plain number, so "2.50" becomes 2.5. Text that is no number, a missing argument and a
    // date all end as the "{NUMBER()}" placeholder.
    const Case cases[] = {
        {"m = { NUMBER(\"2.50\") }\n", "2.5"},
        {"m = { NUMBER($n) }\n", "1,234.568"},
        {"m = { NUMBER($n, useGrouping: \"false\") }\n", "1234.568"},
        {"m = { NUMBER($n, maximumFractionDigits: 1) }\n", "1,234.6"},
        {"m = { NUMBER(1, minimumFractionDigits: 2) }\n", "1.00"},
        {"m = { NUMBER($p, style: \"percent\") }\n", "26%"},
        {"m = { NUMBER(0.256, style: \"percent\") }\n", "25.600%"},
        {"m = { NUMBER(7, minimumIntegerDigits: 2) }\n", "07"},
        {"m = { NUMBER(123456, maximumSignificantDigits: 1) }\n", "100,000"},
        {"m = { NUMBER(\"abc\") }\n", "{NUMBER()}"},
        {"m = { NUMBER() }\n", "{NUMBER()}"},
        {"m = { NUMBER($date) }\n", "{NUMBER()}"},
        {"m = { 1.50 }\n", "1.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        FluentArgs args;
        args.set("n", FluentNumber{1234.5678, {}});
        args.set("p", FluentNumber{0.256, {}});
        args.set("date", datetime_function(std::vector<FluentValue>{std::string("07:08")}, {}));
        EXPECT_EQ(render("en", c.source, args), c.text);
    }
}

TEST_F(PinnedZone, DatetimeRendersStylesInUtc)
{
    struct Case {
        const char* source;
        FluentValue value;
        const char* text;
    };
    // In the pinned zone second 0 falls on the afternoon of Dec 31, 1969, so a local conversion
    // would show at once. 1714979289 is 2024-05-06 07:08:09 in UTC. A day past the month's end
    // rolls over: February 2024 has 29 days, so the 31st becomes Mar 2. An unknown style leaves
    // the default in place. With both styles "none" the value comes out in numeric form, with
    // seconds in the row whose input had them.
    const Case cases[] = {
        {"m = { DATETIME($v) }\n", FluentNumber{0, {}}, "Jan 1, 1970, 12:00\u202FAM"},
        {"m = { DATETIME($v, timeStyle: \"medium\") }\n", FluentNumber{-1, {}},
         "Dec 31, 1969, 11:59:59\u202FPM"},
        {"m = { DATETIME($v, dateStyle: \"long\", timeStyle: \"long\") }\n", FluentNumber{1714979289, {}},
         "May 6, 2024 at 7:08:09\u202FAM"},
        {"m = { DATETIME($v, dateStyle: \"full\", timeStyle: \"none\") }\n", FluentNumber{1714979289, {}},
         "May 6, 2024"},
        {"m = { DATETIME($v, dateStyle: \"short\") }\n", std::string("2024-05-06T07:08:09"),
         "5/6/24, 7:08\u202FAM"},
        {"m = { DATETIME($v) }\n", std::string("2024-05-06 07:08"), "May 6, 2024, 7:08\u202FAM"},
        {"m = { DATETIME($v) }\n", std::string("2024-05-06"), "May 6, 2024"},
        {"m = { DATETIME($v) }\n", std::string("07:08"), "7:08\u202FAM"},
        {"m = { DATETIME($v, dateStyle: \"bogus\") }\n", std::string("2024-05-06"), "May 6, 2024"},
        {"m = { DATETIME($v) }\n", std::string("2024-02-31"), "Mar 2, 2024"},
        {"m = { DATETIME($v) }\n", std::string("0800-03-01"), "Mar 1, 800"},
        {"m = { DATETIME($v, dateStyle: \"none\", timeStyle: \"none\") }\n", std::string("2024-05-06T07:08"),
         "2024-05-06 07:08"},
        {"m = { DATETIME($v, dateStyle: \"none\", timeStyle: \"none\") }\n", std::string("07:08:09"),
         "07:08:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + std::string(" ") + c.text);
        FluentArgs args;
        args.set("v", c.value);
        EXPECT_EQ(render("en", c.source, args), c.text);
    }
}

TEST_F(PinnedZone, DatetimeFollowsTheLocale)
{
    FluentArgs args;
    args.set("v", std::string("2024-05-06T07:08:09"));
    EXPECT_EQ(render("de", "m = { DATETIME($v, dateStyle: \"long\", timeStyle: \"medium\") }\n", args),
              "6. Mai 2024 um 07:08:09");
    EXPECT_EQ(render("ja", "m = { DATETIME($v, dateStyle: \"long\", timeStyle: \"none\") }\n", args),
              "2024年5月6日");
    // The U+200F marks are part of the locale's date pattern and stay, since only the two isolate
    // characters are stripped.
    EXPECT_EQ(render("ar", "m = { DATETIME($v, dateStyle: \"short\", timeStyle: \"none\") }\n", args),
              "\u0666\u200F/\u0665\u200F/\u0662\u0660\u0662\u0664");
}

TEST(DatetimeFunction, RejectedInputIsReturnedUnchanged)
{
    // Fields need their full width, so "2024-5-6" and "1:02" fail; hour 24, minute 60 and months 0
    // and 13 are out of range. "2024-02-31T25:00" fails for its hour, as that day alone would roll
    // over.
    for (const char* text : {"2024-5-6", "24:00", "2024-02-31T25:00", "2024-13-01", "2024-00-10", "12:60",
                             "1:02", "07:08:09:10", "hello", "2024-05-06T", "", "20240-05-06"}) {
        SCOPED_TRACE(text);
        const FluentValue value = datetime_function(std::vector<FluentValue>{std::string(text)}, {});
        EXPECT_EQ(std::get<std::string>(value), text);
        FluentArgs args;
        args.set("v", std::string(text));
        EXPECT_EQ(render("en", "m = { DATETIME($v) }\n", args), text);
    }
    const FluentValue inf = datetime_function(std::vector<FluentValue>{FluentNumber{INFINITY, {}}}, {});
    // A number that is no usable count of seconds comes back as the same number, whereas a call
    // without arguments gives the error placeholder.
    EXPECT_EQ(std::get<FluentNumber>(inf).value, INFINITY);
    EXPECT_EQ(render("en", "m = { DATETIME() }\n"), "{DATETIME()}");
}

TEST(DatetimeFunction, BuildsTheValue)
{
    struct Case {
        FluentValue input;
        FluentDateTime expected;
    };
    // Fractions of a second are cut toward zero, so -0.9 is second 0, while -1 is 23:59:59 of the
    // day before. 951782400 is 11016 days after the epoch, the leap day of 2000. A part absent
    // from the input gets no value and style_omitted, which is why a date alone shows no time.
    const Case cases[] = {
        {FluentNumber{0, {}}, {DatePart{1970, 1, 1}, TimePart{0, 0, 0}, style_medium, style_short}},
        {FluentNumber{-1, {}}, {DatePart{1969, 12, 31}, TimePart{23, 59, 59}, style_medium, style_short}},
        {FluentNumber{-0.9, {}}, {DatePart{1970, 1, 1}, TimePart{0, 0, 0}, style_medium, style_short}},
        {FluentNumber{951782400, {}}, {DatePart{2000, 2, 29}, TimePart{0, 0, 0}, style_medium, style_short}},
        {std::string("2024-05-06"), {DatePart{2024, 5, 6}, std::nullopt, style_medium, style_omitted}},
        {std::string("07:08"), {std::nullopt, TimePart{7, 8, 0}, style_omitted, style_short}},
        {std::string("2024-05-06T07:08:09"),
         {DatePart{2024, 5, 6}, TimePart{7, 8, 9}, style_medium, style_short}},
        {std::string("2024-05-06 07:08:09"),
         {DatePart{2024, 5, 6}, TimePart{7, 8, 9}, style_medium, style_short}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.debug());
        const FluentValue value = datetime_function(std::span(&c.input, 1), {});
        const auto& custom = std::get<std::shared_ptr<const zezi_fluent::FluentCustom>>(value);
        EXPECT_TRUE(custom->equals(c.expected)) << custom->debug();
    }
    // A count of seconds beyond any representable year stays the number it was.
    const FluentValue huge = datetime_function(std::vector<FluentValue>{FluentNumber{1e300, {}}}, {});
    EXPECT_EQ(std::get<FluentNumber>(huge).value, 1e300);
}

TEST(DatetimeFunction, DebugTextNamesTheFields)
{
    const FluentDateTime value{DatePart{2024, 5, 6}, std::nullopt, style_medium, style_omitted};
    // Absent parts print as None, and style_omitted shows as 255.
    EXPECT_EQ(value.debug(),
              "FluentDateTime { date: Some((2024, 5, 6)), time: None, date_style: 1, time_style: 255 }");
    const FluentDateTime copy = value;
    EXPECT_EQ(copy, value);
}

}  // namespace
}  // namespace zezi_l10n
