// OPML: the exact document written, the lenient reader and the export and import steps.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "vozidero_feed/opml.hpp"

namespace vozidero_feed {
namespace {

// Builds outline trees by hand and holds them against what the OPML code writes and reads. On the
// way out, opml_export_document turns flat folder and feed lists into an OpmlDocument and
// write_opml turns that into text or an error. On the way in, read_opml gives back an OpmlDocument
// or an error, and opml_import_items flattens its tree into feeds with their folder paths. The
// tests share no state: what they have in common is small builders for expected trees and, for two
// of them, fixture files that are read and never written.
OpmlOutline folder(std::string name, std::vector<OpmlOutline> children = {})
{
    return OpmlOutline{OpmlFolder{std::move(name), std::move(children)}};
}

// Takes name and addresses as they are, blanks included, so an expected value can show that the
// reader leaves " u " untrimmed. Leaving out html_url gives nullopt, which is not equal to an
// empty string: the blank htmlUrl case passes because the reader reports none at all.
OpmlOutline feed(std::string name, std::string xml_url, std::optional<std::string> html_url = std::nullopt)
{
    return OpmlOutline{OpmlFeed{std::move(name), std::move(xml_url), std::move(html_url)}};
}

// Splices the body in without escaping, so a case can hold broken markup. The body element is
// written as a start and an end tag because a self-closed one, standing alone, is refused as no
// OPML document; see the Errors test.
std::string opml_body(const std::string& body)
{
    return "<?xml version=\"1.0\"?><opml version=\"1.1\"><head/><body>" + body + "</body></opml>";
}

// Returns an empty list when reading fails, so the caller's comparison still runs. A case that
// expects no outlines does not pass by accident that way, since the failed EXPECT_TRUE has already
// marked the test.
std::vector<OpmlOutline> read_outlines(const std::string& text)
{
    const auto document = read_opml(text);
    // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns from its function without
    // a value and so compiles only where the return type is void. The condition in the message
    // keeps error() from being asked of a document that was read.
    EXPECT_TRUE(document.has_value()) << (document ? "" : opml_error_text(document.error()));
    return document ? document->outlines : std::vector<OpmlOutline>{};
}

TEST(OpmlExport, WritesTheExactDocument)
{
    // The numbers are folder ids that the feeds below refer to. Two feeds share 7 with a loose
    // feed between them, 8 is used by no feed, and 99 belongs to no folder in the list, so
    // grouping, an empty folder and a dangling id are covered at once.
    const std::vector<OpmlExportFolder> folders = {{7, "Tech & Stuff"}, {8, "No feeds here"}};
    const std::vector<OpmlExportFeed> feeds = {
        {"A \"quoted\" feed", "https://a.example/feed?x=1&y=2", "https://a.example/", 7},
        {"Loose", "https://c.example/atom", std::nullopt, std::nullopt},
        {"Caf\u00e9 <> 's", "https://b.example/rss", std::nullopt, 7},
        {"Folder gone", "https://gone.example/rss", std::nullopt, 99},
    };
    const auto text = write_opml(opml_export_document(folders, feeds));
    ASSERT_TRUE(text.has_value()) << text.error();
    // The fixture is read in binary mode, so a changed line ending or a newline added at its end
    // fails the comparison. read_fixture does not report a file it cannot open: that shows up here
    // as a difference from an empty string.
    EXPECT_EQ(*text, test_data::read_fixture("export.opml"));
}

TEST(OpmlExport, EmptyBodyKeepsItsEndTagOnItsOwnLine)
{
    // With no folders and no feeds the title is still there, as opml_export_document supplies it.
    // The expected text also fixes that nothing follows the closing tag, not even a newline.
    const auto text = write_opml(opml_export_document({}, {}));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"1.1\">\n\t<head>\n"
              "\t\t<title>Vozidero Subscriptions</title>\n\t</head>\n\t<body>\n\t</body>\n</opml>");
    // A document built directly has no title, and then the title element is left out altogether
    // while the head element stays.
    const auto untitled = write_opml(OpmlDocument{});
    ASSERT_TRUE(untitled.has_value());
    EXPECT_EQ(*untitled,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"1.1\">\n\t<head>\n\t</head>\n"
              "\t<body>\n\t</body>\n</opml>");
}

TEST(OpmlExport, WritesOnlyCharactersXmlAllows)
{
    OpmlDocument document;
    // The literal is split after \x01 and \x0b because a hex escape takes in as many hex digits as
    // follow: "\x01b" would be the single character 0x1b. The three bytes at the end of the name
    // encode U+FFFE, which is well-formed UTF-8 but no XML character. Tab and newline are allowed,
    // so "abc", a tab, "line", a newline and "next" remain.
    document.outlines = {
        feed("a\x01"
             "b\x0b"
             "c\tline\nnext\xef\xbf\xbe",
             "https://x.example/\x1f")};
    const auto text = write_opml(document);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("text=\"abc\tline\nnext\""), std::string::npos) << *text;
    EXPECT_NE(text->find("xmlUrl=\"https://x.example/\""), std::string::npos) << *text;
    const auto back = read_opml(*text);
    ASSERT_TRUE(back.has_value());
    // Reading back gives the cleaned name, not the one put in, so the dropped characters are lost
    // for good. The tab and newline come back unchanged although they stand raw in an attribute,
    // where a conforming XML parser would turn them into spaces.
    EXPECT_EQ(back->outlines, std::vector<OpmlOutline>{feed("abc\tline\nnext", "https://x.example/")});
}

