// The article page: escaping, the exact document for both themes and every
// optional part, the private folder and the safe write, and the effect that
// keeps the page in step with the open article and the theme.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <span>

#include "app_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "vozidero_app/reader.hpp"
#include "vozidero_core/keys.hpp"
#include "zezi_base/civil_date.hpp"

namespace vozidero_app::test {
namespace {

namespace fs = std::filesystem;

// Seconds since 1970: the days up to 5 March 2024 times 86400, plus 32820 seconds for 09:07. The
// page is expected to print this as "5 Mar 2024 at 09:07".
const std::int64_t kPublished = zezi::days_from_civil(2024, 3, 5) * 86400 + 9 * 3600 + 7 * 60;
// A fixed opening time handed to article_page_html, so that the documents compared in full do not
// depend on the clock of the machine running the test.
const std::int64_t kOpenedAt = zezi::days_from_civil(2026, 6, 15) * 86400;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string instead of an error, so a missing page shows up as a failed search or comparison.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The document as it must be, with the values already filled in.
std::string expected_page(bool dark, const std::string& mast, const std::string& by, const std::string& title,
                          const std::string& when, const std::string& body, const std::string& base)
{
    // These six colours and the color-scheme keyword are all that differs between the themes. The
    // rest of the document has to match byte for byte, blanks and comments in the style sheet
    // included.
    const char* bg = dark ? "#1b1d1f" : "#ffffff";
    const char* text = dark ? "#f2f2f4" : "#1c1c1e";
    const char* accent = dark ? "#4c8dff" : "#2f6fde";
    const char* secondary = dark ? "#9a9aa1" : "#74747a";
    const char* separator = dark ? "#33363a" : "#e2e2e6";
    const char* secondary_bg = dark ? "#232629" : "#f5f5f7";
    std::string page;
    page += "<!doctype html>\n";
    // The base element stands ahead of everything in the document that has an address. An empty
    // `base` leaves the line in place, so the number of lines does not change.
    page += "<html><head><meta charset=\"utf-8\">" + base + "\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<style>\n";
    page += std::string("  :root { color-scheme: ") + (dark ? "dark" : "light") + "; }\n";
    page += std::string("  html, body { margin: 0; padding: 0; background: ") + bg + "; color: " + text + "; }\n";
    page += "  body {\n";
    page += "    font: 15px/1.65 -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto,\n";
    page += "          \"Helvetica Neue\", system-ui, sans-serif;\n";
    page += "    padding: 26px 32px 72px; max-width: 42em; margin: 0 auto;\n";
    page += "    overflow-wrap: break-word; word-break: break-word;\n";
    page += "  }\n";
    page += "  /* Masthead first: where the article comes from and who wrote it, a rule,\n";
    page += "     then the headline and the date. */\n";
    page += std::string("  .src { color: ") + accent +
            "; text-decoration: none; font-weight: 600; font-size: 0.87em; }\n";
    page += std::string("  .by { color: ") + secondary + "; font-size: 0.87em; }\n";
    page += "  .mast { margin: 0 0 12px; }\n";
    page += std::string("  .rule { border: none; border-top: 1px solid ") + separator + "; margin: 0 0 16px; }\n";
    page += "  h1.t { font-size: 1.85em; line-height: 1.2; letter-spacing: -0.012em; margin: 0 0 8px;\n";
    page += "          font-weight: 700; }\n";
    page += std::string("  .when { color: ") + secondary +
            "; font-size: 0.74em; letter-spacing: 0.06em; text-transform: uppercase;\n";
    page += "           margin: 0 0 22px; }\n";
    page += std::string("  a { color: ") + accent + "; }\n";
    page += "  /* Feed HTML is arbitrary: keep media inside the pane rather than forcing a sideways scroll. */\n";
    page += "  img, video, iframe, table { max-width: 100%; height: auto; }\n";
    page += "  /* A picture, or a video without a poster, that could not be loaded gives its place to a\n";
    page += "     small stand-in with its text, put there once the page has loaded, not a frame of the\n";
    page += "     size it was to have. */\n";
    // The !important is needed because the policy below lets feed HTML carry style attributes. An
    // ordinary `display` in such an attribute would otherwise win over this rule and keep the
    // failed picture's frame on the page.
    page += "  img[data-missing-picture], video[data-missing-picture] { display: none !important; }\n";
    page += "  video[data-cannot-play] { display: block; }\n";
    page += "  missing-picture { display: inline-block; box-sizing: border-box; max-width: 100%; min-width: 2.5em;\n";
    page += std::string("    min-height: 1.9em; padding: 2px 8px; border: 1px solid ") + separator +
            "; border-radius: 4px; background: " + secondary_bg + ";\n";
    page += std::string("    color: ") + secondary + "; font-size: 0.87em; line-height: 1.5; vertical-align: middle; }\n";
    page += "  figure { margin: 1em 0; }\n";
    page += std::string("  pre { background: ") + secondary_bg +
            "; padding: 12px; overflow-x: auto; border-radius: 8px; }\n";
    page += "  code { font-size: 0.9em; }\n";
    // The indent is moved from the list to its items because each item gets its own direction.
    // With the margin on the item's start side, a left-to-right item is indented on the left and a
    // right-to-left one on the right, even within one list.
    page += "  ul, ol { padding-inline-start: 0; }\n";
    page += "  li { margin-inline-start: 2.5em; text-align: start; }\n";
    page += std::string("  blockquote { margin: 1em 0; padding-left: 1em; border-left: 3px solid ") + separator +
            "; color: " + secondary + "; }\n";
    page += std::string("  hr { border: none; border-top: 1px solid ") + separator + "; }\n";
    page += "  /* The article's own box: what it holds is placed and painted inside it only, fixed and\n";
    page += "     sticky boxes included, never over the masthead, headline and date. */\n";
    page += "  reader-article { display: block; contain: layout paint; transform: translate(0); isolation: isolate; }\n";
    page += "  /* The article's own <html> and <body>, renamed, are blocks as they were: their colours\n";
    page += "     and the containing block of what they hold span the article's width. */\n";
    page += "  article-html, article-body { display: block; }\n";
    page += "</style>\n";
    // A policy in a meta element governs what follows it. It stands after the style element
    // because `default-src 'none'` would otherwise block the page's own style sheet. Scripts and
    // frames fall under that default, while pictures, media and style attributes are opened again
    // one by one.
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src http: https: data:; "
            "media-src http: https: data:; style-src-attr 'unsafe-inline'\">\n";
    page += "</head>\n";
    page += "<body>\n";
    // Masthead and author are joined without a separator: `by` brings its own leading blank, so a
    // missing author leaves no stray blank behind.
    page += "<p class=\"mast\" dir=\"auto\">" + mast + by + "</p>\n";
    page += "<hr class=\"rule\">\n";
    page += "<h1 class=\"t\" id=\"reader-title\" dir=\"auto\">" + title + "</h1>\n";
    page += "<p class=\"when\">" + when + "</p>\n";
    // The document ends with the feed's HTML, without end tags for the box, the body or the page.
    // The HTML parser closes open elements at the end of the input, so the article's box reaches
    // to the end whatever the feed left open.
    page += "<reader-article dir=\"auto\">" + body;
    return page;
}

// The record that the page tests start from: every part of the page has a value, and the text
// fields hold characters that need escaping. Tests take parts away from it, so a new optional
// field should be filled in here too.
vozidero::ReaderRecord full_record()
{
    vozidero::ReaderRecord r;
    r.key = 42;
    r.feed_title = "Feed & <Co>";
    r.feed_url = "https://ex.org/feed.xml";
    r.feed_site_url = "https://ex.org/";
    r.title = "A <b>bold</b> & \"quoted\" 'title'";
    r.url = "https://ex.org/a?x=1&y=\"2\"";
    r.author = "Ann <ann@ex.org>";
    r.summary = "Summary <b>as written</b> & more";
    r.body_html = "<p>Body <script>x()</script></p>";
    r.published_at = kPublished;
    return r;
}

TEST(ArticlePage, HtmlEscape)
{
    // The five characters & < > " and ' become entities, the last one as &#39;, and letters
    // outside ASCII pass unchanged.
    EXPECT_EQ(html_escape("<a href=\"x\">Tom & Jerry's</a> é ✓"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt; é ✓");
    EXPECT_EQ(html_escape(""), "");
    // Text that already holds an entity is escaped again, so "&amp;" grows to "&amp;amp;". A value
    // must therefore be escaped exactly once on its way into the page.
    EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
}

TEST(ArticlePage, BrowserLinkOfTheShownArticle)
{
    vozidero::ReaderRecord r;
    EXPECT_EQ(browser_link_of(std::nullopt), std::nullopt);
    EXPECT_EQ(browser_link_of(r), std::nullopt);
    // What is refused is a script scheme, a local file, an address without a scheme and an empty
    // string. The result is nullopt, the same as for an article without a link.
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "ex.org/a", ""}) {
        SCOPED_TRACE(refused);
        r.url = refused;
        EXPECT_EQ(browser_link_of(r), std::nullopt);
    }
    for (const char* offered : {"https://ex.org/a", "HTTP://ex.org", "mailto:a@ex.org"}) {
        SCOPED_TRACE(offered);
        r.url = offered;
        EXPECT_EQ(browser_link_of(r), offered);
    }
}

// The link goes into the script as one string literal, whatever it holds.
TEST(ArticlePage, InPageLinkScriptQuotesTheLink)
{
    const struct {
        const char* link;
        const char* literal;
    } cases[] = {
        {"https://ex.org/a#fn1", "const link = \"https://ex.org/a#fn1\";"},
        {"https://ex.org/a\"b\\c#x", "const link = \"https://ex.org/a\\\"b\\\\c#x\";"},
        {"https://ex.org/\n\x01#x", "const link = \"https://ex.org/\\n\\u{1}#x\";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string script = in_page_link_script(c.link);
        // The search includes the line break and indent before the statement and the line break
        // after it, so the literal has to fill its line exactly, with nothing of the link spilling
        // over.
        EXPECT_NE(script.find(std::string("\n  ") + c.literal + "\n"), std::string::npos) << script;
    }
}

TEST(ArticlePage, DocumentForEveryThemeAndOptionalPart)
{
    const std::string when = "5 Mar 2024 at 09:07";
    // Inside the attribute the link is escaped like text: & becomes &amp; and the quotes become
    // &quot;, without which the first quote would end the href.
    const std::string mast_link =
        "<a class=\"src\" href=\"https://ex.org/a?x=1&amp;y=&quot;2&quot;\">Feed &amp; &lt;Co&gt;</a>";
    const std::string mast_plain = "Feed &amp; &lt;Co&gt;";
    const std::string by = " <span class=\"by\">Ann &lt;ann@ex.org&gt;</span>";
    const std::string title = "A &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; &#39;title&#39;";
    const std::string no_content =
        "<p><em>This article has no content. Open it in your browser to read it.</em></p>";
    // Feed HTML goes in as markup and is not escaped, script element included; the paragraph
    // merely gains its direction. It is the page's policy, whose default covers scripts, that
    // applies to such an element.
    const std::string kBody = "<p dir=\"auto\">Body <script>x()</script></p>";
    const std::string base = "<base href=\"https://ex.org/a?x=1&amp;y=&quot;2&quot;\">";
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
        // fresh full record, so a case states just what it takes away or changes.
        void (*change)(vozidero::ReaderRecord&);
        std::string mast, by, title, body;
        std::string page_base;
    };
    const std::string site_base = "<base href=\"https://ex.org/\">";
    const std::string feed_base = "<base href=\"https://ex.org/feed.xml\">";
    // The base is the first usable web address out of the article's link, the feed's site and the
    // feed's own address, and there is none if all three fail. For the content, HTML comes first,
    // then the escaped summary, then the notice. An empty HTML body still counts as content:
    // "empty content" shows nothing and does not fall back to the summary.
    const Case cases[] = {
        {"full", [](vozidero::ReaderRecord&) {}, mast_link, by, title, kBody, base},
        // Relative addresses resolve against the feed's site, else the feed, as links do.
        {"no link", [](vozidero::ReaderRecord& r) { r.url.reset(); }, mast_plain, by, title, kBody, site_base},
        {"unsafe link", [](vozidero::ReaderRecord& r) { r.url = "javascript:alert(1)"; }, mast_plain, by, title,
         kBody, site_base},
        {"no link nor site",
         [](vozidero::ReaderRecord& r) {
             r.url.reset();
             r.feed_site_url.reset();
         },
         mast_plain, by, title, kBody, feed_base},
        {"nothing on the web",
         [](vozidero::ReaderRecord& r) {
             r.url = "file:///etc/a";
             r.feed_site_url = "ex.org";
             r.feed_url = "file:///tmp/feed.xml";
         },
         mast_plain, by, title, kBody, ""},
        {"no author", [](vozidero::ReaderRecord& r) { r.author.reset(); }, mast_link, "", title, kBody, base},
        {"summary only", [](vozidero::ReaderRecord& r) { r.body_html.reset(); }, mast_link, by, title,
         "<p dir=\"auto\">Summary &lt;b&gt;as written&lt;/b&gt; &amp; more</p>", base},
        {"empty content", [](vozidero::ReaderRecord& r) { r.body_html = ""; }, mast_link, by, title, "", base},
        {"no content",
         [](vozidero::ReaderRecord& r) {
             // Both sources of text must be gone before the notice appears, since removing the
             // HTML alone brings up the summary.
             r.body_html.reset();
             r.summary.reset();
         },
         mast_link, by, title, no_content, base},
        {"no title", [](vozidero::ReaderRecord& r) { r.title.reset(); }, mast_link, by, "Untitled", kBody, base},
        {"bare",
         [](vozidero::ReaderRecord& r) {
             // The record is reset to its defaults, and the publication time is put back because
             // the expected date line is the same for all cases.
             r = vozidero::ReaderRecord{};
             r.published_at = kPublished;
         },
         "", "", "Untitled", no_content, ""},
    };
    for (const Case& c : cases) {
        for (const Theme theme : {Theme::Light, Theme::Dark}) {
            SCOPED_TRACE(::testing::Message() << c.name << (theme == Theme::Dark ? " dark" : " light"));
            vozidero::ReaderRecord record = full_record();
            c.change(record);
            const std::string page = article_page_html(record, theme, kOpenedAt);
            EXPECT_EQ(page, expected_page(theme == Theme::Dark, c.mast, c.by, c.title, when, c.body, c.page_base));
            // The count is the same for every case because none of the variable parts holds a line
            // break and the content follows the last one. An optional part that added or dropped a
            // line would be caught here.
            EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 54);
        }
    }
}

// Each feed HTML of `cases` is written into the page's article box as its pair says,
// the box ending the page.
void expect_in_the_articles_box(std::span<const std::pair<std::string, std::string>> cases)
{
    // One record serves all the cases, since nothing but the HTML changes between them; the other
    // fields stay at their defaults.
    vozidero::ReaderRecord record;
    for (const auto& [body, shown] : cases) {
        SCOPED_TRACE(body);
        record.body_html = body;
        const std::string page = article_page_html(record, Theme::Light, kOpenedAt);
        // Comparing the end of the page, opening tag of the box included, shows both that nothing
        // was put before the content and that nothing follows it.
        EXPECT_TRUE(page.ends_with("<reader-article dir=\"auto\">" + shown)) << page;
    }
}

// Each block element of feed HTML takes its direction from its own text unless
// it has one; markup that only looks like a tag is left as it is.
TEST(ArticlePage, FeedBlocksTakeTheirOwnDirection)
{
    // The attribute goes in directly after the tag name, before the attributes already there, and
    // the case of the name is kept. A block that has a `dir` in any case is left alone, but
    // "dir=x" inside a quoted title does not count as one. Names match whole, so param and p-x are
    // not p, and comments and script text are skipped.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>a</p><P class=x>b</P>", "<p dir=\"auto\">a</p><P dir=\"auto\" class=x>b</P>"},
        {"<h2>t</h2><ul><li>i</li></ul><blockquote>q</blockquote>",
         "<h2 dir=\"auto\">t</h2><ul dir=\"auto\"><li dir=\"auto\">i</li></ul><blockquote dir=\"auto\">q</blockquote>"},
        {"<p dir=\"rtl\">kept</p><div DIR=ltr>kept</div>", "<p dir=\"rtl\">kept</p><div DIR=ltr>kept</div>"},
        {"<p title=\"dir=x >\">v</p>", "<p dir=\"auto\" title=\"dir=x >\">v</p>"},
        // The tag goes on past a quoted ">": the direction after it is the block's own.
        {"<p title=\"a > b\" dir=\"rtl\">v</p><p title='>' DIR=ltr>w</p>",
         "<p title=\"a > b\" dir=\"rtl\">v</p><p title='>' DIR=ltr>w</p>"},
        {"<div class=\"c\"><p>a</p></div>", "<div dir=\"auto\" class=\"c\"><p dir=\"auto\">a</p></div>"},
        {"<ul id='l'><li>b</li></ul>", "<ul dir=\"auto\" id='l'><li dir=\"auto\">b</li></ul>"},
        {"<span>s</span><img src=\"/a.png\"><br/><pre>c</pre>",
         "<span>s</span><img src=\"/a.png\"><br/><pre dir=\"auto\">c</pre>"},
        {"<param name=x><p-x>y</p-x><table><tr><td>1</td></tr></table>",
         "<param name=x><p-x>y</p-x><table dir=\"auto\"><tr><td dir=\"auto\">1</td></tr></table>"},
        {"<!-- <p>no</p> --><script>'<p>'</script><p>yes</p>",
         "<!-- <p>no</p> --><script>'<p>'</script><p dir=\"auto\">yes</p>"},
        {"a < b and <p", "a < b and <p dir=\"auto\""},
        {"plain text", "plain text"},
    };
    expect_in_the_articles_box(cases);
}

