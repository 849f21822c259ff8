// The launch over the recording back end: the window's size classes, the
// lifecycle, the start route and the window's first state.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "launch_support.hpp"
#include "views_support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_part_prefs/file.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero_views::test {
namespace {

TEST(Launch, MountsTheNavigationOnTodayAfterTheLifecycleStart)
{
    std::vector<std::string> phases;
    with_launched_app(
        [&] {
            zezi::on_lifecycle(zezi::LifecyclePhase::DidLaunch, zezi::lifecycle_handler([&] {
                                   phases.push_back("DidLaunch");
                                   // The root view is mounted before the phase is announced.
                                   EXPECT_TRUE(zezi::find_by_first_id(std::vector<std::string>{"nav"}));
                               }));
        },
        [&](Launched& app) {
            EXPECT_EQ(phases, std::vector<std::string>{"DidLaunch"});
            EXPECT_EQ(window_scope(), (vozidero::Scope{2, 0}));
            EXPECT_EQ(zezi::nav_snapshot_routes(), "today");
            EXPECT_TRUE(app.fake.violations().empty());
        });
}

TEST(Launch, SizeClassesFromTheInitialSizeAndEveryResize)
{
    with_launched_app(
        [] {},
        [](Launched&) {
            const zezi::NodeKey root = zezi::main_window();
            EXPECT_EQ(zezi::ambient_size_class_for(root), (zezi::SizeClasses{2, 4}));
            struct Case {
                double width, height;
                zezi::SizeClasses classes;
            };
            for (const Case& c : {Case{599.9, 479.9, {0, 0}}, Case{600, 480, {1, 1}}, Case{1200, 900, {2, 3}}}) {
                SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
                RecordingBackend::emit(root, zezi::ev::WindowResized{c.width, c.height});
                EXPECT_EQ(zezi::ambient_size_class_for(root), c.classes);
            }
        },
        1600, 900);
}

// The store an earlier run left: three articles of one feed published and first
// seen in 1970, two of them read.
void seed_two_read_and_one_unread_of_1970()
{
    vozidero::open_store();
    const auto keys = seed_articles("https://a.example/feed", "A", 3, 100);
    vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
        vozidero::update_read(c, keys[0], true);
        vozidero::update_read(c, keys[1], true);
        vozidero::flush_pending(c);
        zezi_persistence::container_execute(c, "UPDATE articles SET first_seen_at = 100", {}).value();
    });
}

// The store an earlier run left: read articles older than the retention (90 days
// without a stored choice) are gone once the window is up; the unread one stays.
TEST(Launch, ReadArticlesPastTheRetentionAreRemovedAtLaunch)
{
    with_launched_app(
        [] {
            zezi::testing::on_fresh_thread(seed_two_read_and_one_unread_of_1970);
        },
        [](Launched&) {
            vozidero::with_store([](zezi_persistence::ModelContainer& c) {
                // Touches every article left, so it counts them.
                EXPECT_EQ(
                    zezi_persistence::container_execute(c, "UPDATE articles SET first_seen_at = first_seen_at", {}),
                    1u);
            });
        });
}

