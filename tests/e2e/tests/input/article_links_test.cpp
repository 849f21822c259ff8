// Links inside an article, clicked: one to a place in the article (a footnote)
// moves the page there, although the page's addresses resolve against the
// article's web address; one to another document goes to the web browser.
#include <filesystem>
#include <string>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The reader page's top left corner in the window.
constexpr WindowPoint page_corner{640, 90};
// The two links that open the article's text, each at the start of its paragraph.
constexpr WindowPoint note_link{page_corner.x + 60, page_corner.y + 171};
constexpr WindowPoint pier_link{page_corner.x + 40, page_corner.y + 210};

class ArticleLinks : public InputE2e {
protected:
    void SetUp() override
    {
        std::string filler;
        for (int i = 0; i < 60; ++i) filler += "<p>The harbour master keeps the tide tables.</p>";
        const std::string body = "<p><a id=\"note-ref\" href=\"#note\">See the note</a> about the quay.</p>"
                                 "<p><a id=\"pier\" href=\"/articles/pier.html\">The pier</a> is older.</p>"
                                 "<p><img src=\"/img/quay.png\" alt=\"quay\"></p>" +
                                 filler + "<p id=\"note\">The quay was rebuilt in 1921.</p>";
        serve_one_article_feed("/quay.rss", "Quay", title, "/articles/quay.html", body);
        feeds.server.on("/img/quay.png", zezi_platform::http::testing::reply(200, "not really a picture",
                                                                             {{"Content-Type", "image/png"}}));
        add_browser_stand_in();
        InputE2e::SetUp();
    }

    // Checks that the point of the window is on the page's link `id`.
    bool on_link(WindowPoint at, const std::string& id)
    {
        return step(dv::WebEval{.id = "reader-web",
                                .script = "document.elementFromPoint(" + std::to_string(at.x - page_corner.x) + ", " +
                                          std::to_string(at.y - page_corner.y) + ")?.closest('a')?.id ?? ''",
                                .text = id,
                                .timeout_secs = 10});
    }

    const std::string title = "Notes from the quay";
};

TEST_F(ArticleLinks, AFootnoteMovesThePageAndALinkElsewhereOpensTheBrowser)
{
    const std::string url = feeds.server.url("/quay.rss");
    ASSERT_TRUE(subscribe_by_typing(url));
    ASSERT_TRUE(expect_text("status", "Subscribed to 127.0.0.1:" + std::to_string(feeds.server.port())));
    ASSERT_TRUE(expect_text("feeds-count", "1 feeds"));
    ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(url)));
    ASSERT_TRUE(open_row(0, title));
    ASSERT_TRUE(on_link(note_link, "note-ref"));
    ASSERT_TRUE(on_link(pier_link, "pier"));

    // The picture, at an address relative to the article's, loads.
    EXPECT_TRUE(eventually([&] { return feeds.requests_for("/img/quay.png") > 0; }));

    // A link to another document opens it in the browser; the page stays.
    click(pier_link);
    EXPECT_TRUE(eventually([&] { return file_text(opened) == feeds.server.url("/articles/pier.html"); }));
    EXPECT_TRUE(expect_page(reader_title, title));
    std::filesystem::remove(opened);

    // The footnote's link moves the page down to the note, and nothing opens.
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "String(scrollY)", .text = "0"}));
    click(note_link);
    EXPECT_TRUE(step(dv::WebEval{
        .id = "reader-web",
        .script = "(() => { const note = document.getElementById('note').getBoundingClientRect();"
                  " return scrollY > 0 && note.top >= 0 && note.bottom <= innerHeight; })()",
        .text = "true",
        .timeout_secs = 10}));
    screenshot("at-the-note");
    EXPECT_TRUE(expect_page(reader_title, title));
    EXPECT_FALSE(std::filesystem::exists(opened));
}

}  // namespace
}  // namespace vozidero_e2e
