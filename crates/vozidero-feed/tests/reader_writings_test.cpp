// The ways feeds write their fields, read as their sites mean them: text constructs
// that are text, the references and tags in JSON Feed's texts and in escaped Atom 0.3
// text, the site's link among the feed's other links, module namespaces written
// without their last slash, the media module's descriptions, prefixed XHTML, bodies
// under an xml:base, and the text of scripts in summaries.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vozidero_feed/convert.hpp"

// A namespace of its own: the test sources are compiled together.
namespace vozidero_feed::writings {
namespace {

constexpr std::string_view kFeedUrl = "https://f.example/feed";

// What is stored of one entry.
struct Stored {
    // The cases fill this struct by position, so the order of the members is part of how they are
    // written. Trailing members left out are nullopt: {"a < b && c > d"} expects that title and
    // also demands that the other five fields are absent.
    std::optional<std::string> title;
    std::optional<std::string> url;
    // Seconds since the Unix epoch, in UTC.
    std::optional<std::int64_t> published;
    // Taken from the draft's content_html, so text that came as plain text is expected here
    // already escaped for HTML.
    std::optional<std::string> content;
    std::optional<std::string> author;
    std::optional<std::string> summary;
    // Compares member by member. An absent optional is not equal to an empty string, so a parser
    // that stores "" where nothing was given fails the case.
    bool operator==(const Stored&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in the namespace of Stored with this name and signature. Without it a mismatch would be printed
// as raw bytes.
void PrintTo(const Stored& s, std::ostream* os)
{
    // A value is put in quotes and an absent one is a bare dash, which keeps an empty string, a
    // text of "-" and nothing at all apart in a failure message.
    auto text = [](const auto& v) { return v ? fmt::format("\"{}\"", *v) : std::string("-"); };
    *os << fmt::format("{{title {} url {} published {} content {} author {} summary {}}}", text(s.title),
                       text(s.url), s.published ? std::to_string(*s.published) : "-", text(s.content),
                       text(s.author), text(s.summary));
}

struct Case {
    const char* name;
    std::string doc;
    // Expected in document order. The comparison is of whole vectors, so a missing, extra or
    // reordered entry fails as well as a wrong field.
    std::vector<Stored> entries;
};

// Reduces the parser's drafts to the six fields the cases compare, keeping their order. What a
// draft holds besides these is not checked here.
std::vector<Stored> stored(const ParsedFeed& parsed)
{
    std::vector<Stored> out;
    for (const ArticleDraft& draft : parsed.entries)
        out.push_back(Stored{draft.title, draft.url, draft.published, draft.content_html, draft.author,
                             draft.summary});
    return out;
}

// Runs one case whose expectations concern entries only. The ASSERT needs a function returning
// void and leaves just this function, so after a document that fails to parse the caller's loop
// still goes on to the next case.
void check(const Case& c)
{
    // All cases fail at the same few lines, so the name in the trace is what tells which one it
    // was.
    SCOPED_TRACE(c.name);
    const auto parsed = parse_feed(c.doc, kFeedUrl);
    // Has to stop here on failure, because the next line dereferences the result. The error is
    // read only when there is no value.
    ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
    EXPECT_EQ(stored(*parsed), c.entries);
}

// Wraps the given XML in an Atom 1.0 feed titled F with a single entry. The entry has an id but no
// link of its own, so its url is expected to be absent unless the case adds one. The fragment is
// inserted unescaped and must be well-formed.
std::string atom(std::string_view entry)
{
    return fmt::format(R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>F</title><entry><id>urn:1</id>{}</entry>)"
                       "</feed>",
                       entry);
}

// The RSS counterpart, with one item. The namespace declarations land directly behind
// version="2.0" in the start tag, so a non-empty argument must begin with a space. Braces in the
// item, as in the style sheet case, are harmless since only the format string is scanned for them.
std::string rss(std::string_view item, std::string_view namespaces = "")
{
    return fmt::format(R"(<rss version="2.0"{}><channel><title>F</title><item><guid>g</guid>{}</item></channel></rss>)",
                       namespaces, item);
}

// XML parsing removes one layer of escaping, and the type decides whether a second one goes. In a
// text title &amp;amp; becomes &amp; and stays so, and tags stay as characters; in an html or RSS
// title it becomes & and tags are removed. Text content is turned into HTML instead: < is escaped
// again, and both \n and \r\n become <br> with a newline.
TEST(FeedWritings, TextConstructsAreText)
{
    const Case cases[] = {
        {"a text-typed title and summary",
         atom(R"(<title type="text">Typed text &lt;b&gt;literal&lt;/b&gt;</title>)"
              R"(<summary type="text">One &amp;amp; two &lt;i&gt;x&lt;/i&gt;</summary>)"),
         {{"Typed text <b>literal</b>", {}, {}, {}, {}, "One &amp; two <i>x</i>"}}},
        {"text is the default type", atom(R"(<title>a &lt; b &amp;&amp; c &gt; d</title>)"),
         {{"a < b && c > d"}}},
        {"text/plain", atom(R"(<title type="text/plain">&lt;p&gt;Kept&lt;/p&gt;</title>)"), {{"<p>Kept</p>"}}},
        {"text content keeps its line breaks and shows its markup",
         atom("<title>T</title><content type=\"text\">Line one\n&lt;em&gt;two&lt;/em&gt; &amp; three\r\n"
              "four</content>"),
         {{"T", {}, {}, "Line one<br>\n&lt;em&gt;two&lt;/em&gt; &amp; three<br>\nfour"}}},
        {"text white space folds in a title", atom("<title>  One\n  two  </title>"), {{"One two"}}},
        {"html-typed titles are cleaned as before",
         atom(R"(<title type="html">&lt;b&gt;Bold&lt;/b&gt; &amp;amp; more</title>)"), {{"Bold & more"}}},
        {"RSS titles are cleaned as before",
         rss("<title>Fish &amp;amp; chips &lt;b&gt;hot&lt;/b&gt;</title>"), {{"Fish & chips hot"}}},
    };
    for (const auto& c : cases) check(c);
}

// Follows the same layers through JSON and Atom 0.3. With mode="escaped" a plain text gets one
// more decoding after the XML parser's: &amp;lt;online&amp;gt; becomes &lt;online&gt;, then
// <online>, which is kept as text and not removed as a tag. Without that mode, and in Atom 1.0,
// &amp;#252; stops at &#252;.
TEST(FeedWritings, ReferencesAndTagsInTextFieldsAreCleanedAsInEveryFormat)
{
    struct FeedCase {
        const char* name;
        std::string doc;
        // Title and description of the feed itself, not of an entry. Left as {} they demand that
        // the parser reports none, as for the documents that have no title outside their entry.
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::vector<Stored> entries;
    };
    // Opens the feed element only. Each document built on it has to append its children and the
    // closing tag.
    const std::string atom03 = R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#">)";
    const FeedCase cases[] = {
        {"a JSON Feed's titles, description and summaries",
         R"({"version": "https://jsonfeed.org/version/1.1", "title": "Blog &#8211; InfluxData",)"
         R"( "description": "News &amp; notes", "items": [{"id": "1", "title": "JSON One &amp; Only",)"
         R"( "summary": "Title with &amp; and <i>markup</i>", "content_text": "Body"}, {"id": "2",)"
         R"( "title": "Caf&eacute; &lt;b&gt;", "summary": "No content, <b>no</b> page"}]})",
         "Blog \u2013 InfluxData",
         "News & notes",
         {{"JSON One & Only", {}, {}, "Body", {}, "Title with & and markup"},
          {"Caf&eacute;", {}, {}, {}, {}, "No content, no page"}}},
        {"Atom 0.3 text escaped: its references decoded once",
         atom03 +
             R"(<title mode="escaped">Fish &amp;amp; chips</title><tagline type="text/plain" mode="escaped">)"
             R"(Tag &amp;#8211; line</tagline><entry><id>1</id><title type="text/plain" mode="escaped">)"
             R"(Heise &amp;lt;online&amp;gt;</title><summary type="text/plain" mode="escaped">berichtet )"
             R"(&amp;#252;ber</summary></entry></feed>)",
         "Fish & chips",
         "Tag \u2013 line",
         {{"Heise <online>", {}, {}, {}, {}, "berichtet \u00fcber"}}},
        {"Atom 0.3 HTML escaped: its references are the HTML's",
         atom03 +
             R"(<entry><id>1</id><title>T</title><summary type="text/html" mode="escaped">)"
             R"(&lt;p&gt;a &amp;lt;b&amp;gt; b&lt;/p&gt;</summary></entry></feed>)",
         {},
         {},
         {{"T", {}, {}, "<p>a &lt;b&gt; b</p>", {}, "a b"}}},
        {"Atom 0.3 text inline, and Atom 1.0 text: as they stand",
         atom03 +
             R"(<entry><id>1</id><title>T</title><summary type="text/plain">berichtet &amp;#252;ber</summary>)"
             R"(</entry></feed>)",
         {},
         {},
         {{"T", {}, {}, {}, {}, "berichtet &#252;ber"}}},
        {"Atom 1.0 text", atom(R"(<title type="text">berichtet &amp;#252;ber</title>)"), "F", {},
         {{"berichtet &#252;ber"}}},
    };
    // Spelled out rather than passed to check(), which sees only the entries. Here the ASSERT
    // leaves the test body itself, so a document that fails to parse also keeps the later cases
    // from running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_feed(c.doc, kFeedUrl);
        ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
        // These three are EXPECTs, so a wrong feed title does not hide a wrong description or
        // entry of the same case.
        EXPECT_EQ(parsed->title, c.title);
        EXPECT_EQ(parsed->description, c.description);
        EXPECT_EQ(stored(*parsed), c.entries);
    }
}

// Removing only the tags would leave the code between them as readable text. The script's content
// therefore has to go from the summary, while content still holds the description with its script
// element; the title case expects just "Styled", without the style rule.
TEST(FeedWritings, ScriptsAndStylesAreNoSummaryText)
{
    const Case cases[] = {
        {"a script in a description",
         rss("<title>T</title><description>&lt;p&gt;Before script.&lt;/p&gt;&lt;script&gt;document.body."
             "innerHTML='SCRIPT RAN'&lt;/script&gt; After script.</description>"),
         {{"T", {}, {}, "<p>Before script.</p><script>document.body.innerHTML='SCRIPT RAN'</script> After script.", {},
           "Before script. After script."}}},
        {"a style in a title", rss("<title>&lt;style&gt;b { color: red }&lt;/style&gt;Styled</title>"),
         {{"Styled"}}},
    };
    for (const auto& c : cases) check(c);
}

// The channel's own link wins even when Atom links stand before it. Failing that, an Atom link
// counts if its relation is alternate or missing. Other relations, such as hub, self or payment,
// do not stand in for the site, however many there are.
TEST(FeedWritings, TheSiteIsTheChannelsLinkOrAnAlternateOne)
{
    struct SiteCase {
        const char* name;
        std::string doc;
        // nullopt means that no site may be reported, not that the case leaves it open.
        std::optional<std::string> site;
    };
    // The leading space separates it from the version attribute in the start tag.
    const std::string atom_ns = R"( xmlns:atom="http://www.w3.org/2005/Atom")";
    // Builds a channel without items. Such a feed still has to parse, since the loop below asserts
    // a result before it looks at the site.
    auto channel = [&](std::string_view links) {
        return fmt::format(R"(<rss version="2.0"{}><channel><title>P</title>{}</channel></rss>)", atom_ns, links);
    };
    // Here the links are in the feed's default namespace and are written without a prefix.
    auto feed = [](std::string_view links) {
        return fmt::format(R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>A</title>{}</feed>)", links);
    };
    const SiteCase cases[] = {
        {"a hub before the channel's link",
         channel(R"(<atom:link rel="hub" href="https://pubsubhubbub.appspot.com/"/><link>https://pod.example/</link>)"),
         "https://pod.example/"},
        {"the next page before it",
         channel(R"(<atom:link rel="next" href="https://pod.example/index.atom?page=3"/>)"
                 "<link>https://pod.example/</link>"),
         "https://pod.example/"},
        {"self from another address before it",
         channel(R"(<atom:link rel="self" href="https://old.example/feed"/><link>https://pod.example/</link>)"),
         "https://pod.example/"},
        {"an Atom link without a relation is an alternate one, after the channel's",
         channel(R"(<atom:link href="https://alt.example/"/><link>https://pod.example/</link>)"),
         "https://pod.example/"},
        {"an alternate link when the channel has none",
         channel(R"(<atom:link rel="payment" href="https://pay.example/"/>)"
                 R"(<atom:link rel="alternate" href="https://alt.example/"/>)"),
         "https://alt.example/"},
        {"no relation but alternate is the site",
         channel(R"(<atom:link rel="hub" href="https://hub.example/"/><atom:link rel="self" href="https://o.example/"/>)"
                 R"(<atom:link rel="search" href="https://s.example/"/><atom:link rel="license" href="https://l.example/"/>)"),
         std::nullopt},
        {"Atom: the alternate link after the others",
         feed(R"(<link rel="hub" href="https://hub.example/"/><link rel="self" href="https://o.example/a"/>)"
              R"(<link rel="first" href="https://a.example/?p=1"/><link href="https://a.example/"/>)"),
         "https://a.example/"},
        {"Atom: no alternate link", feed(R"(<link rel="previous" href="https://a.example/?p=1"/>)"), std::nullopt},
    };
    // Only the site is compared, so the entries of these documents play no part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_feed(c.doc, kFeedUrl);
        ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
        EXPECT_EQ(parsed->site_link, c.site);
    }
}

// Names are matched by namespace, not by prefix, and a last slash missing or added makes no
// difference. In XHTML content h:ul is written out as ul, while x:ul from a private namespace
// loses its tags and leaves its text: the result is <p>Text</p>one.
TEST(FeedWritings, WritingsOfTheModulesAndOfXhtml)
{
    // Shared by the cases that give this moment as dc:date or as Atom's updated, in an RSS item
    // and in an Atom 0.3 entry.
    constexpr std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
    const std::string media = R"( xmlns:media="http://search.yahoo.com/mrss/")";
    // An untyped media:description is plain text that fills two fields: in content its line break
    // becomes <br> and <line> is escaped, in the summary the break folds to a space and <line> is
    // shown as written. The item's own description wins although it comes later, and being plain
    // it fills the summary only.
    const Case cases[] = {
        {"content and Dublin Core without their last slash",
         rss("<title>T</title><content:encoded>&lt;p&gt;Body&lt;/p&gt;</content:encoded><dc:creator>Dee</dc:creator>"
             "<dc:date>2024-03-05T10:20:30Z</dc:date>",
             R"( xmlns:content="http://purl.org/rss/1.0/modules/content" xmlns:dc="http://purl.org/dc/elements/1.1")"),
         {{"T", {}, t, "<p>Body</p>", "Dee"}}},
        {"Atom with a last slash",
         "<rss version=\"2.0\" xmlns:a=\"http://www.w3.org/2005/Atom/\"><channel><item><guid>g</guid><title>T</title>"
         "<a:updated>2024-03-05T10:20:30Z</a:updated></item></channel></rss>",
         {{"T", {}, t}}},
        {"a video's description inside media:group",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"" + media +
             "><entry><id>yt:1</id><title>Video</title><link rel=\"alternate\" href=\"https://v.example/1\"/>"
             "<media:group><media:title>Video</media:title><media:description>First line\nsecond &lt;line&gt;"
             "</media:description></media:group></entry></feed>",
         {{"Video", "https://v.example/1", {}, "First line<br>\nsecond &lt;line&gt;", {}, "First line second <line>"}}},
        {"media:description in an item, typed html",
         rss("<title>T</title><media:description type=\"html\">&lt;b&gt;Bold&lt;/b&gt; words</media:description>",
             media),
         {{"T", {}, {}, "<b>Bold</b> words", {}, "Bold words"}}},
        {"the item's own description wins over media's",
         rss("<title>T</title><media:description>Media</media:description><description>Own</description>", media),
         {{"T", {}, {}, {}, {}, "Own"}}},
        {"dc:author",
         rss("<title>T</title><dc:author>Ann Author</dc:author>", R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"),
         {{"T", {}, {}, {}, "Ann Author"}}},
        {"Atom 1.0's updated in an Atom 0.3 entry",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><entry><id>1</id><title>U</title>"
         "<updated>2024-03-05T10:20:30Z</updated></entry></feed>",
         {{"U", {}, t}}},
        {"XHTML bound to a prefix",
         atom("<title>T</title><content type=\"xhtml\"><h:div xmlns:h=\"http://www.w3.org/1999/xhtml\">"
              "<h:ul><h:li><h:a href=\"https://l.example/\">Link</h:a></h:li></h:ul><h:br/></h:div></content>"),
         {{"T", {}, {}, "<ul><li><a href=\"https://l.example/\">Link</a></li></ul><br/>"}}},
        {"elements of a private namespace are no markup",
         atom("<title>T</title><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
              "<p>Text</p><x:ul xmlns:x=\"urn:private\"><x:li>one</x:li></x:ul></div></content>"),
         {{"T", {}, {}, "<p>Text</p>one"}}},
        {"html written as elements holding escaped markup",
         atom("<title>T</title><content type=\"html\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
              "&lt;p&gt;Entry Content&lt;/p&gt;</div></content>"),
         {{"T", {}, {}, "<p>Entry Content</p>"}}},
    };
    for (const auto& c : cases) check(c);
}

TEST(FeedWritings, BodiesResolveTheirAddressesAgainstTheirXmlBase)
{
    const Case cases[] = {
        {"on the content",
         atom("<title>T</title><content type=\"html\" xml:base=\"http://example.com/test/\">Example "
              "&lt;a href=\"test.html\"&gt;test&lt;/a&gt; &lt;img src='../i.png' alt=x&gt;</content>"),
         {{"T", {}, {}, "Example <a href=\"http://example.com/test/test.html\">test</a> "
                        "<img src='http://example.com/i.png' alt=x>"}}},
        {"on the feed, for XHTML content",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://example.com/blog/\"><entry><id>1</id>"
         "<title>T</title><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><a href=\"/about\">"
         "A</a> <a href=\"https://other.example/x\">B</a> <a href=\"#top\">C</a></div></content></entry></feed>",
         {{"T", {}, {}, "<a href=\"http://example.com/about\">A</a> <a href=\"https://other.example/x\">B</a> "
                        "<a href=\"http://example.com/blog/#top\">C</a>"}}},
        {"on an RSS item",
         rss("<title>T</title><description xml:base=\"http://example.com/d/\">&lt;a href=x.html&gt;x&lt;/a&gt;"
             "</description>"),
         {{"T", {}, {}, "<a href=http://example.com/d/x.html>x</a>", {}, "x"}}},
        {"an RSS item's XHTML body",
         rss("<title>T</title><xhtml:body xml:base=\"http://example.com/x/\"><p><img src=\"i.png\"/></p>"
             "</xhtml:body>",
             R"( xmlns:xhtml="http://www.w3.org/1999/xhtml")"),
         {{"T", {}, {}, "<p><img src=\"http://example.com/x/i.png\"/></p>"}}},
        {"a video's picture and source",
         atom("<title>T</title><content type=\"html\" xml:base=\"http://example.com/v/\">"
              "&lt;video poster=\"p.jpg\" src=\"v.mp4\"&gt;&lt;/video&gt;</content>"),
         {{"T", {}, {}, "<video poster=\"http://example.com/v/p.jpg\" src=\"http://example.com/v/v.mp4\"></video>"}}},
        {"without one, as it stands",
         atom("<title>T</title><content type=\"html\">&lt;a href=\"test.html\"&gt;test&lt;/a&gt;</content>"),
         {{"T", {}, {}, "<a href=\"test.html\">test</a>"}}},
        {"a base of another scheme is none",
         atom("<title>T</title><content type=\"html\" xml:base=\"javascript:alert(1)//\">"
              "&lt;a href=\"x.html\"&gt;x&lt;/a&gt;</content>"),
         {{"T", {}, {}, "<a href=\"x.html\">x</a>"}}},
        {"nor for the entry's link",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry xml:base=\" JavaScript:alert(1)//\"><id>1</id>"
         "<title>T</title><link href=\"x.html\"/><summary type=\"html\" xml:base=\"data:text/html,\">"
         "&lt;img src=\"i.png\"&gt;</summary></entry></feed>",
         {{"T", "https://f.example/x.html", {}, "<img src=\"i.png\">", {}, {}}}},
        {"a relative base under one of another scheme is the document's",
         "<rss version=\"2.0\" xml:base=\"javascript:void(0)//\"><channel><item><guid>g</guid><title>T</title>"
         "<link>x.html</link><description xml:base=\"sub/\">&lt;a href=x.html&gt;x&lt;/a&gt;</description>"
         "</item></channel></rss>",
         {{"T", "https://f.example/x.html", {}, "<a href=https://f.example/sub/x.html>x</a>", {}, "x"}}},
    };
    for (const auto& c : cases) check(c);
}

// dc:title and dc:description serve when an entry has no title or description of its own. Whether
// it has one must be decided anew for each entry: if the first entry's title were still remembered
// at the second, "Two" would be passed over.
TEST(FeedWritings, EachEntryHasTheFieldsItGivesItself)
{
    const std::string dc = R"( xmlns:dc="http://purl.org/dc/elements/1.1/")";
    // Written out whole because atom() and rss() make a single entry, and the fault looked for
    // needs a titled entry before the one that relies on dc:title.
    const Case cases[] = {
        {"an RSS item titled by dc:title after one with its own title",
         "<rss version=\"2.0\"" + dc +
             "><channel><item><guid>1</guid><title>One</title><description>First</description></item>"
             "<item><guid>2</guid><dc:title>Two</dc:title><dc:description>Second</dc:description></item>"
             "</channel></rss>",
         {{"One", {}, {}, {}, {}, "First"}, {"Two", {}, {}, {}, {}, "Second"}}},
        {"an Atom entry titled by dc:title after one with its own title",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"" + dc +
             "><entry><id>1</id><title>One</title></entry><entry><id>2</id><dc:title>Two</dc:title></entry></feed>",
         {{"One"}, {"Two"}}},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace vozidero_feed::writings
