// Parsing and converting a 5 MB RSS document and a 5 MB Atom document, generated
// here: titles with entities, HTML summaries and content, dates, guids. For scale,
// libxml2's own streaming reader walks the same RSS document; the feed reader should
// stay within half its speed. A title of a million "&" shows the text repairs stay
// linear. A document of 1,000 items, well formed, sloppy, and with module elements
// beside the core ones, shows what the repairs and the stand-ins cost. A 50 MB document
// of 1,000 items whose descriptions are made of stray "&" (alone or between spaces)
// shows the repairs keep to 1.5 times the time and the peak memory of the same document
// well formed ("&amp;"), each run alone for its peak memory. One of letters is the
// floor. A document of 20,000 items with a stray end tag in every item, read again
// with its end tags matched, keeps within 2.5 times the same document well formed, and
// so does one that names no encoding with a windows-1252 byte in every item.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <sys/resource.h>

#include <fmt/format.h>
#include <libxml/xmlreader.h>

#include "vozidero_feed/convert.hpp"

namespace {

constexpr std::size_t kTargetBytes = 5 * 1000 * 1000;

std::string rss_document()
{
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel><title>Bench &amp; Co</title><link>https://bench.example/</link><description>Benchmark feed</description>
)";
    for (int i = 0; doc.size() < kTargetBytes; ++i) {
        doc += fmt::format(
            "<item><title>Article {0} &amp;mdash; about &lt;things&gt; &#8217;n stuff</title>"
            "<link>/posts/{0}</link><guid isPermaLink=\"false\">post-{0}</guid>"
            "<dc:creator>Writer {1}</dc:creator><pubDate>Tue, 05 Mar 2024 10:{2:02}:30 GMT</pubDate>"
            "<description>&lt;p&gt;Summary of article {0} with &lt;b&gt;bold&lt;/b&gt; words and a "
            "&lt;a href=\"https://x.example/{0}\"&gt;link&lt;/a&gt;. Lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna "
            "aliqua.&lt;/p&gt;</description>"
            "<content:encoded><![CDATA[<p>Full text of article {0}.</p><p>Ut enim ad minim veniam, quis "
            "nostrud "
            "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in "
            "reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
            "pariatur.</p>]]></content:encoded>"
            "</item>\n",
            i, i % 17, i % 60);
    }
    return doc + "</channel></rss>\n";
}

std::string atom_document()
{
    std::string doc = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://bench.example/">
<title>Bench Atom</title><link href="/"/><link rel="self" href="/atom.xml"/><id>urn:bench</id>
<updated>2024-03-06T08:00:00Z</updated><author><name>Owner</name></author>
)";
    for (int i = 0; doc.size() < kTargetBytes; ++i) {
        doc += fmt::format(
            "<entry><title type=\"html\">Entry {0} &amp;amp; friends</title><link href=\"posts/{0}\"/>"
            "<id>tag:bench.example,2024:{0}</id><published>2024-03-05T10:{1:02}:30Z</published>"
            "<updated>2024-03-06T08:00:00+01:00</updated>"
            "<summary type=\"html\">&lt;p&gt;Summary of entry {0}, lorem ipsum dolor sit amet, consectetur "
            "adipiscing elit.&lt;/p&gt;</summary>"
            "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\"><p>Body of entry {0} with "
            "<em>emphasis</em> and <a href=\"x/{0}\">a link</a>.</p><p>Sed do eiusmod tempor incididunt ut "
            "labore "
            "et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation.</p></div></content>"
            "</entry>\n",
            i, i % 60);
    }
    return doc + "</feed>\n";
}

