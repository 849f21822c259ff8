// Reading: opening articles in the reader's page, starring, tagging, marking
// read, moving to the next unread article, searching, and undoing and redoing.
#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

const std::string page_text = "document.body.innerText";

TEST_F(E2e, ReadingStarringTaggingAndMarkingRead)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_all());
    const auto& rss = feeds.rss;

    // The feed's newest article first: opening it shows its page and marks it read.
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(feeds.rss_url())}));
    ASSERT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "reader-web"}));
    EXPECT_TRUE(expect_page(reader_title, rss.entries[0].title));
    EXPECT_TRUE(expect_page(page_text, rss.entries[0].body_marker));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    screenshot("reader");

    // Starred from the reader's toolbar item.
    ASSERT_TRUE(step(dv::Toolbar{.item = "star", .on = true}));

    // Next Unread (the toolbar item) moves on to the feed's second article.
    ASSERT_TRUE(step(dv::Toolbar{.item = "next-unread"}));
    EXPECT_TRUE(expect_page(reader_title, rss.entries[1].title));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 1)}));

    // Tagged through the Article menu's prompt, it is found under its tag.
    ASSERT_TRUE(step(dv::Menu{.key = "menu_tag"}));
    ASSERT_TRUE(step(dv::AssertPresented{}));
    ASSERT_TRUE(step(dv::Respond{.text = "harbour-watch"}));
    ASSERT_TRUE(step(dv::Navigate{.route = tag_route("harbour-watch")}));
    EXPECT_TRUE(expect_text("scope-title", "harbour-watch"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));

    ASSERT_TRUE(step(dv::Navigate{.route = "starred"}));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 1)}));
    screenshot("starred");

    // Mark All as Read empties All Unread.
    ASSERT_TRUE(step(dv::Navigate{.route = "unread"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 2)}));
    ASSERT_TRUE(step(dv::Toolbar{.item = "mark-all-read"}));
    EXPECT_TRUE(expect_text("timeline-empty", "All caught up"));
    ASSERT_TRUE(step(dv::Navigate{.route = "all"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 2)}));
    for (const FeedDocument* document : {&feeds.rss, &feeds.atom})
        for (std::size_t i = 0; i < document->entries.size(); ++i)
            EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(*document, i)}));
    screenshot("all-read");
}

TEST_F(E2e, SearchingAndUndoingAndRedoing)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_all());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;

    // One article's title finds that article alone.
    ASSERT_TRUE(step(dv::Navigate{.route = "all"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
    ASSERT_TRUE(step(dv::Toolbar{.item = "zezi.search", .text = "blossom"}));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
    for (const auto& other : {row_id(rss, 0), row_id(rss, 1), row_id(rss, 2), row_id(atom, 1)})
        EXPECT_TRUE(step(dv::AssertMissing{.id = other}));
    screenshot("search");
    ASSERT_TRUE(step(dv::Toolbar{.item = "zezi.search", .text = ""}));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));

    // Marking everything read is one change: undo brings the unread articles back,
    // redo reads them again.
    ASSERT_TRUE(step(dv::Navigate{.route = "unread"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = row_id(atom, 1)}));
    ASSERT_TRUE(step(dv::Toolbar{.item = "mark-all-read"}));
    ASSERT_TRUE(expect_text("timeline-empty", "All caught up"));
    ASSERT_TRUE(step(dv::Undo{}));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(atom, 1)}));
    ASSERT_TRUE(step(dv::Redo{}));
    EXPECT_TRUE(expect_text("timeline-empty", "All caught up"));
}

}  // namespace
}  // namespace vozidero_e2e
