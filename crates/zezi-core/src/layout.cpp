/*
 * Holds the layout rules that measure and place children: stacks, flowing rows and grids,
 * scrolling, padding, fill, fixed frames, navigation and covers. Each rule works through a
 * LayoutContext, offering a child a SizeProposal in which either length may be absent, and getting
 * a Size back. Arranging measures again with the final frame, where sizes are needed, and then
 * gives children frames in the parent's local coordinates. The stack and row rules first replace
 * flattening nodes by their children and share one measuring helper between measuring and
 * arranging, so both follow the same arithmetic.
 */
#include "zezi_core/layout.hpp"

#include <algorithm>
#include <cmath>

namespace zezi {

namespace {

// Main and cross lengths of a size or proposal along a stack's axis.
struct Axis {
    // Decides which of width and height counts as main; the other becomes cross. This lets the
    // stack code be written once for rows and columns.
    bool horizontal;
    double main(Size s) const { return horizontal ? s.width : s.height; }
    double cross(Size s) const { return horizontal ? s.height : s.width; }
    std::optional<double> main(SizeProposal p) const { return horizontal ? p.width : p.height; }
    std::optional<double> cross(SizeProposal p) const { return horizontal ? p.height : p.width; }
    SizeProposal proposal(std::optional<double> main, std::optional<double> cross) const
    {
        return horizontal ? SizeProposal{main, cross} : SizeProposal{cross, main};
    }
    Size size(double main, double cross) const { return horizontal ? Size{main, cross} : Size{cross, main}; }
    bool main_fill(const LayoutHints& h) const { return horizontal ? h.fill_width : h.fill_height; }
    bool cross_fill(const LayoutHints& h) const { return horizontal ? h.fill_height : h.fill_width; }
};

// The three lists run in parallel: index i means the same flattened child in each of them.
struct StackChildren {
    std::vector<NodeKey> keys;
    std::vector<LayoutHints> hints;
    std::vector<Size> sizes;
};

// Measures fixed children first, then splits what is left among the flexible ones. With a main
// length of 300, spacing 10 and the children 80, spacer, 60, the gaps take 20 and the fixed
// children 140, so the spacer gets 140.
StackChildren stack_measure_children(LayoutContext& cx, std::span<const NodeKey> children, Axis axis,
                                     double spacing, SizeProposal proposal)
{
    StackChildren out;
    out.keys = flatten_children(cx, children);
    const std::size_t n = out.keys.size();
    out.hints.reserve(n);
    out.sizes.assign(n, Size{});
    for (const NodeKey k : out.keys) out.hints.push_back(cx.child_hints(k));
    // Flexible means a spacer or a child that fills the main axis; every other child keeps a
    // length of its own.
    const auto flexible = [&](std::size_t i) { return out.hints[i].spacer || axis.main_fill(out.hints[i]); };
    const std::optional<double> main = axis.main(proposal);
    const std::optional<double> cross = axis.cross(proposal);

    double sum = 0;
    std::size_t flexible_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (flexible(i)) {
            ++flexible_count;
            continue;
        }
        // The main length is left absent to learn the child's natural length, while the cross
        // length is passed on as a limit.
        out.sizes[i] = cx.measure_child(out.keys[i], axis.proposal(std::nullopt, cross));
        sum += axis.main(out.sizes[i]);
    }
    // The check for zero children matters because n - 1 is unsigned and would wrap to a huge
    // count.
    const double gaps = n > 0 ? spacing * static_cast<double>(n - 1) : 0;
    if (main) {
        double available = std::max(*main - gaps, 0.0);
        if (available < sum) {
            // Squeeze: earlier children keep their natural length, later ones get what is left.
            sum = 0;
            // With a main length of 100, spacing 10 and children of 60 and 50, 90 is available.
            // The first keeps its 60, and the second is measured again with the remaining 30.
            for (std::size_t i = 0; i < n; ++i) {
                if (flexible(i)) continue;
                if (axis.main(out.sizes[i]) > available)
                    out.sizes[i] = cx.measure_child(out.keys[i], axis.proposal(available, cross));
                // Uses the length the child answered with, which may exceed what it was offered.
                // The remainder stops at 0, so later children are not offered negative lengths.
                const double length = axis.main(out.sizes[i]);
                sum += length;
                available = std::max(available - length, 0.0);
            }
        }
    }
    if (flexible_count == 0) return out;
    // Each flexible child gets an equal share, or 0 when the fixed children and gaps already use
    // up the length.
    const double share =
        main ? std::max(*main - sum - gaps, 0.0) / static_cast<double>(flexible_count) : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!flexible(i)) continue;
        // A spacer takes its share along the main axis and nothing across, and it collapses to
        // zero when the main length is unknown. A filling child is measured with its share
        // instead, or for its natural length when there is none.
        if (out.hints[i].spacer)
            out.sizes[i] = main ? axis.size(share, 0) : Size{};
        else
            out.sizes[i] = cx.measure_child(out.keys[i], axis.proposal(main ? std::optional(share) : std::nullopt, cross));
    }
    return out;
}

