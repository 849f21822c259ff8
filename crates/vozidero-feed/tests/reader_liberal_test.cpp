// Feeds as generators write them: Atom 0.3, the early RSS 2.0 namespace, RSS 0.90 in
// Netscape's channel namespace, comments before the XML declaration, HTML entity names
// no document declares, and the common kinds of ill-formed XML, each through
// parse_feed to what is stored.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vozidero_feed/convert.hpp"

namespace vozidero_feed {
namespace {

using test_data::read_fixture;

constexpr std::string_view kLiberalFeedUrl = "http://feed.example/feed.xml";

// What is stored of one entry.
struct StoredEntry {
    std::optional<std::string> title;
    std::optional<std::string> url;
    // Seconds since the Unix epoch in UTC, so 1072915200 is the start of 2004. As with the other
    // fields, leaving it out of an expected entry means that the draft must have no date.
    std::optional<std::int64_t> published;
    std::optional<std::string> summary;
    std::optional<std::string> content_html;
    std::optional<std::string> author;
};

// Compares field by field with assertions that do not stop, so one run shows each field that
// differs. Other fields of the draft, such as its guid, are not looked at and need a check of
// their own.
void expect_stored(const ArticleDraft& draft, const StoredEntry& expected)
{
    EXPECT_EQ(draft.title, expected.title);
    EXPECT_EQ(draft.url, expected.url);
    EXPECT_EQ(draft.published, expected.published);
    EXPECT_EQ(draft.summary, expected.summary);
    EXPECT_EQ(draft.content_html, expected.content_html);
    EXPECT_EQ(draft.author, expected.author);
}

struct Document {
    const char* name;
    std::string doc;
    // An empty title or site link states that the feed must have none; it does not mean that the
    // value is ignored.
    std::optional<std::string> feed_title;
    std::optional<std::string> site_link;
    std::vector<StoredEntry> entries;
};

void check_document(const Document& c)
{
    SCOPED_TRACE(c.name);
    const auto parsed = parse_feed(c.doc, kLiberalFeedUrl);
    ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
    EXPECT_EQ(parsed->title, c.feed_title);
    EXPECT_EQ(parsed->site_link, c.site_link);
    // Has to be fatal, since the loop indexes the parsed entries by the expected count and would
    // read past their end if fewer came back.
    ASSERT_EQ(parsed->entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE(i);
        expect_stored(parsed->entries[i], c.entries[i]);
    }
}

// Writes no XML declaration, so a case can put its own declaration, a comment or a DTD in front,
// and a document used as it stands names no encoding.
std::string rss_channel(std::string_view channel)
{
    return "<rss version=\"2.0\"><channel>" + std::string(channel) + "</channel></rss>";
}

TEST(LiberalReading, Atom03ReadsAsAtom)
{
    const auto parsed = parse_feed(read_fixture("atom03.xml"), kLiberalFeedUrl);
    ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
    EXPECT_EQ(parsed->title, "Old Atom");
    EXPECT_EQ(parsed->description, "A classic blog");
    // The service link is not the feed's page.
    EXPECT_EQ(parsed->site_link, "http://old.example/");
    ASSERT_EQ(parsed->entries.size(), 3u);
    // The guid is checked apart because StoredEntry has no field for it.
    EXPECT_EQ(parsed->entries[0].guid, "tag:old.example,2004:1");
    {
        SCOPED_TRACE("issued, modified, escaped HTML content, own author");
        // 1076333400 is 2004-02-09T13:30:00Z.
        expect_stored(parsed->entries[0],
                      StoredEntry{"First post", "http://old.example/2004/02/first", 1076333400,
                                  "The first summary", "<p>First <b>body</b></p>", "Writer One"});
    }
    {
        SCOPED_TRACE("created only, inline XHTML content, xml:base, link without rel, feed author");
        // 1076500800 is 2004-02-11T12:00:00Z. The author is the feed's, taken because the entry
        // names none.
        expect_stored(
            parsed->entries[1],
            StoredEntry{"Second & last", "http://old.example/2004/02/second", 1076500800, std::nullopt,
                        "<div><p>Inline <i>XHTML</i></p></div>",
                        "Feed Owner"});
    }
    {
        SCOPED_TRACE("base64 content");
        // 1076544000 is 2004-02-12T00:00:00Z, midnight UTC. The body must come out as the decoded
        // HTML, not as the encoded text.
        expect_stored(parsed->entries[2],
                      StoredEntry{"Third", "http://old.example/third", 1076544000, std::nullopt,
                                  "<p>Encoded <b>body</b></p>", "Feed Owner"});
    }
}

// The date of an entry goes by the kind of element and not by its place: issued comes before
// modified and modified before created. In both date cases the losing element is written first, so
// a reader that kept the first date it met would fail. 86400 is the one day between the two dates
// used.
TEST(LiberalReading, Atom03TextConstructsAndDates)
{
    // Leaves the entry open after its id, so most cases add just its children and the tail. The
    // last one is written out in full because it needs a link at feed level.
    const std::string head = "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><entry><id>1</id>";
    const std::string tail = "</entry></feed>";
    // Base64 is read with white space removed and padding optional: " aG\n k " is "aGk", which
    // gives "hi". A character outside the alphabet, a NUL or a result that is not text drops the
    // value and leaves the rest of the entry alone. For an unknown type, "U3Vt" decodes to "Sum"
    // and is used so, while the single character "x" is too short to encode a byte and stays text.
    // An HTML summary without content beside it also becomes the body, with its plain text as the
    // summary.
    const Document cases[] = {
        {"modified wins over created",
         head +
             "<title>T</title><created>2004-01-01T00:00:00Z</created>"
             "<modified>2004-01-02T00:00:00Z</modified>" +
             tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, 1072915200 + 86400}}},
        {"issued wins over modified",
         head +
             "<title>T</title><modified>2004-01-02T00:00:00Z</modified><issued>2004-01-01T00:00:00Z</"
             "issued>" +
             tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, 1072915200}}},
        {"plain text content in xml mode",
         head + "<title>T</title><content type=\"text/plain\">a &lt;b&gt; c</content>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, std::nullopt, std::nullopt, "a &lt;b&gt; c"}}},
        {"escaped HTML summary",
         head +
             "<title>T</title><summary type=\"text/html\" mode=\"escaped\">&lt;p&gt;Sum&lt;/p&gt;</summary>" +
             tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, std::nullopt, "Sum", "<p>Sum</p>"}}},
        {"base64 title",
         head + "<title type=\"text/plain\" mode=\"base64\">QmFzZSBzaXh0eS1mb3Vy</title>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"Base sixty-four"}}},
        {"base64 with white space and without its padding",
         head +
             "<title mode=\"base64\"> aG\n k </title><content type=\"text/html\" mode=\"base64\">"
             "PHA+\r\n SGkhPC9wPg</content>" +
             tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"hi", std::nullopt, std::nullopt, std::nullopt, "<p>Hi!</p>"}}},
        {"what is not base64 gives no body",
         head + "<title>T</title><content type=\"text/html\" mode=\"base64\">aGk!</content>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T"}}},
        {"base64 text holding a NUL gives no body",
         head + "<title>T</title><content type=\"text/plain\" mode=\"base64\">aGkAaGk=</content>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T"}}},
        {"base64 that is not text gives no body",
         head + "<title>T</title><content type=\"image/png\" mode=\"base64\">iVBORw0KGgo=</content>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T"}}},
        {"Atom 1.0 names in 0.3",
         head + "<title type=\"html\" mode=\"escaped\">&lt;b&gt;Bold&lt;/b&gt;</title>" + tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"Bold"}}},
        {"a type it does not know: base64 that decodes to text, else text",
         head + "<title type=\"image/png\">x</title><summary type=\"application/x-private\">U3Vt</summary>" +
             tail,
         std::nullopt,
         std::nullopt,
         {StoredEntry{"x", std::nullopt, std::nullopt, "Sum"}}},
        {"only alternate links",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><link rel=\"next\" "
         "href=\"http://n.example/\"/>"
         "<entry><id>1</id><link rel=\"service.edit\" href=\"/e\"/></entry></feed>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) check_document(c);
}