void run(benchmark::State& state, const std::string& doc, const char* url)
{
    std::size_t entries = 0;
    for (auto _ : state) {
        auto parsed = vozidero_feed::parse_feed(doc, url);
        if (!parsed) {
            state.SkipWithError(vozidero_feed::fetch_error_text(parsed.error()).c_str());
            return;
        }
        entries = parsed->entries.size();
        benchmark::DoNotOptimize(parsed);
    }
    const double bytes = static_cast<double>(doc.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_ParseRss5MB(benchmark::State& state)
{
    static const std::string doc = rss_document();
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss5MB)->Unit(benchmark::kMillisecond);

// libxml2's streaming reader over the same document with the reader's safety options,
// visiting every node and its value: the floor any DOM-free feed reading can reach.
void BM_LibxmlStreamRss5MB(benchmark::State& state)
{
    static const std::string doc = rss_document();
    std::size_t nodes = 0;
    for (auto _ : state) {
        xmlTextReaderPtr reader =
            xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), "https://bench.example/rss.xml",
                               nullptr, XML_PARSE_NONET | XML_PARSE_NOCDATA);
        nodes = 0;
        int status = 0;
        while ((status = xmlTextReaderRead(reader)) == 1) {
            benchmark::DoNotOptimize(xmlTextReaderConstValue(reader));
            ++nodes;
        }
        xmlFreeTextReader(reader);
        if (status != 0) {
            state.SkipWithError("libxml2 rejected the document");
            return;
        }
    }
    const double bytes = static_cast<double>(doc.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_LibxmlStreamRss5MB)->Unit(benchmark::kMillisecond);

// An entry whose title is a million "&" characters, converted as refresh does.
void BM_ConvertAmpersandTitle1M(benchmark::State& state)
{
    vozidero_feed::FeedEntry entry;
    entry.id = "amp";
    entry.title = vozidero_feed::Text{std::string(1000 * 1000, '&'), {}};
    for (auto _ : state) {
        auto draft = vozidero_feed::convert_entry(entry, "https://bench.example/rss.xml");
        benchmark::DoNotOptimize(draft);
    }
}
BENCHMARK(BM_ConvertAmpersandTitle1M)->Unit(benchmark::kMillisecond);

// The same title inside a document, through the whole reader.
void BM_ParseAmpersandTitle1M(benchmark::State& state)
{
    std::string doc = "<rss version=\"2.0\"><channel><title>t</title><item><guid>amp</guid><title>";
    for (int i = 0; i < 1000 * 1000; ++i) doc += "&amp;";
    doc += "</title></item></channel></rss>";
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseAmpersandTitle1M)->Unit(benchmark::kMillisecond);

// 20,000 items of a document that names no encoding, in UTF-8, with a windows-1252
// byte in each title when `stray`: read sequence by sequence.
std::string undeclared_document(bool stray)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>\n";
    for (int i = 0; i < 20'000; ++i) {
        doc += fmt::format(
            "<item><title>Caf{1} article {0}</title><link>https://bench.example/posts/{0}</link>"
            "<guid isPermaLink=\"false\">post-{0}</guid><description>&lt;p&gt;Caf\xC3\xA9 na\xC3\xAFve, "
            "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e. Lorem ipsum dolor sit amet, consectetur adipiscing "
            "elit.&lt;/p&gt;</description></item>\n",
            i, stray ? "\xE9" : "\xC3\xA9");
    }
    return doc + "</channel></rss>\n";
}

void BM_ParseRss20000ItemsUndeclared(benchmark::State& state)
{
    static const std::string doc = undeclared_document(false);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss20000ItemsUndeclared)->Unit(benchmark::kMillisecond);

void BM_ParseRss20000ItemsUndeclaredStrayBytes(benchmark::State& state)
{
    static const std::string doc = undeclared_document(true);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss20000ItemsUndeclaredStrayBytes)->Unit(benchmark::kMillisecond);

// A document of 1,000 items as a well-formed feed gives it, and the same items as
// sloppy generators write them: a raw "&" in every link, an HTML entity name in every
// title, one byte that is not UTF-8, and the document cut before its last end tags.
// Reading the second must cost about what reading the first does. With `modules`,
// each item also carries the module elements that stand in for missing ones (Dublin
// Core, DCMI terms, iTunes, Media RSS, an XHTML body), which lose to the core elements.
std::string items_document(bool sloppy, bool modules = false)
{
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:dcterms="http://purl.org/dc/terms/" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
 xmlns:media="http://search.yahoo.com/mrss/">
<channel><title>Bench &amp; Co</title><link>https://bench.example/</link><description>Benchmark feed</description>
)";
    for (int i = 0; i < 1000; ++i) {
        doc += fmt::format(
            "<item><title>Caf{3} article {0} {4} about &lt;things&gt;</title>"
            "<link>/posts/{0}?a=1{5}b=2</link><guid isPermaLink=\"false\">post-{0}</guid>"
            "<dc:creator>Writer {1}</dc:creator><pubDate>Tue, 05 Mar 2024 10:{2:02}:30 GMT</pubDate>"
            "<description>&lt;p&gt;Summary of article {0} with &lt;b&gt;bold&lt;/b&gt; words{6}. Lorem ipsum "
            "dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
            "dolore "
            "magna aliqua.&lt;/p&gt;</description>"
            "<content:encoded><![CDATA[<p>Full text of article {0}.</p><p>Ut enim ad minim veniam, quis "
            "nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
            "consequat.</p>]]></content:encoded>",
            i, i % 17, i % 60, sloppy ? "&eacute;" : "&#233;", sloppy ? "&mdash;" : "&#8212;",
            sloppy ? "&" : "&amp;", sloppy && i == 500 ? "\xff" : "");
        if (modules) {
            doc += fmt::format(
                "<dc:title>Other title {0}</dc:title><media:title>Media title {0}</media:title>"
                "<dcterms:issued>2024-03-05T10:{1:02}:30Z</dcterms:issued>"
                "<dcterms:modified>2024-03-06T10:{1:02}:30Z</dcterms:modified>"
                "<itunes:author>Host {0}</itunes:author><itunes:summary>Episode {0} in short</itunes:summary>"
                "<body xmlns=\"http://www.w3.org/1999/xhtml\"><p>Body of item {0}.</p></body>",
                i, i % 60);
        }
        doc += "</item>\n";
    }
    return sloppy ? doc + "</channel></rs" : doc + "</channel></rss>\n";
}

