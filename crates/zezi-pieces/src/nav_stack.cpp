// Navigation stacks: own view or pages of the enclosing navigation, the pushed
// page, the header title and the route host.
#include "zezi_pieces/nav_stack.hpp"

#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/structure.hpp"
#include "zezi_pieces/toolbar.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

namespace {

using duro_vereveza::OwnerKey;

// Drives a navigation stack from the `presented` signal: an effect set up in nav_stack_body pushes
// the routed page when it turns true and tears the page down when it turns false. nav_stack_build
// creates a navigation node of its own, nav_stack_page_build works on the enclosing one, and both
// finish in nav_stack_body. The back action and the registered level close the page by setting the
// signal and leave the work to the effect. StackState is shared by the effect, the title binding
// and the cleanup, and holds the pushed page between them.
struct Pushed {
    OwnerKey owner;
    NodeKey page;
};

struct StackState {
    NavStack stack;
    NavHandles frame;
    OwnerKey owner;
    zezi::BorrowCell<std::optional<Pushed>> pushed;
    // Counts pages the native view has already popped itself. The back action adds one and
    // pop_page takes it off again instead of sending PagePopped for a page that is gone.
    zezi::BorrowCell<std::uint64_t> pending_pops{0};
    BackAction back;

    StackState(NavStack s, NavHandles f, OwnerKey o) : stack(std::move(s)), frame(std::move(f)), owner(o) {}

    void send(NavChange::Value change) const
    {
        detail::push_property(frame.nav, std::make_unique<NavChange>(std::move(change)), detail::Relayout::No);
    }

    void push_page()
    {
        const std::string title = stack.detail_title ? stack.detail_title->get_untracked() : stack.title;
        const NodeKey page = nav_page_node_new(frame.nav, NavPageProps{title, NavPageRole::Route}, frame.sizes);
        // Goes on the list shared by the whole navigation, where the last entry answers the back
        // button. pop_page takes one entry off again, so the two must stay paired.
        frame.back_actions->borrow_mut()->push_back(back);
        // The page gets its own child owner, so popping it can dispose its content alone while the
        // stack's own effects live on.
        const OwnerKey page_owner = duro_vereveza::owner_new_child_of(owner);
        duro_vereveza::with_owner(page_owner, [&] {
            nav_scope_toolbar_build(frame, page, zezi::toolbar_root_node(), ToolbarPlacement::RoutePage, nullptr,
                                    [this] { return nav_destination_build(*stack.model, stack.route); }, Fill::Yes,
                                    page);
        });
        const bool flag = nav_route_flag(*stack.model, stack.route.value_or(std::string()));
        send(NavChange::PagePushed{title, flag});
        zezi::with_tree([](zezi::UiTree& tree) {
            tree.request_layout();
            tree.run_layout();
        });
        *pushed.borrow_mut() = Pushed{page_owner, page};
    }