TEST(LiberalReading, EarlyRss2NamespaceReadsAsRss)
{
    // The namespace is declared as the default, so each element of the document is in it, and not
    // only the root. The author is kept as written, address and name together, and the plain text
    // description becomes the summary without also becoming a body.
    check_document(Document{
        "userland namespace",
        "<rss version=\"2.0\" xmlns=\"http://backend.userland.com/rss2\"><channel><title>Userland</title>"
        "<link>http://u.example/</link><item><title>One</title><link>http://u.example/1</link>"
        "<pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate><author>u@u.example (U)</author>"
        "<description>Hello</description></item></channel></rss>",
        "Userland",
        "http://u.example/",
        {StoredEntry{"One", "http://u.example/1", 1709634030, "Hello", std::nullopt, "u@u.example (U)"}}});
}

TEST(LiberalReading, RareFormsAPeerReads)
{
    // In these RDF documents the items and the image are siblings of the channel, not its
    // children. Items must therefore be collected from the root, and the image's title, which
    // comes after the channel's, must not replace it.
    auto rss090 = [](std::string_view ns) {
        return fmt::format(
            R"(<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="{}">)"
            "<channel><title>Mozilla Dot Org</title><link>http://www.mozilla.org</link></channel>"
            "<image><title>Mozilla</title><url>http://www.mozilla.org/images/moz.gif</url></image>"
            "<item><title>New Status Updates</title><link>http://www.mozilla.org/status/</link></item>"
            "<item><title>Bugzilla Reorganized</title><link>http://www.mozilla.org/bugs/</link></item></rdf:RDF>",
            ns);
    };
    const std::vector<StoredEntry> mozilla = {{"New Status Updates", "http://www.mozilla.org/status/"},
                                              {"Bugzilla Reorganized", "http://www.mozilla.org/bugs/"}};
    // The bytes 0xE9 and 0xE8 are letters in ISO-8859-1 but not valid UTF-8 where they stand, so
    // this text depends on a single-byte encoding to be read.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" +
                               rss_channel("<title>Caf\xE9</title><item><title>Cr\xE8me</title></item>");
    const Document cases[] = {
        {"RSS 0.90 in Netscape's channel namespace", rss090("http://channel.netscape.com/rdf/simple/0.9/"),
         "Mozilla Dot Org", "http://www.mozilla.org", mozilla},
        {"RSS 0.90 in its own namespace", rss090("http://my.netscape.com/rdf/simple/0.9/"), "Mozilla Dot Org",
         "http://www.mozilla.org", mozilla},
        {"a comment before the declaration, whose encoding counts", "<!-- generator: Blogger 1.0 -->\n" + latin1,
         "Caf\u00e9", std::nullopt, {StoredEntry{"Cr\u00e8me"}}},
        {"comments and blank space after a byte order mark",
         "\xEF\xBB\xBF \n<!-- one --><!-- two -->\r\n<?xml version=\"1.0\"?>" +
             rss_channel("<title>Caf\xC3\xA9</title>"),
         "Caf\u00e9", std::nullopt, {}},
        {"a comment before the root", "<!-- no declaration -->" + rss_channel("<title>R</title>"), "R",
         std::nullopt, {}},
    };
    for (const auto& c : cases) check_document(c);

    // Anything else before the declaration is still no XML.
    for (const std::string prefix : {"<!-- never closed <?xml version=\"1.0\"?>", "<!-- x --> text "}) {
        SCOPED_TRACE(prefix);
        // The unclosed comment swallows the real declaration and the rest of the document, as no
        // "-->" follows. In the other text the comment is closed, but a word stands between it and
        // the declaration.
        const auto parsed = parse_feed(prefix + "<?xml version=\"1.0\"?>" + rss_channel("<title>R</title>"),
                                       kLiberalFeedUrl);
        EXPECT_FALSE(parsed.has_value());
    }
}

