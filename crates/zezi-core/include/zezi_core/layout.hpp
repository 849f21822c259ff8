#pragma once
// Layout behaviours and the context through which they reach their children.
//
// Every node carries a shared `LayoutBehaviour` chosen by the piece that made it.
// A behaviour measures and arranges only through its `LayoutContext`, which the
// tree's layout pass supplies (so every measurement goes through the node caches
// and every frame through the tree). The children argument is a copy of the
// node's child keys taken before the call, so a behaviour that changes the tree
// does not disturb what it iterates.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <span>
#include <vector>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// The measure-cache key of a length: round(v × 10), halves away from zero;
// negative and NaN give 0, 2^64 and above (and an absent length) all ones.
std::uint64_t layout_cache_key(double length);
std::uint64_t layout_cache_key(std::optional<double> length);

class LayoutContext {
public:
    virtual ~LayoutContext() = default;
    virtual Size measure_child(NodeKey child, SizeProposal proposal) = 0;
    virtual void arrange_child(NodeKey child, LayoutFrame frame) = 0;
    virtual void arrange_child_unmirrored(NodeKey child, LayoutFrame frame) = 0;
    virtual LayoutHints child_hints(NodeKey child) = 0;
    virtual std::vector<NodeKey> child_children(NodeKey child) = 0;
    virtual Size measure_native(SizeProposal proposal) = 0;
    virtual std::optional<double> child_baseline(NodeKey child, double width, double height) = 0;
    virtual void set_content_size(double width, double height) = 0;
    virtual void report_overflow(double content, double available, double spacing) = 0;
};

class LayoutBehaviour {
public:
    virtual ~LayoutBehaviour() = default;
    virtual Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) = 0;
    virtual void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) = 0;
    // Distance from the top edge to the first text baseline, when there is one.
    virtual std::optional<double> baseline(LayoutContext&, std::span<const NodeKey>, double, double)
    {
        return std::nullopt;
    }
};

// Window roots, list cells and other structural nodes: the first child is
// measured with the proposal and placed at (0, 0) with its measured size.
class RootLayout final : public LayoutBehaviour {
public:
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
};

// Nodes whose size the back end knows: the native element measures itself.
class NativeLayout final : public LayoutBehaviour {
public:
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext&, std::span<const NodeKey>, LayoutFrame) override {}
};

// The first child (or nothing) with the node's own proposal, and its baseline at
// the size it measures for (width, height).
Size first_child_measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal);
std::optional<double> first_child_baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                           double height);
// The children in order, each child with the `flatten` hint replaced by its own
// children, recursively.
std::vector<NodeKey> flatten_children(LayoutContext& cx, std::span<const NodeKey> children);

// Stack containers. Axis 0 vertical, 1 horizontal; alignment on the cross axis:
// 0 start, 1 centre, 2 end, 3 baseline (horizontal stacks; centre in vertical ones).
// Spacers and main-axis fill children share the free main-axis space; when the
// children do not fit, the later ones are squeezed.
class StackLayout final : public LayoutBehaviour {
public:
    double spacing = 0;
    std::uint8_t alignment = 0;
    std::uint8_t axis = 0;

    StackLayout(double spacing_, std::uint8_t alignment_, std::uint8_t axis_)
        : spacing(spacing_), alignment(alignment_), axis(axis_) {}
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override;
};

// Flow (rows broken at the available width) and grid (equal columns) containers.
class RowLayout final : public LayoutBehaviour {
public:
    double item_spacing = 0;
    double row_spacing = 0;
    std::uint8_t alignment = 0;
    bool grid = false;

    struct Line {
        std::size_t first = 0;
        std::size_t end = 0;
        double height = 0;
    };
    struct Lines {
        std::vector<NodeKey> children;
        std::vector<Size> sizes;
        std::vector<Line> rows;
    };

    RowLayout(double item_spacing_, double row_spacing_, std::uint8_t alignment_, bool grid_)
        : item_spacing(item_spacing_), row_spacing(row_spacing_), alignment(alignment_), grid(grid_) {}
    Lines row_lines(LayoutContext& cx, std::span<const NodeKey> children, std::optional<double> width);
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
};

// "zezi.scroll": axis 0 scrolls vertically, anything else horizontally.
class ScrollLayout final : public LayoutBehaviour {
public:
    std::uint8_t axis = 0;
    explicit ScrollLayout(std::uint8_t axis_) : axis(axis_) {}
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
};

class PaddingLayout final : public LayoutBehaviour {
public:
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    PaddingLayout(double top_, double leading_, double bottom_, double trailing_)
        : top(top_), leading(leading_), bottom(bottom_), trailing(trailing_) {}
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override;
};

class FillLayout final : public LayoutBehaviour {
public:
    bool horizontal = false;
    bool vertical = false;
    FillLayout(bool horizontal_, bool vertical_) : horizontal(horizontal_), vertical(vertical_) {}
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override
    {
        return first_child_baseline(cx, children, width, height);
    }
};

// A fixed width and/or height.
class FrameLayout final : public LayoutBehaviour {
public:
    std::optional<double> width;
    std::optional<double> height;
    FrameLayout(std::optional<double> width_, std::optional<double> height_) : width(width_), height(height_) {}
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override;
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double w,
                                   double h) override
    {
        return first_child_baseline(cx, children, w, h);
    }
};

// The container node of a decorator: the first child takes the whole frame.
class DecoratorLayout final : public LayoutBehaviour {
public:
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override
    {
        return first_child_measure(cx, children, proposal);
    }
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override;
};

// Row cells of outlines: the first child centred vertically.
class CentreLayout final : public LayoutBehaviour {
public:
    Size measure(LayoutContext& cx, std::span<const NodeKey> children, SizeProposal proposal) override
    {
        return first_child_measure(cx, children, proposal);
    }
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
    std::optional<double> baseline(LayoutContext& cx, std::span<const NodeKey> children, double width,
                                   double height) override
    {
        return first_child_baseline(cx, children, width, height);
    }
};

// "zezi.nav": sizes the panes; the native element positions them. A shared key
// of version 0 means no node.
class NavLayout final : public LayoutBehaviour {
public:
    using SizeTable = std::shared_ptr<BorrowCell<std::unordered_map<NodeKey, Size, NodeKeyHash>>>;
    SizeTable sizes;
    std::shared_ptr<BorrowCell<std::uint8_t>> display_mode;
    std::shared_ptr<BorrowCell<NodeKey>> sidebar;
    std::shared_ptr<BorrowCell<NodeKey>> detail;
    std::shared_ptr<BorrowCell<bool>> detail_shown;
    double detail_width = 300;

    Size measure(LayoutContext&, std::span<const NodeKey>, SizeProposal proposal) override
    {
        return Size{proposal.width.value_or(480), proposal.height.value_or(640)};
    }
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
};
// The state of navigation stacks: mode 1, no sidebar or detail node, detail shown, 300 wide.
std::shared_ptr<NavLayout> nav_layout_new(NavLayout::SizeTable sizes);

// Covers: every child takes the size held in the shared cell, when there is one.
class CoverLayout final : public LayoutBehaviour {
public:
    std::shared_ptr<BorrowCell<std::optional<Size>>> size;
    explicit CoverLayout(std::shared_ptr<BorrowCell<std::optional<Size>>> size_) : size(std::move(size_)) {}
    Size measure(LayoutContext&, std::span<const NodeKey>, SizeProposal) override { return Size{}; }
    void arrange(LayoutContext& cx, std::span<const NodeKey> children, LayoutFrame frame) override;
};

}  // namespace zezi
