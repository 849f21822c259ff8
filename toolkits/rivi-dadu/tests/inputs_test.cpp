/*
 * Tests text areas and pickers from creation through updates to measuring. create_native turns a
 * property struct into host calls, update_native sends one change to one setter, and
 * measure_native applies minimum sizes and line limits to the host's answer. A text area's line
 * limits are remembered from its creation until its node is removed. Expected calls name elements
 * h1, h2 and so on in order of creation, so creating an extra element shifts the later names.
 */
#include "rivi_dadu/inputs.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/create.hpp"
#include "rivi_dadu/geometry.hpp"
#include "rivi_dadu/update.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_spec/support.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

constexpr NodeKey kInputNode{3, 7};
// The node key packed into one number: 3 * 4294967296 + 7 = 12884901895, with the first part in
// the upper 32 bits.
const std::string kInputContext = "12884901895";

class Inputs : public ::testing::Test {
protected:
    FakeHost host;
    double natural_height = 0;

    void SetUp() override
    {
        // Reads natural_height at each call, so a test can change it between measures. The width
        // is 90 whatever is asked, which exposes results that do not use the host's width.
        host.script.measure = [this](ZeziXamlHandle, double, double) {
            return std::pair{90.0, natural_height};
        };
    }
};

TextAreaProps area_props(std::uint32_t min_lines, std::uint32_t max_lines)
{
    TextAreaProps p;
    p.text = "body";
    p.placeholder = "Notes";
    // The one false flag among the three, so the expected 0, 1, 1 shows which flag is sent first.
    p.editable = false;
    p.selectable = true;
    p.spell_check = true;
    p.min_lines = min_lines;
    p.max_lines = max_lines;
    return p;
}

TEST_F(Inputs, ATextAreaIsMadeWithThePlaceholderFirstThenItsThreeFlags)
{
    on_fresh_thread([&] {
        const TextAreaProps p = area_props(1, 0);
        create_native(nullptr, "zezi.text_area", &p, kInputNode);
        // Properties of the wrong type do not fail: the element becomes a label showing the kind
        // in angle brackets, so the mistake is visible on screen.
        const zezi_pieces::PickerProps wrong;
        create_native(nullptr, "zezi.text_area", &wrong, kInputNode);
        EXPECT_THAT(
            host.take_calls(),
            ElementsAre(R"(textarea_new("Notes", "body", )" + kInputContext + ", fn) -> h1",
                        "textarea_set_flag1(h1, 0)", "textarea_set_flag2(h1, 1)", "textarea_set_flag3(h1, 1)",
                        "label_new(\"\u27E8zezi.text_area\u27E9\") -> h2"));
    });
}

TEST_F(Inputs, TextAreaChangesReachTheirSetters)
{
    on_fresh_thread([&] {
        const TextAreaProps p = area_props(1, 0);
        const XamlHandle area = create_native(nullptr, "zezi.text_area", &p, kInputNode);
        host.take_calls();
        // The flags here are the opposite of those at creation. Each change must reach its own
        // setter and trigger no other call.
        for (auto change : {TextAreaChange::change_type(TextAreaChange::Text{"x"}),
                            TextAreaChange::change_type(TextAreaChange::Editable{true}),
                            TextAreaChange::change_type(TextAreaChange::Selectable{false}),
                            TextAreaChange::change_type(TextAreaChange::SpellCheck{false})})
            update_native(nullptr, area, "zezi.text_area", TextAreaChange(change), std::nullopt);
        EXPECT_THAT(host.take_calls(),
                    ElementsAre(R"(textarea_set_text(h1, "x"))", "textarea_set_flag1(h1, 1)",
                                "textarea_set_flag2(h1, 0)", "textarea_set_flag3(h1, 0)"));
    });
}

