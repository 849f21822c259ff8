// What small documents give the store: each entry converted and titled as a refresh
// stores it (display title, address, date, body, author, summary), and the encoding
// the transport names.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base64.hpp"
#include "fixture.hpp"
#include "vozidero_feed/convert.hpp"
#include "vozidero_feed/model.hpp"

// A namespace of its own: the test sources are compiled together.
namespace vozidero_feed::stored_fields {
namespace {

// Hands small feed documents to the parser and compares the drafts that come out with rows written
// by hand. A builder wraps a fragment into a complete RSS, Atom or Atom 0.3 document, stored()
// parses it and flattens each draft into a Stored, and check() demands exactly one entry equal to
// the expected row. Titles pass through display_title, so a row also shows which field a missing
// title falls back to. The Base64 and content-type tests call their functions directly, and the
// charset test mostly uses read_feed, whose result still holds titles with their content.
constexpr std::string_view kFeedUrl = "https://f.example/feed";
// The documents write this one moment in several ways (ISO, RFC 822 style, odd zones), so a row
// expecting kT proves the right element was read and converted. Dates in 2020 or 2025 are decoys:
// if one of them won, the row would fail.
constexpr std::int64_t kT = 1709634030;  // 2024-03-05T10:20:30Z

// Expected rows fill these members by position, and members left off the end, or given as {}, are
// nullopt. So {"T", kUrl} does not ignore the date, body, author and summary: it demands that they
// are absent. Inserting or reordering a member shifts the meaning of every row; a new one belongs
// at the end.
struct Stored {
    std::string title;
    std::optional<std::string> url;
    std::optional<std::int64_t> published;
    std::optional<std::string> content;
    std::optional<std::string> author;
    std::optional<std::string> summary;
    // Compares member by member, and an absent optional differs from one that holds an empty
    // string.
    bool operator==(const Stored&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Stored. Without it a mismatch would be printed as raw bytes.
void PrintTo(const Stored& s, std::ostream* os)
{
    // Quotes a present value and prints "-" for an absent one, which keeps an empty string ("")
    // apart from nullopt in the failure message.
    auto text = [](const auto& v) { return v ? fmt::format("\"{}\"", *v) : std::string("-"); };
    *os << fmt::format("{{title \"{}\" url {} published {} content {} author {} summary {}}}", s.title,
                       text(s.url), s.published ? std::to_string(*s.published) : "-", text(s.content),
                       text(s.author), text(s.summary));
}

// Runs a document through parse_feed and gives one Stored for each entry. On a parse error it
// records a failure and returns an empty vector, so check() then stops at its size test instead of
// indexing into nothing.
std::vector<Stored> stored(std::string_view doc)
{
    const auto parsed = parse_feed(doc, kFeedUrl);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a vector. That is why the early return below is written out by hand.
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : fetch_error_text(parsed.error()));
    std::vector<Stored> out;
    if (!parsed) return out;
    for (const ArticleDraft& draft : parsed->entries) {
        // The title is the only derived member; the others are copied from the draft as they are.
        out.push_back(Stored{display_title(draft), draft.url, draft.published, draft.content_html,
                             draft.author, draft.summary});
    }
    return out;
}

// One RSS 2.0 item, with the module namespaces declared.
std::string rss_item(std::string_view item)
{
    // The item text is an argument and not part of the format string, so braces inside it need no
    // doubling. The template has no guid, link or date of its own: whatever a row expects must
    // come from the fragment.
    return fmt::format(
        R"(<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"
 xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:media="http://search.yahoo.com/mrss/"
 xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel><title>F</title><item>{}</item></channel></rss>)",
        item);
}

// One Atom entry, with the module namespaces declared and a feed author.
std::string atom_entry(std::string_view entry)
{
    // The entry has an id but no link, so rows built on this expect no url. They expect the author
    // "Owner", inherited from the feed, unless the fragment names another one.
    return fmt::format(
        R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:dcterms="http://purl.org/dc/terms/" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
 xmlns:media="http://search.yahoo.com/mrss/"><title>F</title><author><name>Owner</name></author>
 <entry><id>urn:1</id>{}</entry></feed>)",
        entry);
}

struct Case {
    const char* name;
    std::string doc;
    Stored expected;
};

// Checks one document that must hold exactly one entry. The ASSERT leaves only this function, so a
// loop over cases goes on to the next row after a failure.
void check(const Case& c)
{
    // Adds the case name to any failure below, including those recorded inside stored(); the line
    // number alone would be the same for every row.
    SCOPED_TRACE(c.name);
    const auto entries = stored(c.doc);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], c.expected);
}

const char* const kLink = "<link>https://f.example/a</link>";
const std::string kUrl = "https://f.example/a";

