// The standard decorators on the recording back end.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/containers.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

// Records the container props and changes the back end receives.
struct ContainerLog {
    // Gets one entry per ContainerProps value. The copy is made field by field and carries just
    // these three members, so a test on another member would need it added here.
    std::vector<ContainerProps> created;
    // An empty optional in this list is a change that arrived without a background, which differs
    // from no change arriving at all.
    std::vector<std::optional<Color>> changes;

    // The hook captures `this`, so the log must stay in place and outlive the back end's property
    // calls. Create it before building a piece, since properties sent earlier are not recorded. It
    // also replaces a handler already set on the same environment.
    explicit ContainerLog(PieceEnv& env)
    {
        env.ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (const auto* props = dynamic_cast<const ContainerProps*>(&value)) {
                ContainerProps copy;
                copy.background = props->background;
                copy.corner_radius = props->corner_radius;
                copy.card = props->card;
                created.push_back(copy);
            }
            if (const auto* change = dynamic_cast<const ContainerChange*>(&value)) changes.push_back(change->background);
        };
    }
};

// Decorators wrap from the inside out, so the last call in the chain makes the outermost node.
// With the fill inside the padding, the row sees an unfilled node of 50 + 5 + 5 = 60. With the
// fill outside, that node takes the row's full 300.
TEST(FillDecorator, OnlyTheOutermostNodesFillFlagStretchesItInAStack)
{
    struct Case {
        const char* name;
        bool fill_outermost;
        double expected_width;
    };
    for (const Case c : {Case{"fill, then padding", false, 60}, Case{"padding, then fill", true, 300}}) {
        // `c` is captured by reference, which relies on the body finishing before the loop moves
        // to the next case.
        on_fresh_thread([&c] {
            SCOPED_TRACE(c.name);  // traces are per thread
            PieceEnv env;
            // Boxing gives both branches one type, as the conditional operator needs.
            PieceBox piece = c.fill_outermost ? box_piece(Leaf().padding(5).fill(true, false))
                                              : box_piece(Leaf().fill(true, false).padding(5));
            // The fixed frame gives the row a known width, without which "stretched" would have no
            // number to compare with.
            const NodeKey frame =
                Container(std::move(piece), Arrangement::Row).frame(FixedFrame{300, 100}).build(env.ft.root);
            env.run_layout();
            // Two steps down: the frame's child is the row, and the row's child is the outermost
            // decorator node.
            const NodeKey outer = env.only_child(env.only_child(frame));
            EXPECT_EQ(env.node(outer).hints.fill_width, c.fill_outermost);
            EXPECT_EQ(env.frame(outer).width, c.expected_width);
        });
    }
}

// The third FixedFrame member sets the flag and counts as false when left out, as in the second
// leaf. The flags are read before the layout pass because the build alone has to set them.
TEST(FrameDecorator, LayoutBoundaryMarksItsNode)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey column = Column().build(env.ft.root);
        const NodeKey framed = Leaf().frame(FixedFrame{8, 8, true}).build(column);
        const NodeKey loose = Leaf().frame(FixedFrame{std::nullopt, 8}).build(column);
        EXPECT_TRUE(env.node(framed).layout_boundary);
        EXPECT_FALSE(env.node(loose).layout_boundary);
        env.run_layout();
        EXPECT_EQ(env.frame(framed).width, 8);
        EXPECT_EQ(env.frame(loose).width, 50);  // the width is the child's
        EXPECT_EQ(env.frame(loose).height, 8);
    });
}

// The colour travels in the creation props. The loop runs before the checks, so a push deferred to
// a later turn would still show up in `changes`.
TEST(BackgroundDecorator, AFixedColourCreatesTheContainerAndNoBinding)
{
    on_fresh_thread([] {
        PieceEnv env;
        ContainerLog log(env);
        const NodeKey node = Leaf().background(Color{0.5, 0.5, 0.5, 1}).build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kind(node), "zezi.container");
        ASSERT_EQ(log.created.size(), 1u);
        EXPECT_EQ(log.created[0].background, (Color{0.5, 0.5, 0.5, 1}));
        EXPECT_TRUE(log.changes.empty());
        EXPECT_NE(env.layout<zezi::DecoratorLayout>(node), nullptr);
    });
}

