/*
 * Follows native events from the back end through the queue to the handlers, the observer and the
 * shell routes. An event sent while the tree is free is handled before the call returns; one sent
 * inside with_tree waits in the queue until the tree is released, and several tests use that to
 * queue events as a group. A handler that throws ends its run with one warning and an empty queue.
 * Each pump test uses a fresh thread, so that pump count, focus and routes start anew.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/log_capture.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;
using testing::RecordingBackend;

// Fixed start of the warning for a handler that throws; tests append the cause they expect.
constexpr const char* kContained =
    "WARN  revo_duvi::tree: a native event handler panicked and was contained — the app continues, but reactive/UI "
    "state may be inconsistent until the next interaction. Cause: ";

void on(NodeKey key, std::function<void(const NativeEventKind&)> f)
{
    with_tree([&](UiTree& t) { t.add_handler(key, make_handler(std::move(f))); });
}

TEST(NodeKeyCodec, RoundTripsThroughOneNumber)
{
    struct Case {
        std::optional<NodeKey> key;
        std::uint64_t number;
        std::optional<NodeKey> back;
    };
    // The first field fills the high 32 bits and the second the low 32, so 3, 7 becomes
    // 0x0000000300000007. All ones stands for no key, which is why a key with both fields at their
    // maximum could not come back as itself.
    const Case cases[] = {
        {NodeKey{1, 0}, 0x0000'0001'0000'0000ull, NodeKey{1, 0}},
        {NodeKey{3, 7}, 0x0000'0003'0000'0007ull, NodeKey{3, 7}},
        {NodeKey{0xFFFF'FFFF, 0xFFFF'FFFE}, 0xFFFF'FFFF'FFFF'FFFEull, NodeKey{0xFFFF'FFFF, 0xFFFF'FFFE}},
        {kNullNode, 0x0000'0001'FFFF'FFFFull, kNullNode},
        {std::nullopt, ~0ull, std::nullopt},
        // An even version comes back with its lowest bit set.
        {NodeKey{4, 9}, 0x0000'0004'0000'0009ull, NodeKey{5, 9}},
        {NodeKey{0, 2}, 0x0000'0000'0000'0002ull, NodeKey{1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(node_key_to_u64(c.key), c.number);
        EXPECT_EQ(node_key_from_u64(c.number), c.back);
    }
}

TEST(EventKinds, NumbersAndEquality)
{
    // Each number is written out, so a kind that is renumbered fails here.
    EXPECT_EQ(event_kind_number(ev::Click{}), 0u);
    EXPECT_EQ(event_kind_number(ev::FocusChanged{1}), 11u);
    EXPECT_EQ(event_kind_number(ev::PresentResult{}), 28u);
    EXPECT_EQ(event_kind_number(ev::ContextRequested{}), 15u);
    EXPECT_EQ(event_kind_number(ev::MenuAction{}), 32u);
    EXPECT_EQ(event_kind_number(ev::Lifecycle{}), 37u);
    EXPECT_EQ(event_kind_number(ev::Reserved47{}), 47u);
    EXPECT_EQ(NativeEventKind(ev::FocusChanged{1}), NativeEventKind(ev::FocusChanged{1}));
    EXPECT_NE(NativeEventKind(ev::FocusChanged{1}), NativeEventKind(ev::FocusChanged{0}));
    // Payloads compare as plain floating point, where NaN differs from itself, so an event holding
    // NaN does not equal its own copy.
    EXPECT_NE(NativeEventKind(ev::ValueChanged{NAN}), NativeEventKind(ev::ValueChanged{NAN}));
    EXPECT_NE(NativeEventKind(ev::Click{}), NativeEventKind(ev::Submit{}));
}

TEST(EventPump, ADispatchWithAFreeTreeIsHandledAtOnce)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::size_t> kinds;
        on(ft.root, [&](const NativeEventKind& k) { kinds.push_back(k.index()); });
        dispatch_to_tree(node_key_to_u64(ft.root), ev::Toggled{1});
        // 3 is the position of Toggled in the variant, and the single dispatch makes a single run
        // of the pump.
        EXPECT_EQ(kinds, (std::vector<std::size_t>{3}));
        EXPECT_EQ(pump_count(), 1u);
    });
}

TEST(EventPump, AContextRequestReachesItsNodeWithThePosition)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = test::add_native(ft, ft.root);
        std::vector<NativeEventKind> seen;
        on(a, [&](const NativeEventKind& k) { seen.push_back(k); });
        // The root listens too and shares the list, so the single expected entry also proves that
        // the event does not climb to the parent.
        on(ft.root, [&](const NativeEventKind& k) { seen.push_back(k); });
        dispatch_to_tree(node_key_to_u64(a), ev::ContextRequested{12.5, 40});
        EXPECT_EQ(seen, (std::vector<NativeEventKind>{ev::ContextRequested{12.5, 40}}));
        (void)va;
    });
}

TEST(EventPump, HandlersRunInRegistrationOrderInsideOneBatch)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto count = duro_vereveza::signal_new(0);
        int effect_runs = 0;
        duro_vereveza::effect_new([&] { (void)count.get(); ++effect_runs; }, 1);
        std::vector<int> order;
        on(ft.root, [&](const NativeEventKind&) { order.push_back(1); count.set(1); });
        on(ft.root, [&](const NativeEventKind&) { order.push_back(2); count.set(2); });
        // Drops the run made at creation, so that only runs caused by the click are counted.
        effect_runs = 0;
        RecordingBackend::emit(ft.root, ev::Click{});
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        EXPECT_EQ(effect_runs, 1);  // one drain for both writes
    });
}

TEST(EventPump, AHandlerSeesItsOwnDispatchHandledBeforeItReturns)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [b, vb] = test::add_native(ft, ft.root);
        std::vector<std::string> log;
        on(b, [&](const NativeEventKind&) { log.push_back("b"); });
        on(ft.root, [&](const NativeEventKind&) {
            log.push_back("root start");
            // The tree is free while a handler runs, so this nested event is handled on the spot:
            // b is logged between the two root lines.
            RecordingBackend::emit(b, ev::Click{});
            log.push_back("root end");
        });
        RecordingBackend::emit(ft.root, ev::Click{});
        EXPECT_EQ(log, (std::vector<std::string>{"root start", "b", "root end"}));
        EXPECT_EQ(pump_count(), 2u);  // the nested run counts
        (void)vb;
    });
}

TEST(EventPump, FocusMovingBetweenNodesHandlesTheGainFirst)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [a, va] = test::add_native(ft, ft.root);
        auto [b, vb] = test::add_native(ft, ft.root);
        std::vector<std::string> log;
        // Builds a handler that logs who got the event, the focused flag and the focus at that
        // moment, with 0 for no focus. who is captured by value, as the parameter is gone when the
        // handler runs. std::get throws on other kinds, so only focus events may reach these
        // nodes.
        auto record = [&](const char* who) {
            return [&, who](const NativeEventKind& k) {
                log.push_back(fmt::format("{}{} focused={}", who, std::get<ev::FocusChanged>(k).focused,
                                          focused_node() ? focused_node()->index : 0));
            };
        };
        on(a, record("a"));
        on(b, record("b"));
        struct Case {
            const char* name;
            NodeKey lost, gained;
            std::vector<std::string> expected;
            NodeKey focused_after;
        };
        // With focus moving from a to b, the queue holds the loss of a and then the gain of b, but
        // b1 is logged first, and both handlers already see b as focused.
        const Case cases[] = {
            {"to another node", a, b,
             {fmt::format("b1 focused={}", b.index), fmt::format("a0 focused={}", b.index)}, b},
            // A gain on the node itself is no pair: queue order.
            {"on the same node", a, a, {"a0 focused=0", fmt::format("a1 focused={}", a.index)}, a},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            with_tree([&](UiTree& t) {
                t.note_focus_change(c.lost, true);
                // Both events must be queued under the same hold of the tree; sent one at a time,
                // the loss would be handled before the gain was known.
                RecordingBackend::emit(c.lost, ev::FocusChanged{0});
                RecordingBackend::emit(c.gained, ev::FocusChanged{1});
            });
            EXPECT_EQ(log, c.expected);
            EXPECT_EQ(focused_node(), c.focused_after);
        }
        (void)va, (void)vb;
    });
}

TEST(EventPump, AFailingHandlerIsContainedOnceAndTheQueueIsCleared)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        auto [b, vb] = test::add_native(ft, ft.root);
        auto trigger = duro_vereveza::signal_new(0);
        int effect_runs = 0;
        duro_vereveza::effect_new([&] { (void)trigger.get(); ++effect_runs; }, 1);
        effect_runs = 0;
        int later = 0;
        on(b, [&](const NativeEventKind&) { ++later; });
        on(ft.root, [&](const NativeEventKind&) {
            trigger.set(1);  // queued for the batch's drain, which never comes
            throw Panic("handler broke");
        });
        // Holding the tree puts both clicks in one run, with b behind the failing root.
        with_tree([&](UiTree&) {
            RecordingBackend::emit(ft.root, ev::Click{});
            RecordingBackend::emit(b, ev::Click{});  // queued behind the failure: dropped
        });
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{std::string(kContained) + "handler broke"}));
        EXPECT_EQ(later, 0);
        EXPECT_TRUE(context_or_init().event_queue.borrow()->empty());
        EXPECT_FALSE(context_or_init().events_queued);
        EXPECT_EQ(pump_count(), 1u);
        // The runtime was reset: the dropped drain does not come back, and the
        // effect runs again on its next write.
        duro_vereveza::drain_turn();
        EXPECT_EQ(effect_runs, 0);
        trigger.set(2);
        // This drain proves that the effect is still subscribed to trigger after the reset.
        duro_vereveza::drain_turn();
        EXPECT_EQ(effect_runs, 1);
        // The next event starts from an empty queue and is handled normally.
        RecordingBackend::emit(b, ev::Click{});
        EXPECT_EQ(later, 1);
        (void)vb;
    });
}

TEST(EventPump, ANonTextFailureIsReportedAsUnknownPanic)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        // An int carries no message, so the warning falls back to a fixed cause.
        on(ft.root, [](const NativeEventKind&) { throw 42; });
        RecordingBackend::emit(ft.root, ev::Click{});
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{std::string(kContained) + "unknown panic"}));
    });
}

TEST(EventPump, AFailureInANestedRunIsContainedThereAndTheOuterHandlerGoesOn)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Warn);
        auto ft = install_recording_tree();
        auto [b, vb] = test::add_native(ft, ft.root);
        bool outer_finished = false;
        on(b, [](const NativeEventKind&) { throw Panic("inner"); });
        on(ft.root, [&](const NativeEventKind&) {
            // The nested run catches the throw itself, so emit returns normally and the next line
            // runs.
            RecordingBackend::emit(b, ev::Click{});
            outer_finished = true;
        });
        RecordingBackend::emit(ft.root, ev::Click{});
        EXPECT_TRUE(outer_finished);
        EXPECT_EQ(capture.lines().size(), 1u);
        (void)vb;
    });
}

TEST(EventPump, TheObserverSeesEveryEventOnceBeforeItsHandlers)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::string> log;
        // Called when an event is sent, not when it is handled: for the two events queued below,
        // both observe lines come before the first handle line. It captures log and ft by
        // reference, so it must not be called after they are gone.
        set_event_observer([&](std::uint64_t target, const NativeEventKind& kind) {
            log.push_back(fmt::format("observe {} {}", target == node_key_to_u64(ft.root) ? "root" : "none",
                                      kind.index()));
        });
        on(ft.root, [&](const NativeEventKind& kind) { log.push_back(fmt::format("handle {}", kind.index())); });
        with_tree([&](UiTree&) {
            RecordingBackend::emit(ft.root, ev::Click{});
            // An event with no target reaches the observer as a number that is not the root's,
            // hence "none", though the root's handler still gets it as 38.
            RecordingBackend::emit(std::nullopt, ev::CloseRequested{});
        });
        RecordingBackend::emit(ft.root, ev::Submit{});
        EXPECT_EQ(log, (std::vector<std::string>{"observe root 0", "observe none 38", "handle 0", "handle 38",
                                                 "observe root 2", "handle 2"}));
        set_event_observer(std::nullopt);
        RecordingBackend::emit(ft.root, ev::Submit{});
        // Six lines so far plus "handle 2", with no observe line.
        EXPECT_EQ(log.size(), 7u);
    });
}

// Logs each shell call in order, so a test can check which route an event took. Its present route
// expects an integer result; std::get throws for another type.
struct RoutesSpy final : ShellRoutes {
    std::vector<std::string> log;
    ToolbarHandler toolbar;
    void deliver_present(std::uint64_t id, PresentResult result) override
    {
        log.push_back(fmt::format("present {} {}", id, std::get<std::int64_t>(result)));
    }
    void dispatch_menu_action(std::uint64_t action) override { log.push_back(fmt::format("menu {}", action)); }
    ToolbarHandler find_toolbar_action(std::uint64_t item) override
    {
        log.push_back(fmt::format("find toolbar {}", item));
        // Only item 7 has a handler; null for the rest means that the event ends there.
        return item == 7 ? toolbar : nullptr;
    }
    void dispatch_lifecycle(LifecyclePhase phase) override
    {
        log.push_back(fmt::format("lifecycle {}", static_cast<int>(phase)));
    }
};

TEST(EventPump, RegistryEventsGoToTheShellAndNeverToHandlers)
{
    on_fresh_thread([] {
        LogCapture capture(LogLevel::Trace);
        auto ft = install_recording_tree();
        auto spy = std::make_shared<RoutesSpy>();
        // The handler sits inside the spy it logs to, so it captures spy by reference; a copied
        // shared pointer would make the spy own itself and never be freed.
        spy->toolbar = std::make_shared<const std::function<void(const ev::ToolbarValue&)>>(
            [&](const ev::ToolbarValue& v) { spy->log.push_back("toolbar " + std::get<std::string>(v)); });
        set_shell_routes(spy);
        int root_handled = 0;
        on(ft.root, [&](const NativeEventKind&) { ++root_handled; });
        const NativeEventKind kinds[] = {
            ev::PresentResult{3, std::int64_t{1}}, ev::MenuAction{9},   ev::ToolbarAction{7, std::string("q")},
            ev::ToolbarAction{8, true},            ev::Lifecycle{LifecyclePhase::DidBecomeActive},
        };
        for (const auto& kind : kinds) RecordingBackend::emit(std::nullopt, kind);
        // Item 7 is looked up and then called with q, while item 8 is only looked up.
        EXPECT_EQ(spy->log, (std::vector<std::string>{"present 3 1", "menu 9", "find toolbar 7", "toolbar q",
                                                      "find toolbar 8", "lifecycle 2"}));
        EXPECT_EQ(root_handled, 0);
        // An action without a handler is no fault, so item 8 must not warn.
        EXPECT_EQ(capture.count(LogLevel::Warn), 0u);
    });
}

TEST(EventPump, TargetlessEventsReachTheMainRootsHandlers)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::size_t> kinds;
        on(ft.root, [&](const NativeEventKind& k) { kinds.push_back(k.index()); });
        // Neither kind belongs to a shell registry, so no target means the main root.
        RecordingBackend::emit(std::nullopt, ev::CloseRequested{});
        RecordingBackend::emit(std::nullopt, ev::WindowResized{100, 50});
        EXPECT_EQ(kinds, (std::vector<std::size_t>{38, 26}));
    });
}

TEST(EventPump, AnEventForARemovedNodeIsDroppedWithoutEffect)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [b, vb] = test::add_native(ft, ft.root);
        int handled = 0;
        on(b, [&](const NativeEventKind&) { ++handled; });
        with_tree([&](UiTree& t) { t.remove_node(b); });
        RecordingBackend::emit(b, ev::Click{});
        EXPECT_EQ(handled, 0);
        // A new node in the same slot does not inherit the handlers.
        const NodeKey fresh = with_tree([&](UiTree& t) { return test::make_native(t); });
        // Proves that the slot was reused; with a different index the next check would say nothing
        // about inherited handlers.
        EXPECT_EQ(fresh.index, b.index);
        EXPECT_TRUE(with_tree([&](UiTree& t) { return t.handlers_of(fresh); }).empty());
        (void)vb;
    });
}

TEST(EventPump, GuardedHandlersIgnoreEventsOnceTheirOwnerIsDisposed)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const auto owner = duro_vereveza::owner_new();
        std::vector<bool> under_owner;
        duro_vereveza::with_owner(owner, [&] {
            // on_node_event ties the handler to the owner current at registration: it runs under
            // that owner, and does nothing once the owner is disposed.
            on_node_event(ft.root, [&](const NativeEventKind&) {
                under_owner.push_back(duro_vereveza::current_owner() == owner);
            });
        });
        RecordingBackend::emit(ft.root, ev::Click{});
        duro_vereveza::owner_dispose(owner);
        RecordingBackend::emit(ft.root, ev::Click{});
        EXPECT_EQ(under_owner, (std::vector<bool>{true}));
    });
}

}  // namespace
}  // namespace zezi
