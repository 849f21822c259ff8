#pragma once
// The content pages of a navigation split view and the effects that keep them in
// step: the display-mode rule, showing a route's page, moving between display
// modes, and the selection, item list, gate, back-request and display-mode
// effects.
//
// In modes 0 and 1 at most one page exists (the current route's); showing
// another route pops it and pushes the new one. In modes 2 and 3 every page shown
// once stays built and showing a route shows its page again. Pages live in their
// own owners under the page owner, so disposing one ends its bindings.
//
// Every operation here runs on the UI thread inside an effect, a handler or a
// build; the shared cells are borrowed for the shortest span, so a back action or
// handler that re-enters while a list is being changed stops the program.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/signal.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_pieces/nav_items.hpp"
#include "zezi_pieces/nav_scope.hpp"

namespace zezi_pieces {

// The back end's support levels (0, 1, 2) for the native event kinds the split
// view reads: 22 back requests, 23 reported display modes, 24, 25 and 26.
struct SupportLevels {
    std::uint8_t back = 0;          // kind 22
    std::uint8_t reported_mode = 0; // kind 23
    std::uint8_t pane_kind = 0;     // kind 24
    std::uint8_t adapt = 0;         // kind 25
    std::uint8_t native_gate = 0;   // kind 26
};

struct DisplayChoice {
    std::uint8_t initial = 0;  // handed to the back end
    std::uint8_t mode = 0;     // the split view's own
    bool automatic = false;
    bool adapts = false;        // re-decides when the window's size class changes
    bool three_column = false;  // a content column laid out by the split view itself
    friend bool operator==(const DisplayChoice&, const DisplayChoice&) = default;
};

// `display_style` 0..3 or 255 (automatic); `sidebar_style` 0, 1 or 2.
DisplayChoice choose_display_mode(std::uint8_t display_style, std::uint8_t sidebar_style, SupportLevels levels,
                                  zezi::SizeClasses classes, bool has_content_column);
// The automatic rule alone, with the effective sidebar style already applied.
std::uint8_t automatic_display_mode(std::uint8_t sidebar_style, SupportLevels levels, zezi::SizeClasses classes);
std::uint8_t effective_sidebar_style(std::uint8_t sidebar_style, SupportLevels levels);

struct PageEntry {
    std::string route;
    duro_vereveza::OwnerKey owner;
    NodeKey page;
    // The title it shows; a page without a title source of its own takes its
    // item's title again when the item is renamed.
    std::string title;
    bool title_follows_source = false;
};

using RouteList = SharedCell<std::vector<std::optional<std::string>>>;
using RouteHandler = std::shared_ptr<const std::function<void(const std::optional<std::string>&)>>;
using StackedPredicate = std::shared_ptr<const std::function<bool(const std::optional<std::string>&)>>;
using Selection = duro_vereveza::Signal<std::optional<std::string>>;

// What the split view's pages, effects and handlers share.
struct NavSplitState {
    std::optional<TextSource> stacked_title;
    SharedCell<std::optional<std::string>> current_route;
    SharedCell<std::uint8_t> display_mode;  // also the navigation layout's
    duro_vereveza::Signal<std::uint8_t> mode_signal;
    SharedCell<std::vector<PageEntry>> pages;
    SharedCell<bool> back_shown;
    SharedCell<NodeKey> menu_node;  // version 0 until the menu exists
    RouteList item_routes;
    SharedCell<std::vector<std::string>> item_titles;
    RouteHandler route_handler;
    Selection selection;
    std::shared_ptr<const NavModel> model;
    duro_vereveza::OwnerKey page_owner;
    NavHandles frame;  // navigation node, page sizes, back actions, mode-0 cell, back-request count
    NodeKey window_root;
    std::optional<duro_vereveza::Signal<bool>> gate;
    StackedPredicate stacked_predicate;
    FallbackBuilder page_builder;  // replaces the destination lookup when set
    bool native_gate = false;
    bool three_column = false;
};

// Makes the route's page the visible content; the empty text shows none.
void show_route(const NavSplitState& state, const std::string& route);
// Moves the split view to display mode 0..3.
void apply_display_mode(const NavSplitState& state, std::uint8_t mode);
// Disposes and removes the newest page with its back action.
void pop_current_page(const NavSplitState& state);

// Effects of the split view, created under the current owner and run once at once.
// Shows the selected route whenever the selection changes.
void nav_selection_effect(std::shared_ptr<const NavSplitState> state);
// Follows the items: routes, titles, vanished pages, the selection, the menu.
void nav_item_list_effect(std::shared_ptr<const NavSplitState> state);
// Builds or pops a gated page as the gate opens or closes.
void nav_gate_effect(std::shared_ptr<const NavSplitState> state);
// Asks for a back button while a stacked route is shown over the content column.
void nav_back_request_effect(std::shared_ptr<const NavSplitState> state, SharedCell<bool> back_request);
// Re-decides the display mode when the window's size class changes.
void nav_display_mode_effect(std::shared_ptr<const NavSplitState> state, std::uint8_t sidebar_style,
                             SupportLevels levels);

}  // namespace zezi_pieces
