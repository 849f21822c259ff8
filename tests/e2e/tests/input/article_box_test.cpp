// An article's markup stays in its box under the reader's masthead, headline and
// date, whatever it leaves open or asks for: a formatting element or a link left
// open at its end, a popover a button in it shows, a dialog a button's command
// shows as modal. A person's clicks on the masthead, headline and date reach them
// there, and the masthead's link opens the article's own address; nothing of the
// article covers them. A fixed box in the article's own <body> is as wide as the
// article, and that body's background is painted where its text is.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The reader page's top left corner in the window.
constexpr WindowPoint page_origin{640, 90};
// Places of the page: the masthead's link (the feed's title), the middle of the
// headline and of the date, and the start of the article's first line.
constexpr WindowPoint feed_link{page_origin.x + 45, page_origin.y + 37};
constexpr WindowPoint headline{page_origin.x + 320, page_origin.y + 93};
constexpr WindowPoint date_line{page_origin.x + 320, page_origin.y + 127};
constexpr WindowPoint first_line_start{page_origin.x + 52, page_origin.y + 185};
// The right end of the article's first line, past its short text.
constexpr WindowPoint first_line_tail{page_origin.x + 560, page_origin.y + 185};

// What the person does in the article before looking at the masthead.
enum class Before { Nothing, ClickTheFirstLine };

struct Article {
    const char* what;
    std::string title;
    std::string html;
    Before before = Before::Nothing;
    // A script that answers "true" once the article's own boxes show as they should.
    std::string shows_as = "'true'";
    // The colour the window shows at the right end of the article's first line.
    std::optional<std::uint32_t> first_line_tail_colour;
};

// The style of a box over the whole view (over the article's box alone, kept there).
constexpr const char* kCover = "position:fixed; inset:0; width:auto; height:auto; margin:0; z-index:2147483647; "
                               "background:rgba(200,0,0,0.5)";
// A button drawn over such a cover, where a person can press it.
constexpr const char* kOverCover = "position:relative; z-index:2147483647";

class ArticleBox : public InputE2e {
protected:
    void SetUp() override
    {
        const std::string cover = feeds.server.url("/articles/cover.html");
        const std::string filler = "<p>The harbour master keeps the tide tables.</p>";
        articles = {
            {"a <b> left open", "A bold ending", filler + "Open <b style=\"" + std::string(kCover) + "\">to the end"},
            {"a link left open in a closed paragraph", "A link read on",
             "<p>The quay at dusk, <a href=\"" + cover + "\" style=\"" + kCover + "\">read on</p>"},
            {"a <font> left open", "A font ending",
             filler + "<font color=\"red\" style=\"" + std::string(kCover) + "\">in red"},
            {"a popover its button shows", "A popover",
             "<div id=\"notes\" popover=\"manual\" style=\"" + std::string(kCover) + "\"><a href=\"" + cover +
                 "\" style=\"display:block; height:100%\">The notes</a></div>"
                 "<p><button id=\"opener\" popovertarget=\"notes\" style=\"" + kOverCover +
                 "\">Notes</button> of the quay.</p>",
             Before::ClickTheFirstLine},
            {"a dialog its button's command shows as modal", "A dialog",
             "<dialog id=\"notes\" style=\"" + std::string(kCover) + "\"><a href=\"" + cover +
                 "\" style=\"display:block; height:100%\">The notes</a></dialog>"
                 "<p><button id=\"opener\" commandfor=\"notes\" command=\"show-modal\" style=\"" + kOverCover +
                 "\">Notes</button> of the quay.</p>",
             Before::ClickTheFirstLine},
            {"a fixed box in the article's body", "A fixed headline",
             "<body style=\"filter:opacity(1)\">" + filler +
                 "<div id=\"fixed\" style=\"position:fixed; left:0; right:0; top:0; background:#eee\">"
                 "<h1 style=\"font-size:48px\">Extra, extra</h1></div>" + filler + "</body>",
             Before::Nothing,
             "(() => {\n"
             "  const box = document.getElementById('fixed').getBoundingClientRect();\n"
             "  const article = document.querySelector('reader-article').getBoundingClientRect();\n"
             "  return String(box.left === article.left && box.width === article.width && box.height < 200);\n"
             "})()"},
            {"the article's body coloured", "A dark body",
             "<body style=\"background:#123456; color:#fedcba\"><p>Dusk</p><p>Night</p></body>",
             Before::Nothing, "'true'", 0x123456},
        };
        // Newest first: the list shows them in this order.
        const std::time_t now = std::time(nullptr);
        std::string rss = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Quay"
                          "</title><link>" + feeds.server.url("/") + "</link><description>Port news</description>\n";
        for (std::size_t i = 0; i < articles.size(); ++i) {
            const std::time_t at = now - 60 * static_cast<std::time_t>(i + 1);
            char date[64];
            std::tm utc{};
            gmtime_r(&at, &utc);
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
            const std::string link = feeds.server.url("/articles/" + std::to_string(i) + ".html");
            rss += "<item><title>" + articles[i].title + "</title><link>" + link + "</link><guid>" + link +
                   "</guid><pubDate>" + date + "</pubDate><description><![CDATA[" + articles[i].html +
                   "]]></description></item>\n";
        }
        rss += "</channel></rss>\n";
        feeds.server.on("/quay.rss", zezi_platform::http::testing::reply(200, rss, {{"Content-Type", "application/rss+xml"}}));
        add_opened_log();
        InputE2e::SetUp();
    }

