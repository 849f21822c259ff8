// The text repairs: entity decoding, C1 repair, tag removal, white-space folding and
// the display title of untitled entries.

#include <gtest/gtest.h>

#include "vozidero_feed/convert.hpp"

namespace vozidero_feed {
namespace {

// Checks the text functions one by one with tables of input and expected output, from entity
// decoding and C1 repair up to clean_text, and then display_title, which relies on cleaned text.
// The tables pin down the limits of each function: what is converted, and what has to come back
// unchanged. Lengths count characters and not bytes, which the title cuts depend on.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(CleanText, Table)
{
    // Entities are decoded once and before tags are removed: "&lt;b&gt;" turns into a tag and
    // disappears, while "&amp;lt;" ends as the text "&lt;". A "<" followed by a space is text, but
    // "<y" opens a tag, and an unclosed tag runs to the end, so "x &lt;y" leaves "x". A removed
    // tag leaves white space that is folded, hence "One Two". The "a\x01" literal is split because
    // the escape would otherwise swallow the "b".
    const TextCase cases[] = {
        {"  Hello&amp;nbsp;World  ", "Hello&nbsp;World"},
        {"&lt;b&gt;Bold&lt;/b&gt; news", "Bold news"},
        {"<p>One</p><p>Two</p>", "One Two"},
        {"a <b>b</b> c", "a b c"},
        {"x < y", "x < y"},
        {"Intro <a href=", "Intro"},
        {"x &lt;y", "x"},
        {"&amp;lt;", "&lt;"},
        // Beyond the basic table: comments, Unicode white space, C1 repair.
        {"a<!-- note -->b", "a b"},
        {"\u00a0\u2003a\u3000\u3000b\u2029", "a b"},
        {"caf\u00e9 \u0093quoted\u0094", "caf\u00e9 \u201cquoted\u201d"},
        {"<br/>", ""},
        {"a\x01"
         "b",
         "a\x01"
         "b"},
        {"", ""},
        // The text of script and style elements is no text of the page.
        {"Before script.<script>document.body.innerHTML='SCRIPT RAN'</script> After script.",
         "Before script. After script."},
        {"a<SCRIPT type=\"text/javascript\">if (x < y) run();</Script >b", "a b"},
        {"<style>p { color: red }</style>Styled", "Styled"},
        {"&lt;style&gt;p{}&lt;/style&gt;Escaped", "Escaped"},
        {"a<script>never closed", "a"},
        {"<scripts>kept</scripts> <styles/>too", "kept too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_text(c.input), c.expected);
    }
}

TEST(DecodeEntities, Table)
{
    // A reference that cannot be decoded stays exactly as written, so no text is lost: surrogates,
    // numbers above 1114111, unknown names and a missing ";". Names are case-sensitive, and
    // numbers may carry a plus sign. In "&#0008217;" the ";" stands nine bytes after the "&" and
    // is accepted; one more zero puts it at ten and the text is left alone.
    const TextCase cases[] = {
        {"&#8217;", "\u2019"},
        {"&#x2019;", "\u2019"},
        {"&#X2019;", "\u2019"},
        {"&rsquo;", "\u2019"},
        {"&#150;", "\u2013"},  // through windows-1252
        {"&#x80;", "\u20ac"},
        {"&#x81;", "\u0081"},  // undefined in windows-1252: unchanged
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        // The ";" may stand at most nine bytes after the "&".
        {"&#1114111;", "\U0010FFFF"},
        {"&#0008217;", "\u2019"},
        {"&#00008217;", "&#00008217;"},
        {"&amp", "&amp"},
        {"&hearts;", "&hearts;"},
        {"&AMP;", "&AMP;"},
        {"&#+65;", "A"},
        {"&#x+41;", "A"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&toolongname;", "&toolongname;"},  // the name exceeds 8 bytes
        {"&a &amp;", "&a &"},                // a later "&" still starts a reference
        {"&&lt;", "&<"},
        {"&nbsp;&ensp;&emsp;&thinsp;", "    "},
        {"&hellip;&mdash;&euro;&ne;&frac12;", "\u2026\u2014\u20ac\u2260\u00bd"},
        {"no entities", "no entities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_entities(c.input), c.expected);
    }
}

TEST(DecodeEntities, AllNamedReferences)
{
    // Letter case separates some names: prime from Prime and dagger from Dagger give different
    // characters.
    const TextCase cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&rsquo;&lsquo;&rdquo;&ldquo;&sbquo;&bdquo;", "\u2019\u2018\u201d\u201c\u201a\u201e"},
        {"&prime;&Prime;", "\u2032\u2033"},
        {"&mdash;&ndash;&minus;&hyphen;", "\u2014\u2013\u2212\u2010"},
        {"&hellip;&bull;&middot;", "\u2026\u2022\u00b7"},
        {"&copy;&reg;&trade;&deg;", "\u00a9\u00ae\u2122\u00b0"},
        {"&laquo;&raquo;", "\u00ab\u00bb"},
        {"&times;&divide;&frac12;&frac14;", "\u00d7\u00f7\u00bd\u00bc"},
        {"&euro;&pound;&yen;&cent;", "\u20ac\u00a3\u00a5\u00a2"},
        {"&sect;&para;&dagger;&Dagger;&permil;", "\u00a7\u00b6\u2020\u2021\u2030"},
        {"&larr;&rarr;&harr;&darr;&uarr;", "\u2190\u2192\u2194\u2193\u2191"},
        {"&ne;&le;&ge;", "\u2260\u2264\u2265"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_entities(c.input), c.expected);
    }
}

TEST(MapC1Controls, UsesWindows1252)
{
    // The input is text that already holds code points U+0080 to U+009F, not raw windows-1252
    // bytes. U+0092 becomes U+2019, as byte 92 would in that encoding. The five positions without
    // a character there pass through unchanged.
    const TextCase cases[] = {
        {"\u0080", "\u20ac"},
        {"\u0085", "\u2026"},
        {"\u0092", "\u2019"},
        {"\u0096", "\u2013"},
        {"\u009f", "\u0178"},
        {"\u0081\u008d\u008f\u0090\u009d", "\u0081\u008d\u008f\u0090\u009d"},
        {"plain \u00e9\u4e16", "plain \u00e9\u4e16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(map_c1_controls(c.input), c.expected);
    }
}

TEST(FirstChars, CountsScalarValues)
{
    // The second argument counts code points: two characters of this string are three bytes, and
    // the emoji is one character of four bytes. A count beyond the end returns the whole text.
    EXPECT_EQ(first_chars("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(first_chars("\U0001F600x", 1), "\U0001F600");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("ab", 0), "");
}

// Gives a draft whose title can come only from the summary. If that gave nothing, the result would
// be the guid "g" and the case would fail visibly.
ArticleDraft untitled(std::optional<std::string> summary)
{
    ArticleDraft draft;
    draft.guid = "g";
    draft.summary = std::move(summary);
    return draft;
}

TEST(DisplayTitle, CutsLongTexts)
{
    const std::string x100(100, 'x');
    const std::string y200(200, 'y');
    struct Case {
        const char* name;
        std::string summary;
        std::string expected;
    };
    // A text of up to 120 characters stays whole. A longer one is cut at the last space among the
    // first 120, if enough text precedes it: 75 characters do in the last row, 10 do not in "space
    // too early", which is cut at 120 instead. The row counted in characters has 121 of them in
    // 123 bytes, so it loses just one.
    const Case cases[] = {
        // The last space among the first 120 characters has 106 before it: cut there and
        // drop the trailing punctuation.
        {"cut at last space", x100 + ", end. " + y200, x100 + ", end\u2026"},
        {"no space", std::string(300, 'z'), std::string(120, 'z') + "\u2026"},
        {"space too early", std::string(10, 'a') + " " + std::string(289, 'b'),
         std::string(10, 'a') + " " + std::string(109, 'b') + "\u2026"},
        {"exactly 120", std::string(120, 'q'), std::string(120, 'q')},
        {"121 counted in characters", std::string(119, 'q') + "\u00e9\u00e9",
         std::string(119, 'q') + "\u00e9\u2026"},
        {"cleaned first", "<p>" + std::string(10, 'c') + "</p>", std::string(10, 'c')},
        {"trailing punctuation run", std::string(70, 'p') + " ;:., " + std::string(200, 'r'),
         std::string(70, 'p') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_title(untitled(c.summary)), c.expected);
    }
}

TEST(DisplayTitle, FallsBack)
{
    // One draft is changed step by step, so each check depends on the assignments before it and
    // the steps cannot be reordered.
    ArticleDraft draft;
    draft.guid = "guid-1";
    draft.title = "  Trimmed title \n";
    EXPECT_EQ(display_title(draft), "Trimmed title");

    // A title of white space counts as missing. It stays in place for the rest of the test, so
    // every later result comes from a fallback.
    draft.title = "   ";
    draft.content_html = "<p>From <b>content</b></p>";
    EXPECT_EQ(display_title(draft), "From content");

    // The content is still set here, which shows that the summary goes before it.
    draft.summary = "From summary";
    EXPECT_EQ(display_title(draft), "From summary");

    // Both texts must go before the address gets its turn; the guid is the last resort after that.
    draft.summary.reset();
    draft.content_html.reset();
    draft.url = "https://a.example/1";
    EXPECT_EQ(display_title(draft), "https://a.example/1");

    draft.url.reset();
    EXPECT_EQ(display_title(draft), "guid-1");

    draft.summary = "<br>";  // cleans to nothing
    EXPECT_EQ(display_title(draft), "guid-1");
}

}  // namespace
}  // namespace vozidero_feed
