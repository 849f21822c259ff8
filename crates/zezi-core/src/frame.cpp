// The layout engine's node-level steps: measuring through a four-entry cache keyed
// by tenths of a pixel, arranging (pushing a native frame only when it moved by
// more than a quarter pixel), and baselines through a one-entry cache. Behaviours
// reach their children only through `TreeLayoutContext`.
#include <cmath>
#include <limits>

#include "zezi_core/events.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/tree.hpp"

namespace zezi {

namespace {

constexpr double kFrameTolerance = 0.25;
// Stands for a length that was not proposed, which keeps it apart from a proposed length of 0.
constexpr std::uint64_t kAbsentKey = ~std::uint64_t{0};

// Lets one node's layout reach the tree for the duration of one call. The x and y are the origin
// added to each child's position, and the width is what right-to-left mirroring needs; measuring
// and baselines pass zeros because they place nothing.
class TreeLayoutContext final : public LayoutContext {
public:
    TreeLayoutContext(NativeTree& tree, NodeKey key, double x, double y, double width, double height)
        : m_tree(tree), m_key(key), m_x(x), m_y(y), m_width(width), m_height(height) {}

    Size measure_child(NodeKey child, SizeProposal proposal) override { return m_tree.measure_node(child, proposal); }
    void arrange_child(NodeKey child, LayoutFrame frame) override
    {
        // Mirrors the child inside this node: in a width of 200, a child at x 10 with width 50
        // moves to 200 - 10 - 50 = 140.
        if (layout_is_rtl()) frame.x = m_width - frame.x - frame.width;
        m_tree.arrange_node(child, frame, m_x, m_y, false);
    }
    void arrange_child_unmirrored(NodeKey child, LayoutFrame frame) override
    {
        m_tree.arrange_node(child, frame, m_x, m_y, false);
    }
    LayoutHints child_hints(NodeKey child) override
    {
        const TreeNode* n = m_tree.node(child);
        return n ? n->hints : LayoutHints{};
    }
    std::vector<NodeKey> child_children(NodeKey child) override
    {
        const TreeNode* n = m_tree.node(child);
        return n ? n->children : std::vector<NodeKey>{};
    }
    Size measure_native(SizeProposal proposal) override
    {
        const TreeNode* n = m_tree.node(m_key);
        if (!n || !n->native) return Size{};
        return m_tree.backend->native_measure(*n->native, n->kind, proposal);
    }
    std::optional<double> child_baseline(NodeKey child, double width, double height) override
    {
        return m_tree.node_baseline(child, width, height);
    }
    void set_content_size(double width, double height) override
    {
        TreeNode* n = m_tree.node(m_key);
        if (!n) return;
        // The size is kept on the node even when there is no native view to tell.
        n->content_size = Size{width, height};
        if (n->native) m_tree.backend->set_native_content_size(*n->native, width, height);
    }
    void report_overflow(double, double, double) override {}

private:
    NativeTree& m_tree;
    NodeKey m_key;
    double m_x;
    double m_y;
    double m_width;
    double m_height;
};

bool moved(const LayoutFrame& a, const LayoutFrame& b)
{
    return std::abs(a.x - b.x) > kFrameTolerance || std::abs(a.y - b.y) > kFrameTolerance ||
           std::abs(a.width - b.width) > kFrameTolerance || std::abs(a.height - b.height) > kFrameTolerance;
}

}  // namespace

// Rounds to tenths, so nearly equal lengths share a cache entry: 12.34 gives 123 and 12.25 gives
// 123. NaN and negative lengths share the key of 0. A length too large for 64 bits gets the absent
// key, as converting it would be undefined.
std::uint64_t layout_cache_key(double length)
{
    if (std::isnan(length) || length < 0) return 0;
    const double scaled = std::round(length * 10);  // halves away from zero
    if (scaled >= 18446744073709551616.0) return kAbsentKey;
    return static_cast<std::uint64_t>(scaled);
}

std::uint64_t layout_cache_key(std::optional<double> length)
{
    return length ? layout_cache_key(*length) : kAbsentKey;
}

Size NativeTree::measure_node(NodeKey key, SizeProposal proposal)
{
    TreeNode* n = node(key);
    if (!n) return Size{};
    const std::uint64_t kw = layout_cache_key(proposal.width);
    const std::uint64_t kh = layout_cache_key(proposal.height);
    // The cache is consulted only while the node is not marked for measuring.
    if (!n->needs_measure) {
        for (const MeasureCacheEntry& e : n->measure_cache)
            if (e.key_width == kw && e.key_height == kh) return e.size;
    }
    // The behaviour and the child list are copied because measuring calls back into the tree. The
    // node is looked up again afterwards, since the earlier pointer may no longer be valid.
    const std::shared_ptr<LayoutBehaviour> behaviour = n->layout;
    const std::vector<NodeKey> children = n->children;
    Size result;
    if (behaviour) {
        TreeLayoutContext cx(*this, key, 0, 0, 0, 0);
        result = behaviour->measure(cx, children, proposal);
    }
    if (TreeNode* after = node(key)) {
        after->needs_measure = false;
        // Nothing is evicted one at a time: a fifth entry empties the cache and becomes its only
        // one.
        if (after->measure_cache.size() >= 4) after->measure_cache.clear();
        after->measure_cache.push_back(MeasureCacheEntry{kw, kh, result});
    }
    return result;
}

// Takes a frame relative to the given parent origin, stores the resulting placement on the node,
// and lets the node's behaviour place its children.
void NativeTree::arrange_node(NodeKey key, LayoutFrame frame, double parent_x, double parent_y, bool layout_root)
{
    TreeNode* n = node(key);
    if (!n) return;
    const double x = frame.x + parent_x;
    const double y = frame.y + parent_y;
    const LayoutFrame placed{x, y, frame.width, frame.height};
    // A native view starts a new coordinate space, while a node without one passes its own offset
    // down. A frame at (10, 20) under the origin (5, 5) gives children the origin (15, 25), or (0,
    // 0) if the node is native.
    const double child_x = n->native ? 0 : x;
    const double child_y = n->native ? 0 : y;
    // The layout root and covers do not get their native frame from here. Other native nodes get
    // it on their first placement or after a large enough move.
    if (n->native && !layout_root && n->kind != "zezi.cover" && (!n->frame || moved(*n->frame, placed))) {
        const XamlHandle view = *n->native;
        const std::string_view kind = n->kind;
        backend->set_native_frame(view, placed, effective_animation(key));
        if (kind == "zezi.canvas")
            dispatch_to_tree(node_key_to_u64(key), ev::Resized{frame.width, frame.height});
        // Setting the frame and dispatching the resize may have changed the tree, so the node is
        // looked up again before use.
        n = node(key);
        if (!n) return;
    }
    // Read before it is overwritten, because the list check below compares the old width with the
    // new one.
    const std::optional<LayoutFrame> previous = n->frame;
    n->frame = placed;
    if (n->kind == "zezi.list" && previous && std::abs(previous->width - placed.width) > kFrameTolerance) {
        if (auto it = lists.find(key); it != lists.end()) {
            // The row keys are collected first, so laying out a row may change the row table
            // without upsetting the loop.
            std::vector<std::uint64_t> rows;
            for (const auto& [row, entry] : it->second.rows) rows.push_back(row);
            for (const std::uint64_t row : rows) layout_list_row(key, row);
        }
        n = node(key);
        if (!n) return;
    }
    const std::shared_ptr<LayoutBehaviour> behaviour = n->layout;
    const std::vector<NodeKey> children = n->children;
    if (!behaviour) return;
    TreeLayoutContext cx(*this, key, child_x, child_y, frame.width, frame.height);
    // Children are placed in local coordinates starting at 0,0; the origin travels in the context
    // instead.
    behaviour->arrange(cx, children, LayoutFrame{0, 0, frame.width, frame.height});
}

std::optional<double> NativeTree::node_baseline(NodeKey key, double width, double height)
{
    TreeNode* n = node(key);
    if (!n) return std::nullopt;
    const std::uint64_t kw = layout_cache_key(width);
    const std::uint64_t kh = layout_cache_key(height);
    const BaselineCache& cache = n->baseline_cache;
    // State 1 holds a value, state 0 remembers that there is no baseline, and state 2 never
    // matches. A node marked for measuring skips the cache as well.
    if (!n->needs_measure && cache.state != 2 && cache.key_width == kw && cache.key_height == kh)
        return cache.state == 1 ? std::optional(cache.value) : std::nullopt;
    std::optional<double> result;
    // A native node without children is answered by the backend; one that has children goes
    // through its layout like other nodes.
    if (n->native && n->children.empty()) {
        result = backend->native_baseline(*n->native, n->kind, width, height);
    } else if (n->layout) {
        const std::shared_ptr<LayoutBehaviour> behaviour = n->layout;
        const std::vector<NodeKey> children = n->children;
        TreeLayoutContext cx(*this, key, 0, 0, 0, 0);
        result = behaviour->baseline(cx, children, width, height);
    }
    // Stores a missing baseline too, so that answer is not worked out again. The needs_measure
    // mark is left alone, as only measure_node clears it here.
    if (TreeNode* after = node(key))
        after->baseline_cache = BaselineCache{kw, kh, static_cast<std::uint8_t>(result ? 1 : 0), result.value_or(0)};
    return result;
}

}  // namespace zezi
