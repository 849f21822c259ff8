// Reading from the keyboard: a click on a timeline row gives the list the keys,
// which then move between articles; the focus stays where the person left it
// through toolbar clicks and the Tag prompt. Undo and Redo reach the library's
// history outside text fields and stay a text field's own inside one.
#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

using ReadingKeys = InputE2e;

TEST_F(ReadingKeys, AfterARowClickTheKeysMoveBetweenArticles)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    const struct {
        const char* key;
        std::size_t article;
    } moves[] = {
        {"Down", 1}, {"Down", 2}, {"Up", 1}, {"Home", 0}, {"End", 2}, {"Page_Up", 0}, {"Page_Down", 2}, {"Up", 1},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        EXPECT_TRUE(key_opens(move.key, move.article));
    }
    // Opening by key reads the article, as a click does.
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(feeds.rss, 2)}));
    screenshot("moved");
}

TEST_F(ReadingKeys, ToolbarClicksLeaveTheKeysWithTheList)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    const auto& rss = feeds.rss;
    // The toolbar's buttons, right of the search field.
    const struct {
        const char* name;
        WindowPoint at;
    } buttons[] = {
        {"Refresh", {640, 45}},
        {"Mark as Starred", {1048, 45}},
        {"Toggle Read/Unread", {1200, 45}},
    };
    std::size_t article = 0;
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.name);
        click(button.at);
        // Letters typed then go nowhere: no search filters the list away.
        ASSERT_TRUE(type("qq"));
        article = (article + 1) % rss.entries.size();
        EXPECT_TRUE(key_opens(article == 0 ? "Home" : "Down", article));
        for (std::size_t row = 0; row < rss.entries.size(); ++row) EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, row)}));
    }
    screenshot("after-toolbar");
    // The clicks did their work: the starred article shows under Starred.
    ASSERT_TRUE(chord("ctrl+3"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1)}));
}

TEST_F(ReadingKeys, TheTagPromptGivesTheFocusBack)
{
    ASSERT_NO_FATAL_FAILURE(open_first_article());
    // Answered with Enter, and dismissed with Escape: either way the list has the keys again.
    for (const char* answer : {"Return", "Escape"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(chord("ctrl+t"));
        ASSERT_NE(wait_for_dialog(), 0u);
        ASSERT_TRUE(type("harbour-watch"));
        ASSERT_TRUE(chord(answer));
        ASSERT_TRUE(wait_for_main_alone());
        ASSERT_TRUE(type("qq"));
        EXPECT_TRUE(key_opens("Down", 1));
        EXPECT_TRUE(key_opens("Up", 0));
    }
}

TEST_F(ReadingKeys, UndoAndRedoOutsideTextFieldsReachTheLibrary)
{
    ASSERT_NO_FATAL_FAILURE(list_all_articles());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;

    // Mark All as Read, then Undo: the articles are unread again; Redo reads them again.
    ASSERT_TRUE(chord("ctrl+k"));
    ASSERT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    ASSERT_TRUE(chord("ctrl+z"));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(atom, 0)}));
    ASSERT_TRUE(chord("ctrl+y"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(atom, 0)}));

    // In the search field Ctrl+Z takes back the typing, not the marking.
    ASSERT_TRUE(step(dv::WaitIdle{}));
    click(search_field);
    ASSERT_TRUE(chord("ctrl+a"));
    ASSERT_TRUE(type("blossom"));
    ASSERT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
    ASSERT_TRUE(chord("ctrl+z"));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
    // So does Edit ▸ Redo there: the typing comes back.
    ASSERT_TRUE(open_menu(edit_menu));
    ASSERT_TRUE(choose(1));  // Undo, Redo, —, Cut, …
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(atom, 0)}));

    // With the list focused (a click below its rows), Edit ▸ Undo takes back the marking.
    click({420, 700});
    ASSERT_TRUE(open_menu(edit_menu));
    ASSERT_TRUE(choose(0));
    EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(atom, 0)}));
    screenshot("undone");
}

}  // namespace
}  // namespace vozidero_e2e
