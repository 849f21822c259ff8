// Navigation scope frames, route contexts, sidebar counts, scoped builds and page nodes.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_pieces/nav_scope.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;

// Checks the scopes that are open while navigation content is built, and the nodes and counters
// behind a page. A scoped build pushes a frame, runs the content function, builds the piece it
// returns and pops the frame again, so the tests copy what they see out of the content function
// and compare it after the call. This helper makes the handles such a frame carries, with fresh
// cells on each call: two results share no sizes, back actions or counts, even for the same node.
NavHandles handles(NodeKey nav)
{
    return NavHandles{nav, std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>(),
                      shared_cell(std::vector<BackAction>{}), shared_cell(true), shared_cell(std::uint64_t{0})};
}

// A piece that records the scope depth and toolbar target it was built in.
struct Probe : Decoratable<Probe> {
    // Points at a vector of the test, which has to outlive the probe.
    std::vector<std::uint64_t>* depths;
    Probe(std::vector<std::uint64_t>* d) : depths(d) {}
    Probe(Probe&&) = default;
    NodeKey build(NodeKey parent) &&
    {
        // The depth is read when the piece is built, not when it is made, which shows that the
        // scope stays open after the content function has returned.
        depths->push_back(nav_scope_depth());
        return Leaf().build(parent);
    }
};

// Three scopes are nested. The inner one is built inside the middle one's content function, before
// the middle probe exists, and the same holds one level up, so the depths are recorded from the
// inside out: 3, 2, 1.
TEST(NavScope, NestedBuildsSeeTheirDepthAndLeaveNothingBehind)
{
    on_fresh_thread([] {
        PieceEnv env;
        std::vector<std::uint64_t> depths;
        const NodeKey root = env.ft.root;
        auto inner = [&] {
            return nav_scope_toolbar_build(handles(root), root, root, ToolbarPlacement::RoutePage, nullptr,
                                           [&] { return PieceBox(Probe(&depths)); }, Fill::No, root);
        };
        auto middle = [&] {
            // A scope opened without handles still counts as a level: the inner probe sees 3, not
            // 2.
            return nav_scope_toolbar_build(std::nullopt, root, root, ToolbarPlacement::StackPage, nullptr, [&] {
                inner();
                return PieceBox(Probe(&depths));
            }, Fill::No, root);
        };
        const NodeKey built = nav_scope_toolbar_build(handles(root), root, root, ToolbarPlacement::StackPage, nullptr,
                                                      [&] {
                                                          middle();
                                                          return PieceBox(Probe(&depths));
                                                      },
                                                      Fill::Yes, root);
        EXPECT_EQ(depths, (std::vector<std::uint64_t>{3, 2, 1}));
        EXPECT_EQ(nav_scope_depth(), 0u);
        // Kind 1 is the target that content sees inside a scope, as the next test shows, so it
        // must be gone once the outermost build has returned.
        EXPECT_FALSE(zezi::toolbar_current_target().kind == 1);
        // Filling wraps the content: the built node is the fill decorator's, not the leaf.
        EXPECT_NE(env.kind(built), "test.leaf");

        nav_scope_pop();  // nothing to pop
        // The depth is unsigned; a pop at zero has to leave it at zero instead of wrapping to a
        // huge number.
        EXPECT_EQ(nav_scope_depth(), 0u);
    });
}

// The frame, the target and the region are copied out from within the content function, because
// they hold only while the build runs.
TEST(NavScope, ContentSeesTheInnermostFrameAndToolbarScope)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey root = env.ft.root;
        NavScopeFrame seen;
        zezi::ToolbarTarget target;
        std::uint8_t region = 0;
        nav_scope_toolbar_build(handles(root), root, root, ToolbarPlacement::RoutePage, nullptr, [&] {
            seen = nav_scope_current();
            target = zezi::toolbar_current_target();
            region = zezi::toolbar_scope_region();
            return PieceBox(Leaf());
        }, Fill::No, root);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->nav, root);
        EXPECT_EQ(target.kind, 1u);
        EXPECT_EQ(region, 3);
    });
}

// The route context is listed while the page is built and gone from the list afterwards. The
// context object itself lives on in the copied snapshot and keeps comparing its route with the
// selection of the moment.
TEST(NavScope, RoutePageInContextOpensTheContextOnlyForTheBuild)
{
    on_fresh_thread([] {
        PieceEnv env;
        auto selection = signal_new(std::optional<std::string>("a"));
        std::vector<std::shared_ptr<const RouteContext>> seen;
        nav_route_page_in_context(std::make_shared<SelectionRouteContext>("a", selection), env.ft.root, env.ft.root,
                                  nullptr, [&] {
                                      seen = route_contexts_snapshot();
                                      return PieceBox(Leaf());
                                  },
                                  env.ft.root);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(route_contexts_snapshot().empty());
        EXPECT_TRUE(seen[0]->is_current());
        selection.set(std::nullopt);
        EXPECT_FALSE(seen[0]->is_current());
        // An empty route matches an empty selection, which is what the line above left behind.
        EXPECT_TRUE(SelectionRouteContext("", selection).is_current());
    });
}

