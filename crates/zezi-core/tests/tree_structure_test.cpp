/*
 * Exercises the UI tree against a recording back end, checking that logical nodes and native views
 * stay in step through insertion, removal, reordering and disposal. Each test body runs on a fresh
 * thread, installs a recording tree, changes it through with_tree, then compares three records:
 * the nodes in ft.tree, the view hierarchy in ft.fake and the fake's log of calls and violations.
 * Layout nodes own no view, so the views below them belong to the nearest native ancestor. Removed
 * views are released only when a later run_layout happens, which is why several tests run layout
 * before they count calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_base/panic.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;
using test::add_layout;
using test::add_native;
using test::make_layout;
using test::make_native;

using Views = std::vector<XamlHandle>;

// A fresh tree starts with needs_layout already true, so tests that want to see a change raise
// that flag must first clear it or run a layout.
TEST(TreeStructure, TreeNewHoldsOneRootWithItsNativeViewAsTheOnlyLayoutRoot)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(800, 600);
        EXPECT_EQ(ft.tree.nodes.live_count(), 1u);
        ASSERT_EQ(ft.tree.layout_roots.size(), 1u);
        EXPECT_EQ(ft.tree.layout_roots[0].width, 800);
        EXPECT_EQ(ft.tree.layout_roots[0].height, 600);
        const TreeNode& root = *ft.tree.node(ft.root);
        EXPECT_EQ(root.kind, "zezi.container");
        EXPECT_EQ(root.native, ft.window);
        // The root is a layout boundary, has no parent and starts with its snapshot disabled. Its
        // native view is the window itself, which is why later tests read the root's views through
        // ft.window.
        EXPECT_TRUE(root.layout_boundary);
        EXPECT_FALSE(root.snapshot.enabled);
        EXPECT_EQ(root.parent, kNullNode);
        EXPECT_TRUE(ft.tree.needs_layout);
        EXPECT_EQ(ft.tree.animation_count, 0u);
    });
}

TEST(TreeStructure, InsertPositionsFollowSiblingsAndClampToTheEnd)
{
    // The cases share one tree and build on each other. Starting from [a, b], position 0 gives
    // index 0; position 99 with three children clamps to index 3; position 2 with four children
    // lands at index 2. That leaves five views at the end, and changing the order of the cases
    // would change the expected indices.
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        auto [b, vb] = add_native(ft, ft.root);
        struct Case {
            std::uint64_t position;
            std::size_t logical_index;
        };
        // Each insertion lands at min(position, count) among logical and native children.
        for (const Case c : {Case{0, 0}, Case{99, 3}, Case{2, 2}}) {
            SCOPED_TRACE(c.position);
            const auto [key, view] = with_tree([&](UiTree& t) {
                const NodeKey k = make_native(t);
                t.insert_child(ft.root, k, c.position);
                return std::pair{k, *ft.fake.view_of(k)};
            });
            const TreeNode& root = *ft.tree.node(ft.root);
            // The assertion guards the two index expressions below it. ASSERT_LT returns from the
            // enclosing lambda only, which works because that lambda returns void.
            ASSERT_LT(c.logical_index, root.children.size());
            EXPECT_EQ(root.children[c.logical_index], key);
            EXPECT_EQ(ft.fake.native_children(ft.window)[c.logical_index], view);
            EXPECT_EQ(ft.tree.node(key)->parent, ft.root);
        }
        EXPECT_EQ(ft.fake.native_children(ft.window).size(), 5u);
        // Calling front() on an empty list would be undefined, but the streamed part is evaluated
        // only when the expectation fails, that is when there is at least one violation.
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
        (void)a, (void)va, (void)b, (void)vb;
    });
}

TEST(TreeStructure, NativeViewsLandUnderTheNearestNativeAncestorAfterEarlierFrontiers)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // root(native) -> [x(native), L(layout) -> [y, M(layout) -> [z]], w]
        auto [x, vx] = add_native(ft, ft.root);
        // The layout node is attached before w, while y and z are added after w. The later views
        // must therefore be inserted in front of an existing one: creation order is x, w, y, z but
        // the window has to show x, y, z, w. Appending each new view to the window would fail
        // here.
        const NodeKey l = add_layout(ft.root);
        auto [w, vw] = add_native(ft, ft.root);
        auto [y, vy] = add_native(ft, l);
        const NodeKey m = add_layout(l);
        auto [z, vz] = add_native(ft, m);
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{vx, vy, vz, vw}));
        // A child inserted at 0 under the inner layout node goes before z but after y.
        const XamlHandle vq = with_tree([&](UiTree& t) {
            const NodeKey q = make_native(t);
            // Position 0 counts among the logical children of m, not among the window's views. The
            // native index comes from the views that precede m in tree order, here x and y, so the
            // new view lands at native index 2.
            t.insert_child(m, q, 0);
            return *ft.fake.view_of(q);
        });
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{vx, vy, vq, vz, vw}));
        EXPECT_TRUE(ft.fake.violations().empty());
        (void)x, (void)w, (void)y, (void)z;
    });
}

TEST(TreeStructure, AttachingALayoutOnlySubtreeAttachesItsFrontierInOrder)
{
    // A layout-only node has no view to move, so attaching it must move the topmost views below
    // it, its frontier, as one ordered run. Here that frontier is a, b, c, with b reached through
    // the nested layout node.
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [before, v_before] = add_native(ft, ft.root);
        auto [after, v_after] = add_native(ft, ft.root);
        auto [box, v_box] = add_native(ft, ft.root, "zezi.container");
        // A layout-only subtree built before it is attached anywhere.
        const auto [sub, va, vb, vc] = with_tree([&](UiTree& t) {
            const NodeKey s = make_layout(t);
            const NodeKey a = make_native(t);
            const NodeKey inner = make_layout(t);
            const NodeKey b = make_native(t);
            const NodeKey c = make_native(t);
            t.attach_child(s, a);
            t.attach_child(s, inner);
            t.attach_child(inner, b);
            t.attach_child(s, c);
            return std::tuple{s, *ft.fake.view_of(a), *ft.fake.view_of(b), *ft.fake.view_of(c)};
        });
        // While detached, its views wait in the main root, after every attached view.
        Views waiting = ft.fake.native_children(ft.window);
        // Three attached views and three waiting ones make six. The size is asserted first because
        // the iterator arithmetic below needs at least three elements.
        ASSERT_EQ(waiting.size(), 6u);
        EXPECT_EQ(Views(waiting.begin(), waiting.begin() + 3), (Views{v_before, v_after, v_box}));
        // The order among waiting views is left open, so they are sorted before the comparison.
        // The expected list relies on the handles of a, b and c increasing in the order in which
        // they were made.
        std::sort(waiting.begin() + 3, waiting.end());
        EXPECT_EQ(Views(waiting.begin() + 3, waiting.end()), (Views{va, vb, vc}));
        // One logical insertion at index 1 places three native views, at indices 1 to 3, and
        // pushes v_after from index 1 to 4.
        with_tree([&](UiTree& t) { t.insert_child(ft.root, sub, 1); });
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{v_before, va, vb, vc, v_after, v_box}));
        // Moved under the container, they follow its native element.
        with_tree([&](UiTree& t) { t.attach_child(box, sub); });
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{v_before, v_after, v_box}));
        EXPECT_EQ(ft.fake.native_children(v_box), (Views{va, vb, vc}));
        // Attaching under box also has to take the subtree out of the root's child list, leaving
        // before, after and box.
        EXPECT_EQ(ft.tree.node(ft.root)->children.size(), 3u);
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
        (void)before, (void)after;
    });
}

// The parent here is neither attached nor a layout root, so the search upward finds no native view
// and the main window takes the child's view instead of the program stopping.
TEST(TreeStructure, AChildOfAParentWithoutNativeAncestorLandsInTheMainRoot)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const XamlHandle v = with_tree([&](UiTree& t) {
            const NodeKey detached = make_layout(t);
            const NodeKey child = make_native(t);
            t.attach_child(detached, child);
            return *ft.fake.view_of(child);
        });
        EXPECT_EQ(ft.fake.native_parent(v), ft.window);
    });
}

TEST(TreeStructure, AttachStopsTheProgramWithTheExactTexts)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // Creating and removing a node yields a key that was once valid, which is a stale key
        // rather than an invented one.
        const NodeKey gone = with_tree([&](UiTree& t) {
            const NodeKey k = make_native(t);
            t.remove_node(k);
            return k;
        });
        struct Case {
            const char* name;
            std::function<void(UiTree&)> op;
            const char* text;
        };
        const NodeKey live = with_tree([](UiTree& t) { return make_native(t); });
        const Case cases[] = {
            {"dead parent", [&](UiTree& t) { t.attach_child(gone, live); }, "attach to missing parent"},
            {"dead child", [&](UiTree& t) { t.attach_child(ft.root, gone); }, "attach missing child"},
        };
        // Every case enters with_tree anew. The panic of the first case passes out through
        // with_tree, and the second case needs the tree to be usable again after that.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                with_tree(c.op);
                ADD_FAILURE() << "no stop";
            } catch (const Panic& p) {
                EXPECT_STREQ(p.what(), c.text);
            }
        }
        // "attach missing child" happens after the insertion, as the key order shows.
        EXPECT_EQ(ft.tree.node(ft.root)->children.back(), gone);
    });
}

// Differs from the detached parent above in that the parent is listed as a layout root. In that
// state the missing native view stops the program instead of sending the child to the main window.
TEST(TreeStructure, AttachUnderALayoutRootWithoutNativeViewStopsWithNativeAncestor)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // A second layout root with no native view of its own, first in the list.
        with_tree([&](UiTree& t) {
            const NodeKey bare = make_layout(t);
            // The entry is written straight into layout_roots, because the aim is a root whose
            // node has no view, placed ahead of the real one.
            ft.tree.layout_roots.insert(ft.tree.layout_roots.begin(), LayoutRoot{bare, 10, 10});
            const NodeKey child = make_native(t);
            // The panic is caught inside the with_tree callback, so it does not pass through
            // with_tree as it does in the previous test.
            try {
                t.attach_child(bare, child);
                ADD_FAILURE() << "no stop";
            } catch (const Panic& p) {
                EXPECT_STREQ(p.what(), "native ancestor");
            }
        });
    });
}

// Removal has two stages. Nodes, handlers, animations and the place in the view hierarchy go at
// once, while the views themselves are kept in released_views until the next layout hands them to
// the back end.
TEST(TreeStructure, RemovalDisposesTheSubtreeAndReleasesViewsAtTheNextLayout)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [keep, v_keep] = add_native(ft, ft.root);
        auto [box, v_box] = add_native(ft, ft.root, "zezi.container");
        auto [inner, v_inner] = add_native(ft, box);
        const NodeKey l = add_layout(ft.root);
        auto [deep, v_deep] = add_native(ft, l);
        with_tree([&](UiTree& t) {
            t.add_handler(box, make_handler([](const NativeEventKind&) {}));
            // The animation sits on a descendant of the removed node, so the count can only fall
            // to zero if disposal visits the whole subtree.
            t.set_animation(inner, Animation{1, 200, {}});
            t.run_layout();
            // Cleared by hand so that the later check proves remove_node itself asks for layout.
            ft.tree.needs_layout = false;
            t.remove_node(box);
            t.remove_node(l);
        });
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{v_keep}));
        for (const NodeKey k : {box, inner, l, deep}) EXPECT_FALSE(ft.tree.contains_node(k));
        EXPECT_EQ(ft.tree.animation_count, 0u);
        EXPECT_FALSE(ft.tree.handlers.contains(box));
        EXPECT_TRUE(ft.tree.needs_layout);
        EXPECT_TRUE(ft.fake.released().empty());  // not yet
        with_tree([](UiTree& t) { t.run_layout(); });
        // Release follows removal order, with a parent before its descendants: box, then inner,
        // then deep. The layout node l was removed too but has no view, so four nodes give three
        // releases.
        EXPECT_EQ(ft.fake.released(), (Views{v_box, v_inner, v_deep}));
        EXPECT_EQ(ft.fake.calls_named("release_custom_native").size(), 3u);
        EXPECT_TRUE(ft.tree.released_views.empty());
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
        (void)keep;
    });
}

// Keys may outlive their nodes in callers, so each operation below has to accept a dead key:
// setters do nothing, and queries answer with zero, false or nullopt.
TEST(TreeStructure, StaleKeysDoNothing)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [gone, v_gone] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) {
            t.remove_node(gone);
            // Running layout here flushes the pending release of the removed view. Without it that
            // call could arrive later and disturb the count taken next.
            t.run_layout();
        });
        const std::size_t calls = ft.fake.calls().size();
        with_tree([&](UiTree& t) {
            ft.tree.needs_layout = false;
            t.remove_node(gone);
            EXPECT_TRUE(ft.tree.needs_layout);  // removal of a stale key still asks for layout
            EXPECT_FALSE(t.contains_node(gone));
            EXPECT_EQ(t.child_count(gone), 0u);
            EXPECT_EQ(t.first_child(gone), std::nullopt);
            EXPECT_EQ(t.piece_kind(gone), std::nullopt);
            // The list names the live root on purpose. If the dead key were not checked first, the
            // root would be taken as a child of a node that no longer exists.
            t.set_children(gone, {ft.root});
            t.set_node_id(gone, "x");
            t.set_property(gone, std::make_unique<test::LabelProps>("x"), true);
            t.set_opacity(gone, 0.5);
            t.focus_node(gone, 1);
            EXPECT_FALSE(t.scroll_reveal(gone, false));
            EXPECT_EQ(t.describe_node(gone), std::nullopt);
            EXPECT_EQ(t.node_id(gone), std::nullopt);
        });
        // An unchanged call count shows that none of the operations on the dead key reached the
        // back end, not even those that return nothing.
        EXPECT_EQ(ft.fake.calls().size(), calls);
        // A new node may reuse the slot; its key differs in version.
        const NodeKey fresh = with_tree([](UiTree& t) { return make_native(t); });
        // Equal index with a different version is what keeps the old key dead: comparing the index
        // alone would make it refer to the new node.
        EXPECT_EQ(fresh.index, gone.index);
        EXPECT_NE(fresh.version, gone.version);
        (void)v_gone;
    });
}

// Rows are tied to the list through its own records, not through the child lists, so removing the
// list has to clear them separately: the row's owner, its cell node and the content below the
// cell.
TEST(TreeStructure, RemovingAListNodeDisposesRowsWithoutReleasingCells)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [list, v_list] = add_native(ft, ft.root, "zezi.list");
        std::vector<duro_vereveza::OwnerKey> owners;
        std::vector<NodeKey> cells, contents;
        int cleanups = 0;
        with_tree([&](UiTree& t) {
            t.register_list(list, ListSource{});
            for (std::uint64_t row = 0; row < 2; ++row) {
                // The cell view is made by the host side of the fake and has kind "window", which
                // the last loop uses to tell cells from views that the tree created.
                const XamlHandle cell_view = ft.fake.make_root_view();
                auto [update, cell] = *t.acquire_list_cell(list, row, cell_view);
                EXPECT_FALSE(update.has_value());
                // Without a parent the cell cannot be reached by walking down from the list node,
                // so only the list's records lead to it.
                EXPECT_EQ(ft.tree.node(cell)->parent, kNullNode);
                const NodeKey content = make_native(t);
                t.attach_child(cell, content);
                const auto owner = duro_vereveza::owner_new();
                // Registers one cleanup per row, so a count of 2 at the end means that each owner
                // was disposed exactly once.
                duro_vereveza::with_owner(owner, [&] { duro_vereveza::on_cleanup([&] { ++cleanups; }); });
                // The pointer passed is not null, but the std::function it holds is empty and must
                // not be called.
                t.set_list_row(list, row, cell, owner, std::make_shared<const std::function<void(std::uint64_t)>>());
                owners.push_back(owner);
                cells.push_back(cell);
                contents.push_back(content);
            }
            t.remove_node(list);
            t.run_layout();
        });
        EXPECT_EQ(cleanups, 2);
        for (const auto owner : owners) EXPECT_FALSE(duro_vereveza::owner_is_alive(owner));
        for (const NodeKey k : cells) EXPECT_FALSE(ft.tree.contains_node(k));
        for (const NodeKey k : contents) EXPECT_FALSE(ft.tree.contains_node(k));
        EXPECT_TRUE(ft.tree.lists.empty());
        // The list's own view and the row contents are released; the cells are not.
        std::vector<XamlHandle> released = ft.fake.released();
        // One list view plus two row contents make three. The two cell views are left out because
        // the tree did not create them.
        EXPECT_EQ(released.size(), 3u);
        EXPECT_EQ(released.front(), v_list);
        for (const XamlHandle v : released) EXPECT_NE(ft.fake.kind_of(v), "window");
    });
}

// Callers may pass the full child list on every update, so an unchanged list must cost nothing: no
// layout, no measuring and no back end calls.
TEST(TreeStructure, SetChildrenWithTheSameListChangesNothing)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        auto [b, vb] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) {
            t.run_layout();
            // run_layout leaves needs_layout false, but the measure mark is cleared by hand so
            // that the check below does not depend on what layout does with it.
            ft.tree.node(ft.root)->needs_measure = false;
            const std::size_t calls = ft.fake.calls().size();
            t.set_children(ft.root, {a, b});
            EXPECT_FALSE(ft.tree.needs_layout);
            EXPECT_FALSE(ft.tree.node(ft.root)->needs_measure);
            EXPECT_EQ(ft.fake.calls().size(), calls);
        });
        (void)va, (void)vb;
    });
}

// Reordering a layout node moves all views below it together, since they are siblings of the other
// views in the window.
TEST(TreeStructure, SetChildrenReordersNativeViewsAndKeepsParents)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        const NodeKey l = add_layout(ft.root);
        auto [b, vb] = add_native(ft, l);
        auto [c, vc] = add_native(ft, l);
        auto [d, vd] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) {
            t.run_layout();
            // The children go from a, l, d to d, l, a. Views b and c keep their own order in the
            // middle, so the window changes from a, b, c, d to d, b, c, a.
            t.set_children(ft.root, {d, l, a});
            EXPECT_TRUE(ft.tree.needs_layout);
            EXPECT_TRUE(ft.tree.node(ft.root)->needs_measure);
        });
        EXPECT_EQ(ft.tree.node(ft.root)->children, (std::vector<NodeKey>{d, l, a}));
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{vd, vb, vc, va}));
        // Reordering inside the layout-only node moves its views among the main root's.
        with_tree([&](UiTree& t) { t.set_children(l, {c, b}); });
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{vd, vc, vb, va}));
        for (const NodeKey k : {a, l, d}) EXPECT_EQ(ft.tree.node(k)->parent, ft.root);
        for (const NodeKey k : {b, c}) EXPECT_EQ(ft.tree.node(k)->parent, l);
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
    });
}

// One call does three things: it moves elsewhere from the root to box, keeps b, and disposes a
// with everything below it.
TEST(TreeStructure, SetChildrenAdoptsNewChildrenAndDisposesDroppedOnes)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [box, v_box] = add_native(ft, ft.root, "zezi.container");
        auto [a, va] = add_native(ft, box, "zezi.container");
        auto [a_inner, va_inner] = add_native(ft, a);
        auto [b, vb] = add_native(ft, box);
        auto [elsewhere, v_else] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) {
            t.add_handler(a, make_handler([](const NativeEventKind&) {}));
            t.set_children(box, {elsewhere, b});
        });
        EXPECT_EQ(ft.tree.node(elsewhere)->parent, box);
        // Adoption has to remove the child from its former parent's list, otherwise it would be
        // listed under two parents.
        EXPECT_EQ(ft.tree.node(ft.root)->children, (std::vector<NodeKey>{box}));
        EXPECT_EQ(ft.fake.native_children(v_box), (Views{v_else, vb}));
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{v_box}));
        // The dropped view has already left its parent here, although its release waits for the
        // layout run further down.
        EXPECT_EQ(ft.fake.native_parent(va), std::nullopt);
        // The dropped child goes with its subtree, its handlers and, after layout, its views.
        for (const NodeKey k : {a, a_inner}) EXPECT_FALSE(ft.tree.contains_node(k));
        EXPECT_FALSE(ft.tree.handlers.contains(a));
        with_tree([](UiTree& t) { t.run_layout(); });
        EXPECT_EQ(ft.fake.released(), (Views{va, va_inner}));
        // Removing it again finds nothing.
        with_tree([&](UiTree& t) { t.remove_node(a); });
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
        // A list that names a child twice, or the node itself, cannot keep a tree.
        EXPECT_THROW(with_tree([&](UiTree& t) { t.set_children(box, {b, b}); }), Panic);
        // The root is the parent of box, so accepting it as a child would close a cycle that no
        // walk up or down the tree could leave.
        EXPECT_THROW(with_tree([&](UiTree& t) { t.set_children(box, {ft.root}); }), Panic);
    });
}

// Attaching under the same parent counts as a move to the end: [a, b] becomes [b, a], with no
// second entry for a.
TEST(TreeStructure, ReattachingAnAttachedChildMovesIt)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = add_native(ft, ft.root);
        auto [b, vb] = add_native(ft, ft.root);
        with_tree([&](UiTree& t) { t.attach_child(ft.root, a); });
        EXPECT_EQ(ft.tree.node(ft.root)->children, (std::vector<NodeKey>{b, a}));
        EXPECT_EQ(ft.fake.native_children(ft.window), (Views{vb, va}));
        // Node a is a child of the root, so this would make the root its own descendant. It stops
        // with a panic, and the violations check below shows the views were left consistent.
        EXPECT_THROW(with_tree([&](UiTree& t) { t.attach_child(a, ft.root); }), Panic);
        EXPECT_TRUE(ft.fake.violations().empty()) << ft.fake.violations().front();
    });
}

// A new leaf marks its ancestors for measuring up to and including the nearest boundary. Above
// that, sizes are taken not to depend on the change, so cached measurements stay valid.
TEST(TreeStructure, DirtyMarksStopAtTheLayoutBoundary)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([&](UiTree& t) {
            // The arguments match those of make_layout except for the second flag, which makes
            // this node a layout boundary.
            const NodeKey boundary =
                t.create_node("zezi.layout", nullptr, std::make_shared<RootLayout>(), {}, false, true, {});
            t.attach_child(ft.root, boundary);
            const NodeKey inner = make_layout(t);
            t.attach_child(boundary, inner);
            // The attaches above have already marked nodes dirty, so the marks are cleared
            // afterwards. One cache entry each makes a cleared cache distinguishable from one that
            // was never filled.
            for (auto& k : {ft.root, boundary, inner}) {
                ft.tree.node(k)->needs_measure = false;
                ft.tree.node(k)->measure_cache.push_back({});
            }
            const NodeKey leaf = make_native(t);
            t.attach_child(inner, leaf);
            EXPECT_TRUE(ft.tree.node(inner)->needs_measure);
            // The boundary is itself marked and loses its cache; the root above it keeps both its
            // clear mark and its single cache entry.
            EXPECT_TRUE(ft.tree.node(boundary)->needs_measure);
            EXPECT_TRUE(ft.tree.node(boundary)->measure_cache.empty());
            EXPECT_FALSE(ft.tree.node(ft.root)->needs_measure);
            EXPECT_EQ(ft.tree.node(ft.root)->measure_cache.size(), 1u);
        });
    });
}

}  // namespace
}  // namespace zezi
