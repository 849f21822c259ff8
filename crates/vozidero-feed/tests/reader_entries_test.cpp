// What a person expects of an entry: the author of the feed an aggregated entry came
// from, every part of its XHTML content, an RSS item's XHTML body written as a div, the
// items written after the channel, and a video description's lines.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vozidero_feed/convert.hpp"

// A namespace of its own: the test sources are compiled together.
namespace vozidero_feed::entries {
namespace {

// Runs small Atom and RSS documents through parse_feed and compares what comes out of each entry.
// The builders wrap a fragment in a full document, check parses it and copies five fields of each
// ArticleDraft into a Stored, and the two lists are compared as a whole, so the number and order
// of entries count as well. The address here is handed to every parse and is what relative links
// resolve against where no xml:base applies.
constexpr std::string_view kFeedUrl = "https://f.example/feed";

// What is stored of one entry.
struct Stored {
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> author;
    std::optional<std::string> content;
    std::optional<std::string> summary;
    // Compares the five fields at once. Fields left out of an expected value are nullopt, so
    // {{"T"}} also demands that there is no address, author, content or summary.
    bool operator==(const Stored&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Stored; elsewhere a failure would print raw bytes.
void PrintTo(const Stored& s, std::ostream* os)
{
    // An absent field prints as a bare dash and a present but empty one as a pair of quotes, since
    // the comparison tells the two apart.
    auto text = [](const auto& v) { return v ? fmt::format("\"{}\"", *v) : std::string("-"); };
    *os << fmt::format("{{title {} url {} author {} content {} summary {}}}", text(s.title), text(s.url),
                       text(s.author), text(s.content), text(s.summary));
}

struct Case {
    const char* name;
    std::string doc;
    std::vector<Stored> entries;
};

// A fatal assertion here leaves this function alone, so the loops that call it go on to their next
// case.
void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    const auto parsed = parse_feed(c.doc, kFeedUrl);
    ASSERT_TRUE(parsed.has_value()) << fetch_error_text(parsed.error());
    // The fields are copied by position, in the order Stored declares them. They share one type,
    // so swapping two would still compile and only blur what the tests compare.
    std::vector<Stored> out;
    for (const ArticleDraft& draft : parsed->entries)
        out.push_back(Stored{draft.title, draft.url, draft.author, draft.content_html, draft.summary});
    EXPECT_EQ(out, c.entries);
}

// The parameters run opposite to the text: feed comes second because it is optional, yet is
// written before the entries. The media prefix is declared for the documents that use it.
std::string atom(std::string_view entries, std::string_view feed = "")
{
    return fmt::format("<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
                       "<title>F</title>{}{}</feed>",
                       feed, entries);
}

std::string rss_item(std::string_view inside)
{
    return fmt::format("<rss version=\"2.0\"><channel><title>F</title><item><guid>g</guid><title>T</title>{}</item>"
                       "</channel></rss>",
                       inside);
}

TEST(Entries, AnEntryWithoutAnAuthorHasItsSourcesBeforeTheFeeds)
{
    const std::string owner = "<author><name>Feed Owner</name></author>";
    const std::string source =
        "<source><id>urn:origin</id><title>Origin</title><author><name>Planet Writer</name></author></source>";
    // An aggregated entry carries a source element describing the feed it was copied from. The
    // author is looked for in the entry, then in that source, then in the feed, and the last case
    // shows that a source without an author does not end the search.
    const Case cases[] = {
        {"the source's", atom("<entry><id>1</id><title>T</title>" + source + "</entry>", owner),
         {{"T", {}, "Planet Writer"}}},
        {"its own before the source's",
         atom("<entry><id>1</id><title>T</title><author><name>Own</name></author>" + source + "</entry>", owner),
         {{"T", {}, "Own"}}},
        {"the feed's when the source has none",
         atom("<entry><id>1</id><title>T</title><source><id>urn:origin</id></source></entry>", owner),
         {{"T", {}, "Feed Owner"}}},
    };
    for (const auto& c : cases) check(c);
}

TEST(Entries, TheBodyIsAllTheXhtmlTheEntryGives)
{
    const std::string xhtml = "xmlns=\"http://www.w3.org/1999/xhtml\"";
    // A single wrapping div is dropped, but with two siblings both are kept, as the body would
    // otherwise lose the boundary between them. The xmlns attributes are gone from the output in
    // either case. In RSS it is the namespace that makes a div the body, whether bound to a prefix
    // or set as the default.
    const Case cases[] = {
        {"two sibling divs of Atom XHTML content",
         atom(fmt::format("<entry><id>1</id><title>T</title><content type=\"xhtml\"><div {0}><p>One</p></div>"
                          "<div {0}><p>Two</p></div></content></entry>",
                          xhtml)),
         {{"T", {}, {}, "<div><p>One</p></div><div><p>Two</p></div>"}}},
        {"one div wraps it", atom(fmt::format("<entry><id>1</id><title>T</title><content type=\"xhtml\"><div {}>"
                                              "<p>One</p></div></content></entry>",
                                              xhtml)),
         {{"T", {}, {}, "<p>One</p>"}}},
        {"an RSS item's xhtml:div",
         rss_item("<xhtml:div xmlns:xhtml=\"http://www.w3.org/1999/xhtml\"><p>Body</p></xhtml:div>"),
         {{"T", {}, {}, "<p>Body</p>"}}},
        {"an RSS item's div in the XHTML namespace", rss_item("<div " + xhtml + "><p>Body</p></div>"),
         {{"T", {}, {}, "<p>Body</p>"}}},
        {"a div of no namespace is no body", rss_item("<div><p>Body</p></div>"), {{"T"}}},
    };
    for (const auto& c : cases) check(c);
}

TEST(Entries, ItemsWrittenAfterTheChannelAreItsItems)
{
    // The xml:base belongs to the channel, so it reaches the item inside and not those after the
    // end tag: "one.html" resolves to c.example, while "two.html" falls back to the feed's own
    // address.
    check({"one inside and two after, under the document's base",
           "<rss version=\"2.0\"><channel xml:base=\"http://c.example/\"><title>F</title><item><title>1</title>"
           "<link>one.html</link></item></channel><item><title>2</title><link>two.html</link></item>"
           "<item><title>3</title></item></rss>",
           {{"1", "http://c.example/one.html"}, {"2", "https://f.example/two.html"}, {"3"}}});
}

TEST(Entries, AVideosDescriptionKeepsItsLines)
{
    const std::string description = "<media:description>Line one\nLine two\n\nParagraph &lt;two&gt;</media:description>";
    // In the content each newline becomes a br followed by a newline, and the angle brackets stay
    // escaped. The summary is plain text: runs of white space shrink to one space and the brackets
    // are real characters. If the entry has content of its own, that is the body and the
    // description still gives the summary.
    const Case cases[] = {
        {"in media:group",
         atom("<entry><id>1</id><title>T</title><media:group>" + description + "</media:group></entry>"),
         {{"T", {}, {}, "Line one<br>\nLine two<br>\n<br>\nParagraph &lt;two&gt;", "Line one Line two Paragraph <two>"}}},
        {"beside the entry's own content",
         atom("<entry><id>1</id><title>T</title><content>Own</content>" + description + "</entry>"),
         {{"T", {}, {}, "Own", "Line one Line two Paragraph <two>"}}},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace vozidero_feed::entries
