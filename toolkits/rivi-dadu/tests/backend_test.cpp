/*
 * Drives real pieces through a tree whose back end talks to a fake host, in both directions:
 * building and layout must produce the right host calls, and native events must reach the pieces.
 * BackendTree prepares root, tree and event sink on the calling thread, and each test uses a fresh
 * thread and its own host. Pieces are built under `top`; layout and the loop run only when a test
 * asks for them.
 */
#include "rivi_dadu/backend.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/nav_split_view.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

// A tree over the back end on a fresh host root, installed on the calling thread;
// native events reach the tree as in the program.
struct BackendTree {
    FakeHost& host;
    zezi::testing::ManualLoop loop;
    // Does not own the tree: install_tree takes the unique_ptr, and this pointer only gives access
    // to nodes afterwards.
    zezi::NativeTree* tree = nullptr;
    NodeKey top;

    explicit BackendTree(FakeHost& h) : host(h)
    {
        const XamlHandle root = from_host(zezi_xaml_container_new());
        auto tree = zezi::tree_new(std::make_unique<XamlBackend>(RendererRegistry::from({})), root, 400, 300);
        // The local variable hides the member, hence `this->`. Pointer and root key are read
        // before the tree is moved away.
        this->tree = tree.get();
        top = tree->root_node();
        zezi::install_tree(std::move(tree));
        install_event_sink([](std::optional<NodeKey> target, zezi::NativeEventKind event) {
            zezi::dispatch_to_tree(zezi::node_key_to_u64(target), std::move(event));
        });
        // Forgets the root's creation, so a test's list begins with its own calls; the root still
        // holds the name h1.
        host.take_calls();
    }
};

TEST(XamlBackend, AColumnWithALabelAndAButtonRealisesThroughTheHost)
{
    on_fresh_thread([] {
        FakeHost host;
        // Every element measures 40 by 16, which makes the layout easy to follow: with a gap of 8
        // the column is 16 + 8 + 16 = 40 high, and the button starts at 16 + 8 = 24.
        host.script.measure = [](ZeziXamlHandle, double, double) { return std::pair{40.0, 16.0}; };
        BackendTree env(host);
        int clicks = 0;

        using namespace zezi_pieces;
        (void)Column(children(Label("Hello"), Button("Go").action([&clicks] { ++clicks; })), 8)
            .build(env.top);
        zezi::with_tree([](zezi::UiTree& t) { t.run_layout(); });

        // The context packs the version into the upper 32 bits: 1 * 4294967296 + 4 = 4294967300.
        const std::vector<std::string> calls = host.take_calls();
        // The button's node context: version 1, slot 4.
        EXPECT_THAT(
            calls, ElementsAre("container_new() -> h2", "append_child(h1, h2)", R"(label_new("Hello") -> h3)",
                               "label_set_font(h3, 13, 400, 0, 0)", "label_set_alignment(h3, 0)",
                               "append_child(h2, h3)", R"(button_new("Go", 4294967300, fn) -> h4)",
                               "button_set_style(h4, 0, 0, 4294967295)", "enable_focus(h4, 4294967300, fn)",
                               "set_enabled(h4, 1)", "append_child(h2, h4)", "measure(h3, -1, -1)",
                               "measure(h4, -1, -1)", "set_frame(h2, 0, 0, 40, 40)", "measure(h3, -1, -1)",
                               "measure(h4, -1, -1)", "set_frame(h3, 0, 0, 40, 16)",
                               "set_frame(h4, 0, 24, 40, 16)"));
    });
}

TEST(XamlBackend, AClickOnTheNativeButtonRunsThePiecesAction)
{
    on_fresh_thread([] {
        FakeHost host;
        BackendTree env(host);
        int clicks = 0;
        const NodeKey node = zezi_pieces::Button("Go").action([&clicks] { ++clicks; }).build(env.top);
        const XamlHandle element = *env.tree->node(node)->native;

        // Fires the click callback handed over when the button was created. The count is checked
        // without running a loop, so the action has to run within the event itself.
        host.fire<ZeziXamlClickFn>(to_host(element), "button_new");

        EXPECT_EQ(clicks, 1);
    });
}

TEST(XamlBackend, ASidebarSelectionInTheNativeViewReachesTheSplitView)
{
    on_fresh_thread([] {
        FakeHost host;
        BackendTree env(host);
        auto selection = duro_vereveza::signal_new(std::optional<std::string>());
        zezi_pieces::NavSplitView view(selection);
        view.title = "Reader";
        for (const char* route : {"a", "b"})
            view.sidebar.sidebar_item(route, std::string("T") + route, std::nullopt,
                                      std::make_shared<const std::function<zezi_pieces::PieceBox()>>(
                                          [] { return zezi_pieces::PieceBox(zezi_pieces::Label("page")); }));
        const NodeKey nav = std::move(view).build(env.top);
        // Lets queued work finish before layout, so the state read below has settled.
        env.loop.run_until_idle();
        zezi::with_tree([](zezi::UiTree& t) { t.run_layout(); });
        // The signal started empty, so the first sidebar item was selected without any user
        // action.
        ASSERT_EQ(selection.get_untracked(), "a");

        // The split view's items went into its native view, whose selections reach the menu.
        const XamlHandle nav_view = xaml_state().nav_views.borrow()->at(nav);
        EXPECT_THAT(host.calls_starting("nav_set_items("),
                    ::testing::Each("nav_set_items(" + host.name_of(to_host(nav_view)) +
                                    R"(, "Ta\nTb", "\n", "\n", "0\n0", "\n", "\n", "0\n0", "\n"))"));
        // Each also holds for an empty list, so this line is what proves that items were sent at
        // all.
        EXPECT_FALSE(host.calls_starting("nav_set_items(").empty());
        EXPECT_TRUE(host.calls_starting("navlist_new(").empty());
        // Index 1 is the second item, route `b`. The loop must run before the signal is read.
        host.fire<ZeziXamlSelectFn>(to_host(nav_view), "nav_new", 1);
        env.loop.run_until_idle();

        EXPECT_EQ(selection.get_untracked(), "b");
    });
}

}  // namespace
