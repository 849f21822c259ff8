// Every item of the menu bar that has a shortcut, fired by its key chord as a
// person presses it, and what the item does, read from the program's state.
#include <filesystem>
#include <fstream>
#include <functional>

#include "input_fixture.hpp"

namespace vozidero_e2e {
namespace {

class Shortcuts : public InputE2e {
protected:
    void SetUp() override
    {
        add_browser_stand_in();
        InputE2e::SetUp();
    }
};

TEST_F(Shortcuts, EveryShortcutOfTheMenuBarDoesWhatItsItemDoes)
{
    // New Feed… (Ctrl+N) is how the feeds come in: it focuses the address field.
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const auto& rss = feeds.rss;
    const auto& atom = feeds.atom;
    int requests = 0;
    const auto dialog_shown_and_dismissed = [&] {
        // The program's own dialog, in a window of its own; no other window (the
        // toolkit's debugger) came with it.
        const XWindowId dialog = wait_for_dialog();
        EXPECT_NE(dialog, 0u);
        EXPECT_TRUE(step(dv::AssertPresented{}));
        EXPECT_EQ(windows().size(), 2u);
        if (dialog != 0) capture("dialog", dialog);
        EXPECT_TRUE(chord("Escape"));
        EXPECT_TRUE(wait_for_main_alone());
    };

    struct Case {
        const char* item;
        const char* chord;
        std::function<void()> before;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"Today", "ctrl+1",
         [&] {
             // Away from the address field, which keeps Ctrl+2 to itself.
             ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
             ASSERT_TRUE(expect_text("scope-title", "All Articles"));
         },
         [&] { EXPECT_TRUE(expect_text("scope-title", "Today")); }},
        {"All Unread", "ctrl+2", {}, [&] { EXPECT_TRUE(expect_text("scope-title", "All Unread")); }},
        {"Starred", "ctrl+3", {},
         [&] {
             EXPECT_TRUE(expect_text("scope-title", "Starred"));
             EXPECT_TRUE(step(dv::AssertVisible{.id = "timeline-empty"}));
         }},
        {"New Feed\u2026", "ctrl+n", {},
         [&] {
             EXPECT_TRUE(step(dv::AssertRoute{.route = "subscriptions"}));
             EXPECT_TRUE(step(dv::AssertFocused{.id = "subscribe-url"}));
         }},
        {"Refresh", "ctrl+r", [&] { requests = feeds.requests_for(feeds.failing_path); },
         [&] { EXPECT_TRUE(eventually([&] { return feeds.requests_for(feeds.failing_path) > requests; })); }},
        {"Refresh Feed", "ctrl+shift+r",
         [&] {
             ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
             ASSERT_TRUE(expect_text("scope-title", rss.title));
             requests = feeds.requests_for(rss.path);
         },
         [&] { EXPECT_TRUE(eventually([&] { return feeds.requests_for(rss.path) > requests; })); }},
        {"Next Unread", "ctrl+slash", {},
         [&] {
             EXPECT_TRUE(expect_page(reader_title, rss.entries[0].title));
             EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)}));
         }},
        {"Mark as Unread", "ctrl+u", {}, [&] { EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(rss, 0)})); }},
        {"Mark as Read", "ctrl+shift+u", {}, [&] { EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(rss, 0)})); }},
        {"Mark as Starred", "ctrl+shift+l", {},
         [&] {
             // Go ▸ Starred (Ctrl+3) shows it.
             EXPECT_TRUE(chord("ctrl+3"));
             EXPECT_TRUE(expect_text("scope-title", "Starred"));
             EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
         }},
        {"Mark as Unstarred", "ctrl+l", [&] { ASSERT_TRUE(open_row(0, rss.entries[0].title)); },
         [&] { EXPECT_TRUE(step(dv::WaitFor{.id = "timeline-empty"})); }},
        {"Tag Article\u2026", "ctrl+t",
         [&] {
             ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
             ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1)}));
             ASSERT_TRUE(open_row(1, rss.entries[1].title));
         },
         [&] {
             ASSERT_NE(wait_for_dialog(), 0u);
             EXPECT_TRUE(step(dv::AssertPresented{}));
             EXPECT_TRUE(type("harbour-watch"));
             EXPECT_TRUE(chord("Return"));
             ASSERT_TRUE(wait_for_main_alone());
             // The tag's row comes after the feeds, under a heading of its own. It
             // is added once the tag is written: a person clicks it once it shows.
             const WindowPoint tag_row = sidebar_row(7, 2);
             ASSERT_TRUE(step(dv::WaitIdle{}));
             ASSERT_TRUE(wait_band_still(tag_row.y - 40, tag_row.y + 20));
             ASSERT_TRUE(select_row(tag_row, tag_route("harbour-watch")));
             EXPECT_TRUE(expect_text("scope-title", "harbour-watch"));
             EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 1)}));
             EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
         }},
        {"Open in Browser", "ctrl+Return", [&] { ASSERT_TRUE(open_row(0, rss.entries[1].title)); },
         [&] {
             EXPECT_TRUE(eventually([&] { return std::filesystem::exists(opened); }));
             EXPECT_EQ(file_text(opened), feeds.entry_url(rss, 1));
         }},
        {"Mark All as Read", "ctrl+k",
         [&] {
             ASSERT_TRUE(chord("ctrl+2"));
             ASSERT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
         },
         [&] { EXPECT_TRUE(expect_text("timeline-empty", "All caught up")); }},
        {"Import Subscriptions\u2026", "ctrl+shift+i", {}, dialog_shown_and_dismissed},
        {"Export Subscriptions\u2026", "ctrl+shift+e", {}, dialog_shown_and_dismissed},
        {"New Folder\u2026", "ctrl+shift+n", {}, dialog_shown_and_dismissed},
        {"New Window", "ctrl+alt+n", {},
         [&] {
             // A person waits for the new window to show the program, drawn and
             // still: its window is there before its content is made.
             ASSERT_TRUE(wait_for_windows(2));
             for (const XWindowId shown : windows()) {
                 if (shown != window) {
                     EXPECT_TRUE(wait_band_still(0, 600, shown));
                 }
             }
             EXPECT_TRUE(step(dv::WaitFor{.id = "scope-title"}));
         }},
        {"Close", "ctrl+w",
         [&] {
             for (const XWindowId shown : windows()) {
                 if (shown != window) {
                     ASSERT_TRUE(focus(shown));
                 }
             }
         },
         [&] {
             EXPECT_TRUE(wait_for_main_alone());
             EXPECT_TRUE(running());
         }},
        // The Edit menu's items act on the focused text: here the search field,
        // whose text filters the timeline.
        {"Select All", "ctrl+a",
         [&] {
             ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
             ASSERT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)}));
             click(search_field);
             ASSERT_TRUE(type("blossom"));
             ASSERT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
         },
         {}},
        {"Cut", "ctrl+x", {}, [&] { EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)})); }},
        {"Paste", "ctrl+v", {},
         [&] {
             EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)}));
             EXPECT_TRUE(step(dv::WaitFor{.id = row_id(atom, 0)}));
         }},
        {"Undo", "ctrl+z", {}, [&] { EXPECT_TRUE(step(dv::WaitFor{.id = row_id(rss, 0)})); }},
        {"Redo", "ctrl+y", {}, [&] { EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(rss, 0)})); }},
        {"Copy", "ctrl+c", [&] { ASSERT_TRUE(chord("ctrl+a")); },
         [&] {
             // The copy pasted after the text doubles it, which no title holds.
             ASSERT_TRUE(chord("End"));
             ASSERT_TRUE(chord("ctrl+v"));
             EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(atom, 0)}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.item << " (" << c.chord << ")");
        if (c.before) c.before();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(chord(c.chord));
        if (c.check) c.check();
        if (HasFailure()) {
            capture("failed", window);
            return;
        }
    }
    capture("done", window);
}

}  // namespace
}  // namespace vozidero_e2e
