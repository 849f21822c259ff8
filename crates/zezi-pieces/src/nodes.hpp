#pragma once
// Node creation shared by the pieces: each node is created under the current
// owner and attached as the parent's last child, with queued events pumped after
// each step (the accessors do that).

#include <memory>
#include <string_view>

#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces::detail {

inline zezi::LayoutHints fill_hints(bool horizontal, bool vertical)
{
    zezi::LayoutHints hints;
    hints.fill_width = horizontal;
    hints.fill_height = vertical;
    return hints;
}

// A "zezi.container" node laid out by `layout`.
inline zezi::NodeKey container_node(zezi::NodeKey parent, const ContainerProps& props,
                                    std::shared_ptr<zezi::LayoutBehaviour> layout)
{
    return zezi::create_piece_node(parent, "zezi.container", &props, std::move(layout), zezi::LayoutHints{},
                                   false);
}

// Marks a control's node for the accessibility audit.
inline void mark_audited(zezi::NodeKey node)
{
    zezi::with_tree([&](zezi::UiTree& tree) {
        tree.merge_accessibility(node, zezi::AccessibilityInfo{.flags = zezi::accessibility_audited});
    });
}

}  // namespace zezi_pieces::detail

namespace zezi_pieces::detail {

enum class Relayout : bool { No = false, Yes = true };

// Hands one property change to the node's native element.
inline void push_property(zezi::NodeKey node, std::unique_ptr<zezi::PropertyValue> value, Relayout relayout)
{
    zezi::with_tree(
        [&](zezi::UiTree& tree) { tree.set_property(node, std::move(value), relayout == Relayout::Yes); });
}

}  // namespace zezi_pieces::detail
