/*
 * Checks how update_native turns a property change into native calls. The fixture owns a fake host
 * and one element, and its helper applies a change under a given kind name and returns the calls
 * this caused. The kind string selects the handling and the dynamic type of the change decides
 * whether it applies, so a mismatch ends in an empty log. Kinds without built-in handling go to a
 * renderer registry, and list commands are posted to run later instead of calling the host at
 * once.
 */
#include "rivi_dadu/update.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/posting.hpp"
#include "rivi_dadu/props.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/autodrive.hpp"
#include "zezi_core/list.hpp"
#include "zezi_pieces/props.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zezi::testing::on_fresh_thread;

class Update : public ::testing::Test {
protected:
    // Must exist before SetUp creates the element, since the native functions called there are
    // answered by this host.
    FakeHost host;
    XamlHandle element;

    void SetUp() override
    {
        // The first handle of a new host, hence h1 in the expected calls. The creation call is
        // then cleared from the log so that tests see only what their update caused.
        element = from_host(zezi_xaml_container_new());
        host.take_calls();
    }

    // The kind is passed separately from the element, so one container can stand in for a slider
    // or a text box: the fake host only records the call.
    std::vector<std::string> calls_for(std::string_view kind, const zezi::PropertyValue& change,
                                       std::optional<zezi::Animation> transition = std::nullopt,
                                       const RendererRegistry* renderers = nullptr)
    {
        update_native(renderers, element, kind, change, transition);
        return host.take_calls();
    }
};

// An absent background is sent as colour 0 and an absent transition as duration 0 and easing 0, so
// clearing a background and changing it without animation use the same setter. Blue with full
// alpha packs as 0xFF0000FF, alpha in the top byte, which is 4278190335.
TEST_F(Update, ContainerBackgroundsAlwaysGoThroughTheAnimatedSetter)
{
    zezi_pieces::ContainerChange none;
    zezi_pieces::ContainerChange blue;
    blue.background = zezi_pieces::Color{0, 0, 1, 1};
    zezi::Animation transition;
    transition.duration_ms = 250;
    transition.easing = 3;
    EXPECT_THAT(calls_for("zezi.container", none, transition),
                ElementsAre("container_animate_bg(h1, 0, 250, 3)"));
    EXPECT_THAT(calls_for("zezi.container", none), ElementsAre("container_animate_bg(h1, 0, 0, 0)"));
    EXPECT_THAT(calls_for("zezi.container", blue), ElementsAre("container_animate_bg(h1, 4278190335, 0, 0)"));
}

TEST_F(Update, InputChangesReachTheirSetters)
{
    using TF = zezi_pieces::TextFieldChange;
    struct Case {
        const char* kind;
        // Held through a pointer to the base because the changes have different types; storing
        // them by value would slice off the part that update_native inspects.
        std::shared_ptr<zezi::PropertyValue> change;
        std::vector<std::string> calls;
    };
    zezi_pieces::ProgressChange progress;
    // Progress is sent in thousandths as a whole number: 0.12345 times 1000 is 123.45 and arrives
    // as 123.
    progress.value = 0.12345;
    zezi_pieces::ProgressChange negative;
    // Values below the range are held at 0, so the host never gets -500 here.
    negative.value = -0.5;
    // The second member of a text change marks text that came from the box itself. With true
    // nothing is sent, since the box already shows it; with false the setter is called.
    const Case cases[] = {
        {"zezi.toggle", std::make_shared<ToggleChange>(ToggleChange::On{true}), {"toggle_set_on(h1, 1)"}},
        {"zezi.toggle", std::make_shared<ToggleChange>(ToggleChange::Enabled{false}), {"set_enabled(h1, 0)"}},
        {"zezi.slider",
         std::make_shared<SliderChange>(SliderChange::Value{0.25}),
         {"slider_set_value(h1, 0.25)"}},
        {"zezi.slider", std::make_shared<SliderChange>(SliderChange::Enabled{true}), {"set_enabled(h1, 1)"}},
        {"zezi.text_field", std::make_shared<TF>(TF::Text{"typed", true}), {}},
        {"zezi.text_field", std::make_shared<TF>(TF::Text{"set", false}), {R"(textbox_set_text(h1, "set"))"}},
        {"zezi.text_field",
         std::make_shared<TF>(TF::Placeholder{"Find"}),
         {R"(textbox_set_placeholder(h1, "Find"))"}},
        {"zezi.text_field", std::make_shared<TF>(TF::Enabled{false}), {"set_enabled(h1, 0)"}},
        {"zezi.progress",
         std::make_shared<zezi_pieces::ProgressChange>(progress),
         {"progress_set_value(h1, 123)"}},
        {"zezi.progress",
         std::make_shared<zezi_pieces::ProgressChange>(negative),
         {"progress_set_value(h1, 0)"}},
    };
    for (const Case& c : cases) {
        // The first expected call tells cases of the same kind apart; the case that expects no
        // calls falls back to the kind.
        SCOPED_TRACE(c.calls.empty() ? std::string(c.kind) : c.calls.front());
        EXPECT_EQ(calls_for(c.kind, *c.change), c.calls);
    }
}

