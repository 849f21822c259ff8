// The menus and their shortcuts follow the window in use, under a window manager
// that gives the focus where a person clicks: a second window's page no longer
// decides what Ctrl+K does in the first once that one is in use again. And New
// Feed… (Ctrl+N) leaves the keyboard in the address field, also after a menu was
// closed with Escape. With the first window closed, the second one carries on.
// A feed one window unsubscribes turns the window that showed it to Today.
// Closing a window while changes could not be written asks only for the last
// window, whichever it is, and the question dismissed keeps it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {

namespace {

// On the window manager's title bar above the window's content, near its left
// end (the manager places a second window to the right of the first): a click
// there only gives the window the focus.
constexpr WindowPoint title_bar{200, -10};
// The sidebar's Settings row with the three feeds and no tag (no Tags heading).
constexpr WindowPoint settings_row = sidebar_row(8, 1);
// The first feed's row.
constexpr WindowPoint feed_row = sidebar_row(4, 1);
// The first feed's Unsubscribe on the subscriptions page.
constexpr WindowPoint first_unsubscribe{1204, 350};

class WindowInUse : public InputE2e {
protected:
    void SetUp() override
    {
        InputE2e::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(start_window_manager());
    }

    // Clicks the window's title bar and waits until the manager has given it the
    // focus; a person whose click did not bring the window forward clicks again
    // (after the manager's double-click time, so as not to maximise it).
    bool focus_by_click(XWindowId target)
    {
        for (int click = 0; click < 3; ++click) {
            display().click(target, title_bar.x, title_bar.y);
            if (eventually([&] { return display().has_focus(target); }, patience_secs / 3)) return true;
        }
        ADD_FAILURE() << "clicks on the title bar do not focus the window";
        return false;
    }

    // File ▸ New Window (Ctrl+Alt+N): the window the manager maps and focuses,
    // once it is framed, drawn and still, and focused; 0 when none came.
    XWindowId open_second_window()
    {
        if (!chord("ctrl+alt+n") || !wait_for_windows(2)) return 0;
        for (const XWindowId shown : windows())
            if (shown != window) {
                if (!eventually([&] { return display().framed(shown); }) || !wait_band_still(0, 600, shown) ||
                    !focus(shown))
                    return 0;
                return shown;
            }
        return 0;
    }
    // A click in the second window.
    void click_in(XWindowId other, WindowPoint at) { display().click(other, at.x, at.y); }

    // Ctrl+W in the program's one window `last` while a change waits: the question
    // shows over it, focused, and the program says it presents it; 0 when not.
    XWindowId close_asks(XWindowId last)
    {
        if (!chord("ctrl+w") || !wait_for_windows(2)) return 0;
        for (const XWindowId shown : windows())
            if (shown != last) {
                if (!step(dv::AssertPresented{.title = "Your Changes Are Not Saved"}) || !focus(shown)) return 0;
                return shown;
            }
        return 0;
    }
    // The question has gone, and the window with the change still waiting stays.
    void expect_kept(XWindowId last)
    {
        ASSERT_TRUE(wait_for_windows(1));
        EXPECT_EQ(windows(), std::vector<XWindowId>{last});
        ASSERT_TRUE(running());
        EXPECT_TRUE(step(dv::WaitFor{.id = "notice-store"})) << "the change is no longer waiting";
        ASSERT_TRUE(focus(last));
    }

