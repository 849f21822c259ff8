// Articles in right-to-left scripts, whose every paragraph reads in its own
// direction, and with pictures at addresses relative to the article's page.
// Lists take their indentation on the start side of their own direction: in a
// right-to-left list the marker sits at the right, beside the item's text, as it
// sits at the left beside the text in a left-to-right one.
#include <chrono>
#include <thread>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The feed "Marsa" at /marsa.rss, with one article.
class MarsaArticle : public E2e {
protected:
    void serve(const std::string& title, const std::string& page, const std::string& html)
    {
        serve_one_article_feed("/marsa.rss", "Marsa", title, page, html);
    }

    // Subscribes to the feed and opens its article in the reader.
    void open_article(const std::string& title)
    {
        const std::string url = feeds.server.url("/marsa.rss");
        ASSERT_TRUE(subscribe(url));
        ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
        ASSERT_TRUE(expect_text("scope-title", "Marsa", 30));
        ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
        ASSERT_TRUE(step(dv::WaitFor{.id = "reader-web"}));
        ASSERT_TRUE(expect_page(reader_title, title));
    }
};

// An Arabic paragraph, a Hebrew one and an English one, and a picture whose
// address is relative to the article's page on the same site.
class ArticleE2e : public MarsaArticle {
protected:
    void SetUp() override
    {
        serve(title, "/articles/quay.html",
              "<p>\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A "
              "\u0627\u0644\u0645\u064A\u0646\u0627\u0621 (Marsa)!</p><p>\u05E9\u05DC\u05D5\u05DD "
              "\u05DC\u05DB\u05D5\u05DC\u05DD!</p><p>Harbour news (English).</p><p><img src=\"/img/pier.png\" "
              "alt=\"pier\"></p>");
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
    ASSERT_NO_FATAL_FAILURE(open_article(title));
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

// An article with an Arabic list and an English one.
class ArticleLists : public MarsaArticle {
protected:
    void SetUp() override
    {
        serve("Lists", "/articles/lists.html",
              "<ul><li>\u0645\u0631\u062D\u0628\u0627</li><li>\u0627\u0644\u0645\u064A\u0646\u0627\u0621</li>"
              "</ul><ol><li>Quay</li><li>Harbour</li></ol>");
        E2e::SetUp();
    }
};

// For each list item, its direction and whether its marker sits beside its
// text: the text begins at the item's start edge, and between that edge and the
// list's edge on the same side lies the indentation that holds the marker. With
// the indentation on the other side the marker hangs at the list's edge while the
// text begins a whole indentation away, or further when the text is short.
const std::string markers_beside_text = R"((() => {
    return [...document.querySelectorAll('li')].map(li => {
        const rtl = getComputedStyle(li).direction === 'rtl';
        const range = document.createRange();
        range.selectNodeContents(li);
        const text = range.getBoundingClientRect();
        const item = li.getBoundingClientRect();
        const list = li.parentElement.getBoundingClientRect();
        const textGap = rtl ? item.right - text.right : text.left - item.left;
        const indent = rtl ? list.right - item.right : item.left - list.left;
        const beside = textGap < 2 && indent >= 16 && indent <= 64;
        return (rtl ? 'rtl ' : 'ltr ') + (beside ? 'beside' : 'apart(text ' + Math.round(textGap) + ', indent ' +
               Math.round(indent) + ')');
    }).join(', ');
})())";

TEST_F(ArticleLists, ARightToLeftListHasItsMarkersBesideItsText)
{
    ASSERT_NO_FATAL_FAILURE(open_article("Lists"));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web",
                                 .script = markers_beside_text,
                                 .text = "rtl beside, rtl beside, ltr beside, ltr beside",
                                 .timeout_secs = 10}));
    screenshot("reader");
}

}  // namespace
}  // namespace vozidero_e2e
