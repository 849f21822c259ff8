/*
 * Runs Fluent sources through the whole path from parser to bundle to formatted text, and checks
 * the text together with the errors reported. The fixture's `load` has to come before `format`,
 * because it creates the bundle. Functions, the number formatter and the isolation switch are then
 * set on that bundle by the tests that need them. Two groups at the end test decimal parsing and
 * language tags without the fixture.
 */
#include "zezi_fluent/bundle.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace zezi_fluent {
namespace {

// Unicode isolate marks, opening and closing, which keep the direction of an inserted value from
// disturbing the text around it. They are invisible in output, so the tests spell them out through
// `iso`.
constexpr std::string_view fsi = "\u2068";
constexpr std::string_view pdi = "\u2069";

std::string iso(std::string_view text)
{
    return std::string(fsi) + std::string(text) + std::string(pdi);
}

// GoogleTest makes a new fixture object for each test, so no bundle or error list carries over
// from one test to another.
class Resolve : public ::testing::Test {
protected:
    // Replaces any earlier bundle. A failed ASSERT returns from this function only, so the calling
    // test goes on with a bundle that has no messages. `load_errors` holds what the bundle reports
    // when adding, not syntax errors.
    void load(std::string_view locale, std::string_view source)
    {
        bundle = std::make_unique<FluentBundle>(locale);
        auto parsed = parse_resource(source);
        ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0].message;
        load_errors = bundle->add_resource(std::move(parsed.resource));
    }
    // Clears `errors` first, so the list describes the latest call only. An unknown id and a
    // message without a value both give the same marker text.
    std::string format(std::string_view id, const FluentArgs* args = nullptr)
    {
        errors.clear();
        const ast::Message* message = bundle->get_message(id);
        if (!message || !message->value) return "<missing>";
        return bundle->format_pattern(*message->value, args, errors);
    }
    std::unique_ptr<FluentBundle> bundle;
    std::vector<FormatError> load_errors;
    std::vector<FormatError> errors;
};

TEST_F(Resolve, VariablesAreIsolatedInsideLongerPatterns)
{
    // Isolation marks are added only when the placeable has other content beside it; a pattern
    // that is just one placeable stays bare.
    load("en", "about = About { $app }\nalone = { $app }\n");
    FluentArgs args;
    args.set("app", std::string("Vozidero"));
    EXPECT_EQ(format("about", &args), "About " + iso("Vozidero"));
    EXPECT_EQ(format("alone", &args), "Vozidero");
    bundle->set_use_isolating(false);
    EXPECT_EQ(format("about", &args), "About Vozidero");
}

