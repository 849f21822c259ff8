// One slip in a document, and the feed is still read: characters XML does not allow,
// end tags that do not match, bytes its encoding does not have, declarations in its
// DOCTYPE, entries over the reader's limits; and what the byte repairs make of them.

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "limits.hpp"
#include "reader.hpp"
#include "vozidero_feed/convert.hpp"
#include "vozidero_feed/model.hpp"
#include "xml_repair.hpp"

namespace vozidero_feed {
namespace {

// Passed as the document's address; the tests in this file look at titles, guids and absolute
// links, none of which are resolved against it.
constexpr std::string_view kUrl = "http://slips.example/feed.xml";

// `feed_title` is nullopt where the channel has no title that could be read, and `charset` stands
// for the label the document is served with, empty where there is none.
struct Read {
    const char* name;
    std::string doc;
    std::optional<std::string> feed_title;
    std::vector<std::string> titles;  // of the entries, as read
    std::string charset = {};
};

// Reduces a text to its characters, keeping an absent one apart from an empty one.
std::optional<std::string> content(const std::optional<Text>& text)
{
    return text ? std::optional<std::string>(text->content) : std::nullopt;
}

// Stops at read_feed, the step before drafts are made, so titles are compared as the reader gives
// them.
void check_reads(const Read& c)
{
    SCOPED_TRACE(c.name);
    const auto feed = read_feed(c.doc, kUrl, c.charset);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), c.feed_title);
    std::vector<std::string> titles;
    // An entry without a title still takes its place in the list as "(none)", so that a lost title
    // is not mistaken for a lost entry.
    for (const FeedEntry& entry : feed->entries) titles.push_back(content(entry.title).value_or("(none)"));
    EXPECT_EQ(titles, c.titles);
}

// Adds no title of its own, which is why most cases expect nullopt for the feed's. The declaration
// has to come first, ahead of the root element.
std::string rss(std::string_view channel, std::string_view declaration = "")
{
    return std::string(declaration) + "<rss version=\"2.0\"><channel>" + std::string(channel) + "</channel></rss>";
}

std::string items(std::initializer_list<std::string_view> titles)
{
    std::string out;
    for (const std::string_view title : titles) out += "<item><title>" + std::string(title) + "</title></item>";
    return out;
}