// Spacers count as children here, so each of them also brings its gap, as it does in arrange.
double content_main(const StackChildren& c, Axis axis, double spacing)
{
    double total = 0;
    for (const Size s : c.sizes) total += axis.main(s);
    if (!c.sizes.empty()) total += spacing * static_cast<double>(c.sizes.size() - 1);
    return total;
}

}  // namespace

Size RootLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    return first_child_measure(cx, children, proposal);
}

void RootLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    // The child gets the size it asked for within the frame, which need not fill it.
    const Size size = cx.measure_child(children.front(), SizeProposal{frame.width, frame.height});
    cx.arrange_child(children.front(), LayoutFrame{0, 0, size.width, size.height});
}

Size NativeLayout::measure(LayoutContext& cx, std::span<const NodeKey>, SizeProposal proposal)
{
    return cx.measure_native(proposal);
}

Size first_child_measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    if (children.empty()) return Size{};
    return cx.measure_child(children.front(), proposal);
}

// Measures first, because the baseline has to belong to the size the child really takes rather
// than to the size offered.
std::optional<double> first_child_baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                           double height)
{
    if (children.empty()) return std::nullopt;
    const Size size = cx.measure_child(children.front(), SizeProposal{width, height});
    return cx.child_baseline(children.front(), size.width, size.height);
}

// Replaces a flattening node by its children, at any depth and in the same position. The
// flattening node itself is not in the result, so layouts using this list neither measure nor
// arrange it.
std::vector<NodeKey> flatten_children(LayoutContext& cx, std::span<const NodeKey> children)
{
    std::vector<NodeKey> out;
    out.reserve(children.size());
    for (const NodeKey child : children) {
        if (cx.child_hints(child).flatten) {
            const std::vector<NodeKey> inner = cx.child_children(child);
            const std::vector<NodeKey> flat = flatten_children(cx, inner);
            out.insert(out.end(), flat.begin(), flat.end());
        } else {
            out.push_back(child);
        }
    }
    return out;
}

// ---------------------------------------------------------------- stack

Size StackLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    const Axis ax{axis != 0};
    const StackChildren c = stack_measure_children(cx, children, ax, spacing, proposal);
    if (c.keys.empty()) return Size{};
    const double content = content_main(c, ax, spacing);
    const std::optional<double> main = ax.main(proposal);
    const std::optional<double> cross = ax.cross(proposal);
    bool any_main_flex = false;
    bool any_cross_fill = false;
    for (const LayoutHints& h : c.hints) {
        any_main_flex = any_main_flex || h.spacer || ax.main_fill(h);
        any_cross_fill = any_cross_fill || ax.cross_fill(h);
    }
    // A flexible child makes the stack claim the whole offered length, but not less than its
    // content: content of 120 in an offer of 300 gives 300 with a spacer and 120 without.
    const double main_result = main && any_main_flex ? std::max(*main, content) : content;

    double cross_content = 0;
    for (const Size s : c.sizes) cross_content = std::max(cross_content, ax.cross(s));
    // Lining up baselines can need more height than the tallest child. Heights 20 and 30 with
    // baselines at 15 and 12 give an ascent of 15 and a descent of 18, so the row needs 33.
    if (ax.horizontal && alignment == 3) {
        std::optional<double> ascent;
        double descent = 0;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const std::optional<double> b = cx.child_baseline(c.keys[i], c.sizes[i].width, c.sizes[i].height);
            if (!b) continue;
            // Starts from the first baseline found rather than from 0, so a negative baseline is
            // kept as it is.
            ascent = std::max(ascent.value_or(*b), *b);
            descent = std::max(descent, c.sizes[i].height - *b);
        }
        if (ascent) cross_content = std::max(cross_content, *ascent + descent);
    }
    // When a child fills the cross axis, the offered length is taken as it stands, even if the
    // content is larger.
    const double cross_result = cross && any_cross_fill ? *cross : cross_content;
    return ax.size(main_result, cross_result);
}

void StackLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    const Axis ax{axis != 0};
    // Measured again with the actual frame as the proposal, since it may differ from what measure
    // was offered and spacers depend on it.
    const StackChildren c = stack_measure_children(cx, children, ax, spacing, SizeProposal{frame.width, frame.height});
    const std::size_t n = c.keys.size();
    if (n == 0) return;
    const double length = ax.main(Size{frame.width, frame.height});
    const double total = content_main(c, ax, spacing);
    // Half a unit of slack keeps rounding from counting as overflow, and a stack with practically
    // no length is not reported.
    if (length > 0.5 && total > length + 0.5)
        cx.report_overflow(total, length, spacing * static_cast<double>(n - 1));

    const bool by_baseline = ax.horizontal && alignment == 3;
    std::vector<std::optional<double>> baselines(n);
    // The lowest baseline decides the common line. With baselines 15 and 12 the line is at 15, so
    // the first child stays at 0 and the second moves down by 3.
    double top = 0;
    if (by_baseline) {
        for (std::size_t i = 0; i < n; ++i) {
            baselines[i] = cx.child_baseline(c.keys[i], c.sizes[i].width, c.sizes[i].height);
            if (baselines[i]) top = std::max(top, *baselines[i]);
        }
    }
    const double cross_length = ax.cross(Size{frame.width, frame.height});
    // A column cannot line children up on one baseline, so alignment 3 becomes centring there.
    const std::uint8_t align = !ax.horizontal && alignment == 3 ? 1 : alignment;
    double p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double child_cross = ax.cross(c.sizes[i]);
        double offset = 0;
        // In a baseline row, a child without a baseline is centred instead. The clamps to 0 make a
        // child larger than the stack start at the edge rather than before it.
        if (by_baseline && baselines[i])
            offset = top - *baselines[i];
        else if (align == 1 || by_baseline)
            offset = std::max((cross_length - child_cross) * 0.5, 0.0);
        else if (align == 2)
            offset = std::max(cross_length - child_cross, 0.0);
        const LayoutFrame placed = ax.horizontal ? LayoutFrame{p, offset, c.sizes[i].width, c.sizes[i].height}
                                                 : LayoutFrame{offset, p, c.sizes[i].width, c.sizes[i].height};
        cx.arrange_child(c.keys[i], placed);
        p += ax.main(c.sizes[i]) + spacing;
    }
}

// A row answers with the lowest of its children's baselines. A column uses the first child that
// has one and adds everything above it: a 24 high child without a baseline, spacing 8 and then a
// baseline of 11 give 43.
std::optional<double> StackLayout::baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                            double height)
{
    const Axis ax{axis != 0};
    const StackChildren c = stack_measure_children(cx, children, ax, spacing, SizeProposal{width, height});
    if (ax.horizontal) {
        std::optional<double> best;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const std::optional<double> b = cx.child_baseline(c.keys[i], c.sizes[i].width, c.sizes[i].height);
            if (b) best = std::max(best.value_or(*b), *b);
        }
        return best;
    }
    double above = 0;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        const std::optional<double> b = cx.child_baseline(c.keys[i], c.sizes[i].width, c.sizes[i].height);
        if (b) return above + *b;
        above += c.sizes[i].height + spacing;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- flow and grid

