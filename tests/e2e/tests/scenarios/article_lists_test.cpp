// Lists in the reader take their indentation on the start side of their own
// direction: in a right-to-left list the marker sits at the right, beside the
// item's text, as it sits at the left beside the text in a left-to-right one.
#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

// An article with an Arabic list and an English one.
class ArticleLists : public E2e {
protected:
    void SetUp() override
    {
        const std::string link = feeds.server.url("/articles/lists.html");
        const std::string rss =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Marsa</title><link>" +
            feeds.server.url("/") + "</link><description>Port news</description>\n<item><title>Lists</title><link>" +
            link + "</link><guid>" + link +
            "</guid><description><![CDATA[<ul><li>\u0645\u0631\u062D\u0628\u0627</li><li>\u0627\u0644\u0645\u064A"
            "\u0646\u0627\u0621</li></ul><ol><li>Quay</li><li>Harbour</li></ol>]]></description></item>\n"
            "</channel></rss>\n";
        feeds.server.on("/marsa.rss",
                        zezi_platform::http::testing::reply(200, rss, {{"Content-Type", "application/rss+xml"}}));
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
    const std::string url = feeds.server.url("/marsa.rss");
    ASSERT_TRUE(subscribe(url));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
    ASSERT_TRUE(expect_text("scope-title", "Marsa", 30));
    ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "reader-web"}));
    ASSERT_TRUE(expect_page(reader_title, "Lists"));
    EXPECT_TRUE(step(dv::WebEval{.id = "reader-web",
                                 .script = markers_beside_text,
                                 .text = "rtl beside, rtl beside, ltr beside, ltr beside",
                                 .timeout_secs = 10}));
    screenshot("reader");
}

}  // namespace
}  // namespace vozidero_e2e
