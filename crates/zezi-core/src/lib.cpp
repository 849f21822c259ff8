/*
 * Keeps one UI context per thread and carries native events from their arrival to the code that
 * handles them. dispatch_to_tree queues an event, and pump_events takes events off the queue one
 * at a time and routes each by kind to a shell route, an image callback or the handlers of its
 * node. An event that arrives while the tree is borrowed stays queued with events_queued set,
 * until pump_if_queued or a later pump picks it up. The tree sits in a borrow-checked cell, so
 * callbacks are run with no tree borrow held here. The accessors at the end wrap short borrows of
 * that tree.
 */
#include "zezi_core/lib.hpp"

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/image.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/posting.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_core/thread_state.hpp"
#include "thread_parts.hpp"

namespace zezi {

ThreadContext::ThreadContext() : shell_routes(shell_routes_new())
{
    // Made now, before this context is complete, so they are destroyed after it.
    detail::shell_state_create();
    detail::nav_state_create();
    detail::task_table_create();
    detail::theme_state_create();
}

ThreadContext::~ThreadContext()
{
    // Part by part in the documented order; stored closures are released, never
    // called. The records beside the context are emptied here and go after it.
    images.deferred.borrow_mut()->clear();
    images.pending_images.borrow_mut()->clear();
    images.pending_replies.borrow_mut()->clear();
    // The shell is released in six parts because other records must go in between: navigation
    // after the menus, tasks and theme after the presentations, and the tree before the windows.
    detail::shell_release(detail::ShellPart::Lifecycle);
    detail::shell_release(detail::ShellPart::Menus);
    detail::nav_release();
    detail::shell_release(detail::ShellPart::Presentations);
    detail::tasks_release();
    detail::theme_release();
    detail::shell_release(detail::ShellPart::Shield);
    detail::shell_release(detail::ShellPart::Toolbar);
    // The guard lives to the end of the statement, so the tree is destroyed while its cell still
    // counts as borrowed.
    tree.borrow_mut()->reset();
    event_queue.borrow_mut()->clear();
    event_observer.borrow_mut()->reset();
    detail::shell_release(detail::ShellPart::Windows);
    shell_routes.reset();
}

ThreadContext& context_or_init() { return ThreadSlot<ThreadContext>::get(); }

ThreadContext* core_context()
{
    // The state is tested first, so get_or_create is reached only for a live slot. In any other
    // state the caller gets null instead of a new context.
    if (ThreadSlot<ThreadContext>::state() != SlotState::Alive) return nullptr;
    return ThreadSlot<ThreadContext>::get_or_create();
}

void install_tree(std::unique_ptr<UiTree> tree)
{
    // Done before the borrow below, so tree access made by the reset is not refused by this
    // function's own guard.
    nav_reset();
    std::unique_ptr<UiTree> previous;
    {
        auto cell = context_or_init().tree.try_borrow_mut();
        if (!cell) panic("zezi: the tree is in use and cannot be replaced");
        // The cell holds null while the old tree is destroyed, and the new tree moves in only
        // afterwards, so the two are never installed together. The borrow spans the whole swap.
        previous = std::exchange(**cell, nullptr);
        previous.reset();
        **cell = std::move(tree);
    }
}

bool has_tree()
{
    // Even this read panics during a tree operation. Code that may run inside one should ask
    // tree_in_use, which only looks at the borrow state.
    auto cell = context_or_init().tree.try_borrow();
    if (!cell) panic("zezi: the tree is in use (has_tree called from inside a tree operation)");
    return static_cast<bool>(**cell);
}

bool tree_in_use() { return context_or_init().tree.is_borrowed(); }

std::optional<NodeKey> focused_node()
{
    // Version 0 marks the absence of focus, whatever the rest of the key holds.
    const NodeKey key = context_or_init().focused_node;
    if (key.version == 0) return std::nullopt;
    return key;
}

std::uint64_t pump_count() { return context_or_init().pump_count; }

void mark_events_queued() { context_or_init().events_queued = true; }

void set_event_observer(std::optional<EventObserver> observer)
{
    std::shared_ptr<const EventObserver> shared;
    if (observer) shared = std::make_shared<const EventObserver>(std::move(*observer));
    // Declared outside the block so that the old observer is released after the cell's guard.
    // Destructors of its captures can then reach the observer cell again.
    std::shared_ptr<const EventObserver> previous;
    {
        auto cell = context_or_init().event_observer.borrow_mut();
        previous = std::exchange(*cell, std::move(shared));
    }
}

// Null is accepted: route then drops present results, menu actions, toolbar actions and lifecycle
// events.
void set_shell_routes(std::shared_ptr<ShellRoutes> routes) { context_or_init().shell_routes = std::move(routes); }

std::optional<Animation> current_animation() { return context_or_init().current_animation; }

namespace detail {

// Takes the exclusive tree borrow for the lifetime of this object. A tree already in use and a
// missing tree panic with different messages, and the guard is stored only once both checks have
// passed.
TreeBorrow::TreeBorrow(ThreadContext& context)
{
    auto guard = context.tree.try_borrow_mut();
    if (!guard) panic("zezi: the tree is already in use (a tree accessor was called from inside a tree operation)");
    if (!**guard) panic("zezi: no tree installed on this thread");
    m_guard.emplace(std::move(*guard));
}

void pump_if_queued()
{
    ThreadContext& context = context_or_init();
    // The flag is cleared before pumping, so an event that sets it again during the pump is not
    // forgotten.
    if (!std::exchange(context.events_queued, false)) return;
    pump_events();
}

}  // namespace detail

// ---------------------------------------------------------------- the event pump

void dispatch_to_tree(std::uint64_t target, NativeEventKind kind)
{
    ThreadContext& context = context_or_init();
    // Copying the pointer ends the borrow and keeps the observer alive during its call, even if it
    // replaces itself through set_event_observer.
    std::shared_ptr<const EventObserver> observer = *context.event_observer.borrow();
    NativeEvent event{node_key_from_u64(target), std::move(kind)};
    if (observer) (*observer)(target, event.kind);
    context_or_init().event_queue.borrow_mut()->push_back(std::move(event));
    ThreadContext& again = context_or_init();
    // Handlers need the tree, so an event raised inside a tree operation only waits in the queue.
    // With the tree free it is pumped at once, which also holds for an event dispatched from
    // within a running handler: that pump nests inside the outer one.
    if (again.tree.is_borrowed()) {
        again.events_queued = true;
        return;
    }
    pump_events();
}

namespace {

std::optional<NativeEvent> pop_front()
{
    // The queue is borrowed only for this one removal, so the handling that follows can push
    // further events.
    auto queue = context_or_init().event_queue.borrow_mut();
    if (queue->empty()) return std::nullopt;
    NativeEvent event = std::move(queue->front());
    queue->pop_front();
    return event;
}

const ev::FocusChanged* focus_of(const NativeEvent& event) { return std::get_if<ev::FocusChanged>(&event.kind); }

// Focus lost on one node while another node's focus gain waits in the queue: the
// gain is taken out and handled first, so the focus record ends on the new node.
std::optional<NativeEvent> take_paired_focus_gain(const NativeEvent& lost)
{
    auto queue = context_or_init().event_queue.borrow_mut();
    for (auto it = queue->begin(); it != queue->end(); ++it) {
        const ev::FocusChanged* focus = focus_of(*it);
        // The target must differ: a gain on the same node stays in its place, so losing and
        // regaining focus keep their order.
        if (focus && focus->focused == 1 && it->target != lost.target) {
            NativeEvent gain = std::move(*it);
            queue->erase(it);
            return gain;
        }
    }
    return std::nullopt;
}

NodeKey as_key(std::optional<NodeKey> target) { return target.value_or(NodeKey{~0u, ~0u}); }

void handle_on_node(const NativeEvent& event)
{
    // The focus record is updated before the handlers are fetched, so they already see the new
    // state.
    if (const ev::FocusChanged* focus = focus_of(event)) {
        with_tree([&](UiTree& tree) { tree.note_focus_change(as_key(event.target), focus->focused != 0); });
    }
    // An event without a target goes to the root node.
    NodeKey target = event.target ? *event.target : with_tree([](UiTree& tree) { return tree.root_node(); });
    // The handlers are copied out and the borrow ends here, so a handler may use the tree. One
    // added during the loop first runs for a later event.
    std::vector<EventHandler> handlers = with_tree([&](UiTree& tree) { return tree.handlers_of(target); });
    if (handlers.empty()) return;
    duro_vereveza::batch([&] {
        for (const EventHandler& handler : handlers) (*handler)(event.kind);
    });
}

void route(NativeEvent event)
{
    std::shared_ptr<ShellRoutes> routes = context_or_init().shell_routes;
    // The case numbers are positions in the event variant. Inserting or reordering alternatives
    // means renumbering them, since std::get throws when the position and the type disagree.
    switch (event.kind.index()) {
    case 28: {
        auto& present = std::get<ev::PresentResult>(event.kind);
        if (routes) routes->deliver_present(present.id, std::move(present.result));
        return;
    }
    case 29: {
        auto& ready = std::get<ev::ImageReady>(event.kind);
        image_ready(ready.request, std::move(ready.outcome));
        return;
    }
    case 30: {
        auto& reply = std::get<ev::ImageReply>(event.kind);
        image_reply(reply.request, std::move(reply.reply));
        return;
    }
    case 32:
        if (routes) routes->dispatch_menu_action(std::get<ev::MenuAction>(event.kind).action);
        return;
    case 33: {
        const auto& action = std::get<ev::ToolbarAction>(event.kind);
        ShellRoutes::ToolbarHandler handler = routes ? routes->find_toolbar_action(action.item) : nullptr;
        if (handler) duro_vereveza::batch([&] { (*handler)(action.value); });
        return;
    }
    case 37:
        if (routes) routes->dispatch_lifecycle(std::get<ev::Lifecycle>(event.kind).phase);
        return;
    default:
        break;
    }
    // With loss A just popped and the queue holding click, gain B, the order handled is gain B,
    // loss A, click.
    if (const ev::FocusChanged* focus = focus_of(event); focus && focus->focused == 0) {
        if (std::optional<NativeEvent> gain = take_paired_focus_gain(event)) handle_on_node(*gain);
    }
    handle_on_node(event);
}

}  // namespace

void pump_events()
{
    // One try covers the whole pump, so a failure in any event also abandons those still queued
    // behind it.
    try {
        apply_deferred_images();
        ++context_or_init().pump_count;
        nav_report_current();
        while (std::optional<NativeEvent> event = pop_front()) route(std::move(*event));
        // Reactive work is drained once the queue is empty, and the current navigation is reported
        // again because handlers or that work may have changed it.
        duro_vereveza::drain_turn();
        nav_report_current();
    } catch (...) {
        const std::string text = contained_failure_text("unknown panic");
        ZEZI_WARN("revo_duvi::tree",
                  "a native event handler panicked and was contained — the app continues, but reactive/UI state may "
                  "be inconsistent until the next interaction. Cause: {}",
                  text);
        ThreadContext& context = context_or_init();
        // The events are moved out so that they are destroyed with the queue no longer borrowed.
        // The explicit clear is needed because a moved-from deque has no guaranteed content.
        std::deque<NativeEvent> dropped = std::move(*context.event_queue.borrow_mut());
        context.event_queue.borrow_mut()->clear();
        dropped.clear();
        context.events_queued = false;
        duro_vereveza::runtime_reset_after_panic();
    }
}

// ---------------------------------------------------------------- composite accessors

NodeKey create_layout_node(NodeKey parent, std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints,
                           bool layout_boundary)
{
    // The owner is read before the tree is borrowed. Creating and attaching are two separate
    // borrows, the second using the key from the first.
    const OwnerKey owner = duro_vereveza::current_owner();
    const NodeKey key = with_tree([&](UiTree& tree) {
        return tree.create_node("zezi.layout", nullptr, std::move(layout), hints, false, layout_boundary, owner);
    });
    with_tree([&](UiTree& tree) { tree.attach_child(parent, key); });
    return key;
}

NodeKey create_native_node(NodeKey parent, std::string_view kind, const PropertyValue* props, LayoutHints hints)
{
    const OwnerKey owner = duro_vereveza::current_owner();
    const NodeKey key = with_tree([&](UiTree& tree) {
        return tree.create_node(kind, props, std::make_shared<NativeLayout>(), hints, true, false, owner);
    });
    with_tree([&](UiTree& tree) { tree.attach_child(parent, key); });
    return key;
}

NodeKey create_piece_node(NodeKey parent, std::string_view kind, const PropertyValue* props,
                          std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints, bool layout_boundary)
{
    const OwnerKey owner = duro_vereveza::current_owner();
    const NodeKey key = with_tree([&](UiTree& tree) {
        return tree.create_node(kind, props, std::move(layout), hints, true, layout_boundary, owner);
    });
    with_tree([&](UiTree& tree) { tree.attach_child(parent, key); });
    return key;
}

std::optional<Size> root_frame_size()
{
    return with_tree([](UiTree& tree) -> std::optional<Size> {
        const std::optional<LayoutFrame> frame = tree.node_frame(tree.root_node());
        // A root with no recorded frame gives nullopt, not a zero size.
        if (!frame) return std::nullopt;
        return Size{frame->width, frame->height};
    });
}

double first_child_bottom(NodeKey node)
{
    // A first child at y 12 with height 30 gives 42. No child, or a child without a frame, gives
    // 0.
    return with_tree([&](UiTree& tree) {
        const std::optional<NodeKey> child = tree.first_child(node);
        if (!child) return 0.0;
        const std::optional<LayoutFrame> frame = tree.node_frame(*child);
        return frame ? frame->y + frame->height : 0.0;
    });
}

std::optional<NodeKey> find_by_first_id(std::span<const std::string> identifiers)
{
    return with_tree([&](UiTree& tree) {
        // Only the first identifier is searched; later ones are ignored even when it finds
        // nothing.
        if (identifiers.empty()) panic("zezi: find_by_id needs at least one identifier");
        return tree.find_by_id(identifiers.front());
    });
}

void on_node_event(NodeKey node, std::function<void(const NativeEventKind&)> handler)
{
    // The owner current at registration is captured. Once it is disposed the handler stays
    // attached but does nothing; until then it runs with that owner current.
    const OwnerKey owner = duro_vereveza::current_owner();
    EventHandler guarded = make_handler([owner, handler = std::move(handler)](const NativeEventKind& kind) {
        if (!duro_vereveza::owner_is_alive(owner)) return;
        duro_vereveza::with_owner(owner, [&] { handler(kind); });
    });
    with_tree([&](UiTree& tree) { tree.add_handler(node, std::move(guarded)); });
}

}  // namespace zezi
