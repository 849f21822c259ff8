// One slip in a document, and the feed is still read: characters XML does not allow,
// end tags that do not match, bytes its encoding does not have, declarations in its
// DOCTYPE, entries over the reader's limits; and what the byte repairs make of them.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "limits.hpp"
#include "reader.hpp"
#include "vozidero_feed/convert.hpp"
#include "vozidero_feed/model.hpp"
#include "xml_repair.hpp"

namespace vozidero_feed {
namespace {

constexpr std::string_view kUrl = "http://slips.example/feed.xml";

struct Read {
    const char* name;
    std::string doc;
    std::optional<std::string> feed_title;
    std::vector<std::string> titles;  // of the entries, as read
    std::string charset = {};
};

std::optional<std::string> content(const std::optional<Text>& text)
{
    return text ? std::optional<std::string>(text->content) : std::nullopt;
}

void check_reads(const Read& c)
{
    SCOPED_TRACE(c.name);
    const auto feed = read_feed(c.doc, kUrl, c.charset);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), c.feed_title);
    std::vector<std::string> titles;
    for (const FeedEntry& entry : feed->entries) titles.push_back(content(entry.title).value_or("(none)"));
    EXPECT_EQ(titles, c.titles);
}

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

std::string utf16le(std::string_view ascii_and_units)
{
    std::string out;
    for (const char c : ascii_and_units) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(ReaderSlips, CharactersXmlDoesNotAllowAreDroppedOrReplaced)
{
    const std::string utf16 = "\xFF\xFE" + utf16le("<rss version=\"2.0\"><channel><item><title>A\bB</title></item>"
                                                   "<item><title>C</title></item></channel></rss>");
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

TEST(ReaderSlips, EndTagsThatDoNotMatchAreReadPast)
{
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

    struct Mended {
        const char* name;
        std::string doc;
        std::optional<std::string> mended;
    };
    const Mended mended[] = {
        {"matched", "<a><b>x</b></a>", std::nullopt},
        {"misspelt", "<a><lang>x</lnag><c/></a>", "<a><lang>x</lang><c/></a>"},
        {"an enclosing element's", "<a><b><c>x</a>", "<a><b><c>x</c></b></a>"},
        {"stray", "<a><b>x</i>y</b></a>", "<a><b>xy</b></a>"},
        {"empty HTML elements", "<a>x<br>y<hr class=\"z\"></a>", "<a>x<br/>y<hr class=\"z\"/></a>"},
        {"inside comments and CDATA", "<a><!-- </b> --><![CDATA[</c>]]></a>", std::nullopt},
        {"after the document element", "<a/></a>", std::nullopt},
    };
    for (const auto& m : mended) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(xml_repair::match_end_tags(m.doc), m.mended);
    }
}

TEST(ReaderSlips, BytesTheEncodingDoesNotHaveAreReplaced)
{
    const std::string three = items({"One", "\xC3\x81gua", "Three"});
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

TEST(ReaderSlips, TheBytesAreReadInTheEncodingTheyAreIn)
{
    const std::string mark = "\xEF\xBB\xBF";
    const std::string declared_1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    const std::string creme = items({"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e"});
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
        {"UTF-8 with one stray byte stays UTF-8", rss(items({"Caf\xC3\xA9 cr\xC3\xA8me", "x\xFFy"})), std::nullopt,
         {"Caf\u00e9 cr\u00e8me", "x\uFFFDy"}},
    };
    for (const auto& c : cases) check_reads(c);
}

TEST(ReaderSlips, DeclarationsInTheDoctypeAreSkipped)
{
    const Read cases[] = {
        {"an HTML name declared",
         rss("<title>A&nbsp;b</title>" + items({"x&nbsp;y"}), "<!DOCTYPE rss [<!ENTITY nbsp \"&#160;\"> ]>"),
         "A\u00A0b", {"x\u00A0y"}},
        {"another name declared", rss("<title>&site;</title>", "<!DOCTYPE rss [\n<!ENTITY site \"Site\">\n]>\n"),
         "&site;", {}},
        {"a parameter entity", rss("<title>t</title>", "<!DOCTYPE rss [<!ENTITY % p \"x\"> %p; ]>"), "t", {}},
    };
    for (const auto& c : cases) check_reads(c);
    // Line numbers of later messages still match the document.
    const auto broken = read_feed("<!DOCTYPE rss [\n<!ENTITY a \"b\">\n]>\n<rss><channel><title a=b/>", kUrl);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().ends_with("(line 4)")) << broken.error();
}

