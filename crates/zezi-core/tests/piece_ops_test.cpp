#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/piece_ops.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

constexpr const char* kWebView = "zezi.piece.webview";
constexpr const char* kEval = "zezi.webview.eval";

PieceOpHandler handler(std::function<void(NodeKey, PieceOpArg, PieceOpCompletion)> f)
{
    return std::make_shared<const std::function<void(NodeKey, PieceOpArg, PieceOpCompletion)>>(std::move(f));
}

TEST(PieceOps, ARegisteredOperationReachesItsHandlerWithKeyArgumentAndCompletion)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [web, vweb] = test::add_native(ft, ft.root, kWebView);
        std::vector<std::string> log;
        register_piece_op(kWebView, kEval, handler([&](NodeKey key, PieceOpArg arg, PieceOpCompletion done) {
            log.push_back(fmt::format("{}:{} {} {}", key.version, key.index, arg.a, arg.b));
            done(std::string("result"));
        }));
        std::any result;
        EXPECT_TRUE(run_piece_op(web, kEval, PieceOpArg{7, 8}, [&](std::any r) { result = std::move(r); }));
        EXPECT_EQ(log, (std::vector<std::string>{fmt::format("{}:{} 7 8", web.version, web.index)}));
        EXPECT_EQ(std::any_cast<std::string>(result), "result");
        (void)vweb;
    });
}

TEST(PieceOps, TheLaterRegistrationWinsAndTheEarlierIsReleased)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [web, vweb] = test::add_native(ft, ft.root, kWebView);
        std::vector<int> ran;
        PieceOpHandler first = handler([&](NodeKey, PieceOpArg, PieceOpCompletion) { ran.push_back(1); });
        register_piece_op(kWebView, kEval, first);
        EXPECT_EQ(first.use_count(), 2);
        register_piece_op(kWebView, kEval, handler([&](NodeKey, PieceOpArg, PieceOpCompletion) { ran.push_back(2); }));
        EXPECT_EQ(first.use_count(), 1);
        EXPECT_TRUE(run_piece_op(web, kEval, {}, [](std::any) {}));
        EXPECT_EQ(ran, (std::vector<int>{2}));
        (void)vweb;
    });
}

TEST(PieceOps, AnUnknownNodeOrOperationAnswersFalseAndDropsTheCompletion)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [web, vweb] = test::add_native(ft, ft.root, kWebView);
        auto [label, vlabel] = test::add_native(ft, ft.root, "zezi.label");
        int handled = 0;
        register_piece_op(kWebView, kEval, handler([&](NodeKey, PieceOpArg, PieceOpCompletion) { ++handled; }));
        with_tree([&](UiTree& t) { t.remove_node(web); });
        struct Case {
            const char* name;
            NodeKey node;
            const char* op;
        };
        const Case cases[] = {
            {"removed node", web, kEval},
            {"not a web view", label, kEval},
            {"unknown operation", label, "zezi.webview.reload"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto token = std::make_shared<int>(0);
            bool completed = false;
            EXPECT_FALSE(run_piece_op(c.node, c.op, {}, [&, token](std::any) { completed = true; }));
            EXPECT_FALSE(completed);
            EXPECT_EQ(token.use_count(), 1);  // dropped, not kept
        }
        EXPECT_EQ(handled, 0);
        (void)vweb, (void)vlabel;
    });
}

TEST(PieceOps, WithoutATreeTheKindQueryStopsTheProgram)
{
    on_fresh_thread([] {
        try {
            run_piece_op(NodeKey{1, 1}, kEval, {}, [](std::any) {});
            ADD_FAILURE() << "no stop";
        } catch (const Panic& p) {
            EXPECT_STREQ(p.what(), "zezi: no tree installed on this thread");
        }
    });
}

}  // namespace
}  // namespace zezi
