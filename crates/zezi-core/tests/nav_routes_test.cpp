// Route texts, applying routes to navigation levels, going back, the current
// route and its observer, and the launch deep link.
#include <cstdlib>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/nav.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;

// Pins the parsing rules one input at a time, including malformed escapes and bytes that are not
// UTF-8, which must still give segments and not an error.
TEST(Routes, ParseTable)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> segments;
    };
    // Splitting comes before decoding: a%2Fb/c gives a/b and c, not three segments. Text from the
    // question mark on is dropped, empty segments vanish, and a plus stays a plus. An incomplete
    // or non-hex escape such as x%2 or %zz is kept as typed, while bytes that decode to invalid
    // UTF-8 become U+FFFD. The literal before "byte" is split because the b would otherwise be
    // read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {"feeds/news", {"feeds", "news"}},
        {"/feeds//news/", {"feeds", "news"}},
        {"a%2Fb/c", {"a/b", "c"}},
        {"100%", {"100%"}},
        {"%zz", {"%zz"}},
        {"caf%C3%A9", {"caf\xC3\xA9"}},
        {"settings?tab=general", {"settings"}},
        {"", {}},
        {"/", {}},
        {"//", {}},
        {"?x=1", {}},
        {"a?b=c", {"a"}},
        {"x%2", {"x%2"}},
        {"x%g1", {"x%g1"}},
        {"%41", {"A"}},
        {"%2f", {"/"}},
        {"%2F", {"/"}},
        {"a+b c", {"a+b c"}},
        {"bad%FFbyte", {"bad\xEF\xBF\xBD" "byte"}},
        {"%C3", {"\xEF\xBF\xBD"}},
        {"\xC3(", {"\xEF\xBF\xBD("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(route_parse(c.text), c.segments);
    }
}

TEST(Routes, RenderTableAndRoundTrip)
{
    struct Case {
        std::vector<std::string> segments;
        std::string text;
    };
    // Rendering escapes the characters that would change the meaning of a route, namely slash,
    // question mark, percent, ampersand and equals. Spaces, plus signs and UTF-8 letters pass
    // through, so 100% becomes 100%25 but "a b+c" is unchanged.
    const std::vector<Case> cases = {
        {{"a/b", "c?d"}, "a%2Fb/c%3Fd"},
        {{"a/b"}, "a%2Fb"},
        {{"100%", "x&y=z"}, "100%25/x%26y%3Dz"},
        {{"a b+c", "caf\xC3\xA9"}, "a b+c/caf\xC3\xA9"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(route_render(c.segments), c.text);
        // Parsing the rendered text must give the same segments back, which also covers the empty
        // list and the empty string.
        EXPECT_EQ(route_parse(c.text), c.segments);
        // Checks the escaping of a single segment without the splitting step, so a slash inside it
        // must survive on its own.
        for (const std::string& s : c.segments) EXPECT_EQ(route_from_text(route_to_text(s)), s);
    }
}

// A scripted navigation level that writes what it is asked into a shared log.
struct FakeLevel {
    // Prefixes the log entries, so the order in which levels were asked can be read from one list.
    std::string name;
    // Segments that select accepts; push does not look at this set.
    std::set<std::string> knows;
    // The segment being shown, empty when there is none. Tests also set it directly to start from
    // a given state without a logged call.
    std::string current;
    bool takes_pushes = false;
    bool active = true;
    bool can_go_back = false;
    // Not owned. The vector must outlive the calls made to this level, so tests declare it before
    // adding levels.
    std::vector<std::string>* log = nullptr;

    // The callbacks capture self and not this, so they keep the fake alive and read its fields at
    // call time. A test can therefore change active or current after registration and the level
    // follows.
    NavLevel level(std::uint64_t depth, std::shared_ptr<FakeLevel> self)
    {
        NavLevel l;
        l.depth = depth;
        l.select = [self](const std::string& s) {
            // Logged before the decision, so refused requests appear in the expected lists too.
            self->log->push_back(self->name + ".select(" + s + ")");
            // An empty segment is the request to reset and succeeds whether or not the level knows
            // any segments.
            if (s.empty()) {
                self->current.clear();
                return true;
            }
            // A refusal leaves current as it was, so a failed route does not disturb what is
            // shown.
            if (!self->knows.contains(s)) return false;
            self->current = s;
            return true;
        };
        l.back = [self] {
            self->log->push_back(self->name + ".back");
            return self->can_go_back;
        };
        l.current = [self] { return self->current; };
        l.push = [self](const std::string& s) {
            self->log->push_back(self->name + ".push(" + s + ")");
            // Like a split view: takes one segment while it shows nothing.
            if (!self->takes_pushes || !self->current.empty()) return false;
            self->current = s;
            return true;
        };
        // The segment is returned raw; escaping happens when the whole route is rendered.
        l.path = [self] { return self->current.empty() ? std::vector<std::string>{} : std::vector{self->current}; };
        l.is_active = [self] { return self->active; };
        return l;
    }
};

std::shared_ptr<FakeLevel> add_level(std::vector<std::string>& log, std::string name, std::uint64_t depth,
                                     std::set<std::string> knows = {}, bool takes_pushes = false)
{
    auto fake = std::make_shared<FakeLevel>();
    fake->name = std::move(name);
    fake->knows = std::move(knows);
    fake->takes_pushes = takes_pushes;
    // Set before registering, because registration can call push at once when a segment is still
    // pending.
    fake->log = &log;
    nav_push_from_piece(fake->level(depth, fake));
    return fake;
}

TEST(NavRoutes, OneSegmentGoesToTheDeepestLevelThatKnowsIt)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        // Both levels know x, but the one at depth 1 is asked first and takes it, so P is not
        // asked. The query part does not reach the level.
        add_level(log, "P", 0, {"x"});
        add_level(log, "Q", 1, {"x"});
        EXPECT_TRUE(nav_apply_route("x?ignored=1"));
        EXPECT_EQ(log, (std::vector<std::string>{"Q.select(x)"}));
    });
    on_fresh_thread([] {
        std::vector<std::string> log;
        // With equal depths the later registration is asked first. Both refuse, so the log shows
        // the full order and the route fails.
        add_level(log, "A", 0, {});
        add_level(log, "B", 0, {});
        EXPECT_FALSE(nav_apply_route("x"));
        EXPECT_EQ(log, (std::vector<std::string>{"B.select(x)", "A.select(x)"}));
    });
}

