/*
 * Checks the operations that can be registered for a kind of piece, together with helpers for
 * label texts, routes, split commands and child measuring. An operation is registered under a kind
 * and a name; running it takes a node key, asks the thread's tree for the node's kind and then
 * looks up the handler. Tests that involve nodes therefore run on a fresh thread with a recording
 * tree, while the route, split and measuring tests need no tree at all.
 */
#include <gtest/gtest.h>

#include "tree_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/piece_ops.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

constexpr const char* kWebView = "zezi.piece.webview";
constexpr const char* kEval = "zezi.webview.eval";

// Wraps a callable in the shared pointer type the registry takes, which also lets a test count its
// owners.
PieceOpHandler handler(std::function<void(NodeKey, PieceOpArg, PieceOpCompletion)> f)
{
    return std::make_shared<const std::function<void(NodeKey, PieceOpArg, PieceOpCompletion)>>(std::move(f));
}

// Both the log and the result are checked straight after the call, so the handler and its
// completion have to run before run_piece_op returns.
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
        // One owner is the local variable, the other the registry. When the second registration
        // replaces the entry, the count must drop to 1.
        EXPECT_EQ(first.use_count(), 2);
        register_piece_op(kWebView, kEval, handler([&](NodeKey, PieceOpArg, PieceOpCompletion) { ran.push_back(2); }));
        EXPECT_EQ(first.use_count(), 1);
        // True means that a handler was found and called. Neither handler here invokes its
        // completion, and the answer is still true.
        EXPECT_TRUE(run_piece_op(web, kEval, {}, [](std::any) {}));
        EXPECT_EQ(ran, (std::vector<int>{2}));
        (void)vweb;
    });
}

// Failure is reported by the return value alone: the completion is neither called nor kept for
// later.
TEST(PieceOps, AnUnknownNodeOrOperationAnswersFalseAndDropsTheCompletion)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [web, vweb] = test::add_native(ft, ft.root, kWebView);
        auto [label, vlabel] = test::add_native(ft, ft.root, "zezi.label");
        int handled = 0;
        register_piece_op(kWebView, kEval, handler([&](NodeKey, PieceOpArg, PieceOpCompletion) { ++handled; }));
        // The registration stays in place, so the refusal in the first row comes from the removed
        // node and not from a lost handler.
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
            // The closure holds a copy of token. If the callback were stored anywhere, the count
            // would still be above 1 after the call.
            EXPECT_FALSE(run_piece_op(c.node, c.op, {}, [&, token](std::any) { completed = true; }));
            EXPECT_FALSE(completed);
            EXPECT_EQ(token.use_count(), 1);  // dropped, not kept
        }
        EXPECT_EQ(handled, 0);
        (void)vweb, (void)vlabel;
    });
}

// No tree is installed on purpose. The missing tree raises a Panic instead of giving the false
// that an unknown node gets.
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

// Separates two kinds of "no text": an empty optional when the tree can be asked but has no label
// to give, and TreeUnavailable when it cannot be asked.
TEST(PieceOps, NodeLabelTextIsTheDescriptionOrNoneOrTheTreeIsUnavailable)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const test::LabelProps props("Refresh");
        const NodeKey labelled = with_tree([&](UiTree& t) {
            const NodeKey key = t.create_node("zezi.label", &props, std::make_shared<NativeLayout>(), {}, true, false, {});
            t.attach_child(ft.root, key);
            return key;
        });
        const NodeKey plain = test::add_layout(ft.root);
        using Label = std::expected<std::optional<std::string>, TreeUnavailable>;
        EXPECT_EQ(node_label_text(node_key_to_u64(labelled)), Label(std::string("Refresh")));
        EXPECT_EQ(node_label_text(node_key_to_u64(plain)), Label(std::nullopt));
        EXPECT_EQ(node_label_text(kNoTarget), Label(std::nullopt));
        with_tree([&](UiTree&) {
            // The enclosing with_tree already holds the tree, so the nested query must answer with
            // an error instead of entering it again.
            EXPECT_EQ(node_label_text(node_key_to_u64(labelled)), std::unexpected(TreeUnavailable{}));
        });
    });
    // A thread without a tree gives the same error here, whereas run_piece_op panics.
    on_fresh_thread([] { EXPECT_EQ(node_label_text(1), std::unexpected(TreeUnavailable{})); });
}