void BM_ParseRss1000Items(benchmark::State& state)
{
    static const std::string doc = items_document(false);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss1000Items)->Unit(benchmark::kMillisecond);

void BM_ParseRss1000ItemsRepaired(benchmark::State& state)
{
    static const std::string doc = items_document(true);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss1000ItemsRepaired)->Unit(benchmark::kMillisecond);

void BM_ParseRss1000ItemsWithModules(benchmark::State& state)
{
    static const std::string doc = items_document(false, true);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss1000ItemsWithModules)->Unit(benchmark::kMillisecond);

// Where the 20,000 items of the stray end tags' document have one.
enum class Stray { None, AfterDescription, InDescription };

// 20,000 items, with a stray end tag in each but for Stray::None: after its
// description, or inside it, where the mend asks whether the description's own end
// tag comes before the item's.
std::string stray_end_tags_document(Stray stray)
{
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Bench</title><link>https://bench.example/</link>
)";
    for (int i = 0; i < 20'000; ++i) {
        doc += fmt::format(
            "<item><title>Article {0}</title><link>https://bench.example/posts/{0}</link>"
            "<guid isPermaLink=\"false\">post-{0}</guid><pubDate>Tue, 05 Mar 2024 10:{1:02}:30 GMT</pubDate>"
            "<description>&lt;p&gt;Summary of article {0}.{3} Lorem ipsum dolor sit amet, consectetur adipiscing "
            "elit.&lt;/p&gt;</description>{2}</item>\n",
            i, i % 60, stray == Stray::AfterDescription ? "</p>" : "", stray == Stray::InDescription ? "</p>" : "");
    }
    return doc + "</channel></rss>\n";
}

void BM_ParseRss20000Items(benchmark::State& state)
{
    static const std::string doc = stray_end_tags_document(Stray::None);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss20000Items)->Unit(benchmark::kMillisecond);

void BM_ParseRss20000ItemsStrayEndTags(benchmark::State& state)
{
    static const std::string doc = stray_end_tags_document(Stray::AfterDescription);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss20000ItemsStrayEndTags)->Unit(benchmark::kMillisecond);

void BM_ParseRss20000ItemsStrayEndTagsInDescriptions(benchmark::State& state)
{
    static const std::string doc = stray_end_tags_document(Stray::InDescription);
    run(state, doc, "https://bench.example/rss.xml");
}
BENCHMARK(BM_ParseRss20000ItemsStrayEndTagsInDescriptions)->Unit(benchmark::kMillisecond);

void BM_ParseAtom5MB(benchmark::State& state)
{
    static const std::string doc = atom_document();
    run(state, doc, "https://bench.example/atom.xml");
}
BENCHMARK(BM_ParseAtom5MB)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Descriptions of `count` times `unit`.
std::string fifty_megabytes(std::string_view unit, std::size_t count)
{
    std::string description;
    for (std::size_t i = 0; i < count; ++i) description += unit;
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>Big</title>\n";
    for (int i = 0; i < 1000; ++i)
        doc += fmt::format("<item><guid>{0}</guid><title>Item {0}</title><description>{1}</description></item>\n", i,
                           description);
    return doc + "</channel></rss>\n";
}

// The peak resident memory of this process so far, in MiB: that of one benchmark when
// it runs alone (--benchmark_filter=).
double peak_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One benchmark for each kind of description, the document made when it first runs.
const bool kBigRegistered = [] {
    struct Big {
        const char* name;
        std::string_view unit;
        std::size_t count;
    };
    for (const Big big : {Big{"BM_Parse50MBLetters", "x", 50'000}, Big{"BM_Parse50MBEscapedAmpersands", "&amp;", 50'000},
                          Big{"BM_Parse50MBStrayAmpersands", "&", 50'000},
                          Big{"BM_Parse50MBEscapedSpacedAmpersands", "&amp; ", 25'000},
                          Big{"BM_Parse50MBSpacedAmpersands", "& ", 25'000}}) {
        benchmark::RegisterBenchmark(big.name,
                                     [big, doc = std::make_shared<std::string>()](benchmark::State& state) {
                                         if (doc->empty()) *doc = fifty_megabytes(big.unit, big.count);
                                         run(state, *doc, "https://bench.example/big.xml");
                                         state.counters["peak_MiB"] = peak_mib();
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