TEST(LiberalReading, UnknownRootsAreNamed)
{
    struct Refusal {
        std::string doc;
        std::string message;
    };
    // The message gives the local name without its prefix, and adds the namespace only if the root
    // has one. The second case also bounds the leniency for Atom: a feed element without a
    // namespace is accepted elsewhere in these tests, one in a foreign namespace is not.
    const Refusal cases[] = {
        {"<html><body/></html>", "unable to parse feed: unknown root element html"},
        {"<feed xmlns=\"http://example.org/other\"><entry/></feed>",
         "unable to parse feed: unknown root element feed in namespace http://example.org/other"},
        {"<x:rss xmlns:x=\"urn:x\" version=\"2.0\"><x:channel/></x:rss>",
         "unable to parse feed: unknown root element rss in namespace urn:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto parsed = parse_feed(c.doc, kLiberalFeedUrl);
        ASSERT_FALSE(parsed.has_value());
        // The first part of the text is added around the parser's own message, which is why the
        // messages in the table start later.
        EXPECT_EQ(fetch_error_text(parsed.error()), "could not parse feed: " + c.message);
    }
}

TEST(LiberalReading, UndeclaredHtmlEntitiesReadAsCharacters)
{
    // The description holds two layers, HTML inside escaped XML text. The named characters are
    // resolved in the outer layer, so the body already contains the heart and the euro sign. The
    // non-breaking space that ends the title is to be trimmed away.
    const std::string item =
        "<item><title>Caf&eacute; &mdash; menu du jour&nbsp;</title><link>http://e.example/1</link>"
        "<description>&lt;p&gt;&hearts; &euro;5 &amp; &foo; &ouml;&lt;/p&gt;</description>"
        "<author>Jos&eacute;</author></item>";
    // An unknown name such as &foo; stays as written in both fields. The "&amp;" of the document
    // has become a bare ampersand, and the body keeps it so without escaping it again.
    const StoredEntry stored{"Caf\u00e9 \u2014 menu du jour",
                             "http://e.example/1",
                             std::nullopt,
                             "\u2665 \u20ac5 & &foo; \u00f6",
                             "<p>\u2665 \u20ac5 & &foo; \u00f6</p>",
                             "Jos\u00e9"};
    // The same item gives the same result with and without a reference to an external DTD, so the
    // names do not depend on it. In the ISO-8859-1 case a raw byte and an entity in one title must
    // end as the same letter, so decoding the bytes and reading the names may not disturb each
    // other. In an attribute "&amp;b" turns into "&b" while "&foo;" stays. CDATA has no
    // references, so its text is left whole.
    const Document cases[] = {
        {"no DTD", rss_channel("<title>A&nbsp;b</title>" + item), "A b", std::nullopt, {stored}},
        {"external DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
         "\"http://my.netscape.com/publish/formats/rss-0.91.dtd\"><rss version=\"0.91\"><channel>"
         "<title>A&nbsp;b</title>" +
             item + "</channel></rss>",
         "A b",
         std::nullopt,
         {stored}},
        {"declared encoding other than UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + rss_channel("<title>Caf\xe9&eacute;</title>"),
         "Caf\u00e9\u00e9",
         std::nullopt,
         {}},
        {"in an attribute",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>1</id>"
         "<link href=\"http://e.example/caf&eacute;?a=1&amp;b=&foo;\"/></entry></feed>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{std::nullopt, "http://e.example/caf\u00e9?a=1&b=&foo;"}}},
        {"left alone in CDATA and comments",
         rss_channel("<!-- &eacute; & --><item><title><![CDATA[&eacute; & &foo;]]></title></item>"),
         std::nullopt,
         std::nullopt,
         {StoredEntry{"&eacute; & &foo;"}}},
    };
    for (const auto& c : cases) check_document(c);
    // The names read as characters are those of HTML 4: HTML 5's are text as written.
    const auto html5 = parse_feed(rss_channel("<title>&NewLine;&bigstar;</title>"), kLiberalFeedUrl);
    ASSERT_TRUE(html5.has_value());
    EXPECT_EQ(html5->title, "&NewLine;&bigstar;");
    // Declarations in the document's own DTD are skipped: the HTML name is read as
    // any undeclared one is.
    const auto declared = parse_feed(
        "<!DOCTYPE rss [<!ENTITY eacute \"x\">]>" + rss_channel("<title>&eacute;</title>"), kLiberalFeedUrl);
    // Fatal, because the title is read through the parsed value on the next line.
    ASSERT_TRUE(declared.has_value());
    EXPECT_EQ(declared->title, "\u00e9");
}

TEST(LiberalReading, CommonSlipsAreRepaired)
{
    const std::string one = "<item><title>One</title><link>http://r.example/1</link><guid>1</guid></item>";
    // Left open after the link, so that each case decides where the second item ends or is cut
    // off. The head below likewise leaves the channel and the root open.
    const std::string two_start = "<item><title>Two</title><link>http://r.example/2</link>";
    const StoredEntry first{"One", "http://r.example/1"};
    const StoredEntry second{"Two", "http://r.example/2"};
    const std::string head = "<rss version=\"2.0\"><channel><title>R</title>";
    // An entry is kept once its end tag has been read, whatever is missing after it: with
    // "</item>" the second entry stays, and without it the entry is dropped, because half an
    // article would otherwise be stored as a whole one. An ampersand that starts no valid
    // reference is text, and so is "&#xD800;", as a surrogate is no character. In the last case
    // valid UTF-8 sequences are kept and just the stray bytes are read as windows-1252, so 0xE9
    // and the pair 0xC3 0xA9 both give the same letter.
    const Document cases[] = {
        {"raw ampersands",
         rss_channel("<title>Fish & Chips</title><link>http://r.example/?a=1&b=2&c</link>"
                     "<item><title>A &amp; B & C &#; &#xZ; "
                     "&#xD800;</title><link>http://r.example/?x=&y</link></item>"),
         "Fish & Chips",
         "http://r.example/?a=1&b=2&c",
         {StoredEntry{"A & B & C &#; &#xZ; &#xD800;", "http://r.example/?x=&y"}}},
        {"last end tag cut",
         head + one + two_start + "</item></channel></rs",
         "R",
         std::nullopt,
         {first, second}},
        {"last end tag without its >",
         head + one + two_start + "</item></channel></rss\n",
         "R",
         std::nullopt,
         {first, second}},
        {"elements left unclosed", head + one + two_start + "</item>\n", "R", std::nullopt, {first, second}},
        {"an item cut short is dropped",
         head + one + two_start + "<description>Half a sente",
         "R",
         std::nullopt,
         {first}},
        {"cut inside a CDATA section",
         head + one + two_start + "<description><![CDATA[<p>Half",
         "R",
         std::nullopt,
         {first}},
        {"cut inside a tag", head + one + "<item><title>Two</title><link", "R", std::nullopt, {first}},
        {"an Atom entry cut short",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A</title><entry><id>1</id><title>One</title>"
         "</entry><entry><id>2</id><title>Two</title><content type=\"bogus\">",
         "A",
         std::nullopt,
         {StoredEntry{"One"}}},
        {"bytes that are not UTF-8 in a document that names no encoding: windows-1252",
         rss_channel(
             "<item><title>Caf\xe9 au lait</title><description>Cr\xc3\xa8me \xff\xfe br\xc3\xbbl\xc3\xa9"
             "e</description></item><item><title>Caf\xc3\xa9</title></item>"),
         std::nullopt,
         std::nullopt,
         {StoredEntry{"Caf\u00e9 au lait", std::nullopt, std::nullopt,
                      "Cr\u00e8me \u00ff\u00fe br\u00fbl\u00e9e"},
          StoredEntry{"Caf\u00e9"}}},
    };
    for (const auto& c : cases) check_document(c);

    // Several slips in one document, to show that the repairs work together. The expected values
    // below hold raw ampersands, named characters and an unknown entity side by side.
    const auto fixture = parse_feed(read_fixture("sloppy.xml"), kLiberalFeedUrl);
    ASSERT_TRUE(fixture.has_value()) << fetch_error_text(fixture.error());
    EXPECT_EQ(fixture->title, "Caf\u00e9 & Co \u2014 menu du jour");
    EXPECT_EQ(fixture->site_link, "http://sloppy.example/?lang=fr&region=be");
    EXPECT_EQ(fixture->description, "Fish & chips, \u2665 and &foo; & friends");
    // Fatal, as the next check reads the first entry.
    ASSERT_EQ(fixture->entries.size(), 1u);
    // The stray byte has become U+FFFD here, not a windows-1252 letter as in the last case of the
    // table above, which is for a document that names no encoding.
    expect_stored(fixture->entries[0],
                  StoredEntry{"Cr\u00e8me br\u00fbl\u00e9e", "http://sloppy.example/?p=1&ref=rss", 1709634030,
                              "One byte that is no UTF-8: caf\ufffd au lait, then caf\u00e9 cr\u00e8me"});
}

TEST(LiberalReading, ElementsWherePeoplePutThem)
{
    // The same instant as the date string below, so the two must be changed together. The 2020
    // date in some cases is a decoy that gives another number if the wrong element wins.
    constexpr std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
    const std::string date = "2024-03-05T10:20:30Z";
    const std::string atom_ns = "xmlns:atom=\"http://www.w3.org/2005/Atom\"";
    // Precedence does not follow the order of elements: dcterms:modified loses to atom:updated
    // though written before it, and to dc:modified though written after it, and a channel's own
    // title beats an earlier dc:title. Prefixes that were never declared are taken by their
    // customary names, while foo:bar is ignored. A link with rel="self" is not the site. In the
    // Entry Document the root is itself the one entry, so there is neither a feed title nor a site
    // link. The JSON version is compared without the blanks around it.
    const Document cases[] = {
        {"prefixes never declared",
         rss_channel("<item><title>T</title><content:encoded>&lt;p&gt;Body&lt;/p&gt;</content:encoded>"
                     "<dc:creator>Dee</dc:creator><foo:bar>x</foo:bar></item>"),
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, std::nullopt, std::nullopt, "<p>Body</p>", "Dee"}}},
        {"Atom's elements in an RSS item",
         "<rss version=\"2.0\" " + atom_ns +
             "><channel><item><title>T</title><atom:content type=\"html\">&lt;p&gt;A&lt;/p&gt;</atom:content>"
             "<atom:author><atom:name>Ann</atom:name></atom:author><atom:published>" +
             date + "</atom:published></item></channel></rss>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, t, std::nullopt, "<p>A</p>", "Ann"}}},
        {"Atom's updated alone dates an RSS item, over a stand-in",
         "<rss version=\"2.0\" " + atom_ns +
             " xmlns:dcterms=\"http://purl.org/dc/terms/\"><channel><item><title>T</title>"
             "<dcterms:modified>2020-01-01T00:00:00Z</dcterms:modified><atom:updated>" +
             date + "</atom:updated></item></channel></rss>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, t}}},
        {"dc:modified alone dates an RSS item, over a stand-in",
         "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\"><channel><item><title>T</title><dc:modified>" +
             date +
             "</dc:modified><dcterms:modified>2020-01-01T00:00:00Z</dcterms:modified></item></channel></rss>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"T", std::nullopt, t}}},
        {"a channel titled by dc:title only",
         "<rss version=\"2.0\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><dc:title>Dublin</dc:title>"
         "</channel></rss>",
         "Dublin",
         std::nullopt,
         {}},
        {"a channel's own title wins over dc:title",
         "<rss version=\"2.0\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><dc:title>Dublin</dc:title>"
         "<title>Own</title></channel></rss>",
         "Own",
         std::nullopt,
         {}},
        {"a channel's alternate atom:link is the site",
         "<rss version=\"2.0\" " + atom_ns +
             "><channel><title>F</title><atom:link rel=\"self\" href=\"http://feed.example/feed.xml\"/>"
             "<atom:link rel=\"alternate\" href=\"http://site.example/\"/></channel></rss>",
         "F",
         "http://site.example/",
         {}},
        {"the iTunes namespace in another letter case",
         "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/DTDs/PodCast-1.0.dtd\"><channel><item>"
         "<title>Ep</title><itunes:author>Host</itunes:author><itunes:summary>Notes</itunes:summary></item>"
         "</channel></rss>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"Ep", std::nullopt, std::nullopt, "Notes", std::nullopt, "Host"}}},
        {"Atom 1.0 dates in an Atom 0.3 entry",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\" xmlns:a=\"http://www.w3.org/2005/Atom\">"
         "<entry><id>1</id><title>P</title><a:published>" +
             date + "</a:published></entry><entry><id>2</id><title>U</title><a:updated>" + date +
             "</a:updated></entry></feed>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"P", std::nullopt, t}, StoredEntry{"U", std::nullopt, t}}},
        {"an Atom feed without its namespace",
         "<feed><title>Bare</title><link href=\"http://site.example/\"/><entry><id>1</id><title>E</title>"
         "<updated>" +
             date + "</updated><author><name>Al</name></author></entry></feed>",
         "Bare",
         "http://site.example/",
         {StoredEntry{"E", std::nullopt, t, std::nullopt, std::nullopt, "Al"}}},
        {"an Atom Entry Document",
         "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:1</id><title>Only</title><link href=\"/a\"/>"
         "<published>" +
             date + "</published><content type=\"html\">&lt;p&gt;One&lt;/p&gt;</content></entry>",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"Only", "http://feed.example/a", t, std::nullopt, "<p>One</p>"}}},
        {"JSON Feed version 1",
         R"({"version": "1", "items": [{"id": "1", "title": "J"}]})",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"J"}}},
        {"JSON Feed version 1.0",
         R"({"version": "1.0", "items": [{"id": "1", "title": "J"}]})",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"J"}}},
        {"JSON Feed version 1.1",
         R"({"version": " 1.1 ", "items": [{"id": "1", "title": "J"}]})",
         std::nullopt,
         std::nullopt,
         {StoredEntry{"J"}}},
    };
    for (const auto& c : cases) check_document(c);

    // A cut Entry Document has no article, as a cut entry of a feed has none.
    const auto cut = parse_feed("<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:1</id><title>Only</t",
                                kLiberalFeedUrl);
    ASSERT_FALSE(cut.has_value());
    // Compares up to the colon, as what follows is the XML parser's own account of where the text
    // broke off.
    EXPECT_TRUE(fetch_error_text(cut.error()).starts_with("could not parse feed: unable to parse XML: "))
        << fetch_error_text(cut.error());
    // Other versions are still not JSON Feed.
    const auto other = parse_feed(R"({"version": "2", "items": []})", kLiberalFeedUrl);
    ASSERT_FALSE(other.has_value());
    // The refused version is quoted in the message. The list of items is empty, but it is the
    // version that decides.
    EXPECT_EQ(fetch_error_text(other.error()), "could not parse feed: unsupported version: 2");
}