    // Tears the pushed page down; the native view may have popped it already.
    void pop_page(bool node_alive)
    {
        // Taking the record out first makes a second call harmless: the cleanup may run after the
        // effect has already popped the page, and then it returns on the next line.
        const std::optional<Pushed> page = std::exchange(*pushed.borrow_mut(), std::nullopt);
        if (!page) return;
        // Disposal comes before the back list is touched. A stack nested in this page registered
        // its cleanup under this owner, so it removes its own entry first and leaves this page's
        // entry last.
        duro_vereveza::owner_dispose(page->owner);
        // With the navigation node gone there is no tree left to update, and releasing the owner
        // is enough.
        if (!node_alive) return;
        bool native_popped = false;
        {
            auto pops = pending_pops.borrow_mut();
            native_popped = *pops > 0;
            if (native_popped) --*pops;
        }
        // A native back with code 1 raises the count from 0 to 1; here it falls back to 0 and
        // nothing is sent. When the application clears `presented` the count is 0 and the native
        // view is told to pop.
        if (!native_popped) send(NavChange::PagePopped{});
        {
            // Declared before the borrow so that it is destroyed after it: the action's captures
            // are released once the list is no longer borrowed.
            BackAction dropped;
            auto actions = frame.back_actions->borrow_mut();
            if (!actions->empty()) {
                dropped = std::move(actions->back());
                actions->pop_back();
            }
        }
        frame.sizes->borrow_mut()->erase(page->page);
        zezi::with_tree([&](zezi::UiTree& tree) {
            tree.remove_node(page->page);
            tree.request_layout();
            tree.run_layout();
        });
    }
};

SharedFn<bool> root_predicate(const NavStack& stack)
{
    return toolbar_predicate_new(std::nullopt, std::nullopt, stack.presented);
}

// Presents the stack to route navigation as a level with two states. The empty route means the
// root page, so selecting it closes a shown page; another route, or a stack already at its root,
// is answered with false and left unchanged.
zezi::NavLevel stack_level(duro_vereveza::Signal<bool> presented)
{
    zezi::NavLevel level;
    level.select = [presented](const std::string& route) {
        if (!route.empty() || !presented.get_untracked()) return false;
        presented.set(false);
        return true;
    };
    level.back = [presented] {
        const bool shown = presented.get_untracked();
        if (shown) presented.set(false);
        return shown;
    };
    level.current = [] { return std::string(); };
    level.push = [](const std::string&) { return false; };
    level.path = [] { return std::vector<std::string>{}; };
    level.is_active = route_contexts_active();
    level.depth = nav_scope_depth();
    return level;
}

void nav_stack_body(NavStack stack, NavHandles frame)
{
    auto state = std::make_shared<StackState>(std::move(stack), std::move(frame), duro_vereveza::current_owner());
    // The back action is stored in the state itself, so a strong capture would make a cycle that
    // keeps the state alive for good.
    std::weak_ptr<StackState> weak = state;
    state->back = std::make_shared<const std::function<void(std::uint8_t)>>([weak](std::uint8_t native_popped) {
        const auto s = weak.lock();
        if (!s) return;
        // Must precede the set below, which may run the effect at once; pop_page then has to find
        // the count already raised.
        if (native_popped) ++*s->pending_pops.borrow_mut();
        s->stack.presented.set(false);
    });

    // Starts empty, which equals neither true nor false, so the first run is acted on too: a stack
    // built with `presented` already true pushes its page straight away.
    auto last = shared_cell(std::optional<bool>());
    piece_effect(Priority::Binding, [state, last] {
        const bool presented = state->stack.presented.get();
        if (*last->borrow() == presented) return;
        // Only `presented` may rerun this effect. Without the untracked block, signals read while
        // the page is built would become its dependencies as well.
        duro_vereveza::untracked([&] {
            const bool has_page = state->pushed.borrow()->has_value();
            if (presented && !has_page) state->push_page();
            if (!presented && has_page) state->pop_page(true);
        });
        *last->borrow_mut() = presented;
    });

    const std::string initial = duro_vereveza::untracked([&] { return nav_stack_title(state->stack); });
    bind(Source<std::string>([state] { return nav_stack_title(state->stack); }), std::optional(initial),
         [nav = state->frame.nav](const std::string& text) {
             detail::push_property(nav, std::make_unique<NavChange>(NavChange::Title{text}), detail::Relayout::No);
         });

    const std::uint64_t id = zezi::nav_push_from_piece(stack_level(state->stack.presented));
    duro_vereveza::on_cleanup([id] { zezi::nav_unregister(id); });
    // This cleanup holds the state strongly, so the page can still be torn down here. Whether the
    // navigation node still exists decides how much pop_page has to undo.
    duro_vereveza::on_cleanup([state] {
        const bool alive = zezi::with_tree([&](zezi::UiTree& tree) { return tree.contains_node(state->frame.nav); });
        state->pop_page(alive);
    });
}

}  // namespace

std::string nav_stack_title(const NavStack& stack)
{
    // `presented` is read first on each evaluation, so the title binding reruns when the page
    // opens or closes. A shown page without a detail title falls through to the stack's own title.
    if (stack.presented.get() && stack.detail_title) return stack.detail_title->get();
    if (!stack.title_source) return stack.title;
    return stack.title_source->get();
}

