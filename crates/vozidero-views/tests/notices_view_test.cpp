// The notices below the window's lists on the recording back end: what a person
// reads there while the library's writes fail and after the next one succeeds,
// when the library could not be opened, and how a notice of refused changes closes.

#include <fstream>

#include "views_support.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/store_notices.hpp"
#include "vozidero_views/pages.hpp"

namespace vozidero_views::test {
namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A star made while the library file is read-only shows, below the timeline,
// that changes are not being saved, why, and where the file is; once the file
// can be written, the next star (after the retry's wait) is stored and the
// notice goes.
TEST(Notices, AReadOnlyLibraryIsToldBelowTheTimelineUntilAWriteSucceeds)
{
    TempEnv temp;
    in_view(Store::Open, [](ViewEnv& env) {
        const std::vector<std::int64_t> keys = seed_articles("https://a.example/feed", "Alpha", 3, 1'700'000'000);
        (void)vozidero_app::provide_toolbar_state();
        (void)env.build(timeline_view());
        EXPECT_FALSE(env.find("notice-store"));

        auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            if (!c.retry_pacing) c.retry_pacing = zezi_persistence::RetryPacing{};
            c.retry_pacing->clock = [now] { return *now; };
            zezi_persistence::container_execute(c, "PRAGMA query_only = ON").value();
        });
        vozidero_app::run_article_command(vozidero_app::MenuCommand::Star, keys[0]);
        env.settle();
        ASSERT_TRUE(env.find("notice-store"));
        EXPECT_EQ(env.text("notice-store-title"), "Your changes are not being saved");
        const std::string detail = env.text("notice-store-detail");
        EXPECT_TRUE(contains(detail, "read-only")) << detail;
        EXPECT_TRUE(contains(detail, vozidero::store_path().string())) << detail;

        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            zezi_persistence::container_execute(c, "PRAGMA query_only = OFF").value();
        });
        *now += std::chrono::minutes(1);
        vozidero_app::run_article_command(vozidero_app::MenuCommand::Star, keys[1]);
        env.settle();
        EXPECT_FALSE(env.find("notice-store"));
        vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            EXPECT_FALSE(zezi_persistence::writes_pending(c));
        });
    });
}

// A library file that is no library is told on every page of the window, with
// its path; the empty timeline does not say "No articles" beside it.
TEST(Notices, ALibraryThatCannotBeOpenedIsToldOnEveryPage)
{
    TempEnv temp;
    std::filesystem::create_directories(temp.dir.path() / ".marrowby-vellis");
    std::ofstream(temp.dir.path() / ".marrowby-vellis" / "vellis2.sqlite3", std::ios::binary)
        << std::string(8192, 'x');
    for (auto page : {&timeline_view, &settings_page, &subscriptions_page}) {
        in_view(Store::Closed, [page](ViewEnv& env) {
            vozidero::open_store();
            ASSERT_FALSE(vozidero::model_store_handle());
            (void)vozidero_app::provide_toolbar_state();
            (void)vozidero_app::provide_subscribe_focus();
            (void)env.build(page());
            ASSERT_TRUE(env.find("notice-store"));
            EXPECT_EQ(env.text("notice-store-title"), "The library could not be opened");
            const std::string detail = env.text("notice-store-detail");
            EXPECT_TRUE(contains(detail, vozidero::store_path().string())) << detail;
            EXPECT_TRUE(contains(detail, "is damaged or is not a library")) << detail;
            EXPECT_TRUE(contains(detail, "Nothing will be saved until it can be opened.")) << detail;
            EXPECT_FALSE(env.find("notice-store-dismiss"));
            if (page == &timeline_view) {
                EXPECT_EQ(env.text("timeline-empty"), "");
            }
        });
    }
}

// Changes the library refused for good are counted in the notice's title as the
// things the person knows; the person closes it with its Dismiss button.
TEST(Notices, RefusedChangesAreCountedAndTheNoticeIsDismissed)
{
    TempEnv temp;
    in_view(Store::Closed, [](ViewEnv& env) {
        (void)vozidero_app::provide_toolbar_state();
        (void)env.build(timeline_view());
        const std::string missing =
            "What they belong to is no longer in the library: another program may have removed it.";
        using Counts = vozidero::RefusedCounts;
        using Causes = vozidero::RefusalCauses;
        const Causes gone{.missing_parent = true};
        struct Case {
            Counts counts;
            Causes causes;
            const char* title;
            std::string detail;
        };
        for (const Case& k : {
                 Case{Counts{.subscriptions = 1}, gone, "A subscription could not be kept", missing},
                 Case{Counts{.articles = 50}, gone, "50 articles could not be kept", missing},
                 Case{Counts{.folders = 2}, gone, "2 folders could not be kept", missing},
                 Case{Counts{.tags = 1}, gone, "A tag could not be kept", missing},
                 Case{Counts{.other = 1}, gone, "One change could not be kept", missing},
                 Case{Counts{.subscriptions = 1, .articles = 2}, gone, "3 changes could not be kept", missing},
                 Case{Counts{.stars = 2}, Causes{.other = {"keep it"}}, "The star of 2 articles could not be kept",
                      "The library refused them (keep it)."},
                 Case{Counts{.stars = 1}, gone, "The star of an article could not be kept", missing},
                 Case{Counts{.read_marks = 50}, Causes{.missing_parent = true, .other = {"no", "not now"}},
                      "The read mark of 50 articles could not be kept",
                      missing + " The library refused them (no; not now)."},
             }) {
            SCOPED_TRACE(k.title);
            vozidero::notice_set(vozidero::refused_notice(k.counts, k.causes));
            env.settle();
            EXPECT_EQ(env.text("notice-refused-title"), k.title);
            EXPECT_EQ(env.text("notice-refused-detail"), k.detail);
        }
        env.send(env.get("notice-refused-dismiss"), zezi::ev::Click{});
        EXPECT_FALSE(env.find("notice-refused"));
        EXPECT_TRUE(vozidero::notices_signal().get_untracked().empty());
    });
}

}  // namespace
}  // namespace vozidero_views::test
