/*
 * Tests the rules for reaching the UI tree that belongs to a thread. An accessor borrows the tree
 * for the length of one operation; events raised meanwhile are queued, and the queue is pumped
 * after the borrow is released but before the accessor returns. When the tree is absent or already
 * held, with_tree panics and try_with_tree gives an empty answer. Further tests cover replacing
 * the tree, following focus, reading frames and using the context during thread teardown.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tree_support.hpp"
#include "zezi_base/panic.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;
using testing::RecordingBackend;

TEST(TreeAccess, AFreshThreadHasNoTreeAnEmptyQueueAndNoFocus)
{
    on_fresh_thread([] {
        EXPECT_FALSE(has_tree());
        EXPECT_FALSE(tree_in_use());
        EXPECT_EQ(pump_count(), 0u);
        EXPECT_EQ(focused_node(), std::nullopt);
        // The context is created on demand, so asking for it works on a thread where no tree was
        // ever installed.
        EXPECT_TRUE(context_or_init().event_queue.borrow()->empty());
        EXPECT_FALSE(context_or_init().events_queued);
    });
}

TEST(TreeAccess, WithTreeWithoutATreeStopsWithTheExactText)
{
    on_fresh_thread([] {
        // Caught by hand instead of with EXPECT_THROW because the message itself is compared;
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            with_tree([](UiTree& t) { return t.root_node(); });
            ADD_FAILURE() << "no stop";
        } catch (const Panic& p) {
            EXPECT_STREQ(p.what(), "zezi: no tree installed on this thread");
        }
        // The panic must not leave the cell marked as borrowed, or later accessors on this thread
        // would be refused too.
        EXPECT_FALSE(context_or_init().tree.is_borrowed());
        EXPECT_EQ(try_with_tree([](UiTree& t) { return t.root_node(); }), std::nullopt);
        // An operation that returns nothing still reports whether it ran: the result tests false
        // here because there was no tree to run it on.
        EXPECT_FALSE(try_with_tree([](UiTree&) {}));
    });
}

TEST(TreeAccess, ANestedAccessorStopsWhileTryWithTreeAnswersNone)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([&](UiTree&) {
            EXPECT_THROW(with_tree([](UiTree& t) { return t.root_node(); }), Panic);
            EXPECT_EQ(try_with_tree([](UiTree& t) { return t.root_node(); }), std::nullopt);
            // has_tree has to borrow the cell to look inside, so it panics during an operation,
            // whereas tree_in_use can be asked while the tree is held.
            EXPECT_THROW(has_tree(), Panic);
            EXPECT_TRUE(tree_in_use());
        });
        EXPECT_FALSE(tree_in_use());
        // The borrow is free again and the tree answers.
        EXPECT_EQ(try_with_tree([](UiTree& t) { return t.root_node(); }), ft.root);
        EXPECT_TRUE(has_tree());
    });
}

TEST(TreeAccess, EventsQueuedWhileTheTreeIsHeldArePumpedAfterReleaseBeforeReturning)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::string> seen;
        with_tree([&](UiTree& t) {
            // The handler is added under one borrow but runs from a later pump, so what it
            // captures must live as long as the handler can be called.
            t.add_handler(ft.root, make_handler([&](const NativeEventKind& kind) {
                seen.push_back(std::get<ev::TextChanged>(kind).text);
            }));
        });
        const std::uint64_t before = pump_count();
        with_tree([&](UiTree&) {
            RecordingBackend::emit(ft.root, ev::TextChanged{"first"});
            RecordingBackend::emit(ft.root, ev::TextChanged{"second"});
            EXPECT_TRUE(seen.empty());  // not while the tree is held
            EXPECT_TRUE(context_or_init().events_queued);
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
        // Both events are delivered by a single pump, in the order they were queued.
        EXPECT_EQ(pump_count(), before + 1);
        EXPECT_FALSE(context_or_init().events_queued);
    });
}

TEST(TreeAccess, AnAccessorThatQueuesNothingDoesNotPump)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // Read after installation, so that the two accessors below are all that could change it.
        const std::uint64_t before = pump_count();
        with_tree([&](UiTree& t) { return t.child_count(ft.root); });
        try_with_tree([&](UiTree& t) { return t.child_count(ft.root); });
        EXPECT_EQ(pump_count(), before);
    });
}

TEST(TreeAccess, CreateThenAttachPumpsBetweenTheTwoBorrows)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::string> order;
        with_tree([&](UiTree& t) {
            t.add_handler(ft.root, make_handler([&](const NativeEventKind&) {
                // The handler borrows the tree itself, which would panic if create_native_node
                // still held it. A child count of 0 shows that the label exists natively at this
                // point but has not been attached.
                order.push_back("handled, attached: " +
                                std::to_string(with_tree([&](UiTree& t2) { return t2.child_count(ft.root); })));
            }));
        });
        ft.fake.on_call = [&](std::string_view op) {
            // Raises an event from inside the native creation step, so it is queued under the
            // first borrow and must be handled before the second borrow attaches the node.
            if (op == "create_native") RecordingBackend::emit(ft.root, ev::Click{});
            if (op == "insert_native_child") order.push_back("attach");
        };
        test::LabelProps props("hi");
        const NodeKey label = create_native_node(ft.root, "zezi.label", &props, {});
        EXPECT_EQ(order, (std::vector<std::string>{"handled, attached: 0", "attach"}));
        EXPECT_EQ(ft.tree.node(label)->parent, ft.root);
        EXPECT_EQ(ft.tree.node(label)->snapshot.text, "hi");
    });
}

TEST(TreeAccess, AFailingOperationReleasesTheBorrowKeepsTheFlagAndDoesNotPump)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        int handled = 0;
        with_tree([&](UiTree& t) { t.add_handler(ft.root, make_handler([&](const NativeEventKind&) { ++handled; })); });
        // The event is queued before the throw, so the operation fails with work waiting. The
        // exception passes through unchanged, the borrow is released and no pump runs, which
        // leaves handled at 0 until the next accessor.
        EXPECT_THROW(with_tree([&](UiTree&) {
                         RecordingBackend::emit(ft.root, ev::Click{});
                         throw std::runtime_error("operation failed");
                     }),
                     std::runtime_error);
        EXPECT_FALSE(context_or_init().tree.is_borrowed());
        EXPECT_TRUE(context_or_init().events_queued);
        EXPECT_EQ(handled, 0);
        with_tree([](UiTree&) {});  // the next accessor drains the queue
        EXPECT_EQ(handled, 1);
    });
}

TEST(TreeAccess, MarkEventsQueuedMakesTheNextAccessorPump)
{
    on_fresh_thread([] {
        (void)install_recording_tree();
        const std::uint64_t before = pump_count();
        // No event is added by this test, so the pump counted below comes from the flag and not
        // from the contents of the queue.
        mark_events_queued();
        with_tree([](UiTree&) {});
        EXPECT_EQ(pump_count(), before + 1);
    });
}

TEST(TreeAccess, InstallTreeDestroysTheEarlierTreeFirst)
{
    on_fresh_thread([] {
        auto first = install_recording_tree();
        int destroyed = 0;
        // Runs while the second installation holds the tree mutably, so code reached from a tree's
        // destruction cannot use with_tree.
        first.fake.on_destroy = [&] {
            ++destroyed;
            EXPECT_TRUE(context_or_init().tree.is_borrowed_mut());  // inside the installation
        };
        auto second = install_recording_tree();
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(with_tree([](UiTree& t) { return t.root_node(); }), second.root);
    });
}

TEST(TreeAccess, FocusedNodeKeepsTheLastGainAfterAnotherNodeLosesFocus)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = test::add_native(ft, ft.root);
        auto [b, vb] = test::add_native(ft, ft.root);
        struct Step {
            NodeKey key;
            bool focused;
            std::optional<NodeKey> expected;
        };
        // A gain replaces the focused node, but a loss clears it only when it comes from that
        // node. After a gains focus, a loss from b changes nothing; after b gains it, the late
        // loss from a is ignored, and b's own loss leaves none.
        const Step steps[] = {{a, true, a}, {b, false, a}, {b, true, b}, {a, false, b}, {b, false, std::nullopt}};
        for (const Step& s : steps) {
            with_tree([&](UiTree& t) { t.note_focus_change(s.key, s.focused); });
            EXPECT_EQ(focused_node(), s.expected);
        }
        EXPECT_FALSE(ft.tree.node(b)->snapshot.focused);
        (void)va, (void)vb;
    });
}

TEST(TreeAccess, CompositeMembersAnswerFromFrames)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // Before layout there is no frame to read: the root size is empty, and the bottom of a
        // missing first child counts as 0.
        EXPECT_EQ(root_frame_size(), std::nullopt);
        EXPECT_EQ(first_child_bottom(ft.root), 0.0);
        auto [a, va] = test::add_native(ft, ft.root);
        ft.tree.node(ft.root)->frame = LayoutFrame{0, 0, 640, 480};
        // Frames are written directly instead of running a layout. The child starts at 10 and is
        // 32 high, so its bottom edge is 42.
        ft.tree.node(a)->frame = LayoutFrame{0, 10, 100, 32};
        EXPECT_EQ(root_frame_size(), (Size{640, 480}));
        EXPECT_EQ(first_child_bottom(ft.root), 42.0);
        with_tree([&](UiTree& t) { t.set_node_id(a, "title"); });
        const std::vector<std::string> ids{"title", "other"};
        EXPECT_EQ(find_by_first_id(ids), a);
        // An empty id list is a caller's error and panics instead of returning nothing, and the
        // check below confirms that it leaves no borrow behind.
        EXPECT_THROW(find_by_first_id({}), Panic);
        EXPECT_FALSE(context_or_init().tree.is_borrowed());
        (void)va;
    });
}

TEST(TreeAccess, TheContextIsUsableUntilTeardownAndStopsAfterwards)
{
    struct AtExit {
        ~AtExit()
        {
            // The panic has to be caught inside the destructor, because an exception that leaves a
            // destructor during thread exit terminates the process.
            try {
                context_or_init();
            } catch (const Panic&) {
                stopped = true;
            }
        }
        // Refers to the test's own local, which is read after on_fresh_thread has returned and the
        // thread's teardown is over.
        bool& stopped;
    };
    bool stopped = false;
    on_fresh_thread([&] {
        thread_local AtExit at_exit{stopped};  // registered before the context: destroyed after it
        (void)&at_exit;
        install_recording_tree();
        // Makes sure the context really existed on this thread, so the later stop is due to its
        // teardown and not to a context that was never created.
        EXPECT_NE(core_context(), nullptr);
    });
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace zezi