NodeKey nav_stack_build(NavStack stack, NodeKey parent)
{
    // One size map is shared by the layout, the pages and the frame; pop_page erases a page's
    // entry from it.
    auto sizes = std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>();
    NavProps props;
    props.title = stack.title;
    props.automatic = false;
    props.toggle_wanted = false;
    props.content_shown = true;
    props.display_mode = 1;
    zezi::LayoutHints hints;
    hints.fill_width = true;
    hints.fill_height = true;
    const NodeKey nav = zezi::create_piece_node(parent, "zezi.nav", &props, zezi::nav_layout_new(sizes), hints, true);
    NavHandles frame{nav, sizes, shared_cell(std::vector<BackAction>{}), shared_cell(false),
                     shared_cell(std::uint64_t{0})};
    const NodeKey root_page = nav_page_node_new(nav, NavPageProps{stack.title, NavPageRole::Route}, sizes);
    nav_scope_toolbar_build(frame, root_page, zezi::toolbar_root_node(), ToolbarPlacement::StackPage,
                            root_predicate(stack), [root = stack.root] { return (*root)(); }, Fill::Yes, root_page);
    // Moves the items out of `stack`, so it has to run before the stack itself is moved into
    // nav_stack_body.
    for (ToolbarItems& items : stack.toolbar) toolbar_add_items(zezi::ToolbarTarget{1, root_page}, std::move(items));
    zezi::on_node_event(nav, [actions = frame.back_actions](const zezi::NativeEventKind& event) {
        if (const auto* back = std::get_if<zezi::ev::BackRequested>(&event)) {
            // The action is copied out and the borrow ended before the call, because the call can
            // lead to pop_page, which borrows the same list mutably. An empty list leaves the
            // action empty and the event has no effect.
            BackAction action;
            {
                auto list = actions->borrow();
                if (!list->empty()) action = list->back();
            }
            if (action) (*action)(back->code);
        } else if (const auto* open = std::get_if<zezi::ev::OpenRoute>(&event)) {
            zezi::nav_apply_route(open->route);
        }
    });
    nav_stack_body(std::move(stack), std::move(frame));
    return nav;
}

NodeKey nav_stack_page_build(NavStack stack, NodeKey parent)
{
    if (!stack.scope) throw zezi::Panic("a navigation stack built as pages needs an enclosing navigation");
    // The copy shares its cells with the enclosing navigation, so this stack's back action joins
    // the same list as those of its neighbours.
    NavHandles frame = *stack.scope;
    const zezi::ToolbarTarget target = zezi::toolbar_current_target();
    const NodeKey root = nav_scope_toolbar_build(frame, target.node, zezi::toolbar_root_node(),
                                                 ToolbarPlacement::StackPage, root_predicate(stack),
                                                 [make = stack.root] { return (*make)(); }, Fill::Yes, parent);
    nav_stack_body(std::move(stack), std::move(frame));
    return root;
}

bool stack_standalone(duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root)
{
    // Modes 0 and 1 are answered with false whatever the window size. From 2 up, a height class of
    // 255 or a width class of 0 gives the stack its own view.
    if (mode.get() < 2) return false;
    const zezi::SizeClasses classes = zezi::ambient_value_by_key(window_root);
    return classes.height_class == 255 || classes.width_class == 0;
}

PieceBox nav_stack_or_page(NavStack stack, duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root)
{
    struct Build : Decoratable<Build> {
        NavStack stack;
        bool standalone;
        Build(NavStack s, bool own) : stack(std::move(s)), standalone(own) {}
        Build(Build&&) = default;
        NodeKey build(NodeKey parent) &&
        {
            return standalone ? nav_stack_build(std::move(stack), parent)
                              : nav_stack_page_build(std::move(stack), parent);
        }
    };
    // Both makers copy the stack, since Conditional may call them again each time the answer
    // flips. `presented` is not reset by the teardown, so an open page is pushed again in the
    // newly built stack.
    return PieceBox(Conditional([mode, window_root] { return stack_standalone(mode, window_root); },
                                [stack] { return Build(stack, true); })
                        .otherwise([stack] { return Build(stack, false); }));
}

}  // namespace zezi_pieces