// Each registration belongs to the owner that was current when it was made. The same name
// registered under two owners counts twice, and disposing of one owner takes away only its own
// share: 2, 1, 0.
TEST(NavScope, SidebarCountsFollowTheirOwners)
{
    on_fresh_thread([] {
        PieceEnv env;
        const auto parent = duro_vereveza::current_owner();
        const auto a = duro_vereveza::owner_new_child_of(parent);
        const auto b = duro_vereveza::owner_new_child_of(parent);
        duro_vereveza::with_owner(a, [] { register_sidebar("sidebar"); });
        duro_vereveza::with_owner(b, [] { register_sidebar("sidebar"); });
        EXPECT_EQ(sidebar_count(0), 2u);
        duro_vereveza::owner_dispose(a);
        EXPECT_EQ(sidebar_count(0), 1u);
        duro_vereveza::owner_dispose(b);
        EXPECT_EQ(sidebar_count(0), 0u);
    });
}

// Each of the three inputs may be missing, and a missing one hides nothing. The toolbar is hidden
// when shown is false, or when the gate is true and the mode is anything but 0, including no mode
// at all.
TEST(NavScope, ToolbarPredicateTable)
{
    on_fresh_thread([] {
        PieceEnv env;
        struct Case {
            std::optional<bool> shown;
            std::optional<std::uint8_t> mode;
            std::optional<bool> gate;
            bool expected;
        };
        // For example, a true gate gives true with mode 0 but false with mode 1 or 255, and mode 1
        // with a false gate gives true again.
        const Case cases[] = {
            {{}, {}, {}, true},          {false, 0, {}, false},     {true, {}, {}, true},
            {{}, 0, true, true},         {{}, 1, true, false},      {{}, 1, false, true},
            {{}, 255, true, false},      {{}, 255, {}, true},       {{}, {}, true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.shown.value_or(2) << " " << int(c.mode.value_or(7)) << " "
                                            << c.gate.value_or(2));
            // Wraps a present value in a signal and passes a missing one on as missing, so the
            // predicate can tell "false" from "not given".
            auto opt = [](auto v) {
                return v ? std::optional(signal_new(*v)) : std::nullopt;
            };
            EXPECT_EQ((*toolbar_predicate_new(opt(c.shown), opt(c.mode), opt(c.gate)))(), c.expected);
        }
    });
}

// A resize event on the page node ends up in the sizes map it was created with, under the node's
// own key. A second report replaces the first instead of adding to it.
TEST(NavScope, PageNodeStoresReportedSizesOnce)
{
    on_fresh_thread([] {
        PieceEnv env;
        NavHandles h = handles(env.ft.root);
        const NodeKey page = nav_page_node_new(env.ft.root, NavPageProps{"T", NavPageRole::Route}, h.sizes);
        EXPECT_EQ(env.kind(page), "zezi.nav_page");
        zezi::testing::RecordingBackend::emit(page, zezi::ev::Resized{300, 200});
        env.loop.run_until_idle();
        ASSERT_TRUE(h.sizes->borrow()->contains(page));
        EXPECT_EQ(h.sizes->borrow()->at(page), (zezi::Size{300, 200}));
        zezi::testing::RecordingBackend::emit(page, zezi::ev::Resized{310, 200});
        env.loop.run_until_idle();
        EXPECT_EQ(h.sizes->borrow()->at(page), (zezi::Size{310, 200}));
    });
}

// The host reports a page's size as the page's element joins the navigation
// view, before the page node is handed back: that size is kept too.
TEST(NavScope, PageNodeKeepsTheSizeReportedAsItsElementIsAttached)
{
    on_fresh_thread([] {
        PieceEnv env;
        NavHandles h = handles(env.ft.root);
        // Holds the view that last received a property, until an insertion reports a size for it.
        std::optional<zezi::XamlHandle> created;
        env.ft.fake.on_property = [&](zezi::XamlHandle view, const zezi::PropertyValue&) { created = view; };
        env.ft.fake.on_call = [&](std::string_view op) {
            if (op != "insert_native_child" || !created) return;
            // Taking the handle out empties it, so one view reports one size even when more
            // insertions follow. The key is looked up from the handle because nav_page_node_new
            // has not returned the page yet.
            if (const std::optional<NodeKey> key = env.ft.fake.key_of(*std::exchange(created, std::nullopt)))
                zezi::testing::RecordingBackend::emit(*key, zezi::ev::Resized{300, 200});
        };
        const NodeKey page = nav_page_node_new(env.ft.root, NavPageProps{"T", NavPageRole::Route}, h.sizes);
        env.loop.run_until_idle();
        ASSERT_TRUE(h.sizes->borrow()->contains(page)) << "the size reported while attaching was lost";
        EXPECT_EQ(h.sizes->borrow()->at(page), (zezi::Size{300, 200}));
    });
}

// The counter rises on true and falls on false, and a message goes out only when it leaves zero or
// comes back to it.
TEST(NavScope, BackRequestStepSendsOnlyAcrossZero)
{
    on_fresh_thread([] {
        PieceEnv env;
        const NodeKey page = nav_page_node_new(env.ft.root, NavPageProps{}, handles(env.ft.root).sizes);
        // The page is used as the navigation node here, so the changes that the steps send reach
        // it and pass through the hook below.
        NavHandles h = handles(page);
        std::vector<bool> sent;
        env.ft.fake.on_property = [&](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* change = dynamic_cast<const NavChange*>(&value))
                if (auto* b = std::get_if<NavChange::BackRequested>(&change->value)) sent.push_back(b->requested);
        };
        // Traced, the count goes 0, 1, 2, 1, 0, 0. The first and last false find it at zero and
        // neither send nor go below it, so only the second and fifth steps send.
        for (bool step : {false, true, true, false, false, false}) back_request_step(h, step);
        EXPECT_EQ(sent, (std::vector<bool>{true, false}));
        EXPECT_EQ(*h.back_requests->borrow(), 0u);
    });
}

}  // namespace
}  // namespace zezi_pieces::test
