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
#include <memory>
#include <string_view>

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

}  // namespace zezi