TEST(OpmlExport, NonUtf8TextIsAnError)
{
    OpmlDocument document;
    // The byte 0xff cannot occur in UTF-8. It sits in a feed inside a well-named folder, so the
    // error has to come up from a nested outline and the writer may not return the part it had
    // finished.
    document.outlines = {folder("ok", {feed("bad \xff name", "https://x.example/")})};
    const auto text = write_opml(document);
    ASSERT_FALSE(text.has_value());
    // The writer's error is a plain string, unlike the reader's, which needs opml_error_text.
    // Comparing the prefix leaves the wording after it free.
    EXPECT_TRUE(text.error().starts_with("non-UTF-8 output: ")) << text.error();
}

TEST(OpmlRoundTrip, NamesAndAddressesSurvive)
{
    const std::vector<OpmlExportFolder> folders = {{1, "R&D \"lab\" <x> 'q' \u00fc\u4e16"}};
    // The second name holds "&amp;" as literal text. It survives only if the writer escapes its
    // ampersand and the reader resolves references once: resolving twice would shorten it to a
    // bare ampersand.
    const std::vector<OpmlExportFeed> feeds = {
        {"Tom & Jerry's \"show\"", "https://t.example/feed?a=1&b=\"2\"", "https://t.example/?q=<>", 1},
        {"\u65e5\u672c\u8a9e &amp; literal", "https://u.example/\u00e9", std::nullopt, std::nullopt},
    };
    const OpmlDocument exported = opml_export_document(folders, feeds);
    const auto text = write_opml(exported);
    ASSERT_TRUE(text.has_value());
    const auto read = read_opml(*text);
    ASSERT_TRUE(read.has_value());
    // Compares the whole document, title included, so folder nesting, the order of outlines and
    // the absent page address must all come back too.
    EXPECT_EQ(*read, exported);
    EXPECT_EQ(read->title, "Vozidero Subscriptions");
}

