#pragma once
// Layout behaviours and the context through which they reach their children.
//
// Every node carries a shared `LayoutBehaviour` chosen by the piece that made it.
// A behaviour measures and arranges only through its `LayoutContext`, which the
// tree's layout pass supplies (so every measurement goes through the node caches
// and every frame through the tree). The children argument is a copy of the
// node's child keys taken before the call, so a behaviour that changes the tree
// does not disturb what it iterates.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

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

}  // namespace zezi
