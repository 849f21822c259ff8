// The settings page on the recording back end: the picker's initial choice from
// the stored preference, and what picking a choice stores, prunes and reports.

#include <filesystem>
#include <fstream>

#include "views_support.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_part_prefs/file.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero_views::test {
namespace {

TEST(SettingsPage, PickerStartsAtTheStoredChoice)
{
    struct Case {
        std::optional<const char*> stored;
        const char* shown;
    };
    // The stored text must be a whole number that matches a choice. "+30" counts as 30, but "45"
    // matches none and "30 " has a trailing space, so both show the same three months as a missing
    // preference.
    const Case cases[] = {{std::nullopt, "For three months"}, {"30", "For one month"}, {"+30", "For one month"},
                          {"365", "For one year"},            {"0", "Forever"},        {"45", "For three months"},
                          {"30 ", "For three months"}};
    TempEnv temp;  // the case without a preference comes first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        if (c.stored) {
            ASSERT_TRUE(zezi_prefs::prefs_set("retention.days", *c.stored));
        }
        in_view(Store::Closed, [&](ViewEnv& env) {
            env.build(settings_page());
            EXPECT_EQ(env.text("retention-picker"), c.shown);
            // The order is part of the contract: the other tests pick a choice by its index here,
            // from 0 for one month to 4 for forever.
            EXPECT_EQ(env.ft.tree.describe_node(env.get("retention-picker"))->items,
                      (std::vector<std::string>{"For one month", "For three months", "For six months",
                                                "For one year", "Forever"}));
            EXPECT_EQ(env.text("settings-status"), "");
            EXPECT_EQ(env.colour("settings-status"), app_colour_now(vozidero_app::PaletteColour::SecondaryText));
        });
        // Building the page stores nothing.
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), c.stored ? std::optional<std::string>(*c.stored)
                                                                    : std::nullopt);
    }
}

// A window shorter than the page scrolls it.
TEST(SettingsPage, IsAScrollAreaOverTheWindow)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        // The built root is itself the scroll area. Its frame is checked at 800 high, so it takes
        // a fixed height and leaves the content to scroll inside.
        const NodeKey page = env.build(settings_page());
        EXPECT_EQ(env.get("settings-scroll"), page);
        EXPECT_EQ(env.ft.tree.node(page)->kind, "zezi.scroll");
        const auto frame = env.ft.tree.node_frame(page);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->height, 800);
    });
}

TEST(SettingsPage, PickingStoresTheDaysPrunesAndReportsRemovals)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        const std::string feed = "https://a.example/feed";
        const auto keys = seed_articles(feed, "A", 3, 100);  // 1970
        // Two of the three articles are marked read and the third is left unread, which is why the
        // removals below count 2 and not 3. The marks are flushed before the SQL statement gives
        // every row an old first_seen_at.
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            vozidero::update_read(c, keys[0], true);
            vozidero::update_read(c, keys[1], true);
            vozidero::flush_pending(c);
            zezi_persistence::container_execute(c, "UPDATE articles SET first_seen_at = 100", {}).value();
        });
        env.build(settings_page());
        const NodeKey picker = env.get("retention-picker");

        struct Step {
            std::uint64_t index;
            const char* stored;
            const char* status;
        };
        // The order matters: "Forever" comes first, while the old articles are still there, to
        // show that it removes none. The 30 days then take the two read ones. The later steps find
        // nothing to remove and leave the earlier message standing, though the new days are still
        // stored.
        const Step steps[] = {
            {4, "0", ""},                                 // Forever: nothing removed, no status
            {0, "30", "Removed 2 old articles"},          // the two read ones go
            {3, "365", "Removed 2 old articles"},         // nothing left: the status stays
            {2, "180", "Removed 2 old articles"},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.index);
            env.send(picker, zezi::ev::Selected{s.index});
            EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), s.stored);
            EXPECT_EQ(env.text("settings-status"), s.status);
        }
    });
}

// A choice that cannot be stored (here the folder for preferences cannot be made)
// says so where it was made, at once; the next choice that is stored clears it.
TEST(SettingsPage, AChoiceThatCannotBeSavedSaysSoAtOnce)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        const std::filesystem::path path = *zezi_prefs::prefs_path();
        // The grandparent folder has to exist, or the file written next could not be created and
        // would block nothing.
        std::filesystem::create_directories(path.parent_path().parent_path());
        // A plain file now has the name of the preferences folder, so the folder cannot be made
        // and the error text ends in "Not a directory". The temporary stream closes at the end of
        // this statement.
        std::ofstream(path.parent_path()) << "a file where the folder goes";
        env.build(settings_page());
        const NodeKey picker = env.get("retention-picker");
        EXPECT_EQ(env.text("settings-save-error"), "");

        // The picker goes on showing "Forever" although nothing was stored; the error text is what
        // tells the person that the two differ.
        env.send(picker, zezi::ev::Selected{4});
        EXPECT_EQ(env.text("retention-picker"), "Forever");
        EXPECT_EQ(env.text("settings-save-error"), "This choice was not saved: the preferences file " + path.string() +
                                                       " cannot be written (Not a directory).");
        EXPECT_EQ(env.colour("settings-save-error"), app_colour_now(vozidero_app::PaletteColour::Error));
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), std::nullopt);

        // With the plain file gone the folder can be made, so the next choice is stored and its
        // success empties the error text.
        std::filesystem::remove(path.parent_path());
        env.send(picker, zezi::ev::Selected{3});
        EXPECT_EQ(env.text("settings-save-error"), "");
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), "365");
    });
}

TEST(SettingsPage, ANewPageStartsWithAnEmptyStatus)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        const auto keys = seed_articles("https://b.example/feed", "B", 1, 100);
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            vozidero::update_read(c, keys[0], true);
            vozidero::flush_pending(c);
            zezi_persistence::container_execute(c, "UPDATE articles SET first_seen_at = 100", {}).value();
        });
        // The first page gets an owner of its own, so that its reactive state can be disposed
        // while the surrounding view environment lives on.
        const dv::OwnerKey first = dv::owner_new();
        const NodeKey page = dv::with_owner(first, [&] { return env.build(settings_page()); });
        env.send(env.get("retention-picker"), zezi::ev::Selected{0});
        // The message has one wording for every count, so a single article also reads "articles".
        EXPECT_EQ(env.text("settings-status"), "Removed 1 old articles");
        dv::owner_dispose(first);
        // Disposing the owner is followed by taking the page's nodes out of the tree, so that the
        // lookups by id below find the second page and not the first.
        zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(page); });
        env.settle();

        env.build(settings_page());
        // The status belongs to the page that did the removing, so a new one starts empty. The
        // choice comes from the stored preference, where the first page left 30, and so it
        // survives.
        EXPECT_EQ(env.text("settings-status"), "");
        EXPECT_EQ(env.text("retention-picker"), "For one month");
    });
}

}  // namespace
}  // namespace vozidero_views::test