TEST(StoredFields, ModuleElementsStandInForAMissingTitleDescriptionDateAuthorOrBody)
{
    // A std::string copy, because kLink is a pointer and two C strings cannot be joined with +.
    const std::string link = kLink;
    // Each row leaves out a core element and gives one or more module elements in its place. Where
    // two compete, the weaker one is written first, so that taking the first in document order
    // would fail: media:title precedes dc:title, yet "Dublin title" is expected. Most rows that
    // test a description have no title, so the title is the cleaned summary. A description with
    // markup gives both a body and a plain summary, "<p>About <b>it</b></p>" and "About it", while
    // a plain one such as "Episode notes" gives only the summary.
    const Case cases[] = {
        {"dc:title", rss_item(link + "<dc:title>Dublin title</dc:title>"), {"Dublin title", kUrl}},
        {"media:title", rss_item(link + "<media:title>Media title</media:title>"), {"Media title", kUrl}},
        {"dc:title before media:title",
         rss_item(link + "<media:title>Media title</media:title><dc:title>Dublin title</dc:title>"),
         {"Dublin title", kUrl}},
        {"dc:description",
         rss_item(link + "<dc:description>&lt;p&gt;About &lt;b&gt;it&lt;/b&gt;&lt;/p&gt;</dc:description>"),
         {"About it", kUrl, {}, "<p>About <b>it</b></p>", {}, "About it"}},
        {"itunes:summary",
         rss_item(link + "<itunes:summary>Episode notes</itunes:summary>"),
         {"Episode notes", kUrl, {}, {}, {}, "Episode notes"}},
        {"dc:description before itunes:summary",
         rss_item(link + "<itunes:summary>Notes</itunes:summary><dc:description>About</dc:description>"),
         {"About", kUrl, {}, {}, {}, "About"}},
        {"dcterms:issued",
         rss_item(link + "<title>T</title><dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued>"),
         {"T", kUrl, kT}},
        {"dcterms:created",
         rss_item(link + "<title>T</title><dcterms:created>2024-03-05T10:20:30Z</dcterms:created>"),
         {"T", kUrl, kT}},
        {"dcterms:issued before dcterms:created",
         rss_item(link + "<title>T</title><dcterms:created>2020-01-01T00:00:00Z</dcterms:created>"
                         "<dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued>"),
         {"T", kUrl, kT}},
        {"dcterms:modified is the update date",
         rss_item(link + "<title>T</title><dcterms:modified>2024-03-05T10:20:30Z</dcterms:modified>"),
         {"T", kUrl, kT}},
        {"a publication date before dcterms:modified",
         rss_item(link + "<title>T</title><dcterms:modified>2025-01-01T00:00:00Z</dcterms:modified>"
                         "<dcterms:created>2024-03-05T10:20:30Z</dcterms:created>"),
         {"T", kUrl, kT}},
        {"itunes:author",
         rss_item(link + "<title>T</title><itunes:author> The Host </itunes:author>"),
         {"T", kUrl, {}, {}, "The Host"}},
        {"an XHTML body is the content",
         rss_item(link +
                  "<title>T</title><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>Hello <b>you</b></p>"
                  "</body>"),
         {"T", kUrl, {}, "<p>Hello <b>you</b></p>"}},
        {"all at once in an Atom entry",
         atom_entry(
             "<dc:title>Dublin title</dc:title><itunes:summary>Notes</itunes:summary>"
             "<dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued><itunes:author>Host</itunes:author>"),
         {"Dublin title", {}, kT, {}, "Host", "Notes"}},
        {"an Atom entry without an author of its own has the feed's",
         atom_entry("<media:title>M</media:title>"),
         {"M", {}, {}, {}, "Owner"}},
        {"RSS 1.0",
         R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
 xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"><channel/>
 <item rdf:about="https://f.example/a"><link>https://f.example/a</link><dc:title>Dublin title</dc:title>
 <dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued></item></rdf:RDF>)",
         {"Dublin title", kUrl, kT}},
    };
    for (const auto& c : cases) check(c);
}

