/*
 * Checks the conversions between plain strings or numbers and the forms the toolkit works with:
 * separated lists, dialog results, file patterns, launchable links, line breaks, line limits and
 * font names. The tests share no state, so their order does not matter. Most feed literal rows to
 * one function and compare the whole result, so a changed rule shows up as a changed row.
 */
#include <gtest/gtest.h>

#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {
namespace {

using Strings = std::vector<std::string>;

// Null reads as the empty string. Valid UTF-8 passes through byte for byte, while the stray byte
// FF becomes U+FFFD, encoded as EF BF BD.
TEST(TextIn, NullAndInvalidUtf8)
{
    EXPECT_EQ(text_in(nullptr), "");
    EXPECT_EQ(text_in("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literals are split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(text_in("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Lists, UnitsAndLines)
{
    // Empty units are dropped, both between two separators and after the last, so an index into
    // the result need not match the position in the text.
    EXPECT_EQ(split_units("OK\x1F\x1F" "Cancel\x1F"), (Strings{"OK", "Cancel"}));
    EXPECT_EQ(split_units(""), Strings{});
    EXPECT_EQ(split_lines("Small\nMedium\nLarge"), (Strings{"Small", "Medium", "Large"}));
    EXPECT_EQ(split_lines("Small\n\nLarge\n"), (Strings{"Small", "Large"}));
    // Only the line feed separates lines; a carriage return before it stays in the item.
    EXPECT_EQ(split_lines("\nA\r\nB"), (Strings{"A\r", "B"}));
}

TEST(DialogResults, Table)
{
    using O = DialogOutcome;
    struct Case {
        std::size_t buttons;
        O outcome;
        PresentResult expected;
    };
    const PresentResult none{};
    const auto choice = [](std::int32_t v) { return PresentResult{ResultKind::Choice, v, {}}; };
    // Dismissal is a choice only from three buttons on, where it gives index 2. With one or two
    // buttons it gives no choice, and an outcome that has no button does the same.
    const Case cases[] = {
        {0, O::Primary, none},       {0, O::Secondary, none},      {0, O::Dismissed, none},
        {1, O::Primary, choice(0)},  {1, O::Secondary, none},      {1, O::Dismissed, none},
        {2, O::Primary, choice(0)},  {2, O::Secondary, choice(1)}, {2, O::Dismissed, none},
        {3, O::Primary, choice(0)},  {3, O::Secondary, choice(1)}, {3, O::Dismissed, choice(2)},
        {4, O::Dismissed, choice(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons << " buttons, outcome " << int(c.outcome));
        EXPECT_EQ(dialog_result(c.buttons, c.outcome), c.expected);
    }
}

TEST(FileFilters, OpenPatterns)
{
    EXPECT_EQ(open_patterns("Feeds|opml,,xml"), (Strings{"*.opml", "*.xml"}));
    // A filter without "|" adds no pattern; when no pattern is left at all, "*" keeps every file
    // selectable.
    EXPECT_EQ(open_patterns("No extensions"), Strings{"*"});
    EXPECT_EQ(open_patterns(""), Strings{"*"});
    EXPECT_EQ(open_patterns("A|a\x1F" "B|b,c"), (Strings{"*.a", "*.b", "*.c"}));
}

TEST(FileFilters, SaveChoices)
{
    // "Bare" has no extensions, so it is left out instead of becoming a choice without patterns.
    const auto choices = save_choices("OPML|opml\x1F" "Bare\x1F" "Text|txt,md");
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].label, "OPML");
    EXPECT_EQ(choices[0].patterns, Strings{"*.opml"});
    EXPECT_EQ(choices[1].label, "Text");
    EXPECT_EQ(choices[1].patterns, (Strings{"*.txt", "*.md"}));
    const auto any = save_choices("");
    ASSERT_EQ(any.size(), 1u);
    EXPECT_EQ(any[0].label, "Any");
    EXPECT_EQ(any[0].patterns, Strings{"*"});
}

TEST(OpenUri, OnlyWebAndMailLinksLaunch)
{
    // The scheme matches in either case, but needs something after it: a host for web links, an
    // address for mail.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a", true}, {"http://example.org", true},   {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:someone@example.org", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ftp://example.org", false},    {"https:///path-only", false},  {"https:", false},
        {"mailto:", false},              {"example.org", false},         {"", false},
        {"smb://host/share", false},
    };
    for (auto [uri, allowed] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(uri_allowed_for_launch(uri), allowed);
    }
}

TEST(TextArea, LineBreaksBecomeLineFeeds)
{
    // Each CR, LF and VT becomes one line feed of its own, so CR LF turns into two.
    EXPECT_EQ(normalise_line_breaks("a\r\nb\rc\vd\n"), "a\n\nb\nc\nd\n");
}

TEST(LineLimit, OnlyTheParagraphsAndCharactersThatCanShowAreKept)
{
    const std::string full(kCharactersPerLine * 2, 'x');
    const std::string wide = full + "y";
    // One character over a single line's limit: the cut must fall between the two accents and not
    // inside the bytes of one.
    const std::string accents = std::string(kCharactersPerLine - 1, 'a') + "\u00e9\u00e9";  // two bytes each
    struct Case {
        const char* name;
        std::string text;
        int lines;
        std::string shown;
    };
    const Case cases[] = {
        {"no limit", "a\nb\nc", 0, "a\nb\nc"},
        {"a negative limit is none", wide, -1, wide},
        {"short", "Harbour news", 2, "Harbour news"},
        {"empty", "", 1, ""},
        {"as many paragraphs as lines", "a\nb", 2, "a\nb"},
        {"a paragraph more", "a\nb\nc", 2, "a\nb\u2026"},
        {"carriage return", "a\rb", 1, "a\u2026"},
        {"CR LF", "a\r\nb\r\nc", 2, "a\r\nb\u2026"},
        {"paragraph separator", "a\u2029b", 1, "a\u2026"},
        {"a line separator stays inside its paragraph", "a\u2028b", 1, "a\u2028b"},
        {"a last line break alone", "a\n", 1, "a"},
        {"a break first", "\nb", 1, "\u2026"},
        {"every character that fits", full, 2, full},
        {"one character more", wide, 2, full + "\u2026"},
        {"characters, not bytes", accents, 1, std::string(kCharactersPerLine - 1, 'a') + "\u00e9\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shown text has to be a fixed point. A full text plus its ellipsis is again one
        // character too long, so it is cut at the same place and gets the same ellipsis.
        EXPECT_EQ(text_for_lines(c.text, c.lines), c.shown);
        // What was cut is shown again unchanged: a label restyled keeps its text.
        EXPECT_EQ(text_for_lines(c.shown, c.lines), c.shown);
    }
}

TEST(LineLimit, AHugeTextKeepsOnlyItsStart)
{
    const std::string huge(1 << 20, 'w');
    const LineCut cut = cut_for_lines(huge, 4);
    // The cut is a length plus a flag that something was left out; each "w" is one byte, so bytes
    // and characters agree here.
    EXPECT_EQ(cut, (LineCut{4 * kCharactersPerLine, true}));
}

TEST(FontList, NamesAndWeights)
{
    // Both separator characters turn into spaces, as either would break up a list that uses them
    // between names.
    EXPECT_EQ(clean_font_name("Odd\x1E" "Name\x1F"), "Odd Name ");
    // Weights round to the nearest hundred, halves upwards, and are then held within 100 to 900:
    // 349 gives 300, 350 gives 400, and 950 would give 1000 but stops at 900.
    const std::pair<int, int> weights[] = {{400, 400}, {349, 300}, {350, 400}, {0, 100}, {40, 100},
                                           {1000, 900}, {950, 900}, {651, 700}};
    for (auto [in, out] : weights) {
        SCOPED_TRACE(in);
        EXPECT_EQ(round_font_weight(in), out);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
