// The full-screen cover on the recording back end.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core_testing/shield.hpp"
#include "zezi_pieces/nav_cover.hpp"
#include "zezi_pieces/nav_props.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::testing::RecordingBackend;
using Log = std::vector<std::string>;

// Writes each cover change sent to the back end as a short text, so a test can compare the exact
// sequence. Setting item presents a cover for that value, and clearing it asks the back end to
// hide the cover.
struct CoverEnv : PieceEnv {
    Log log;
    // Shared with the leaves built as content; a higher count reveals that content was rebuilt and
    // not kept.
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    Cover::Item item = signal_new(std::optional<std::string>());

    CoverEnv()
    {
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            auto* c = dynamic_cast<const CoverChange*>(&value);
            if (!c) return;
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, CoverChange::Show>) log.push_back(v.shielded ? "Show(shielded)" : "Show");
                    // Only the red channel is printed, so Color{1, 0, 0, 1} reads as "ShowOn(1)".
                    if constexpr (std::is_same_v<V, CoverChange::ShowOn>)
                        log.push_back(fmt::format("ShowOn({})", v.color.red));
                    if constexpr (std::is_same_v<V, CoverChange::Shield>)
                        log.push_back(v.shielded ? "Shield(up)" : "Shield(down)");
                    if constexpr (std::is_same_v<V, CoverChange::Hide>) log.push_back("Hide");
                },
                c->value);
        };
    }
    Cover cover()
    {
        // The builder keeps its own share of the counter and so does not refer back to the
        // environment.
        return Cover(item, [b = builds](const std::string&) { return Leaf(b); });
    }
    // Empties the log as it returns it, so each check covers only what came after the previous
    // one.
    Log take_log() { return std::exchange(log, {}); }
    void emit(NodeKey node, zezi::NativeEventKind event)
    {
        RecordingBackend::emit(node, std::move(event));
        loop.run_until_idle();
    }
};

TEST(Cover, PresentsHidesAndClearsWhenTheBackEndSaysSo)
{
    on_fresh_thread([] {
        CoverEnv env;
        const NodeKey node = env.cover().build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kind(node), "zezi.cover");
        EXPECT_TRUE(env.take_log().empty());

        env.item.set("a");
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Show"}));
        EXPECT_EQ(env.kids(node).size(), 1u);
        // Setting the value already shown must not build the content a second time.
        env.item.set("a");
        env.loop.run_until_idle();
        EXPECT_EQ(*env.builds, 1);

        env.item.set(std::nullopt);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Hide"}));
        EXPECT_EQ(env.kids(node).size(), 1u);  // until dismissed
        // The content stays after Hide and is removed only when the back end reports that the
        // cover has gone.
        env.emit(node, zezi::ev::CoverDismissed{});
        EXPECT_TRUE(env.kids(node).empty());
        env.emit(node, zezi::ev::CoverDismissed{});  // none pending: ignored
        EXPECT_TRUE(env.take_log().empty());
    });
}

TEST(Cover, SameItemBeforeDismissalRebuilds)
{
    on_fresh_thread([] {
        CoverEnv env;
        // The item is set before the cover is built, so the first presentation comes with the
        // build.
        env.item.set("a");
        // A background makes the cover present with ShowOn in place of Show.
        const NodeKey node = env.cover().background([](const std::string&) { return Color{1, 0, 0, 1}; }).build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"ShowOn(1)", "Shield(down)"}));
        env.item.set(std::nullopt);
        env.loop.run_until_idle();
        env.item.set("a");
        env.loop.run_until_idle();
        // "a" returns while its cover is still being dismissed. That counts as a new presentation,
        // so the content is built again and replaces the old, leaving one child.
        EXPECT_EQ(*env.builds, 2);
        EXPECT_EQ(env.kids(node).size(), 1u);
        EXPECT_EQ(env.take_log(), (Log{"Hide", "ShowOn(1)"}));
        // A late report about the earlier dismissal must not take away the new content.
        env.emit(node, zezi::ev::CoverDismissed{});  // no longer dismissing
        EXPECT_EQ(env.kids(node).size(), 1u);
    });
}

TEST(Cover, ContentFollowsTheReportedSize)
{
    on_fresh_thread([] {
        CoverEnv env;
        env.item.set("a");
        const NodeKey node = env.cover().build(env.ft.root);
        env.loop.run_until_idle();
        const NodeKey content = env.only_child(node);
        env.emit(node, zezi::ev::Resized{800, 600});
        EXPECT_EQ(env.frame(content), (zezi::LayoutFrame{0, 0, 800, 600}));
        env.emit(node, zezi::ev::Resized{1000, 700});  // the window was resized
        EXPECT_EQ(env.frame(content), (zezi::LayoutFrame{0, 0, 1000, 700}));
    });
}

TEST(Cover, BackRequestAndRoutesDismiss)
{
    on_fresh_thread([] {
        CoverEnv env;
        // Registering routes lets nav_apply_route set the item and nav_back clear it.
        const NodeKey node = env.cover().register_routes(true).build(env.ft.root);
        env.loop.run_until_idle();
        env.emit(node, zezi::ev::BackRequested{0});  // nothing presented
        EXPECT_TRUE(env.take_log().empty());

        EXPECT_TRUE(zezi::nav_apply_route("a"));
        env.loop.run_until_idle();
        EXPECT_EQ(env.item.get_untracked(), "a");
        EXPECT_TRUE(zezi::nav_back());
        env.loop.run_until_idle();
        EXPECT_EQ(env.item.get_untracked(), std::nullopt);
        // With nothing presented, going back is reported as not handled.
        EXPECT_FALSE(zezi::nav_back());

        env.item.set("b");
        env.loop.run_until_idle();
        env.emit(node, zezi::ev::BackRequested{1});
        EXPECT_EQ(env.item.get_untracked(), std::nullopt);
        // No dismissal is reported in this test, so "b" is shown while the cover for "a" is still
        // waiting for one.
        EXPECT_EQ(env.take_log(), (Log{"Show", "Hide", "Show", "Hide"}));
    });
}

// While a handler shield is up the cover stays: a back request leaves it, and
// the back end is told of the shield as it rises and falls.
TEST(Cover, AShieldKeepsItUpAndTheBackEndIsTold)
{
    on_fresh_thread([] {
        CoverEnv env;
        const NodeKey node = env.cover().build(env.ft.root);
        env.loop.run_until_idle();
        env.take_log();
        {
            // The shield is up for the length of this block and falls at its closing brace.
            const zezi::testing::ShieldUp shield;
            env.item.set("a");
            env.loop.run_until_idle();
            // The shield state travels with Show itself and is then reported once more on its own.
            EXPECT_EQ(env.take_log(), (Log{"Show(shielded)", "Shield(up)"}));
            env.emit(node, zezi::ev::BackRequested{0});
            EXPECT_EQ(env.item.get_untracked(), "a");
            EXPECT_TRUE(env.take_log().empty());
        }
        // The fall is reported only when the loop runs. The back request refused earlier is not
        // replayed, so no Hide appears until a new one arrives.
        env.loop.run_until_idle();
        EXPECT_EQ(env.take_log(), (Log{"Shield(down)"}));
        env.emit(node, zezi::ev::BackRequested{0});
        EXPECT_EQ(env.item.get_untracked(), std::nullopt);
        EXPECT_EQ(env.take_log(), (Log{"Hide"}));
    });
}

}  // namespace
}  // namespace zezi_pieces::test
