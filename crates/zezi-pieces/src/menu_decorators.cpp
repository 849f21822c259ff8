// The context-menu and toolbar decorators.
#include "zezi_pieces/menu_decorators.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "zezi_core/lib.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi_pieces {

using zezi::NodeKey;

// Attaches menus to a piece while it is being built. A context menu wraps the piece in a host
// node: the first child decides the host's size and baseline and fills it, while later children,
// such as the popover region, get an empty frame. The same converted entries serve the tree's
// context menu and the popover. Toolbar items need no host and go to the current toolbar target.
zezi::Size MenuHostLayout::measure(zezi::LayoutContext& cx, std::span<const NodeKey> children,
                                   zezi::SizeProposal proposal)
{
    return zezi::first_child_measure(cx, children, proposal);
}

void MenuHostLayout::arrange(zezi::LayoutContext& cx, std::span<const NodeKey> children, zezi::LayoutFrame frame)
{
    for (std::size_t i = 0; i < children.size(); ++i)
        cx.arrange_child(children[i], i == 0 ? zezi::LayoutFrame{0, 0, frame.width, frame.height}
                                             : zezi::LayoutFrame{0, 0, 0, 0});
}

std::optional<double> MenuHostLayout::baseline(zezi::LayoutContext& cx, std::span<const NodeKey> children,
                                               double width, double height)
{
    return zezi::first_child_baseline(cx, children, width, height);
}

NodeKey ContextMenuDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey host = zezi::create_layout_node(parent, std::make_shared<MenuHostLayout>(), zezi::LayoutHints{}, false);
    const NodeKey node = std::move(inner).build(host);
    // Converted once, so the handlers are registered once and both menus use the same action ids.
    std::vector<MenuEntry> entries = context_menu_entries(std::move(items));
    zezi::with_tree([&](zezi::UiTree& tree) { tree.set_context_menu(node, entries); });
    // The popover region is the host's second child, which takes no room.
    const auto shared = std::make_shared<const std::vector<MenuEntry>>(std::move(entries));
    menu_context_popover_install(host, node, std::make_shared<const std::function<std::vector<MenuEntry>()>>(
                                                 [shared] { return *shared; }));
    // The piece's own node is returned, not the host, so outer decorators act on the content.
    return node;
}

NodeKey ToolbarDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey node = std::move(inner).build(parent);
    // The inner piece is built first, so toolbar items it adds itself come before these.
    toolbar_add_items(zezi::toolbar_current_target(), std::move(items));
    return node;
}

}  // namespace zezi_pieces
