// Articles in right-to-left scripts, whose every paragraph reads in its own
// direction, and with pictures at addresses relative to the article's page.
#include <chrono>
#include <thread>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

// An Arabic paragraph, a Hebrew one and an English one, and a picture whose
// address is relative to the article's page on the same site.
class ArticleE2e : public E2e {
protected:
    void SetUp() override
    {
        const std::string link = feeds.server.url("/articles/quay.html");
        const std::string rss =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Marsa</title><link>" +
            feeds.server.url("/") + "</link><description>Port news</description>\n<item><title>" + title +
            "</title><link>" + link + "</link><guid>" + link +
            "</guid><description><![CDATA[<p>\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A "
            "\u0627\u0644\u0645\u064A\u0646\u0627\u0621 (Marsa)!</p><p>\u05E9\u05DC\u05D5\u05DD "
            "\u05DC\u05DB\u05D5\u05DC\u05DD!</p><p>Harbour news (English).</p><p><img src=\"/img/pier.png\" "
            "alt=\"pier\"></p>]]></description></item>\n</channel></rss>\n";
        feeds.server.on("/marsa.rss",
                        zezi_platform::http::testing::reply(200, rss, {{"Content-Type", "application/rss+xml"}}));
        feeds.server.on("/img/pier.png", zezi_platform::http::testing::reply(200, "not really a picture",
                                                                             {{"Content-Type", "image/png"}}));
        E2e::SetUp();
    }

    // The computed direction of the page's paragraph that holds `marker`.
    static std::string direction_of(const std::string& marker)
    {
        return "[...document.querySelectorAll('p')].filter(p => p.textContent.includes('" + marker +
               "')).map(p => getComputedStyle(p).direction).join()";
    }

    const std::string title = "\u0627\u0644\u0645\u064A\u0646\u0627\u0621 \u0627\u0644\u064A\u0648\u0645";
};

TEST_F(ArticleE2e, EachParagraphTakesItsOwnDirectionAndRelativePicturesLoad)
{
    const std::string url = feeds.server.url("/marsa.rss");
    ASSERT_TRUE(subscribe(url));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
    ASSERT_TRUE(expect_text("scope-title", "Marsa", 30));
    ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "reader-web"}));
    ASSERT_TRUE(expect_page(reader_title, title));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = direction_of("\u0645\u0631\u062D\u0628\u0627"),
                                 .text = "rtl", .timeout_secs = 10}));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = direction_of("\u05E9\u05DC\u05D5\u05DD"),
                                 .text = "rtl", .timeout_secs = 10}));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = direction_of("Harbour news"), .text = "ltr",
                                 .timeout_secs = 10}));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web",
                                 .script = "getComputedStyle(document.getElementById('reader-title')).direction",
                                 .text = "rtl",
                                 .timeout_secs = 10}));
    screenshot("reader");

    // The picture is asked for at its address on the article's site.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (feeds.requests_for("/img/pier.png") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(feeds.requests_for("/img/pier.png"), 0);
}

}  // namespace
}  // namespace vozidero_e2e