TEST(StoredFields, TheCoreElementWinsOverItsStandInsWhereverItStands)
{
    const std::string link = kLink;
    const std::string before =
        "<dc:title>Dublin</dc:title><media:title>Media</media:title>"
        "<dc:description>Dublin text</dc:description><itunes:summary>Notes</itunes:summary>"
        "<dcterms:issued>2020-01-01T00:00:00Z</dcterms:issued>"
        "<dcterms:created>2020-01-01T00:00:00Z</dcterms:created>"
        "<itunes:author>Host</itunes:author>"
        "<body xmlns=\"http://www.w3.org/1999/xhtml\"><p>Body</p></body>";
    // The core elements that must win. The description and content:encoded fill different members:
    // "Core text" becomes the summary and the decoded "<p>Encoded</p>" the content.
    const std::string core =
        "<title>Core</title><description>Core text</description>"
        "<pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate><author>writer@f.example</author>"
        "<content:encoded>&lt;p&gt;Encoded&lt;/p&gt;</content:encoded>";
    const Stored expected{"Core", kUrl, kT, "<p>Encoded</p>", "writer@f.example", "Core text"};
    // The same elements in both orders must give the same row. A reader that lets the last element
    // win passes the first call and fails the second; one that lets the first win does the
    // opposite.
    check({"stand-ins first", rss_item(link + before + core), expected});
    check({"stand-ins last", rss_item(link + core + before), expected});
    check({"dc:date and dc:creator are core too",
           rss_item(link +
                    "<dcterms:issued>2020-01-01T00:00:00Z</dcterms:issued><itunes:author>Host</itunes:author>"
                    "<title>T</title><dc:date>2024-03-05T10:20:30Z</dc:date><dc:creator>Dee</dc:creator>"),
           {"T", kUrl, kT, {}, "Dee"}});
    // The entry's own author "Own" has to beat two others here: the itunes:author "Host" and the
    // feed's "Owner".
    check({"Atom",
           atom_entry(
               "<dc:title>Dublin</dc:title><itunes:summary>Notes</itunes:summary>"
               "<dcterms:issued>2020-01-01T00:00:00Z</dcterms:issued><itunes:author>Host</itunes:author>"
               "<title>Core</title><summary>Core text</summary><published>2024-03-05T10:20:30Z</published>"
               "<author><name>Own</name></author>"),
           {"Core", {}, kT, {}, "Own", "Core text"}});
    // An element of the item's own that gives nothing (a date that is none, an empty
    // author) still keeps the stand-ins out, in either order.
    const std::string empty_core = "<title>T</title><pubDate>soon</pubDate><author> </author>";
    // Unlike the decoys above, these values are valid and would give kT and "Host" if they were
    // used.
    const std::string late_stand_ins =
        "<dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued><itunes:author>Host</itunes:author>";
    // The expected {"T", kUrl} means no date and no author at all. The presence of the core
    // element decides, not whether its value could be read, and so the choice cannot depend on
    // which of the two comes first.
    check({"own elements without a value first", rss_item(link + empty_core + late_stand_ins), {"T", kUrl}});
    check({"own elements without a value last", rss_item(link + late_stand_ins + empty_core), {"T", kUrl}});
    // An XHTML body in an Atom entry is no content: Atom has its own.
    check({"Atom body",
           atom_entry("<title>T</title><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>B</p></body>"),
           {"T", {}, {}, {}, "Owner"}});
}

// One Atom 0.3 entry, with the module namespaces declared and a feed author.
std::string atom03_entry(std::string_view entry)
{
    // The same frame as atom_entry in the Atom 0.3 namespace, where issued, modified and created
    // without a prefix are the format's own date elements. Again there is no link, and the feed's
    // author is "Owner".
    return fmt::format(
        R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:dcterms="http://purl.org/dc/terms/" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
 xmlns:media="http://search.yahoo.com/mrss/"><title>F</title><author><name>Owner</name></author>
 <entry><id>urn:1</id>{}</entry></feed>)",
        entry);
}

