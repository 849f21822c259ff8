// Conversion of entries and documents, guid fallbacks and the fetch error texts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "limits.hpp"
#include "vozidero_feed/convert.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace vozidero_feed {
namespace {

// Passed as the feed's address wherever a test has no need of its own one. It goes into the hash
// of the synthesized guids, so another value here would change the "news:" strings expected in
// GuidFallbacks.
constexpr std::string_view kFeedUrl = "https://f.example/feed";

// The id is set and not blank, so the guid fallbacks stay out of play and the links alone decide
// the url.
FeedEntry entry_with_links(std::vector<Link> links)
{
    FeedEntry entry;
    entry.id = "id";
    entry.links = std::move(links);
    return entry;
}

// Only the exact, lower-case rel "alternate" counts, and the first such link wins: "b" before "c",
// and "b" over an earlier "Alternate". A link without a rel is no alternate to convert_entry, so
// self "a" followed by a bare "b" falls back to the first link, "a". No links give no url rather
// than an empty one.
TEST(ConvertEntry, UrlIsFirstAlternateElseFirstLink)
{
    EXPECT_EQ(
        convert_entry(entry_with_links({{"a", "self"}, {"b", "alternate"}, {"c", "alternate"}}), kFeedUrl)
            .url,
        "b");
    EXPECT_EQ(convert_entry(entry_with_links({{"a", "self"}, {"b", std::nullopt}}), kFeedUrl).url, "a");
    EXPECT_EQ(convert_entry(entry_with_links({{"a", "Alternate"}, {"b", "alternate"}}), kFeedUrl).url, "b");
    EXPECT_EQ(convert_entry(entry_with_links({}), kFeedUrl).url, std::nullopt);
}

TEST(ConvertEntry, ContentHtmlChoice)
{
    struct Case {
        const char* name;
        std::optional<Content> content;
        std::optional<Text> summary;
        std::optional<std::string> expected;
    };
    // A body that is not blank is taken with its outer spaces kept, and the control character
    // U+0092 comes out as the apostrophe U+2019. A blank or missing body hands over to the
    // summary, but only when that is typed as HTML and holds something shaped like a tag. "a</b>"
    // qualifies through its closing tag; "x < y > z" has both brackets but no tag, and "<b
    // unclosed" never closes its bracket.
    const Case cases[] = {
        {"body wins", Content{" <p>body\u0092s</p> ", "text/html"}, Text{"<b>s</b>", "text/html"},
         " <p>body\u2019s</p> "},
        {"blank body, html summary with markup", Content{"  \n", "text/html"}, Text{"<b>s</b>", "text/html"},
         "<b>s</b>"},
        {"no body, closing tag counts", Content{std::nullopt, "text/html"}, Text{"a</b>", "text/html"},
         "a</b>"},
        {"plain summary gives none", std::nullopt, Text{"<b>s</b>", "text/plain"}, std::nullopt},
        {"no markup", std::nullopt, Text{"x < y > z", "text/html"}, std::nullopt},
        {"no closing bracket", std::nullopt, Text{"<b unclosed", "text/html"}, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that a summary or body of the case before cannot leak into
        // one that leaves it unset.
        FeedEntry entry;
        entry.id = "id";
        entry.content = c.content;
        entry.summary = c.summary;
        EXPECT_EQ(convert_entry(entry, kFeedUrl).content_html, c.expected);
    }
}

// One HTML summary feeds two fields of the draft: content_html takes it with its markup, as there
// is no body, while summary gets the same words with the tags removed.
TEST(ConvertEntry, HtmlSummaryIsBothContentAndCleanedSummary)
{
    FeedEntry entry;
    entry.id = "id";
    entry.summary = Text{"<p>Hello <em>there</em></p>", "text/html"};
    const ArticleDraft draft = convert_entry(entry, kFeedUrl);
    EXPECT_EQ(draft.content_html, "<p>Hello <em>there</em></p>");
    EXPECT_EQ(draft.summary, "Hello there");
}

TEST(ConvertEntry, TextsAuthorAndDate)
{
    FeedEntry entry;
    entry.id = "id";
    // Covers three steps of the HTML title at once: the tags go, "&amp;" is decoded and the outer
    // spaces are trimmed, which leaves "Big & bold". A text made of nothing but tags, like the
    // "<br>" summary below, ends up empty and is stored as no value.
    entry.title = Text{"  <b>Big</b> &amp; bold ", "text/html"};
    entry.summary = Text{" <br> ", "text/html"};
    entry.authors = {Person{"First"}, Person{"Second"}};
    // With no published date set yet, the update date stands in for it.
    entry.updated = 1709634030;
    ArticleDraft draft = convert_entry(entry, kFeedUrl);
    EXPECT_EQ(draft.title, "Big & bold");
    EXPECT_EQ(draft.summary, std::nullopt);
    EXPECT_EQ(draft.author, "First");
    EXPECT_EQ(draft.published, 1709634030);

    // The update date from above is still set, so the result also shows that a published date wins
    // over it.
    entry.published = 1600000000;
    // Only the first author is looked at. An empty name there gives no author; the conversion does
    // not move on to "Second".
    entry.authors = {Person{""}, Person{"Second"}};
    entry.title = Text{"<br>", "text/html"};
    draft = convert_entry(entry, kFeedUrl);
    EXPECT_EQ(draft.published, 1600000000);
    EXPECT_EQ(draft.author, std::nullopt);
    EXPECT_EQ(draft.title, std::nullopt);

    // A text that is text keeps what would be markup in HTML.
    entry.title = Text{" a <b>\n b</b> &amp; ", "text/plain"};
    // In a plain text the tags and "&amp;" are ordinary characters and stay. White space is still
    // tidied: the line break and space inside the title become one space, and the ends are
    // trimmed. So "<br>", dropped as HTML, is a real summary here.
    entry.summary = Text{" <br> ", "text/plain"};
    draft = convert_entry(entry, kFeedUrl);
    EXPECT_EQ(draft.title, "a <b> b</b> &amp;");
    EXPECT_EQ(draft.summary, "<br>");
}

// The date reader accepts such times (dates_test.cpp expects 0 and -1 from parse_date), so it is
// the conversion that drops them. Zero itself is dropped too: the earliest time that could be kept
// is 1.
TEST(ConvertEntry, EpochOrEarlierHasNoPublishedTime)
{
    for (const std::int64_t t : {0LL, -1LL, -86400LL}) {
        SCOPED_TRACE(t);
        FeedEntry entry;
        entry.id = "id";
        entry.published = t;
        EXPECT_EQ(convert_entry(entry, kFeedUrl).published, std::nullopt);
    }
}

TEST(ConvertEntry, GuidFallbacks)
{
    struct Case {
        const char* name;
        std::string id;
        std::vector<Link> links;
        std::optional<std::string> title;
        std::optional<std::int64_t> published;
        std::optional<std::int64_t> updated;
        std::string expected;
    };
    // The cases follow the order of the fallbacks: an id that is not blank, as it stands; then the
    // entry's url, if that is not blank; then a hash. The third and fourth cases expect the same
    // hash, so a blank link adds nothing to it. The case of -5 shows that a date too early to be
    // published still counts in the hash.
    const Case cases[] = {
        {"own id, untrimmed",
         "  abc ",
         {{"https://a.example/1", std::nullopt}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "  abc "},
        {"blank id takes the url",
         " \t",
         {{"https://a.example/1", std::nullopt}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "https://a.example/1"},
        {"blank url is skipped",
         "",
         {{"  ", std::nullopt}},
         "Raw &amp; title",
         1709634030,
         std::nullopt,
         "news:1a53ec1aa05effad"},
        {"hash of feed url, raw title and date",
         "",
         {},
         "Raw &amp; title",
         1709634030,
         std::nullopt,
         "news:1a53ec1aa05effad"},
        {"update date counts, negative with sign",
         "",
         {},
         std::nullopt,
         std::nullopt,
         -5,
         "news:b6d9b8d7745def6b"},
        {"no date: the current second",
         "",
         {},
         "Untimed",
         std::nullopt,
         std::nullopt,
         "news:daa48684c1bc67ed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedEntry entry;
        entry.id = c.id;
        entry.links = c.links;
        // The title is typed as HTML, yet the hash is taken over its raw form, with "&amp;" not
        // decoded. Hashing the cleaned title would change these guids.
        if (c.title) entry.title = Text{*c.title, "text/html"};
        entry.published = c.published;
        entry.updated = c.updated;
        // The last argument stands for the current second. Fixing it makes the hash of the undated
        // entry repeatable; the other cases do not depend on it.
        EXPECT_EQ(convert_entry(entry, kFeedUrl, 1700000000).guid, c.expected);
    }
}

// An entry with no id, link or date has only its title to tell it apart, so the current second
// joins the hash and two conversions a second apart give different guids. Once a date is set, that
// date is used instead and the guid stays the same from one conversion to the next.
TEST(ConvertEntry, UndatedSynthesizedGuidChangesWithTheSecond)
{
    FeedEntry entry;
    entry.title = Text{"Untimed", "text/plain"};
    EXPECT_NE(convert_entry(entry, kFeedUrl, 1700000000).guid,
              convert_entry(entry, kFeedUrl, 1700000001).guid);
    entry.published = 1709634030;
    EXPECT_EQ(convert_entry(entry, kFeedUrl, 1700000000).guid,
              convert_entry(entry, kFeedUrl, 1700000001).guid);
}

TEST(ParseFeed, ConvertsAWholeDocument)
{
    const auto parsed = parse_feed(test_data::read_fixture("rss20.xml"), "https://example.com/feed.xml");
    ASSERT_TRUE(parsed.has_value());
    // Built field by field and compared as a whole at the end, so a field left unset here must be
    // unset in the result too. The second article, for example, must have neither a summary nor a
    // body.
    ParsedFeed expected;
    expected.title = "Example News";
    expected.site_link = "https://example.com/";  // the self link is the feed itself
    expected.description = "All the news";
    expected.image_url = "https://example.com/logo.png";
    ArticleDraft one;
    one.published = 1709634030;
    one.guid = "post-1";
    one.title = "Hello & welcome";
    one.url = "https://example.com/posts/hello";
    one.author = "editor@example.com (Eddie)";
    one.summary = "Short intro";
    one.content_html = "<p>Full <b>text</b></p>";
    ArticleDraft two;
    two.published = 1709712000;
    two.guid = "https://example.com/posts/2";
    two.title = "Permalink only";
    two.url = "https://example.com/posts/2";
    two.author = "Dee";
    expected.entries = {one, two};
    // Must stop the test on failure, since the next line reads the third entry by index.
    ASSERT_EQ(parsed->entries.size(), 3u);
    // Copied from the result because its guid is generated and cannot be spelled out here. The
    // checks that follow cover its fields one by one before it joins the expected entries.
    ArticleDraft three = parsed->entries[2];
    EXPECT_EQ(three.url, "https://example.com/posts/3");
    EXPECT_EQ(three.summary, "No title here");
    EXPECT_EQ(three.title, std::nullopt);
    EXPECT_EQ(three.guid.size(), 32u);  // the reader's generated identifier
    // With no title, the text shown for the article comes from its summary.
    EXPECT_EQ(display_title(three), "No title here");
    expected.entries.push_back(three);
    EXPECT_EQ(*parsed, expected);
}

TEST(ParseFeed, SiteLinkAndImage)
{
    struct Case {
        const char* name;
        std::string links;
        std::optional<std::string> expected;
    };
    const std::string feed_url = "https://s.example/atom";
    // The site link is the first link to the site whose address differs from the feed's own. A
    // link without a rel counts as such here, while "self" and "related" do not. In the second
    // case the first link repeats the feed address and is passed over for the next one; when
    // nothing is left, there is no site link.
    const Case cases[] = {
        {"alternate differing from the feed",
         R"(<link rel="self" href="https://s.example/atom"/><link rel="related" href="https://r.example/"/><link href="https://s.example/"/>)",
         "https://s.example/"},
        {"alternate equal to the feed skipped",
         R"(<link href="https://s.example/atom"/><link href="https://r.example/"/>)",
         "https://r.example/"},
        {"a related link is no site", R"(<link rel="related" href="https://r.example/"/>)", std::nullopt},
        {"only the feed itself",
         R"(<link rel="self" href="https://s.example/atom"/><link href="https://s.example/atom"/>)",
         std::nullopt},
        {"none", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = R"(<feed xmlns="http://www.w3.org/2005/Atom">)" + c.links + "</feed>";
        const auto parsed = parse_feed(doc, feed_url);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->site_link, c.expected);
        EXPECT_TRUE(parsed->entries.empty());
    }

    const auto both = parse_feed(
        R"(<feed xmlns="http://www.w3.org/2005/Atom"><logo>/l.png</logo><icon>/i.ico</icon><title> </title></feed>)",
        feed_url);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->image_url, "https://s.example/i.ico");
    EXPECT_EQ(both->title, std::nullopt);
    const auto logo =
        parse_feed(R"(<feed xmlns="http://www.w3.org/2005/Atom"><logo>/l.png</logo></feed>)", feed_url);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->image_url, "https://s.example/l.png");
}

TEST(ParseFeed, EntriesWithTheSameGuidAreKeptOnce)
{
    // Duplicates are found by the final guid, after the fallbacks. "third" and "fourth" both fall
    // back to the same link, and "fifth" names that address as its own guid, so only "third"
    // stays. The last item hashes to the same guid as the first "sixth", having the same title and
    // date, while "seventh" differs by its title.
    const std::string doc = R"(<rss version="2.0"><channel>
        <item><guid>dup</guid><title>first</title></item>
        <item><guid>dup</guid><title>second</title></item>
        <item><guid> </guid><link>https://a.example/same</link><title>third</title></item>
        <item><guid></guid><link>https://a.example/same</link><title>fourth</title></item>
        <item><guid>https://a.example/same</guid><title>fifth</title></item>
        <item><guid></guid><title>sixth</title><pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate></item>
        <item><guid></guid><title>seventh</title><pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate></item>
        <item><guid></guid><title>sixth</title><pubDate>Tue, 05 Mar 2024 10:20:30 GMT</pubDate></item>
    </channel></rss>)";
    const auto parsed = parse_feed(doc, "https://a.example/feed");
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> titles;
    // The dereference relies on every item above having a title.
    for (const auto& entry : parsed->entries) titles.push_back(*entry.title);
    // Blank ids whose fallback guids differ all stay; the same guid is kept once, the first.
    EXPECT_EQ(titles, (std::vector<std::string>{"first", "third", "sixth", "seventh"}));
}

TEST(ParseFeed, RepeatedGuidsAreKeptOnceHoweverManyComeBetween)
{
    // More distinct guids than any small table holds before it grows, and the first
    // and a middle one again after them.
    std::string doc = "<rss version=\"2.0\"><channel>";
    // Each title is the number in its guid, while the repeats below are titled "again". A repeat
    // that replaced the first entry, or a change of order, would therefore show up in the final
    // loop.
    for (int i = 0; i < 100; ++i) doc += fmt::format("<item><guid>g{}</guid><title>{}</title></item>", i, i);
    doc += "<item><guid>g0</guid><title>again</title></item><item><guid>g33</guid><title>again</title></item>";
    doc += "<item><guid>g99</guid><title>again</title></item></channel></rss>";
    const auto parsed = parse_feed(doc, kFeedUrl);
    ASSERT_TRUE(parsed.has_value());
    // Guards the loop below, which indexes a hundred entries.
    ASSERT_EQ(parsed->entries.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(parsed->entries[static_cast<std::size_t>(i)].title, std::to_string(i));
}

TEST(ParseFeed, DraftsThatReachTheByteLimitExactlyAreKept)
{
    // Parses a document of `items` equal entries under the given byte limit and tells how many
    // were kept. The entry limit of 1000 is far above the counts used, so only the bytes matter.
    // The guids have one digit, "g0" to "g2", which makes the drafts equal in size. A failed parse
    // counts as 0.
    auto kept = [](int items, std::size_t draft_bytes) {
        std::string doc = "<rss version=\"2.0\"><channel>";
        for (int i = 0; i < items; ++i) doc += fmt::format("<item><guid>g{}</guid><title>Same size</title></item>", i);
        doc += "</channel></rss>";
        zezi::testing::LogCapture log(zezi::LogLevel::Warn);
        const auto parsed = parse_feed(doc, kFeedUrl, DocumentLimits{.entries = 1000, .draft_bytes = draft_bytes});
        return parsed ? parsed->entries.size() : 0;
    };
    // What one draft costs: the least limit that keeps it.
    std::size_t low = 0;
    std::size_t high = 1 << 16;
    // Binary search for the least limit that keeps one draft. Throughout, `high` is a limit taken
    // to be enough and `low` one taken to be too small; each turn halves the gap, starting with
    // 32768 between 0 and 65536. When the two are neighbours, `high` is the answer. This finds the
    // cost without fixing the size of a draft in the test.
    while (low + 1 < high) {
        const std::size_t middle = (low + high) / 2;
        (kept(1, middle) == 1 ? high : low) = middle;
    }
    const std::size_t cost = high;
    ASSERT_GT(cost, 0u);
    // Two drafts of that cost fill a limit of twice it, and one byte less holds one.
    EXPECT_EQ(kept(2, 2 * cost), 2u);
    // The limit is inclusive: a total equal to it is kept, and a single byte less drops the second
    // draft but not the first.
    EXPECT_EQ(kept(2, 2 * cost - 1), 1u);
    EXPECT_EQ(kept(3, 3 * cost), 3u);
}

TEST(ParseFeed, PaddedGuidsAreKeptUntrimmed)
{
    // The padded guid is the article's natural key as it stands; a blank one falls
    // back to the address.
    const auto parsed = parse_feed(R"(<rss version="2.0"><channel>
        <item><guid isPermaLink="false">  post-1 </guid></item>
        <item><guid>post-1</guid></item>
        <item><guid>   </guid><link>https://f.example/2</link></item></channel></rss>)",
                                   kFeedUrl);
    ASSERT_TRUE(parsed.has_value());
    // Three entries are also the proof that nothing is trimmed before duplicates are looked for: "
    // post-1 " and "post-1" would otherwise be one guid, and the second item would be gone.
    ASSERT_EQ(parsed->entries.size(), 3u);
    EXPECT_EQ(parsed->entries[0].guid, "  post-1 ");
    EXPECT_EQ(parsed->entries[1].guid, "post-1");
    EXPECT_EQ(parsed->entries[2].guid, "https://f.example/2");
}

// The feed's author stands after both entries, so it is not known yet when they are read and has
// to be filled in afterwards. Only entries without an author of their own receive it.
TEST(ParseFeed, LateFeedAuthorReachesEntriesWithoutOne)
{
    const auto parsed = parse_feed(R"(<feed xmlns="http://www.w3.org/2005/Atom">
        <entry><id>1</id></entry><entry><id>2</id><author><name>Own</name></author></entry>
        <author><name>Owner</name></author></feed>)",
                                   kFeedUrl);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->entries.size(), 2u);
    EXPECT_EQ(parsed->entries[0].author, "Owner");
    EXPECT_EQ(parsed->entries[1].author, "Own");
}

// Everything a document's drafts hold, roughly as ParseFeed counts it.
std::size_t draft_text_bytes(const ParsedFeed& parsed)
{
    // Adds up text lengths only; dates and the storage of the drafts themselves are left out. The
    // sum is therefore compared with the limit as "at most", never as an exact match.
    std::size_t bytes = 0;
    for (const auto& e : parsed.entries) {
        bytes += e.guid.size() + e.title.value_or("").size() + e.url.value_or("").size() +
                 e.author.value_or("").size() + e.summary.value_or("").size() +
                 e.content_html.value_or("").size();
    }
    return bytes;
}

TEST(ParseFeed, ADocumentGivesAtMostFiftyThousandEntries)
{
    // A document of tiny items (a 64 MiB body holds millions) stops at the limit,
    // with a warning, instead of holding them all.
    std::string doc = "<rss version=\"2.0\"><channel>";
    // Ten items more than the limit, each with its index as guid. The last guid kept, "49999",
    // then shows that the first 50000 were taken and the tail was cut.
    for (int i = 0; i < 50'010; ++i) doc += fmt::format("<item><guid>{}</guid></item>", i);
    doc += "</channel></rss>";
    // Has to exist before the parse, so that it catches the warning checked at the end.
    zezi::testing::LogCapture log(zezi::LogLevel::Warn);
    const auto parsed = parse_feed(doc, kFeedUrl);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->entries.size(), 50'000u);
    EXPECT_EQ(parsed->entries.front().guid, "0");
    EXPECT_EQ(parsed->entries.back().guid, "49999");
    EXPECT_TRUE(log.contains("only the first 50000 entries are read"))
        << ::testing::PrintToString(log.lines());
}

TEST(ParseFeed, EntriesStopAtTheSizeLimit)
{
    // A long base address makes every relative link (and the guid taken from it) as
    // long as the base: a small document could give huge drafts. (Smaller limits than
    // the standard ones keep the test quick.)
    const DocumentLimits limits{.entries = 1000, .draft_bytes = 1 << 20};
    std::string doc =
        "<rss version=\"2.0\"><channel xml:base=\"https://f.example/" + std::string(64 << 10, 'b') + "/\">";
    for (int i = 0; i < 100; ++i) doc += fmt::format("<item><link>{}</link></item>", i);
    doc += "</channel></rss>";
    zezi::testing::LogCapture log(zezi::LogLevel::Warn);
    const auto parsed = parse_feed(doc, kFeedUrl, limits);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_GT(parsed->entries.size(), 4u);
    EXPECT_LT(parsed->entries.size(), 100u);
    EXPECT_LE(draft_text_bytes(*parsed), limits.draft_bytes);
    EXPECT_TRUE(log.contains("only the first")) << ::testing::PrintToString(log.lines());

    // A long feed author that entries inherit counts too.
    std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\">";
    // Here the entries are tiny and it is the inherited author, 65536 bytes, that costs. Sixteen
    // copies already make 1 MiB without the ids, so not all hundred entries can have it. All the
    // entries are kept: the first ones get the author and the later ones go without.
    for (int i = 0; i < 100; ++i) atom += fmt::format("<entry><id>{}</id></entry>", i);
    atom += "<author><name>" + std::string(64 << 10, 'a') + "</name></author></feed>";
    // Drops the warning of the first document, so that the check below sees only what the second
    // one logged.
    log.clear();
    const auto inherited = parse_feed(atom, kFeedUrl, limits);
    ASSERT_TRUE(inherited.has_value());
    ASSERT_EQ(inherited->entries.size(), 100u);
    EXPECT_TRUE(inherited->entries.front().author.has_value());
    EXPECT_FALSE(inherited->entries.back().author.has_value());
    EXPECT_LE(draft_text_bytes(*inherited), limits.draft_bytes);
    EXPECT_TRUE(log.contains("author is left out")) << ::testing::PrintToString(log.lines());
}

TEST(ParseFeed, ParserFailureIsAParseError)
{
    const auto parsed = parse_feed("<rss>", "https://a.example/feed");
    ASSERT_FALSE(parsed.has_value());
    // Gives null when the error holds another kind, so the assertion after it must come before
    // `parse` is used. The message starts with the parser's own wording; fetch_error_text then
    // puts "could not parse feed: " before it.
    const auto* parse = std::get_if<FetchParseError>(&parsed.error().kind);
    ASSERT_NE(parse, nullptr);
    EXPECT_TRUE(parse->message.starts_with("unable to parse XML: ")) << parse->message;
    EXPECT_TRUE(fetch_error_text(parsed.error()).starts_with("could not parse feed: unable to parse XML: "));
}

TEST(FetchErrorText, Table)
{
    struct Case {
        FetchError error;
        std::string expected;
    };
    // Builds an error as the HTTP layer reports it. Most kinds need no text or status, and the
    // table shows that they print as the bare name, while a status or a text follows in brackets.
    auto network = [](HttpErrorKind kind, std::string text = {}, std::uint16_t status = 0) {
        return FetchError{FetchNetworkError{HttpError{kind, std::move(text), status}}};
    };
    const Case cases[] = {
        {network(HttpErrorKind::Timeout), "network error: Timeout"},
        {network(HttpErrorKind::Dns), "network error: Dns"},
        {network(HttpErrorKind::Connect), "network error: Connect"},
        {network(HttpErrorKind::Cancelled), "network error: Cancelled"},
        {network(HttpErrorKind::Unsupported), "network error: Unsupported"},
        {network(HttpErrorKind::TooManyRedirects), "network error: TooManyRedirects"},
        {network(HttpErrorKind::Status, {}, 503), "network error: Status(503)"},
        {network(HttpErrorKind::BadUrl, "no host"), "network error: BadUrl(\"no host\")"},
        {network(HttpErrorKind::Tls, "say \"hi\"\\now"), "network error: Tls(\"say \\\"hi\\\"\\\\now\")"},
        {network(HttpErrorKind::Io, "a\tb\r\nc\x01\x7f\u0085\u00e9"),
         "network error: Io(\"a\\tb\\r\\nc\\u{1}\\u{7f}\\u{85}\u00e9\")"},
        {FetchError{FetchNetworkError{HttpError::body_too_large(64u << 20)}},
         "This feed is larger than the reader takes (64 MB at most)"},
        {FetchError{FetchNetworkError{HttpError::body_too_large(1000)}},
         "This feed is larger than the reader takes (1000 bytes at most)"},
        {network(HttpErrorKind::Io, "winhttp error 13007"), "network error: Io(\"winhttp error 13007\")"},
        {FetchError{FetchStatusError{404}}, "server returned HTTP 404"},
        {FetchError{FetchParseError{"unable to parse feed: no root element"}},
         "could not parse feed: unable to parse feed: no root element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(fetch_error_text(c.error), c.expected);
    }
}

}  // namespace
}  // namespace vozidero_feed