    // The first feed subscribed and its three articles listed, all unread.
    void list_first_feed()
    {
        ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
        ASSERT_TRUE(select_row(feed_row, feed_route(feeds.rss_url())));
        for (std::size_t row = 0; row < feeds.rss.entries.size(); ++row)
            ASSERT_TRUE(step(dv::WaitFor{.id = dot_id(feeds.rss, row), .timeout_secs = 30}));
    }
    // Whether the first feed's articles show unread (in either window).
    void expect_feed_unread(bool unread)
    {
        for (std::size_t row = 0; row < feeds.rss.entries.size(); ++row) {
            SCOPED_TRACE(row);
            if (unread)
                EXPECT_TRUE(step(dv::WaitFor{.id = dot_id(feeds.rss, row)}));
            else
                EXPECT_TRUE(step(dv::AssertMissing{.id = dot_id(feeds.rss, row)}));
        }
    }
};

TEST_F(WindowInUse, AfterASecondWindowOnSettingsClosesCtrlKMarksTheFirstWindowsFeed)
{
    ASSERT_NO_FATAL_FAILURE(list_first_feed());

    // A second window turns to Settings and is closed with Ctrl+W.
    const XWindowId second = open_second_window();
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(step(dv::WaitFor{.id = "scope-title"}));
    click_in(second, settings_row);
    ASSERT_TRUE(step(dv::WaitFor{.id = "retention-picker"}));
    capture("second-on-settings", second);
    ASSERT_TRUE(chord("ctrl+w"));
    ASSERT_TRUE(wait_for_windows(1));

    // Back in the first window, which shows the feed's list, Ctrl+K marks it read.
    ASSERT_TRUE(focus_by_click(window));
    ASSERT_TRUE(chord("ctrl+k"));
    expect_feed_unread(false);
    screenshot("first-after-ctrl-k");
}

TEST_F(WindowInUse, WithTheFirstWindowOnSettingsCtrlKThereLeavesTheFeedItShowedBefore)
{
    ASSERT_NO_FATAL_FAILURE(list_first_feed());
    ASSERT_TRUE(select_row(settings_row, "settings"));
    ASSERT_TRUE(step(dv::WaitFor{.id = "retention-picker"}));

    // A second window opens on Today, a list.
    const XWindowId second = open_second_window();
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(expect_text("scope-title", "Today"));
    capture("second-on-today", second);

    // Back in the first window, still on Settings, Ctrl+K has nothing to act on.
    ASSERT_TRUE(focus_by_click(window));
    ASSERT_TRUE(chord("ctrl+k"));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    screenshot("first-on-settings");
    // With the second window closed from its frame, the first window's feed list
    // shows the feed unread.
    ASSERT_TRUE(close_window(second));
    ASSERT_TRUE(wait_for_windows(1));
    ASSERT_TRUE(focus_by_click(window));
    ASSERT_TRUE(select_row(feed_row, feed_route(feeds.rss_url())));
    expect_feed_unread(true);
    // Where it shows, Ctrl+K reads it.
    ASSERT_TRUE(chord("ctrl+k"));
    expect_feed_unread(false);
}

// A menu command that turns a page turns the page of the window in use. The
// route is read across both windows: the first window's part, then the second's.
TEST_F(WindowInUse, NewFeedAndGoShortcutsTurnTheWindowInUseAndLeaveTheOther)
{
    const XWindowId second = open_second_window();
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(expect_text("scope-title", "Today"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = "today/today"}));

    const struct {
        const char* chord;
        const char* route;
    } in_second[] = {{"ctrl+n", "today/subscriptions"}, {"ctrl+1", "today/today"}},
      in_first[] = {{"ctrl+n", "subscriptions/today"}, {"ctrl+3", "starred/today"},
                    {"ctrl+n", "subscriptions/today"}, {"ctrl+1", "today/today"}};
    // The new window has the focus.
    for (const auto& c : in_second) {
        SCOPED_TRACE(std::string("second window, ") + c.chord);
        ASSERT_TRUE(chord(c.chord));
        EXPECT_TRUE(step(dv::AssertRoute{.route = c.route}));
        // A person's next key comes once the page has turned.
        ASSERT_TRUE(step(dv::WaitIdle{}));
    }
    ASSERT_TRUE(focus_by_click(window));
    for (const auto& c : in_first) {
        SCOPED_TRACE(std::string("first window, ") + c.chord);
        ASSERT_TRUE(chord(c.chord));
        EXPECT_TRUE(step(dv::AssertRoute{.route = c.route}));
        // A person's next key comes once the page has turned.
        ASSERT_TRUE(step(dv::WaitIdle{}));
    }
}

