#pragma once
// The navigation split view: a sidebar of items beside (or instead of) the page
// of the selected item's route, optionally with a content column. It decides its
// display mode from its styles, the back end's support levels and the window's
// size classes, registers with the core navigation so that routes and back
// requests reach it, and keeps its pages in step with the selection and items.
//
//   NavSplitView view(selection);
//   view.title = "Vozidero";
//   view.sidebar.sidebar_section("Library");
//   view.sidebar.sidebar_item("all", "All", "sidebar_all", all_page);
//   std::move(view).id("nav").build(root);
//
// UI thread only; everything the build creates belongs to the current owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_pieces/nav_items.hpp"
#include "zezi_pieces/nav_search.hpp"
#include "zezi_pieces/nav_split.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/toolbar.hpp"

namespace zezi_pieces {

class NavSplitView : public Decoratable<NavSplitView> {
public:
    explicit NavSplitView(Selection selection_) : selection(selection_) {}
    NavSplitView(NavSplitView&&) = default;

    NavEntries sidebar;
    // Added to the window toolbar after the sidebar toggle.
    std::vector<ToolbarItems> toolbar_items;
    TextSource title = "";
    std::optional<std::string> restore_key;
    std::optional<SearchField> search;
    std::optional<TextSource> stacked_title;
    Selection selection;
    std::move_only_function<PieceBox()> header_builder;
    FallbackBuilder fallback_builder;
    SharedFn<PieceBox> content_column;
    double content_width = 300;
    StackedPredicate stacked_predicate;
    std::optional<duro_vereveza::Signal<bool>> gate_signal;
    bool register_routes = true;
    bool sidebar_toggle = true;
    std::uint8_t sidebar_style = 2;
    std::uint8_t display_style = 255;

    // The search field's placeholder becomes the message's text; without a
    // search field nothing changes.
    NavSplitView with_search_placeholder(std::string_view message) &&;

    NodeKey build(NodeKey parent) &&;
};

}  // namespace zezi_pieces
