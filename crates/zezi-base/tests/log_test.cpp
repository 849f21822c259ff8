/*
 * Tests the logger from its settings to the finished line. Level parsing, line formatting and the
 * colour decision are called directly with explicit arguments, so those cases don't depend on the
 * real environment or terminal. The last case goes through the logging macros and reads the result
 * back from a capture that also sets the maximum level.
 */
#include "zezi_base/log.hpp"

#include <gtest/gtest.h>

#include "zezi_base_testing/log_capture.hpp"

namespace zezi {
namespace {

TEST(ParseLogLevel, AcceptsOnlyExactNamesInAnyCase)
{
    struct Case { std::optional<std::string_view> value; LogLevel expected; };
    // Unset, padded, numeric and longer spellings all fall back to Info; there is no trimming or
    // prefix matching.
    const Case cases[] = {
        {std::nullopt, LogLevel::Info}, {"", LogLevel::Info}, {" info", LogLevel::Info},
        {"information", LogLevel::Info}, {"3", LogLevel::Info}, {"warning", LogLevel::Info},
        {"oFf", LogLevel::Off}, {"OFF", LogLevel::Off}, {"Trace", LogLevel::Trace},
        {"error", LogLevel::Error}, {"WARN", LogLevel::Warn}, {"debug", LogLevel::Debug},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
        EXPECT_EQ(parse_log_level(c.value), c.expected);
    }
}

TEST(FormatLine, PadsTheLevelFieldToFiveCharacters)
{
    EXPECT_EQ(log_detail::format_line(LogLevel::Warn, "zezi_reactive", "m", false), "WARN  zezi_reactive: m\n");
    EXPECT_EQ(log_detail::format_line(LogLevel::Error, "t", "m", false), "ERROR t: m\n");
    EXPECT_EQ(log_detail::format_line(LogLevel::Info, "t", "m", false), "INFO  t: m\n");
    EXPECT_EQ(log_detail::format_line(LogLevel::Trace, "t", "a\nb", false), "TRACE t: a\nb\n");
}

TEST(FormatLine, ColourCoversOnlyTheLevelField)
{
    // The padding space of a four-letter level lies inside the coloured part, while the separating
    // space follows the reset code.
    EXPECT_EQ(log_detail::format_line(LogLevel::Warn, "t", "m", true), "\x1b[33mWARN \x1b[0m t: m\n");
    EXPECT_EQ(log_detail::format_line(LogLevel::Error, "t", "m", true), "\x1b[31mERROR\x1b[0m t: m\n");
    EXPECT_EQ(log_detail::format_line(LogLevel::Debug, "t", "x\ny", true), "\x1b[34mDEBUG\x1b[0m t: x\ny\n");
}

TEST(UseColour, FollowsTheEnvironmentRules)
{
    using E = log_detail::ColourEnv;
    struct Case { const char* name; E env; bool terminal; bool expected; };
    // Rows with two variables fix the precedence: a non-empty NO_COLOR beats forcing, and forcing
    // beats the missing terminal. A dumb terminal loses colour unless CLICOLOR or CI is set, and
    // for CI an empty value is enough.
    const Case cases[] = {
        {"terminal, no variables", E{}, true, true},
        {"file, TERM set", E{.term = "xterm"}, false, false},
        {"NO_COLOR non-empty", E{.no_color = "1"}, true, false},
        {"NO_COLOR empty does not disable", E{.no_color = ""}, true, true},
        {"CLICOLOR_FORCE forces on a file", E{.clicolor_force = "1"}, false, true},
        {"CLICOLOR_FORCE empty does not force", E{.clicolor_force = ""}, false, false},
        {"NO_COLOR wins over CLICOLOR_FORCE", E{.no_color = "1", .clicolor_force = "1"}, false, false},
        {"CLICOLOR=0", E{.clicolor = "0"}, true, false},
        {"TERM dumb", E{.term = "dumb"}, true, false},
        {"TERM dumb with CLICOLOR", E{.clicolor = "1", .term = "dumb"}, true, true},
        {"TERM dumb with empty CI", E{.term = "dumb", .ci = ""}, true, true},
        {"TERM other", E{.term = "xterm-256color"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_detail::use_colour(c.env, c.terminal), c.expected);
    }
}

TEST(LogStatement, FormatsNothingAboveTheMaximumLevel)
{
    testing::LogCapture capture(LogLevel::Warn);
    int formatted = 0;
    // The side effect shows whether the macro evaluated its arguments: the count stays 0 for Info
    // under a Warn maximum, then becomes 1.
    auto counted = [&] { ++formatted; return 1; };
    ZEZI_INFO("t", "{}", counted());
    EXPECT_EQ(formatted, 0);
    ZEZI_WARN("t", "{}", counted());
    EXPECT_EQ(formatted, 1);
    ASSERT_EQ(capture.lines().size(), 1u);
    // Captured lines come without the newline that format_line appends.
    EXPECT_EQ(capture.lines()[0], "WARN  t: 1");
}

}  // namespace
}  // namespace zezi