    // A stand-in for the web browser that adds each address it is given to
    // `opened_log`, a line each.
    void add_opened_log() { add_browser("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log.string() + "'\n"); }

    // Checks that what the page shows at a point of the window is inside the
    // element a selector finds.
    bool shows_at(WindowPoint at, const std::string& selector)
    {
        return step(dv::WebEval{.id = "reader-web",
                                .script = "String(document.querySelector('" + selector + "').contains("
                                          "document.elementFromPoint(" + std::to_string(at.x - page_origin.x) + ", " +
                                          std::to_string(at.y - page_origin.y) + ")))",
                                .text = "true",
                                .timeout_secs = 10});
    }

    std::vector<Article> articles;
    std::filesystem::path opened_log = home.path() / "opened-addresses";
};

// Whether the masthead, the headline and the date each show at their own middle.
const std::string kMastheadShown =
    "String(['.mast', '#reader-title', '.when'].every(s => {\n"
    "  const e = document.querySelector(s), r = e.getBoundingClientRect();\n"
    "  return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));\n"
    "}))";

TEST_F(ArticleBox, NothingAnArticleLeavesOpenOrShowsCoversTheMastheadHeadlineAndDate)
{
    const std::string url = feeds.server.url("/quay.rss");
    ASSERT_NO_FATAL_FAILURE(list_only_feed(url));
    std::string opened;  // the addresses the browser should have been given, a line each
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const Article& article = articles[i];
        SCOPED_TRACE(article.what);
        ASSERT_TRUE(open_row(static_cast<int>(i), article.title));
        ASSERT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "document.readyState", .text = "complete"}));
        if (article.before == Before::ClickTheFirstLine) {
            ASSERT_TRUE(shows_at(first_line_start, "#opener"));
            ASSERT_TRUE(step(dv::WaitIdle{}));
            click(first_line_start);
            ASSERT_TRUE(step(dv::WaitIdle{}));
        }
        screenshot(std::to_string(i));
        // The headline and the date lead nowhere; the masthead's link opens the
        // article's own address, the one address the browser is given.
        ASSERT_TRUE(step(dv::WaitIdle{}));
        click(headline);
        click(date_line);
        click(feed_link);
        opened += feeds.server.url("/articles/" + std::to_string(i) + ".html") + "\n";
        EXPECT_TRUE(eventually([&] { return file_text(opened_log).ends_with(opened); })) << file_text(opened_log);
        EXPECT_EQ(file_text(opened_log), opened);
        // What shows there is theirs.
        ASSERT_TRUE(step(dv::WebEval{.id = "reader-web", .script = kMastheadShown, .text = "true", .timeout_secs = 10}));
        ASSERT_TRUE(shows_at(headline, "#reader-title"));
        ASSERT_TRUE(shows_at(date_line, ".when"));
        ASSERT_TRUE(shows_at(feed_link, ".mast a.src"));
        ASSERT_TRUE(step(dv::WebEval{.id = "reader-web", .script = article.shows_as, .text = "true", .timeout_secs = 10}));
        if (const auto colour = article.first_line_tail_colour) {
            ASSERT_TRUE(shows_at(first_line_tail, "article-body p"));
            ASSERT_TRUE(eventually([&] {
                const auto shown = display().capture(window);
                return shown && shown->at(first_line_tail.x, first_line_tail.y) == *colour;
            })) << "the article's body is not painted behind its first line";
        }
        EXPECT_TRUE(expect_page(reader_title, article.title));
    }
}

}  // namespace
}  // namespace vozidero_e2e
