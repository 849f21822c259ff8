// The retention choices, their labels, and picking one: the stored preference,
// the prune and the status text.

#include "app_support.hpp"
#include "vozidero_app/settings.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_part_prefs/file.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero_app::test {
namespace {

// The two mappings are not inverses. Every index from 4 up gives 0 days, which means keep forever,
// while a number of days that is no choice selects index 1: a stored 45 shows as index 1, and
// picking index 1 stands for 90.
TEST(Retention, ChoicesByIndexAndDays)
{
    const std::pair<std::uint64_t, std::uint32_t> by_index[] = {{0, 30}, {1, 90}, {2, 180}, {3, 365}, {4, 0},
                                                                {5, 0},  {99, 0}};
    for (const auto& [index, days] : by_index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(retention_days_for_index(index), days);
    }
    const std::pair<std::uint32_t, std::uint64_t> by_days[] = {{30, 0}, {90, 1}, {180, 2}, {365, 3},
                                                               {0, 4},  {45, 1}, {7, 1}};
    for (const auto& [days, index] : by_days) {
        SCOPED_TRACE(days);
        EXPECT_EQ(retention_index_for_days(days), index);
    }
}

TEST(Retention, StoredDaysAtLaunch)
{
    TempEnv env;
    // With nothing stored yet, the answer is the 90 day default, the same value that unreadable
    // text falls back to below.
    EXPECT_EQ(vozidero::retention_days(), 90u);
    // The text must be a whole number with nothing after it: "+30" passes, "30 " does not. A
    // number that is no choice is kept, so 45 stays 45. 4294967296 is one more than 32 bits hold;
    // wrapping it round would give 0, which keeps articles forever, so it must give 90 instead.
    const std::pair<const char*, std::uint32_t> cases[] = {{"30", 30}, {"+30", 30}, {"30 ", 90}, {"45", 45},
                                                           {"0", 0},   {"-1", 90},  {"", 90},    {"4294967296", 90}};
    for (const auto& [text, days] : cases) {
        SCOPED_TRACE(text);
        // Asserted, since after a failed write the check below would read the value of the case
        // before.
        ASSERT_TRUE(zezi_prefs::prefs_set("retention.days", text));
        EXPECT_EQ(vozidero::retention_days(), days);
    }
}

TEST(Retention, LabelsAndPrunedText)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        EXPECT_EQ(retention_labels(), (std::array<std::string, 5>{"For one month", "For three months",
                                                                  "For six months", "For one year", "Forever"}));
        // 45 matches no entry and gets the last label, unlike retention_index_for_days, which
        // turns 45 into index 1.
        EXPECT_EQ(retention_label(45), "Forever");
        // Inserted values can be wrapped in invisible direction marks, which are taken out so that
        // plain text can be compared.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(retention_pruned_text(12)), "Removed 12 old articles");
    });
}

TEST(Retention, PickingStoresTheDaysAndPrunesAtOnce)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        const std::string feed = "https://a.example/feed";
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            const auto key = vozidero::ensure_feed(c, feed, "A", std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> drafts(3);
            for (int i = 0; i < 3; ++i) {
                drafts[i].guid = std::to_string(i);
                drafts[i].published = 100 + i;  // 1970
                drafts[i].title = "old";
            }
            vozidero::insert_new_articles(c, key, feed, drafts);
            // Articles 0 and 1 become read and article 2 stays unread. The count of 2 further down
            // rests on this: an unread article survives the prune however old it is.
            vozidero::update_read(c, vozidero::article_key(feed, "0"), true);
            vozidero::update_read(c, vozidero::article_key(feed, "1"), true);
            vozidero::flush_pending(c);
            // There is no WHERE, so all three rows get the same early date. Together with the
            // published times of 100 to 102, both dates then lie far beyond even the one year
            // limit.
            zezi_persistence::container_execute(c, "UPDATE articles SET first_seen_at = 100", {}).value();
        });
        loop.run_until_idle();

        // Index 1 is the 90 day choice, which agrees with the preference that has not been stored
        // yet.
        const auto selection = dv::signal_new(std::uint64_t{1});
        const auto status = dv::signal_new(std::string());
        const auto save_error = dv::signal_new(std::string());
        // The loop runs to idle before the first pick, so that the effect has settled on the
        // starting index and the check below sees what building alone does.
        retention_prune_effect(selection, status, save_error);
        loop.run_until_idle();
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), std::nullopt);  // building changes nothing

        selection.set(4);  // Forever: stored as 0, nothing removed, status unchanged
        loop.run_until_idle();
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), "0");
        EXPECT_EQ(status.get_untracked(), "");

        // This pick has to follow Forever: the two articles still being here to remove is what
        // shows that the pick of index 4 removed nothing.
        selection.set(0);  // one month: the two read articles go
        loop.run_until_idle();
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), "30");
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(status.get_untracked()), "Removed 2 old articles");

        // A prune that removes nothing must not write "Removed 0 old articles" over the earlier
        // result.
        selection.set(3);  // nothing left to remove: the status stays
        loop.run_until_idle();
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), "365");
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(status.get_untracked()), "Removed 2 old articles");

        selection.set(7);  // out of range counts as Forever
        loop.run_until_idle();
        EXPECT_EQ(zezi_prefs::prefs_get("retention.days"), "0");
        EXPECT_EQ(save_error.get_untracked(), "");  // every choice was stored
    });
}

}  // namespace
}  // namespace vozidero_app::test
