/*
 * Runs operations on tree nodes through a per-thread handler table, and supplies route, splitting
 * and measuring helpers. run_piece_op asks the tree for the node's kind, then uses the kind and
 * the operation name to find what register_piece_op stored. Route text is cut at its separators
 * before route_from_text converts the parts; the encoding functions do the reverse through
 * route_to_text, and route_join builds on them. The measuring functions return sizes in child
 * order.
 */
#include "zezi_core/piece_ops.hpp"

#include <map>
#include <string>
#include <utility>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/thread_state.hpp"

namespace zezi {

namespace {

struct PieceOpRegistry {
    BorrowCell<std::map<std::pair<std::string, std::string>, PieceOpHandler, std::less<>>> handlers;
};

PieceOpRegistry& registry() { return ThreadSlot<PieceOpRegistry>::get(); }

}  // namespace

void register_piece_op(std::string_view kind, std::string_view op, PieceOpHandler handler)
{
    // Declared outside the block so that a replaced handler is destroyed after the borrow ends and
    // its destructor may reach the registry again.
    PieceOpHandler previous;
    {
        auto handlers = registry().handlers.borrow_mut();
        PieceOpHandler& slot = (*handlers)[{std::string(kind), std::string(op)}];
        previous = std::exchange(slot, std::move(handler));
    }
}

// False means the node has no kind or no handler matches, and the completion goes uncalled. True
// says that a handler was called, not that the operation succeeded.
bool run_piece_op(NodeKey node, std::string_view op, PieceOpArg arg, PieceOpCompletion completion)
{
    const std::optional<std::string_view> kind = with_tree([&](UiTree& tree) { return tree.piece_kind(node); });
    if (!kind) return false;
    PieceOpHandler handler;
    {
        auto handlers = registry().handlers.borrow();
        auto it = handlers->find(std::pair{std::string(*kind), std::string(op)});
        if (it == handlers->end()) return false;
        // Copying the handler out ends the borrow before the call, so the handler may itself
        // register or run operations.
        handler = it->second;
    }
    (*handler)(node, arg, std::move(completion));
    return true;
}

std::expected<std::optional<std::string>, TreeUnavailable> node_label_text(std::uint64_t key)
{
    const std::optional<NodeKey> node = node_key_from_u64(key);
    // Nodes carry no binding text in this tree, so the description decides.
    std::optional<std::optional<std::string>> text = try_with_tree([&](UiTree& tree) -> std::optional<std::string> {
        // The key is tested in here so that an unavailable tree is reported as TreeUnavailable
        // even for an invalid key. With a tree, an invalid key, an unknown node and empty text all
        // give nullopt.
        if (!node) return std::nullopt;
        std::optional<NodeSnapshot> described = tree.describe_node(*node);
        if (!described || described->text.empty()) return std::nullopt;
        return std::move(described->text);
    });
    if (!text) return std::unexpected(TreeUnavailable{});
    return std::move(*text);
}

namespace {

// Calls `piece` for each non-empty piece of `text` between separators.
template <class F>
void for_each_piece(std::string_view text, char separator, F piece)
{
    // In "/a//b" the empty pieces at 0 and 3 are skipped and "a" and "b" are passed on. The last
    // end is the size, 5, so start becomes 6 and the loop stops.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) piece(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> route_path_segments(std::string_view path)
{
    std::vector<std::string> segments;
    // Splitting comes before conversion, so a slash that route_from_text might produce stays
    // inside its segment.
    for_each_piece(path, '/', [&](std::string_view piece) { segments.push_back(route_from_text(piece)); });
    return segments;
}

std::vector<std::pair<std::string, std::string>> route_query_pairs(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for_each_piece(query, '&', [&](std::string_view piece) {
        // Only the first equals sign divides: "a=b=c" splits into "a" and "b=c". A bare "flag"
        // gets an empty value, just as "flag=" does, and repeated keys are kept in order.
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(route_from_text(piece), std::string());
        } else {
            pairs.emplace_back(route_from_text(piece.substr(0, eq)), route_from_text(piece.substr(eq + 1)));
        }
    });
    return pairs;
}

std::vector<std::string> route_segments_encode(const std::vector<std::string>& segments)
{
    std::vector<std::string> out;
    out.reserve(segments.size());
    for (const std::string& segment : segments) out.push_back(route_to_text(segment));
    return out;
}

std::vector<std::string> route_query_pairs_encode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<std::string> out;
    out.reserve(pairs.size());
    for (const auto& [key, value] : pairs) out.push_back(route_to_text(key) + "=" + route_to_text(value));
    return out;
}

std::string route_join(const std::vector<std::string>& segments,
                       const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    const std::vector<std::string> encoded = route_segments_encode(segments);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i > 0) out += "/";
        out += encoded[i];
    }
    const std::vector<std::string> query = route_query_pairs_encode(pairs);
    for (std::size_t i = 0; i < query.size(); ++i) {
        // The question mark appears only when there is a pair, even if there are no segments.
        out += i == 0 ? "?" : "&";
        out += query[i];
    }
    return out;
}

std::vector<std::string_view> autodrive_split(std::string_view text, std::size_t limit)
{
    std::vector<std::string_view> pieces;
    if (limit == 0) return pieces;
    // One place is kept for the remainder, colons included: "a:b:c" with limit 2 gives "a" and
    // "b:c". Empty text gives one empty piece. The views point into the caller's text, which must
    // outlive them.
    while (pieces.size() + 1 < limit) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) break;
        pieces.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    pieces.push_back(text);
    return pieces;
}

std::vector<Size> measure_children_range(std::span<const NodeKey> children, std::span<const SizeProposal> proposals,
                                         std::size_t start, std::size_t end, LayoutContext& cx)
{
    std::vector<Size> sizes;
    // The same index picks child and proposal, so end must not exceed the length of either span.
    for (std::size_t i = start; i < end; ++i) sizes.push_back(cx.measure_child(children[i], proposals[i]));
    return sizes;
}

std::vector<Size> measure_children_ideal(std::span<const NodeKey> children, LayoutContext& cx)
{
    std::vector<Size> sizes;
    for (const NodeKey child : children) sizes.push_back(cx.measure_child(child, SizeProposal{}));
    return sizes;
}

std::vector<Size> measure_children_at_width(std::span<const NodeKey> children, double width, LayoutContext& cx)
{
    std::vector<Size> sizes;
    for (const NodeKey child : children) {
        // Only the height is taken from the measurement; the given width is reported even if the
        // child answers with another.
        sizes.push_back(Size{width, cx.measure_child(child, SizeProposal{width, std::nullopt}).height});
    }
    return sizes;
}

}  // namespace zezi