TEST(NavRoutes, RoutesWithoutSegmentsResetTheInnermostLevel)
{
    on_fresh_thread([] {
        // With no level registered there is nothing to reset, so these routes report failure.
        for (const std::string_view route : {"", "/", "//", "?a"}) {
            SCOPED_TRACE(route);
            EXPECT_FALSE(nav_apply_route(route));
        }
        std::vector<std::string> log;
        add_level(log, "P", 0);
        // Depths need not be consecutive: the level with the greatest depth gets the reset, and P
        // is left alone.
        add_level(log, "Q", 2);
        EXPECT_TRUE(nav_apply_route("/"));
        EXPECT_EQ(log, (std::vector<std::string>{"Q.select()"}));
    });
}

TEST(NavRoutes, ADeepRouteResetsDeeperLevelsThenFeedsTheRestOuterFirst)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        auto sidebar = add_level(log, "S", 0, {"a"});
        // S already shows the first segment, so it is not selected again and no S entry appears in
        // the expected log.
        sidebar->current = "a";
        add_level(log, "R", 1);               // refuses pushes
        add_level(log, "T", 2, {}, true);     // takes them
        add_level(log, "U", 3, {}, false);
        log.clear();
        EXPECT_TRUE(nav_apply_route("a/b/c"));
        // Deeper levels are reset from the inside out, then the rest is offered from the outside
        // in. R refuses b and T takes it. The offer of c resumes at T, which is now full, and goes
        // on to U, which refuses.
        EXPECT_EQ(log, (std::vector<std::string>{"U.select()", "T.select()", "R.select()", "R.push(b)", "T.push(b)",
                                                 "T.push(c)", "U.push(c)"}))
            << fmt::format("{}", fmt::join(log, " "));
        // "c" was refused by U, the last level: it stays pending for the next level.
        log.clear();
        // Registering V is enough to deliver the pending c; no further call to nav_apply_route is
        // needed.
        add_level(log, "V", 4, {}, true);
        EXPECT_EQ(log, (std::vector<std::string>{"V.push(c)"}));
    });
}