TEST(StoredFields, AtomZeroThreeDatesAreItsOwnOverTheStandIns)
{
    // Both carry 2020 dates, so a row expecting kT fails if either of them replaces the entry's
    // own date.
    const std::string stand_ins =
        "<dcterms:issued>2020-01-01T00:00:00Z</dcterms:issued>"
        "<dcterms:modified>2020-01-01T00:00:00Z</dcterms:modified>";
    const Case cases[] = {
        {"stand-ins alone",
         atom03_entry(
             "<dc:title>Dublin</dc:title><itunes:summary>Notes</itunes:summary>"
             "<dcterms:issued>2024-03-05T10:20:30Z</dcterms:issued><itunes:author>Host</itunes:author>"),
         {"Dublin", {}, kT, {}, "Host", "Notes"}},
        {"issued first",
         atom03_entry("<title>T</title><issued>2024-03-05T10:20:30Z</issued>" + stand_ins),
         {"T", {}, kT, {}, "Owner"}},
        {"issued last",
         atom03_entry("<title>T</title>" + stand_ins + "<issued>2024-03-05T10:20:30Z</issued>"),
         {"T", {}, kT, {}, "Owner"}},
        {"modified",
         atom03_entry("<title>T</title><dcterms:modified>2020-01-01T00:00:00Z</dcterms:modified>"
                      "<modified>2024-03-05T10:20:30Z</modified>"),
         {"T", {}, kT, {}, "Owner"}},
        // "created" is the update date when "modified" is absent, over the stand-in.
        {"created",
         atom03_entry("<title>T</title><created>2024-03-05T10:20:30Z</created>"
                      "<dcterms:modified>2020-01-01T00:00:00Z</dcterms:modified>"),
         {"T", {}, kT, {}, "Owner"}},
        {"own title, summary and author",
         atom03_entry("<dc:title>Dublin</dc:title><itunes:summary>Notes</itunes:summary>"
                      "<itunes:author>Host</itunes:author><title>Core</title><summary>Core text</summary>"
                      "<author><name>Own</name></author>"),
         {"Core", {}, {}, {}, "Own", "Core text"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(StoredFields, AnItemTitledOnlyByAStandInKeepsItsIdentityAcrossFetches)
{
    // Without guid, link or date: the identifier comes from the title, so the item is
    // the same article at the next fetch.
    const std::string doc = rss_item("<dc:title>Only a title</dc:title>");
    // The two parses share nothing but their input, so equal identifiers mean the identifier is
    // worked out from the document. One drawn from a counter or at random would differ and bring
    // the item back as a new article at each fetch.
    const auto first = parse_feed(doc, kFeedUrl);
    const auto again = parse_feed(doc, kFeedUrl);
    // Both results must hold a value before they are dereferenced below.
    ASSERT_TRUE(first && again);
    ASSERT_EQ(first->entries.size(), 1u);
    EXPECT_EQ(display_title(first->entries[0]), "Only a title");
    EXPECT_EQ(first->entries[0].guid, again->entries[0].guid);
}

TEST(StoredFields, AtomContentOfAMediaTypeNeitherTextNorXmlIsBase64)
{
    // The media type decides whether base64 is tried: "PGI+aGk8L2I+" becomes "<b>hi</b>" under
    // application/x-stuff but stays as written under text/plain. Decoded text is then treated as
    // HTML, so the rows without a title take theirs from it, "Hello world" from "<p>Hello
    // <b>world</b></p>". When decoding fails the text is kept as the body; when it succeeds but
    // gives binary there is no body, and the entry still arrives with its summary.
    const Case cases[] = {
        {"octet-stream",
         atom_entry(
             R"(<content type="application/octet-stream">PHA+SGVsbG8gPGI+d29ybGQ8L2I+PC9wPg==</content>)"),
         {"Hello world", {}, {}, "<p>Hello <b>world</b></p>", "Owner"}},
        {"broken into lines, with white space",
         atom_entry("<title>T</title><content type=\"application/octet-stream\">\n  PHA+Q2Fm\n  w6kg4oCU\r\n"
                    "\tIG1lbnU8L3A+\n</content>"),
         {"T", {}, {}, "<p>Caf\u00e9 \u2014 menu</p>", "Owner"}},
        {"without its padding",
         atom_entry(
             R"(<content type="application/octet-stream">PHA+SGVsbG8gPGI+d29ybGQ8L2I+PC9wPg</content>)"),
         {"Hello world", {}, {}, "<p>Hello <b>world</b></p>", "Owner"}},
        {"any other media type",
         atom_entry(R"(<content type="application/x-stuff">PGI+aGk8L2I+</content>)"),
         {"hi", {}, {}, "<b>hi</b>", "Owner"}},
        {"a binary payload gives no body",
         atom_entry(
             R"(<summary>An image</summary><content type="image/png">iVBORw0KGgoAAAANSUhEUv/+</content>)"),
         {"An image", {}, {}, {}, "Owner", "An image"}},
        {"what is not base64 is read as text",
         atom_entry(R"(<summary>S</summary><content type="application/octet-stream">not base64!</content>)"),
         {"S", {}, {}, "not base64!", "Owner", "S"}},
        // Text and XML media types stay as they are.
        {"text/plain",
         atom_entry(R"(<title>T</title><content type="text/plain">PGI+aGk8L2I+</content>)"),
         {"T", {}, {}, "PGI+aGk8L2I+", "Owner"}},
        {"XML",
         atom_entry(R"(<title>T</title><content type="application/xhtml+xml"><p>x</p></content>)"),
         {"T", {}, {}, "<p>x</p>", "Owner"}},
        {"XML with a parameter",
         atom_entry(
             R"(<title>T</title><content type="application/xhtml+xml; charset=utf-8"><p>x</p></content>)"),
         {"T", {}, {}, "<p>x</p>", "Owner"}},
    };
    for (const auto& c : cases) check(c);
}

TEST(StoredFields, EveryTypeReadsByItsKindAndNoneRefusesTheFeed)
{
    // No type, however odd, may make the feed fail. In a title, base64 is decoded only when the
    // result is readable text: "aGk=" gives "hi", while the image and control-character rows keep
    // the characters as written, so a title is not lost the way a binary body is dropped. "Old
    // words" without its space is eight letters of the base64 alphabet, so being well formed is
    // not enough to be decoded either. Type names match in any letter case, as "HTML" shows.
    const Case cases[] = {
        {"text/plain",
         atom_entry(R"(<title type="text/plain">Fish &amp; chips</title>)"),
         {"Fish & chips", {}, {}, {}, "Owner"}},
        {"another text type",
         atom_entry(R"(<title>T</title><content type="text/csv">a,b</content>)"),
         {"T", {}, {}, "a,b", "Owner"}},
        {"text/html",
         atom_entry(R"(<title type="text/html">&lt;b&gt;Bold&lt;/b&gt; news</title>)"
                    R"(<summary type="text/html">&lt;p&gt;In &lt;i&gt;short&lt;/i&gt;&lt;/p&gt;</summary>)"),
         {"Bold news", {}, {}, "<p>In <i>short</i></p>", "Owner", "In short"}},
        {"upper case",
         atom_entry(R"(<title type="HTML">&lt;b&gt;Loud&lt;/b&gt;</title>)"),
         {"Loud", {}, {}, {}, "Owner"}},
        {"application/xhtml+xml",
         atom_entry(R"(<title type="application/xhtml+xml"><b xmlns="http://www.w3.org/1999/xhtml">Bold</b> )"
                    R"(news</title>)"),
         {"Bold news", {}, {}, {}, "Owner"}},
        {"application/octet-stream title",
         atom_entry(R"(<title type="application/octet-stream">aGk=</title>)"),
         {"hi", {}, {}, {}, "Owner"}},
        {"a private type holding base64",
         atom_entry(R"(<title type="x-private">SGVsbG8=</title>)"),
         {"Hello", {}, {}, {}, "Owner"}},
        {"a private type holding text",
         atom_entry(
             R"(<title type="bogus">Just words</title><content type="x-notes">Some notes here</content>)"),
         {"Just words", {}, {}, "Some notes here", "Owner"}},
        {"base64 of binary in a title is its text",
         atom_entry(R"(<title type="image/png">iVBORw0KGgo=</title>)"),
         {"iVBORw0KGgo=", {}, {}, {}, "Owner"}},
        {"base64 of control characters is no text",
         atom_entry(R"(<title type="application/octet-stream">AQID</title>)"),
         {"AQID", {}, {}, {}, "Owner"}},
        {"application/xml content is XML, not base64",
         atom_entry(
             R"(<title>T</title><content type="application/xml"><note>Inline <b>XML</b></note></content>)"),
         {"T", {}, {}, "<note>Inline <b>XML</b></note>", "Owner"}},
        {"rights of any type",
         atom_entry(R"(<title>T</title><rights type="rtf">x</rights>)"),
         {"T", {}, {}, {}, "Owner"}},
        {"Atom 0.3",
         atom03_entry(R"(<title type="application/x-private" mode="escaped">Old words</title>)"
                      R"(<summary type="image/png">U3Vt</summary>)"),
         {"Old words", {}, {}, {}, "Owner", "Sum"}},
    };
    for (const auto& c : cases) check(c);

    // The feed's own title and subtitle follow the same type rules as those of an entry. Stored
    // has no place for them, so this document is parsed directly.
    const auto subtitle = parse_feed(
        R"(<feed xmlns="http://www.w3.org/2005/Atom"><title type="text/html">&lt;i&gt;F&lt;/i&gt;</title>)"
        R"(<subtitle type="application/x-private">About F</subtitle><entry><id>1</id></entry></feed>)",
        kFeedUrl);
    // GoogleTest evaluates the streamed message only on failure, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(subtitle.has_value()) << fetch_error_text(subtitle.error());
    EXPECT_EQ(subtitle->title, "F");
    EXPECT_EQ(subtitle->description, "About F");
}

TEST(StoredFields, HtmlWrittenAsElementsKeepsItsMarkup)
{
    // With an html type the markup may stand as real child elements instead of escaped text, and
    // reading only the character data would lose the tags. The elements are written back as
    // markup, so "&amp;" inside them stays "&amp;" in the body. Escaped markup is unescaped once:
    // "&lt;a" becomes "<a". A summary with markup and no content beside it gives both the body
    // and, cleaned, the summary.
    const Case cases[] = {
        {"content",
         atom_entry(R"(<title>T</title><content type="html">Example <a href="test.html">test</a></content>)"),
         {"T", {}, {}, "Example <a href=\"test.html\">test</a>", "Owner"}},
        {"text/html content",
         atom_entry(
             R"(<title>T</title><content type="text/html"><p>One <em>two</em> &amp; three</p></content>)"),
         {"T", {}, {}, "<p>One <em>two</em> &amp; three</p>", "Owner"}},
        {"summary",
         atom_entry(R"(<title>T</title><summary type="html">Some <em>emphasis</em></summary>)"),
         {"T", {}, {}, "Some <em>emphasis</em>", "Owner", "Some emphasis"}},
        {"Atom 0.3 summary",
         atom03_entry(R"(<title>T</title><summary type="text/html">Some <b>bold</b></summary>)"),
         {"T", {}, {}, "Some <b>bold</b>", "Owner", "Some bold"}},
        {"escaped markup as before",
         atom_entry(
             R"(<title>T</title><content type="html">Example &lt;a href="x"&gt;x&lt;/a&gt;</content>)"),
         {"T", {}, {}, "Example <a href=\"x\">x</a>", "Owner"}},
    };
    for (const auto& c : cases) check(c);
}

// The counterpart of stored() for a fixture file, with the feed address as a parameter because
// each fixture belongs to a different one. It too returns an empty vector after a parse error,
// which then fails the comparison with the expected rows.
std::vector<Stored> stored_fixture(const std::string& name, std::string_view url)
{
    const auto parsed = parse_feed(test_data::read_fixture(name), url);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : fetch_error_text(parsed.error()));
    std::vector<Stored> out;
    if (!parsed) return out;
    for (const ArticleDraft& draft : parsed->entries) {
        out.push_back(Stored{display_title(draft), draft.url, draft.published, draft.content_html,
                             draft.author, draft.summary});
    }
    return out;
}

TEST(StoredFields, WholeDocumentsOfModuleElementsAndBase64Content)
{
    // Comparing whole vectors also checks the number and order of entries. The first episode has
    // no address, and in the third the core author and description appear in the row.
    EXPECT_EQ(stored_fixture("rss_modules.xml", "https://cast.example/feed"),
              (std::vector<Stored>{
                  {"Episode one", {}, kT, {}, "Guest Host", "First episode, in short."},
                  {"Episode two", "https://cast.example/2", kT, "<p>Notes of <em>two</em>.</p>"},
                  {"Episode three",
                   "https://cast.example/3",
                   kT,
                   {},
                   "host@cast.example (Core Host)",
                   "Three, as described."},
              }));
    // The first entry has neither title nor summary in its row's source fields, so its display
    // title is the decoded body without tags. The second keeps its summary but no body; its date,
    // 1070236800, is 2003-12-01T00:00:00Z.
    EXPECT_EQ(stored_fixture("atom_base64.xml", "https://enc.example/feed"),
              (std::vector<Stored>{
                  {"The full text, caf\u00e9 and all.", "https://enc.example/1", kT,
                   "<p>The <b>full</b> text, caf\u00e9 and all.</p>", "Enc Owner"},
                  {"A picture", {}, 1070236800, {}, "Enc Owner", "Only a picture"},
              }));
}

TEST(Base64, DecodesWithWhiteSpaceAndWithoutPadding)
{
    // nullopt means the input was refused, which differs from the empty string that empty input
    // gives. White space is skipped anywhere, even before the padding, and missing padding is
    // accepted. Refused are a lone character (six bits, less than a byte), anything after "=", too
    // many "=" and characters outside the standard alphabet, among them the "-" and "_" of the URL
    // variant. The zero byte in one result needs the explicit length 2, or the string would end
    // before it.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"aGk=", "hi"},
        {"aGk", "hi"},
        {" a G\nk = ", "hi"},
        {"", ""},
        {"aGVsbG8h", "hello!"},
        {"AP8=", std::string("\0\xff", 2)},
        {"aGk=aGk=", std::nullopt},
        {"a", std::nullopt},
        {"aG=k", std::nullopt},
        {"aGk===", std::nullopt},
        {"aG-k", std::nullopt},
        {"aGk!", std::nullopt},
        {"aGk_", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_base64(text), expected);
    }
}

TEST(StoredFields, DatesWithTheZonesAndReducedFormsFeedsUse)
{
    const std::string link = kLink;
    // Each zone has to lead back to 10:20:30 UTC: MET is one hour ahead (11:20:30 - 1:00),
    // GMT-01:01 is behind (09:19:30 + 1:01), and PT counts as eight hours behind in March before
    // the clocks change (02:20:30 + 8:00). A zone name that is not known is read as UTC and does
    // not cost the article its date. Reduced forms start at their first instant: "2003" is
    // 1041379200, 2003-01-01T00:00:00Z, and "2003-12" is 334 days later, 1070236800.
    const Case cases[] = {
        {"MET",
         rss_item(link + "<title>T</title><pubDate>Tue, 05 Mar 2024 11:20:30 MET</pubDate>"),
         {"T", kUrl, kT}},
        {"GMT-01:01",
         rss_item(link + "<title>T</title><pubDate>Tue, 05 Mar 2024 09:19:30 GMT-01:01</pubDate>"),
         {"T", kUrl, kT}},
        {"PT",
         rss_item(link + "<title>T</title><pubDate>Tue, 05 Mar 2024 02:20:30 PT</pubDate>"),
         {"T", kUrl, kT}},
        {"Etc/GMT",
         rss_item(link + "<title>T</title><pubDate>Tue, 05 Mar 2024 10:20:30 Etc/GMT</pubDate>"),
         {"T", kUrl, kT}},
        {"a zone of no table",
         rss_item(link + "<title>T</title><pubDate>Tue, 05 Mar 2024 10:20:30 ABCT</pubDate>"),
         {"T", kUrl, kT}},
        {"a year", rss_item(link + "<title>T</title><dc:date>2003</dc:date>"), {"T", kUrl, 1041379200}},
        {"a month",
         atom_entry("<title>T</title><updated>2003-12</updated>"),
         {"T", {}, 1070236800, {}, "Owner"}},
        // At or before 1970 is no date: the store dates the article when it comes.
        {"1970", rss_item(link + "<title>T</title><dc:date>1970</dc:date>"), {"T", kUrl}},
    };
    for (const auto& c : cases) check(c);
}

TEST(FeedCharset, TheTransportsCharsetIsTheEncodingOfADocumentThatNamesNone)
{
    const std::string smart = "\x93Smart\x94 \x96 quotes \x80";  // windows-1252
    const std::string smart_text = "\u201cSmart\u201d \u2013 quotes \u20ac";
    // Puts the same title into the channel and its one item, so every case checks the encoding at
    // both places.
    auto rss = [](std::string_view title) {
        return fmt::format(
            "<rss version=\"2.0\"><channel><title>{0}</title><item><guid>1</guid><title>{0}</title>"
            "</item></channel></rss>",
            title);
    };
    // Little-endian byte order mark, then the document with a zero byte after each of its bytes.
    // That is valid UTF-16 because Latin-1 bytes equal their Unicode code points: E9 becomes E9
    // 00, U+00E9.
    std::string utf16 = "\xFF\xFE";
    // The braces build a string from two characters; parentheses would ask for a repeat count and
    // a fill character.
    for (const char c : rss("Wide \xe9")) utf16 += std::string{c == '\xe9' ? '\xe9' : c, '\0'};
    struct Case {
        const char* name;
        std::string doc;
        std::string charset;
        std::string title;
    };
    // The order of authority runs from a byte order mark or declared encoding, through the
    // transport's charset, to the default. The declaration rows matter because "<?xml" may be
    // present without naming an encoding, and then the transport still decides. The JSON row
    // splits its literals because a raw string does not interpret \x escapes.
    const Case cases[] = {
        {"no XML declaration", rss(smart), "windows-1252", smart_text},
        {"a declaration without encoding", "<?xml version=\"1.0\"?>" + rss(smart), "windows-1252",
         smart_text},
        {"white space before the declaration", "\n <?xml version='1.0'?>" + rss(smart), "windows-1252",
         smart_text},
        {"a name in capitals", rss(smart), "WINDOWS-1252", smart_text},
        {"latin-1", rss("Caf\xe9"), "iso-8859-1", "Caf\u00e9"},
        {"koi8-r", rss("\xf0\xd2\xc9\xd7\xc5\xd4"), "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        // The document's own word wins.
        {"a declared encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + rss("Caf\xc3\xa9"),
         "windows-1252", "Caf\u00e9"},
        {"another declared encoding", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + rss("Caf\xe9"),
         "koi8-r", "Caf\u00e9"},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + rss("Caf\xc3\xa9"), "windows-1252", "Caf\u00e9"},
        {"a UTF-8 byte order mark and white space", "\xEF\xBB\xBF\n" + rss("Caf\xc3\xa9"), "windows-1252",
         "Caf\u00e9"},
        {"a UTF-16 byte order mark", utf16, "windows-1252", "Wide \u00e9"},
        // Names that change nothing.
        {"utf-8", rss("Caf\xc3\xa9"), "utf-8", "Caf\u00e9"},
        {"us-ascii", rss("Caf\xc3\xa9"), "us-ascii", "Caf\u00e9"},
        {"utf-16 for a document that is not", rss("Caf\xc3\xa9"), "utf-16", "Caf\u00e9"},
        {"an encoding nobody knows", rss("Caf\xc3\xa9"), "x-no-such-charset", "Caf\u00e9"},
        // The repairs read the bytes as the parser does: in the transport's encoding.
        {"a stray ampersand", rss("Caf\xe9 & cr\xe8me"), "windows-1252", "Caf\u00e9 & cr\u00e8me"},
        {"an HTML entity name", rss("Caf\xe9 &eacute;t\xe9 &hellip;"), "windows-1252",
         "Caf\u00e9 \u00e9t\u00e9 \u2026"},
        {"a declaration without encoding and a stray ampersand",
         "<?xml version=\"1.0\"?>" + rss("\x93 A & B \x94"), "windows-1252", "\u201c A & B \u201d"},
        {"an encoding nobody knows is UTF-8 to the repairs too", rss("Caf\xe9 &amp; &eacute;"),
         "x-no-such-charset", "Caf\ufffd & \u00e9"},
        {"none", rss("Caf\xc3\xa9"), "", "Caf\u00e9"},
        {"JSON is UTF-8",
         R"({"version": "https://jsonfeed.org/version/1.1", "title": "Caf)"
         "\xc3\xa9"
         R"(",
          "items": [{"id": "1", "title": "Caf)"
         "\xc3\xa9"
         R"("}]})",
         "windows-1252", "Caf\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ASSERT macros return from the enclosing function. Inside a lambda that ends only
        // this case, and the loop goes on to the others.
        [&] {
            const auto feed = read_feed(c.doc, "http://x.example/", c.charset);
            ASSERT_TRUE(feed.has_value()) << feed.error();
            ASSERT_TRUE(feed->title.has_value());
            EXPECT_EQ(feed->title->content, c.title);
            ASSERT_EQ(feed->entries.size(), 1u);
            EXPECT_EQ(feed->entries[0].title->content, c.title);
        }();
    }

    // Without the charset such a document, whose bytes are not UTF-8, is windows-1252.
    const auto unnamed = read_feed(rss(smart), "http://x.example/");
    ASSERT_TRUE(unnamed.has_value()) << unnamed.error();
    ASSERT_TRUE(unnamed->title.has_value());
    // The default works on the bytes and is not the same as an unknown charset name: above, the
    // byte E9 under "x-no-such-charset" became U+FFFD, while here, with no name given, the
    // windows-1252 quotes are read properly.
    EXPECT_EQ(unnamed->title->content, smart_text);
    const auto fixture =
        read_feed(test_data::read_fixture("windows1252_undeclared.xml"), "http://x.example/", "windows-1252");
    ASSERT_TRUE(fixture.has_value()) << fixture.error();
    ASSERT_EQ(fixture->entries.size(), 1u);
    EXPECT_EQ(fixture->entries[0].title->content, smart_text);

    // A document longer than the pieces libxml2 is given at a time.
    std::string items;
    // Each item takes at least 45 bytes, so the document exceeds 900,000. Every title has two
    // bytes that are not valid UTF-8.
    for (int i = 0; i < 20000; ++i)
        items += fmt::format("<item><guid>{0}</guid><title>\x93{0}\x94</title></item>", i);
    const auto long_feed = parse_feed("<rss version=\"2.0\"><channel>" + items + "</channel></rss>",
                                      "http://x.example/", "windows-1252");
    ASSERT_TRUE(long_feed.has_value()) << fetch_error_text(long_feed.error());
    ASSERT_EQ(long_feed->entries.size(), 20000u);
    // The last item is the one to look at: the encoding must still hold after all the earlier
    // pieces have been read.
    EXPECT_EQ(long_feed->entries[19999].title, "\u201c19999\u201d");
}

TEST(FeedCharset, ContentTypeCharsetParameter)
{
    // The parameter name matches in any letter case, with white space allowed around "=", and only
    // as a whole: "charsets" is another parameter. A quoted value is read as a unit, so the
    // ";charset=b" inside x is not taken and the later c is, and a backslash in quotes yields the
    // character after it. The value keeps its own letter case. A missing or empty parameter gives
    // an empty string, which read_feed treats as no charset.
    const std::pair<const char*, const char*> cases[] = {
        {"text/xml; charset=windows-1252", "windows-1252"},
        {"text/xml;charset=\"ISO-8859-1\"", "ISO-8859-1"},
        {"application/rss+xml; format=flowed; Charset = koi8-r ", "koi8-r"},
        {"text/xml; x=\"a;charset=b\"; charset=c", "c"},
        {"text/xml; charset=\"a\\\"b\"", "a\"b"},
        {"application/rss+xml", ""},
        {"text/xml; charset=", ""},
        {"text/xml; charset", ""},
        {"text/xml; charsets=utf-8", ""},
        {"", ""},
    };
    for (const auto& [header, charset] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(content_type_charset(header), charset);
    }
}

}  // namespace
}  // namespace vozidero_feed::stored_fields
