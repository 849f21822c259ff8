// Navigation scope frames, route contexts, sidebar counts, scoped builds and
// navigation page nodes.
#include "zezi_pieces/nav_scope.hpp"

#include <map>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/decorators.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

namespace {

// Three independently borrowed parts; created on first use.
struct NavScopeData {
    // A stack whose size is the scope depth. An entry may be an empty frame, which adds to the
    // depth and hides the frames below it.
    zezi::BorrowCell<std::vector<NavScopeFrame>> frames;
    zezi::BorrowCell<std::vector<std::shared_ptr<const RouteContext>>> contexts;
    // Number of registered sidebars, keyed by the scope depth at which they registered.
    zezi::BorrowCell<std::map<std::uint64_t, std::uint64_t>> sidebars;
};

NavScopeData& scope_data()
{
    // Each thread has its own stacks, so pushes, pops and reads must happen on the thread that
    // builds.
    thread_local NavScopeData data;
    return data;
}

// Makes the content and builds it, with the frame (when given) and a toolbar scope open.
NodeKey scoped_build(const NavScopeFrame* frame, NodeKey owner, NodeKey window_root, std::uint8_t placement,
                     zezi::ToolbarGate predicate, PieceMaker make, Fill fill, NodeKey parent)
{
    if (frame) nav_scope_push(*frame);
    zezi::toolbar_scope_push(owner, window_root, std::move(predicate), placement);
    // The destructor runs after the returned build has finished, also when it throws, so both
    // scopes cover making and building. `content` is declared later and is therefore destroyed
    // while they are still open. The pops mirror the pushes.
    struct Close {
        bool frame;
        ~Close()
        {
            zezi::toolbar_scope_pop();
            if (frame) nav_scope_pop();
        }
    } close{frame != nullptr};
    // The maker is called only now because code inside it may already ask for the current frame or
    // toolbar scope.
    PieceBox content = make();
    if (fill == Fill::Yes) content = box_piece(std::move(content).fill(true, true));
    return std::move(content).build(parent);
}

}  // namespace

// A selection of none counts as the empty route, so it is current for a context whose route is "".
bool SelectionRouteContext::is_current() const { return m_selection.get().value_or(std::string()) == m_route; }

void nav_scope_push(NavScopeFrame frame) { scope_data().frames.borrow_mut()->push_back(std::move(frame)); }

void nav_scope_pop()
{
    // Declared outside the block so that the frame is destroyed after the borrow has ended; its
    // destructor may then run code that uses the stack.
    NavScopeFrame dropped;
    {
        auto frames = scope_data().frames.borrow_mut();
        if (frames->empty()) return;
        dropped = std::move(frames->back());
        frames->pop_back();
    }
}

std::uint64_t nav_scope_depth() { return scope_data().frames.borrow()->size(); }

// None means either an empty stack or an empty frame on top; nav_scope_depth() tells them apart.
NavScopeFrame nav_scope_current()
{
    auto frames = scope_data().frames.borrow();
    if (frames->empty()) return std::nullopt;
    return frames->back();
}

void route_context_push(std::shared_ptr<const RouteContext> context)
{
    scope_data().contexts.borrow_mut()->push_back(std::move(context));
}

void route_context_pop()
{
    // Declared before the borrow, so it is destroyed after it: releasing the last reference cannot
    // run a destructor while the stack is still borrowed.
    std::shared_ptr<const RouteContext> dropped;
    auto contexts = scope_data().contexts.borrow_mut();
    if (contexts->empty()) return;
    dropped = std::move(contexts->back());
    contexts->pop_back();
}

std::vector<std::shared_ptr<const RouteContext>> route_contexts_snapshot() { return *scope_data().contexts.borrow(); }

// The contexts are copied when this is called, so later pushes and pops do not alter the returned
// test. It holds only if every context is current, and with no contexts it is true. It stops at
// the first that is not, so the selections of later ones are not read in that call.
std::function<bool()> route_contexts_active()
{
    return [contexts = route_contexts_snapshot()] {
        for (const auto& context : contexts)
            if (!context->is_current()) return false;
        return true;
    };
}

void register_sidebar(std::string_view)
{
    const std::uint64_t depth = nav_scope_depth();
    // A depth seen for the first time starts from zero.
    ++(*scope_data().sidebars.borrow_mut())[depth];
    // The count is lowered by an owner's cleanup, so without a live owner it stays raised.
    if (!duro_vereveza::owner_is_alive(duro_vereveza::current_owner())) return;
    duro_vereveza::on_cleanup([depth] {
        auto sidebars = scope_data().sidebars.borrow_mut();
        // The test against zero keeps the unsigned count from wrapping. The depth is the one
        // captured at registration, as the cleanup may run at another.
        if (auto it = sidebars->find(depth); it != sidebars->end() && it->second > 0) --it->second;
    });
}

std::uint64_t sidebar_count(std::uint64_t depth)
{
    auto sidebars = scope_data().sidebars.borrow();
    auto it = sidebars->find(depth);
    return it == sidebars->end() ? 0 : it->second;
}

