// The toolbar's search state, items, enabled conditions, toggles and progress text.

#include "app_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "vozidero_app/toolbar.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app::test {
namespace {

TEST(Toolbar, StateFromTheWindowElseTheProgramStops)
{
    TempEnv env;
    // The loop is set up without a window here, so no toolbar state has been provided yet and the
    // first lookups must fail.
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        EXPECT_THROW((void)toolbar_state_current(), zezi::Panic);
        // A second call, because the check above does not hand over the exception whose message is
        // compared here. If nothing were thrown, that check would already have failed.
        try {
            (void)toolbar_state_current();
        } catch (const zezi::Panic& p) {
            EXPECT_STREQ(p.what(), "no window is open, so there is no toolbar state to act on");
        }
        const dv::OwnerKey window = dv::owner_new_child_of(dv::root_owner());
        const ToolbarState provided = dv::with_owner(window, [] { return provide_toolbar_state(); });
        EXPECT_EQ(provided.search.get_untracked(), "");
        // The lookup starts at the current owner and climbs to its parents, so content created
        // under the window finds what the window provided.
        const dv::OwnerKey content = dv::owner_new_child_of(window);
        const ToolbarState found = dv::with_owner(content, [] { return toolbar_state_current(); });
        // Equal keys mean both handles name the same signal, so text written through one is read
        // through the other.
        EXPECT_EQ(found.search.key, provided.search.key);
    });
}

TEST(Toolbar, ItemsInOrder)
{
    // The sizes are asserted first because the lines after them index the arrays. Other tests pick
    // items by these positions too, so a new order would break them as well.
    ASSERT_EQ(kMainToolbarItems.size(), 2u);
    EXPECT_EQ(kMainToolbarItems[0].id, "refresh");
    EXPECT_EQ(kMainToolbarItems[0].label_id, "refresh_action");
    EXPECT_EQ(kMainToolbarItems[0].symbol, 8);
    EXPECT_EQ(kMainToolbarItems[0].enabled, EnabledWhen::Always);
    EXPECT_EQ(kMainToolbarItems[1].id, "mark-all-read");
    EXPECT_EQ(kMainToolbarItems[1].symbol, 43);
    EXPECT_EQ(kMainToolbarItems[1].enabled, EnabledWhen::ListWithUnread);
    ASSERT_EQ(kReaderToolbarItems.size(), 3u);
    EXPECT_EQ(kReaderToolbarItems[0].id, "next-unread");
    EXPECT_EQ(kReaderToolbarItems[0].symbol, 18);
    EXPECT_EQ(kReaderToolbarItems[0].enabled, EnabledWhen::HasUnread);
    EXPECT_EQ(kReaderToolbarItems[1].id, "star");
    EXPECT_EQ(kReaderToolbarItems[1].kind, ToolbarItemKind::Toggle);
    EXPECT_EQ(kReaderToolbarItems[1].placement, 0);
    EXPECT_EQ(kReaderToolbarItems[2].id, "read");
    EXPECT_EQ(kReaderToolbarItems[2].symbol, 49);
    EXPECT_EQ(kReaderToolbarItems[2].kind, ToolbarItemKind::Toggle);
    EXPECT_EQ(kReaderToolbarItems[2].placement, 3);
}

TEST(Toolbar, EnabledConditionsFollowTheUnreadCount)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        std::vector<std::pair<bool, bool>> seen;  // mark-all-read, next-unread
        // Both conditions read the unread count inside the effect, which is what makes it run
        // again on a change. The first pair comes from the run on creation, at a count of 0.
        dv::effect_new(
            [&] {
                seen.emplace_back(toolbar_item_enabled(kMainToolbarItems[1], library),
                                  toolbar_item_enabled(kReaderToolbarItems[0], library));
            },
            1);
        library.unread_count.set(1);
        loop.run_until_idle();
        library.unread_count.set(0);
        loop.run_until_idle();
        EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}, {false, false}}));
        // The count is back at 0 here, so these three items are shown not to depend on it.
        for (const auto& item : {kMainToolbarItems[0], kReaderToolbarItems[1], kReaderToolbarItems[2]})
            EXPECT_TRUE(toolbar_item_enabled(item, library));
    });
}

TEST(Toolbar, TogglesShowAndFlipTheCapturedFlags)
{
    vozidero::ReaderRecord record;
    record.key = 5;
    record.is_starred = true;
    // The toggles are a copy of the record's key and its starred and read flags, taken at this
    // moment.
    const ReaderToggles toggles = reader_toggles(record);
    EXPECT_EQ(toggles, (ReaderToggles{5, true, false}));
    EXPECT_TRUE(toolbar_item_on(kReaderToolbarItems[1], toggles));
    EXPECT_FALSE(toolbar_item_on(kReaderToolbarItems[2], toggles));
    // The next-unread item has no flag behind it, so it is off whatever the toggles hold.
    EXPECT_FALSE(toolbar_item_on(kReaderToolbarItems[0], toggles));
}

TEST(Toolbar, RefreshProgressText)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(refresh_progress_text(vozidero::RefreshProgress{2, 3})),
                  "Refreshing 2 of 3\u2026");
        // Without any progress the text falls back to zeros instead of being empty.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(refresh_progress_text(std::nullopt)), "Refreshing 0 of 0\u2026");
        // A refresh that fetches an import's feeds says the import too.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(
                      refresh_progress_text(vozidero::RefreshProgress{306, 501, "Imported 301 feeds"})),
                  "Imported 301 feeds; refreshing 306 of 501\u2026");
    });
}

}  // namespace
}  // namespace vozidero_app::test
