// Links inside an article, clicked: one to a place the article has (an element's
// id, ASCII or not, or an anchor's name) moves the page there, although the
// page's addresses resolve against the article's web address; "#top" goes back
// to the top. Any other goes to the web browser with its address: another
// document, the article's own address with another query, and the article's own
// address with a place only its web page has ("Continue reading" links to
// "#more-12"), or with the name of something that is not an anchor.
#include <filesystem>
#include <string>
#include <variant>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

// The reader page's top left corner in the window.
constexpr WindowPoint page_corner{640, 90};
// A link at the start of the article's paragraph `index`, with the page at its top.
constexpr WindowPoint top_link(int index) { return {page_corner.x + 40, page_corner.y + 185 + 39 * index}; }
// A link at the start of the paragraph the page has moved to.
constexpr WindowPoint moved_link{page_corner.x + 40, page_corner.y + 12};

class ArticleLinks : public InputE2e {
protected:
    void SetUp() override
    {
        std::string filler;
        for (int i = 0; i < 60; ++i) filler += "<p>The harbour master keeps the tide tables.</p>";
        // The places a link names start with the link to the next place, so that
        // each move is followed by a click at the top of the page.
        const std::string body =
            "<p><a id=\"to-note\" href=\"#note\">See the note about the quay</a>.</p>"
            "<p><a id=\"more\" href=\"/articles/quay.html#more-12\">Continue reading the quay</a>.</p>"
            "<p><a id=\"meta-name\" href=\"#viewport\">The quay as a viewport sees it</a>.</p>"
            "<p><a id=\"other-query\" href=\"/articles/quay.html?page=2#note\">Page two of the quay</a>.</p>"
            "<p><a id=\"pier\" href=\"/articles/pier.html\">The pier is older than the quay</a>.</p>"
            "<p><img src=\"/img/quay.png\" alt=\"quay\"></p>" +
            filler +
            "<p id=\"note\"><a id=\"to-cafe\" href=\"#caf\xC3\xA9\">On to the caf\xC3\xA9 by the quay</a>.</p>" + filler +
            "<p id=\"caf\xC3\xA9\"><a id=\"to-arabic\" href=\"#\xD9\x85\xD9\x84\xD8\xA7\xD8\xAD\xD8\xB8\xD8\xA9\">On to the "
            "Arabic note</a>.</p>" +
            filler +
            "<p id=\"\xD9\x85\xD9\x84\xD8\xA7\xD8\xAD\xD8\xB8\xD8\xA9\"><a id=\"to-later\" href=\"#later\">On to the "
            "later part</a>.</p>" +
            filler + "<p><a name=\"later\" id=\"up\" href=\"#top\">Back to the top of the page</a>.</p>" + filler;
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

    // Checks that the page has moved down to the element a script finds, which
    // shows at the top.
    bool moved_to(const std::string& element)
    {
        return step(dv::WebEval{.id = "reader-web",
                                .script = "(() => { const place = (" + element +
                                          ").getBoundingClientRect();"
                                          " return scrollY > 0 && place.top >= -1 && place.top < 40; })()",
                                .text = "true",
                                .timeout_secs = 10});
    }

    const std::string title = "Notes from the quay";
};

// What a click on a link leads to: the page at the element a script finds, the
// page's top, or the browser opened on an address of the feed's site.
struct MovesTo {
    std::string element;
};
struct ToTheTop {};
struct Opens {
    std::string path;
};

TEST_F(ArticleLinks, APlaceThePageHasMovesItAndAnyOtherLinkOpensTheBrowser)
{
    const std::string url = feeds.server.url("/quay.rss");
    ASSERT_NO_FATAL_FAILURE(list_only_feed(url));
    ASSERT_TRUE(open_row(0, title));

    // The picture, at an address relative to the article's, loads.
    EXPECT_TRUE(eventually([&] { return feeds.requests_for("/img/quay.png") > 0; }));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "String(scrollY)", .text = "0"}));

    const struct {
        const char* what;
        WindowPoint at;
        const char* link;
        std::variant<MovesTo, ToTheTop, Opens> leads_to;
    } cases[] = {
        {"an id", top_link(0), "to-note", MovesTo{"document.getElementById('note')"}},
        {"an id not in ASCII", moved_link, "to-cafe", MovesTo{"document.getElementById('caf\xC3\xA9')"}},
        {"a right-to-left id", moved_link, "to-arabic",
         MovesTo{"document.getElementById('\xD9\x85\xD9\x84\xD8\xA7\xD8\xAD\xD8\xB8\xD8\xA9')"}},
        {"an anchor's name", moved_link, "to-later", MovesTo{"document.getElementsByName('later')[0]"}},
        {"the top", moved_link, "up", ToTheTop{}},
        {"a place only the web page has", top_link(1), "more", Opens{"/articles/quay.html#more-12"}},
        {"the name of the page's meta element", top_link(2), "meta-name", Opens{"/articles/quay.html#viewport"}},
        {"the page with another query", top_link(3), "other-query", Opens{"/articles/quay.html?page=2#note"}},
        {"another page", top_link(4), "pier", Opens{"/articles/pier.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(on_link(c.at, c.link));
        click(c.at);
        if (const auto* moves = std::get_if<MovesTo>(&c.leads_to)) {
            EXPECT_TRUE(moved_to(moves->element));
        } else if (std::holds_alternative<ToTheTop>(c.leads_to)) {
            EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "String(scrollY)", .text = "0", .timeout_secs = 10}));
            // Nothing the page's own links did has opened the browser.
            EXPECT_FALSE(std::filesystem::exists(opened)) << file_text(opened);
        } else {
            const std::string address = feeds.server.url(std::get<Opens>(c.leads_to).path);
            EXPECT_TRUE(eventually([&] { return file_text(opened) == address; }, 10)) << file_text(opened);
            std::filesystem::remove(opened);
            // The page stays where it was.
            EXPECT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "String(scrollY)", .text = "0"}));
        }
        screenshot(c.link);
        EXPECT_TRUE(expect_page(reader_title, title));
    }
}

}  // namespace
}  // namespace vozidero_e2e
