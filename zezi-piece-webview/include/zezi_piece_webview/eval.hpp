#pragma once
// Script evaluation in a web view node, matched to its answer by a request id.
//
//   webview_eval_op(node, "document.title", [](EvalOutcome o) { ... });
//
// The script runs wrapped (`wrap_eval_script`) so that the page answers with one
// reply text: "1" 0x1F JSON, or "0" 0x1F name 0x1F message. Each request is
// answered exactly once: a node that is not (or no longer) in the tree answers at
// once with "Error: no engine". Request ids are per thread and start at 1.
//
// Through the piece-operation registry ("zezi.webview.eval"), the argument's first
// word is the address of the script as a `const std::string`, valid during the
// call; the completion receives an `EvalOutcome` in its `std::any`.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "zezi_core/types.hpp"
#include "zezi_piece_webview/eval_reply.hpp"

namespace zezi_piece_webview {

// Success: the JSON text of the script's value. Failure: "name: message".
using EvalOutcome = std::expected<std::string, std::string>;
using EvalReply = std::move_only_function<void(EvalOutcome)>;

inline constexpr const char* kEvalOp = "zezi.webview.eval";

// The script as a JSON string literal between the fixed wrapper texts.
std::string wrap_eval_script(std::string_view script);
// The outcome a reply text stands for ("undecodable reply: ..." when malformed).
EvalOutcome parse_eval_reply(std::string_view reply);

void webview_eval_op(zezi::NodeKey node, std::string_view script, EvalReply reply);
// Hands a reply text to the pending request `id`; nothing when none is pending.
void deliver_eval_result(std::uint64_t id, std::string_view reply);
// Registers `webview_eval_op` as the kind's piece operation.
void register_eval_op();

}  // namespace zezi_piece_webview
