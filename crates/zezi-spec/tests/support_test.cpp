/*
 * Checks the support functions (window defaults, removal hooks, clock, temp directory, deep links)
 * and the two color helpers by calling them directly and comparing results. The hook list and the
 * temp directory override outlive a single call, so the order of calls inside those tests matters.
 * The color tests run tables of inputs, with NaN and out-of-range channels among them.
 */
#include "zezi_spec/support.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "zezi_spec/color.hpp"

namespace {

using zezi_spec::Color;

TEST(Support, DefaultWindowConfig)
{
    const zezi::WindowConfig config = zezi_spec::window_config_default();
    EXPECT_EQ(config.title, "Zezi");
    EXPECT_FALSE(config.extra_text);
    EXPECT_EQ(config.width, 480);
    EXPECT_EQ(config.height, 640);
    EXPECT_FALSE(config.min_size);
    EXPECT_FALSE(config.default_locale);
}

TEST(Support, HooksAddedDuringANotificationRunFromTheNextOne)
{
    std::vector<std::string> calls;
    auto second = std::make_shared<const std::function<void(zezi::XamlHandle)>>(
        [&](zezi::XamlHandle h) { calls.push_back("second " + std::to_string(h.value)); });
    bool added = false;
    zezi_spec::add_node_removal_hook(std::make_shared<const std::function<void(zezi::XamlHandle)>>(
        [&](zezi::XamlHandle h) {
            calls.push_back("first " + std::to_string(h.value));
            // Adds `second` during the first notification and never again. The add must not reach
            // the round in progress: handle 1 yields just "first 1", handle 2 yields "first 2" and
            // then "second 2".
            if (!std::exchange(added, true)) zezi_spec::add_node_removal_hook(second);
        }));
    zezi_spec::notify_node_removed(zezi::XamlHandle{1});
    zezi_spec::notify_node_removed(zezi::XamlHandle{2});
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "second 2"}));
}

TEST(Support, CanvasesTakeNoKeysAndTheClockNeverGoesBack)
{
    EXPECT_FALSE(zezi_spec::canvas_accepts_keys(0));
    EXPECT_FALSE(zezi_spec::canvas_accepts_keys(~std::uint64_t{0}));
    const double first = zezi_spec::clock_seconds();
    const double second = zezi_spec::clock_seconds();
    EXPECT_GE(first, 0);
    // Equality is allowed because two quick readings can fall on the same clock tick.
    EXPECT_LE(first, second);
}

TEST(Support, TempDirIsTheSystemsUnlessOverridden)
{
    // Has to come before the override is set, which replaces the system's directory in later
    // calls.
    EXPECT_EQ(zezi_spec::temp_dir(), std::filesystem::temp_directory_path());
    zezi_spec::set_temp_dir_override("/somewhere");
    EXPECT_EQ(zezi_spec::temp_dir(), std::filesystem::path("/somewhere"));
}

TEST(Support, DeepLinkRoutes)
{
    EXPECT_EQ(zezi_spec::deep_link_route("feed:12"), "feed:12");
    EXPECT_EQ(zezi_spec::deep_link_route("app://a://b"), "a://b");
    EXPECT_EQ(zezi_spec::deep_link_route("app://"), "");
}

TEST(Colors, PackToArgbWithClampAndTruncation)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Color color;
        std::uint32_t argb;
    };
    // Alpha is the top byte, then red, green and blue. Channels are clamped to 0..1 and the
    // product with 255 is truncated: 0.5 gives 127.5 and so 0x7F, where rounding would give 0x80.
    // NaN counts as 0.
    const Case cases[] = {
        {{1, 0.5, 0, 1}, 0xFFFF7F00u},
        {{1.2, -0.3, 0, 0.5}, 0x7FFF0000u},
        {{nan, 0, 1.5, 1}, 0xFF0000FFu},
        {{0, 0, 0, -1}, 0x00000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argb);
        EXPECT_EQ(zezi_spec::color_to_argb(c.color), c.argb);
    }
}

TEST(Colors, ContrastTextColor)
{
    const Color black{0, 0, 0, 1};
    const Color white{1, 1, 1, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Color background;
        Color text;
    };
    // Middle gray already takes black text, while pure blue takes white. A NaN channel falls to
    // white, and zero alpha leaves the choice for white unchanged.
    const Case cases[] = {
        {{1, 1, 1, 1}, black},         {{0, 0, 0, 1}, white},   {{0.5, 0.5, 0.5, 1}, black},
        {{0, 0, 1, 1}, white},         {{nan, 1, 1, 1}, white}, {{1, 1, 1, 0}, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background.red);
        EXPECT_EQ(zezi_spec::contrast_text_color(c.background), c.text);
    }
}

}  // namespace