// The person's choice is in the preferences file. When the file is there but cannot
// be read, pruning with the default would be a guess that deletes articles for good:
// none go, and the window says why. A value that is no number in a file that reads
// keeps the default.
TEST(Launch, APreferencesFileThatCannotBeReadPrunesNothingAndIsTold)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: a folder in the file's place
        std::int64_t left;
        std::optional<std::string> told;  // the end of the notice's detail
    };
    const Case cases[] = {
        {"binary", std::string("retention.days=0\n\xff\xfe\x01\x80", 21), 3, "(not UTF-8), so how long to keep "
                                                                           "articles is not known. Nothing was removed."},
        {"zeros", std::string(64, '\0'), 3, "(holds a NUL byte), so how long to keep articles is not known. Nothing "
                                            "was removed."},
        {"a folder in its place", std::nullopt, 3, "(read: Is a directory), so how long to keep articles is not "
                                                   "known. Nothing was removed."},
        {"a value that is no number", std::string("retention.days=forever\n"), 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path prefs;
        with_launched_app(
            [&] {
                zezi::testing::on_fresh_thread(seed_two_read_and_one_unread_of_1970);
                prefs = *zezi_prefs::prefs_path();
                std::filesystem::create_directories(prefs.parent_path());
                if (c.file)
                    std::ofstream(prefs, std::ios::binary) << *c.file;
                else
                    std::filesystem::create_directories(prefs / "inside");
            },
            [&](Launched& app) {
                app.loop.run_until_idle();
                vozidero::with_store([&](zezi_persistence::ModelContainer& store) {
                    // Touches every article left, so it counts them.
                    const auto left =
                        zezi_persistence::container_execute(store, "UPDATE articles SET first_seen_at = first_seen_at");
                    ASSERT_TRUE(left);
                    EXPECT_EQ(*left, static_cast<std::uint64_t>(c.left));
                });
                const auto shown = [](std::string_view id) -> std::optional<std::string> {
                    return zezi::with_tree([&](zezi::UiTree& tree) -> std::optional<std::string> {
                        const auto key = tree.find_by_id(id);
                        if (!key) return std::nullopt;
                        return zezi_l10n::strip_bidi_isolates(tree.describe_node(*key)->text);
                    });
                };
                if (c.told) {
                    EXPECT_EQ(shown("notice-preferences-title"), "Old articles were not removed at launch");
                    EXPECT_EQ(shown("notice-preferences-detail"),
                              "The preferences file " + prefs.string() + " cannot be read " + *c.told);
                } else {
                    EXPECT_EQ(shown("notice-preferences-title"), std::nullopt);
                }
                if (c.file) {  // left as it was
                    std::ifstream in(prefs, std::ios::binary);
                    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                              *c.file);
                }
            });
    }
}

TEST(Launch, TheDeepLinkSelectsItsRouteOnceTheLoopRuns)
{
    with_launched_app([] { ::setenv("ZEZI_DEEPLINK", "starred", 1); },
                      [](Launched&) {
                          EXPECT_EQ(zezi::nav_snapshot_routes(), "starred");
                          EXPECT_EQ(window_scope(), (vozidero::Scope{3, 0}));
                      });
}

