// Button, progress and divider on the recording back end.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/leaves.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

// The button and progress values the back end receives, in order.
struct LeafLog {
    std::vector<ButtonProps> buttons;
    std::vector<decltype(ButtonUpdate::change)> button_updates;
    // An empty entry is a progress created without a value, the indeterminate form.
    std::vector<std::optional<double>> progress_created;
    std::vector<double> progress_changes;

    // Construct it after the environment and before the first build. The callback points back at
    // this object, so the log must not move while pieces are alive and reporting.
    explicit LeafLog(PieceEnv& env)
    {
        env.ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* p = dynamic_cast<const ButtonProps*>(&value)) {
                // Copies just these five fields; anything else in the logged ButtonProps is a
                // default and says nothing about the button that was built.
                ButtonProps copy;
                copy.style = p->style;
                copy.title = p->title;
                copy.icon = p->icon;
                copy.icon_only = p->icon_only;
                copy.enabled = p->enabled;
                buttons.push_back(std::move(copy));
            }
            if (const auto* u = dynamic_cast<const ButtonUpdate*>(&value)) button_updates.push_back(u->change);
            if (const auto* p = dynamic_cast<const ProgressProps*>(&value)) progress_created.push_back(p->value);
            if (const auto* c = dynamic_cast<const ProgressChange*>(&value)) progress_changes.push_back(c->value);
        };
    }
};

TEST(Button, ADisabledButtonIgnoresClicksUntilReenabled)
{
    on_fresh_thread([] {
        PieceEnv env;
        LeafLog log(env);
        auto on = signal_new(false);
        int clicks = 0;
        const NodeKey node =
            Button("Go").enabled([on] { return on.get(); }).action([&clicks] { ++clicks; }).build(env.ft.root);
        // The signal is read during the build, so the button is already created disabled.
        EXPECT_FALSE(log.buttons.at(0).enabled);
        // The flag binding pushes once at creation, even though nothing changed.
        ASSERT_EQ(log.button_updates.size(), 1u);
        EXPECT_FALSE(std::get<ButtonUpdate::Enabled>(log.button_updates[0]).enabled);

        // The native event still arrives here; it is the piece that drops it while the flag is
        // false.
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Click{});
        EXPECT_EQ(clicks, 0);
        on.set(true);
        // The new flag reaches the button when the loop drains, so the click below has to come
        // after this.
        env.loop.run_until_idle();
        EXPECT_TRUE(std::get<ButtonUpdate::Enabled>(log.button_updates.back()).enabled);
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Click{});
        // A Tapped event is not a click: after both events the action has run once.
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Tapped{});
        EXPECT_EQ(clicks, 1);
        EXPECT_TRUE(env.ft.tree.describe_node(node)->enabled);
    });
}

TEST(Button, WithoutAnActionRegistersNoHandler)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey plain = Button("Title").build(env.ft.root);
        // Even an empty action counts as one and registers its handler; what matters is that it
        // was set, not what it does.
        const NodeKey acting = Button("Title").action([] {}).build(env.ft.root);
        EXPECT_TRUE(env.ft.tree.handlers_of(plain).empty());
        EXPECT_EQ(env.ft.tree.handlers_of(acting).size(), 1u);
    });
}

TEST(Button, TitleAloneOrTogetherWithAnIcon)
{
    on_fresh_thread([] {
        PieceEnv env;
        LeafLog log(env);
        auto name = signal_new(std::string("Star"));
        Button([name] { return name.get(); }).build(env.ft.root);
        // Reads the same signal as the button above, so one change has to reach both.
        Button([name] { return name.get(); }).icon(IconValue{IconSymbol{4}}).icon_only(true).build(env.ft.root);
        EXPECT_EQ(log.buttons.at(1).icon, IconValue{IconSymbol{4}});
        EXPECT_TRUE(log.button_updates.empty());  // both seeded with the build's values

        // An equal title leaves both buttons alone.
        name.set("Star");
        env.loop.run_until_idle();
        EXPECT_TRUE(log.button_updates.empty());
        name.set("Unstar");
        env.loop.run_until_idle();
        ASSERT_EQ(log.button_updates.size(), 2u);
        // Updates come in build order. The plain button gets just a Title, while the one with an
        // icon gets a whole ButtonContent, so title, icon and icon_only change together.
        EXPECT_EQ(std::get<ButtonUpdate::Title>(log.button_updates[0]).title, "Unstar");
        EXPECT_EQ(std::get<ButtonContent>(log.button_updates[1]), (ButtonContent{"Unstar", IconSymbol{4}, true}));
    });
}