// The tags that would reach out of the article's box are renamed wherever their
// text stands, as the HTML parser would read them whatever comes before: a
// <body> or <html> start tag, a <link>, the box's end tag. Longer names are
// other elements, left as they are.
TEST(ArticlePage, TagsThatReachOutOfTheArticlesBoxAreRenamed)
{
    // "article-" is put before the name and the rest of the tag stays as it was, so "<HTML
    // lang=x>" becomes "<article-HTML lang=x>". The name must end at a blank, a slash, a closing
    // bracket or the end of the text, which leaves "<bodyguard>" and "<body2>" alone. Unlike the
    // direction rule, this one applies inside comments and attribute values as well.
    const std::pair<std::string, std::string> cases[] = {
        {"<body style=\"color:red\" dir=rtl>a", "<article-body style=\"color:red\" dir=rtl>a"},
        {"<HTML lang=x><Body\thidden><body/><body", "<article-HTML lang=x><article-Body\thidden><article-body/><article-body"},
        {"<link rel=preconnect href=http://h/><LINK\nrel=preload>", "<article-link rel=preconnect href=http://h/><article-LINK\nrel=preload>"},
        {"</reader-article><p>x</READER-ARTICLE >", "</article-reader-article><p dir=\"auto\">x</article-READER-ARTICLE >"},
        // In an attribute's value, a comment or raw text: the parser may read
        // these otherwise than a scan would.
        {"<a =\"><body style=x>\">", "<a =\"><article-body style=x>\">"},
        {"<!--><html hidden>-->", "<!--><article-html hidden>-->"},
        {"<svg><title><body dir=rtl></title></svg>", "<svg><title><article-body dir=rtl></title></svg>"},
        {"<linked><html-x><bodyguard></reader-articles><body2>", "<linked><html-x><bodyguard></reader-articles><body2>"},
        {"a < body and </ reader-article>", "a < body and </ reader-article>"},
    };
    expect_in_the_articles_box(cases);
}

