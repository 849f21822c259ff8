#pragma once
// The UI thread's context and the only road to its tree.
//
//   zezi::install_tree(zezi::tree_new(std::move(backend), root_view, 800, 600));
//   NodeKey label = zezi::with_tree([&](UiTree& t) { return t.create_node(...); });
//   zezi::dispatch_to_tree(zezi::node_key_to_u64(label), zezi::ev::Click{});
//
// An accessor borrows the tree, runs the caller's operations, releases the borrow
// and then runs the event pump when native events were queued meanwhile. Native
// callbacks therefore never call handlers directly: they queue events, and the
// queue is drained as soon as the tree is free, so handlers may call the tree.
//
// Everything here is per thread and runs on the UI thread only. The borrow flags
// guard against re-entrance: an accessor called from inside a tree operation stops
// the program (`try_with_tree` answers none instead).

#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/events.hpp"
#include "zezi_core/image.hpp"
#include "zezi_core/ui_tree.hpp"

namespace zezi {

// Where the pump sends the events that belong to the shell services' registries.
// Every thread's context starts with the shell's routes; tests may replace them.
class ShellRoutes {
public:
    using ToolbarHandler = std::shared_ptr<const std::function<void(const ev::ToolbarValue&)>>;
    virtual ~ShellRoutes() = default;
    // Takes ownership of the result; an unknown id is the registry's business.
    virtual void deliver_present(std::uint64_t id, PresentResult result) = 0;
    // Runs the action's handler inside a batch, or logs that there is none.
    virtual void dispatch_menu_action(std::uint64_t action) = 0;
    virtual ToolbarHandler find_toolbar_action(std::uint64_t item) = 0;
    // Contains its handlers' failures itself.
    virtual void dispatch_lifecycle(LifecyclePhase phase) = 0;
};

// All framework state of one UI thread that belongs to the tree and its events.
// Members of other services (menus, windows, navigation, ...) join it as they are
// built. Created on first use; destroyed at thread end, running no callback.
struct ThreadContext {
    ImageState images;
    BorrowCell<std::unique_ptr<UiTree>> tree;
    BorrowCell<std::deque<NativeEvent>> event_queue;
    BorrowCell<std::shared_ptr<const EventObserver>> event_observer;
    std::uint64_t pump_count = 0;
    NodeKey focused_node{0, 0};  // version 0: none
    bool events_queued = false;
    std::optional<Animation> current_animation;  // never set in this program
    std::shared_ptr<ShellRoutes> shell_routes;

    // Connects the pump to the shell's registries of this thread.
    ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    // Teardown order: image state, lifecycle handlers, menus, navigation,
    // presentations and tasks, theme hooks, shield, toolbar, then the tree, the
    // queued events, the observer, and last the windows.
    ~ThreadContext();
};

// The calling thread's context, created on first use; a programming error once the
// thread's storage was destroyed.
ThreadContext& context_or_init();
// The context when it is alive, without creating it.
ThreadContext* core_context();

// Stores the tree, destroying the one installed before. Prepares navigation for
// the new tree first. Does not pump.
void install_tree(std::unique_ptr<UiTree> tree);
// Whether `UiTree::open_external` hands the address to the system: http, https
// and mailto, the scheme in any letter case.
bool opens_externally(std::string_view url);
// Stops the program when called inside a tree operation (see `tree_in_use`).
bool has_tree();
// Whether a tree operation holds the tree: true for code the operation reaches
// (a native call that pumps the loop), where any accessor would stop the program.
bool tree_in_use();
std::optional<NodeKey> focused_node();
std::uint64_t pump_count();
// Makes the next accessor (or the next `dispatch_to_tree`) run the pump.
void mark_events_queued();
void set_event_observer(std::optional<EventObserver> observer);
void set_shell_routes(std::shared_ptr<ShellRoutes> routes);
std::optional<Animation> current_animation();

// Queues one event (showing it to the observer first) and pumps unless the tree
// is in use; then the accessor holding the tree pumps after releasing it.
void dispatch_to_tree(std::uint64_t target, NativeEventKind kind);
// Drains the queue in arrival order, routing each event; one containment boundary
// around the whole run.
void pump_events();

namespace detail {

// The exclusive borrow of the tree cell for one accessor.
class TreeBorrow {
public:
    explicit TreeBorrow(ThreadContext& context);
    UiTree& tree() { return ***m_guard; }

private:
    std::optional<BorrowCell<std::unique_ptr<UiTree>>::RefMut> m_guard;
};

// Step after every release: clear `events_queued` and pump when it was set.
void pump_if_queued();

}  // namespace detail

// Runs `f(tree)` under the tree's exclusive borrow and returns its result. No tree
// installed stops the program with "zezi: no tree installed on this thread"; a
// tree already in use stops it too. A failure inside `f` unwinds with the borrow
// released and without pumping.
template <class F>
decltype(auto) with_tree(F&& f)
{
    using R = std::invoke_result_t<F, UiTree&>;
    if constexpr (std::is_void_v<R>) {
        {
            detail::TreeBorrow borrow(context_or_init());
            std::forward<F>(f)(borrow.tree());
        }
        detail::pump_if_queued();
    } else {
        std::remove_cvref_t<R> result = [&] {
            detail::TreeBorrow borrow(context_or_init());
            return std::forward<F>(f)(borrow.tree());
        }();
        detail::pump_if_queued();
        return result;
    }
}

// As `with_tree`, but a busy or absent tree is no failure: answers none (false for
// a void `f`) and runs no pump.
template <class F>
auto try_with_tree(F&& f)
{
    using R = std::invoke_result_t<F, UiTree&>;
    ThreadContext& context = context_or_init();
    auto guard = context.tree.try_borrow_mut();
    if constexpr (std::is_void_v<R>) {
        if (!guard || !**guard) return false;
        {
            auto held = std::move(*guard);
            guard.reset();
            std::forward<F>(f)(**held);
        }
        detail::pump_if_queued();
        return true;
    } else {
        using V = std::remove_cvref_t<R>;
        if (!guard || !**guard) return std::optional<V>();
        std::optional<V> result;
        {
            auto held = std::move(*guard);
            guard.reset();
            result.emplace(std::forward<F>(f)(**held));
        }
        detail::pump_if_queued();
        return result;
    }
}

// Composite accessors.

// A layout-only node ("zezi.layout", no properties, no native view) created under
// the current owner and appended to `parent`; the pump check runs between the two
// borrows.
NodeKey create_layout_node(NodeKey parent, std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints,
                           bool layout_boundary);
// A realised leaf piece (label, button, canvas) measured by its native element.
NodeKey create_native_node(NodeKey parent, std::string_view kind, const PropertyValue* props, LayoutHints hints);
// A realised piece with its own layout behaviour (containers, navigation, windows).
NodeKey create_piece_node(NodeKey parent, std::string_view kind, const PropertyValue* props,
                          std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints, bool layout_boundary);
// The main root's frame size, none before its first layout.
std::optional<Size> root_frame_size();
// y plus height of the node's first child's frame; 0 without child or frame.
double first_child_bottom(NodeKey node);
// The node with the first identifier of the list; an empty list stops the program.
std::optional<NodeKey> find_by_first_id(std::span<const std::string> identifiers);
// Registers `handler` on `node` guarded by the current owner: once that owner is
// disposed the handler ignores events; otherwise it runs under that owner.
void on_node_event(NodeKey node, std::function<void(const NativeEventKind&)> handler);

}  // namespace zezi
