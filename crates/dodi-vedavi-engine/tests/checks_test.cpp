// The executor's assertions, navigation, modals, windows, screenshots and size
// classes, on the headless tree.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/present.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_spec/kinds.hpp"
#include "zezi_spec/support.hpp"

namespace dodi_vedavi_engine::test {
namespace {

TEST(Checks, VisibleAndMissing)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey box = env.element("box");
        EXPECT_EQ(env.run(R"({"op":"assert_visible","id":"box"})"), fail("\"box\" has no visible frame", Retry::Yes));
        env.layout();
        EXPECT_EQ(env.run(R"({"op":"assert_visible","id":"box"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_missing","id":"box"})"), fail("element \"box\" is present", Retry::Yes));
        zezi::with_tree([&](zezi::UiTree& t) { t.remove_node(box); });
        EXPECT_EQ(env.run(R"({"op":"assert_missing","id":"box"})"), reply_ok());
    });
}

TEST(Checks, AssertTextComparesWithoutIsolationMarks)
{
    on_fresh_thread([] {
        EngineEnv env;
        static constexpr zezi_l10n::CatalogEntry catalog[] = {{"en", "count = { $n } new\n"}};
        zezi_l10n::install_app_catalogs("en", catalog);
        zezi_pieces::Label(std::string("\u2068x\u2069 said \u2068hi\u2069")).id("said").build(env.column);
        env.probe("empty", {});
        env.probe("count", zezi::NodeSnapshot{.text = "\u20683\u2069 new"});
        EXPECT_EQ(env.run(R"({"op":"assert_text","id":"said","text":"x said hi"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_text","id":"said","text":"x said \u2068bye\u2069"})"),
                  fail("\"said\": expected \"x said bye\", found \"x said hi\"", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"assert_text","id":"count","key":"count","args":{"n":3},"text":"no"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_text","id":"empty"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_text","id":"said"})"),
                  fail("\"said\": expected \"\", found \"x said hi\"", Retry::Yes));
    });
}

TEST(Checks, AssertValueComparesByTheExpectedValuesType)
{
    on_fresh_thread([] {
        EngineEnv env;
        env.probe("slider", zezi::NodeSnapshot{.text = "3.4", .value = zezi::snapshot_word(3.4), .on = true});
        const struct {
            std::string_view value;
            bool ok;
        } cases[] = {{"3", true},       {"2.8", false}, {"4", false},       {"\"3.4\"", true}, {"\"3\"", false},
                     {"true", true},    {"false", false}, {"null", false}, {"[3]", false},   {"{}", false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            const Reply reply = env.run(fmt::format(R"({{"op":"assert_value","id":"slider","value":{}}})", c.value));
            if (c.ok)
                EXPECT_EQ(reply, reply_ok());
            else
                EXPECT_EQ(reply, fail(fmt::format("\"slider\": expected {}, probe text=\"3.4\" value=3.4 flag=true",
                                                  c.value),
                                      Retry::Yes));
        }
    });
}

TEST(Checks, PlaceholdersFailUnlessAllowed)
{
    on_fresh_thread([] {
        EngineEnv env;
        zezi_spec::report_placeholder("zezi.inspector", "test");
        EXPECT_EQ(env.run(R"({"op":"assert_no_placeholders","allow":["zezi.inspector"]})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_no_placeholders"})"),
                  fail("rendered a placeholder for zezi.inspector — no renderer on this backend. Enable the piece's "
                       "feature for this toolkit, or add the kind to `allow:` if the gap is intended.",
                       Retry::Yes));
    });
}

TEST(Checks, AccessibilityAuditComparesWhatTheControlReports)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey go = env.element("go");
        env.element("other");
        const zezi::NodeKey quiet = env.element("quiet");
        zezi::with_tree([&](zezi::UiTree& t) {
            t.merge_accessibility(go, zezi::AccessibilityInfo{.label = "Go", .role = 1,
                                                              .flags = zezi::accessibility_audited});
            // Declared like "go", but no piece marked it for the audit.
            t.merge_accessibility(quiet, zezi::AccessibilityInfo{.label = "Quiet", .role = 1});
        });
        EXPECT_EQ(env.run(R"({"op":"a11y_audit","id":"gone"})"), fail("a11y_audit: no element \"gone\"", Retry::Yes));
        // The native element carries its id but not the label declared for it.
        EXPECT_EQ(env.run(R"({"op":"a11y_audit","id":"go"})"),
                  fail("a11y_audit: go: label None ≠ expected \"Go\"", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"a11y_audit","id":"other"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"a11y_audit","id":"quiet"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"a11y_audit"})"), fail("a11y_audit: go: label None ≠ expected \"Go\"", Retry::No));
    });
}