class PageFiles : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and `folder` is computed from `env`.
    // Swapping the two lines would use `env` before it is constructed.
    TempEnv env;
    fs::path folder = env.tmp() / "news-reader";
};

TEST_F(PageFiles, WritesIntoAPrivateFolderAndAnswersTheFileUrl)
{
    EXPECT_EQ(article_page_folder(), folder);
    const auto url = write_article_page(full_record(), Theme::Dark);
    ASSERT_TRUE(url);
    const fs::path file = folder / "article-42.html";
    EXPECT_EQ(*url, file_url(file));
    // The write takes no opening time from its caller, so the file is compared with a page built
    // for the present moment instead of the fixed one used above.
    EXPECT_EQ(read_file(file), article_page_html(full_record(), Theme::Dark, vozidero::now_unix_seconds()));
    struct stat st {};
    // lstat describes the entry itself and does not follow a link, so the mode and type seen here
    // belong to the folder and not to something it points to.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // For the file only the bits of group and others are checked, and they must all be clear; the
    // owner's bits are left open. The folder, in contrast, must be exactly 0700.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Rendering again replaces the file and leaves nothing else behind.
    ASSERT_TRUE(write_article_page(full_record(), Theme::Light));
    EXPECT_NE(read_file(file).find("color-scheme: light"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(PageFiles, FileUrlEncodesWhatAPathMayHold)
{
    EXPECT_EQ(file_url("/tmp/news-reader/article-1.html"), "file:///tmp/news-reader/article-1.html");
    // The path is encoded byte by byte, so é becomes its two UTF-8 bytes, %C3%A9. A bare # or ?
    // would start a fragment or a query and cut the path short, and a bare % would be read as the
    // start of an escape. Slashes stay.
    EXPECT_EQ(file_url("/a b/#%?é"), "file:///a%20b/%23%25%3F%C3%A9");
}

TEST_F(PageFiles, NarrowsAWideFolderOfTheUser)
{
    fs::create_directories(folder);
    // The two modes are 0777 and 0701, the second being off by a single bit. The folder already
    // exists each time, so the mode has to be corrected on every write and not just when the
    // folder is created.
    for (const fs::perms wide : {fs::perms::all, fs::perms::owner_all | fs::perms::others_exec}) {
        SCOPED_TRACE(::testing::Message() << std::oct << static_cast<unsigned>(wide));
        fs::permissions(folder, wide);
        ASSERT_TRUE(write_article_page(full_record(), Theme::Light));
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(PageFiles, RefusesAFolderThatIsALink)
{
    const fs::path elsewhere = env.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    // The link leads to a folder of the same user, so ownership of the target is not what causes
    // the refusal: a link in the folder's place is enough. The target staying empty shows that
    // nothing was written before the check.
    EXPECT_EQ(write_article_page(full_record(), Theme::Light), std::nullopt);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PageFiles, RefusesAFolderOfAnotherUser)
{
    // Giving a folder to another user takes root rights, so the test is skipped for ordinary
    // users. In a run without root this rule is therefore not exercised.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 12345, 12345), 0);
    EXPECT_EQ(write_article_page(full_record(), Theme::Light), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "article-42.html"));
}

TEST_F(PageFiles, ReplacesALinkPlantedAtThePageWithoutWritingThroughIt)
{
    fs::create_directories(folder);
    // The folder is given exactly the mode that a write asks for, so the planted link is the one
    // unusual thing in this test.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path victim = env.dir.path() / "victim.txt";
    // The stream is a temporary that is closed at the end of the statement, so the text is on disk
    // before the page is written.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder / "article-42.html");
    ASSERT_TRUE(write_article_page(full_record(), Theme::Light));
    EXPECT_EQ(read_file(victim), "keep");
    // The entry in the folder must now be a file of its own. The victim's text alone would not
    // prove that, as a write that failed without touching anything would leave it unchanged too.
    EXPECT_FALSE(fs::is_symlink(folder / "article-42.html"));
    EXPECT_NE(read_file(folder / "article-42.html").find("<!doctype html>"), std::string::npos);
}

TEST_F(PageFiles, UnwritableFolderGivesNoUrl)
{
    // A file where the temporary folder should be.
    ::setenv("TMPDIR", (env.dir.path() / "plain-file").c_str(), 1);
    // No folder can be created below a plain file, so the write fails and answers nullopt. TMPDIR
    // is changed after the fixture was set up, so the write has to look the folder up when it is
    // called.
    std::ofstream(env.dir.path() / "plain-file") << "x";
    EXPECT_EQ(write_article_page(full_record(), Theme::Light), std::nullopt);
}

TEST(ReaderPageEffect, RendersOnArticleAndThemeChangesOnly)
{
    TempEnv env;
    in_window(Store::Closed, [&](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        const auto dark = dv::signal_new(false);
        const ReaderPage page = reader_page_new();
        std::vector<std::string> loads;  // the URL each time the web view is asked to load
        std::vector<std::string> in_place;  // and each time to reload where it is
        dv::effect_new(
            [&] {
                // The trigger is tracked and the URL is read untracked, so an entry stands for a
                // request to load and not for a changed URL. If the URL were tracked, one render
                // could be counted twice.
                page.reload.track();
                loads.push_back(page.url.get_untracked());
            },
            1);
        dv::effect_new(
            [&] {
                page.reload_in_place.track();
                in_place.push_back(page.url.get_untracked());
            },
            1);
        // Both recording effects have already run once on creation. Those entries are dropped so
        // that the lists hold what the page effect causes and nothing else.
        loads.clear();
        in_place.clear();
        // The theme is passed as a function that reads the signal with tracking. Called inside the
        // effect, it makes a theme change run the effect again.
        reader_page_effect(scene, page, [dark] { return dark.get(); });
        loop.run_until_idle();
        // First run: no article, the URL is cleared and the view reloads.
        EXPECT_EQ(loads, std::vector<std::string>{""});

        scene.reader.set(full_record());
        loop.run_until_idle();
        const fs::path file = env.tmp() / "news-reader" / "article-42.html";
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[1], file_url(file));
        EXPECT_NE(read_file(file).find("color-scheme: light"), std::string::npos);

        // The same article with other flags is not rendered again.
        vozidero::ReaderRecord flagged = full_record();
        // The flags do not appear on the page, so a changed record alone is not a reason to
        // render. Loading again at this point would throw the reader back to the top each time an
        // article is starred or marked as read.
        flagged.is_read = true;
        flagged.is_starred = true;
        scene.reader.set(flagged);
        loop.run_until_idle();
        EXPECT_EQ(loads.size(), 2u);

        // A theme change rewrites the same file with the other palette, reloaded in place.
        dark.set(true);
        loop.run_until_idle();
        EXPECT_EQ(loads.size(), 2u);
        // The file keeps its name, so the URL is the same and a request to load it would not
        // express a change. The separate trigger asks the view to reload where it stands, and the
        // number of loads stays at 2.
        EXPECT_EQ(in_place, std::vector<std::string>{loads[1]});
        EXPECT_NE(read_file(file).find("color-scheme: dark"), std::string::npos);

        // Another article gets its own file; the first stays.
        vozidero::ReaderRecord other = full_record();
        other.key = 43;
        scene.reader.set(other);
        loop.run_until_idle();
        ASSERT_EQ(loads.size(), 3u);
        EXPECT_EQ(loads[2], file_url(env.tmp() / "news-reader" / "article-43.html"));
        EXPECT_TRUE(fs::exists(file));

        // A page that cannot be written clears the URL and still reloads.
        fs::remove_all(env.tmp() / "news-reader");
        // A plain file takes the place of the removed folder, so the next write cannot create its
        // folder and fails.
        std::ofstream(env.tmp() / "news-reader") << "x";
        other.key = 44;
        scene.reader.set(other);
        loop.run_until_idle();
        ASSERT_EQ(loads.size(), 4u);
        EXPECT_EQ(loads[3], "");

        // Nor is a theme change then a reload in place: there is no page.
        dark.set(false);
        loop.run_until_idle();
        // The theme change goes through the ordinary reload with an empty URL. The earlier failure
        // left no page in view, and the write fails again because the plain file is still in the
        // way.
        ASSERT_EQ(loads.size(), 5u);
        EXPECT_EQ(loads[4], "");

        scene.reader.set(std::nullopt);
        loop.run_until_idle();
        // The URL was already empty before the article was closed, so this entry exists only
        // because the reload is a trigger of its own and does not depend on the URL changing.
        ASSERT_EQ(loads.size(), 6u);
        EXPECT_EQ(loads[5], "");
        // The one entry is from the theme change made while a page was shown; neither the failed
        // writes nor the closed article added to it.
        EXPECT_EQ(in_place.size(), 1u);
    });
}

// The page names the article's feed: when a refresh renames the feed, the open
// article's page is written again with the new title and reloaded where it is.
TEST(ReaderPageEffect, RendersAgainWhenTheOpenArticlesFeedIsRenamed)
{
    TempEnv env;
    in_window(Store::Closed, [&](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        const ReaderPage page = reader_page_new();
        int loads = 0;
        int in_place = 0;
        dv::effect_new(
            [&] {
                page.reload.track();
                ++loads;
            },
            1);
        dv::effect_new(
            [&] {
                page.reload_in_place.track();
                ++in_place;
            },
            1);
        reader_page_effect(scene, page, [] { return false; });
        scene.reader.set(full_record());
        loop.run_until_idle();
        const fs::path file = env.tmp() / "news-reader" / "article-42.html";
        // The count is saved rather than compared with a fixed number, because this test does not
        // clear the runs from the start-up. What matters is that the rename adds none.
        const int before = loads;
        // The old title must be in the file at this point, otherwise its absence at the end would
        // prove nothing about the rename.
        ASSERT_NE(read_file(file).find("Feed &amp; &lt;Co&gt;"), std::string::npos);

        // The key stays the same and only the feed's title differs. Unlike the read and starred
        // flags, that title is printed in the masthead, so this change does require a new page.
        vozidero::ReaderRecord renamed = full_record();
        renamed.feed_title = "Renamed Harbour Daily";
        scene.reader.set(renamed);
        loop.run_until_idle();
        EXPECT_EQ(loads, before);
        EXPECT_EQ(in_place, 2);  // its first run, then the rename
        const std::string html = read_file(file);
        EXPECT_NE(html.find("Renamed Harbour Daily"), std::string::npos);
        EXPECT_EQ(html.find("Feed &amp; &lt;Co&gt;"), std::string::npos);
    });
}

}  // namespace
}  // namespace vozidero_app::test