TEST(ReaderSlips, TheHtmlEntityTableIsReadToItsLastName)
{
    const auto feed = read_feed(rss("<title>&Aacute;&diams;</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), "\u00C1\u2666");
}

TEST(ReaderSlips, NumericReferencesBeyondUnicodeStayText)
{
    // 2^32 + 65 and 2^32 + 0x41 would wrap to "A".
    const auto feed = read_feed(rss("<title>&#4294967361; &#x100000041; &#1114112;</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), "&#4294967361; &#x100000041; &#1114112;");
}

TEST(ReaderSlips, StrayAmpersandsInTextBecomeOneCdataSection)
{
    struct Repair {
        const char* name;
        std::string doc;
        std::optional<std::string> repaired;
    };
    const Repair cases[] = {
        {"a run of them", "<a>x&&&&y</a>", "<a>x<![CDATA[&&&&y]]></a>"},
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
    const auto feed = read_feed(rss("<title>& ]]> &#13;x</title>"), kUrl);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(content(feed->title), "& ]]> \rx");
}

TEST(ReaderSlips, TheRepairsPieceByPieceAreTheWholeRepairs)
{
    const std::string docs[] = {
        "<!DOCTYPE a [\n<!ENTITY b \"c\">\n]><a t=\"&x\">&eacute; &&& &amp; ]]> \x08\xff\xC3\xA9 <b>&#13;&</b>&</a>",
        "<a>&amp;&lt;&gt;</a>",
        "\xC3",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        const std::string whole = xml_repair::repair(doc, xml_repair::Bytes::Utf8).value_or(doc);
        for (std::size_t step = 1; step <= 4; ++step) {
            xml_repair::Repairer repairer(doc, xml_repair::Bytes::Utf8);
            std::string pieces;
            for (std::size_t until = step; until < doc.size() + step; until += step)
                pieces += repairer.next(std::min(until, doc.size()));
            EXPECT_EQ(pieces, whole) << step;
        }
    }
}

TEST(ReaderSlips, EntriesOverTheLimitsAreLeftOutAndCounted)
{
    std::string big = "<item><title>Big</title><description>";
    big.append(10'000'001, 'x');
    big += "</description></item>";
    std::string many = "<item><title>Many</title><description>";
    for (int i = 0; i < 500'001; ++i) many += "<b/>";
    many += "</description></item>";
    const auto feed = parse_feed(rss(items({"One"}) + big + items({"Two"}) + many + items({"Three"})), kUrl);
    ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
    ASSERT_EQ(feed->entries.size(), 3u);
    EXPECT_EQ(feed->entries[1].title, "Two");
    EXPECT_EQ(feed->left_out, (LeftOut{2, 0}));
    EXPECT_EQ(left_out_text(feed->left_out), "2 items were left out: larger than one item may be");

    const auto limited = parse_feed(rss(items({"1", "2", "3", "4", "5"})), kUrl, DocumentLimits{2});
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->entries.size(), 2u);
    EXPECT_EQ(limited->left_out, (LeftOut{0, 3}));
    const auto json = parse_feed(R"({"version": "1.1", "items": [{"id": "1"}, {"id": "2"}, {"id": "3"}]})", kUrl,
                                 DocumentLimits{1});
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->left_out, (LeftOut{0, 2}));

    EXPECT_EQ(left_out_text(LeftOut{}), std::nullopt);
    EXPECT_EQ(left_out_text(LeftOut{0, 1}), "1 item was left out: past the 50000 items or 160 MiB one feed gives");
    EXPECT_EQ(left_out_text(LeftOut{1, 2}),
              "3 items were left out: 1 larger than one item may be, 2 past the 50000 items or 160 MiB one feed "
              "gives");

    // The feed's own fields over a limit still refuse the document.
    std::string title = "<title>";
    title.append(10'000'001, 't');
    title += "</title>";
    const auto refused = read_feed(rss(title), kUrl);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "unable to read feed: a text of more than 10000000 bytes in the feed's own fields");
}

}  // namespace
}  // namespace vozidero_feed