// These value types differ from the change types used by the pieces, and must reach the same
// setters. The flag on the text field value again suppresses an echo, and a text area value sent
// to a label has no setter and is ignored.
TEST_F(Update, TextTypedByTheAutomationEngineReachesTheBoxes)
{
    EXPECT_THAT(calls_for("zezi.text_field", zezi::TextFieldValue("typed", false)),
                ElementsAre(R"(textbox_set_text(h1, "typed"))"));
    EXPECT_THAT(calls_for("zezi.text_field", zezi::TextFieldValue("echo", true)), IsEmpty());
    EXPECT_THAT(calls_for("zezi.text_area", zezi::TextAreaValue("lines")),
                ElementsAre(R"(textarea_set_text(h1, "lines"))"));
    EXPECT_THAT(calls_for("zezi.label", zezi::TextAreaValue("x")), IsEmpty());
}

// Guards the type check before a change is used: without it, a slider handed a toggle change would
// read members that are not there.
TEST_F(Update, ChangesOfAnotherTypeAreIgnored)
{
    const zezi_pieces::LabelUpdate label(zezi_pieces::LabelUpdate::Text{"x"});
    const ToggleChange toggle(ToggleChange::On{true});
    EXPECT_THAT(calls_for("zezi.button", label), IsEmpty());
    EXPECT_THAT(calls_for("zezi.slider", toggle), IsEmpty());
    EXPECT_THAT(calls_for("zezi.progress", toggle), IsEmpty());
}

TEST_F(Update, KindsWithoutABuiltInChangeGoToTheirRendererOrNowhere)
{
    // Static so that the captureless lambdas below can reach it; a renderer factory is a
    // compile-time constant here and cannot carry a reference to a local.
    static std::vector<const zezi::PropertyValue*> seen;
    static constexpr RendererFactory factory = [] {
        RendererEntry entry;
        entry.kind = "zezi.canvas";
        entry.command = [](zezi::XamlHandle, const zezi::PropertyValue& change) { seen.push_back(&change); };
        return entry;
    };
    const RendererRegistry registry = RendererRegistry::from(std::span(&factory, 1));
    const ToggleChange change(ToggleChange::On{true});

    // A renderer's command gets the very object passed in, which the address comparison proves,
    // and no host call is made on its behalf.
    EXPECT_THAT(calls_for("zezi.canvas", change, std::nullopt, &registry), IsEmpty());
    EXPECT_THAT(seen, ElementsAre(&change));
    // Neither call may reach the renderer: the first has no registry, and the second names a kind
    // that is not registered. The count therefore stays at 1.
    calls_for("zezi.canvas", change);
    calls_for("zezi.divider", change, std::nullopt, &registry);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Update, ListReloadsAndRevealsWaitForTheLoop)
{
    on_fresh_thread([&] {
        (void)zezi_xaml_window_new("T", 100, 100, 0, 0);
        // Posted work goes to the host's queue only while the target is open, so this comes before
        // the commands.
        set_post_target(PostTarget::Open);
        host.take_calls();

        // Each command is a temporary that ends with its statement, while the work runs later in
        // run_posts, so the posted work must keep what it needs, such as row 4, for itself.
        calls_for("zezi.list", zezi::ListCommand(zezi::ListCommand::Reload{}));
        calls_for("zezi.list", zezi::ListCommand(zezi::ListCommand::ScrollToEnd{}));
        calls_for("zezi.list", zezi::ListCommand(zezi::ListCommand::ScrollToRow{4}));
        EXPECT_THAT(calls_for("zezi.list", zezi::ListCommand(zezi::ListCommand::Unused{})), IsEmpty());

        // Three posts for four commands: the reload and the two scrolls each queue their own, and
        // Unused queues nothing.
        EXPECT_EQ(host.pending_posts(), 3u);
        EXPECT_EQ(host.run_posts(), 3u);
        set_post_target(PostTarget::Pending);
    });
}

}  // namespace