// One navigation level: a stack of pages, each one of a few destinations.
struct Navigation {
    std::vector<std::string> stack;

    Navigation()
    {
        zezi::NavLevel level;
        level.select = [this](const std::string& segment) {
            if (segment.empty()) {
                stack.clear();
                return true;
            }
            if (segment != "today" && segment != "unread") return false;
            if (stack.empty() || stack.back() == segment)
                stack = {segment};
            else
                stack.push_back(segment);  // a page opened over the current one
            return true;
        };
        level.back = [this] {
            if (stack.size() < 2) return false;
            stack.pop_back();
            return true;
        };
        level.current = [this] { return stack.empty() ? std::string() : stack.back(); };
        level.push = [this](const std::string& segment) {
            stack.push_back(segment);
            return true;
        };
        level.path = [this] { return stack; };
        level.is_active = [] { return true; };
        zezi::nav_push_from_piece(std::move(level));
    }
};

TEST(Checks, NavigationStepsApplyAndCheckRoutes)
{
    on_fresh_thread([] {
        EngineEnv env;
        EXPECT_EQ(env.run(R"({"op":"assert_route","route":"today"})"),
                  fail("expected route \"today\", current None", Retry::Yes));
        Navigation navigation;
        env.expect_replies({
            {R"({"op":"navigate","route":"unread"})", reply_ok()},
            {R"({"op":"assert_route","route":"unread"})", reply_ok()},
            {R"({"op":"navigate","route":"nowhere"})", fail("no route \"nowhere\"", Retry::Yes)},
            {R"({"op":"deep_link","url":"vozidero://today"})", reply_ok()},
            {R"({"op":"assert_route","route":"unread"})",
             fail("expected route \"unread\", current Some(\"unread/today\")", Retry::Yes)},
            {R"({"op":"nav_back"})", reply_ok()},
            {R"({"op":"assert_route","route":"unread"})", reply_ok()},
            {R"({"op":"deep_link","url":"nowhere"})", fail("no route for \"nowhere\"", Retry::Yes)},
            {R"({"op":"nav_back"})", fail("nothing to pop", Retry::Yes)},
            {R"({"op":"nav_back","native":true})", fail("nothing to pop", Retry::Yes)},
            {R"({"op":"size_class","width":"medium"})", reply_ok()},
            {R"({"op":"nav_back"})", reply_ok()},
            {R"({"op":"nav_back","native":true})", reply_ok()},
        });
    });
}

TEST(Checks, SizeClassOverridesAndResizeChecksTheWidthClass)
{
    on_fresh_thread([] {
        EngineEnv env;
        zezi::set_size_classes(env.ft.root, 1, 0);  // what the window measured
        env.expect_replies({
            {R"({"op":"size_class","width":"Medium"})",
             fail("size_class: unknown width \"Medium\" (auto|compact|medium|expanded|large|extra-large)", Retry::No)},
            {R"({"op":"size_class","width":"large","height":"tall"})",
             fail("size_class: unknown height \"tall\" (compact|medium|expanded)", Retry::No)},
            {R"({"op":"resize","width":900})", reply_ok()},
            {R"({"op":"size_class","width":"medium","height":"compact"})", reply_ok()},
            {R"({"op":"resize","width":900,"height":700})",
             fail("resize to 900x700 wants width Expanded, window reports Some(SizeClass { width: Medium, height: "
                  "Compact }) (a width within a few points of a breakpoint can fall the other side of it once "
                  "safe-area insets come out — aim for mid-bucket)",
                  Retry::Yes)},
            {R"({"op":"size_class","width":"expanded"})", reply_ok()},
            {R"({"op":"resize","width":900,"height":700.5})", reply_ok()},
        });
        EXPECT_EQ(zezi::ambient_size_class(), (zezi::SizeClasses{2, 2}));
        EXPECT_EQ(env.run(R"({"op":"size_class","width":"large"})"), reply_ok());
        EXPECT_EQ(zezi::ambient_size_class(), (zezi::SizeClasses{2, 3}));
        EXPECT_EQ(env.run(R"({"op":"size_class","width":"auto","height":"bogus"})"), reply_ok());
        EXPECT_EQ(zezi::ambient_size_class(), (zezi::SizeClasses{1, 0}));
    });
}

zezi::Async<void> ask(zezi::PresentFuture future, std::optional<zezi::PresentResult>& out)
{
    out = co_await std::move(future);
}

TEST(Checks, ModalsAreCheckedAndAnsweredAsTheUserWould)
{
    on_fresh_thread([] {
        EngineEnv env;
        EXPECT_EQ(env.run(R"({"op":"assert_presented"})"), fail("no modal presented", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"respond","button":1})"), fail("no modal to respond to", Retry::Yes));
        const struct {
            std::string_view step;
            zezi::PresentResult answer;
            const char* base = nullptr;  // the base folder the back end set, from this case on
        } cases[] = {
            {R"({"op":"respond","dismiss":true,"button":1})", std::monostate{}},
            {R"({"op":"respond","text":"news","path":"x"})", std::string("news")},
            {R"({"op":"respond","path":"feeds.opml","button":0})",
             std::vector<std::string>{(std::filesystem::current_path() / "feeds.opml").string()}},
            {R"({"op":"respond","path":"/tmp/a.opml"})", std::vector<std::string>{"/tmp/a.opml"}},
            {R"({"op":"respond","button":1})", std::int64_t{1}},
            {R"({"op":"respond"})", std::monostate{}},
            {R"({"op":"respond","path":"in/feeds.opml"})", std::vector<std::string>{"/base/folder/in/feeds.opml"},
             "/base/folder"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.step);
            if (c.base) zezi_spec::set_temp_dir_override(c.base);
            std::optional<zezi::PresentResult> answer;
            zezi::task_spawn(ask(zezi::present_begin(zezi::present::Prompt{"\u2068Add\u2069 feed", {}, "", "", "OK", "Cancel"}),
                                 answer));
            EXPECT_EQ(env.run(R"({"op":"assert_presented"})"), reply_ok());
            EXPECT_EQ(env.run(R"({"op":"assert_presented","title":"Add feed"})"), reply_ok());
            EXPECT_EQ(env.run(R"({"op":"assert_presented","title":"Remove"})"),
                      fail("modal title \"Add feed\" != expected \"Remove\"", Retry::Yes));
            EXPECT_EQ(env.run(c.step), reply_ok());
            env.loop.run_until_idle();
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(zezi::present_pending_newest(), std::nullopt);
        }
    });
}

TEST(Checks, ScreenshotsCaptureThroughTheBackEnd)
{
    on_fresh_thread([] {
        EngineEnv env;
        env.ft.fake.script.snapshot = std::vector<std::uint8_t>{'f', 'o', 'o'};
        EXPECT_EQ(env.run(R"({"op":"screenshot","name":"a","in_process":false})"), reply_ok());
        Reply captured = reply_ok();
        captured.png_base64 = "Zm9v";
        EXPECT_EQ(env.run(R"({"op":"screenshot","name":"a"})"), captured);
        EXPECT_EQ(env.run(R"({"op":"screenshot","name":"a","window":"prefs"})"),
                  fail("no window \"prefs\"", Retry::Yes));
        env.ft.fake.script.snapshot = std::unexpected(std::string("not drawn yet"));
        EXPECT_EQ(env.run(R"({"op":"screenshot","name":"a"})"),
                  fail("the window has nothing to capture yet", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"close_window","window":"prefs"})"), reply_ok());
    });
}

TEST(CaptureHistory, GivesUpAfterThirtyFailuresAndRemembersWhenNothingEverWorked)
{
    using Verdict = CaptureHistory::Verdict;
    CaptureHistory never;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(never.failed(), Verdict::Retry) << i;
    EXPECT_EQ(never.failed(), Verdict::Unsupported);
    EXPECT_EQ(never.failed(), Verdict::Unsupported);  // marked: at once from now on

    CaptureHistory worked;
    worked.succeeded();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 30; ++i) EXPECT_EQ(worked.failed(), Verdict::Retry) << i;
        EXPECT_EQ(worked.failed(), Verdict::Unsupported);  // then counting starts again
    }
    worked.failed();
    worked.succeeded();
    for (int i = 0; i < 30; ++i) EXPECT_EQ(worked.failed(), Verdict::Retry) << i;
}

}  // namespace
}  // namespace dodi_vedavi_engine::test