// Blue arrives twice, once in the creation props and once from the binding's first run. Setting an
// equal blue then leaves the count at 1, and a different colour raises it to 2.
TEST(BackgroundDecorator, AReactiveColourPushesOnceMoreThenOnlyOnChange)
{
    on_fresh_thread([] {
        PieceEnv env;
        ContainerLog log(env);
        auto tint = signal_new(Color{0, 0, 1, 1});
        Leaf().background(Source<Color>([tint] { return tint.get(); })).build(env.ft.root);
        // Nothing has run the loop yet, so the binding's first push must already have happened
        // during the build.
        EXPECT_EQ(log.created.at(0).background, (Color{0, 0, 1, 1}));
        EXPECT_EQ(log.changes, (std::vector<std::optional<Color>>{Color{0, 0, 1, 1}}));

        tint.set(Color{0, 0, 1, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(log.changes.size(), 1u);
        tint.set(Color{0, 0.5, 1, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(log.changes.back(), (Color{0, 0.5, 1, 1}));
        EXPECT_EQ(log.changes.size(), 2u);
    });
}

// The reactive leaf makes two calls: 0.25 at the build and 0.75 later. Setting 0.25 again in
// between adds none.
TEST(OpacityDecorator, SetsAFixedValueOnceAndFollowsAReactiveOne)
{
    on_fresh_thread([] {
        PieceEnv env;
        Leaf().opacity(0.5).build(env.ft.root);
        EXPECT_EQ(env.ft.fake.calls_named("native_set_opacity").size(), 1u);

        // Drops the first leaf's call, so that the count below covers the reactive leaf alone.
        env.ft.fake.clear_calls();
        auto alpha = signal_new(0.25);
        Leaf().opacity(Source<double>([alpha] { return alpha.get(); })).build(env.ft.root);
        alpha.set(0.25);
        env.loop.run_until_idle();
        alpha.set(0.75);
        env.loop.run_until_idle();
        const auto calls = env.ft.fake.calls_named("native_set_opacity");
        ASSERT_EQ(calls.size(), 2u);
        // The commas on both sides match the number as a whole argument; 10.25 would not pass.
        EXPECT_NE(calls[0].find(", 0.25, "), std::string::npos);
        EXPECT_NE(calls[1].find(", 0.75, "), std::string::npos);
    });
}

// A radius alone is enough to create a container, with the other two recorded properties left at
// empty and false.
TEST(CornerRadiusDecorator, IsAContainerProperty)
{
    on_fresh_thread([] {
        PieceEnv env;
        ContainerLog log(env);
        Leaf().corner_radius(6).build(env.ft.root);
        ASSERT_EQ(log.created.size(), 1u);
        EXPECT_EQ(log.created[0].corner_radius, 6);
        EXPECT_FALSE(log.created[0].background);
        EXPECT_FALSE(log.created[0].card);
    });
}

// The id is set on the leaf itself instead of a wrapper, which is why the returned node still has
// the leaf's kind.
TEST(IdDecorators, NameTheInnerNode)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey fixed = Leaf().id("refresh").build(env.ft.root);
        EXPECT_EQ(env.kind(fixed), "test.leaf");
        EXPECT_EQ(env.node(fixed).identifier, "refresh");

        auto position = signal_new(3);
        const NodeKey computed =
            Leaf().id_with([position] { return "article-row-" + std::to_string(position.get()); }).build(env.ft.root);
        EXPECT_EQ(env.node(computed).identifier, "article-row-3");

        // The build has already named the nodes. Clearing here makes the counts below cover
        // updates alone: none for an equal 3, one for the 4.
        env.ft.fake.clear_calls();
        position.set(3);
        env.loop.run_until_idle();
        EXPECT_TRUE(env.ft.fake.calls_named("set_automation_name").empty());
        position.set(4);
        env.loop.run_until_idle();
        EXPECT_EQ(env.node(computed).identifier, "article-row-4");
        EXPECT_EQ(env.ft.fake.calls_named("set_automation_name").size(), 1u);
    });
}

// The request count goes 0, 1, 1, 2: a request is made when the signal differs from the focus
// state last known, and the control's own events update that state without a request.
TEST(FocusDecorator, RequestsArePostedOnceAndNeverForTheCurrentState)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto focused = signal_new(false);
        const NodeKey node = Leaf().on_focus_change(focused).build(env.ft.root);
        const auto requests = [&] { return env.ft.fake.calls_named("native_focus").size(); };
        env.loop.run_until_idle();
        EXPECT_EQ(requests(), 0u);  // false at the build asks for nothing

        focused.set(true);
        // A single turn separates the two stages: the effect has run, but the request it posted
        // has not.
        env.loop.run_turn();  // the drain posts the request...
        EXPECT_EQ(requests(), 0u);
        env.loop.run_until_idle();  // ...which runs in a later turn
        EXPECT_EQ(requests(), 1u);

        // The user moves focus away and back: the signal follows, nothing is asked.
        zezi::testing::RecordingBackend::emit(node, zezi::ev::FocusChanged{0});
        // Read straight after the event, so the handler writes the signal before the loop turns.
        EXPECT_FALSE(focused.get_untracked());
        env.loop.run_until_idle();
        zezi::testing::RecordingBackend::emit(node, zezi::ev::FocusChanged{1});
        env.loop.run_until_idle();
        EXPECT_EQ(requests(), 1u);

        // The control last reported focus, so false is a real difference here, unlike the false at
        // the build.
        focused.set(false);
        env.loop.run_until_idle();
        EXPECT_EQ(requests(), 2u);
        // The closing ", 0)" checks that the last argument asks for focus to be dropped.
        EXPECT_NE(env.ft.fake.calls_named("native_focus").back().find(", 0)"), std::string::npos);
    });
}

// A new control counts as unfocused, so a signal that starts as true already differs. The loop
// must run before counting, because the request is posted.
TEST(FocusDecorator, TrueAtTheBuildRequestsFocusOnce)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto focused = signal_new(true);
        Leaf().on_focus_change(focused).build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.ft.fake.calls_named("native_focus").size(), 1u);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
