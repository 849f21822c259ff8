// The feed reader: every format and version into the neutral model, encodings,
// hostile documents and the error messages of broken ones.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "reader.hpp"
#include "vozidero_feed/model.hpp"

namespace vozidero_feed {
namespace {

using test_data::read_fixture;

// Expected value for a text that the reader types as text/plain. Atom texts come out this way, and
// so do Atom titles whose type attribute is unknown, such as "rtf" and "bogus" further down.
Text plain(std::string text)
{
    return Text{std::move(text), "text/plain"};
}
// A text of a format that gives its texts no type.
Text untyped(std::string text)
{
    return Text{std::move(text), {}};
}
// Expected value for a text typed text/html. The RSS tests use it for every title and description,
// even those that hold no markup, because the type follows the format and not the content.
Text html(std::string text)
{
    return Text{std::move(text), "text/html"};
}
// Leaves the relation unset, which is a different value from "alternate". Plain RSS links are
// expected without a relation, while the Atom and JSON tests expect "alternate" to be spelled out.
Link link(std::string href)
{
    return Link{std::move(href), std::nullopt};
}
Link link(std::string href, std::string rel)
{
    return Link{std::move(href), std::move(rel)};
}

// Gives entries without an identifier element the id the reader generates for them.
void generate_ids(FeedModel& feed, std::string_view base)
{
    for (auto& entry : feed.entries) {
        // Only empty ids are filled, so ids set by hand survive. An entry whose identifier element
        // is present but empty could not be expected through this helper, because the reader
        // leaves that id empty. Nor could an entry with neither link nor title, whose id is random
        // at each read.
        if (entry.id.empty()) entry.id = reader::generated_id(entry, base);
    }
}

// Reads a fixture that must parse. A failed read is reported here, and the empty model returned in
// its place then fails the caller's comparison too, without touching a value that does not exist.
FeedModel read_ok(const std::string& name, std::string_view base)
{
    auto feed = read_feed(read_fixture(name), base);
    // EXPECT is used because the ASSERT macros of GoogleTest return without a value and so need a
    // void function. The condition keeps error() from being called on a feed that was read.
    EXPECT_TRUE(feed.has_value()) << (feed ? "" : feed.error());
    return feed ? *feed : FeedModel{};
}

// Like the other whole-feed tests, this one builds the expected model by hand and compares it as
// one value, so a failure anywhere in the feed shows up in the single EXPECT_EQ at the end.
TEST(FeedReader, Rss091)
{
    const std::string base = "http://example.com/rss.xml";
    FeedModel expected;
    // Versions 0.91 and 0.92 share this one format value; the next test expects it as well.
    expected.format = FeedFormat::Rss0;
    expected.title = html("Old & Gold");
    // The document names an external DTD that is never loaded: the undeclared HTML
    // entity reads as its character.
    expected.description = html("Plain news\u00a0today");
    expected.links = {link("http://example.com/")};
    expected.logo = Image{"http://example.com/logo.gif"};
    FeedEntry first;
    first.title = html("First item");
    first.links = {link("http://example.com/items/1")};
    first.summary = html("One <b>bold</b> claim");
    FeedEntry second;
    second.title = html("Second item");
    second.links = {link("http://example.com/items/2")};
    expected.entries = {first, second};
    // Neither item was given an id above, so both get a generated one. This has to follow the
    // assignment of the entries, since it changes the copies inside the expected feed and not the
    // local variables.
    generate_ids(expected, base);
    EXPECT_EQ(read_ok("rss091.xml", base), expected);
}

TEST(FeedReader, Rss092)
{
    const std::string base = "http://example.org/rss.xml";
    FeedModel expected;
    expected.format = FeedFormat::Rss0;
    expected.title = html("Ninety-two");
    expected.description = html("Version 0.92");
    expected.links = {link("http://example.org/")};
    // The entry has a title but no link, so its generated id rests on the title. That is enough to
    // make it the same at every read, and the comparison can succeed.
    FeedEntry entry;
    entry.title = html("Enclosed");
    entry.summary = html("<p>With <i>markup</i></p>");
    expected.entries = {entry};
    generate_ids(expected, base);
    EXPECT_EQ(read_ok("rss092.xml", base), expected);
}

TEST(FeedReader, Rss10)
{
    const std::string base = "http://example.net/rss";
    FeedModel expected;
    expected.format = FeedFormat::Rss1;
    expected.title = html("RDF Site");
    expected.description = html("An RSS 1.0 feed");
    expected.links = {link("http://example.net/")};
    expected.logo = Image{"http://example.net/logo.png"};
    FeedEntry a;
    a.id = "http://example.net/a";
    a.title = html("Item A");
    a.links = {link("http://example.net/a")};
    a.summary = html("About A");
    a.content = Content{"<p>Body A</p>", "text/html"};
    a.authors = {Person{"Ann Author"}};
    a.published = 1709634030;  // 2024-03-05T10:20:30Z
    // The item has a link but no id of its own. Its id is expected to be generated, not copied
    // from the link; in the first item the id and the link merely have the same address.
    FeedEntry b;
    b.title = html("Item B");
    b.links = {link("http://example.net/b.html")};
    expected.entries = {a, b};
    generate_ids(expected, base);
    EXPECT_EQ(read_ok("rss10.rdf", base), expected);
}

TEST(FeedReader, Rss20)
{
    const std::string base = "https://example.com/feed.xml";
    FeedModel expected;
    expected.format = FeedFormat::Rss2;
    // The spaces around the title are part of the expected value: the reader does not trim titles.
    expected.title = html("  Example News  ");
    expected.description = html("All the <em>news</em>");
    // The links are compared as a vector, so their order counts: the self link has to come before
    // the plain channel link.
    expected.links = {link("https://example.com/feed.xml", "self"), link("https://example.com/")};
    expected.logo = Image{"https://example.com/logo.png"};
    FeedEntry one;
    one.id = "post-1";
    one.title = html("Hello & welcome");
    one.links = {link("https://example.com/posts/hello")};
    one.summary = html("<p>Short <b>intro</b></p>");
    one.content = Content{"<p>Full <b>text</b></p>", "text/html"};
    // The author text stays whole in one Person; the address and the name in parentheses are not
    // split apart.
    one.authors = {Person{"editor@example.com (Eddie)"}};
    one.published = 1709634030;
    FeedEntry two;
    two.id = "https://example.com/posts/2";
    two.title = html("Permalink only");
    two.links = {link("https://example.com/posts/2")};  // the guid is a permalink
    two.authors = {Person{"Dee"}};
    // The offset is taken off to reach UTC: 09:00 at +01:00 is 08:00, which is 28800 seconds after
    // the midnight at 1709683200, giving 1709712000.
    two.published = 1709712000;  // 2024-03-06T09:00:00+01:00
    // With neither id nor title, this entry gets a generated id that rests on its link alone.
    FeedEntry three;
    three.summary = html("No title here");
    three.links = {link("https://example.com/posts/3")};
    expected.entries = {one, two, three};
    generate_ids(expected, base);
    EXPECT_EQ(read_ok("rss20.xml", base), expected);
}

TEST(FeedReader, Atom10)
{
    FeedModel expected;
    expected.format = FeedFormat::Atom;
    expected.title = plain("Atom Blog");
    expected.description = html("A <i>fine</i> blog");
    // xml:base on the root refines the feed address; a link without rel is alternate.
    expected.links = {link("https://blog.example/atom.xml", "self"),
                      link("https://blog.example/", "alternate")};
    expected.icon = Image{"https://blog.example/favicon.ico"};
    expected.logo = Image{"https://blog.example/logo.png"};
    FeedEntry one;
    one.id = "tag:blog.example,2024:1";
    // The content of an html title is markup, so the ampersand is expected in its escaped HTML
    // form and not as a bare character.
    one.title = html("Tom &amp; Jerry");
    one.links = {link("https://blog.example/posts/one", "alternate"),
                 link("https://blog.example/media/one.mp3", "enclosure")};
    one.summary = plain("Plain summary");
    one.content = Content{"<p>Hello <b>world</b></p>", "text/html"};
    // Two authors of its own: the feed's owner, which the second entry inherits, is not added to
    // them.
    one.authors = {Person{"Writer One"}, Person{"Writer Two"}};
    one.published = 1709634030;
    one.updated = 1709712000;
    FeedEntry two;
    two.id = "tag:blog.example,2024:2";
    two.title = plain("Second");
    two.links = {link("https://blog.example/sub/related", "related"),
                 link("https://blog.example/sub/two", "alternate")};
    two.summary = html("<p>HTML <em>summary</em></p>");
    two.authors = {Person{"Blog Owner"}};  // inherited from the feed
    // This is 2024-03-04T12:00:00Z. Only the update time is expected; published stays unset and is
    // not filled from it.
    two.updated = 1709553600;
    expected.entries = {one, two};
    // The address passed in is on another host than every expected link, so the result shows that
    // the base in the document wins over it. Both entries carry ids, so generate_ids is not
    // needed.
    EXPECT_EQ(read_ok("atom10.xml", "https://elsewhere.example/feed"), expected);
}

TEST(FeedReader, JsonFeed1)
{
    const std::string base = "https://json.example/feed.json";
    FeedModel expected;
    expected.format = FeedFormat::Json;
    // Titles, descriptions and summaries of a JSON feed are expected without a type, while the
    // content of an item does have one.
    expected.title = untyped("JSON One");
    expected.description = untyped("Version one");
    expected.links = {link("https://json.example/", "alternate"),
                      link("https://json.example/feed.json", "self")};
    // Only the logo is expected here and the icon stays unset. The version 1.1 test below expects
    // both.
    expected.logo = Image{"https://json.example/icon-512.png"};
    FeedEntry one;
    one.id = "1";
    one.title = untyped("First");
    one.links = {link("https://json.example/posts/1", "alternate")};
    one.summary = untyped("Sum one");
    one.content = Content{"<p>One</p>", "text/html"};
    one.authors = {Person{"Jay"}};
    one.published = 1709634030;
    FeedEntry two;
    two.id = "2";
    two.links = {link("https://elsewhere.example/x", "related")};
    // The content type tells the two kinds of JSON content apart: text/html in the first item,
    // text/plain in this one.
    two.content = Content{"Just text", "text/plain"};
    two.authors = {Person{"Jay"}};
    two.updated = 1709712000;
    expected.entries = {one, two};
    EXPECT_EQ(read_ok("jsonfeed1.json", base), expected);
}

TEST(FeedReader, JsonFeed11)
{
    const std::string base = "https://json.example/feed.json";
    FeedModel expected;
    expected.format = FeedFormat::Json;
    expected.title = untyped("JSON Eleven");
    expected.links = {link("https://json.example/", "alternate")};
    expected.icon = Image{"https://json.example/favicon.ico"};
    expected.logo = Image{"https://json.example/icon.png"};
    FeedEntry a;
    a.id = "a";
    a.title = untyped("With authors");
    a.links = {link("https://json.example/a", "alternate")};
    a.content = Content{"<p>A</p>", "text/html"};
    a.authors = {Person{"First"}, Person{"Second"}};
    a.published = 1709634030;
    FeedEntry b;
    b.title = untyped("No id");
    b.links = {link("https://json.example/b", "alternate")};
    b.authors = {Person{"Feed Author"}};
    expected.entries = {a, b};
    // Only the second entry changes, since the first already has the id "a".
    generate_ids(expected, base);
    EXPECT_EQ(read_ok("jsonfeed11.json", base), expected);
}

// Each fixture is checked by its feed title and one entry title only. The expected strings use
// universal character names, so this source does not depend on its own encoding.
TEST(FeedReader, DeclaredEncodingsAreDecoded)
{
    struct Case {
        const char* file;
        const char* feed_title;
        const char* entry_title;
    };
    // The curly quotes, the dash and the euro sign lie in the byte range 0x80 to 0x9F of
    // windows-1252, where Latin-1 has control characters, so mixing up the two decoders would fail
    // the second case. The UTF-16 case includes U+4E16, which neither single-byte set can hold.
    const Case cases[] = {
        {"latin1.xml", "Caf\u00e9 cr\u00e8me", "\u00c0 la carte \u00a9"},
        {"windows1252.xml", "Quotes", "\u201cSmart\u201d \u2013 quotes \u20ac"},
        {"utf16.xml", "Sixteen \u00fc\u4e16", "Wide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FeedModel feed = read_ok(c.file, "http://x.example/");
        // The title is dereferenced next, so an absent one must end the test here. An ASSERT
        // returns from the whole test, so the remaining cases are then not run.
        ASSERT_TRUE(feed.title.has_value());
        EXPECT_EQ(feed.title->content, c.feed_title);
        ASSERT_EQ(feed.entries.size(), 1u);
        EXPECT_EQ(feed.entries[0].title->content, c.entry_title);
    }
}

TEST(FeedReader, GeneratedIdsFollowLinkAndTitle)
{
    // Items by index: 0 and 1 are identical, 2 changes the title, 3 drops the link, 4 and 5 have
    // neither, and 6 has an empty guid. The checks below rely on this order.
    const std::string doc = R"(<rss version="2.0"><channel>
        <item><title>T</title><link>http://a.example/1</link></item>
        <item><title>T</title><link>http://a.example/1</link></item>
        <item><title>U</title><link>http://a.example/1</link></item>
        <item><title>T</title></item>
        <item><description>neither link nor title</description></item>
        <item><description>neither link nor title</description></item>
        <item><guid></guid><title>T</title></item>
    </channel></rss>)";
    // The same text is read twice, which separates ids that repeat from those made anew at each
    // read.
    const auto first = read_feed(doc, "http://a.example/feed");
    const auto again = read_feed(doc, "http://a.example/feed");
    ASSERT_TRUE(first && again);
    const auto& e = first->entries;
    ASSERT_EQ(e.size(), 7u);
    // A generated id is 32 lowercase hexadecimal digits. The length also sets it apart from the
    // random kind, which has 36 characters: 32 digits and four hyphens.
    EXPECT_EQ(e[0].id.size(), 32u);
    EXPECT_EQ(e[0].id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e[0].id, e[1].id);
    // Same link, other title: the title takes part in the id. The next line does the same for the
    // link, with the title kept.
    EXPECT_NE(e[0].id, e[2].id);
    EXPECT_NE(e[0].id, e[3].id);
    EXPECT_EQ(e[3].id, again->entries[3].id);
    // Without link and title: a random UUID, new at every read.
    EXPECT_EQ(e[4].id.size(), 36u);
    // The two items are identical, so differing ids show that nothing in their contents determines
    // the id.
    EXPECT_NE(e[4].id, e[5].id);
    EXPECT_NE(e[4].id, again->entries[4].id);
    // An empty identifier element stays empty.
    EXPECT_EQ(e[6].id, "");
}

TEST(FeedReader, RelativeAddressesResolveAgainstDocumentBases)
{
    const std::string doc = R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="/blog/">
        <link href="./"/>
        <entry xml:base="2024/"><id>1</id><link href="../post?x=1#frag"/></entry>
        <entry><id>2</id><link href="//cdn.example/a"/></entry>
        <entry><id>3</id><link href="mailto:a@b.example"/></entry>
    </feed>)";
    const auto feed = read_feed(doc, "https://site.example/feeds/atom.xml");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->links[0].href, "https://site.example/blog/");
    // From /blog/2024/, the ".." climbs to /blog/, and the query and fragment are carried over
    // unchanged.
    EXPECT_EQ(feed->entries[0].links[0].href, "https://site.example/blog/post?x=1#frag");
    // A reference that starts with two slashes brings its own host and takes only the scheme,
    // https, from the base.
    EXPECT_EQ(feed->entries[1].links[0].href, "https://cdn.example/a");
    // An address with its own scheme is absolute already, so no base is applied.
    EXPECT_EQ(feed->entries[2].links[0].href, "mailto:a@b.example");
}