// Each byte becomes the low half of a code unit with a zero after it: "A" is 41 00. That holds for
// ASCII, not for UTF-8 sequences. The byte order mark is left to the caller.
std::string utf16le(std::string_view ascii_and_units)
{
    std::string out;
    for (const char c : ascii_and_units) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Two outcomes: a control character vanishes, so "Back\bspace\x01" is "Backspace", while U+FFFE,
// U+FFFF and a lone surrogate each leave a U+FFFD behind.
TEST(ReaderSlips, CharactersXmlDoesNotAllowAreDroppedOrReplaced)
{
    // The control character is two bytes here, 08 00. Dropping only the 08 would shift every later
    // unit by one byte.
    const std::string utf16 = "\xFF\xFE" + utf16le("<rss version=\"2.0\"><channel><item><title>A\bB</title></item>"
                                                   "<item><title>C</title></item></channel></rss>");
    // The lone surrogate, D800 as the bytes 00 D8, is built with an explicit length because a C
    // string would end at its leading zero.
    const Read cases[] = {
        {"a control character", rss(items({"One", "Back\bspace\x01", "Three"})), std::nullopt,
         {"One", "Backspace", "Three"}},
        {"U+FFFE and U+FFFF", rss(items({"x\xEF\xBF\xBEy\xEF\xBF\xBFz"})), std::nullopt,
         {"x\uFFFDy\uFFFDz"}},
        {"in an attribute, a comment and CDATA",
         rss("<!-- a\x02 --><title><![CDATA[c\x1f]]>d</title><item><title>i</title><guid a=\"\x07\">g</guid>"
             "</item>"),
         "cd", {"i"}},
        {"declared windows-1252", rss(items({"Caf\xe9\x08"}), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
         std::nullopt, {"Caf\u00e9"}},
        {"served as windows-1252", rss(items({"Caf\xe9\x08"})), std::nullopt, {"Caf\u00e9"}, "windows-1252"},
        {"UTF-16", utf16, std::nullopt, {"AB", "C"}},
        {"UTF-16 with a lone surrogate",
         "\xFF\xFE" + utf16le("<rss version=\"2.0\"><channel><item><title>A") + std::string("\x00\xD8", 2) +
             utf16le("B</title></item><item><title>C</title></item></channel></rss>"),
         std::nullopt, {"A\uFFFDB", "C"}},
    };
    for (const auto& c : cases) check_reads(c);
}

// An end tag that names an open element closes everything inside that element first: in
// <title>Two</item> the title ends, then the item, and item 3 starts beside it.
TEST(ReaderSlips, EndTagsThatDoNotMatchAreReadPast)
{
    // The cases that break a field have a whole item after them, so the titles show that the
    // damage ended with its item.
    const Read cases[] = {
        {"a misspelt end tag in the channel",
         rss("<title>T</title>" + items({"One"}) + "<language>en</langauge>" + items({"Two", "Three"})), "T",
         {"One", "Two", "Three"}},
        {"another field's end tag in an Atom entry",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>1</id><title>One</title></entry>"
         "<entry><id>2</id><title>Two</subtitle><summary>s</summary></entry>"
         "<entry><id>3</id><title>Three</title></entry></feed>",
         std::nullopt, {"One", "Two", "Three"}},
        {"the item's end tag closes its title", rss(items({"One"}) + "<item><title>Two</item>" + items({"Three"})),
         std::nullopt, {"One", "Two", "Three"}},
        {"the channel's end tag closes its title", "<rss><channel><title>x</channel></rss>", "x", {}},
        {"a stray end tag in a field", rss("<item><title>One</b> two</title></item>" + items({"Three"})),
         std::nullopt, {"One two", "Three"}},
        {"HTML's empty elements left open",
         rss("<item><title>One</title><description>a<br>b<img src=\"x\">c</p></description></item>" +
             items({"Two"})),
         std::nullopt, {"One", "Two"}},
    };
    for (const auto& c : cases) check_reads(c);

    // The same matching seen as text, without the reader; `mended` is nullopt where the document
    // is to be left as it is.
    struct Mended {
        const char* name;
        std::string doc;
        std::optional<std::string> mended;
    };
    // Traced for <a><b><c>x</a>: the end tag names a, with c and b open inside it, so </c></b> is
    // written before it. A misspelt </lnag> is rewritten to the open element's name, while in
    // x</i>y</b> the </i> goes because </b> is still to come.
    const Mended mended[] = {
        {"matched", "<a><b>x</b></a>", std::nullopt},
        {"misspelt", "<a><lang>x</lnag><c/></a>", "<a><lang>x</lang><c/></a>"},
        {"an enclosing element's", "<a><b><c>x</a>", "<a><b><c>x</c></b></a>"},
        {"stray", "<a><b>x</i>y</b></a>", "<a><b>xy</b></a>"},
        {"empty HTML elements", "<a>x<br>y<hr class=\"z\"></a>", "<a>x<br/>y<hr class=\"z\"/></a>"},
        {"inside comments and CDATA", "<a><!-- </b> --><![CDATA[</c>]]></a>", std::nullopt},
        {"after the document element", "<a/></a><!-- c --></b>", "<a/><!-- c -->"},
        {"a second document element", "<a/><b/>", std::nullopt},
        {"an end tag before the document element", "</x><a><b>x</c></b></a>", "</x><a><b>x</b></a>"},
    };
    // These compare exact text, so they also show that the bytes around a mended tag are not
    // touched.
    for (const auto& m : mended) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(xml_repair::match_end_tags(m.doc), m.mended);
    }
}

// What is stored of one item: its title, address and guid.
struct Kept {
    std::string title;
    std::optional<std::string> url;
    std::string guid;
    bool operator==(const Kept&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Kept& kept)
{
    return out << kept.title << " " << kept.url.value_or("(none)") << " " << kept.guid;
}

// The fields go in the order title, `inside`, link, guid; a slip in `inside` that ends the item
// costs it both address and guid.
std::string item(int n, std::string_view inside = "")
{
    return fmt::format("<item><title>{0}</title>{1}<link>http://slips.example/{0}</link><guid>g{0}</guid></item>", n,
                       inside);
}

// The items of item(1) to item(count) but `missing`.
std::vector<Kept> kept_items(int count, int missing = 0)
{
    std::vector<Kept> kept;
    // Numbers start at 1, so the default `missing` of 0 leaves none out; kept_items(7, 6) gives 1
    // to 5 and then 7.
    for (int n = 1; n <= count; ++n)
        if (n != missing) kept.push_back({std::to_string(n), fmt::format("http://slips.example/{}", n), fmt::format("g{}", n)});
    return kept;
}

std::vector<Kept> kept_of(const ParsedFeed& feed)
{
    std::vector<Kept> kept;
    // A missing title turns into an empty one, which matches no expected title since those are
    // numbers.
    for (const ArticleDraft& draft : feed.entries) kept.push_back({draft.title.value_or(""), draft.url, draft.guid});
    return kept;
}

TEST(ReaderSlips, StrayEndTagsCloseNoItemAndNoChannel)
{
    // Left open on purpose: each case adds its items and then `tail`, so a slip can go anywhere
    // between.
    const std::string head = "<rss version=\"2.0\"><channel><title>T</title><link>http://slips.example/</link>";
    const std::string tail = "</channel></rss>";
    // `after` lands behind the entry's end tag, between two entries.
    auto atom_entry = [](int n, std::string_view after) {
        return fmt::format("<entry><id>g{0}</id><title>{0}</title><link href=\"http://slips.example/{0}\"/></entry>{1}",
                           n, after);
    };
    std::string every_item;
    std::string every_entry;
    std::string two_in_a_row;
    std::string one_holding_eight;
    for (int n = 1; n <= 3; ++n) {
        every_item += item(n) + "</div>";
        every_entry += atom_entry(n, "</div>");
        // Both strays come before the description's own end tag, so neither may end the field, let
        // alone the item.
        two_in_a_row += item(n, "<description>text</p></div></description>");
    }
    for (int n = 1; n <= 100; ++n) {
        // Item 50 alone has eight end tags that match nothing, and then its real </description>.
        // The other 99 are plain, and all 100 are expected back.
        one_holding_eight +=
            item(n, n == 50 ? "<description>a</p>b</span></div></b></i></em></p>c</font></description>" : "");
    }
    struct Case {
        const char* name;
        std::string doc;
        std::vector<Kept> kept;
    };
    // Where item 2 stops at <description><p>half, the start of item 3 has to end p, description
    // and item in turn. Its title, link and guid came earlier and are kept.
    const Case cases[] = {
        {"between items 1 and 2 of 3", head + item(1) + "</div>" + item(2) + item(3) + tail, kept_items(3)},
        {"before an item's link", head + "<item><title>1</title></p><link>http://slips.example/1</link><guid>g1"
                                         "</guid></item>" + item(2) + item(3) + tail, kept_items(3)},
        {"before an item's guid", head + "<item><title>1</title><link>http://slips.example/1</link></span><guid>g1"
                                         "</guid></item>" + item(2) + item(3) + tail, kept_items(3)},
        {"after every item", head + every_item + tail, kept_items(3)},
        {"two in a row in each description", head + two_in_a_row + tail, kept_items(3)},
        {"eight in one item of 100", head + one_holding_eight + tail, kept_items(100)},
        {"an item never closed",
         head + "<item><title>1</title><link>http://slips.example/1</link><guid>g1</guid>" + item(2) + item(3) + tail,
         kept_items(3)},
        {"an item never closed inside its description",
         head + item(1) + "<item><title>2</title><link>http://slips.example/2</link><guid>g2</guid>"
                          "<description><p>half" + item(3) + tail, kept_items(3)},
        {"after every Atom entry",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>" + every_entry + "</feed>", kept_items(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.doc, kUrl);
        ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
        EXPECT_EQ(kept_of(*feed), c.kept);
        // No item may be saved at the price of another being counted out.
        EXPECT_EQ(feed->left_out, LeftOut{});
        EXPECT_EQ(feed->title, "T");
    }

    // The exact text for the rules behind the cases above, on documents small enough to trace by
    // hand.
    struct Mended {
        const char* name;
        std::string doc;
        std::optional<std::string> mended;
    };
    // Compare the two cases of an item left open. Under rss and channel the second <item> ends the
    // first, so </item> is written before it. Under <c>, which is no channel, the second is a
    // child, and the missing </item> is written only before </c>.
    const Mended mended[] = {
        {"a run of stray end tags", "<a><b>x</i></j>y</b></a>", "<a><b>xy</b></a>"},
        {"stray in an element holding elements", "<a><b><c/>x</i><d/></b></a>", "<a><b><c/>x<d/></b></a>"},
        {"stray in the document element", "<a>x</i><b/></a>", "<a>x<b/></a>"},
        {"stray before more of a field", "<i><d>text</p><p>more</p></d></i>", "<i><d>text<p>more</p></d></i>"},
        {"misspelt before the first item", "<c><title>T</titel><item><title>1</title></item></c>",
         "<c><title>T</title><item><title>1</title></item></c>"},
        {"misspelt before its parent's end", "<c><f><t>x</tt><u/></f><f><t>y</t></f></c>",
         "<c><f><t>x</t><u/></f><f><t>y</t></f></c>"},
        {"stray in a channel holding only text", "<rss><channel>x</p><item/></channel></rss>",
         "<rss><channel>x<item/></channel></rss>"},
        {"an item left open", "<rss><channel><item><t>1</t><item><t>2</t></item></channel></rss>",
         "<rss><channel><item><t>1</t></item><item><t>2</t></item></channel></rss>"},
        {"an entry left open inside a field", "<feed><entry><s><p>x<entry/></feed>",
         "<feed><entry><s><p>x</p></s></entry><entry/></feed>"},
        {"an item of another element than the channel", "<c><item><t>1</t><item><t>2</t></item></c>",
         "<c><item><t>1</t><item><t>2</t></item></item></c>"},
    };
    // The result is compared as an optional, so a nullopt where a mend was expected fails too.
    for (const auto& m : mended) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(xml_repair::match_end_tags(m.doc), m.mended);
    }
}

// One slip at every place of a good document: every item is still read whole.
TEST(ReaderSlips, OneSlipAnywhereKeepsEveryItem)
{
    // Plain items with no nested elements, so that unlike documents with item-named elements
    // inside, even the item holding a stray end tag has to come back complete.
    std::string items;
    for (int n = 1; n <= 4; ++n) items += item(n);
    std::string entries;
    for (int n = 1; n <= 4; ++n) {
        entries +=
            fmt::format("<entry><id>g{0}</id><title>{0}</title><link href=\"http://slips.example/{0}\"/></entry>", n);
    }
    const std::string docs[] = {
        "<rss version=\"2.0\"><channel><title>T</title>" + items + "</channel></rss>",
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>" + entries + "</feed>",
    };
    // With `whole` false only the number of items and the feed's title are checked: a field
    // without its end tag may run into the next one, but its item must still be there.
    auto expect_all = [](const std::string& doc, bool whole) {
        SCOPED_TRACE(doc);
        const auto feed = parse_feed(doc, kUrl);
        ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
        if (whole) {
            EXPECT_EQ(kept_of(*feed), kept_items(4));
        } else {
            EXPECT_EQ(feed->entries.size(), 4u);
        }
        EXPECT_EQ(feed->title, "T");
    };
    for (const std::string& doc : docs) {
        // Each '>' in these documents ends a tag, so this visits every tag once, the document
        // element's included.
        for (std::size_t at = doc.find('>'); at != std::string::npos; at = doc.find('>', at + 1)) {
            // A stray end tag after every tag.
            expect_all(doc.substr(0, at + 1) + "</div>" + doc.substr(at + 1), true);
            // Every end tag left out: an item's or an entry's costs nothing.
            const std::size_t lt = doc.rfind('<', at);
            // A start tag has no end tag to leave out, so it gets the stray alone.
            if (doc[lt + 1] != '/') continue;
            // The name lies between "</" and '>': for "</item>" at 10 the '>' is at 16, so four
            // characters are taken from 12.
            const std::string name = doc.substr(lt + 2, at - lt - 2);
            // An item without its end tag is ended by the next item or by the channel, with all
            // its fields read already, so it is held to the full comparison.
            expect_all(doc.substr(0, lt) + doc.substr(at + 1), name == "item" || name == "entry");
        }
    }
}

// The depth that counts is the whole path from the document element: four elements lie above the
// nested ones, so 252 make 256 and are read, while 253 make 257 and cost the item.
TEST(ReaderSlips, ItemsNestedTooDeepAreLeftOutAndCounted)
{
    const std::string head = "<rss version=\"2.0\"><channel><title>T</title>";
    // nested(2, true) is <b><b>x</b></b>; unclosed, it leaves every <b> open for the matching to
    // deal with.
    auto nested = [](std::size_t depth, bool closed) {
        std::string out;
        for (std::size_t k = 0; k < depth; ++k) out += "<b>";
        out += "x";
        if (closed) {
            for (std::size_t k = 0; k < depth; ++k) out += "</b>";
        }
        return out;
    };
    std::string five;
    for (int n = 1; n <= 5; ++n) five += item(n);
    struct Case {
        const char* name;
        std::string doc;
        std::vector<Kept> kept;
        // The two counts are kept apart: `too_large` is for the deep item itself, `unmatched` for
        // items lost because nobody could tell where that one ended.
        std::size_t too_large;
        std::size_t unmatched = 0;
    };
    // Ends inside the open description. Each case adds the nested elements, and the end tags too
    // unless the document is cut there.
    const std::string deep_item =
        "<item><title>6</title><link>http://slips.example/6</link><guid>g6</guid><description>";
    // Items 7 to 106, so the last case expects exactly 100 unmatched.
    std::string hundred;
    for (int n = 7; n <= 106; ++n) hundred += item(n);
    // The two cases of 70,000 differ only in the closing tags: with them the end of item 6 can be
    // found and items 7 to 106 are read, without them only items 1 to 5 remain.
    const Case cases[] = {
        {"never closed, the last item", head + five + deep_item + nested(300, false) + "</description></item>"
                                         "</channel></rss>", kept_items(5), 1},
        {"never closed, the document cut there", head + five + deep_item + nested(300, false), kept_items(5), 1},
        {"closed, with items after it",
         head + five + deep_item + nested(300, true) + "</description></item>" + item(7) + "</channel></rss>",
         kept_items(7, 6),
         1},
        // Under the document element, the channel, the item and its description, 252
        // more reach the deepest element the parser reads; a stray end tag has the
        // document mended.
        {"as deep as the parser reads", head + five + deep_item + nested(252, true) + "</description></item>" +
                                            item(7) + "</div></channel></rss>",
         kept_items(7), 0},
        {"one deeper", head + five + deep_item + nested(253, true) + "</description></item>" + item(7) +
                           "</div></channel></rss>",
         kept_items(7, 6),
         1},
        // Deeper than the end tags are matched: the items after one never closed are
        // in its elements, and go with it.
        {"deeper than end tags are matched, closed, with items after it",
         head + five + deep_item + nested(70'000, true) + "</description></item>" + hundred + "</channel></rss>",
         kept_items(106, 6), 1},
        {"deeper than end tags are matched, never closed, with items after it",
         head + five + deep_item + nested(70'000, false) + "</description></item>" + hundred + "</channel></rss>",
         kept_items(5), 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = parse_feed(c.doc, kUrl);
        ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
        EXPECT_EQ(kept_of(*feed), c.kept);
        // The middle count, for items past the document's limits, stays 0: depth is never charged
        // to it.
        EXPECT_EQ(feed->left_out, (LeftOut{c.too_large, 0, c.unmatched}));
    }
    // One item and one reason: the sentence is singular and does not repeat the count after the
    // colon.
    const auto one = parse_feed(head + five + deep_item + nested(300, false), kUrl);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(left_out_text(one->left_out), "1 item was left out: larger than one item may be");
    // Two reasons: the total of 101 comes first, then 1 and 100 each with its own.
    const auto lost = parse_feed(head + five + deep_item + nested(70'000, false) + "</description></item>" + hundred +
                                     "</channel></rss>",
                                 kUrl);
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(left_out_text(lost->left_out), "101 items were left out: 1 larger than one item may be, 100 in markup "
                                             "whose end tags could not be matched");

    // Outside any item the document is refused, in words a person can read.
    const auto refused = read_feed(head + "<description>" + nested(300, true) + "</description></channel></rss>", kUrl);
    // These elements are all closed, so depth alone is the reason. There is no item to leave out
    // here, and the document has to be refused as a whole.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "unable to parse XML: Excessive depth in document: 256 (line 1)");
}

// A byte the encoding has no character for becomes U+FFFD and its neighbours are read on. In
// Shift_JIS 82 A0 is U+3042, but 81 cannot be followed by 20, so the 81 is replaced and the space
// stays.
TEST(ReaderSlips, BytesTheEncodingDoesNotHaveAreReplaced)
{
    // C3 81 is one letter in UTF-8. In windows-1252 the C3 is U+00C3 and 81 is undefined, hence
    // the pair U+00C3, U+FFFD in the expected titles.
    const std::string three = items({"One", "\xC3\x81gua", "Three"});
    // In the ISO-2022-JP case the two-byte characters contain the byte 26, which is '&' in ASCII.
    // Escaping ampersands before decoding would tear them apart, so 26 21 must still give U+0391.
    const Read cases[] = {
        {"UTF-8 served as windows-1252, with a byte that is no UTF-8",
         rss(items({"One", "\xC3\x81gua \xFF", "Three"})), std::nullopt, {"One", "\u00C3\uFFFDgua \u00FF", "Three"},
         "windows-1252"},
        {"UTF-8 declared windows-1252", rss(three, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
         std::nullopt, {"One", "\u00C3\uFFFDgua", "Three"}},
        {"an invalid Shift_JIS pair", rss(items({"One", "\x82\xA0\x81\x20x", "Three"}),
                                          "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"),
         std::nullopt, {"One", "\u3042\uFFFD x", "Three"}},
        {"ISO-2022-JP's two-byte characters holding & and <",
         rss(items({"\x1B$B&!&\"\x1B(B", "\x1B$B&+\x1B(B"}), "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>"),
         std::nullopt, {"\u0391\u0392", "\u039b"}},
        {"8-bit bytes labelled UTF-16",
         rss(items({"Fish & chips", "Caf\xC3\xA9 \xFF"}), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
         std::nullopt, {"Fish & chips", "Caf\u00e9 \uFFFD"}},
    };
    for (const auto& c : cases) check_reads(c);

    // A cut in a field leaves the field out, as one in an entry leaves the entry out.
    const std::string long_title(500, 't');
    check_reads({"cut inside a long channel title",
                 "<rss version=\"2.0\"><channel><link>http://l.example/</link>" + items({"One"}) + "<title>" +
                     long_title,
                 std::nullopt, {"One"}});
}

// What the cases show of precedence: a UTF-8 mark wins over both the declaration and the
// transport. Text that is well-formed UTF-8 wins over a transport label of windows-1252 or
// Latin-1, but not over an encoding declared in the document.
TEST(ReaderSlips, TheBytesAreReadInTheEncodingTheyAreIn)
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string declared_1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    // The last literal is split because "\xA9e" would take the e as one more hex digit.
    const std::string creme = items({"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e"});
    // The same bytes C3 A8 appear on both sides of the rule: merely served as windows-1252 they
    // are U+00E8, declared so in the document they are U+00C3 U+00A8. With no label at all, 93 and
    // 94 are curly quotes and 80 is the euro sign.
    const Read cases[] = {
        {"a UTF-8 mark over the declaration", mark + rss(items({"Caf\xC3\xA9"}), declared_1252), std::nullopt,
         {"Caf\u00e9"}},
        {"a UTF-8 mark, white space and the declaration", mark + "\n" + rss(items({"Caf\xC3\xA9"}), declared_1252),
         std::nullopt, {"Caf\u00e9"}},
        {"a UTF-8 mark over the transport", mark + rss(items({"Caf\xC3\xA9"})), std::nullopt, {"Caf\u00e9"},
         "ISO-8859-1"},
        {"UTF-8 served as windows-1252", rss(creme), std::nullopt, {"Cr\u00e8me Br\u00fbl\u00e9e"}, "windows-1252"},
        {"UTF-8 served as ISO-8859-1", rss(creme), std::nullopt, {"Cr\u00e8me Br\u00fbl\u00e9e"}, "iso-8859-1"},
        {"UTF-8 with a declaration naming no encoding, served as Latin-1",
         rss(creme, "<?xml version=\"1.0\"?>"), std::nullopt, {"Cr\u00e8me Br\u00fbl\u00e9e"}, "latin1"},
        {"UTF-8 declared windows-1252 is read as declared", rss(creme, declared_1252), std::nullopt,
         {"Cr\u00c3\u00a8me Br\u00c3\u00bbl\u00c3\u00a9e"}, "windows-1252"},
        {"ASCII served as windows-1252", rss(items({"Plain"})), std::nullopt, {"Plain"}, "windows-1252"},
        {"Latin-1 that nothing names", rss(items({"simula\xE7\xF5" "es"})), std::nullopt, {"simula\u00e7\u00f5es"}},
        {"windows-1252 that nothing names", rss(items({"\x93quoted\x94 \x80"})), std::nullopt,
         {"\u201cquoted\u201d \u20ac"}},
        {"Latin-1 after a declaration naming no encoding",
         rss(items({"simula\xE7\xF5" "es"}), "<?xml version=\"1.0\"?>"), std::nullopt, {"simula\u00e7\u00f5es"}},
    };
    for (const auto& c : cases) check_reads(c);
}

// Traced for E2 82 followed by a space: the two bytes begin a three-byte sequence that never
// completes, so each is read alone, as U+00E2 and U+201A. Complete, E2 82 AC is the euro sign, the
// same as a lone 80. The bytes 81 and 9D have no character in windows-1252 and give U+FFFD.
TEST(ReaderSlips, BytesNothingNamesAreReadSequenceBySequence)
{
    // Well-formed UTF-8 is UTF-8, and each byte that begins no well-formed sequence is
    // windows-1252, however many of either the document holds.
    const Read cases[] = {
        {"UTF-8 with three stray windows-1252 bytes",
         rss(items({"Caf\xC3\xA9 na\xC3\xAFve", "\x93Smart\x94 \x96 quotes", "Caf\xC3\xA9 na\xC3\xAFve"})),
         std::nullopt, {"Caf\u00e9 na\u00efve", "\u201cSmart\u201d \u2013 quotes", "Caf\u00e9 na\u00efve"}},
        {"UTF-8 with one stray byte", rss(items({"Caf\xC3\xA9 cr\xC3\xA8me", "x\xFFy"})), std::nullopt,
         {"Caf\u00e9 cr\u00e8me", "x\u00ffy"}},
        {"both in one title", rss(items({"Caf\xC3\xA9 or caf\xE9, \xE2\x82\xAC or \x80"})), std::nullopt,
         {"Caf\u00e9 or caf\u00e9, \u20ac or \u20ac"}},
        {"a lead byte without its sequence", rss(items({"Caf\xC3", "\xE2\x82 x"})), std::nullopt,
         {"Caf\u00c3", "\u00e2\u201a x"}},
        {"a byte windows-1252 leaves undefined", rss(items({"a\x81" "b\x9D" "c"})), std::nullopt, {"a\uFFFDb\uFFFDc"}},
        {"in the channel's title", rss("<title>Caf\xE9 na\xC3\xAFve</title>" + items({"x"})),
         "Caf\u00e9 na\u00efve", {"x"}},
    };
    for (const auto& c : cases) check_reads(c);
}

// &site; stays as written although it is declared, so declared values are not used; &nbsp;
// resolves because it is an HTML name.
TEST(ReaderSlips, DeclarationsInTheDoctypeAreSkipped)
{
    const Read cases[] = {
        {"an HTML name declared",
         rss("<title>A&nbsp;b</title>" + items({"x&nbsp;y"}), "<!DOCTYPE rss [<!ENTITY nbsp \"&#160;\"> ]>"),
         "A\u00A0b", {"x\u00A0y"}},
        {"another name declared", rss("<title>&site;</title>", "<!DOCTYPE rss [\n<!ENTITY site \"Site\">\n]>\n"),
         "&site;", {}},
        {"a parameter entity", rss("<title>t</title>", "<!DOCTYPE rss [<!ENTITY % p \"x\"> %p; ]>"), "t", {}},
        {"lines ended with CR LF",
         rss("<title>A&nbsp;b</title>",
             "<?xml version=\"1.0\"?>\r\n<!DOCTYPE rss [\r\n<!ENTITY nbsp \"&#160;\">\r\n]>\r\n"),
         "A\u00A0b", {}},
    };
    for (const auto& c : cases) check_reads(c);
    // Line numbers of later messages still match the document.
    const auto broken = read_feed("<!DOCTYPE rss [\n<!ENTITY a \"b\">\n]>\n<rss><channel><title a=b/>", kUrl);
    ASSERT_FALSE(broken.has_value());
    // The bad attribute is on the fourth line, after three lines of DOCTYPE. Skipping the
    // declarations must keep their line breaks, or the number would be too small.
    EXPECT_TRUE(broken.error().ends_with("(line 4)")) << broken.error();
}

TEST(ReaderSlips, TheHtmlEntityTableIsReadToItsLastName)
{
    const auto feed = read_feed(rss("<title>&Aacute;&diams;</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    // A name the table did not have would stay in the title as text, as &site; does above.
    EXPECT_EQ(content(feed->title), "\u00C1\u2666");
}

TEST(ReaderSlips, NumericReferencesBeyondUnicodeStayText)
{
    // 2^32 + 65 and 2^32 + 0x41 would wrap to "A".
    const auto feed = read_feed(rss("<title>&#4294967361; &#x100000041; &#1114112;</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    // 1114112 is 0x110000, one past the last code point U+10FFFF, so the limit itself is tested as
    // well as the overflow.
    EXPECT_EQ(content(feed->title), "&#4294967361; &#x100000041; &#1114112;");
}

// Nothing is expanded inside a CDATA section, so references after the first stray ampersand have
// to be resolved while it is written: AT&&amp;T becomes the characters AT&&T. A name that is not
// known, such as &foo;, stays as it is.
TEST(ReaderSlips, StrayAmpersandsInTextBecomeOneCdataSection)
{
    struct Repair {
        const char* name;
        std::string doc;
        std::optional<std::string> repaired;
    };
    // Two things cannot stand in the section. "]]>" would end it, so it is split over two. A bare
    // carriage return would be read as a line feed, so &#13; goes between two sections, the second
    // one empty here. In a tag or DOCTYPE no section is possible, and the ampersand is escaped.
    const Repair cases[] = {
        {"a run of them", "<a>x&&&&y</a>", "<a>x<![CDATA[&&&&y]]></a>"},
        {"a reference after a run", "<a>AT&&amp;T &&#65;</a>", "<a>AT<![CDATA[&&T &A]]></a>"},
        {"references in the run", "<a>& &amp;&lt;&#x41;&eacute;&foo;</a>",
         "<a><![CDATA[& &<A\u00e9&foo;]]></a>"},
        {"a CDATA end and a carriage return reference", "<a>& ]]> &#13;</a>",
         "<a><![CDATA[& ]]]]><![CDATA[> ]]>&#13;<![CDATA[]]></a>"},
        {"in a tag", "<a href=\"?a&b\">&amp;</a>", "<a href=\"?a&amp;b\">&amp;</a>"},
        {"in a DOCTYPE", "<!DOCTYPE a PUBLIC \"&x\" \"y\"><a/>", "<!DOCTYPE a PUBLIC \"&amp;x\" \"y\"><a/>"},
        {"well formed", "<a>&amp; &#38;</a>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xml_repair::repair(c.doc, xml_repair::Bytes::Utf8), c.repaired);
    }
    // The same text through the reader: both sections and the reference join into one title, and
    // the carriage return survives as such.
    const auto feed = read_feed(rss("<title>& ]]> &#13;x</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), "& ]]> \rx");
    const auto run = read_feed(rss("<title>AT&&amp;T</title>"), kUrl);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(content(run->title), "AT&&T");
}

// Cutting the work into pieces must not show in the output, even where a cut falls inside a
// reference, a "]]>", a DOCTYPE or a UTF-8 sequence.
TEST(ReaderSlips, TheRepairsPieceByPieceAreTheWholeRepairs)
{
    // The first document has all of these at once, the second needs no repair, and the third ends
    // in the middle of a character.
    const std::string docs[] = {
        "<!DOCTYPE a [\n<!ENTITY b \"c\">\n]><a t=\"&x\">&eacute; &&& &amp; ]]> \x08\xff\xC3\xA9 <b>&#13;&</b>&</a>",
        "<a>&amp;&lt;&gt;</a>",
        "\xC3",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        // repair() gives nullopt when nothing changes, while the joined pieces are always the full
        // text, so the document itself stands in for it.
        const std::string whole = xml_repair::repair(doc, xml_repair::Bytes::Utf8).value_or(doc);
        for (std::size_t step = 1; step <= 4; ++step) {
            // A new one for each step size, since it carries its position from call to call.
            xml_repair::Repairer repairer(doc, xml_repair::Bytes::Utf8);
            std::string pieces;
            // `until` is an offset from the start, not a length. Running to size + step gives the
            // last call the full size: for 5 bytes in steps of 2 the calls get 2, 4 and 5.
            for (std::size_t until = step; until < doc.size() + step; until += step)
                pieces += repairer.next(std::min(until, doc.size()));
            EXPECT_EQ(pieces, whole) << step;
        }
    }
}

TEST(ReaderSlips, EntriesOverTheLimitsAreLeftOutAndCounted)
{
    std::string big = "<item><title>Big</title><description>";
    // One byte more than the 10000000 that the refusal at the end of this test names.
    big.append(10'000'001, 'x');
    big += "</description></item>";
    std::string many = "<item><title>Many</title><description>";
    // Each <b/> is four bytes, about 2 MB in all, far below the limit on text; it is the number of
    // elements that puts this item over.
    for (int i = 0; i < 500'001; ++i) many += "<b/>";
    many += "</description></item>";
    const auto feed = parse_feed(rss(items({"One"}) + big + items({"Two"}) + many + items({"Three"})), kUrl);
    ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
    ASSERT_EQ(feed->entries.size(), 3u);
    // An item read between two that are left out: leaving one out must not disturb the next.
    EXPECT_EQ(feed->entries[1].title, "Two");
    EXPECT_EQ(feed->left_out, (LeftOut{2, 0}));
    EXPECT_EQ(left_out_text(feed->left_out), "2 items were left out: larger than one item may be");

    // The first items of the document are the ones kept. The other three are counted as past the
    // limit, not as too large.
    const auto limited = parse_feed(rss(items({"1", "2", "3", "4", "5"})), kUrl, DocumentLimits{2});
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->entries.size(), 2u);
    EXPECT_EQ(limited->left_out, (LeftOut{0, 3}));
    // JSON feeds keep the same count: one item of three is read, two are reported.
    const auto json = parse_feed(R"({"version": "1.1", "items": [{"id": "1"}, {"id": "2"}, {"id": "3"}]})", kUrl,
                                 DocumentLimits{1});
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->left_out, (LeftOut{0, 2}));

    // Nothing left out means no sentence at all, so a caller can tell by the optional alone.
    EXPECT_EQ(left_out_text(LeftOut{}), std::nullopt);
    EXPECT_EQ(left_out_text(LeftOut{0, 1}), "1 item was left out: past the 50000 items or 160 MiB one feed gives");
    // A single reason is given without a number of its own, since the total says it already; with
    // two or more, each carries its count and they add up to the total.
    EXPECT_EQ(left_out_text(LeftOut{1, 2}),
              "3 items were left out: 1 larger than one item may be, 2 past the 50000 items or 160 MiB one feed "
              "gives");
    EXPECT_EQ(left_out_text(LeftOut{0, 0, 1}), "1 item was left out: in markup whose end tags could not be matched");
    EXPECT_EQ(left_out_text(LeftOut{2, 0, 1}),
              "3 items were left out: 2 larger than one item may be, 1 in markup whose end tags could not be matched");

    // The feed's own fields over a limit still refuse the document.
    std::string title = "<title>";
    // The same size that costs an item only itself. In the feed's own title there is no item to
    // give up, so the document fails.
    title.append(10'000'001, 't');
    title += "</title>";
    const auto refused = read_feed(rss(title), kUrl);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "unable to read feed: a text of more than 10000000 bytes in the feed's own fields");
}

}  // namespace
}  // namespace vozidero_feed
