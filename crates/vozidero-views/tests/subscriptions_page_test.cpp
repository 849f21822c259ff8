// The subscriptions page on the recording back end: blank and padded addresses,
// the feed rows with their ids and colours, unsubscribing, the count and status
// lines and the focus request.

#include "views_support.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_core/tree_driver.hpp"

namespace vozidero_views::test {
namespace {

using vozidero_app::PaletteColour;

// Drives the subscriptions page through the recording back end: each case builds the page in a
// view environment, sends events to nodes found by id, then reads back node texts, recorded native
// calls and the library's signals. Members initialise in declaration order, so the focus state is
// provided before the page is built, and the list binding is fetched only once the build has
// registered it. Feed rows are not in the tree until realise() plays the native list's part, so a
// case calls it before it expects a row. Store::Open cases subscribe through the store, while
// Store::Closed cases set the signals by hand.
struct Page {
    ViewEnv& env;
    vozidero_app::SubscribeFocus focus = vozidero_app::provide_subscribe_focus();
    NodeKey page = env.build(subscriptions_page());
    // Both at(0) and the cast throw if the build registered no list or one of another type, so a
    // Page never exists without its binding.
    std::shared_ptr<zezi::ListBinding> binding =
        std::any_cast<std::shared_ptr<zezi::ListBinding>>(env.ft.fake.list_bindings.at(0));
    // How many rows the last realise() handed out; the next call compares it with the new count to
    // find rows that fell off the end.
    std::uint64_t realised = 0;

    // Shows every row as the native list does once they are in view, and lets
    // the rows past the end go.
    void realise()
    {
        // Settles first so that a change to the feeds has reached the binding before its rows are
        // counted.
        env.settle();
        const std::uint64_t count = binding->row_count();
        // With two rows realised and one left, count is 1 and row 1 is parked. When the list has
        // grown or kept its length, the loop does nothing.
        for (std::uint64_t row = count; row < realised; ++row) binding->park_row(row);
        // Rows that were realised before are realised again, each into a new root view, so a row
        // index that now holds another feed shows that feed.
        for (std::uint64_t row = 0; row < count; ++row) binding->realise_row(row, env.ft.fake.make_root_view());
        realised = count;
        env.settle();
    }

    void type(std::string text) { env.send(env.get("subscribe-url"), zezi::ev::TextChanged{std::move(text)}); }
    void press(std::string_view id) { env.send(env.get(id), zezi::ev::Click{}); }
    std::string field() { return env.text("subscribe-url"); }
};

vozidero::FeedRow feed_row(std::int64_t key, std::string title, bool failing)
{
    vozidero::FeedRow feed;
    feed.key = key;
    feed.title = std::move(title);
    feed.feed_url = "https://" + std::to_string(key) + ".example/feed";
    feed.has_error = failing;
    return feed;
}

TEST(SubscriptionsPage, BlankAddressesStayAndPaddedOnesGoAsTyped)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        Page page{env};
        // The second blank ends in a no-break space, so a test for ASCII whitespace alone would
        // not be enough to turn it down.
        for (const char* blank : {"   ", "\t \u00A0"}) {
            SCOPED_TRACE(blank);
            page.type(blank);
            page.press("subscribe-add");
            EXPECT_EQ(page.field(), blank);
        }
        // A blank address is ignored without a word: no feed, no status text, and the field keeps
        // what was typed.
        EXPECT_TRUE(env.library.feed_list.get_untracked().empty());
        EXPECT_EQ(env.text("status"), "");
        EXPECT_EQ(env.text("feeds-count"), "0 feeds");

        // An asset address: the first fetch reads the program's files, not the network.
        page.type("  asset:demo/none.xml \t");
        page.press("subscribe-add");
        EXPECT_EQ(page.field(), "");
        // Here "none" is the feed's name, matching none.xml in the address, not a count.
        EXPECT_EQ(env.text("status"), "Subscribed to none");
        const auto feeds = env.library.feed_list.get_untracked();
        ASSERT_EQ(feeds.size(), 1u);
        // The field held two leading spaces and a trailing space and tab; the feed's address has
        // none of them.
        EXPECT_EQ(feeds[0].feed_url, "asset:demo/none.xml");
        EXPECT_EQ(env.text("feeds-count"), "1 feeds");
        page.realise();
        // The button's id carries the feed's key, so it is built from the list and not written
        // out.
        const std::string row_id = "unsub-" + std::to_string(feeds[0].key);
        ASSERT_TRUE(env.find(row_id));