TEST(FeedReader, ExternalEntitiesAreNeverRead)
{
    // Their declarations are skipped: the references stay text.
    const auto xxe = read_feed(read_fixture("xxe.xml"), "http://x.example/");
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
    // called on a feed that was read.
    ASSERT_TRUE(xxe.has_value()) << xxe.error();
    EXPECT_EQ(xxe->title->content, "&xxe;");
    ASSERT_EQ(xxe->entries.size(), 1u);
    EXPECT_EQ(xxe->entries[0].title->content, "&xxe;");
    const auto parameter = read_feed(read_fixture("xxe_parameter.xml"), "http://x.example/");
    ASSERT_TRUE(parameter.has_value()) << parameter.error();
    EXPECT_EQ(parameter->title->content, "t");
    // A subset whose end the repairs cannot find (a quote left open) reaches the
    // parser, which stops at its first declaration.
    const auto broken =
        read_feed("<!DOCTYPE rss [\n <!ENTITY a \"b\">\n <!ENTITY <x>\">\n]>\n<rss/>", "http://x/");
    // The subset holds three double quotes: two around b and a third that nothing closes.
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error(), "unable to parse XML: entity declarations are not allowed");
    // A document that names an external DTD gets no file read either: the reference
    // stays unresolved text.
    const std::string doc = R"(<?xml version="1.0"?>
        <!DOCTYPE rss SYSTEM "file:///etc/passwd">
        <rss version="2.0"><channel><title>&passwd;</title></channel></rss>)";
    const auto feed = read_feed(doc, "http://x.example/");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    // The entity has the name passwd but no declaration, so the reference is kept as written. Text
    // from the named file would show up here.
    EXPECT_EQ(feed->title->content, "&passwd;");
}

