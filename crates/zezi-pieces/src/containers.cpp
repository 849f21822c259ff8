// Containers, scroll areas, the dynamic stack and the spacer. The measuring and
// placing is the tree's (its stack, row and scroll behaviours); this file picks
// the behaviour and its values.
#include "zezi_pieces/containers.hpp"

#include <memory>
#include <utility>

#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

NodeKey detail::stack_node(NodeKey parent, double spacing, Alignment alignment, Axis axis)
{
    return container_node(parent, ContainerProps{},
                          std::make_shared<zezi::StackLayout>(spacing, static_cast<std::uint8_t>(alignment),
                                                              static_cast<std::uint8_t>(axis)));
}

NodeKey detail::scroll_node(NodeKey parent, Axis axis, bool fill_height)
{
    ScrollProps props;
    props.axis = axis;
    return zezi::create_piece_node(parent, "zezi.scroll", &props,
                                   std::make_shared<zezi::ScrollLayout>(static_cast<std::uint8_t>(axis)),
                                   fill_hints(true, fill_height), true);
}

detail::ContainerNodes detail::container_nodes(NodeKey parent, Arrangement arrangement, std::uint8_t threshold,
                                               double spacing, double line_spacing, Alignment alignment)
{
    switch (arrangement) {
    case Arrangement::Flow:
    case Arrangement::Grid: {
        const NodeKey node = container_node(
            parent, ContainerProps{},
            std::make_shared<zezi::RowLayout>(spacing, line_spacing, static_cast<std::uint8_t>(alignment),
                                              arrangement == Arrangement::Grid));
        return {node, node};
    }
    case Arrangement::Adaptive: {
        // Read once: a container already built does not follow later changes.
        const zezi::SizeClasses classes = duro_vereveza::untracked([] { return zezi::ambient_size_class(); });
        const bool narrow = classes.is_set() && classes.width_class <= threshold;
        const NodeKey node = narrow ? stack_node(parent, spacing, Alignment::Start, Axis::Vertical)
                                    : stack_node(parent, spacing, alignment, Axis::Horizontal);
        return {node, node};
    }
    case Arrangement::ScrollingRow: {
        const NodeKey scroll = scroll_node(parent, Axis::Horizontal, false);
        return {scroll, stack_node(scroll, spacing, alignment, Axis::Horizontal)};
    }
    case Arrangement::Row:
        break;
    }
    const NodeKey node = stack_node(parent, spacing, alignment, Axis::Horizontal);
    return {node, node};
}

void detail::follow_scroll_requests(ScrollRequest request, NodeKey scroll_node)
{
    // A target present when the area is built is only recorded, never applied.
    auto first_run = std::make_shared<bool>(true);
    piece_effect(Priority::Structure, [request, scroll_node, first_run] {
        std::optional<zezi::ScrollTarget> target = request.get();
        if (std::exchange(*first_run, false) || !target) return;
        // After the current turn, so the layout this turn's changes cause comes first.
        duro_vereveza::post_to_main([scroll_node, target = std::move(*target)]() mutable {
            zezi::with_tree([&](zezi::UiTree& tree) { tree.scroll_to(scroll_node, std::move(target), true); });
        });
        duro_vereveza::untracked([&] { request.set(std::nullopt); });
    });
}

NodeKey DynStack::build(NodeKey parent) &&
{
    const NodeKey node = detail::stack_node(parent, m_spacing, m_alignment, Axis::Vertical);
    std::vector<PieceBox> children = std::move(m_children);
    for (PieceBox& child : children) std::move(child).build(node);
    return node;
}

NodeKey Spacer::build(NodeKey parent) &&
{
    zezi::LayoutHints hints;
    hints.spacer = true;
    return zezi::create_layout_node(parent, std::make_shared<zezi::RootLayout>(), hints, false);
}

}  // namespace zezi_pieces
