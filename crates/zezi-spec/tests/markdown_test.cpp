/*
 * Checks the inline markdown parser in three ways: fixed inputs with hand-written results, a long
 * run of unclosed brackets, and random inputs compared with the backtracking reference parser.
 * Small builders make the expected runs, whose offsets count bytes of the output text, not of the
 * input. Parsed results from the fixed and random inputs also go through validate_runs, which has
 * its own test at the end for the messages it gives.
 */
#include "zezi_spec/markdown.hpp"

#include <random>

#include <gtest/gtest.h>

#include "markdown_reference.hpp"

namespace {

using zezi_spec::kBoldWeight;
using zezi_spec::kLinkColor;
using zezi_spec::parse_inline_markdown;
using zezi_spec::StyledRun;
using zezi_spec::validate_runs;

StyledRun run(std::size_t start, std::size_t end)
{
    StyledRun r;
    r.start = start;
    r.end = end;
    return r;
}
StyledRun bold(std::size_t start, std::size_t end)
{
    StyledRun r = run(start, end);
    r.weight = kBoldWeight;
    return r;
}
// Takes the run by value and returns the changed copy, so builders can be nested, as in
// italic(bold(0, 1)).
StyledRun italic(StyledRun r)
{
    r.italic = true;
    return r;
}
// Target, colour and underline are set together because the parser gives all three to linked text.
StyledRun link(StyledRun r, std::string target)
{
    r.link = std::move(target);
    r.foreground = kLinkColor;
    r.underline = true;
    return r;
}

struct Case {
    const char* input;
    const char* text;
    std::vector<StyledRun> runs;
};

TEST(InlineMarkdown, ParsesTheDialect)
{
    // Offsets refer to the output: "a ~~b~~" becomes "a b", where b is byte 2.
    StyledRun strike = run(2, 3);
    strike.strikethrough = true;
    // Styled text is cut wherever the style changes, so "**a *b* c**" gives bold 0..2, bold italic
    // 2..3 and bold 3..5. A link target ends at the first closing parenthesis, so "[a](b(c)d)"
    // leaves "d)" as text. Accented letters count as two bytes, which puts "wörld" at 7..13.
    const std::vector<Case> cases = {
        {"plain text", "plain text", {}},
        {"a **b** c", "a b c", {bold(2, 3)}},
        {"***w***", "w", {italic(bold(0, 1))}},
        {"**a *b* c**", "a b c", {bold(0, 2), italic(bold(2, 3)), bold(3, 5)}},
        {"**a", "**a", {}},
        {"_a*", "_a*", {}},
        {"`a*b*`", "a*b*", {[] { StyledRun r = run(0, 4); r.monospace = true; return r; }()}},
        {"\\*a\\*", "*a*", {}},
        {"\\a", "\\a", {}},
        {"~a~", "~a~", {}},
        {"a ~~b~~", "a b", {strike}},
        {"[x](http://a)", "x", {link(run(0, 1), "http://a")}},
        {"[**x**](t)", "x", {link(bold(0, 1), "t")}},
        {"[a](b(c)d)", "ad)", {link(run(0, 1), "b(c")}},
        {"[a] (b)", "[a] (b)", {}},
        {"[`](x)`](y)", "[](x)](y)", {[] { StyledRun r = run(1, 5); r.monospace = true; return r; }()}},
        {"héllo *wörld*", "héllo wörld", {italic(run(7, 13))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_inline_markdown(c.input);
        EXPECT_EQ(parsed.text, c.text);
        EXPECT_EQ(parsed.runs, c.runs);
        EXPECT_EQ(validate_runs(parsed.text, parsed.runs), std::nullopt);
    }
}

TEST(InlineMarkdown, FortyOpenBracketsLeaveOnlyTheInnermostLink)
{
    // Every outer bracket's try fails after the inner link matched; the failed
    // tries are remembered, so this does not retry exponentially.
    const auto parsed = parse_inline_markdown(std::string(40, '[') + "a](b)");
    // The 39 outer brackets stay as text in bytes 0..38, so the linked "a" is at 39..40.
    EXPECT_EQ(parsed.text, std::string(39, '[') + "a");
    EXPECT_EQ(parsed.runs, (std::vector<StyledRun>{link(run(39, 40), "b")}));
}

TEST(InlineMarkdown, AgreesWithTheBacktrackingReadingOnRandomInputs)
{
    // Markers appear whole and in halves, so that joining pieces often gives overlapping, unclosed
    // or escaped spans.
    const std::vector<std::string> pieces = {"*", "**", "_", "__", "`", "~", "~~", "[", "]", "(", ")", "](", "\\",
                                             "\\*", "a", "b", " ", "\xC3\xA9", "x)"};
    // The fixed seed makes each run of the test use the same inputs, so a failure can be repeated.
    std::mt19937 random(23);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        // Lengths run from 0 to 15 pieces, so the empty input is covered too.
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) input += pieces[random() % pieces.size()];
        SCOPED_TRACE(input);
        const auto expected = zezi_spec::reference::parse(input);
        const auto parsed = parse_inline_markdown(input);
        ASSERT_EQ(parsed.text, expected.text);
        ASSERT_EQ(parsed.runs, expected.runs);
        // Parsing drops markers, escapes and link targets but adds nothing, so the text can't
        // outgrow its input.
        ASSERT_LE(parsed.text.size(), input.size());
        ASSERT_EQ(validate_runs(parsed.text, parsed.runs), std::nullopt);
    }
}

TEST(InlineMarkdown, ValidateRunsReportsTheFirstOffence)
{
    const std::string text = "aé b";  // é is bytes 1..2
    struct Check {
        std::vector<StyledRun> runs;
        std::optional<std::string> message;
    };
    // The checks have an order: in the second case, 2 also falls inside é, but the overlap is what
    // gets reported. The first case shows that an empty run such as 3..3 is valid.
    const std::vector<Check> checks = {
        {{run(0, 1), run(3, 3)}, std::nullopt},
        {{run(0, 3), run(2, 4)},
         "run 1 starts at 2 but the previous run ends at 3 — runs must be ascending and non-overlapping"},
        {{run(0, 6)}, "run 0 ends at 6 but the text is 5 bytes"},
        {{run(4, 3)}, "run 0 has an inverted range 4..3"},
        {{run(0, 1), run(2, 4)}, "run 1 range 2..4 splits a multi-byte character"},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.message.value_or("valid"));
        EXPECT_EQ(validate_runs(text, c.runs), c.message);
    }
}

}  // namespace