RowLayout::Lines RowLayout::row_lines(LayoutContext& cx, std::span<const NodeKey> children,
                                      std::optional<double> width)
{
    Lines out;
    out.children = flatten_children(cx, children);
    const std::size_t n = out.children.size();
    out.sizes.reserve(n);
    // The empty proposal asks for natural sizes; both the wrapping and the column width are worked
    // out from these.
    for (const NodeKey k : out.children) out.sizes.push_back(cx.measure_child(k, SizeProposal{}));
    const double s = item_spacing;

    if (!grid) {
        double row_width = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Size size = out.sizes[i];
            const bool has_child = !out.rows.empty() && out.rows.back().end > out.rows.back().first;
            // With a width of 100, spacing 10 and items of 40, 40 and 30, the first two take 90
            // and the third would make 130, so it starts a new row. An item wider than the width
            // gets a row to itself, and without a width everything stays in one row.
            if (out.rows.empty() || (width && has_child && row_width + s + size.width > *width + 0.5)) {
                out.rows.push_back(Line{i, i, 0});
                row_width = size.width;
            } else {
                row_width += (out.rows.back().end > out.rows.back().first ? s : 0) + size.width;
            }
            Line& row = out.rows.back();
            row.end = i + 1;
            row.height = std::max(row.height, size.height);
        }
        return out;
    }

    double column = 0;
    for (const Size size : out.sizes) column = std::max(column, size.width);
    // Without a width all items share one row. The minimum of 1 keeps the column count from being
    // 0.
    std::size_t columns = std::max<std::size_t>(n, 1);
    if (width) {
        // Adding one gap to the width makes every column cost its width plus a gap: a width of
        // 340, spacing 10 and columns of 100 give 350 / 110, so 3 columns. At least one column
        // remains, and a column width of 0 skips the division.
        if (column > 0)
            columns = static_cast<std::size_t>(std::max(std::floor((*width + s) / (column + s)), 1.0));
        for (const NodeKey k : out.children) {
            // A single filling child is enough to widen all columns to use up the width: 3 columns
            // in 340 with spacing 10 become 320 / 3, about 106.7 each.
            if (cx.child_hints(k).fill_width) {
                const double cols = static_cast<double>(columns);
                column = std::max((*width - s * (cols - 1)) / cols, column);
                break;
            }
        }
        // An item wider than the whole grid is cut back to the grid's width.
        column = std::min(column, *width);
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The height is asked for again at the final column width, because it can depend on the
        // width. The cell keeps the column width whatever the child answers.
        const Size measured = cx.measure_child(out.children[i], SizeProposal{column, std::nullopt});
        out.sizes[i] = Size{column, measured.height};
        if (i % columns == 0) out.rows.push_back(Line{i, i, 0});
        Line& row = out.rows.back();
        row.end = i + 1;
        row.height = std::max(row.height, out.sizes[i].height);
    }
    return out;
}

Size RowLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    const Lines lines = row_lines(cx, children, proposal.width);
    double width = 0;
    // An offered width is taken whole, even if the rows are shorter. Without one there is a single
    // row, so its items and gaps add up to the width.
    if (proposal.width) {
        width = *proposal.width;
    } else {
        for (const Size s : lines.sizes) width += s.width;
        if (!lines.sizes.empty()) width += item_spacing * static_cast<double>(lines.sizes.size() - 1);
    }
    double height = 0;
    for (const Line& row : lines.rows) height += row.height;
    if (!lines.rows.empty()) height += row_spacing * static_cast<double>(lines.rows.size() - 1);
    return Size{width, height};
}

void RowLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    const Lines lines = row_lines(cx, children, frame.width);
    // Share of the row's spare height put above an item. An item of 20 in a row of 40 moves down
    // by 0 for alignment 0, by 20 for alignment 2 and by 10 for other values.
    const double f = alignment == 0 ? 0.0 : alignment == 2 ? 1.0 : 0.5;
    double y = 0;
    for (const Line& row : lines.rows) {
        double x = 0;
        for (std::size_t i = row.first; i < row.end; ++i) {
            const Size size = lines.sizes[i];
            const double child_y = y + std::max((row.height - size.height) * f, 0.0);
            cx.arrange_child(lines.children[i], LayoutFrame{x, child_y, size.width, size.height});
            x += size.width + item_spacing;
        }
        y += row.height + row_spacing;
    }
}

