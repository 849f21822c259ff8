/*
 * Checks the exact host calls, and their order, that creating each kind of element produces. The
 * fixture's helper empties the fake host's log, creates one element and returns the new log lines,
 * which tests compare with expected text. Most bodies run on a fresh thread, because creation also
 * records content panels, list elements and warnings in state that outlives a call. Handle numbers
 * keep rising within a test, so adding, removing or reordering cases shifts the numbers expected
 * later.
 */
#include "rivi_dadu/create.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/props.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_pieces/list.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_spec/kinds.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using zezi::testing::on_fresh_thread;

// Node key (version 3, slot 7): its context is 3 << 32 | 7.
constexpr NodeKey kNode{3, 7};
const std::string kCtx = "12884901895";

class Create : public ::testing::Test {
protected:
    FakeHost host;

    // The calls creating one element of `kind` from `props` (may be null).
    std::vector<std::string> calls_for(std::string_view kind, const zezi::PropertyValue* props,
                                       const RendererRegistry* renderers = nullptr)
    {
        // Drops what earlier steps logged, so the result holds this element's calls alone.
        host.take_calls();
        create_native(renderers, kind, props, kNode);
        return host.take_calls();
    }
};

// Builds the three properties the container cases vary; the others keep their defaults.
zezi_pieces::ContainerProps container(std::optional<zezi_pieces::Color> bg, double radius, bool card)
{
    zezi_pieces::ContainerProps p;
    p.background = bg;
    p.corner_radius = radius;
    p.card = card;
    return p;
}

