// Pages taller than the window scroll under the wheel: the last of sixty, and
// of two thousand, subscriptions is brought into view and unsubscribed with the
// pointer alone, an Unsubscribe leaves the page where it was, and a double click
// on one removes one feed, in lists of every length.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "input_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {
namespace {

namespace zp = zezi_persistence;

// Over the subscriptions page, clear of its controls.
constexpr WindowPoint page_middle{700, 500};
// The rows' pitch.
constexpr int kRowPitch = 54;
// The last row's Unsubscribe once the page is scrolled to its end: the page's
// margin (18) and half a row above the window's bottom edge.
constexpr WindowPoint last_unsubscribe{1204, 800 - 18 - kRowPitch / 2};
// The first row's Unsubscribe while the page is at its top.
constexpr int kFirstUnsubscribeY = 350;
// The part of the window the rows scroll through, below the address field and
// its blinking caret, and right of the sidebar (which shows its selected row
// when the page opens).
constexpr int kRowsTop = 300;
constexpr int kPageLeft = 240;

class Scrolling : public InputE2e {
protected:
    // The feeds, named in their order (the page lists them by title), at addresses of the loopback server.
    void prepare_home() override
    {
        std::string sql = "INSERT INTO feeds (id, feed_url, title, position) VALUES ";
        std::vector<zp::SqlValue> values;
        for (int i = 1; i <= feed_count; ++i) {
            const std::string url = feeds.server.url("/feed-" + std::to_string(i) + ".xml");
            urls.push_back(url);
            sql += i > 1 ? ", (?, ?, ?, ?)" : "(?, ?, ?, ?)";
            values.push_back(zp::SqlValue::Int(vozidero::feed_key(url)));
            values.push_back(zp::SqlValue::Text(url));
            const std::string number = std::to_string(i);
            values.push_back(zp::SqlValue::Text("Feed " + std::string(4 - number.size(), '0') + number));
            values.push_back(zp::SqlValue::Int(i));
        }
        store_execute(sql, std::move(values));
    }

    std::string unsubscribe_id(int feed) const
    {
        return "unsub-" + std::to_string(vozidero::feed_key(urls[static_cast<std::size_t>(feed - 1)]));
    }

    // The rows' part of the window as it shows now.
    std::optional<Picture> rows_picture()
    {
        auto picture = display().capture(window);
        if (!picture) {
            ADD_FAILURE() << picture.error();
            return std::nullopt;
        }
        Picture rows{picture->width - kPageLeft, picture->height - kRowsTop, {}};
        for (int y = kRowsTop; y < picture->height; ++y)
            for (int x = kPageLeft; x < picture->width; ++x) rows.pixels.push_back(picture->at(x, y));
        return rows;
    }

    // Waits until what shows differs from `from` and then holds still for three
    // looks in a row; what shows then (none when it never did).
    std::optional<Picture> wait_still(const Picture& from)
    {
        std::optional<Picture> shown = from;
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (still < 3 || *shown == from) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::optional<Picture> now = rows_picture();
            if (!now) return std::nullopt;
            still = *now == *shown ? still + 1 : 0;
            shown = std::move(now);
        }
        return shown;
    }

    // Turns the wheel over the page, once its rows are drawn and still as a person
    // sees them, and waits until the page has moved and come to rest; false when
    // it did not move.
    bool turn_wheel(int notches)
    {
        if (!wait_band_still(kRowsTop, 800)) return false;
        const std::optional<Picture> before = rows_picture();
        if (!before) return false;
        display().wheel(window, page_middle.x, page_middle.y, notches);
        return wait_still(*before).has_value();
    }

    // More than enough to go from one end of the page to the other: a notch
    // moves it by some 60 pixels.
    int notches_past_the_end() const { return feed_count * kRowPitch / 40; }

    int feed_count = 60;
    std::vector<std::string> urls;
};

class LongScrolling : public Scrolling {
protected:
    LongScrolling() { feed_count = 2000; }
};

