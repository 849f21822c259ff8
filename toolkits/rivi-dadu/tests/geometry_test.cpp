/*
 * Tests how elements are measured and placed. measure_native picks a rule by the kind string, and
 * may ask the host for a size, ask a renderer, or work from recorded state alone. apply_frame,
 * set_offset and set_scroll_content_size turn doubles into the host's whole numbers. FakeHost's
 * measure script supplies the sizes and its log shows which questions were asked. Tests that
 * depend on xaml_state fill its maps first, on a fresh thread.
 */
#include "rivi_dadu/geometry.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

class Geometry : public ::testing::Test {
protected:
    // The natural size answers `natural`; any constrained measure wraps to `wrapped`.
    void natural(double w, double h, double wrapped_height = 0)
    {
        // A negative width is how the back end asks for the unconstrained size. The values are
        // captured by copy because the script runs after natural() has returned.
        host.script.measure = [=](ZeziXamlHandle, double aw, double) {
            return aw < 0 ? std::pair{w, h} : std::pair{aw, wrapped_height};
        };
    }
    XamlHandle element(ZeziXamlHandle h) { return from_host(h); }

    FakeHost host;
};

// Runs each kind through the same script, whose constrained height is 60.3, so a result of 61
// reveals a second, constrained measure.
TEST_F(Geometry, MeasureRulesPerKind)
{
    struct Case {
        const char* kind;
        double natural_w, natural_h;
        zezi::SizeProposal proposal;
        zezi::Size expected;
    };
    // Host sizes are rounded up: 80.2 by 31.5 gives 81 by 32. The container narrowed to 120 keeps
    // its natural height, 40.2 becoming 41, so unlike a label it is not measured again. Text
    // fields, sliders and progress bars have minimum sizes and leave fractions alone, as 30.5
    // shows. Dividers and lists use the proposal, or 0 where it is missing, though a divider is
    // always 1 high. An unknown kind is capped by the proposal before rounding: 10 limited to 7.5
    // gives 8.
    const Case cases[] = {
        {"zezi.label", 340, 20.2, {200, std::nullopt}, {200, 61}},  // wraps to the proposal
        {"zezi.label", 340, 20.2, {400, std::nullopt}, {340, 21}},
        {"zezi.label", 99.1, 50, {std::nullopt, 10}, {100, 50}},    // a proposed height is never used
        {"zezi.button", 80.2, 31.5, {500, 500}, {81, 32}},
        {"zezi.text_field", 10, 12, {}, {180, 28}},
        {"zezi.text_field", 10, 30.5, {250.5, std::nullopt}, {250.5, 30.5}},
        {"zezi.slider", 10, 12, {}, {180, 24}},
        {"zezi.progress", 100, 4, {}, {100, 6}},
        {"zezi.progress", 100, 4, {300, std::nullopt}, {300, 6}},
        {"zezi.progress", 5.5, 8.5, {}, {20, 8.5}},
        {"zezi.divider", 50, 50, {640, std::nullopt}, {640, 1}},
        {"zezi.divider", 50, 50, {}, {0, 1}},
        {"zezi.list", 50, 50, {}, {0, 0}},
        {"zezi.list", 50, 50, {120.5, 80.5}, {120.5, 80.5}},
        {"zezi.container", 300, 40.2, {120, std::nullopt}, {120, 41}},
        {"zezi.scroll", 300.1, 40.2, {}, {301, 41}},
        {"app.unknown", 10, 10, {std::nullopt, 7.5}, {10, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.natural_w));
        natural(c.natural_w, c.natural_h, 60.3);
        const ZeziXamlHandle h = zezi_xaml_container_new();
        EXPECT_EQ(measure_native(nullptr, element(h), c.kind, c.proposal), c.expected);
    }
}

TEST_F(Geometry, LabelMeasuresAgainOnlyWhenTooWide)
{
    natural(340, 20, 60);
    const ZeziXamlHandle label = zezi_xaml_label_new("long");
    host.take_calls();
    (void)measure_native(nullptr, element(label), "zezi.label", {200, std::nullopt});
    // The natural width 340 exceeds 200, so the label is measured again at 200 to learn its
    // wrapped height. At 400 it fits and one call is enough.
    EXPECT_THAT(host.take_calls(), ElementsAre("measure(h1, -1, -1)", "measure(h1, 200, -1)"));
    (void)measure_native(nullptr, element(label), "zezi.label", {400, std::nullopt});
    EXPECT_THAT(host.take_calls(), ElementsAre("measure(h1, -1, -1)"));
}

// The kind string alone selects the rule, so one plain container can stand in for three kinds.
// Their sizes come from the proposal or recorded counts, which saves a trip to the host.
TEST_F(Geometry, ListAndStandaloneMenuAskTheHostNothing)
{
    const ZeziXamlHandle list = zezi_xaml_container_new();
    host.take_calls();
    (void)measure_native(nullptr, element(list), "zezi.list", {});
    (void)measure_native(nullptr, element(list), "zezi.nav_menu", {});
    (void)measure_native(nullptr, element(list), "zezi.divider", {});
    EXPECT_TRUE(host.take_calls().empty());
}

