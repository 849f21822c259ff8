#pragma once
// Navigation scopes: while a navigation piece builds its content, that content
// finds the navigation it sits in through a per-thread stack of scope frames, and
// the toolbar items it adds land in the toolbar scope opened around it.
//
//   NodeKey page = nav_page_node_new(nav, NavPageProps{"Feeds", NavPageRole::Route}, sizes);
//   nav_scope_toolbar_build(frame, page, root, ToolbarPlacement::Route, is_current,
//                           [&] { return destination(); }, Fill::No, page);
//
// Every push has its pop inside the same operation, so outside a build both
// stacks are empty. No borrow is held while content builds, so scoped builds
// nest. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_pieces/nav_props.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi_pieces {

template <class T>
using SharedCell = std::shared_ptr<zezi::BorrowCell<T>>;

template <class T>
SharedCell<T> shared_cell(T value)
{
    return std::make_shared<zezi::BorrowCell<T>>(std::move(value));
}

// Run on a back request with the request's byte; the newest registered runs.
using BackAction = std::shared_ptr<const std::function<void(std::uint8_t)>>;
using PageSizeTable = zezi::NavLayout::SizeTable;

// The handles of one navigation, as its content sees them.
struct NavHandles {
    NodeKey nav;
    PageSizeTable sizes;
    SharedCell<std::vector<BackAction>> back_actions;
    SharedCell<bool> mode_zero;
    SharedCell<std::uint64_t> back_requests;
};
// None: content must not see the enclosing navigation.
using NavScopeFrame = std::optional<NavHandles>;

// Whether a page's route is the one shown; asked by content that must know if
// it is visible (nested split views).
class RouteContext {
public:
    virtual ~RouteContext() = default;
    virtual bool is_current() const = 0;
};

// Current while the selection (tracked; none as the empty text) equals the route.
class SelectionRouteContext final : public RouteContext {
public:
    SelectionRouteContext(std::string route, duro_vereveza::Signal<std::optional<std::string>> selection)
        : m_route(std::move(route)), m_selection(selection)
    {
    }
    bool is_current() const override;

private:
    std::string m_route;
    duro_vereveza::Signal<std::optional<std::string>> m_selection;
};

void nav_scope_push(NavScopeFrame frame);
void nav_scope_pop();
std::uint64_t nav_scope_depth();
// The innermost frame, none outside a scoped build or inside an empty frame.
NavScopeFrame nav_scope_current();

void route_context_push(std::shared_ptr<const RouteContext> context);
void route_context_pop();
std::vector<std::shared_ptr<const RouteContext>> route_contexts_snapshot();
// Whether every route context open now answers current, asked in order and
// stopping at the first that does not: a navigation's `is_active`.
std::function<bool()> route_contexts_active();

// Counts a sidebar at the current depth for as long as the current owner lives.
// The name is accepted for the callers' sake and not used.
void register_sidebar(std::string_view name);
std::uint64_t sidebar_count(std::uint64_t depth);

// The toolbar region the items of a scope go to.
enum class ToolbarPlacement : std::uint8_t { SplitView = 1, StackPage = 2, RoutePage = 3 };
enum class Fill : bool { No = false, Yes = true };

using PieceMaker = std::move_only_function<PieceBox()>;

// Opens a toolbar scope owned by `owner` at `window_root`, makes the content
// (filling both axes when asked), builds it under `parent`, closes the scope.
NodeKey toolbar_scope_build(NodeKey owner, NodeKey window_root, ToolbarPlacement placement, zezi::ToolbarGate predicate,
                            PieceMaker make, Fill fill, NodeKey parent);
// The same inside the navigation scope frame `frame`.
NodeKey nav_scope_toolbar_build(NavScopeFrame frame, NodeKey owner, NodeKey window_root, ToolbarPlacement placement,
                                zezi::ToolbarGate predicate, PieceMaker make, Fill fill, NodeKey parent);
// A route page of the pane modes: an empty frame, with `context` open around it.
NodeKey nav_route_page_in_context(std::shared_ptr<const RouteContext> context, NodeKey owner, NodeKey window_root,
                                  zezi::ToolbarGate predicate, PieceMaker make, NodeKey parent);

// A "zezi.nav_page" node under `parent` that keeps the size the back end reports
// for it in `sizes` and re-lays itself out when that size changes.
NodeKey nav_page_node_new(NodeKey parent, const NavPageProps& props, PageSizeTable sizes);

// The visibility of a navigation stack's toolbar items: hidden while `shown` is
// false; shown in mode 0; otherwise shown unless the gate is open.
zezi::ToolbarGate toolbar_predicate_new(std::optional<duro_vereveza::Signal<bool>> shown,
                                        std::optional<duro_vereveza::Signal<std::uint8_t>> mode,
                                        std::optional<duro_vereveza::Signal<bool>> gate);

// Hands the route to the core navigation.
bool navigate(std::string_view route);

// Counts a back request up (true) or down (false, never below 0) on the frame's
// navigation; the navigation asks for a back button while the count is positive.
void back_request_step(const NavHandles& frame, bool up);

}  // namespace zezi_pieces