TEST(OpmlRead, ForeignDocument)
{
    const auto document = read_opml(test_data::read_fixture("foreign.opml"));
    ASSERT_TRUE(document.has_value()) << opml_error_text(document.error());
    EXPECT_EQ(document->title, "My & feeds");
    const std::vector<OpmlOutline> expected = {
        folder("News", {feed("World", "https://world.example/rss", "https://world.example/"),
                        feed("Blank title", "https://blank.example/rss")}),
        feed("Grouped", "https://grouped.example/feed"),  // a nameless group dissolves
        folder("Outer", {folder("Inner", {feed("Deep", "https://deep.example/feed")})}),
        folder("Empty folder"),
        folder("Spaces"),  // an xmlUrl of only spaces makes a folder
        feed("Parent feed", "https://parent.example/feed"),
        feed("Child feed", "https://child.example/feed"),  // nested in a feed: lifted out
        feed("Prefixed", "https://prefixed.example/feed"),
    };
    EXPECT_EQ(document->outlines, expected);

    const std::vector<OpmlImportItem> items = opml_import_items(*document);
    // An item pairs the folder names, outermost first, with the feed, in document order. "Deep"
    // therefore has the path Outer, Inner, and a feed outside a folder has an empty path. "Empty
    // folder" and "Spaces" hold no feeds and give no item, so an import made from these items
    // knows nothing of them.
    const std::vector<OpmlImportItem> expected_items = {
        {{"News"}, {"World", "https://world.example/rss", "https://world.example/"}},
        {{"News"}, {"Blank title", "https://blank.example/rss", std::nullopt}},
        {{}, {"Grouped", "https://grouped.example/feed", std::nullopt}},
        {{"Outer", "Inner"}, {"Deep", "https://deep.example/feed", std::nullopt}},
        {{}, {"Parent feed", "https://parent.example/feed", std::nullopt}},
        {{}, {"Child feed", "https://child.example/feed", std::nullopt}},
        {{}, {"Prefixed", "https://prefixed.example/feed", std::nullopt}},
    };
    EXPECT_EQ(items, expected_items);
}

TEST(OpmlRead, LenientCases)
{
    struct Case {
        const char* name;
        std::string body;
        std::vector<OpmlOutline> expected;
    };
    // Attribute faults differ in reach. An unquoted value loses that attribute alone, so
    // text="good" still counts; a word without an equals sign stops the reading of attributes, so
    // the xmlUrl after it is never seen and the outline becomes a folder. In the unterminated
    // quote case the tag still ends at its own "/>", which is why outline b is read as a sibling.
    // A wrong end tag leaves F open to the end of the document, and F is then lost together with
    // the finished feed inside it.
    const Case cases[] = {
        {"text only with children is a folder",
         R"(<outline text="F"><outline text="a" xmlUrl="u"/></outline>)",
         {folder("F", {feed("a", "u")})}},
        {"blank title takes text", R"(<outline title=" " text="T" xmlUrl="u"/>)", {feed("T", "u")}},
        {"title wins, untrimmed", R"(<outline title=" Ti " text="T" xmlUrl="u"/>)", {feed(" Ti ", "u")}},
        {"nameless group inside a folder",
         R"(<outline text="F"><outline><outline text="a" xmlUrl="u"/></outline></outline>)",
         {folder("F", {feed("a", "u")})}},
        {"blank htmlUrl is none", R"(<outline text="a" xmlUrl=" u " htmlUrl="  "/>)", {feed("a", " u ")}},
        {"two xmlUrl: the first counts",
         R"(<outline text="a" xmlUrl="first" xmlUrl="second"/>)",
         {feed("a", "first")}},
        {"unquoted title is skipped", R"(<outline title=bad text="good" xmlUrl="u"/>)", {feed("good", "u")}},
        {"no equals sign ends the attributes", R"(<outline text="a" broken xmlUrl="u"/>)", {folder("a")}},
        {"unterminated quote ends the attributes",
         "<outline text=\"a\" xmlUrl='u/>\n<outline text=\"b\" xmlUrl=\"v\"/>",
         {folder("a"), feed("b", "v")}},
        {"prefixed duplicates: the later counts",
         R"(<outline a:text="one" b:text="two" xmlUrl="u"/>)",
         {feed("two", "u")}},
        {"lone ampersand makes the value empty", R"(<outline text="A & B" xmlUrl="u"/>)", {feed("", "u")}},
        {"unknown entity makes the value empty", R"(<outline text="&nbsp;x" xmlUrl="u"/>)", {feed("", "u")}},
        {"character references resolve",
         R"(<outline text="&#65;&#x42;&lt;" xmlUrl="u"/>)",
         {feed("AB<", "u")}},
        {"single quotes", R"(<outline text='a "q"' xmlUrl='u'/>)", {feed("a \"q\"", "u")}},
        {"greater-than inside a quoted value", R"(<outline text="a > b" xmlUrl="u"/>)", {feed("a > b", "u")}},
        {"end tag with another name is accepted but closes no level",
         R"(<outline text="F"><outline text="a" xmlUrl="u"/></wrong>)",
         {}},
        {"prefixed end tag closes an outline",
         R"(<outline text="F"><outline text="a" xmlUrl="u"/></x:outline>)",
         {folder("F", {feed("a", "u")})}},
        {"outline start and end written out", R"(<outline text="a" xmlUrl="u"></outline>)", {feed("a", "u")}},
        {"comments and CDATA are skipped",
         R"(<!-- <outline text="x" xmlUrl="y"/> --><![CDATA[<outline/>]]><outline text="a" xmlUrl="u"/>)",
         {feed("a", "u")}},
        {"outlines count outside body", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_outlines(opml_body(c.body)), c.expected);
    }

    // The outline in the head is taken although both body elements are empty. The self-closed body
    // is followed by a written-out pair because a document whose one body is self-closed is
    // refused.
    const std::string outside =
        R"(<opml><head><outline text="h" xmlUrl="hu"/></head><body/><body></body></opml>)";
    EXPECT_EQ(read_outlines(outside), std::vector<OpmlOutline>{feed("h", "hu")});
}

