#pragma once
// The decorators that connect a piece to the menus and the toolbar while it is
// built: `context_menu` gives the piece's node a native context menu, and
// `toolbar` adds items to the current toolbar target for as long as the building
// owner lives. Both are reached through the builder methods of `Decoratable`.

#include <span>
#include <vector>

#include "zezi_core/layout.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/menus.hpp"
#include "zezi_pieces/toolbar.hpp"

namespace zezi_pieces {

class PieceBox;

// The host of a context menu: the first child takes the whole bounds and sets
// the size; further children (the popover region) take no room.
class MenuHostLayout final : public zezi::LayoutBehaviour {
public:
    zezi::Size measure(zezi::LayoutContext& cx, std::span<const zezi::NodeKey> children,
                       zezi::SizeProposal proposal) override;
    void arrange(zezi::LayoutContext& cx, std::span<const zezi::NodeKey> children, zezi::LayoutFrame frame) override;
    std::optional<double> baseline(zezi::LayoutContext& cx, std::span<const zezi::NodeKey> children, double width,
                                   double height) override;
};

// Builds the piece inside a menu host node and sets the converted menu on the
// piece's node (or, when that node has no native view, its nearest native
// descendant); a context request on the piece's node also opens the menu as a
// popover. Returns the piece's own key. The menu's actions belong to the
// current owner.
struct ContextMenuDecorator {
    std::vector<MenuItem> items;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Builds the piece, then adds the items to the current toolbar target.
struct ToolbarDecorator {
    ToolbarItems items;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

}  // namespace zezi_pieces
