/*
 * Runs scripts in a web view and matches each later reply to the caller waiting for it.
 * webview_eval_op wraps the script, files the callback under a new id and sends the command to the
 * node; the reply comes back with that id to deliver_eval_result, which parses it and calls the
 * callback. The table of waiting requests is per thread, so a reply must be delivered on the
 * thread that made the request.
 */
#include "zezi_piece_webview/eval.hpp"

#include <any>
#include <map>
#include <memory>
#include <utility>

#include "zezi_core/lib.hpp"
#include "zezi_core/piece_ops.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace zezi_piece_webview {
namespace {

constexpr char kSep = '\x1f';

struct PendingEvals {
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, EvalReply> pending;
};

PendingEvals& pending_evals()
{
    thread_local PendingEvals evals;
    return evals;
}

// The wrapper reports a value as "1", a separator and its JSON, and an error as "0", its name and
// its message. A value with no JSON form, such as undefined, becomes null; one that stringify
// throws on, such as a cyclic object, reaches the second catch.
constexpr std::string_view kWrapHead = "(function(){var v;try{v=eval(";
constexpr std::string_view kWrapTail =
    ");}catch(e){return \"0\\u001f\"+((e&&e.name)||\"Error\")+\"\\u001f\"+((e&&e.message)||String(e));}"
    "try{var s=JSON.stringify(v);return \"1\\u001f\"+(s===undefined?\"null\":s);}"
    "catch(e){return \"0\\u001f\"+((e&&e.name)||\"TypeError\")+\"\\u001f\"+((e&&e.message)||String(e));}})()";

}  // namespace

// The script becomes a string literal given to eval, so that a syntax error in it is caught by the
// wrapper's try instead of breaking the whole text.
std::string wrap_eval_script(std::string_view script)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kWrapHead);
    out += '"';
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto c = static_cast<unsigned char>(script[i]);
        switch (c) {
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        // U+2028 and U+2029 end a line in older script engines.
        if (c == 0xE2 && i + 2 < script.size() && static_cast<unsigned char>(script[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(script[i + 2]) == 0xA8 || static_cast<unsigned char>(script[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(script[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    out += kWrapTail;
    return out;
}

// Writing | for the separator, 1|42 gives 42 and 0|TypeError|bad gives the error "TypeError: bad".
// Separators after the second stay in the message.
EvalOutcome parse_eval_reply(std::string_view reply)
{
    const std::size_t sep = reply.find(kSep);
    if (sep == 1 && reply[0] == '1') return std::string(reply.substr(2));
    if (sep == 1 && reply[0] == '0') {
        const std::string_view rest = reply.substr(2);
        const std::size_t second = rest.find(kSep);
        if (second == std::string_view::npos) return std::unexpected("Error: " + std::string(rest));
        return std::unexpected(std::string(rest.substr(0, second)) + ": " + std::string(rest.substr(second + 1)));
    }
    return std::unexpected("undecodable reply: " + std::string(reply));
}

void deliver_eval_result(std::uint64_t id, std::string_view reply)
{
    auto& table = pending_evals().pending;
    const auto it = table.find(id);
    if (it == table.end()) return;
    // Taken out and erased before the call, so that a second reply for this id finds nothing and
    // the callback may start a new evaluation.
    EvalReply answer = std::move(it->second);
    table.erase(it);
    answer(parse_eval_reply(reply));
}

void webview_eval_op(zezi::NodeKey node, std::string_view script, EvalReply reply)
{
    PendingEvals& evals = pending_evals();
    const std::uint64_t id = evals.next_id++;
    std::string wrapped = wrap_eval_script(script);
    // Filed before the command goes out, so that a reply arriving during set_property finds its
    // request.
    evals.pending.insert_or_assign(id, std::move(reply));
    bool sent = false;
    zezi::with_tree([&](zezi::UiTree& tree) {
        if (!tree.contains_node(node)) return;
        tree.set_property(node, std::make_unique<WebCommand>(WebCommand::Eval{std::move(wrapped), id}), false);
        sent = true;
    });
    // A node that left the tree has no view to answer: answer here.
    if (!sent) deliver_eval_result(id, make_eval_error("no engine"));
}

void register_eval_op()
{
    zezi::register_piece_op(
        kWebViewKind, kEvalOp,
        std::make_shared<const std::function<void(zezi::NodeKey, zezi::PieceOpArg, zezi::PieceOpCompletion)>>(
            [](zezi::NodeKey node, zezi::PieceOpArg arg, zezi::PieceOpCompletion completion) {
                // arg.a carries the address of a std::string that must live until this call
                // returns; wrapping copies it. Null counts as an empty script.
                const auto* script = reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(arg.a));
                webview_eval_op(node, script ? std::string_view(*script) : std::string_view(),
                                [done = std::move(completion)](EvalOutcome outcome) mutable {
                                    done(std::any(std::move(outcome)));
                                });
            }));
}

}  // namespace zezi_piece_webview