TEST(NavRoutes, AFirstSegmentNobodyTakesLeavesNothingPending)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        add_level(log, "S", 0, {"z"});
        // S knows only z, so the route fails at a. The b after it must be discarded, or the level
        // added next would receive part of a route that was rejected.
        EXPECT_FALSE(nav_apply_route("a/b"));
        log.clear();
        add_level(log, "T", 1, {}, true);
        EXPECT_TRUE(log.empty());
    });
}

TEST(NavRoutes, AFirstSegmentTakenByOneLevelFeedsOnlyActiveLevelsBelow)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        add_level(log, "S", 0, {"a"});
        auto hidden = add_level(log, "H", 1, {}, true);
        // Switched off after registration; the level is still registered but is passed over when
        // segments are handed out.
        hidden->active = false;
        add_level(log, "T", 2, {}, true);
        log.clear();
        EXPECT_TRUE(nav_apply_route("a/b"));
        // S did not show a beforehand, so it is selected here, and the levels below get no reset
        // first. H would have accepted b had it been active.
        EXPECT_EQ(log, (std::vector<std::string>{"S.select(a)", "T.push(b)"}));
    });
}

TEST(NavRoutes, BackAsksInnerLevelsFirst)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        auto outer = add_level(log, "P", 0);
        outer->can_go_back = true;
        add_level(log, "Q", 1);
        EXPECT_TRUE(nav_back());
        // Q is asked first and declines, so the request moves outwards until P accepts it.
        EXPECT_EQ(log, (std::vector<std::string>{"Q.back", "P.back"}));
    });
}

TEST(NavRoutes, CurrentRouteAndTheObserver)
{
    on_fresh_thread([] {
        // No levels at all gives no route, which differs from the empty route given further down
        // by levels that show nothing.
        EXPECT_EQ(nav_snapshot_routes(), std::nullopt);
        std::vector<std::string> log;
        auto sidebar = add_level(log, "S", 0, {"feeds"});
        auto page = add_level(log, "T", 1, {}, true);
        page->active = false;
        EXPECT_EQ(nav_snapshot_routes(), "");
        sidebar->current = "feeds";
        std::vector<std::string> heard;
        // Installed while the route is feeds, which then counts as already reported. The lambda
        // refers to the local vector, so it must not be called after this test body ends.
        nav_set_route_observer([&](const std::string& r, const std::optional<std::string>& label) {
            heard.push_back(r + "|" + label.value_or("-"));
        });
        nav_report_current();
        EXPECT_TRUE(heard.empty());  // current when installed
        // The active page now adds its segment to that of S. Its slash is escaped, so feeds and
        // a/b are heard as feeds/a%2Fb, and the missing label is written as a dash.
        page->active = true;
        page->current = "a/b";
        nav_report_current();
        nav_report_current();
        EXPECT_EQ(heard, (std::vector<std::string>{"feeds/a%2Fb|-"}));
        nav_report_selection("unread", "Unread");
        // A repeated selection is dropped like a repeated route, which leaves two entries: the
        // page route and the selection.
        nav_report_selection("unread", "Unread");
        EXPECT_EQ(heard.back(), "unread|Unread");
        EXPECT_EQ(heard.size(), 2u);
    });
}

TEST(NavRoutes, OpenRouteWarnsOnlyWhenNothingMatched)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        std::vector<std::string> log;
        auto sidebar = add_level(log, "S", 0, {"feeds"});
        sidebar->current = "feeds";
        log.clear();
        // This is already the current route, so no level is asked and nothing is logged.
        nav_open_route("feeds");
        EXPECT_TRUE(log.empty());
        nav_open_route("no\"where");
        // The quote inside the route appears escaped in the message, so the expected text holds a
        // backslash followed by a quote.
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{"WARN  revo_duvi::nav: requested route \"no\\\"where\" did not match"}));
    });
}

