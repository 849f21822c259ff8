// Containers, scroll areas, the dynamic stack and the spacer. The measuring and
// placing is the tree's (its stack, row and scroll behaviours); this file picks
// the behaviour and its values.
#include "zezi_pieces/containers.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/leaves.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

// Builds the nodes that hold other pieces and chooses the layout behaviour for each. An
// arrangement is turned into one node, or into a scroll area with a stack inside it, and the
// builders then attach their children to the node meant for them. Most of the own measuring here
// belongs to the labelled row, whose measure, arrange and baseline share a single calculation so
// that they agree. Rows under the same leading column also share its width through a pointer.
// Scroll requests are followed by an effect that posts the scrolling and then clears the request.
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

// Answers the outer node first and the node that takes the children second. They are the same node
// except for a scrolling row, where the children belong in the stack inside the scroll area.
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
        // The threshold itself counts as narrow: with threshold 1, width class 1 stacks vertically
        // and class 2 horizontally. Unset size classes give the horizontal form.
        const bool narrow = classes.is_set() && classes.width_class <= threshold;
        // The narrow form uses Start, because the requested alignment was meant for the cross axis
        // of a horizontal row.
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
        // The exchange stands first so that the flag is cleared on the first run even when there
        // is no target. In the other order, a first run without a target would leave it set and
        // the first real request would be swallowed.
        if (std::exchange(*first_run, false) || !target) return;
        // After the current turn, so the layout this turn's changes cause comes first.
        duro_vereveza::post_to_main([scroll_node, target = std::move(*target)]() mutable {
            zezi::with_tree([&](zezi::UiTree& tree) { tree.scroll_to(scroll_node, std::move(target), true); });
        });
        // Clearing the request reruns this effect, which then stops at the missing target.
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

namespace {

constexpr double kLabelGap = 12;  // between the leading column and the field
constexpr double kWrapGap = 6;    // between the label and a field wrapped below it

// Child 1 is the label, child 2 the field.
class LabeledRowLayout final : public zezi::LayoutBehaviour {
public:
    explicit LabeledRowLayout(std::optional<LeadingColumn> column) : m_column(std::move(column)) {}

    // A row without both children takes no space, and arrange and baseline likewise do nothing for
    // it.
    zezi::Size measure(zezi::LayoutContext& cx, std::span<const NodeKey> children,
                       zezi::SizeProposal proposal) override
    {
        if (children.size() < 2) return {};
        const Line line = lay_out(cx, children, proposal.width);
        return {line.width, line.height};
    }

    void arrange(zezi::LayoutContext& cx, std::span<const NodeKey> children, zezi::LayoutFrame frame) override
    {
        if (children.size() < 2) return;
        // The height is passed on here so that the content is centred in a frame taller than it
        // needs.
        const Line line = lay_out(cx, children, frame.width, frame.height);
        cx.arrange_child(children[0], line.label);
        cx.arrange_child(children[1], line.field);
    }