TEST(FeedReader, EntityExpansionBombIsNeverExpanded)
{
    // The declarations are skipped: the reference stays text.
    const auto feed = read_feed(read_fixture("bomb.xml"), "http://x.example/");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    // The title is the bare reference of six characters, so not even one level of the nested
    // entities was replaced.
    EXPECT_EQ(feed->title->content, "&lol9;");
}

TEST(FeedReader, BrokenInputGivesMessagePrefixes)
{
    struct Case {
        std::string input;
        std::string prefix;
    };
    // Input that starts with an opening brace gets a JSON message or a version message; the rest,
    // the empty document included, gets an XML or feed message. The two feed stages differ as
    // well: broken syntax is "unable to parse XML", while well-formed XML that is no feed is
    // "unable to parse feed".
    const Case cases[] = {
        {"", "unable to parse XML: "},
        {"<rss><channel><title>x</title></channel></rss><rss/>", "unable to parse XML: "},
        {"not a feed", "unable to parse XML: "},
        {"<html><body/></html>", "unable to parse feed: unknown root element html"},
        {"<rss version=\"2.0\"></rss>", "unable to parse feed: missing content element channel"},
        {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>",
         "unable to parse feed: missing content element channel"},
        {"{\"version\": \"https://jsonfeed.org/version/1\", ", "unable to parse JSON: "},
        {"{\"title\": \"x\"}", "unable to parse JSON: missing field `version`"},
        {"{\"version\": \"https://jsonfeed.org/version/2\"}",
         "unsupported version: https://jsonfeed.org/version/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto feed = read_feed(c.input, "http://x.example/");
        ASSERT_FALSE(feed.has_value());
        // Comparing only the start leaves room for details after the prefix, such as the parser's
        // own description of the error.
        EXPECT_TRUE(feed.error().starts_with(c.prefix)) << feed.error();
    }
}

TEST(FeedReader, ToleratesByteOrderMarkAndLeadingWhiteSpace)
{
    // XML allows its declaration only at the very start of a document, so white space in front of
    // it would make a strict parser refuse the text.
    const std::string rss =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title></channel></rss>";
    const std::string json = R"({"version": "https://jsonfeed.org/version/1.1", "title": "T"})";
    // The list covers the byte order mark, white space, and both together for XML, then each of
    // the first two for JSON. It holds its own string copies, which live as long as the loop, so
    // the reference stays valid.
    for (const std::string& doc : {rss, "\xEF\xBB\xBF" + rss, "\n  \r\n" + rss, "\xEF\xBB\xBF\n " + rss,
                                   "\xEF\xBB\xBF" + json, " \n" + json}) {
        SCOPED_TRACE(doc);
        const auto feed = read_feed(doc, "http://x.example/");
        ASSERT_TRUE(feed.has_value()) << feed.error();
        EXPECT_EQ(feed->title->content, "T");
    }
}

TEST(FeedReader, DeepNestingIsHandledWithoutRecursionLimits)
{
    // The brackets balance, so this is valid JSON, nested 100000 arrays deep. A reader that called
    // itself once per level would need as many stack frames.
    std::string json = R"({"version": "https://jsonfeed.org/version/1", "x": )";
    for (int i = 0; i < 100000; ++i) json += "[";
    for (int i = 0; i < 100000; ++i) json += "]";
    json += "}";
    EXPECT_TRUE(read_feed(json, "http://x.example/").has_value());

    std::string deep;
    // These tags are never closed, so both documents built from them also end in the middle of the
    // nesting.
    for (int i = 0; i < 100000; ++i) deep += "<b>";
    // An item so deep is left out and counted; the feed's own field refuses the feed.
    const auto feed = read_feed("<rss version=\"2.0\"><channel><item><description>" + deep, "http://x.example/");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_TRUE(feed->entries.empty());
    // The first number counts the one item left out. The extra parentheses are needed because the
    // preprocessor would otherwise take the comma inside the braces as a separator between macro
    // arguments.
    EXPECT_EQ(feed->left_out, (LeftOut{1, 0}));
    // The same nesting, now in the description of the channel itself. There is no single entry to
    // drop here, so the whole read fails.
    const auto refused = read_feed("<rss version=\"2.0\"><channel><description>" + deep, "http://x.example/");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("unable to parse XML: ")) << refused.error();
}