TEST(OpmlRead, DocumentEndingInsideAnOutlineLosesIt)
{
    // An outline joins the result when it is closed, along with its children. F is still open at
    // the end, so "lost" goes with it although its own tag is complete. Ending between two tags is
    // no error, while ending inside a tag is one.
    const std::string text =
        R"(<opml><body><outline text="kept" xmlUrl="k"/><outline text="F"><outline text="lost" xmlUrl="l"/>)";
    EXPECT_EQ(read_outlines(text), std::vector<OpmlOutline>{feed("kept", "k")});
}

TEST(OpmlRead, TitleIsTheFirstNonEmptyText)
{
    struct Case {
        std::string head;
        std::optional<std::string> expected;
    };
    // Surrounding blanks go and references are resolved before a title is judged. A blank title,
    // or one with a reference that cannot be resolved, is passed over and the next title element
    // gets its turn. Text in a CDATA section does not count here.
    const Case cases[] = {
        {"<title>  A &amp; B  </title><title>Later</title>", "A & B"},
        {"<title>   </title><title>Second</title>", "Second"},
        {"<title>bad &x; text</title><title>Good</title>", "Good"},
        {"<title/>", std::nullopt},
        {"<x:title xmlns:x=\"u\">Prefixed</x:title>", "Prefixed"},
        {"<title><![CDATA[In CDATA]]></title>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const auto document = read_opml("<opml><head>" + c.head + "</head><body></body></opml>");
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->title, c.expected);
    }
}