        // Unsubscribing removes the feed and its row at once.
        page.press(row_id);
        EXPECT_TRUE(env.library.feed_list.get_untracked().empty());
        // The count has dropped from 1 to 0, so this parks row 0; without it the old row's button
        // could still be found.
        page.realise();
        EXPECT_FALSE(env.find(row_id));
        EXPECT_EQ(env.text("feeds-count"), "0 feeds");
    });
}

TEST(SubscriptionsPage, EnterInTheAddressFieldSubscribes)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        Page page{env};
        page.type("asset:demo/none.xml");
        // Submit takes the button's place, and the outcome must match a press: the field cleared,
        // the status set and one feed added.
        env.send(env.get("subscribe-url"), zezi::ev::Submit{});
        EXPECT_EQ(page.field(), "");
        EXPECT_EQ(env.text("status"), "Subscribed to none");
        ASSERT_EQ(env.library.feed_list.get_untracked().size(), 1u);
    });
}

TEST(SubscriptionsPage, OpmlButtonsOpenTheirDialogs)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        Page page{env};
        // The one waiting presentation, answered as cancelled.
        const auto cancel_only = [&] {
            EXPECT_EQ(env.ft.fake.pending_presents.size(), 1u);
            // The entry is copied, not referenced, so the request can still be returned after
            // finish_present has dealt with the waiting one.
            const auto [sink, request] = *env.ft.fake.pending_presents.begin();
            env.ft.fake.finish_present(sink, std::monostate{});
            env.settle();
            return request;
        };
        page.press("opml-import");
        EXPECT_TRUE(std::holds_alternative<zezi::present::OpenFile>(cancel_only()));
        page.press("opml-export");
        EXPECT_TRUE(std::holds_alternative<zezi::present::SaveFile>(cancel_only()));
        EXPECT_TRUE(env.ft.fake.pending_presents.empty());
    });
}

TEST(SubscriptionsPage, RowsFollowTheFeedList)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        Page page{env};
        env.library.feed_list.set({feed_row(1, "Alpha", false), feed_row(2, "Beta", true)});
        page.realise();
        EXPECT_EQ(env.text("feeds-count"), "2 feeds");
        // A row is reached through its unsubscribe button, whose parent is the row's node.
        const auto row_of = [&](std::int64_t key) {
            return env.ft.tree.node(env.get("unsub-" + std::to_string(key)))->parent;
        };
        EXPECT_EQ(env.labels_under(row_of(1)), (std::vector<std::string>{"Alpha", "https://1.example/feed"}));
        EXPECT_EQ(env.labels_under(row_of(2)), (std::vector<std::string>{"Beta", "https://2.example/feed"}));
        // Overwrites the colour at each label, so the last label wins; the title comes first and
        // the address second. A row without labels gives nullopt, which fails the comparison.
        const auto address_colour = [&](std::int64_t key) {
            std::optional<zezi_pieces::Color> last;
            for (const NodeKey k : env.subtree(row_of(key)))
                if (env.ft.tree.node(k)->kind == "zezi.label") last = env.colour_of(k);
            return last;
        };
        EXPECT_EQ(address_colour(1), app_colour_now(PaletteColour::SecondaryText));
        EXPECT_EQ(address_colour(2), app_colour_now(PaletteColour::Error));

        // A fetch that fails later recolours the row it already has.
        env.library.feed_list.set({feed_row(1, "Alpha", true), feed_row(2, "Beta", false)});
        page.realise();
        EXPECT_EQ(address_colour(1), app_colour_now(PaletteColour::Error));
        EXPECT_EQ(address_colour(2), app_colour_now(PaletteColour::SecondaryText));

        // Beta moves up from row 1 to row 0 and row 1 is parked, so only Alpha's button
        // disappears.
        env.library.feed_list.set({feed_row(2, "Beta", false)});
        page.realise();
        EXPECT_FALSE(env.find("unsub-1"));
        EXPECT_EQ(env.text("feeds-count"), "1 feeds");
        env.library.feed_list.set({});
        page.realise();
        EXPECT_FALSE(env.find("unsub-2"));
        EXPECT_EQ(env.text("feeds-count"), "0 feeds");

        // The status line is the library's status text as it stands.
        env.library.status.set("Imported 3 feeds");
        env.settle();
        EXPECT_EQ(env.text("status"), "Imported 3 feeds");
        EXPECT_EQ(env.colour("status"), app_colour_now(PaletteColour::SecondaryText));
    });
}