TEST_F(Geometry, NavigationMenuFromItsCounts)
{
    on_fresh_thread([&] {
        // These handles are bare numbers that the host never created, which works because menu
        // sizes come from recorded state only.
        const XamlHandle standalone{0x10};
        const XamlHandle placeholder{0x20};
        xaml_state().nav_lists.borrow_mut()->emplace(standalone, std::pair{6u, 2u});
        xaml_state().menu_placeholders.borrow_mut()->emplace(placeholder, XamlHandle{0x30});
        // A menu with nothing recorded is 8 high, as the last check shows. The counts 6 and 2 add
        // 304 to that, giving 312. The view further down has three titles and one header, half of
        // each, so it adds 152 and gives 160.
        EXPECT_EQ(measure_native(nullptr, standalone, "zezi.nav_menu", {}), (zezi::Size{220, 312}));
        EXPECT_EQ(measure_native(nullptr, standalone, "zezi.nav_menu", {300, 100}), (zezi::Size{300, 100}));
        EXPECT_EQ(measure_native(nullptr, placeholder, "zezi.nav_menu", {300, 100}), (zezi::Size{0, 0}))
            << "no view shows the menu";
        // The stand-in for a view's menu takes the room of the view's rows.
        NavHost host;
        // The columns are optional and must be created before their fields are filled in.
        host.item_columns.emplace();
        host.item_columns->titles = {"A", "B", "C"};
        host.item_columns->headers = {std::string("Feeds"), std::nullopt, std::nullopt};
        xaml_state().nav_hosts.borrow_mut()->emplace(XamlHandle{0x30}, std::move(host));
        EXPECT_EQ(measure_native(nullptr, placeholder, "zezi.nav_menu", {240, std::nullopt}), (zezi::Size{240, 160}));
        EXPECT_EQ(measure_native(nullptr, XamlHandle{0x40}, "zezi.nav_menu", {}), (zezi::Size{220, 8}));
    });
}

// The fourth field is the size operation. It doubles the proposed width, so a proposal of 50 must
// give 100, a result the scripted host could not produce.
RendererEntry sized_renderer()
{
    return RendererEntry{"zezi.piece.webview", {}, {}, [](const zezi::PropertyValue*, zezi::SizeProposal p) {
                             return zezi::Size{p.width.value_or(1) * 2, 77};
                         },
                         {}};
}
RendererEntry unsized_renderer() { return RendererEntry{"app.chart", {}, {}, {}, {}}; }

TEST_F(Geometry, RendererKindsAnswerThroughTheirSizeOperation)
{
    const RendererFactory factories[] = {&sized_renderer, &unsized_renderer};
    const RendererRegistry registry = RendererRegistry::from(factories);
    natural(10.5, 20.5);
    const ZeziXamlHandle h = zezi_xaml_container_new();
    host.take_calls();
    EXPECT_EQ(measure_native(&registry, element(h), "zezi.piece.webview", {50, std::nullopt}), (zezi::Size{100, 77}));
    // The renderer's answer is final; the host is not measured as well.
    EXPECT_TRUE(host.take_calls().empty());
    // A renderer without a size operation falls back to the host's natural size.
    EXPECT_EQ(measure_native(&registry, element(h), "app.chart", {}), (zezi::Size{11, 21}));
}

// Halves round away from zero, 20.5 to 21 and -2.5 to -3, and each number is rounded on its own. A
// value too large for the host's int stops at 2147483647, and NaN becomes 0; a plain cast would be
// undefined for both.
TEST_F(Geometry, FramesAreRoundedAndSaturated)
{
    const ZeziXamlHandle h = zezi_xaml_container_new();
    host.take_calls();
    apply_frame(element(h), {10.4, 20.5, 100.49, 30.5});
    apply_frame(element(h), {-2.5, 0, 1e12, kNan});
    EXPECT_THAT(host.take_calls(),
                ElementsAre("set_frame(h1, 10, 21, 100, 31)", "set_frame(h1, -3, 0, 2147483647, 0)"));
}

TEST_F(Geometry, HostPlacedElementsSitAtTheTopWithAFixedHeight)
{
    on_fresh_thread([&] {
        const ZeziXamlHandle pane = zezi_xaml_container_new();
        // Membership in this set is what changes the outcome: only the width 280 survives, while
        // the position becomes 0, 0 and the height 60 whatever the frame says.
        xaml_state().host_placed.borrow_mut()->insert(element(pane));
        host.take_calls();
        apply_frame(element(pane), {5, 7, 280, 400});
        EXPECT_THAT(host.take_calls(), ElementsAre("set_frame(h1, 0, 0, 280, 60)"));
    });
}

TEST_F(Geometry, ScrollingRevealsTheFramesBand)
{
    const ZeziXamlHandle scroll = zezi_xaml_container_new();
    host.take_calls();
    // Only the vertical band is passed on, so x and width are ignored. 500.4 and 40.5 round to 500
    // and 41, and the flag becomes 1 or 0.
    set_offset(element(scroll), {30, 500.4, 77, 40.5}, true);
    set_offset(element(scroll), {0, 100, 0, 20}, false);
    EXPECT_THAT(host.take_calls(),
                ElementsAre("scroll_reveal(h1, 500, 41, 1)", "scroll_reveal(h1, 100, 20, 0)"));
}

TEST_F(Geometry, ContentSizeGoesToTheScrollViewsContentPanel)
{
    on_fresh_thread([&] {
        ZeziXamlHandle content = nullptr;
        const ZeziXamlHandle scroll = zezi_xaml_scroll_new(&content, 0);
        // The resize goes to the content panel found through this map. The plain container has no
        // entry, so its call reaches no host function and just one call is logged.
        xaml_state().scroll_contents.borrow_mut()->emplace(element(scroll), element(content));
        const ZeziXamlHandle plain = zezi_xaml_container_new();
        host.take_calls();
        set_scroll_content_size(element(scroll), 640.5, 1200.2);
        set_scroll_content_size(element(plain), 10, 10);
        const std::vector<std::string> calls = host.take_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "list_resize(" + host.name_of(content) + ", 641, 1200)");
    });
}

}  // namespace