TEST(NavRoutes, ResetForgetsLevelsAndRestartsIds)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        add_level(log, "S", 0);
        // The initialisers follow the order of the NavLevel fields: select, back, current, push,
        // path, is_active, depth. The id is 2 because S took 1.
        EXPECT_EQ(nav_push_from_piece(NavLevel{[](auto&) { return false; }, [] { return false; }, [] { return std::string(); },
                                               [](auto&) { return false; }, [] { return std::vector<std::string>{}; },
                                               [] { return true; }, 0}),
                  2u);
        nav_reset();
        EXPECT_EQ(nav_snapshot_routes(), std::nullopt);
        // The outer FakeLevel is a temporary used only to call level(). The callbacks work on the
        // shared one passed as self, so the temporary may go at the end of the statement.
        const std::uint64_t id = nav_push_from_piece(FakeLevel{"X", {}, "", false, true, false, &log}.level(
            0, std::make_shared<FakeLevel>(FakeLevel{"X", {}, "", false, true, false, &log})));
        EXPECT_EQ(id, 1u);
        nav_unregister(id);
        // Removing an id that was not handed out must do nothing, so the check below still finds
        // an empty stack.
        nav_unregister(77);
        EXPECT_EQ(nav_snapshot_routes(), std::nullopt);
    });
}

TEST(DeepLink, AnUnmatchedLaunchRouteWarnsAndAnEmptyOneIsNone)
{
    struct Case {
        const char* value;
        std::vector<std::string> lines;
    };
    // An empty variable counts as no deep link, so it gives no warning; a route that matches is
    // silent as well.
    const std::vector<Case> cases = {
        {"", {}},
        {"feeds", {}},
        {"nowhere/x", {"WARN  revo_duvi: launch deep link \"nowhere/x\" did not match a route"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        on_fresh_thread([&] {
            ::setenv("ZEZI_DEEPLINK", c.value, 1);
            install_recording_tree();
            std::vector<std::string> log;
            // The level has to be registered before nav_launch, since the launch route is matched
            // against the levels present.
            auto sidebar = add_level(log, "S", 0, {"feeds"});
            LogCapture capture(LogLevel::Warn);
            // Tests the first character: an empty value is not pending, while nowhere/x is pending
            // even though it will not match.
            EXPECT_EQ(deep_link_pending(), *c.value != 0);
            nav_launch();
            EXPECT_EQ(capture.lines(), c.lines);
            EXPECT_EQ(sidebar->current, std::string(c.value) == "feeds" ? "feeds" : "");
            ::unsetenv("ZEZI_DEEPLINK");
        });
    }
}

// Without `ZEZI_DEEPLINK` the launch opens the deep link held for the process,
// else the thread's; the process's is dropped once the launch has run, so that it
// is not applied again.
TEST(DeepLink, TheLaunchFallsBackToTheProcessThenTheThreadLink)
{
    struct Case {
        const char* env;
        std::optional<std::string> process, thread;
        std::string opened;
    };
    // The first non-empty source wins, in the order environment, process, thread. An empty string
    // is skipped like a missing value: in the third row both the variable and the process link are
    // empty, so news comes from the thread.
    const std::vector<Case> cases = {
        {"", "feeds", "news", "feeds"},
        {"news", "feeds", std::nullopt, "news"},
        {"", "", "news", "news"},
        {"", std::nullopt, "news", "news"},
        {"", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env) + "|" + c.process.value_or("-") + "|" + c.thread.value_or("-"));
        on_fresh_thread([&] {
            ::setenv("ZEZI_DEEPLINK", c.env, 1);
            // Set for each row, also when it is nullopt, because this value is shared by the
            // process and a fresh thread does not clear it.
            set_pending_deep_link(c.process);
            set_thread_deep_link(c.thread);
            install_recording_tree();
            std::vector<std::string> log;
            auto sidebar = add_level(log, "S", 0, {"feeds", "news"});
            EXPECT_EQ(deep_link_pending(), !c.opened.empty());
            nav_launch();
            EXPECT_EQ(sidebar->current, c.opened);
            // Holds in the second row too, where the variable was used: the process link is
            // dropped by the launch even if it was not the one opened.
            EXPECT_EQ(take_pending_deep_link(), std::nullopt);
            ::unsetenv("ZEZI_DEEPLINK");
        });
    }
}

}  // namespace
}  // namespace zezi