TEST(FeedReader, IdentifiersStayAsTheDocumentGivesThem)
{
    struct Case {
        const char* name;
        std::string doc;
    };
    // One document per format, each with the same id padded by two spaces on both sides, so that
    // one expectation serves them all.
    const Case cases[] = {
        {"RSS guid", "<rss version=\"2.0\"><channel><item><guid>  id-1  </guid></item></channel></rss>"},
        {"RSS 1.0 about",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns=\"http://purl.org/rss/1.0/\"><channel/><item rdf:about=\"  id-1  \"/></rdf:RDF>"},
        {"Atom id", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>  id-1  </id></entry></feed>"},
        {"JSON id", R"({"version": "https://jsonfeed.org/version/1.1", "items": [{"id": "  id-1  "}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto feed = read_feed(c.doc, "http://x.example/");
        ASSERT_TRUE(feed.has_value()) << feed.error();
        ASSERT_EQ(feed->entries.size(), 1u);
        EXPECT_EQ(feed->entries[0].id, "  id-1  ");
    }
    // A padded permalink guid is still the item's address, trimmed.
    const auto feed = read_feed(
        "<rss version=\"2.0\"><channel><item><guid> https://x.example/p </guid></item></channel></rss>",
        "http://x.example/");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    // The one guid gives two values: the id keeps its spaces, while the link made from it loses
    // them.
    EXPECT_EQ(feed->entries[0].id, " https://x.example/p ");
    EXPECT_EQ(feed->entries[0].links, std::vector<Link>{link("https://x.example/p")});
}

TEST(FeedReader, FeedFieldsAfterTheEntriesStillCount)
{
    // Entries are read as they close; what the feed says after them still applies.
    const auto rss = read_feed(R"(<rss version="2.0"><channel><item><guid>1</guid></item>
        <title>Late title</title><link>https://x.example/</link></channel></rss>)",
                               "http://x.example/feed");
    ASSERT_TRUE(rss.has_value()) << rss.error();
    EXPECT_EQ(rss->title, html("Late title"));
    EXPECT_EQ(rss->links, std::vector<Link>{link("https://x.example/")});
    ASSERT_EQ(rss->entries.size(), 1u);

    const auto atom = read_feed(R"(<feed xmlns="http://www.w3.org/2005/Atom">
        <entry><id>1</id></entry><entry><id>2</id><author><name>Own</name></author></entry>
        <author><name>Late Owner</name></author></feed>)",
                                "http://x.example/feed");
    ASSERT_TRUE(atom.has_value()) << atom.error();
    ASSERT_EQ(atom->entries.size(), 2u);
    // The first entry closes before the feed's author is seen, so the inherited author can only be
    // filled in once the feed's own fields are complete. An entry with its own author keeps it.
    EXPECT_EQ(atom->entries[0].authors, std::vector<Person>{Person{"Late Owner"}});
    EXPECT_EQ(atom->entries[1].authors, std::vector<Person>{Person{"Own"}});

    const auto json = read_feed(R"({"items": [{"id": "1"}, 7, [1], {"id": "2", "authors": [{"name": "Own"}]}],
        "version": "https://jsonfeed.org/version/1.1", "authors": [{"name": "Late Owner"}]})",
                                "http://x.example/feed");
    ASSERT_TRUE(json.has_value()) << json.error();
    // The number 7 and the array [1] in the list are not objects and yield no entries, which
    // leaves two of four. The version comes after the items here, so they have to be accepted
    // before it is known.
    ASSERT_EQ(json->entries.size(), 2u);
    EXPECT_EQ(json->entries[0].authors, std::vector<Person>{Person{"Late Owner"}});
    EXPECT_EQ(json->entries[1].authors, std::vector<Person>{Person{"Own"}});

    // A repeated member replaces the earlier one, as a JSON object's member does.
    const auto repeated = read_feed(R"({"version": "https://jsonfeed.org/version/1.1",
        "items": [{"id": "1"}], "items": [{"id": "2"}, {"id": "3"}]})",
                                    "http://x.example/feed");
    ASSERT_TRUE(repeated.has_value()) << repeated.error();
    // Two entries and not three: the second list takes the place of the first and is not appended
    // to it.
    ASSERT_EQ(repeated->entries.size(), 2u);
    EXPECT_EQ(repeated->entries[0].id, "2");

    // A late feed title reaches the feed whatever its type.
    const auto typed = read_feed(R"(<feed xmlns="http://www.w3.org/2005/Atom">
        <entry><id>1</id></entry><title type="rtf">x</title>
        <entry><id>2</id><title type="bogus">y</title></entry></feed>)",
                                 "http://x.example/feed");
    ASSERT_TRUE(typed.has_value()) << typed.error();
    // An unknown type value is read as plain text. The title also stands between two entries, and
    // both must still be there.
    EXPECT_EQ(typed->title, plain("x"));
    ASSERT_EQ(typed->entries.size(), 2u);
    EXPECT_EQ(typed->entries[1].title, plain("y"));
}