TEST(LiberalReading, WhatIsNoFeedIsStillRefused)
{
    struct Refusal {
        const char* name;
        std::string doc;
        std::string prefix;
    };
    // The full HTML page has unclosed meta and br tags and would fail as XML, yet it must be named
    // by its root, the more useful message. Cut short, it is reported as broken XML. JSON with an
    // items list but no version is refused by the JSON reader. The repair of missing end tags has
    // limits too: RSS that stops before its channel does not become an empty feed, and a second
    // root element is not ignored.
    const Refusal cases[] = {
        {"HTML page",
         "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Home &amp; away</title></head>"
         "<body><p>Hello<br>world</p></body></html>\n",
         "unable to parse feed: unknown root element html"},
        {"HTML page cut short", "<!DOCTYPE html>\n<html><head><title>Home</title></head><body><p>Hello",
         "unable to parse XML: "},
        {"empty body", "", "unable to parse XML: "},
        {"white space only", " \n ", "unable to parse XML: "},
        {"JSON that is not a feed", "{\"status\": \"ok\", \"items\": []}", "unable to parse JSON: "},
        {"RSS cut before its channel", "<rss version=\"2.0\">", "unable to parse XML: "},
        {"two root elements", rss_channel("") + "<rss/>", "unable to parse XML: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_feed(c.doc, kLiberalFeedUrl);
        ASSERT_FALSE(parsed.has_value());
        // Looks at the kind of error and not only at its text, so a failure of another kind does
        // not pass. This message lacks the "could not parse feed: " that fetch_error_text puts in
        // front, hence the shorter prefixes.
        const auto* parse = std::get_if<FetchParseError>(&parsed.error().kind);
        // Fatal, because get_if gives a null pointer for another kind of error and the message is
        // read through it next.
        ASSERT_NE(parse, nullptr);
        EXPECT_TRUE(parse->message.starts_with(c.prefix)) << parse->message;
    }
}

}  // namespace
}  // namespace vozidero_feed
