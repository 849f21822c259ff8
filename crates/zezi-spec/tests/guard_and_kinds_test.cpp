/*
 * Checks that the FFI guard turns exceptions into a neutral result plus a log line and a hook
 * call, that piece kinds map to their numbers and width rule, and that missing renderers are
 * reported once per kind. Each logging test creates a LogCapture before the calls it watches and
 * compares what was captured. The hook outlives the test that sets it, so order matters within one
 * process.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zezi_base/panic.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_spec/ffi_guard.hpp"
#include "zezi_spec/kinds.hpp"

namespace {

using zezi::LogLevel;
using zezi::testing::LogCapture;

int g_hook_runs = 0;
void count_hook() { ++g_hook_runs; }
// Adds 100 so that a wrong hook shows in the total: three failures give 3 with count_hook alone,
// but 300 if this one had replaced it.
void other_hook() { g_hook_runs += 100; }

const std::string kGuardLine = "ERROR zezi_spec::ffi_guard: panic contained at an FFI boundary: ";

TEST(FfiGuard, ReturnsTheBodysResultEvenWhenItEqualsTheNeutralOne)
{
    LogCapture log;
    // The result differs from the neutral value here and equals it in the next call, so only the
    // empty log shows that the second was not treated as a failure.
    EXPECT_EQ(zezi_spec::ffi_guard(0, [] { return 7; }), 7);
    EXPECT_EQ(zezi_spec::ffi_guard(0, [] { return 0; }), 0);
    EXPECT_TRUE(log.records().empty());
}

TEST(FfiGuard, ContainsFailuresLogsTheirTextAndRunsTheHook)
{
    LogCapture log;
    g_hook_runs = 0;
    // Without a hook a contained failure only logs.
    EXPECT_FALSE(zezi_spec::ffi_guard(false, []() -> bool { zezi::panic(fmt::format("bad {}", 42)); }));
    // Holds only while no hook is installed, so no earlier test in the same process may set one.
    EXPECT_EQ(g_hook_runs, 0);
    zezi_spec::set_ffi_panic_hook(&count_hook);
    zezi_spec::set_ffi_panic_hook(&other_hook);  // the first hook stays
    // The throws cover a C string, a value that is no string and, through the overload without a
    // result, a std::string; the logged text differs for each.
    EXPECT_EQ(zezi_spec::ffi_guard(9, []() -> int { throw "static text"; }), 9);
    EXPECT_EQ(zezi_spec::ffi_guard(9, []() -> int { throw 3.5; }), 9);
    zezi_spec::ffi_guard([] { throw std::string("owned text"); });
    EXPECT_EQ(g_hook_runs, 3);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kGuardLine + "bad 42", kGuardLine + "static text",
                                                     kGuardLine + "<non-string panic>", kGuardLine + "owned text"}));
}

TEST(FfiGuard, LoggingOffStillRunsTheHook)
{
    LogCapture log(LogLevel::Off);
    g_hook_runs = 0;
    // Set again so that the test also works when run alone; if the hook is already in place, the
    // count is the same.
    zezi_spec::set_ffi_panic_hook(&count_hook);
    EXPECT_EQ(zezi_spec::ffi_guard(-1, []() -> int { throw std::runtime_error("x"); }), -1);
    EXPECT_EQ(g_hook_runs, 1);
    EXPECT_TRUE(log.records().empty());
}

TEST(PieceKinds, NumbersAndWidthDependence)
{
    using zezi_spec::PieceKind;
    struct Case {
        const char* kind;
        // Empty when the kind has no number.
        std::optional<PieceKind> number;
        bool by_width;
    };
    // The last two rows show that names are case-sensitive and that kinds without a number still
    // measure by width.
    const Case cases[] = {
        {"zezi.container", PieceKind::Container, false}, {"zezi.label", PieceKind::Label, true},
        {"zezi.picker", PieceKind::Picker, true},        {"zezi.image", PieceKind::Image, false},
        {"zezi.list_cell", PieceKind::ListCell, false},  {"zezi.tree", PieceKind::Tree, true},
        {"zezi.inspector_pane", PieceKind::InspectorPane, false},
        {"Zezi.Label", std::nullopt, true},              {"zezi.piece.webview", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(zezi_spec::piece_kind_number(c.kind), c.number);
        EXPECT_EQ(zezi_spec::kind_measures_by_width(c.kind), c.by_width);
    }
}

TEST(Placeholders, WarnOncePerKindAndListInByteOrder)
{
    LogCapture log;
    zezi_spec::report_placeholder("zezi.text_area", "xaml");
    zezi_spec::report_placeholder("zezi.text_area", "xaml");
    zezi_spec::report_placeholder("zezi.b", "xaml");
    // "zezi.b" was reported last but sorts first. The exact match needs a process in which no
    // other kind has been reported yet.
    EXPECT_EQ(zezi_spec::placeholder_kinds(), (std::vector<std::string_view>{"zezi.b", "zezi.text_area"}));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0],
              "WARN  zezi_spec::placeholder: no renderer for piece kind \"zezi.text_area\" on xaml — is the piece's "
              "xaml feature enabled? (rendering a placeholder)");
}

TEST(Placeholders, RecordedButSilentBelowWarn)
{
    LogCapture log(LogLevel::Error);
    // A kind no other test uses, so the silence comes from the log level and not from an earlier
    // report.
    zezi_spec::report_placeholder("zezi.quiet", "xaml");
    const auto kinds = zezi_spec::placeholder_kinds();
    // Searches instead of comparing the full list, since kinds from other tests may be in it.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "zezi.quiet"), kinds.end());
    EXPECT_TRUE(log.records().empty());
}

}  // namespace
