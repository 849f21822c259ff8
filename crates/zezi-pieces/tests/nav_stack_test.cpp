// Navigation stacks on the recording back end.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/nav_stack.hpp"
#include "nav_support.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::testing::RecordingBackend;
using Log = std::vector<std::string>;

// Drives a NavStack through its presented signal, native back events and route calls, and checks
// the node tree and the sequence of changes sent to the back end. Tests that need a stack take it
// from StackEnv: its hook writes navigation changes as text into log, stack() ties the pieces to
// the signals held here, and the destination records its owner in page_owners. A test typically
// changes a signal, runs the loop until idle and then checks; take_log() empties the log, so the
// next check sees later changes alone.
struct StackEnv : PieceEnv {
    Log log;
    std::vector<duro_vereveza::OwnerKey> page_owners;
    duro_vereveza::Signal<bool> presented = signal_new(false);
    duro_vereveza::Signal<std::string> root_title = signal_new(std::string("Timeline"));

    StackEnv()
    {
        // describe_nav_change() returns none for a value that is not a NavChange, so the log holds
        // navigation changes alone and tests can compare it whole.
        ft.fake.on_property = [this](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto text = describe_nav_change(value)) log.push_back(*text);
        };
    }

    // Each call makes a new model with one entry, whose route r is also the route of the stack.
    // The signals presented and root_title belong to the environment, so a test can steer the
    // stack after building it. The destination captures this, so the environment must outlive it.
    NavStack stack()
    {
        std::vector<NavEntry> entries;
        NavItem item = nav_item_new("r", "R");
        // Runs once per build of the page, so page_owners[0] and page_owners[1] belong to the
        // first and second presentation.
        item.destination = std::make_shared<const std::function<PieceBox()>>([this] {
            page_owners.push_back(duro_vereveza::current_owner());
            return PieceBox(Leaf());
        });
        entries.emplace_back(std::move(item));
        return NavStack{.title = "Plain",
                        .route = "r",
                        .title_source = TextSource([t = root_title] { return t.get(); }),
                        .detail_title = TextSource("Reader"),
                        .presented = presented,
                        .root = std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }),
                        .model = nav_model_new(std::move(entries), nullptr),
                        .scope = std::nullopt};
    }
    Log take_log() { return std::exchange(log, {}); }
    // The loop runs after the event, so work queued by the handler is done before the caller
    // checks signals, children or log.
    void emit(NodeKey node, zezi::NativeEventKind event)
    {
        RecordingBackend::emit(node, std::move(event));
        loop.run_until_idle();
    }
};

// The signal is already true when the stack is built, so the page comes with the build: one push
// and no Title after it, whereas presenting later logs both.
TEST(NavStack, PresentedAtBuildPushesOnceWithTheDetailTitle)
{
    on_fresh_thread([] {
        StackEnv env;
        env.presented.set(true);
        const NodeKey nav = nav_stack_build(env.stack(), env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kind(nav), "zezi.nav");
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Reader)"}));
        EXPECT_EQ(env.kids(nav).size(), 2u);  // root page and pushed page
    });
}

TEST(NavStack, DismissAndPresentAgainUsesANewOwner)
{
    on_fresh_thread([] {
        StackEnv env;
        const NodeKey nav = nav_stack_build(env.stack(), env.ft.root);
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());
        env.presented.set(true);
        env.loop.run_until_idle();
        env.presented.set(false);
        env.loop.run_until_idle();
        // Dismissal ends the page's owner. Presenting again has to build the page anew under a
        // different owner, which is why page_owners grows to two.
        EXPECT_FALSE(duro_vereveza::owner_is_alive(env.page_owners.at(0)));
        EXPECT_EQ(env.kids(nav).size(), 1u);
        env.presented.set(true);
        env.loop.run_until_idle();
        ASSERT_EQ(env.page_owners.size(), 2u);
        EXPECT_NE(env.page_owners[0], env.page_owners[1]);
        // Both presentations log a push and then the detail title. The dismissal between them logs
        // a pop and then the root title, taken from root_title.
        EXPECT_EQ(env.take_log(), (Log{"Pushed(Reader)", "Title(Reader)", "Popped", "Title(Timeline)",
                                       "Pushed(Reader)", "Title(Reader)"}));
        env.root_title.set("Other");  // hidden behind the pushed title
        env.loop.run_until_idle();
        EXPECT_TRUE(env.take_log().empty());
    });
}

// Payload 1 clears presented and removes the page node but sends no pop to the back end; payload 0
// sends one. The same stack serves both rounds, so the second also shows that it can be presented
// again after a native back.
TEST(NavStack, NativeBackWithPayloadOneSendsNoPop)
{
    on_fresh_thread([] {
        StackEnv env;
        const NodeKey nav = nav_stack_build(env.stack(), env.ft.root);
        for (std::uint8_t payload : {1, 0}) {
            // The cast makes the trace show a number; a uint8_t would be streamed as a character.
            SCOPED_TRACE(int(payload));
            env.presented.set(true);
            env.loop.run_until_idle();
            // Drops the push and title of this round, so the count below covers what the back
            // event caused.
            env.take_log();
            env.emit(nav, zezi::ev::BackRequested{payload});
            EXPECT_FALSE(env.presented.get_untracked());
            const Log log = env.take_log();
            EXPECT_EQ(std::count(log.begin(), log.end(), "Popped"), payload == 1 ? 0 : 1);
            EXPECT_EQ(env.kids(nav).size(), 1u);
        }
        env.emit(nav, zezi::ev::BackRequested{0});  // no back action left: nothing
    });
}