TEST_F(Inputs, TextAreasMeasureWithinTheirLineLimits)
{
    on_fresh_thread([&] {
        struct Case {
            const char* name;
            std::uint32_t min_lines, max_lines;
            double natural;
            zezi::SizeProposal proposal;
            zezi::Size size;
            const char* measure_call;
        };
        // The heights fit 20 per line plus 12: one line gives 32, three give 72 and five give 112.
        // A max_lines of 0 means no upper limit. The width is 300 without a proposal and at least
        // 160 with one, and the host measures at that final width. A proposed height, such as 10,
        // is ignored.
        const Case cases[] = {
            {"grows without bound", 3, 0, 900, {}, {300, 900}, "measure(h1, 300, -1)"},
            {"never below three lines", 3, 0, 10, {}, {300, 72}, "measure(h2, 300, -1)"},
            {"at most five lines", 1, 5, 400, {}, {300, 112}, "measure(h3, 300, -1)"},
            {"narrow proposal", 1, 0, 40, {100.0, 10.0}, {160, 40}, "measure(h4, 160, -1)"},
            {"wide proposal", 1, 0, 40, {500.0, std::nullopt}, {500, 40}, "measure(h5, 500, -1)"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const TextAreaProps p = area_props(c.min_lines, c.max_lines);
            const XamlHandle area = create_native(nullptr, "zezi.text_area", &p, kInputNode);
            natural_height = c.natural;
            host.take_calls();
            EXPECT_EQ(measure_native(nullptr, area, "zezi.text_area", c.proposal), c.size);
            EXPECT_THAT(host.take_calls(), ElementsAre(c.measure_call));
        }
    });
}

TEST_F(Inputs, AReleasedTextAreaMeasuresWithTheOneLineMinimum)
{
    on_fresh_thread([&] {
        const TextAreaProps p = area_props(3, 4);
        const XamlHandle area = create_native(nullptr, "zezi.text_area", &p, kInputNode);
        natural_height = 10;
        EXPECT_EQ(measure_native(nullptr, area, "zezi.text_area", {}), (zezi::Size{300, 72}));
        // Removal forgets both limits. The minimum falls from 72 to the 32 of one line, and the
        // old maximum of four lines no longer holds back a height of 500.
        zezi_spec::notify_node_removed(area);
        EXPECT_EQ(measure_native(nullptr, area, "zezi.text_area", {}), (zezi::Size{300, 32}));
        natural_height = 500;
        EXPECT_EQ(measure_native(nullptr, area, "zezi.text_area", {}), (zezi::Size{300, 500}));
    });
}

TEST_F(Inputs, PickersJoinTheirItemsReportTheirFocusAndChangeOnlyWhatChanged)
{
    on_fresh_thread([&] {
        zezi_pieces::PickerProps p;
        p.options = {"One", "Two\nlines", "Three"};
        p.selected = 1;
        p.style = zezi_pieces::PickerStyle::Segmented;
        const XamlHandle picker = create_native(nullptr, "zezi.picker", &p, kInputNode);
        // Selection and items have separate setters, so changing one does not send the other
        // again.
        update_native(nullptr, picker, "zezi.picker",
                      zezi_pieces::PickerChange(zezi_pieces::PickerChange::Selected{2}), std::nullopt);
        update_native(nullptr, picker, "zezi.picker",
                      zezi_pieces::PickerChange(zezi_pieces::PickerChange::Options{{"A", "B"}}),
                      std::nullopt);
        // The wrong properties give the fallback label here too, and no enable_focus call follows
        // it.
        const TextAreaProps wrong;
        create_native(nullptr, "zezi.picker", &wrong, kInputNode);

        EXPECT_THAT(
            host.take_calls(),
            ElementsAre(R"(picker_new(1, "One\nTwo\nlines\nThree", 1, )" + kInputContext + ", fn) -> h1",
                        "enable_focus(h1, " + kInputContext + ", fn)", "picker_set_selected(h1, 2)", R"(picker_set_items(h1, "A\nB"))",
                        "label_new(\"\u27E8zezi.picker\u27E9\") -> h2"));
    });
}

TEST_F(Inputs, PickersMeasureAtLeast120By32)
{
    const XamlHandle picker = from_host(zezi_picker_xaml_new(0, "", 0, 0, nullptr));
    natural_height = 20;
    // The host's 90 by 20 is raised to the minimum, and the much larger proposal does not stretch
    // it.
    EXPECT_EQ(measure_native(nullptr, picker, "zezi.picker", {400.0, 400.0}), (zezi::Size{120, 32}));
    natural_height = 50;
    // Replaces the fixture's script, whose width is fixed at 90, to show that a size above the
    // minimum passes through unchanged.
    host.script.measure = [](ZeziXamlHandle, double, double) { return std::pair{200.0, 50.0}; };
    EXPECT_EQ(measure_native(nullptr, picker, "zezi.picker", {}), (zezi::Size{200, 50}));
}

}  // namespace