    std::optional<double> baseline(zezi::LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override
    {
        if (children.size() < 2) return std::nullopt;
        const Line line = lay_out(cx, children, width, height);
        // The label's baseline stands for the row and the field's is the fallback. Each is shifted
        // by its child's offset within the row.
        if (const auto b = cx.child_baseline(children[0], line.label.width, line.label.height))
            return line.label.y + *b;
        if (const auto b = cx.child_baseline(children[1], line.field.width, line.field.height))
            return line.field.y + *b;
        return std::nullopt;
    }

private:
    struct Line {
        double width = 0;
        double height = 0;
        zezi::LayoutFrame label;
        zezi::LayoutFrame field;
    };

    // The row's size for an offered width and, with a height to place in, the
    // children's frames.
    Line lay_out(zezi::LayoutContext& cx, std::span<const NodeKey> children, std::optional<double> offered,
                 std::optional<double> placed_height = std::nullopt)
    {
        const NodeKey label = children[0];
        const NodeKey field = children[1];
        // An empty proposal asks for the label's natural size.
        const zezi::Size l = cx.measure_child(label, {});
        double leading = l.width;
        // The shared width only grows here. With labels of 80 and then 120, the first row uses 80
        // until it is laid out again and the second uses 120 at once, so rows line up after a
        // further pass.
        if (m_column) {
            *m_column->width = std::max(*m_column->width, l.width);
            leading = *m_column->width;
        }
        Line out;
        if (offered) {
            // Whether the field fits is judged by this row's own label, not by the shared column.
            // Offered 300 with a label of 80, the field may take 300 - 80 - 12 = 208.
            const zezi::Size beside = cx.measure_child(field, {std::max(*offered - l.width - kLabelGap, 0.0), {}});
            // Half a unit of excess is tolerated: in that example a field answering 208.5 stays
            // beside the label and one answering 209 wraps below it.
            if (beside.width > std::max(*offered - l.width - kLabelGap, 0.0) + 0.5) {
                const zezi::Size below = cx.measure_child(field, {*offered, {}});
                out.width = *offered;
                // A label 20 high and a field 30 high make 20 + 6 + 30 = 56. The wrapped form
                // starts at the top whatever height it is placed in.
                out.height = l.height + kWrapGap + below.height;
                out.label = {0, 0, std::min(l.width, *offered), l.height};
                out.field = {0, l.height + kWrapGap, *offered, below.height};
                return out;
            }
        }
        // Measured again because the column may be wider than this label, which leaves the field
        // less room. Without an offered width the field is free to choose its own.
        const std::optional<double> field_width =
            offered ? std::optional<double>(std::max(*offered - leading - kLabelGap, 0.0)) : std::nullopt;
        const zezi::Size f = cx.measure_child(field, {field_width, {}});
        // Takes at least the whole offered width, even when the content is narrower.
        out.width = std::max(leading + kLabelGap + f.width, offered.value_or(0));
        const auto label_base = cx.child_baseline(label, l.width, l.height);
        const auto field_base = cx.child_baseline(field, f.width, f.height);
        const bool by_baseline = label_base && field_base;
        // The deeper baseline sets the line. A label 20 high with its baseline at 15 and a field
        // 30 high with its baseline at 22 give an ascent of 22 and a height of 22 + max(5, 8) =
        // 30.
        const double ascent = by_baseline ? std::max(*label_base, *field_base) : 0;
        out.height = by_baseline ? ascent + std::max(l.height - *label_base, f.height - *field_base)
                                 : std::max(l.height, f.height);
        const double height = placed_height.value_or(out.height);
        const double field_x = leading + kLabelGap;
        // The label sits against the trailing edge of its column: 80 wide in a column of 120
        // starts at 40, and the field at 132.
        out.label = {std::max(leading - l.width, 0.0), 0, l.width, l.height};
        out.field = {field_x, 0, std::min(f.width, std::max(offered.value_or(out.width) - field_x, 0.0)), f.height};
        if (by_baseline) {
            // Spare height is split evenly above and below. Placed in 40, the example gets a top
            // of 5, so the label lies at 5 + 22 - 15 = 12 and the field at 5, with their baselines
            // both at 27.
            const double top = std::max((height - out.height) * 0.5, 0.0);
            out.label.y = top + ascent - *label_base;
            out.field.y = top + ascent - *field_base;
        } else {
            out.label.y = std::max((height - l.height) * 0.5, 0.0);
            out.field.y = std::max((height - f.height) * 0.5, 0.0);
        }
        return out;
    }

    // Empty when no surrounding piece provides a column; the row then uses its own label width.
    std::optional<LeadingColumn> m_column;
};

}  // namespace

NodeKey LabeledRow::build(NodeKey parent) &&
{
    auto layout = std::make_shared<LabeledRowLayout>(duro_vereveza::context_use<LeadingColumn>());
    const NodeKey row = zezi::create_layout_node(parent, std::move(layout), detail::fill_hints(true, false), false);
    // The label must be built before the field, since the layout tells them apart by their
    // position among the children.
    Label(std::move(m_label)).font(Font{FontKind::Body}).build(row);
    std::move(m_field).build(row);
    return row;
}

NodeKey Spacer::build(NodeKey parent) &&
{
    zezi::LayoutHints hints;
    hints.spacer = true;
    return zezi::create_layout_node(parent, std::make_shared<zezi::RootLayout>(), hints, false);
}

}  // namespace zezi_pieces
