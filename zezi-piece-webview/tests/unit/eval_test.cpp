// Script evaluation by request id: wrapping, reply parsing and delivery.
#include <any>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web_env.hpp"
#include "zezi_core/piece_ops.hpp"

namespace zezi_piece_webview::test {
namespace {

using duro_vereveza::signal_new;

// Follows a script evaluation from request to answer: the script is wrapped as a quoted string
// inside a try/catch function, the reply text is parsed into an EvalOutcome, and the request id
// picks the callback that receives it. The WebViewEval tests play the host themselves: they read
// the recorded calls, pass a handwritten reply to on_webview_eval and settle the environment
// before checking answers. Each runs through on_fresh_thread and expects ids counted from 1.
constexpr std::string_view kHead = "(function(){var v;try{v=eval(";

TEST(WrapEvalScript, QuotesTheScriptAsAJsonString)
{
    struct Case {
        const char* name;
        std::string script, quoted;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", "1+1", "\"1+1\""},
             {"controls", "a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
             {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
             {"other controls", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
             {"line separators", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
             {"other text stays", "\xc3\xa9\xe2\x80\xa6", "\"\xc3\xa9\xe2\x80\xa6\""},
         }) {
        SCOPED_TRACE(c.name);
        const std::string wrapped = wrap_eval_script(c.script);
        ASSERT_TRUE(wrapped.starts_with(kHead));
        EXPECT_EQ(wrapped.substr(kHead.size(), c.quoted.size()), c.quoted);
        // The catch branch answers with "0" and the 0x1f separator, the error form that
        // parse_eval_reply reads.
        EXPECT_TRUE(wrapped.substr(kHead.size() + c.quoted.size()).starts_with(");}catch(e){return \"0\\u001f\""));
        EXPECT_TRUE(wrapped.ends_with("String(e));}})()"));
    }
    // A script cut inside a line separator reads nothing past its end.
    const std::string separator = "\xe2\x80\xa8";
    EXPECT_EQ(wrap_eval_script(std::string_view(separator).substr(0, 2)).substr(kHead.size(), 4), "\"\xe2\x80\"");
}

TEST(ParseEvalReply, Table)
{
    struct Case {
        const char* name;
        std::string reply;
        EvalOutcome outcome;
    };
    using U = std::unexpected<std::string>;
    // The flag is one byte and the separator must come right after it, so "10\x1fx" is
    // undecodable. In an error, the next separator ends the name and later ones stay in the
    // message; with none, the name becomes "Error". Literals such as "0\x1f" "E" are split because
    // a hex escape would swallow the E as another digit.
    for (const Case& c : std::vector<Case>{
             {"success", "1\x1f{\"a\":1}", EvalOutcome("{\"a\":1}")},
             {"success of nothing", "1\x1f", EvalOutcome("")},
             {"error", "0\x1fTypeError\x1f" "bad", U("TypeError: bad")},
             {"error message keeps separators", "0\x1f" "E\x1fm\x1fn", U("E: m\x1fn")},
             {"empty name stays empty", "0\x1f\x1fm", U(": m")},
             {"no name", "0\x1fmessage", U("Error: message")},
             {"no separator", "1", U("undecodable reply: 1")},
             {"empty", "", U("undecodable reply: ")},
             {"separator later", "10\x1fx", U("undecodable reply: 10\x1fx")},
             {"other first byte", "2\x1fx", U("undecodable reply: 2\x1fx")},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_eval_reply(c.reply), c.outcome);
    }
}

TEST(WebViewEval, IdsStartAtOneAndEachReplyIsDeliveredExactlyOnce)
{
    on_fresh_thread([] {
        WebEnv env;
        const NodeKey node = env.build_settled("https://e.org/");
        std::vector<std::pair<int, EvalOutcome>> answers;
        webview_eval_op(node, "1+1", [&](EvalOutcome o) { answers.emplace_back(1, std::move(o)); });
        webview_eval_op(node, "nope(", [&](EvalOutcome o) { answers.emplace_back(2, std::move(o)); });
        env.settle();
        const std::string h = env.name_of(node);
        const std::vector<std::string> calls = env.host_calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].starts_with("webview_eval(" + h + ", 1, \"(function(){var v;try{v=eval(\\\"1+1\\\")"));
        EXPECT_TRUE(calls[1].starts_with("webview_eval(" + h + ", 2, "));

        // What the host calls with each reply (installed once per process).
        const ZeziXamlEvalFn eval = on_webview_eval;
        // The reply carries the node key as a plain number, which together with the id identifies
        // the request.
        const std::uint64_t ctx = zezi::node_key_to_u64(node);
        // Answering request 2 before request 1 shows that replies are matched by id, not by order
        // of asking.
        eval(ctx, 2, "0\x1fSyntaxError\x1funexpected end");
        eval(ctx, 1, "1\x1f" "2");
        eval(ctx, 1, "1\x1f" "3");  // already answered
        eval(ctx, 9, "1\x1f" "4");  // never asked
        env.settle();
        // Only two answers remain: the repeated reply for id 1 does not replace "2" with "3", and
        // id 9 has no callback to reach.
        EXPECT_EQ(answers, (std::vector<std::pair<int, EvalOutcome>>{
                               {2, std::unexpected<std::string>("SyntaxError: unexpected end")}, {1, EvalOutcome("2")}}));
    });
}

TEST(WebViewEval, ANodeThatLeftTheTreeIsAnsweredAtOnce)
{
    on_fresh_thread([] {
        WebEnv env;
        auto url = signal_new(std::string("https://e.org/"));
        const NodeKey node = env.build(webview_new(url));
        const NodeKey other = env.build(webview_new(url));
        env.settle();
        std::vector<EvalOutcome> answers;
        // Asked before the node went: the native side's late reply still arrives.
        webview_eval_op(other, "1", [&](EvalOutcome o) { answers.push_back(std::move(o)); });
        // Both nodes go together; they differ in that one already has a request waiting and the
        // other is asked only afterwards.
        zezi::with_tree([&](zezi::UiTree& tree) {
            tree.remove_node(node);
            tree.remove_node(other);
        });
        env.settle();
        // Drains the calls recorded so far, so that the emptiness check below concerns only the
        // request made after removal.
        env.host_calls();
        webview_eval_op(node, "1", [&](EvalOutcome o) { answers.push_back(std::move(o)); });
        EXPECT_TRUE(env.host_calls().empty());
        on_webview_eval(zezi::node_key_to_u64(other), 1, "0\x1f" "Error\x1fno result (page discarded)");
        env.settle();
        // The removed node's error comes first because it needs no reply from the host, although
        // the other request was made earlier.
        EXPECT_EQ(answers, (std::vector<EvalOutcome>{std::unexpected<std::string>("Error: no engine"),
                                                     std::unexpected<std::string>("Error: no result (page discarded)")}));
    });
}

TEST(WebViewEval, ThePieceOperationCarriesTheScriptAndAnswersThroughItsCompletion)
{
    on_fresh_thread([] {
        WebEnv env;
        const NodeKey node = env.build_settled("https://e.org/");
        const std::string script = "document.title";
        std::optional<std::any> result;
        // The operation receives the script by address, so the string has to stay alive while the
        // call reads it.
        EXPECT_TRUE(zezi::run_piece_op(node, kEvalOp, {reinterpret_cast<std::uintptr_t>(&script), 0},
                                       [&](std::any r) { result = std::move(r); }));
        env.settle();
        const std::vector<std::string> calls = env.host_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find("document.title"), std::string::npos);
        on_webview_eval(zezi::node_key_to_u64(node), 1, "1\x1f\"T\"");
        env.settle();
        ASSERT_TRUE(result.has_value());
        // any_cast throws unless the completion delivered exactly an EvalOutcome, so this checks
        // the type as well as the value.
        EXPECT_EQ(std::any_cast<EvalOutcome>(*result), EvalOutcome("\"T\""));
    });
}

}  // namespace
}  // namespace zezi_piece_webview::test