// The first window closed while a later one stays: the later window goes on as
// the program's window (its lists fill, Ctrl+W closes it), and closing it ends
// the program.
TEST_F(WindowInUse, AfterTheFirstWindowClosesTheSecondListsAFeedAndCtrlWEndsTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
    const XWindowId second = open_second_window();
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(step(dv::WaitFor{.id = "scope-title"}));

    ASSERT_TRUE(focus_by_click(window));
    ASSERT_TRUE(chord("ctrl+w"));
    ASSERT_TRUE(wait_for_windows(1));
    ASSERT_TRUE(running());

    ASSERT_TRUE(focus_by_click(second));
    click_in(second, feed_row);
    ASSERT_TRUE(step(dv::AssertRoute{.route = feed_route(feeds.rss_url())}));
    for (std::size_t row = 0; row < feeds.rss.entries.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, row), .timeout_secs = 30}));
    }
    capture("second-lists-the-feed", second);

    ASSERT_TRUE(chord("ctrl+w"));
    EXPECT_EQ(wait_exit(30), 0);
}

// A menu opened with a click and closed with Escape leaves the pointer resting on
// the menu bar, where an item that appears under it takes the keyboard focus. New
// Feed… (Ctrl+N) leaves the keyboard in the address field all the same: once the
// page has settled, each typed address and Return subscribe, and no menu opens.
TEST_F(WindowInUse, AfterAMenuClosedWithEscapeCtrlNTakesTheTypedAddress)
{
    const std::size_t closed = display().popups_shown();
    ASSERT_TRUE(open_menu(file_menu));
    ASSERT_TRUE(chord("Escape"));
    ASSERT_TRUE(eventually([&] { return display().popups_shown() == closed; }));
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = "subscriptions"}));
    // A person looks before typing: the menu bar, the toolbar and the page's title
    // are drawn and still (below them the field's caret blinks).
    ASSERT_TRUE(wait_band_still(0, 100));
    screenshot("page-shown");
    // Two feeds in a row: after the first the keyboard is still in the field.
    const struct {
        std::string url;
        const char* count;
    } feeds_typed[] = {{feeds.rss_url(), "1 feeds"}, {feeds.atom_url(), "2 feeds"}};
    for (const auto& feed : feeds_typed) {
        SCOPED_TRACE(feed.url);
        EXPECT_TRUE(step(dv::AssertFocused{.id = "subscribe-url"}));
        ASSERT_TRUE(type(feed.url));
        ASSERT_TRUE(chord("Return"));
        EXPECT_TRUE(expect_text("feeds-count", feed.count));
        EXPECT_TRUE(step(dv::WaitIdle{}));
        EXPECT_EQ(display().popups_shown(), closed);
    }
    screenshot("subscribed");
}

// The first window lists the first feed, which the second window unsubscribes on
// its Subscriptions page: the first window turns to Today and lists Today's
// articles. After Ctrl+Z in the second window the feed is back, and the first
// window's sidebar, header and list still say Today.
TEST_F(WindowInUse, AFeedUnsubscribedInTheSecondWindowTurnsTheFirstToTodayWithItsArticles)
{
    ASSERT_NO_FATAL_FAILURE(list_first_feed());
    const XWindowId second = open_second_window();
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(focus(second));
    // The second window lists no article of its own: Starred, then its Subscriptions page.
    ASSERT_TRUE(chord("ctrl+3"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = feed_route(feeds.rss_url()) + "/starred"}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(step(dv::AssertRoute{.route = feed_route(feeds.rss_url()) + "/subscriptions"}));
    ASSERT_TRUE(step(dv::WaitFor{.id = "unsub-" + std::to_string(vozidero::feed_key(feeds.rss_url()))}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    capture("second-on-subscriptions", second);
    ASSERT_TRUE(wait_band_still(0, 600, second));
    click_in(second, first_unsubscribe);
    ASSERT_TRUE(expect_text("feeds-count", "2 feeds"));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    // Today in the first window: the second feed's article of today, none of the first feed's.
    const auto lists_today = [&] {
        EXPECT_TRUE(step(dv::AssertRoute{.route = "today/subscriptions"}));
        EXPECT_TRUE(expect_text("scope-title", "Today"));
        EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.atom, 0)}));
        EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(feeds.atom, 1)}));
    };
    lists_today();
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(feeds.rss, 0)}));
    screenshot("first-after-unsubscribe");

    ASSERT_TRUE(chord("ctrl+z"));
    ASSERT_TRUE(expect_text("feeds-count", "3 feeds"));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    lists_today();
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, 0)}));
    EXPECT_TRUE(step(dv::AssertMissing{.id = row_id(feeds.rss, 2)})) << "the first window lists the feed, not Today";
    screenshot("first-after-undo");
}