NodeKey toolbar_scope_build(NodeKey owner, NodeKey window_root, ToolbarPlacement placement, zezi::ToolbarGate predicate,
                            PieceMaker make, Fill fill, NodeKey parent)
{
    // No frame is pushed, so the depth and the current frame stay as they are for the content.
    return scoped_build(nullptr, owner, window_root, static_cast<std::uint8_t>(placement), std::move(predicate),
                        std::move(make), fill, parent);
}

NodeKey nav_scope_toolbar_build(NavScopeFrame frame, NodeKey owner, NodeKey window_root, ToolbarPlacement placement,
                                zezi::ToolbarGate predicate, PieceMaker make, Fill fill, NodeKey parent)
{
    return scoped_build(&frame, owner, window_root, static_cast<std::uint8_t>(placement), std::move(predicate),
                        std::move(make), fill, parent);
}

NodeKey nav_route_page_in_context(std::shared_ptr<const RouteContext> context, NodeKey owner, NodeKey window_root,
                                  zezi::ToolbarGate predicate, PieceMaker make, NodeKey parent)
{
    // Pushed before the build so that a route_contexts_active() call inside the page includes this
    // context; `pop` removes it once the build returns.
    route_context_push(std::move(context));
    struct Pop {
        ~Pop() { route_context_pop(); }
    } pop;
    // The empty frame raises the depth by one and makes nav_scope_current() return none inside the
    // page. At depth 1 outside, a sidebar in the page registers at depth 2, apart from the outer
    // ones.
    return nav_scope_toolbar_build(std::nullopt, owner, window_root, ToolbarPlacement::RoutePage, std::move(predicate),
                                   std::move(make), Fill::No, parent);
}

NodeKey nav_page_node_new(NodeKey parent, const NavPageProps& props, PageSizeTable sizes)
{
    // The host reports the page's size as soon as its element joins the
    // navigation view, and events raised then are handled as the attach ends: the
    // page listens before it is attached, or it would keep the layout's guess
    // (the view's whole height, its title bar not taken off) until the view
    // itself changes size.
    const duro_vereveza::OwnerKey owner = duro_vereveza::current_owner();
    const NodeKey page = zezi::with_tree([&](zezi::UiTree& tree) {
        return tree.create_node("zezi.nav_page", &props, std::make_shared<zezi::RootLayout>(), zezi::LayoutHints{},
                                true, false, owner);
    });
    zezi::on_node_event(page, [page, sizes = std::move(sizes)](const zezi::NativeEventKind& event) {
        const auto* resized = std::get_if<zezi::ev::Resized>(&event);
        if (!resized) return;
        const zezi::Size size{resized->width, resized->height};
        {
            auto table = sizes->borrow_mut();
            // The first size for a page is inserted and always leads to a layout. Later ones do so
            // only if width or height differs, which keeps repeated equal reports from causing
            // layout work.
            auto [it, inserted] = table->try_emplace(page, size);
            if (!inserted) {
                if (it->second.width == size.width && it->second.height == size.height) return;
                it->second = size;
            }
        }
        // Runs after the table borrow is released, and only requests a layout instead of running
        // it on the spot.
        zezi::with_tree([&](zezi::UiTree& tree) {
            tree.invalidate_layout(page);
            tree.request_layout();
        });
    });
    zezi::with_tree([&](zezi::UiTree& tree) { tree.attach_child(parent, page); });
    return page;
}

// The returned gate reads its signals on every call, so the answer follows their present values.
// `shown` set to false wins over everything; after that mode 0 wins over the gate. With mode 0 and
// the gate true the result is true, with mode 1 and the gate true it is false.
zezi::ToolbarGate toolbar_predicate_new(std::optional<duro_vereveza::Signal<bool>> shown,
                                        std::optional<duro_vereveza::Signal<std::uint8_t>> mode,
                                        std::optional<duro_vereveza::Signal<bool>> gate)
{
    return std::make_shared<const std::function<bool()>>([shown, mode, gate] {
        if (shown && !shown->get()) return false;
        if (mode) {
            const std::uint8_t m = mode->get();
            if (m != 255 && m == 0) return true;
        }
        // The gate works in reverse: true hides, while false or no gate shows.
        return !gate || !gate->get();
    });
}

bool navigate(std::string_view route) { return zezi::nav_apply_route(route); }

// Counts open back requests and tells the navigation view only when the count leaves or reaches
// zero. Going 0, 1, 2, 1, 0 sends true at the first step and false at the last, with nothing
// between. A step down from 0 stays at 0 and sends nothing.
void back_request_step(const NavHandles& frame, bool up)
{
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    {
        // The borrow is confined to this block so the counter is free again when the property is
        // pushed.
        auto count = frame.back_requests->borrow_mut();
        before = *count;
        *count = up ? before + 1 : (before == 0 ? 0 : before - 1);
        after = *count;
    }
    if ((before == 0) == (after == 0)) return;
    detail::push_property(frame.nav, std::make_unique<NavChange>(NavChange::BackRequested{after > 0}),
                          detail::Relayout::No);
}

}  // namespace zezi_pieces
