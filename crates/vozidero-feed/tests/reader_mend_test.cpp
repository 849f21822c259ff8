// The end-tag mend decides from the whole document, never from a count of tags: where
// a stray end tag ends a field, what an element named like an item is, and what the end
// tag of the element holding the items means inside one.

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vozidero_feed/convert.hpp"
#include "xml_repair.hpp"

// A namespace of its own: the test sources are compiled together.
namespace vozidero_feed::mend {
namespace {

// Every link in the documents below is absolute, so no expected address depends on this one.
constexpr std::string_view kUrl = "http://mend.example/feed.xml";

// What is stored of one item: its title, address, guid and body.
struct Kept {
    std::string title;
    std::optional<std::string> url;
    std::string guid;
    // Absent is not the same as empty here: an item that gave no body has nullopt, so a case fails
    // if elements such as <list> leak into the body as content.
    std::optional<std::string> content = {};
    bool operator==(const Kept&) const = default;
};

// GoogleTest finds this through the namespace of Kept and prints a failed comparison with it;
// elsewhere it would fall back to dumping bytes.
std::ostream& operator<<(std::ostream& out, const Kept& kept)
{
    return out << kept.title << " " << kept.url.value_or("(none)") << " " << kept.guid << " "
               << kept.content.value_or("(none)");
}

// `inside` goes between the title and the link on purpose: if a slip in it ends the item too early
// or swallows what follows, the link and guid are lost and the comparison in check() fails.
std::string item(int n, std::string_view inside = "")
{
    return fmt::format("<item><title>{0}</title>{1}<link>http://mend.example/{0}</link><guid>g{0}</guid></item>", n,
                       inside);
}

Kept kept(int n, std::optional<std::string> content = {})
{
    return {std::to_string(n), fmt::format("http://mend.example/{}", n), fmt::format("g{}", n), std::move(content)};
}

// The channel's own title and link are what check() compares after the items, so a mend that moves
// an item's field up into the channel is noticed.
std::string rss(std::string_view items)
{
    return fmt::format("<rss version=\"2.0\"><channel><title>T</title><link>http://mend.example/</link>{}</channel>"
                       "</rss>",
                       items);
}

// Paragraphs `from` to `to`, as elements.
std::string paragraphs(int from, int to)
{
    std::string out;
    // paragraphs(1, 3) gives <p>1</p><p>2</p><p>3</p>; with `from` past `to` the result is empty.
    for (int n = from; n <= to; ++n) out += fmt::format("<p>{}</p>", n);
    return out;
}

// `kept` is in document order and complete, since check() compares whole vectors: an extra, a
// missing or a swapped item each fail.
struct Case {
    const char* name;
    std::string doc;
    std::vector<Kept> kept;
};

// Runs a document through the whole of parse_feed rather than the mend alone. The ASSERT leaves
// only this function, so a loop over cases goes on to the next one after a document that could not
// be read.
void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    const auto feed = parse_feed(c.doc, kUrl);
    ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
    std::vector<Kept> out;
    for (const ArticleDraft& draft : feed->entries)
        out.push_back({draft.title.value_or(""), draft.url, draft.guid, draft.content_html});
    EXPECT_EQ(out, c.kept);
    // Nothing may be counted as left out either: a mend that saves the other items by giving one
    // up does not pass.
    EXPECT_EQ(feed->left_out, LeftOut{});
    // Both rss() and atom() write this title and link, which lets one check serve the two formats.
    EXPECT_EQ(feed->title, "T");
    EXPECT_EQ(feed->site_link, "http://mend.example/");
}

// The rule in numbers: after text</p> in item 2 come twenty paragraphs and then </description>,
// still before </item>, so the </p> is dropped and the field goes on. After <title>1</titel> the
// next </title> is item 2's, past the first </item>, so </titel> has to end the title.
TEST(EndTagMend, AStrayEndsAFieldOnlyWhereItsOwnEndTagDoesNotComeBeforeItsItemsEnd)
{
    // The last case has no </description> at all. Its field already holds an element, so the
    // </span> is dropped and the field runs on to </item>, keeping <p>b</p>.
    const Case cases[] = {
        {"text, a stray, then twenty paragraphs before the field's own end tag",
         rss(item(1) + item(2, "<description>text</p>" + paragraphs(1, 20) + "</description>") + item(3)),
         {kept(1), kept(2, "text" + paragraphs(1, 20)), kept(3)}},
        {"a field holding elements, with a stray and ten paragraphs after it",
         rss(item(1) + item(2, "<description><p>a</p>text</p>" + paragraphs(1, 10) + "</description>") + item(3)),
         {kept(1), kept(2, "<p>a</p>text" + paragraphs(1, 10)), kept(3)}},
        {"a misspelt end tag, the field's own coming only in the next item",
         rss("<item><title>1</titel><link>http://mend.example/1</link><guid>g1</guid></item>" + item(2) + item(3)),
         {kept(1), kept(2), kept(3)}},
        {"a field holding elements never closed keeps what follows a stray in it",
         rss(item(1) + "<item><title>2</title><link>http://mend.example/2</link><guid>g2</guid>"
                       "<description><p>a</p>text</span><p>b</p></item>" + item(3)),
         {kept(1), kept(2, "<p>a</p>text<p>b</p>"), kept(3)}},
    };
    for (const Case& c : cases) check(c);
}

// Gives the same title and site link as rss(), the link as an attribute as Atom has it, so check()
// needs no second set of expectations.
std::string atom(std::string_view entries)
{
    return fmt::format("<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><link href=\"http://mend.example/\"/>"
                       "{}</feed>",
                       entries);
}

// The Atom twin of item(): the id becomes the guid, and `inside` again comes before the link so
// that a wrongly ended entry shows.
std::string entry(int n, std::string_view inside = "")
{
    return fmt::format("<entry><title>{0}</title>{1}<link href=\"http://mend.example/{0}\"/><id>g{0}</id></entry>", n,
                       inside);
}

TEST(EndTagMend, OnlyAnItemOrEntryOfTheChannelOrFeedStartsOne)
{
    // Each document with a stray end tag after its first item, which has it mended,
    // and without it: the same items either way, and nothing to mend in the second.
    struct Nested {
        const char* name;
        // A plain function pointer, so the lambdas below can capture nothing; all that varies
        // between two calls is the stray text.
        std::string (*doc)(std::string_view stray);
        std::vector<Kept> kept;
    };
    const Nested cases[] = {
        {"a list of ext:item in an item",
         [](std::string_view stray) {
             // Only the prefix and the parent tell ext:item from an item. The description after
             // the list proves that item 2 was still open when the list ended.
             return rss(item(1) + std::string(stray) +
                        item(2, "<ext:list xmlns:ext=\"urn:ext\"><ext:item>a</ext:item><ext:item>b</ext:item>"
                                "</ext:list><description>&lt;p&gt;d&lt;/p&gt;</description>") +
                        item(3));
         },
         {kept(1), kept(2, "<p>d</p>"), kept(3)}},
        {"an entry element in XHTML content",
         [](std::string_view stray) {
             // The inner entry is part of the body and has to come back in it as markup; the outer
             // div is the wrapper of XHTML content and is not stored.
             return atom(entry(1) + std::string(stray) +
                         entry(2, "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>An "
                                  "<entry>entry</entry> element</p></div></content>") +
                         entry(3));
         },
         {kept(1), kept(2, "<p>An <entry>entry</entry> element</p>"), kept(3)}},
        {"entries nested through gd:entryLink",
         [](std::string_view stray) {
             // The inner entries bring ids and a title of their own. Taken as entries they would
             // add "c" and "d" to the list; taken as fields they could replace entry 2's title.
             return atom(entry(1) + std::string(stray) +
                         entry(2, "<gd:comments xmlns:gd=\"http://schemas.google.com/g/2005\"><gd:entryLink><entry>"
                                  "<id>c</id><title>Comments</title></entry><entry><id>d</id></entry></gd:entryLink>"
                                  "</gd:comments>") +
                         entry(3));
         },
         {kept(1), kept(2), kept(3)}},
        {"a list of items of the item's own name",
         [](std::string_view stray) {
             // With no prefix to go by, the parent alone decides: these items are children of
             // <list>, not of the channel.
             return rss(item(1) + std::string(stray) + item(2, "<list><item>a</item><item>b</item></list>") + item(3));
         },
         {kept(1), kept(2), kept(3)}},
    };
    for (const Nested& c : cases) {
        // The </div> makes the document malformed, so the end tags are matched anew and the nested
        // elements put to the test; the empty stray on the next line takes the path of a
        // well-formed document.
        check({c.name, c.doc("</div>"), c.kept});
        check({c.name, c.doc(""), c.kept});
        // nullopt means that nothing had to change. A text equal to the input would fail here too.
        EXPECT_EQ(xml_repair::match_end_tags(c.doc("")), std::nullopt) << c.name;
    }
    // An entry whose own end tag comes before the next, and one whose parent's does,
    // whatever else was left open in them.
    check({"an entry in gd:entryLink after an element left open",
           atom(entry(1) + entry(2, "<gd:entryLink xmlns:gd=\"http://schemas.google.com/g/2005\"><x><entry><id>c</id>"
                                    "</entry></gd:entryLink>") +
                entry(3)),
           {kept(1), kept(2), kept(3)}});
    // The inner entry has its end tag before </p>, so it is nested. Entry 3 starts where no
    // </entry> has come for entry 2, so it ends entry 2 and does not become its child.
    check({"an entry in the XHTML content of an entry never closed",
           atom(entry(1) +
                "<entry><title>2</title><content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>An "
                "<entry>entry</entry></p></div></content><link href=\"http://mend.example/2\"/><id>g2</id>" +
                entry(3)),
           {kept(1), kept(2, "<p>An <entry>entry</entry></p>"), kept(3)}});
    // An end tag of the item where an element open in it has its own still to come
    // ends no item.
    check({"the item's end tag inside an ext:item",
           rss(item(1) + item(2, "<ext:list xmlns:ext=\"urn:ext\"><ext:item></item>a</ext:item></ext:list>"
                                 "<description>&lt;p&gt;d&lt;/p&gt;</description>") +
               item(3)),
           {kept(1), kept(2, "<p>d</p>"), kept(3)}});
    // Left open in an element itself left open, an element of another name still
    // starts no item.
    check({"an ext:item in a bold never closed",
           rss(item(1) + item(2, "<description><b>bold <ext:item xmlns:ext=\"urn:ext\">a</ext:item></description>") +
               item(3)),
           {kept(1), kept(2, "<b>bold <ext:item xmlns:ext=\"urn:ext\">a</ext:item></b>"), kept(3)}});
}

// Obeying such an end tag would leave items 4 and 5 outside the channel or feed, and lose them.
// What tells a stray from the real one is that more items come after it.
TEST(EndTagMend, TheEndTagOfTheChannelOrFeedInsideAnItemIsAStrayWhenMoreItemsFollow)
{
    // `title` is spliced in raw, end tags included: with "3</channel></rss>" the title has to come
    // out as plain "3", with the link and guid after it still item 3's.
    auto rss_third = [](std::string_view title) {
        return rss(item(1) + item(2) +
                   fmt::format("<item><title>{}</title><link>http://mend.example/3</link><guid>g3</guid></item>", title) +
                   item(4) + item(5));
    };
    auto atom_third = [](std::string_view title) {
        return atom(entry(1) + entry(2) +
                    fmt::format("<entry><title>{}</title><link href=\"http://mend.example/3\"/><id>g3</id></entry>",
                                title) +
                    entry(4) + entry(5));
    };
    const std::vector<Kept> five = {kept(1), kept(2), kept(3), kept(4), kept(5)};
    // The last case is the counterpart: item 2 is never closed and no item follows, so here
    // </channel> is real and closes the item along with the channel.
    const Case cases[] = {
        {"the channel's in item 3 of 5", rss_third("</channel></div>3"), five},
        {"the channel's and the document's", rss_third("3</channel></rss>"), five},
        {"the feed's in entry 3 of 5", atom_third("</feed>3"), five},
        {"the channel's after a list of items in item 3",
         rss(item(1) + item(2) + item(3, "<list><item>a</item><item>b</item></list></channel>") + item(4) + item(5)),
         five},
        {"the channel's after an item in item 3",
         rss(item(1) + item(2) + item(3, "<item>a</item></channel>") + item(4) + item(5)), five},
        {"the feed's after an entry in entry 3",
         atom(entry(1) + entry(2) +
              entry(3, "<gd:entryLink xmlns:gd=\"http://schemas.google.com/g/2005\"><entry><id>c</id></entry>"
                       "</gd:entryLink></feed>") +
              entry(4) + entry(5)),
         five},
        {"the channel's after the last item still closes it",
         rss(item(1) + "<item><title>2</title><link>http://mend.example/2</link><guid>g2</guid>"),
         {kept(1), kept(2)}},
    };
    for (const Case& c : cases) check(c);
}

// A link or guid is a field of the item, so its start tag ends whatever was left open before it:
// in <foo><bar>text</baz><link> both bar and foo end ahead of the link, and item 2 keeps its
// address.
TEST(EndTagMend, ElementsLeftOpenInAnItemEndBeforeItsNextField)
{
    // Unlike item() this adds no fields, so that each case can place its slip before, between or
    // inside them.
    auto second = [](std::string_view inside) {
        return fmt::format("<item>{}</item>", inside);
    };
    // In the last case <foo> has its own end tag, so the title in it must not become the item's.
    // That item is well formed; the </div> after item 1 is there only to have the document mended.
    const Case cases[] = {
        {"unknown elements, one closed by a stray",
         rss(item(1) + second("<title>2</title><foo><bar>text</baz><link>http://mend.example/2</link><guid>g2</guid>") +
             item(3)),
         {kept(1), kept(2), kept(3)}},
        {"a title never closed",
         rss(item(1) + second("<title>2<link>http://mend.example/2</link><guid>g2</guid>") + item(3)),
         {kept(1), kept(2), kept(3)}},
        {"an Atom entry's element never closed",
         atom(entry(1) + "<entry><title>2</title><x:foo xmlns:x=\"urn:x\">text<link href=\"http://mend.example/2\"/>"
                         "<id>g2</id></entry>" + entry(3)),
         {kept(1), kept(2), kept(3)}},
        {"a field inside an element that its own end tag closes stays inside it",
         rss(item(1) + "</div>" +
             second("<foo><title>inner</title></foo><title>2</title><link>http://mend.example/2</link><guid>g2</guid>") +
             item(3)),
         {kept(1), kept(2), kept(3)}},
    };
    for (const Case& c : cases) check(c);
}

// Two slips in one document: an item never closed, and another later.
TEST(EndTagMend, TwoSlipsMergeNoItems)
{
    // Item 2 without its </item>: item 3's start tag has to end it before the second slip is
    // reached, or the two are read as one and fewer than five come out.
    const std::string open_second = "<item><title>2</title><link>http://mend.example/2</link><guid>g2</guid>";
    const std::vector<Kept> five = {kept(1), kept(2), kept(3), kept(4), kept(5)};
    const Case cases[] = {
        {"a stray in item 4's description",
         rss(item(1) + open_second + item(3) + item(4, "<description>a</p>b</description>") + item(5)), five},
        {"the channel's end tag in item 4",
         rss(item(1) + open_second + item(3) +
             "<item><title>4</channel></title><link>http://mend.example/4</link><guid>g4</guid></item>" + item(5)),
         five},
        {"an element left open in item 4",
         rss(item(1) + open_second + item(3) + item(4, "<foo>x") + item(5)), five},
    };
    for (const Case& c : cases) check(c);
}

// One slip at every place of documents whose items hold elements named like items: a
// stray end tag after every tag, and every end tag left out. The items the slip is not
// in are read whole, and none is split in two.
TEST(EndTagMend, OneSlipAnywhereNearItemNamedElementsKeepsTheOtherItems)
{
    // One body for each item, taken as bodies[n - 1] in the loop below; a fourth item needs a
    // fourth body here and in atom_bodies.
    const std::string bodies[] = {
        "<ext:list xmlns:ext=\"urn:ext\"><ext:item>a</ext:item><ext:item>b</ext:item></ext:list>",
        "<description><p>a</p><p>b <b>c</b></p></description>",
        "<foo><bar>t</bar><baz/></foo>",
    };
    const std::string atom_bodies[] = {
        "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>An <entry>x</entry> y</p></div>"
        "</content>",
        "<gd:entryLink xmlns:gd=\"http://schemas.google.com/g/2005\"><entry><id>c</id><title>C</title></entry>"
        "</gd:entryLink>",
        "<summary>s</summary>",
    };
    std::string items;
    std::string entries;
    // Offsets just past each item, counted from the start of `items` and not of the document;
    // `head` is added when they are used.
    std::vector<std::size_t> item_ends;
    std::vector<std::size_t> entry_ends;
    for (int n = 1; n <= 3; ++n) {
        items += item(n, bodies[n - 1]);
        item_ends.push_back(items.size());
        entries += entry(n, atom_bodies[n - 1]);
        entry_ends.push_back(entries.size());
    }
    struct Doc {
        std::string text;
        std::size_t head;  // where the first item starts
        std::vector<std::size_t> ends;
    };
    const std::string rss_doc = rss(items);
    const std::string atom_doc = atom(entries);
    // The first "<item>" or "<entry>" is the first item's own start, since the channel's or feed's
    // title and link come before it and hold neither.
    const Doc docs[] = {
        {rss_doc, rss_doc.find("<item>"), item_ends},
        {atom_doc, atom_doc.find("<entry>"), entry_ends},
    };
    for (const Doc& doc : docs) {
        // The untouched document needs no mending, so whatever goes wrong further down comes from
        // the one slip.
        ASSERT_EQ(xml_repair::match_end_tags(doc.text), std::nullopt);
        // Which item the text at `at` belongs to (0 outside them).
        auto item_at = [&](std::size_t at) {
            for (std::size_t k = 0; k < doc.ends.size(); ++k)
                if (at >= doc.head && at < doc.head + doc.ends[k]) return static_cast<int>(k + 1);
            return 0;
        };
        // `touched` is the item with the slip, which may lose or change a field and is not
        // compared. With 0 the slip is outside the items and all three must be whole.
        auto expect_others = [&](const std::string& slipped, int touched) {
            SCOPED_TRACE(slipped);
            const auto feed = parse_feed(slipped, kUrl);
            ASSERT_TRUE(feed.has_value()) << fetch_error_text(feed.error());
            // An item split in two would give a fourth entry. Merged items show below instead, as
            // a guid that is missing.
            EXPECT_LE(feed->entries.size(), 3u);
            for (int n = 1; n <= 3; ++n) {
                if (n == touched) continue;
                // Guid and address have to be found in the same entry, and in exactly one, so a
                // duplicate fails as well as a loss.
                const auto same = std::ranges::count_if(feed->entries, [&](const ArticleDraft& draft) {
                    return draft.guid == fmt::format("g{}", n) && draft.url == fmt::format("http://mend.example/{}", n);
                });
                EXPECT_EQ(same, 1) << "item " << n;
            }
        };
        // No text or attribute in these documents holds a '>', so each one found ends a tag.
        for (std::size_t at = doc.text.find('>'); at != std::string::npos; at = doc.text.find('>', at + 1)) {
            // The stray goes behind the '>' but counts for the item holding that '>', so one right
            // after </item> is charged to the item just ended.
            expect_others(doc.text.substr(0, at + 1) + "</div>" + doc.text.substr(at + 1), item_at(at));
            const std::size_t lt = doc.text.rfind('<', at);
            // Only tags starting with "</" are taken out; <baz/> has its slash at the other end
            // and stays.
            if (doc.text[lt + 1] == '/') expect_others(doc.text.substr(0, lt) + doc.text.substr(at + 1), item_at(lt));
        }
    }
}

}  // namespace
}  // namespace vozidero_feed::mend