TEST(FeedReader, ADocumentIsReadToTheEndOfItsViewNotOfItsBuffer)
{
    // The list holds character pointers, so each turn builds its own string from one of them.
    for (const std::string doc :
         {R"({"version": "https://jsonfeed.org/version/1.1", "items": [{"id": "1", "title": "J"}]})",
          R"(<rss version="2.0"><channel><item><guid>1</guid><title>J</title></item></channel></rss>)"}) {
        SCOPED_TRACE(doc);
        // The view stops where more text follows in the same buffer.
        const std::string buffer = doc + " and more that is no feed";
        // The character after the view is a space and not a terminating zero, so a parser that
        // looked for the end of the buffer would run into the extra text. The buffer is a named
        // variable because the view only points into it.
        const auto feed = read_feed(std::string_view(buffer).substr(0, doc.size()), "http://x.example/");
        ASSERT_TRUE(feed.has_value()) << feed.error();
        ASSERT_EQ(feed->entries.size(), 1u);
        ASSERT_TRUE(feed->entries[0].title);
        EXPECT_EQ(feed->entries[0].title->content, "J");
    }
}

TEST(FeedReader, FeedFieldsOfTooManyElementsAreRefused)
{
    // Bounds the tree the feed's own fields can make (entries are freed as they close
    // and one over the bound is left out; the feed's own fields are kept).
    std::string xml = "<rss version=\"2.0\"><channel><description>";
    // One more than the bound without counting the elements around them. They are siblings, so the
    // nesting stays shallow and depth cannot be the cause of the refusal.
    for (int i = 0; i < 500'001; ++i) xml += "<b/>";
    // The document is closed properly, so the error can only come from the number of elements and
    // not from broken XML.
    xml += "</description></channel></rss>";
    const auto feed = read_feed(xml, "http://x.example/");
    ASSERT_FALSE(feed.has_value());
    // The whole message is compared, including the number, so a change of the bound has to be made
    // here and in the loop above as well.
    EXPECT_EQ(feed.error(), "unable to read feed: more than 500000 elements in the feed's own fields");
}

}  // namespace
}  // namespace vozidero_feed
