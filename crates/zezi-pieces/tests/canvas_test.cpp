// The canvas's paint effect on the recording back end.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_pieces/canvas.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;
namespace cmd = zezi_spec::command;
namespace geo = zezi_spec::shape;

// Counts over the whole life of the environment, so the tests compare running totals: 1 after the
// build, 2 after one change.
std::size_t pushes(PieceEnv& env) { return env.ft.fake.calls_named("native_render_canvas").size(); }

TEST(Canvas, PushesOnceWhileBuiltAndOnlyChangedListsAfterwards)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto tint = signal_new(zezi_spec::Color{1, 0, 0, 1});
        // The counter-example: the paint function never touches this signal, so writing it must
        // not cause a repaint.
        auto unread = signal_new(0);
        int paints = 0;
        const NodeKey node = canvas_build(
            env.ft.root, zezi::LayoutHints{},
            std::make_shared<const PaintFn>([&paints, tint](const Bounds& b, DrawCommands& out) {
                ++paints;
                out.push_back(cmd::Fill{geo::Rect{0, 0, b.width, b.height}, zezi_spec::paint::Solid{tint.get()}});
            }));
        EXPECT_EQ(env.kind(node), "zezi.canvas");
        // Checked before the loop has run at all: the first push belongs to canvas_build itself.
        // The check after the idle run shows that no second push was merely waiting.
        EXPECT_EQ(pushes(env), 1u);
        env.loop.run_until_idle();
        EXPECT_EQ(pushes(env), 1u);

        // A value the paint reads repaints; one it does not read does not.
        tint.set(zezi_spec::Color{0, 0, 1, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(pushes(env), 2u);
        // Compares paints instead of pushes here, because a needless repaint that yields an equal
        // list would leave the push count unchanged and go unnoticed.
        const int before = paints;
        unread.set(3);
        env.loop.run_until_idle();
        EXPECT_EQ(paints, before);
        // The same colour again paints an equal list: nothing pushed.
        tint.set(zezi_spec::Color{0, 0, 1, 1});
        env.loop.run_until_idle();
        EXPECT_EQ(pushes(env), 2u);
    });
}

TEST(Canvas, SeveralResizesBeforeADrainRepaintOnceAndOtherEventsNever)
{
    on_fresh_thread([] {
        PieceEnv env;
        int paints = 0;
        // The paint function draws nothing and only counts, so the test sees repaints even though
        // each list is empty and equal to the last.
        const NodeKey node =
            canvas_build(env.ft.root, zezi::LayoutHints{},
                         std::make_shared<const PaintFn>([&paints](const Bounds&, DrawCommands&) { ++paints; }));
        env.loop.run_until_idle();
        EXPECT_EQ(paints, 1);
        // A tap reaches the same node but does not change its size, so the count has to stay at 1.
        zezi::testing::RecordingBackend::emit(node, zezi::ev::Tapped{});
        env.loop.run_until_idle();
        EXPECT_EQ(paints, 1);
        // Raised while the tree is busy, as a native layout pass does: queued and
        // delivered together.
        duro_vereveza::batch([&] {
            zezi::with_tree([&](zezi::UiTree&) {
                for (double w : {10.0, 20.0, 30.0})
                    zezi::testing::RecordingBackend::emit(node, zezi::ev::Resized{w, 5});
            });
        });
        env.loop.run_until_idle();
        // From 1 to 2, not to 4: the widths 10, 20 and 30 were all delivered before the effect ran
        // again, which leaves one repaint for the three.
        EXPECT_EQ(paints, 2);
    });
}

TEST(Canvas, CommandListEquality)
{
    const cmd::Stroke plain{geo::Line{0, 0, 1, 1}, zezi_spec::StrokeStyle{{}, 2, 10.0, 0}, zezi_spec::paint::Solid{}};
    // Differs from `plain` in the dashes alone, so the comparison has to go down into the stroke's
    // style to tell them apart.
    cmd::Stroke dashed = plain;
    dashed.style.dashes = {2, 2};
    // Each call allocates anew. The two lists of the scatter case thus hold different pointers to
    // equal data, and count as equal only if the data itself is compared.
    const auto scatter = [] {
        return std::make_shared<const cmd::ScatterData>(cmd::ScatterData{geo::Rect{0, 0, 1, 1}, {{1, 2}}, {}, {}});
    };
    struct Case {
        const char* name;
        DrawCommands a, b;
        bool equal;
    };
    // A NaN is unequal even to itself, so two lists built alike from it count as different. The
    // length case has one list as the start of the other, which a comparison of the common part
    // alone would call equal.
    const Case cases[] = {
        {"same", {cmd::Save{}, plain, cmd::Restore{}}, {cmd::Save{}, plain, cmd::Restore{}}, true},
        {"order", {cmd::Save{}, cmd::Restore{}}, {cmd::Restore{}, cmd::Save{}}, false},
        {"length", {cmd::Save{}}, {cmd::Save{}, cmd::Save{}}, false},
        {"stroke style", {plain}, {dashed}, false},
        {"nan", {cmd::Fill{geo::Rect{std::nan(""), 0, 1, 1}, {}}}, {cmd::Fill{geo::Rect{std::nan(""), 0, 1, 1}, {}}},
         false},
        {"scatter content", {scatter()}, {scatter()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(draw_commands_eq(c.a, c.b), c.equal);
    }
}

}  // namespace
}  // namespace zezi_pieces::test