TEST(NavStack, RouteHostDismisses)
{
    on_fresh_thread([] {
        StackEnv env;
        nav_stack_build(env.stack(), env.ft.root);
        env.loop.run_until_idle();
        EXPECT_FALSE(zezi::nav_back());
        // Hidden, it leaves every route to the hosts around it; shown, it leaves
        // them every route but the root.
        EXPECT_FALSE(zezi::nav_apply_route(""));
        env.presented.set(true);
        env.loop.run_until_idle();
        EXPECT_FALSE(zezi::nav_apply_route("elsewhere"));
        EXPECT_TRUE(env.presented.get_untracked());
        EXPECT_TRUE(zezi::nav_back());
        // Checked without running the loop: nav_back() has to clear the signal before it returns,
        // and so does nav_apply_route("") at the end.
        EXPECT_FALSE(env.presented.get_untracked());
        // Asking for the root route dismisses it too.
        env.presented.set(true);
        env.loop.run_until_idle();
        EXPECT_TRUE(zezi::nav_apply_route(""));
        EXPECT_FALSE(env.presented.get_untracked());
    });
}

TEST(NavStack, AsPagesOfTheEnclosingNavigationAndRemovedWithItsOwner)
{
    on_fresh_thread([] {
        StackEnv env;
        auto sizes = std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>();
        NavProps props;
        const NodeKey outer =
            zezi::create_piece_node(env.ft.root, "zezi.nav", &props, zezi::nav_layout_new(sizes), {}, false);
        // The frame shares sizes with the layout of the outer node and starts with no back
        // actions, so the one counted later comes from the stack.
        NavHandles frame{outer, sizes, shared_cell(std::vector<BackAction>{}), shared_cell(true),
                         shared_cell(std::uint64_t{0})};
        NavStack stack = env.stack();
        stack.scope = frame;
        // A separate child owner lets the test end the stack while the outer node and the frame
        // live on.
        const auto owner = duro_vereveza::owner_new_child_of(duro_vereveza::current_owner());
        const NodeKey root = duro_vereveza::with_owner(owner, [&] { return nav_stack_page_build(stack, outer); });
        env.loop.run_until_idle();
        EXPECT_NE(env.kind(root), "zezi.nav");
        env.presented.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(frame.back_actions->borrow()->size(), 1u);
        EXPECT_EQ(env.kids(outer).size(), 2u);
        env.take_log();
        // No loop run follows: disposal itself sends the pop, takes the page off the outer node
        // and withdraws the back action. Unlike a dismissal, it logs no title.
        duro_vereveza::owner_dispose(owner);
        EXPECT_EQ(env.take_log(), (Log{"Popped"}));
        EXPECT_EQ(env.kids(outer).size(), 1u);
        EXPECT_TRUE(frame.back_actions->borrow()->empty());
    });
}

TEST(NavStack, OwnViewAddsTheRootToolbarItemsForAsLongAsItsOwnerLives)
{
    on_fresh_thread([] {
        StackEnv env;
        NavStack stack = env.stack();
        // Each item gets a ToolbarItems of its own, so the order checked below runs across two
        // groups.
        for (const char* id : {"first", "second"}) {
            ToolbarItem item;
            item.id = id;
            stack.toolbar.push_back(ToolbarItems(std::vector{item}));
        }
        const auto owner = duro_vereveza::owner_new_child_of(duro_vereveza::current_owner());
        duro_vereveza::with_owner(owner, [&] { return nav_stack_build(stack, env.ft.root); });
        env.loop.run_until_idle();
        auto ids = [&] {
            std::vector<std::string> out;
            for (const zezi::ToolbarRecord& r : env.ft.fake.toolbars[env.ft.window.value]) out.push_back(r.id);
            return out;
        };
        EXPECT_EQ(ids(), (std::vector<std::string>{"first", "second"}));
        duro_vereveza::owner_dispose(owner);
        env.loop.run_until_idle();
        EXPECT_TRUE(ids().empty());
    });
}

TEST(NavStack, StandaloneTable)
{
    on_fresh_thread([] {
        PieceEnv env;
        struct Case {
            std::uint8_t mode, height, width;
            bool expected;
        };
        // At height 1 and width 0, mode 3 gives true while modes 0 and 1 give false. Mode 3 itself
        // turns false when the width is 2.
        for (const Case& c : {Case{3, 1, 0, true}, Case{3, 1, 2, false}, Case{2, 255, 3, true}, Case{0, 1, 0, false},
                              Case{1, 1, 0, false}}) {
            SCOPED_TRACE(fmt::format("{} {} {}", c.mode, c.height, c.width));
            zezi::size_classes_override(c.height, c.width);
            EXPECT_EQ(stack_standalone(signal_new(c.mode), env.ft.root), c.expected);
        }
    });
}

}  // namespace
}  // namespace zezi_pieces::test