TEST(SubscriptionsPage, TheFocusFlagFocusesTheAddressField)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        const auto focus_requests = [&] { return env.ft.fake.calls_named("native_focus").size(); };
        Page page{env};
        EXPECT_EQ(focus_requests(), 0u);
        vozidero_app::request_subscribe_focus();
        env.settle();
        ASSERT_EQ(focus_requests(), 1u);
        const auto field_view = env.ft.fake.view_of(env.get("subscribe-url"));
        ASSERT_TRUE(field_view);
        // The comma after the view's number keeps view 1 from matching a call made for view 12.
        EXPECT_TRUE(env.ft.fake.calls_named("native_focus")[0].starts_with(
            "native_focus(" + std::to_string(field_view->value) + ", "));
        // Leaving the field clears the flag.
        env.send(env.get("subscribe-url"), zezi::ev::FocusChanged{0});
        EXPECT_FALSE(page.focus.requested.get_untracked());
    });
    in_view(Store::Closed, [](ViewEnv& env) {
        // Built while the flag is already set (New Feed… from another page): focused at once.
        const vozidero_app::SubscribeFocus focus = vozidero_app::provide_subscribe_focus();
        focus.requested.set(true);
        // Built without Page, so the flag can be set between providing the focus state and
        // building the page.
        env.build(subscriptions_page());
        EXPECT_EQ(env.ft.fake.calls_named("native_focus").size(), 1u);
    });
}

// The feeds are a list under the page's other lines, filling the rest of the
// page: the list makes only the rows it shows, and scrolls itself, to its last
// row too.
TEST(SubscriptionsPage, TheFeedsAreAListBelowThePagesLines)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        std::vector<std::string> feeds;
        for (int i = 0; i < 60; ++i) {
            feeds.push_back("https://" + std::to_string(i) + ".example/feed");
            // Zero articles are asked for: the feeds alone are needed, and the row count of 60
            // below confirms them.
            seed_articles(feeds.back(), "Feed " + std::to_string(i), 0, 0);
        }
        Page page{env};
        const NodeKey list = env.get("subscriptions-list");
        EXPECT_EQ(env.ft.tree.node(list)->kind, "zezi.list");
        EXPECT_EQ(page.binding->row_count(), 60u);
        const auto frame = env.ft.tree.node_frame(list);
        const auto count = env.ft.tree.node_frame(env.get("feeds-count"));
        ASSERT_TRUE(frame && count);
        EXPECT_GE(frame->y, count->y + count->height);
        // Frames are in the padded column's place, inside the page's margins.
        EXPECT_EQ(frame->y + frame->height, 800 - 2 * 18) << "the list fills the page down to its margin";
        EXPECT_FALSE(env.find("unsub-" + std::to_string(vozidero::feed_key(feeds.front())))) << "no row before it shows";

        // Drops the calls made while building, so the single update counted below can only come
        // from the scroll.
        env.ft.fake.clear_calls();
        ASSERT_TRUE(zezi::with_tree(
            [&](zezi::UiTree& tree) { return tree.scroll_to(list, zezi::ScrollTarget(zezi::ScrollBottom{}), false); }));
        const std::vector<std::string> updates = env.ft.fake.calls_named("update_native");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_NE(updates[0].find("ScrollToEnd"), std::string::npos) << updates[0];
        page.realise();
        EXPECT_TRUE(env.find("unsub-" + std::to_string(vozidero::feed_key(feeds.back()))));
    });
}

}  // namespace
}  // namespace vozidero_views::test