// ---------------------------------------------------------------- scroll, padding, fill, frame

Size ScrollLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    std::optional<Size> child;
    if (!children.empty()) {
        // The scrolling direction is left without a limit so the child can report its full length;
        // the other direction keeps the offered one.
        const SizeProposal inner = axis == 0 ? SizeProposal{proposal.width, std::nullopt}
                                             : SizeProposal{std::nullopt, proposal.height};
        child = cx.measure_child(children.front(), inner);
    }
    // The scroll area takes the size it is offered. The child's size only fills in a length that
    // was not proposed, and without a child that length is 0.
    return Size{proposal.width.value_or(child ? child->width : 0.0),
                proposal.height.value_or(child ? child->height : 0.0)};
}

void ScrollLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    Size content;
    if (axis == 0) {
        const Size child = cx.measure_child(children.front(), SizeProposal{frame.width, std::nullopt});
        // The content is at least as long as the visible area. In a 300 by 400 frame, a child 900
        // high gives 300 by 900, and one 150 high gives 300 by 400.
        content = Size{frame.width, std::max(child.height, frame.height)};
    } else {
        const Size child = cx.measure_child(children.front(), SizeProposal{std::nullopt, frame.height});
        content = Size{std::max(child.width, frame.width), frame.height};
    }
    cx.arrange_child(children.front(), LayoutFrame{0, 0, content.width, content.height});
    // Reported separately from the frame, because the content may be larger than the area that
    // shows it.
    cx.set_content_size(content.width, content.height);
}

Size PaddingLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    const double across = leading + trailing;
    const double down = top + bottom;
    if (children.empty()) return Size{across, down};
    SizeProposal inner;
    // An absent length stays absent, and padding larger than the offer leaves the child 0 rather
    // than a negative length. The full padding is still added to the result, which can therefore
    // exceed the offer.
    if (proposal.width) inner.width = std::max(*proposal.width - across, 0.0);
    if (proposal.height) inner.height = std::max(*proposal.height - down, 0.0);
    const Size child = cx.measure_child(children.front(), inner);
    return Size{child.width + across, child.height + down};
}

void PaddingLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    const Size child = cx.measure_child(children.front(),
                                        SizeProposal{std::max(frame.width - leading - trailing, 0.0),
                                                     std::max(frame.height - top - bottom, 0.0)});
    // The child gets its measured size, not the whole inner area, so spare room ends up after it.
    cx.arrange_child(children.front(), LayoutFrame{leading, top, child.width, child.height});
}

std::optional<double> PaddingLayout::baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                              double height)
{
    if (children.empty()) return std::nullopt;
    const std::optional<double> b = cx.child_baseline(children.front(), std::max(width - leading - trailing, 0.0),
                                                      std::max(height - top - bottom, 0.0));
    if (!b) return std::nullopt;
    // The child's baseline counts from its own top edge, so the top padding is added: 12 inside a
    // top padding of 8 gives 20.
    return *b + top;
}

Size FillLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    Size size = first_child_measure(cx, children, proposal);
    // The larger length, a NaN on either side giving the other.
    const auto widen = [](double child, double proposed) { return std::fmax(proposed, child); };
    // Widens only along a filling axis that has a proposed length. A child larger than the
    // proposal keeps its size here.
    if (horizontal && proposal.width) size.width = widen(size.width, *proposal.width);
    if (vertical && proposal.height) size.height = widen(size.height, *proposal.height);
    return size;
}

void FillLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    const Size child = cx.measure_child(children.front(), SizeProposal{frame.width, frame.height});
    // On a filling axis the child gets the frame's length even if it measured larger; on the other
    // axis it keeps its own.
    cx.arrange_child(children.front(), LayoutFrame{0, 0, horizontal ? frame.width : child.width,
                                                   vertical ? frame.height : child.height});
}

// A fixed length replaces the offered one for the child and is also the answer. With a fixed width
// of 120 and an offer of 300 by 200, the child is offered 120 by 200; if it answers 90 by 40, the
// result is 120 by 40.
Size FrameLayout::measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal)
{
    const SizeProposal inner{width ? width : proposal.width, height ? height : proposal.height};
    const Size child = first_child_measure(cx, children, inner);
    return Size{width.value_or(child.width), height.value_or(child.height)};
}

void FrameLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    // The child gets the frame as it is, without being measured again.
    cx.arrange_child(children.front(), LayoutFrame{0, 0, frame.width, frame.height});
}

void DecoratorLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    cx.arrange_child(children.front(), LayoutFrame{0, 0, frame.width, frame.height});
}

// Passes the size straight to the child, which matches arrange giving the child the whole frame at
// the origin.
std::optional<double> DecoratorLayout::baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                                double height)
{
    if (children.empty()) return std::nullopt;
    return cx.child_baseline(children.front(), width, height);
}

void CentreLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    if (children.empty()) return;
    const Size child = cx.measure_child(children.front(), SizeProposal{frame.width, frame.height});
    // Centres vertically only and keeps the child at the left of its frame. In a height of 100, a
    // child of 40 starts at 30, while one of 140 starts at 0 and is cut to 100.
    cx.arrange_child(children.front(), LayoutFrame{0, std::max((frame.height - child.height) * 0.5, 0.0), child.width,
                                                   std::min(child.height, frame.height)});
}

// ---------------------------------------------------------------- navigation and covers

void NavLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame)
{
    constexpr double kSidebar = 240;
    // The shared values are copied out first, so none of these cells is still borrowed while
    // children are arranged.
    const std::uint8_t mode = *display_mode->borrow();
    const NodeKey side = *sidebar->borrow();
    const NodeKey det = *detail->borrow();
    const bool shown = *detail_shown->borrow();
    for (const NodeKey child : children) {
        std::optional<Size> listed;
        {
            // The block ends the borrow of the size table before the child is arranged, since
            // arranging may lead back to code that uses the table.
            auto table = sizes->borrow();
            if (auto it = table->find(child); it != table->end()) listed = it->second;
        }
        Size size{0, frame.height};
        // A size listed in the table wins over the rules below. A key with version 0 means that no
        // sidebar or detail is set, and in mode 1 those two get no special width.
        if (listed) {
            size = *listed;
        } else if (side.version != 0 && child == side && mode != 1) {
            size.width = kSidebar;
        } else if (det.version != 0 && child == det && mode != 1) {
            size.width = detail_width;
        } else if (mode == 0) {
            // In mode 0 the remaining child gets what the side parts leave: a frame of 1000 with a
            // shown detail of 300 gives 1000 - 240 - 300 - 1 = 459.
            const double d = det.version != 0 && shown ? detail_width : 0.0;
            size.width = std::max(frame.width - kSidebar - d - 1, 0.0);
        } else {
            size.width = frame.width;
        }
        // Every child is placed at 0,0, so only its size is decided here. Mirroring would break
        // that for right-to-left layouts: a child of 240 in a frame of 1000 would land at 760.
        cx.arrange_child_unmirrored(child, LayoutFrame{0, 0, size.width, size.height});
    }
}

// The cells are held through shared pointers, so code holding the same pointers can change what
// the next arrange reads. With the starting mode 1 and empty keys, a child missing from the size
// table gets the full frame.
std::shared_ptr<NavLayout> nav_layout_new(NavLayout::SizeTable sizes)
{
    auto layout = std::make_shared<NavLayout>();
    layout->sizes = std::move(sizes);
    layout->display_mode = std::make_shared<BorrowCell<std::uint8_t>>(std::uint8_t{1});
    layout->sidebar = std::make_shared<BorrowCell<NodeKey>>(NodeKey{0, 0});
    layout->detail = std::make_shared<BorrowCell<NodeKey>>(NodeKey{0, 0});
    layout->detail_shown = std::make_shared<BorrowCell<bool>>(true);
    layout->detail_width = 300;
    return layout;
}

void CoverLayout::arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame)
{
    // Uses the held size and ignores the frame passed in. Until a size is held, the children are
    // not arranged at all.
    const std::optional<Size> held = *size->borrow();
    if (!held) return;
    for (const NodeKey child : children) cx.arrange_child(child, LayoutFrame{0, 0, held->width, held->height});
}

}  // namespace zezi