// While a change cannot be written (another program holds the library's write
// lock), closing a window beside another asks nothing, whichever was opened
// first: a later window, then the first one. Ctrl+W in the window left asks, over
// it; Escape, the question's own close (as a window manager closes it) and Keep
// Open (Return) each keep the window and the change; Close Anyway (Tab, Return)
// ends the program.
TEST_F(WindowInUse, OnlyTheLastWindowWhicheverItIsAsksBeforeItsChangesAreLost)
{
    ASSERT_NO_FATAL_FAILURE(list_first_feed());
    ASSERT_NO_FATAL_FAILURE(hold_write_lock());
    // Opening the first article marks it read: a write that fails.
    ASSERT_TRUE(open_row(0, feeds.rss.entries[0].title));
    ASSERT_TRUE(step(dv::WaitFor{.id = "notice-store", .timeout_secs = 60}));

    // Ctrl+W in the window in use leaves `left` alone, and nothing is asked.
    const auto closes_without_asking = [&](XWindowId left) {
        ASSERT_TRUE(chord("ctrl+w"));
        ASSERT_TRUE(wait_for_windows(1));
        EXPECT_EQ(windows(), std::vector<XWindowId>{left});
        ASSERT_TRUE(running());
        ASSERT_TRUE(step(dv::WaitIdle{}));
        const auto presented = await_step(dv::AssertPresented{}, 1);
        EXPECT_TRUE(presented && !presented->ok) << "closing a window beside another asked";
    };
    {
        SCOPED_TRACE("a later window closed beside the first");
        const XWindowId later = open_second_window();
        ASSERT_NE(later, 0u);
        ASSERT_NO_FATAL_FAILURE(closes_without_asking(window));
    }
    XWindowId last = 0;
    {
        SCOPED_TRACE("the first window closed beside a later one");
        last = open_second_window();
        ASSERT_NE(last, 0u);
        ASSERT_TRUE(focus_by_click(window));
        ASSERT_NO_FATAL_FAILURE(closes_without_asking(last));
        ASSERT_TRUE(focus_by_click(last));
    }

    const struct {
        const char* what;
        const char* shot;
        std::function<bool(XWindowId)> dismiss;
    } kept[] = {
        {"Escape", "question-escape", [&](XWindowId) { return chord("Escape"); }},
        {"the question's own close", "question-own-close", [&](XWindowId question) { return close_window(question); }},
        {"Keep Open", "question-keep-open", [&](XWindowId) { return chord("Return"); }},
    };
    for (const auto& way : kept) {
        SCOPED_TRACE(way.what);
        const XWindowId question = close_asks(last);
        ASSERT_NE(question, 0u) << "closing the last window did not ask";
        capture(way.shot, question);
        ASSERT_TRUE(way.dismiss(question));
        ASSERT_NO_FATAL_FAILURE(expect_kept(last));
    }
    const XWindowId question = close_asks(last);
    ASSERT_NE(question, 0u);
    ASSERT_TRUE(chord("Tab"));
    ASSERT_TRUE(chord("Return"));
    EXPECT_EQ(wait_exit(30), 0);
}

}  // namespace
}  // namespace vozidero_e2e
