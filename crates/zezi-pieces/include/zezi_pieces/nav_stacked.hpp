#pragma once
// Pages of stacked routes in a split view with a content column: the content
// column and the route's destination side by side when there is room, else a
// navigation stack whose root is the content column and whose pushed page is the
// destination, presented while the gate is open. The choice follows the display
// mode and the window's size classes. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "duro_vereveza/signal.hpp"
#include "zezi_pieces/nav_split.hpp"

namespace zezi_pieces {

// What the page builder reads of its split view.
struct StackedValues {
    std::shared_ptr<const NavModel> model;
    SharedFn<PieceBox> content_column;
    double content_width = 300;
    StackedPredicate stacked_predicate;
    std::optional<TextSource> stacked_title;
    std::optional<duro_vereveza::Signal<bool>> gate;
    duro_vereveza::Signal<std::uint8_t> mode_signal;
    NodeKey window_root;
    RouteList item_routes;
    SharedCell<std::vector<std::string>> item_titles;
    NavScopeFrame scope;
};

// The split view's page builder: a route that is not stacked shows its destination alone.
FallbackBuilder stacked_page_build(std::shared_ptr<const StackedValues> values);
// Side by side in mode 0, and in the pane modes while the window is known and not compact.
bool stacked_layout_wide(duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root);
PieceBox content_row_build(const StackedValues& values, const std::optional<std::string>& route);
PieceBox stacked_detail_build(const StackedValues& values, const std::optional<std::string>& route);

}  // namespace zezi_pieces
