// The window toolbar as the back end receives it: the search field and the
// window's items with their enabled condition, and the reader's items while an
// article is open.

#include <algorithm>

#include "duro_vereveza/owner.hpp"
#include "launch_support.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_views/toolbar.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/windows.hpp"

namespace vozidero_views::test {
namespace {

namespace dv = duro_vereveza;

// Returns a pointer into `records`, or null when no record has the id. It holds only while that
// container keeps its elements, so callers look a record up again after the toolbar may have been
// rebuilt.
const zezi::ToolbarRecord* find_record(const zezi::ToolbarEntries& records, std::string_view id)
{
    const auto it = std::ranges::find(records, id, &zezi::ToolbarRecord::id);
    return it == records.end() ? nullptr : &*it;
}

// Leaves out ids that begin with "zezi.", such as the search field's "zezi.search", and keeps the
// order of the rest, so comparing the result checks the order of the items as well as their
// presence.
std::vector<std::string> app_ids(const zezi::ToolbarEntries& records)
{
    std::vector<std::string> ids;
    for (const zezi::ToolbarRecord& r : records)
        if (!r.id.starts_with("zezi.")) ids.push_back(r.id);
    return ids;
}

// Checks the items at launch, then drives the unread count from 2 to 0 and compares the complete
// list of updates, so an extra update for another item would fail too.
TEST(WindowToolbar, RefreshAndMarkAllAsReadWhichFollowsTheUnreadCount)
{
    with_launched_app([](Launched& app) {
        const zezi::ToolbarEntries& records = app.fake.toolbars[app.window.value];
        EXPECT_EQ(app_ids(records), (std::vector<std::string>{"refresh", "mark-all-read"}));
        const zezi::ToolbarRecord* refresh = find_record(records, "refresh");
        const zezi::ToolbarRecord* mark = find_record(records, "mark-all-read");
        // A failed ASSERT returns from this lambda only, which is enough to keep the null pointers
        // from being read below.
        ASSERT_TRUE(refresh && mark);
        EXPECT_EQ(refresh->label, "Refresh");
        EXPECT_EQ(refresh->icon, zezi::ToolbarIcon(std::uint8_t{8}));
        EXPECT_EQ(refresh->enabled, 1);
        EXPECT_EQ(mark->label, "Mark All as Read");
        EXPECT_EQ(mark->icon, zezi::ToolbarIcon(std::uint8_t{43}));
        EXPECT_EQ(mark->enabled, 0);

        const vozidero::LibraryState library = vozidero::library_state_get();
        // Updates recorded during launch would otherwise stand ahead of the two expected ones.
        app.fake.toolbar_updates.clear();
        library.unread_count.set(2);
        // The loop runs after each change so that each value takes effect by itself: 2 gives
        // SetEnabled{1}, then 0 gives SetEnabled{0}.
        app.loop.run_until_idle();
        library.unread_count.set(0);
        app.loop.run_until_idle();
        EXPECT_EQ(app.fake.toolbar_updates,
                  (std::vector<zezi::ToolbarUpdate>{{"mark-all-read", zezi::tu::SetEnabled{1}},
                                                    {"mark-all-read", zezi::tu::SetEnabled{0}}}));
    });
}

// The window's page reaches the toolbar and the menu bar: on the Subscriptions
// and Settings pages Mark All as Read is disabled in both, beside a list again enabled.
TEST(WindowToolbar, MarkAllAsReadRestsOnThePagesWithoutAnArticleList)
{
    with_launched_app([](Launched& app) {
        // The count stays at 2 for the whole test, so the page alone decides whether the item is
        // enabled.
        vozidero::library_state_get().unread_count.set(2);
        app.loop.run_until_idle();
        // Reads the recorded menu bar afresh on each call, so it reports the state after the
        // latest navigation. A missing entry records a failure and answers false, and the test
        // goes on.
        const auto menu_enabled = [&] {
            for (const zezi::MenuEntry& top : app.fake.menu_bar)
                if (top.title == "Article")
                    for (const zezi::MenuEntry& entry : top.children)
                        if (entry.title == "Mark All as Read") return entry.enabled;
            ADD_FAILURE() << "no Article \u25B8 Mark All as Read";
            return false;
        };
        EXPECT_TRUE(menu_enabled());
        // The pages alternate between disabled and enabled, starting from the enabled state
        // checked above. Each step is therefore a real change and gives one update; two neighbours
        // with the same value would leave nothing to record.
        const struct {
            const char* route;
            bool enabled;
        } pages[] = {{"subscriptions", false}, {"unread", true}, {"settings", false}, {"today", true}};
        for (const auto& page : pages) {
            SCOPED_TRACE(page.route);
            app.fake.toolbar_updates.clear();
            zezi::nav_open_route(page.route);
            app.loop.run_until_idle();
            EXPECT_EQ(app.fake.toolbar_updates,
                      (std::vector<zezi::ToolbarUpdate>{{"mark-all-read", zezi::tu::SetEnabled{page.enabled}}}));
            EXPECT_EQ(menu_enabled(), page.enabled);
        }
    });
}

// Covers both directions: text sent by the back end reaches the window's signal, and a value set
// on the signal goes back as a SetText update.
TEST(WindowToolbar, TheSearchFieldEditsTheWindowsSearchText)
{
    with_launched_app([](Launched& app) {
        const zezi::ToolbarRecord* search = find_record(app.fake.toolbars[app.window.value], "zezi.search");
        ASSERT_TRUE(search);
        const auto* field = std::get_if<zezi::tb::Search>(&search->content);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->placeholder, "Search articles");
        const zezi::ActionId action = search->action;
        // The event names no node; the action id taken from the record is what ties it to the
        // search field.
        RecordingBackend::emit(std::nullopt, zezi::ev::ToolbarAction{action, std::string("rust")});
        app.loop.run_until_idle();
        // `toolbar_state_current` takes no argument, so it has to run under the window's owner to
        // find that window's state.
        const dv::Signal<std::string> text = dv::with_owner(
            zezi::current_window_owner(), [] { return vozidero_app::toolbar_state_current().search; });
        EXPECT_EQ(text.get_untracked(), "rust");

        // A change made elsewhere shows in the field.
        app.fake.toolbar_updates.clear();
        text.set("go");
        app.loop.run_until_idle();
        EXPECT_EQ(app.fake.toolbar_updates, (std::vector<zezi::ToolbarUpdate>{{"zezi.search", zezi::tu::SetText{"go"}}}));
    });
}

// Sets the scene's reader record directly, without storing an article, and follows the item list
// from two ids to five and back to two.
TEST(ReaderToolbar, ItemsFollowTheOpenArticle)
{
    with_launched_app([](Launched& app) {
        const dv::OwnerKey window = zezi::current_window_owner();
        const vozidero::NewsScene scene = dv::with_owner(window, [] { return vozidero::scene_current(); });
        // The window opens on Today: its reader pane adds the reader's items while an article is open.
        app.loop.run_until_idle();
        EXPECT_EQ(app_ids(app.fake.toolbars[app.window.value]),
                  (std::vector<std::string>{"refresh", "mark-all-read"}));

        // The two flags differ so that the toggles can be told apart: is_starred false gives
        // "star" an `on` of 0, is_read true gives "read" an `on` of 1.
        scene.reader.set(vozidero::ReaderRecord{.key = 5, .is_read = true, .is_starred = false});
        app.loop.run_until_idle();
        const zezi::ToolbarEntries& records = app.fake.toolbars[app.window.value];
        EXPECT_EQ(app_ids(records), (std::vector<std::string>{"refresh", "mark-all-read", "next-unread", "star", "read"}));
        struct Case {
            const char* id;
            const char* label;
            std::uint8_t symbol;
            // Empty for an item that is not a toggle.
            std::optional<std::uint8_t> on;
            std::uint8_t placement;
        };
        for (const Case& c : {Case{"next-unread", "Next Unread", 18, std::nullopt, 0},
                              Case{"star", "Mark as Starred", 13, 0, 0}, Case{"read", "Toggle Read/Unread", 49, 1, 3}}) {
            SCOPED_TRACE(c.id);
            const zezi::ToolbarRecord* record = find_record(records, c.id);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->label, c.label);
            EXPECT_EQ(record->icon, zezi::ToolbarIcon(c.symbol));
            EXPECT_EQ(record->placement, c.placement);
            const auto* toggle = std::get_if<zezi::tb::Toggle>(&record->content);
            // A record without Toggle content becomes nullopt, so this one comparison checks both
            // the kind of item and its state.
            EXPECT_EQ(toggle ? std::optional(toggle->on) : std::nullopt, c.on);
        }
        // The lookup can be dereferenced here because the loop above has already asserted that
        // this record exists.
        EXPECT_EQ(find_record(records, "next-unread")->enabled, 0);

        // Closing the article must take away the three reader items and leave the window's own two
        // in their order.
        scene.reader.set(std::nullopt);
        app.loop.run_until_idle();
        EXPECT_EQ(app_ids(app.fake.toolbars[app.window.value]),
                  (std::vector<std::string>{"refresh", "mark-all-read"}));
    });
}

}  // namespace
}  // namespace vozidero_views::test