TEST(Button, AReactiveTintIsTheStyleAndPushesOnItsFirstRun)
{
    on_fresh_thread([] {
        PieceEnv env;
        LeafLog log(env);
        auto tint = signal_new(Color{1, 0, 0, 1});
        Button("Delete").style(ButtonLook::Second).tint([tint] { return tint.get(); }).build(env.ft.root);
        Button("Keep").style(ButtonLook::Third).build(env.ft.root);
        // The tint wins over style(): the button is created as Tinted although ButtonLook::Second
        // was set as well.
        EXPECT_EQ(log.buttons.at(0).style, ButtonStyle(Tinted{Color{1, 0, 0, 1}}));
        EXPECT_EQ(log.buttons.at(1).style, ButtonStyle(ButtonLook::Third));
        // This is the tint's push on its first run, for "Delete" alone; the fixed style of "Keep"
        // causes none.
        ASSERT_EQ(log.button_updates.size(), 1u);
        tint.set(Color{0, 1, 0, 1});
        env.loop.run_until_idle();
        ASSERT_EQ(log.button_updates.size(), 2u);
        EXPECT_EQ(std::get<ButtonStyle>(log.button_updates[1]), ButtonStyle(Tinted{Color{0, 1, 0, 1}}));
    });
}

TEST(Progress, ValuesAreClampedAndOnlyChangedClampedValuesPush)
{
    on_fresh_thread([] {
        PieceEnv env;
        LeafLog log(env);
        Progress(1.7).build(env.ft.root);
        Progress(-0.5).build(env.ft.root);
        Progress().build(env.ft.root);
        // 1.7 is cut to 1.0 and -0.5 is raised to 0.0. No value at all stays empty instead of
        // turning into 0.
        EXPECT_EQ(log.progress_created, (std::vector<std::optional<double>>{1.0, 0.0, std::nullopt}));

        auto fraction = signal_new(0.25);
        Progress([fraction] { return fraction.get(); }).build(env.ft.root);
        // From 0.25, the value 1.2 clamps to 1.0 and is pushed; 1.5 clamps to 1.0 again and is
        // not; -3.0 gives 0.0 and 0.5 stays, and both are pushed.
        for (double v : {1.2, 1.5, -3.0, 0.5}) {
            fraction.set(v);
            // Drains after every set, so that each value is handled before the next one replaces
            // it.
            env.loop.run_until_idle();
        }
        // The starting 0.25 is missing because it came with the creation. Unlike the enabled flag
        // and the tint, progress doesn't push on its first run.
        EXPECT_EQ(log.progress_changes, (std::vector<double>{1.0, 0.0, 0.5}));
    });
}

TEST(Leaves, ADividerAndADeterminateProgressStretchAcrossAStack)
{
    struct Case {
        const char* name;
        // A factory rather than a finished piece, so each piece is made on the thread and in the
        // environment that build it.
        std::function<PieceBox()> piece;
        bool fills;
    };
    const Case cases[] = {
        {"divider", [] { return PieceBox(Divider()); }, true},
        {"determinate progress", [] { return PieceBox(Progress(0.5)); }, true},
        {"indeterminate progress", [] { return PieceBox(Progress()); }, false},
    };
    for (const Case& c : cases) {
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);
            PieceEnv env;
            // Every native measure answers 40 by 4 whatever is proposed, so a width above 40 can
            // come only from stretching.
            env.ft.fake.script.measure = [](zezi::XamlHandle, std::string_view, zezi::SizeProposal) {
                return zezi::Size{40, 4};
            };
            // The window root offers 800 and places the column at the size it measures.
            const NodeKey column = Column(c.piece()).build(env.ft.root);
            env.run_layout();
            EXPECT_EQ(env.node(env.only_child(column)).hints.fill_width, c.fills);
            // A filling child widens the column to the 800 on offer; otherwise the column shrinks
            // to the measured 40.
            EXPECT_EQ(env.frame(column).width, c.fills ? 800 : 40);
        });
    }
}

}  // namespace
}  // namespace zezi_pieces::test