TEST_F(Scrolling, TheLastOfSixtySubscriptionsIsReachedByTheWheelAndUnsubscribed)
{
    // The window shows and has settled, as a person sees it before a key: the
    // reader's pane has its size before the page opens in it.
    ASSERT_TRUE(wait_band_still(0, 800));
    // New Feed… shows the subscriptions page, its last row above the window's
    // bottom edge once scrolled to the end.
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(step(dv::AssertFocused{.id = "subscribe-url"}));
    ASSERT_TRUE(expect_text("feeds-count", "60 feeds"));
    screenshot("top");

    // The rows reach more than 2,400 pixels below the window's bottom.
    ASSERT_TRUE(turn_wheel(notches_past_the_end()));
    screenshot("end");
    click(last_unsubscribe);
    EXPECT_TRUE(expect_text("feeds-count", "59 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(60)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = unsubscribe_id(59)}));
    screenshot("unsubscribed");

    // Back to the top by the wheel, then to the end again by automation.
    ASSERT_TRUE(turn_wheel(-notches_past_the_end()));
    const std::optional<Picture> top = rows_picture();
    ASSERT_TRUE(top);
    ASSERT_TRUE(step(dv::ScrollTo{.id = "subscriptions-list", .edge = "bottom"}));
    ASSERT_TRUE(wait_still(*top));
    click(last_unsubscribe);
    EXPECT_TRUE(expect_text("feeds-count", "58 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(59)}));
}

// At the end of the page, the Unsubscribe of the third row from the bottom
// takes that row away and leaves the page at its end: the two rows below stay
// where they were, under the same buttons.
TEST_F(Scrolling, AnUnsubscribeNearTheEndLeavesThePageWhereItWas)
{
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(expect_text("feeds-count", "60 feeds"));
    ASSERT_TRUE(turn_wheel(notches_past_the_end()));
    screenshot("end");

    click({last_unsubscribe.x, last_unsubscribe.y - 2 * kRowPitch});
    EXPECT_TRUE(expect_text("feeds-count", "59 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(58)}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    screenshot("unsubscribed");
    click({last_unsubscribe.x, last_unsubscribe.y - kRowPitch});
    EXPECT_TRUE(expect_text("feeds-count", "58 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(59)})) << "the row below the one that went moved";
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    click(last_unsubscribe);
    EXPECT_TRUE(expect_text("feeds-count", "57 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(60)})) << "the last row moved";
}

// A person's double click on an Unsubscribe, under a window manager. GTK counts
// two presses as one double click within its double-click time, here long
// enough that the second press can come after the rows have closed up, as they
// do at once for a person.
class DoubleClicks : public Scrolling {
protected:
    void prepare_home() override
    {
        Scrolling::prepare_home();
        const auto settings = home.path() / ".config" / "gtk-4.0";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / "settings.ini") << "[Settings]\ngtk-double-click-time=30000\n";
    }

    // The subscriptions page at its top, as a person sees it once it has settled.
    void open_page()
    {
        ASSERT_NO_FATAL_FAILURE(start_window_manager());
        // The key goes once the window has settled, as a person sees it before a key.
        ASSERT_TRUE(wait_band_still(0, 800));
        ASSERT_TRUE(chord("ctrl+n"));
        ASSERT_TRUE(expect_text("feeds-count", feeds_text(feed_count)));
        ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    }

    // The page's count of `feeds`.
    static std::string feeds_text(int feeds)
    {
        const std::string thousands = feeds >= 1000 ? std::to_string(feeds / 1000) + "," : "";
        const std::string rest = std::to_string(feeds % 1000);
        return thousands + (feeds >= 1000 ? std::string(3 - rest.size(), '0') : "") + rest + " feeds";
    }
};

struct ListLength {
    const char* name;
    int feeds;
    bool at_end;  // the page scrolled to its end, the last row's button pressed; else the first row's
};

void PrintTo(const ListLength& length, std::ostream* out) { *out << length.name; }

class DoubleClicksInLists : public DoubleClicks, public ::testing::WithParamInterface<ListLength> {
protected:
    DoubleClicksInLists() { feed_count = GetParam().feeds; }
};

// A double click on one row's Unsubscribe removes that feed alone, in a list
// shorter than its page as at either end of a long one: its second press does
// not reach the button once it stands for the row that came under the pointer,
// whether it comes after the rows closed up or as quickly as a person's hand.
TEST_P(DoubleClicksInLists, ADoubleClickOnAnUnsubscribeRemovesOneFeed)
{
    const ListLength length = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_page());
    if (length.at_end) {
        ASSERT_TRUE(turn_wheel(notches_past_the_end()));
    }
    const WindowPoint button = length.at_end ? last_unsubscribe : WindowPoint{last_unsubscribe.x, kFirstUnsubscribeY};
    // The feed under the button after `removed` have gone: rows close up from
    // below, and at the end of a long page the rows above come down.
    const auto under = [&](int removed) { return length.at_end ? feed_count - removed : 1 + removed; };

    click(button);
    ASSERT_TRUE(expect_text("feeds-count", feeds_text(feed_count - 1)));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(under(0))}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    click(button);
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    screenshot("double-clicked");
    EXPECT_TRUE(expect_text("feeds-count", feeds_text(feed_count - 1)));
    EXPECT_TRUE(step(dv::WaitFor{.id = unsubscribe_id(under(1))})) << "the second press removed the row that moved";

    // A quick double click, after a press beside the button has begun a new sequence.
    click({page_middle.x, button.y});
    click(button);
    click(button);
    ASSERT_TRUE(expect_text("feeds-count", feeds_text(feed_count - 2)));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    screenshot("quick-double-click");
    EXPECT_TRUE(expect_text("feeds-count", feeds_text(feed_count - 2)));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(under(1))}));
    EXPECT_TRUE(step(dv::WaitFor{.id = unsubscribe_id(under(2))})) << "the second press removed the row that moved";
}

INSTANTIATE_TEST_SUITE_P(Lengths, DoubleClicksInLists,
                         ::testing::Values(ListLength{"ShorterThanThePage", 3, false},
                                           ListLength{"TopOfALongList", 2000, false},
                                           ListLength{"EndOfALongList", 2000, true}),
                         [](const ::testing::TestParamInfo<ListLength>& info) { return std::string(info.param.name); });

class LongDoubleClicks : public DoubleClicks {
protected:
    LongDoubleClicks() { feed_count = 2000; }
};

// The list scrolls by itself between the two presses of a double click: the
// second lands on another row's button and removes nothing.
TEST_F(LongDoubleClicks, ASecondPressAfterTheListScrolledRemovesNothing)
{
    ASSERT_NO_FATAL_FAILURE(open_page());
    const WindowPoint button{last_unsubscribe.x, kFirstUnsubscribeY};
    click(button);
    ASSERT_TRUE(expect_text("feeds-count", "1,999 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(1)}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    const std::optional<Picture> top = rows_picture();
    ASSERT_TRUE(top);
    ASSERT_TRUE(step(dv::ScrollTo{.id = "subscriptions-list", .edge = "bottom"}));
    ASSERT_TRUE(wait_still(*top));
    click(button);
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(wait_band_still(kRowsTop, 800));
    screenshot("scrolled-then-pressed");
    EXPECT_TRUE(expect_text("feeds-count", "1,999 feeds"));
}

// Two thousand rows: the page opens and scrolls to its last row under the
// wheel, whose Unsubscribe takes that row away.
TEST_F(LongScrolling, TheLastOfTwoThousandSubscriptionsIsReachedByTheWheelAndUnsubscribed)
{
    ASSERT_TRUE(chord("ctrl+n"));
    ASSERT_TRUE(expect_text("feeds-count", "2,000 feeds"));
    ASSERT_TRUE(turn_wheel(notches_past_the_end()));
    screenshot("end");
    click(last_unsubscribe);
    EXPECT_TRUE(expect_text("feeds-count", "1,999 feeds"));
    EXPECT_TRUE(step(dv::AssertMissing{.id = unsubscribe_id(2000)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = unsubscribe_id(1999)}));
}

}  // namespace
}  // namespace vozidero_e2e