TEST_F(Resolve, FailedPartsShowPlaceholdersAndReportErrors)
{
    // Each reference fails in its own way: variable, message, term, function, and an attribute
    // missing from the existing message `m`. The fallback text is the reference in braces,
    // isolated like a normal value.
    load("en",
         "a = x { $missing }\nb = x { nope }\nc = x { -nope }\nd = x { NOPE() }\ne = x { m.nope }\nm = M\n");
    struct Case {
        const char* id;
        std::string text;
    };
    const Case cases[] = {
        {"a", "x " + iso("{$missing}")}, {"b", "x " + iso("{nope}")},   {"c", "x " + iso("{-nope}")},
        {"d", "x " + iso("{NOPE()}")},   {"e", "x " + iso("{m.nope}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(format(c.id), c.text);
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST_F(Resolve, MessageAndTermReferences)
{
    load("en",
         "-brand = Vozidero\n    .kind = app\n-thing = { $case ->\n    [gen] of things\n   *[nom] things\n}\n"
         "ref = Use { -brand }\nattr = { -brand.kind ->\n    [app] An app\n   *[other] Other\n}\n"
         "case = All { -thing(case: \"gen\") }\nleak = { -thing }\nmsg = See { ref }\n");
    // Named arguments written at the reference do reach the term, as `case` shows by picking the
    // `gen` variant. Marks nest when a message is inserted into another: `msg` isolates `ref`,
    // which has already isolated the brand.
    EXPECT_EQ(format("ref"), "Use " + iso("Vozidero"));
    EXPECT_EQ(format("attr"), "An app");
    EXPECT_EQ(format("case"), "All " + iso("of things"));
    // A term never sees the caller's arguments.
    FluentArgs args;
    args.set("case", std::string("gen"));
    EXPECT_EQ(format("leak", &args), "things");
    EXPECT_EQ(format("msg"), "See " + iso("Use " + iso("Vozidero")));
}

TEST_F(Resolve, CyclicReferencesStop)
{
    // `a` needs `b` and `b` needs `a`, so resolving must detect the loop. The marker text and an
    // error show that it was cut.
    load("en", "a = x { b }\nb = y { a }\n");
    const std::string text = format("a");
    EXPECT_NE(text.find("{???}"), std::string::npos);
    EXPECT_FALSE(errors.empty());
}

TEST_F(Resolve, ManyPlaceablesAreCapped)
{
    // Each level multiplies by ten, so `l3` would expand 10 + 100 + 1000 = 1110 placeables. None
    // of the references is broken, so the error comes from the cap.
    load("en",
         "l0 = x\nl1 = { l0 }{ l0 }{ l0 }{ l0 }{ l0 }{ l0 }{ l0 }{ l0 }{ l0 }{ l0 }\n"
         "l2 = { l1 }{ l1 }{ l1 }{ l1 }{ l1 }{ l1 }{ l1 }{ l1 }{ l1 }{ l1 }\n"
         "l3 = { l2 }{ l2 }{ l2 }{ l2 }{ l2 }{ l2 }{ l2 }{ l2 }{ l2 }{ l2 }\n");
    const std::string text = format("l3");
    EXPECT_LT(text.size(), 10000u);
    EXPECT_FALSE(errors.empty());
}

TEST_F(Resolve, SelectByPluralCategoryNumberAndText)
{
    // A numeric key matches the exact value, and a category key matches the plural category of the
    // number, with the starred variant as the last resort.
    load("en",
         "n = { $n ->\n    [0] none\n    [one] one item\n   *[other] { $n } items\n}\n"
         "s = { $s ->\n    [a] A\n   *[b] B\n}\n");
    struct Case {
        FluentValue value;
        std::string text;
    };
    // In English, 1 is `one` but 1.00 is `other`, so asking for two fraction digits changes the
    // variant. The text still reads "1", as no number formatter is set here. A string argument has
    // no plural category and takes the default.
    const Case number_cases[] = {
        {FluentNumber{0}, "none"},
        {FluentNumber{1}, "one item"},
        {FluentNumber{2}, iso("2") + " items"},
        {FluentNumber{1, NumberOptions{.minimum_fraction_digits = 2}}, iso("1") + " items"},
        {std::string("two"), iso("two") + " items"},
    };
    for (const auto& c : number_cases) {
        SCOPED_TRACE(c.text);
        FluentArgs args;
        args.set("n", c.value);
        EXPECT_EQ(format("n", &args), c.text);
    }
    FluentArgs args;
    args.set("s", std::string("a"));
    EXPECT_EQ(format("s", &args), "A");
    args.set("s", std::string("zzz"));
    EXPECT_EQ(format("s", &args), "B");
    // A missing selector variable also ends at the default variant.
    EXPECT_EQ(format("s"), "B");
}

TEST_F(Resolve, PluralCategoriesFollowTheLocale)
{
    load("ar",
         "n = { $n ->\n    [zero] zero\n    [two] two\n    [few] few\n    [many] many\n   *[other] "
         "other\n}\n");
    struct Case {
        double n;
        const char* text;
    };
    // Arabic rules look at the last two digits for larger numbers: 3 to 10 is `few` and 11 to 99
    // is `many`, while 100 ends in 00 and is `other`.
    for (const Case c :
         {Case{0, "zero"}, Case{2, "two"}, Case{3, "few"}, Case{11, "many"}, Case{100, "other"}}) {
        SCOPED_TRACE(c.n);
        FluentArgs args;
        args.set("n", FluentNumber{c.n});
        EXPECT_EQ(format("n", &args), c.text);
    }
}

TEST_F(Resolve, FunctionsReceiveArgumentsAndErrorsBecomePlaceholders)
{
    // The expected "3/2/v" is the number of positional arguments, the fraction digits that the
    // literal 2.50 carries along as an option, and the named argument `k`.
    load("en", "f = { ECHO($x, \"lit\", 2.50, k: \"v\") }\ng = a { FAIL() }\n");
    bundle->add_function("ECHO",
                         [](std::span<const FluentValue> positional, const FluentArgs& named) -> FluentValue {
                             std::string out = std::to_string(positional.size());
                             const auto& number = std::get<FluentNumber>(positional[2]);
                             out += "/" + std::to_string(number.options.minimum_fraction_digits.value_or(-1));
                             out += "/" + std::get<std::string>(*named.get("k"));
                             return out;
                         });
    bundle->add_function(
        "FAIL", [](std::span<const FluentValue>, const FluentArgs&) -> FluentValue { return FluentError{}; });
    // The name is already registered, so this call is refused and the first function stays in
    // place, as the result below confirms.
    EXPECT_FALSE(bundle->add_function("ECHO", {}));
    FluentArgs args;
    args.set("x", std::string("X"));
    EXPECT_EQ(format("f", &args), "3/2/v");
    // The placeholder names the function with empty parentheses.
    EXPECT_EQ(format("g"), "a " + iso("{FAIL()}"));
}

TEST_F(Resolve, NumbersUseTheFormatterWhenSet)
{
    load("en", "n = { $n }\n");
    FluentArgs args;
    args.set("n", FluentNumber{2.5});
    EXPECT_EQ(format("n", &args), "2.5");
    // The formatter takes effect at the next format call, without loading the resource again. The
    // cast cuts 2.5 to 2, which makes its output easy to tell from the default.
    bundle->set_number_formatter(
        [](const FluentNumber& number, const FluentBundle&) -> std::optional<std::string> {
            return "#" + std::to_string(static_cast<int>(number.value));
        });
    EXPECT_EQ(format("n", &args), "#2");
}

TEST_F(Resolve, DuplicateIdsKeepTheFirstDefinition)
{
    // Messages and terms each have one repeated id, hence two load errors.
    load("en", "a = first\na = second\n-t = one\n-t = two\n");
    EXPECT_EQ(format("a"), "first");
    EXPECT_EQ(load_errors.size(), 2u);
    // A later resource cannot override either.
    EXPECT_EQ(bundle->add_resource(parse_resource("a = third\n").resource).size(), 1u);
    EXPECT_EQ(format("a"), "first");
}

TEST(ParseDecimal, ReadsTheLiteralSyntaxOnly)
{
    EXPECT_EQ(parse_decimal("2.50"), 2.5);
    EXPECT_EQ(parse_decimal("-7"), -7.0);
    // Magnitude is not a syntax error: 400 zeros exceed the range of a double and give infinity,
    // and a value too small for it gives 0.
    EXPECT_EQ(parse_decimal("1" + std::string(400, '0')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal("0." + std::string(400, '0') + "1"), 0.0);
    // Digits are required on both sides of a point, and the only sign allowed is a minus.
    // Exponents, blanks, hexadecimal and named values are refused.
    for (const char* bad : {"", "-", "1.", ".5", "1e3", "+1", " 1", "0x10", "inf"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_decimal(bad), std::nullopt);
    }
}

TEST(LanguageIdentifier, AcceptsIdentifiersOnly)
{
    struct Case {
        const char* tag;
        bool valid;
        const char* locale;
    };
    // An underscore is accepted but reported as "-". A rejected tag still yields a usable bundle,
    // with the locale "en"; among those rejected are an empty subtag, a Unicode extension and a
    // primary subtag of digits.
    const Case cases[] = {
        {"en", true, "en"},
        {"zh-Hant-TW", true, "zh-Hant-TW"},
        {"en_GB", true, "en-GB"},
        {"es-419", true, "es-419"},
        {"de-CH-1996", true, "de-CH-1996"},
        {"", false, "en"},
        {"e", false, "en"},
        {"not a tag", false, "en"},
        {"en--GB", false, "en"},
        {"en-u-hc-h12", false, "en"},
        {"12", false, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(is_language_identifier(c.tag), c.valid);
        EXPECT_EQ(FluentBundle(c.tag).locale(), c.locale);
    }
}

}  // namespace
}  // namespace zezi_fluent
