#pragma once
// Piece operations: named commands an optional piece offers on its nodes, for
// callers that hold only a node key. The piece registers a handler under (piece
// kind, operation name); `run_piece_op` finds the node's kind through the tree and
// hands the request to the handler.
//
//   register_piece_op("zezi.piece.webview", "zezi.webview.eval", handler);
//   bool reached = run_piece_op(node, "zezi.webview.eval", {script_id, 0}, std::move(done));
//
// An unknown node or operation answers false and drops the completion uncalled.
// UI thread only; the registry is per thread.

#include <any>
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

// The caller's argument: two words whose meaning the operation defines.
struct PieceOpArg {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};
using PieceOpCompletion = std::move_only_function<void(std::any result)>;
using PieceOpHandler = std::shared_ptr<const std::function<void(NodeKey, PieceOpArg, PieceOpCompletion)>>;

// Replaces (and releases) a handler registered earlier under the same pair.
void register_piece_op(std::string_view kind, std::string_view op, PieceOpHandler handler);
bool run_piece_op(NodeKey node, std::string_view op, PieceOpArg arg, PieceOpCompletion completion);

// The action recorder's label of a node (its 64-bit key form): the node's
// description text, none when it has none, or `TreeUnavailable` when the tree is
// busy or not installed (never a failure).
struct TreeUnavailable {
    friend bool operator==(const TreeUnavailable&, const TreeUnavailable&) = default;
};
std::expected<std::optional<std::string>, TreeUnavailable> node_label_text(std::uint64_t key);

// Route texts with queries. A path splits at every "/" and a query at every "&"
// (empty pieces skipped), each piece decoded with `route_from_text`; a query
// piece splits at its first "=" (none: an empty value). The encoders escape with
// `route_to_text`, so printed separators are the only ones a parser finds.
std::vector<std::string> route_path_segments(std::string_view path);
std::vector<std::pair<std::string, std::string>> route_query_pairs(std::string_view query);
std::vector<std::string> route_segments_encode(const std::vector<std::string>& segments);
// "key=value" per pair; the "=" also when either side is empty.
std::vector<std::string> route_query_pairs_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Segments joined with "/", then "?" and the pairs joined with "&" when there are any.
std::string route_join(const std::vector<std::string>& segments,
                       const std::vector<std::pair<std::string, std::string>>& pairs);

// The text split at ":" into at most `limit` pieces; the last keeps further ":".
std::vector<std::string_view> autodrive_split(std::string_view text, std::size_t limit);

class LayoutContext;
// Each child of [start, end) measured under its proposal, in order.
std::vector<Size> measure_children_range(std::span<const NodeKey> children, std::span<const SizeProposal> proposals,
                                         std::size_t start, std::size_t end, LayoutContext& cx);
// Each child measured with width and height open.
std::vector<Size> measure_children_ideal(std::span<const NodeKey> children, LayoutContext& cx);
// Each child measured at `width` (height open); recorded as (width, measured height).
std::vector<Size> measure_children_at_width(std::span<const NodeKey> children, double width, LayoutContext& cx);

}  // namespace zezi
