// The subscriptions page's rows have a fixed height: a feed's title, however
// long, keeps to one line in its row (ending in an ellipsis), so the address
// below it stays where it is in every row.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {
namespace {

namespace zp = zezi_persistence;

// The list's first row in the window, below the page's lines, and the rows'
// pitch; the rows' text lies left of their buttons.
constexpr int kFeedRowsTop = 323;
constexpr int kFeedRowPitch = 54;
constexpr int kFeedTextLeft = 250;
constexpr int kFeedTextRight = 1100;

class SubscriptionRows : public E2e {
protected:
    // A feed with a short title, then one whose title is the same words many
    // times over (the page lists feeds by title), so that both rows' text has
    // the same letters and differs only in length.
    void prepare_home() override
    {
        std::string long_title;
        for (int i = 0; i < 30; ++i) long_title += "Harbour news ";
        long_title.pop_back();
        const std::string titles[] = {"Harbour news", long_title};
        std::vector<zp::SqlValue> values;
        for (int i = 0; i < 2; ++i) {
            const std::string url = feeds.server.url("/feed-" + std::to_string(i + 1) + ".xml");
            urls.push_back(url);
            values.push_back(zp::SqlValue::Int(vozidero::feed_key(url)));
            values.push_back(zp::SqlValue::Text(url));
            values.push_back(zp::SqlValue::Text(titles[i]));
            values.push_back(zp::SqlValue::Int(i + 1));
        }
        store_execute("INSERT INTO feeds (id, feed_url, title, position) VALUES (?, ?, ?, ?), (?, ?, ?, ?)",
                      std::move(values));
    }

    // Which rows of pixels of the list's row `index` hold text ('#') and which
    // do not ('.'), from the row's top down: the shape of its lines.
    static std::string inked_lines(const Picture& picture, int index)
    {
        std::string inked;
        const int top = kFeedRowsTop + kFeedRowPitch * index;
        for (int y = top; y < top + kFeedRowPitch && y < picture.height; ++y) {
            bool ink = false;
            for (int x = kFeedTextLeft; x < kFeedTextRight && x < picture.width && !ink; ++x) {
                const std::uint32_t p = picture.at(x, y);
                ink = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 600;
            }
            inked += ink ? '#' : '.';
        }
        return inked;
    }

    std::vector<std::string> urls;
};

TEST_F(SubscriptionRows, ALongTitleKeepsToOneLineInItsRow)
{
    ASSERT_TRUE(step(dv::Navigate{.route = "subscriptions"}));
    ASSERT_TRUE(expect_text("feeds-count", "2 feeds"));
    for (const std::string& url : urls)
        ASSERT_TRUE(step(dv::WaitFor{.id = "unsub-" + std::to_string(vozidero::feed_key(url))}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(wait_for_windows(1));
    const XWindowId window = windows().front();

    // The rows as drawn once they hold still.
    std::optional<Picture> shown;
    for (int still = 0; still < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = display().capture(window);
        ASSERT_TRUE(now) << now.error();
        still = shown && *now == *shown ? still + 1 : 0;
        shown = std::move(*now);
    }
    screenshot("rows");
    const std::string short_row = inked_lines(*shown, 0);
    ASSERT_NE(short_row.find('#'), std::string::npos) << "no text where the first row should be";
    EXPECT_EQ(inked_lines(*shown, 1), short_row) << "the long title's row has lines of text where the short one's has none";
}

}  // namespace
}  // namespace vozidero_e2e