TEST(OpmlRead, Errors)
{
    struct Case {
        const char* name;
        std::string text;
        std::string prefix;
    };
    // Two kinds of failure are told apart: input without a usable body is no OPML document, while
    // broken markup is malformed. The unterminated comment stands after a complete body, so the
    // reader must go on to the end of the text and may not stop once it has its outlines.
    const Case cases[] = {
        {"empty body element", "<opml><head/><body/></opml>", "not an OPML document (no <body> of outlines)"},
        {"no body at all", "<opml><head><title>t</title></head></opml>",
         "not an OPML document (no <body> of outlines)"},
        {"empty text", "", "not an OPML document (no <body> of outlines)"},
        {"stray end tag first", "</opml><opml><body></body></opml>", "malformed OPML: "},
        {"unterminated comment", "<opml><body></body><!-- x", "malformed OPML: "},
        {"unterminated tag", "<opml><body><outline text=\"a\"", "malformed OPML: "},
        {"nameless tag", "<opml><body>< outline/></body></opml>", "malformed OPML: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = read_opml(c.text);
        ASSERT_FALSE(document.has_value());
        EXPECT_TRUE(opml_error_text(document.error()).starts_with(c.prefix))
            << opml_error_text(document.error());
    }
    EXPECT_EQ(opml_error_text(OpmlMalformed{"x"}), "malformed OPML: x");
}

TEST(OpmlRead, AnErrorNamesTheLineItIsOn)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"<opml>\n<body>\n< outline/>\n</body></opml>", "malformed OPML: a tag without a name (line 3)"},
        {"<opml>\r\n<body></body>\r\n</opml>\n</opml>",
         "malformed OPML: the end tag </opml> closes no element (line 4)"},
        {"<opml><body>\n\n<outline text=\"a\"",
         "malformed OPML: unexpected end of input inside the tag <outline> (line 3)"},
        {"< opml>", "malformed OPML: a tag without a name (line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = read_opml(c.text);
        ASSERT_FALSE(document.has_value());
        EXPECT_EQ(opml_error_text(document.error()), c.message);
    }
}

TEST(OpmlRead, DeepNestingIsRefused)
{
    std::string text = "<opml><body>";
    // None of these outlines is closed. Without a depth limit the text would merely end inside an
    // outline, which is accepted and yields nothing, so the error below can come only from the
    // nesting. The limit matters beyond parsing, as a tree of nested vectors is also destroyed
    // recursively. The count lies beyond the limit but does not pin its value.
    for (int i = 0; i < 10000; ++i) text += "<outline text=\"f\">";
    const auto document = read_opml(text);
    ASSERT_FALSE(document.has_value());
    EXPECT_TRUE(std::holds_alternative<OpmlMalformed>(document.error()));
}

TEST(OpmlImport, FeedTitles)
{
    const std::pair<OpmlFeed, std::string> cases[] = {
        {{"  Named  ", "https://x.example/", {}}, "Named"},
        {{"", "https://user:pw@www.example.org:8443/path/feed?x#y", {}}, "example.org"},
        {{" ", "http://example.org/rss", {}}, "example.org"},
        {{"", "example.net/feed.xml", {}}, "example.net"},
        {{"", "feeds.example.com?x=1", {}}, "feeds.example.com"},
        {{"", "https://a@b@c.example/", {}}, "c.example"},
        {{"", "https:///nohost", {}}, "https:///nohost"},
        {{"", "https://www./x", {}}, "https://www./x"},
        {{"", "https://WWW.Example.org/", {}}, "WWW.Example.org"},
    };
    for (const auto& [outline, expected] : cases) {
        SCOPED_TRACE(outline.xml_url);
        EXPECT_EQ(import_feed_title(outline), expected);
    }
}

// The first number is of feeds added, the second of those already subscribed. The singular is used
// for exactly 1, so 0 takes the plural, and the bracketed part appears only when the second number
// is not zero.
TEST(OpmlImport, StatusTexts)
{
    EXPECT_EQ(opml_import_status(3, 0), "Imported 3 feeds");
    EXPECT_EQ(opml_import_status(0, 0), "Imported 0 feeds");
    EXPECT_EQ(opml_import_status(0, 4), "Imported 0 feeds (4 already subscribed)");
    EXPECT_EQ(opml_import_status(2, 1), "Imported 2 feeds (1 already subscribed)");
    EXPECT_EQ(opml_import_status(1, 0), "Imported 1 feed");
    EXPECT_EQ(opml_import_status(1, 2), "Imported 1 feed (2 already subscribed)");
}

}  // namespace
}  // namespace vozidero_feed