// A card takes its radius inside container_set_card, so no separate corner call follows, and the
// background comes after it. Without a card the background is set first, then the corner. An
// absent background and a radius of 0 cost no call. Missing props, or props of another type, give
// a bare container instead of a placeholder. Red is logged as 0xFFFF0000 = 4294901760.
TEST_F(Create, ContainersApplyCardBackgroundAndCornerInThatOrder)
{
    on_fresh_thread([&] {
        const zezi_pieces::Color red{1, 0, 0, 1};
        const zezi_pieces::LabelProps wrong;
        struct Case {
            const char* name;
            const zezi::PropertyValue* props;
            std::vector<std::string> calls;
        };
        // The cases store pointers to these props, so they need to be named locals that outlive
        // the loop.
        const auto card = container(red, 12, true);
        const auto rounded = container(red, 5, false);
        const auto square = container(std::nullopt, 0, false);
        const Case cases[] = {
            {"card",
             &card,
             {"container_new() -> h1", "container_set_card(h1, 12)", "container_set_bg(h1, 4294901760)"}},
            {"rounded",
             &rounded,
             {"container_new() -> h2", "container_set_bg(h2, 4294901760)", "container_set_corner(h2, 5)"}},
            {"square", &square, {"container_new() -> h3"}},
            {"no props", nullptr, {"container_new() -> h4"}},
            {"other props", &wrong, {"container_new() -> h5"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(calls_for("zezi.container", c.props), c.calls);
        }
    });
}

// The change callback is passed while creating the element, focus is enabled next, and the enabled
// state comes last. A canvas works without props and gets focus but no enabled call; a divider
// needs neither.
TEST_F(Create, InputsRegisterTheirCallbacksThenFocusThenTheEnabledState)
{
    on_fresh_thread([&] {
        ToggleProps toggle;
        toggle.on = true;
        toggle.enabled = false;
        EXPECT_THAT(calls_for("zezi.toggle", &toggle),
                    ElementsAre("toggle_new(1, " + kCtx + ", fn) -> h1", "enable_focus(h1, " + kCtx + ", fn)",
                                "set_enabled(h1, 0)"));
        zezi_pieces::TextFieldProps field;
        field.text = "abc";
        field.placeholder = "Search";
        EXPECT_THAT(calls_for("zezi.text_field", &field),
                    ElementsAre(R"(textbox_new("abc", "Search", )" + kCtx + ", fn) -> h2",
                                "enable_focus(h2, " + kCtx + ", fn)", "set_enabled(h2, 1)"));
        EXPECT_THAT(calls_for("zezi.canvas", nullptr), ElementsAre("canvas_new(" + kCtx + ", fn, fn) -> h3",
                                                                   "enable_focus(h3, " + kCtx + ", fn)"));
        EXPECT_THAT(calls_for("zezi.divider", nullptr), ElementsAre("divider_new() -> h4"));
    });
}

// Pins the defaults: both inputs end with set_enabled 1, and the slider gets value 0, range 0 to 1
// and step 0.001, a thousandth of that range.
TEST_F(Create, InputsWithoutPropsSetAreEnabledAndASliderRunsFromZeroToOne)
{
    on_fresh_thread([&] {
        const ToggleProps toggle;
        const SliderProps slider;
        EXPECT_EQ(calls_for("zezi.toggle", &toggle).back(), "set_enabled(h1, 1)");
        EXPECT_THAT(calls_for("zezi.slider", &slider),
                    ElementsAre("slider_new(0, 0, 1, 0.001, " + kCtx + ", fn) -> h2",
                                "enable_focus(h2, " + kCtx + ", fn)", "set_enabled(h2, 1)"));
    });
}

// Without a step, a range of 0 to 100 gives 100 / 1000 = 0.1. An empty range such as 5 to 5 would
// give 0, so the step is raised to 1e-09, as are an explicit 0 and a NaN. A usable step such as
// 2.5 passes through.
TEST_F(Create, SliderStepsDefaultToAThousandthOfTheRangeAndStayPositive)
{
    on_fresh_thread([&] {
        struct Case {
            std::optional<double> step;
            double minimum, maximum;
            const char* expected_step;
        };
        const Case cases[] = {
            {std::nullopt, 0, 100, "0.1"}, {std::nullopt, 5, 5, "1e-09"}, {0.0, 0, 1, "1e-09"},
            {std::nan(""), 0, 1, "1e-09"}, {2.5, 0, 10, "2.5"},
        };
        for (const Case& c : cases) {
            SliderProps p;
            p.step = c.step;
            p.minimum = c.minimum;
            p.maximum = c.maximum;
            // Starts the value at the lower end, so it lies inside the range in each case,
            // including 5 to 5.
            p.value = c.minimum;
            const std::vector<std::string> calls = calls_for("zezi.slider", &p);
            SCOPED_TRACE(calls.front());
            // Matching the step together with the context after it ties the number to the step's
            // position; the same digits elsewhere in the call would not pass.
            EXPECT_THAT(calls.front(),
                        ::testing::HasSubstr(std::string(", ") + c.expected_step + ", " + kCtx + ", fn)"));
            EXPECT_EQ(calls.size(), 3u);
        }
    });
}

// The first argument tells whether there is a value, the second is the value in whole thousandths:
// 0.4567 * 1000 = 456.7 rounds to 457. Results are held between 0 and 1000, so 1.7 gives 1000 and
// -0.2 gives 0. NaN counts as a value of 0, which differs from no value at all, where the first
// argument is 0 too.
TEST_F(Create, ProgressValuesGoInThousandths)
{
    on_fresh_thread([&] {
        struct Case {
            std::optional<double> value;
            const char* call;
        };
        const Case cases[] = {
            {0.4567, "progress_new(1, 457)"},     {1.7, "progress_new(1, 1000)"},
            {-0.2, "progress_new(1, 0)"},         {std::nan(""), "progress_new(1, 0)"},
            {std::nullopt, "progress_new(0, 0)"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.call);
            zezi_pieces::ProgressProps p;
            p.value = c.value;
            const std::vector<std::string> calls = calls_for("zezi.progress", &p);
            ASSERT_EQ(calls.size(), 1u);
            // A prefix is compared because the log line goes on with the new handle, whose number
            // changes from case to case.
            EXPECT_THAT(calls[0], ::testing::StartsWith(c.call));
        }
    });
}

// The host hands back a second handle, the panel that holds the children, and creation must
// remember it. Both scroll views here share one node key and still have separate entries, because
// the map is keyed by the scroll element. The second logged argument is the axis: 1 for
// horizontal, 0 when there are no props.
TEST_F(Create, AScrollViewKeepsItsContentPanel)
{
    on_fresh_thread([&] {
        zezi_pieces::ScrollProps horizontal;
        horizontal.axis = zezi_pieces::Axis::Horizontal;
        host.take_calls();
        const XamlHandle scroll = create_native(nullptr, "zezi.scroll", &horizontal, kNode);
        const XamlHandle plain = create_native(nullptr, "zezi.scroll", nullptr, kNode);

        EXPECT_THAT(host.take_calls(), ElementsAre("scroll_new(&, 1) -> h1, scroll_content in h2",
                                                   "scroll_new(&, 0) -> h3, scroll_content in h4"));
        const auto contents = xaml_state().scroll_contents.borrow();
        ASSERT_TRUE(contents->contains(scroll));
        EXPECT_EQ(host.name_of(to_host(contents->at(scroll))), "h2");
        EXPECT_EQ(host.name_of(to_host(contents->at(plain))), "h4");
    });
}

// Reordering is set up on the content panel, but scrolling, keys and focus on the list itself,
// hence the two handles in each case. Scroll reports are registered for all four lists. Reordering
// takes a whole row height: a variable height falls back to 44, and 43.9 is cut to 43. A
// selectable list gets keys and focus whether or not it is activatable, so the last two cases make
// the same calls.
TEST_F(Create, ListsSetUpReorderScrollAndKeysFromTheirProps)
{
    on_fresh_thread([&] {
        struct Case {
            const char* name;
            zezi_pieces::RowHeight height;
            bool movable, selectable, activatable;
            std::vector<std::string> calls;
        };
        const std::string c = kCtx;
        const Case cases[] = {
            {"default height",
             {zezi_pieces::RowHeight::Variable, 0},
             true,
             false,
             false,
             {"list_new(&) -> h1, list_content in h2", "list_enable_reorder(h2, " + c + ", 44, fn, fn)",
              "list_on_scroll(h1, " + c + ", fn)"}},
            {"fixed height truncated",
             {zezi_pieces::RowHeight::Fixed, 43.9},
             true,
             false,
             false,
             {"list_new(&) -> h3, list_content in h4", "list_enable_reorder(h4, " + c + ", 43, fn, fn)",
              "list_on_scroll(h3, " + c + ", fn)"}},
            {"activatable",
             {zezi_pieces::RowHeight::Fixed, 30},
             false,
             true,
             true,
             {"list_new(&) -> h5, list_content in h6", "list_on_scroll(h5, " + c + ", fn)",
              "list_keynav(h5, " + c + ", fn)", "enable_focus(h5, " + c + ", fn)"}},
            {"selectable only",
             {zezi_pieces::RowHeight::Fixed, 30},
             false,
             true,
             false,
             {"list_new(&) -> h7, list_content in h8", "list_on_scroll(h7, " + c + ", fn)",
              "list_keynav(h7, " + c + ", fn)", "enable_focus(h7, " + c + ", fn)"}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            zezi_pieces::ListProps p;
            p.row_height = k.height;
            p.movable = k.movable;
            p.selectable = k.selectable;
            p.activatable = k.activatable;
            EXPECT_EQ(calls_for("zezi.list", &p), k.calls);
        }
        // The list node finds its list element.
        EXPECT_EQ(host.name_of(to_host(xaml_state().list_contexts.borrow()->at(kNode))), "h7");
    });
}

// A placeholder is a label showing the kind between angle brackets, so a gap in the interface
// stays visible. It appears for an unknown kind, for props of the wrong type, and for progress
// without props, which a container would accept. The second zezi.tree still makes an element, h2,
// but adds no warning, so four creations leave three warnings.
TEST_F(Create, UnknownKindsAndWrongPropsShowAPlaceholderWarnedOncePerKind)
{
    on_fresh_thread([&] {
        zezi::testing::LogCapture log(zezi::LogLevel::Warn);
        const zezi_pieces::ButtonProps button;
        EXPECT_THAT(calls_for("zezi.tree", nullptr),
                    ElementsAre("label_new(\"\u27E8zezi.tree\u27E9\") -> h1"));
        calls_for("zezi.tree", nullptr);
        EXPECT_THAT(calls_for("zezi.label", &button),
                    ElementsAre("label_new(\"\u27E8zezi.label\u27E9\") -> h3"));
        EXPECT_THAT(calls_for("zezi.progress", nullptr),
                    ElementsAre("label_new(\"\u27E8zezi.progress\u27E9\") -> h4"));

        EXPECT_EQ(log.count(zezi::LogLevel::Warn), 3u);
        // Kinds are also listed for later queries, and one whose props were wrong counts just like
        // an unknown one.
        const std::vector<std::string_view> kinds = zezi_spec::placeholder_kinds();
        EXPECT_THAT(kinds, Contains("zezi.tree"));
        EXPECT_THAT(kinds, Contains("zezi.label"));
    });
}

// The renderer must get the same context a built-in element would use for its callbacks, and the
// caller's own props object, which is why addresses are compared. A registered renderer does not
// stop the divider from being built in the usual way.
TEST_F(Create, RendererKindsAreCreatedByTheirRenderer)
{
    on_fresh_thread([&] {
        // The create lambda captures nothing, so what it records has to go into static variables.
        static std::vector<std::uint64_t> contexts;
        static const zezi::PropertyValue* seen = nullptr;
        static constexpr RendererFactory factory = [] {
            RendererEntry entry;
            entry.kind = "zezi.piece.webview";
            entry.create = [](const zezi::PropertyValue* props, std::uint64_t ctx) {
                contexts.push_back(ctx);
                seen = props;
                return from_host(zezi_xaml_container_new());
            };
            return entry;
        };
        const RendererRegistry registry = RendererRegistry::from(std::span(&factory, 1));
        const zezi_pieces::DividerProps props;

        EXPECT_THAT(calls_for("zezi.piece.webview", &props, &registry), ElementsAre("container_new() -> h1"));
        EXPECT_THAT(contexts, ElementsAre(12884901895u));
        EXPECT_EQ(seen, &props);
        // A built-in kind never asks the registry.
        EXPECT_THAT(calls_for("zezi.divider", nullptr, &registry), ElementsAre("divider_new() -> h2"));
    });
}

// The label alone sets no automation name; the single logged call comes from the second attempt,
// once an identifier is present. The zero byte inside the identifier is removed, since a C string
// would end there and pass on just feed.
TEST_F(Create, TheAutomationNameIsTheNodesIdentifier)
{
    on_fresh_thread([&] {
        const XamlHandle label = from_host(zezi_xaml_container_new());
        host.take_calls();
        zezi::AccessibilityInfo info;
        info.label = "Title";
        set_automation_name(label, info);
        // The explicit length of 9 keeps the zero byte and the four letters after it; without it
        // the string would stop at feed.
        info.identifier = std::string("feed\0list", 9);
        set_automation_name(label, info);
        EXPECT_THAT(host.take_calls(), ElementsAre(R"(set_automation_id(h1, "feedlist"))"));
    });
}

}  // namespace