// Without `ZEZI_DEEPLINK` the window opens on the deep link held for the
// process, else on the UI thread's; the process's is used up by the launch.
TEST(Launch, TheHeldDeepLinksAreTheStartRouteWithoutTheEnvironment)
{
    const struct {
        std::optional<std::string> process, thread;
        std::string route;
        vozidero::Scope scope;
    } cases[] = {
        {"settings", "unread", "settings", {2, 0}},
        {std::nullopt, "unread", "unread", {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        with_launched_app(
            [&] {
                zezi::set_pending_deep_link(c.process);
                zezi::set_thread_deep_link(c.thread);
            },
            [&](Launched&) {
                EXPECT_EQ(zezi::nav_snapshot_routes(), c.route);
                EXPECT_EQ(window_scope(), c.scope);
                EXPECT_EQ(zezi::take_pending_deep_link(), std::nullopt);
            });
    }
}

TEST(Launch, ADeepLinkThatMatchesNothingIsOneWarningAndTodayStays)
{
    zezi::testing::LogCapture log;
    with_launched_app([] { ::setenv("ZEZI_DEEPLINK", "nowhere", 1); },
                      [](Launched&) {
                          EXPECT_EQ(zezi::nav_snapshot_routes(), "today");
                          EXPECT_EQ(window_scope(), (vozidero::Scope{2, 0}));
                      });
    std::size_t warnings = 0;
    for (const std::string& line : log.lines())
        warnings += line.find("launch deep link \"nowhere\" did not match a route") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

TEST(Launch, ANewWindowHasItsOwnSceneAndStartsOnToday)
{
    with_launched_app([](Launched& app) {
        const zezi::NodeKey first = zezi::main_window();
        zezi::nav_open_route("starred");
        app.loop.run_until_idle();
        const zezi::NodeKey second = zezi::window_open();
        app.loop.run_until_idle();
        ASSERT_NE(second, zezi::NodeKey{});
        ASSERT_NE(second, first);
        EXPECT_EQ(zezi::window_ids(), (std::vector<zezi::NodeKey>{first, second}));
        EXPECT_EQ(app.fake.toolbars.size(), 2u);
        // The new window is the active one; activating the first goes back to its scene.
        EXPECT_EQ(window_scope(), (vozidero::Scope{2, 0}));
        RecordingBackend::emit(first, zezi::ev::WindowActivated{1});
        app.loop.run_until_idle();
        EXPECT_EQ(window_scope(), (vozidero::Scope{3, 0}));
    });
}

// The scope of a window's scene and the keys of the articles it lists, once the
// window is in use.
std::pair<vozidero::Scope, std::vector<std::int64_t>> scene_of(Launched& app, zezi::NodeKey window)
{
    RecordingBackend::emit(window, zezi::ev::WindowActivated{1});
    app.loop.run_until_idle();
    return duro_vereveza::with_owner(zezi::current_window_owner(), [] {
        const vozidero::NewsScene scene = vozidero::scene_current();
        std::vector<std::int64_t> listed;
        for (const vozidero::ArticleRow& row : scene.timeline.get_untracked()) listed.push_back(row.key);
        std::sort(listed.begin(), listed.end());
        return std::pair{scene.scope.get_untracked(), listed};
    });
}

// The first window lists a feed that a second window unsubscribes on its
// Subscriptions page: the first turns to Today and lists Today's articles, and
// after the second window's undo its sidebar, scope and list still name Today.
TEST(WindowScope, AFeedUnsubscribedInAnotherWindowTurnsThisWindowToTodayAndItsList)
{
    with_launched_app([](Launched& app) {
        const std::int64_t now = vozidero::now_unix_seconds();
        std::vector<std::int64_t> today = seed_articles("https://a.example/feed", "Alpha", 2, now);
        std::vector<std::int64_t> gone = seed_articles("https://b.example/feed", "Beta", 2, now);
        std::sort(today.begin(), today.end());
        std::sort(gone.begin(), gone.end());
        const std::int64_t beta = vozidero::feed_key("https://b.example/feed");
        app.loop.run_until_idle();
        const zezi::NodeKey first = zezi::main_window();
        zezi::nav_open_route("feed:" + std::to_string(beta));
        app.loop.run_until_idle();
        ASSERT_EQ(scene_of(app, first), std::pair(vozidero::Scope{4, beta}, gone));

        const zezi::NodeKey second = zezi::window_open();
        app.loop.run_until_idle();
        zezi::nav_open_route("subscriptions");
        app.loop.run_until_idle();
        duro_vereveza::with_owner(zezi::current_window_owner(), [&] { vozidero::unsubscribe(beta); });
        app.loop.run_until_idle();
        EXPECT_EQ(zezi::nav_snapshot_routes(), "today/subscriptions");
        EXPECT_EQ(scene_of(app, first), std::pair(vozidero::Scope{2, 0}, today));

        RecordingBackend::emit(second, zezi::ev::WindowActivated{1});
        app.loop.run_until_idle();
        vozidero::undo_edit();
        app.loop.run_until_idle();
        EXPECT_EQ(zezi::nav_snapshot_routes(), "today/subscriptions");
        today.insert(today.end(), gone.begin(), gone.end());
        std::sort(today.begin(), today.end());
        EXPECT_EQ(scene_of(app, first), std::pair(vozidero::Scope{2, 0}, today));
    });
}

}  // namespace
}  // namespace vozidero_views::test