// Empty path segments and empty query pieces are dropped, and a pair is split at its first "=", so
// "k=a=b" gives k and "a=b". Encoding turns separators inside a text into escapes, such as "&"
// into %26, so that they cannot be taken for real ones.
TEST(PieceOps, RoutePathsAndQueries)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    using Texts = std::vector<std::string>;
    EXPECT_EQ(route_path_segments("/a//b/"), (Texts{"a", "b"}));
    EXPECT_TRUE(route_path_segments("").empty());
    EXPECT_EQ(route_query_pairs("x=1&&y"), (Pairs{{"x", "1"}, {"y", ""}}));
    EXPECT_EQ(route_query_pairs("k=a=b"), (Pairs{{"k", "a=b"}}));
    EXPECT_EQ(route_query_pairs_encode({{"k", ""}, {"a&b", "x=y"}}), (Texts{"k=", "a%26b=x%3Dy"}));
    EXPECT_EQ(route_query_pairs_encode({{"", ""}}), (Texts{"="}));
    EXPECT_TRUE(route_query_pairs_encode({}).empty());
    EXPECT_EQ(route_join({"feeds", "a/b"}, {}), "feeds/a%2Fb");

    // Chosen to break a careless round trip: separators and a percent sign inside values, an empty
    // key, an empty value and non-ASCII text.
    const Pairs cases[] = {
        {{"q", "a=b&c"}, {"path", "/x?y"}, {"pct", "100%"}},
        {{"", "v"}, {"k", ""}},
        {{"é", "ü"}},
    };
    for (const Pairs& pairs : cases) {
        SCOPED_TRACE(route_join({"s"}, pairs));
        const std::string printed = route_join({"s", "t/u"}, pairs);
        const std::size_t q = printed.find('?');
        ASSERT_NE(q, std::string::npos);
        // "t/u" has to return as one segment, which works only if the path is split before the
        // escapes are decoded.
        EXPECT_EQ(route_path_segments(std::string_view(printed).substr(0, q)), (Texts{"s", "t/u"}));
        EXPECT_EQ(route_query_pairs(std::string_view(printed).substr(q + 1)), pairs);
    }
    // A piece read without "=" is printed back with one.
    EXPECT_EQ(route_join({}, route_query_pairs("flag")), "?flag=");
}

// The limit is the largest number of pieces. With 3, at most two colons are cut, so
// "search:type:a:b" ends in "a:b"; with 1 nothing is cut. Empty pieces are kept, and an empty text
// gives one empty piece.
TEST(PieceOps, AutodriveSplitKeepsFurtherColonsInTheLastPiece)
{
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"search:type:a:b", 3, {"search", "type", "a:b"}},
        {"shot:/tmp/x.png", 3, {"shot", "/tmp/x.png"}},
        {"plain", 3, {"plain"}},
        {"", 3, {""}},
        {"a::", 3, {"a", "", ""}},
        {"a:b", 1, {"a:b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autodrive_split(c.text, c.limit), c.pieces);
    }
}

// Measures every child as (index * 10, proposed width or 1) and logs the proposals.
class ProposalLog final : public LayoutContext {
public:
    std::vector<std::string> log;
    Size measure_child(NodeKey child, SizeProposal p) override
    {
        log.push_back(fmt::format("{} {} {}", child.index, p.width ? fmt::format("{}", *p.width) : "-",
                                  p.height ? fmt::format("{}", *p.height) : "-"));
        // The height repeats the proposed width, so the returned size reveals which proposal
        // reached the child.
        return Size{child.index * 10.0, p.width.value_or(1)};
    }
    // The remaining overrides only make the class complete; they record nothing and give neutral
    // answers.
    void arrange_child(NodeKey, LayoutFrame) override {}
    void arrange_child_unmirrored(NodeKey, LayoutFrame) override {}
    LayoutHints child_hints(NodeKey) override { return {}; }
    std::vector<NodeKey> child_children(NodeKey) override { return {}; }
    Size measure_native(SizeProposal) override { return {}; }
    std::optional<double> child_baseline(NodeKey, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override {}
    void report_overflow(double, double, double) override {}
};

TEST(PieceOps, ChildMeasuring)
{
    const std::vector<NodeKey> children{{1, 1}, {1, 2}, {1, 3}};
    const std::vector<SizeProposal> proposals{{5.0, std::nullopt}, {std::nullopt, 7.0}, {}};
    ProposalLog cx;
    EXPECT_TRUE(measure_children_range(children, proposals, 1, 1, cx).empty());
    // The range is half open and pairs children with proposals by position. Child 1 gets width 5
    // and gives 10 by 5; child 2 has no width and gives 20 by 1.
    EXPECT_EQ(measure_children_range(children, proposals, 0, 2, cx), (std::vector<Size>{{10, 5}, {20, 1}}));
    EXPECT_EQ(measure_children_ideal(children, cx), (std::vector<Size>{{10, 1}, {20, 1}, {30, 1}}));
    // The fixed width replaces the measured one: child 1 measures 10 by 40 but is returned as 40
    // by 40.
    EXPECT_EQ(measure_children_at_width(children, 40, cx), (std::vector<Size>{{40, 40}, {40, 40}, {40, 40}}));
    // Eight entries, 2 + 3 + 3, show that each child was measured once per call and in order, and
    // that the empty range measured nothing.
    EXPECT_EQ(cx.log, (std::vector<std::string>{"1 5 -", "2 - 7", "1 - -", "2 - -", "3 - -", "1 40 -", "2 40 -",
                                                "3 40 -"}));
}

}  // namespace
}  // namespace zezi
