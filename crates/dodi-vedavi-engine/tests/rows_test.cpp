// The executor's operations on list and outline rows, the web view, the menu bar
// and the toolbar, on the headless tree.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine_support.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/piece_ops.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/tree_driver.hpp"

namespace dodi_vedavi_engine::test {
namespace {

namespace ev = zezi::ev;

// Wraps a callable for the sources below, which hold their functions behind shared pointers. A
// lambda doesn't let the compiler deduce F, so callers spell the signature out, as in
// shared_fn<bool(std::uint64_t)>.
template <class F>
zezi::Shared<F> shared_fn(std::function<F> f)
{
    return std::make_shared<const std::function<F>>(std::move(f));
}

// The arguments of one move that reached the outline. An empty parent or index means the step left
// that field out, which is not the same as index 0. The defaulted comparison lets a test check the
// whole history as one vector.
struct MoveCall {
    std::uint64_t row;
    std::optional<std::uint64_t> parent;
    std::optional<std::uint64_t> index;
    friend bool operator==(const MoveCall&, const MoveCall&) = default;
};

// An outline at "tree" whose rows "r1", "r2" are rows 1 and 2; "fixed" has the
// same rows but cannot move them.
struct Outlines {
    // Filled by the move handler alone, so a move the guard or a lookup refuses leaves no entry
    // here.
    std::vector<MoveCall> moves;
    zezi::NodeKey tree;

    // The move handler registered here captures this, so the object must stay where it was built
    // and live for as long as moves can run. Each test declares it as a local right after the
    // environment.
    explicit Outlines(EngineEnv& env)
    {
        tree = env.element("tree");
        const zezi::NodeKey fixed = env.element("fixed");
        env.element("plain");
        zezi::OutlineSource source;
        // Turns the row text of a step into the numeric handle that events and moves carry. Texts
        // other than "r1" and "r2" give nullopt, which the steps report as a missing row.
        source.row_id_of_text = std::make_shared<const std::function<std::optional<std::uint64_t>(const std::string&)>>(
            [](const std::string& text) -> std::optional<std::uint64_t> {
                if (text == "r1") return 1;
                if (text == "r2") return 2;
                return std::nullopt;
            });
        // "fixed" is registered while source.move is still unset, and that is what makes it
        // immovable. Setting the move pair first would let both outlines move. The source is not
        // moved from here because "tree" needs it again.
        zezi::with_tree([&](zezi::UiTree& t) { t.register_tree(fixed, source); });
        // The first function is the guard and the second does the move. The guard refuses row 2
        // whatever the target, but it ignores the parent, so row 2 can still receive other rows.
        source.move = zezi::MovePair{
            shared_fn<bool(std::uint64_t, std::optional<std::uint64_t>, std::optional<std::uint64_t>)>(
                [](std::uint64_t row, auto, auto) { return row != 2; }),
            shared_fn<void(std::uint64_t, std::optional<std::uint64_t>, std::optional<std::uint64_t>)>(
                [this](std::uint64_t row, std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index) {
                    moves.push_back({row, parent, index});
                })};
        zezi::with_tree([&](zezi::UiTree& t) { t.register_tree(tree, std::move(source)); });
    }
};

// Expanding goes through the source's text lookup, then sends an event to the outline's node. A
// node without an outline is a final failure, while an unknown row may be retried.
TEST(Rows, ExpandSendsTheRowHandleOfAKnownRow)
{
    on_fresh_thread([] {
        EngineEnv env;
        Outlines outlines(env);
        EXPECT_EQ(env.run(R"({"op":"expand","id":"plain","row":"r1"})"),
                  fail("expand \"plain\": no tree at this node", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"expand","id":"tree","row":"r9"})"),
                  fail("expand \"tree\": no row \"r9\"", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"expand","id":"tree","row":"r2"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"expand","id":"tree","row":"r1","expanded":false})"), reply_ok());
        // The second number is the expanded state: the step for "r2" leaves the field out and gets
        // 1, and the step for "r1" says false and gets 0. The two refused steps add no event.
        EXPECT_EQ(env.events(outlines.tree), (Events{ev::RowExpanded{2, 1}, ev::RowExpanded{1, 0}}));
    });
}

// Both the moved row and the parent are given as text and resolved before the source is asked to
// move anything. A row or parent that isn't found is retryable; a missing outline, an immovable
// one and a refusal by the guard are final.
TEST(Rows, TreeMoveLooksUpBothRowsAndReportsTheOutlinesRefusal)
{
    on_fresh_thread([] {
        EngineEnv env;
        Outlines outlines(env);
        env.expect_replies({
            {R"({"op":"tree_move","id":"plain","row":"r1"})", fail("tree_move \"plain\": no tree at this node", Retry::No)},
            {R"({"op":"tree_move","id":"tree","row":"r7"})", fail("tree_move \"tree\": no row \"r7\"", Retry::Yes)},
            {R"({"op":"tree_move","id":"tree","row":"r1","parent":"r8"})",
             fail("tree_move \"tree\": no parent row \"r8\"", Retry::Yes)},
            {R"({"op":"tree_move","id":"fixed","row":"r1"})",
             fail("tree_move \"fixed\" \"r1\": tree is not movable", Retry::No)},
            {R"({"op":"tree_move","id":"tree","row":"r2"})",
             fail("tree_move \"tree\" \"r2\": move denied by the guard", Retry::No)},
            {R"({"op":"tree_move","id":"tree","row":"r1","parent":"r2","index":0})", reply_ok()},
            {R"({"op":"tree_move","id":"tree","row":"r1"})", reply_ok()},
        });
        // Just the two accepted steps arrive. The first has "r2" resolved to parent 2 and keeps
        // its index 0; the second names neither parent nor index and passes both on as empty.
        EXPECT_EQ(outlines.moves, (std::vector<MoveCall>{{1, 2, 0}, {1, std::nullopt, std::nullopt}}));
    });
}

// A list at "list" with three rows that can be deleted (not row 1) and swiped
// (leading: Pin; trailing: Archive, Delete).
struct Lists {
    // One log for deletes and swipes, so a test also sees the order in which they ran. The
    // handlers capture this, so the object must not be moved or destroyed while steps can run.
    std::vector<std::string> done;

    explicit Lists(EngineEnv& env)
    {
        env.element("plain");
        const zezi::NodeKey list = env.element("list");
        zezi::ListSource source;
        // Three rows make 0 to 2 the valid indexes, so row 3 in the test is the first one out of
        // bounds.
        source.row_count = std::make_shared<const std::function<std::uint64_t()>>([] { return std::uint64_t{3}; });
        source.remove = zezi::DeletePair{shared_fn<bool(std::uint64_t)>([](std::uint64_t row) { return row != 1; }),
                                         shared_fn<void(std::uint64_t)>([this](std::uint64_t row) {
                                             done.push_back("delete " + std::to_string(row));
                                         })};
        // The offer depends on the edge, not on the row: edge 0 has one action and any other edge
        // has two. The handler then gets the position within that offer, so action 1 on the
        // trailing edge is Delete.
        source.swipe = zezi::SwipePair{
            shared_fn<std::vector<zezi::SwipeAction>(std::uint64_t, std::uint8_t)>(
                [](std::uint64_t, std::uint8_t edge) {
                    if (edge == 0) return std::vector<zezi::SwipeAction>{{"Pin"}};
                    return std::vector<zezi::SwipeAction>{{"Archive"}, {"Delete"}};
                }),
            shared_fn<void(std::uint64_t, std::uint8_t, std::uint64_t)>(
                [this](std::uint64_t row, std::uint8_t edge, std::uint64_t action) {
                    done.push_back(fmt::format("swipe {} {} {}", row, edge, action));
                })};
        zezi::list_register_source(list, std::move(source));
    }
};

// Covers the checks made before a row is touched: the edge name, the list itself, the row's
// bounds, the guard, the action's position and its label. All these refusals are final, unlike a
// missing outline row.
TEST(Rows, DeleteAndSwipeRowsReportTheListsRefusals)
{
    on_fresh_thread([] {
        EngineEnv env;
        Lists lists(env);
        // The swipe steps also show the defaults. Without an edge the trailing offer is used, so
        // action 2 is past its two entries; without an action the first one runs. A label is
        // compared with the offered title, and a mismatch stops the step before anything is
        // pressed.
        env.expect_replies({
            {R"({"op":"delete_row","id":"plain","row":0})", fail("delete_row \"plain\" 0: no list at this node", Retry::No)},
            {R"({"op":"delete_row","id":"list","row":3})", fail("delete_row \"list\" 3: row index out of bounds", Retry::No)},
            {R"({"op":"delete_row","id":"list","row":1})",
             fail("delete_row \"list\" 1: delete denied by the guard", Retry::No)},
            {R"({"op":"delete_row","id":"list","row":2})", reply_ok()},
            {R"({"op":"swipe_row","id":"list","row":0,"edge":"left"})",
             fail("swipe_row \"list\": edge \"left\" (leading|trailing)", Retry::No)},
            {R"({"op":"swipe_row","id":"plain","row":0})", fail("swipe_row \"plain\" 0: no list at this node", Retry::No)},
            {R"({"op":"swipe_row","id":"list","row":0,"action":2})",
             fail("swipe_row \"list\" 0: no such action in this row's offer", Retry::No)},
            {R"({"op":"swipe_row","id":"list","row":0,"action":1,"label":"Archive"})",
             fail("swipe_row \"list\" 0: the offer holds Delete, expected Archive — not pressed", Retry::No)},
            {R"({"op":"swipe_row","id":"list","row":0,"action":1,"label":"Delete"})", reply_ok()},
            {R"({"op":"swipe_row","id":"list","row":2,"edge":"leading"})", reply_ok()},
        });
        // "swipe 0 1 1" is row 0, trailing edge, Delete, and "swipe 2 0 0" is row 2, leading edge,
        // Pin. The swipe with the wrong label is absent.
        EXPECT_EQ(lists.done, (std::vector<std::string>{"delete 2", "swipe 0 1 1", "swipe 2 0 0"}));
    });
}

using EvalOutcome = std::expected<std::string, std::string>;

// "page" evaluates scripts through a fake web view: each request waits in
// `requests` until the test completes it.
struct FakeWebView {
    // Each entry pairs the script with the completion that will deliver its result. Nothing is
    // answered until a test calls complete(), so a test decides how long an evaluation stays
    // pending.
    std::vector<std::pair<std::string, zezi::PieceOpCompletion>> requests;

    explicit FakeWebView(EngineEnv& env)
    {
        env.element("page");
        // The evaluator is registered for the "test.leaf" kind, so a node of another kind, such as
        // the "test.button" made in a later test, has none.
        zezi::register_piece_op(
            "test.leaf", "zezi.webview.eval",
            std::make_shared<const std::function<void(zezi::NodeKey, zezi::PieceOpArg, zezi::PieceOpCompletion)>>(
                [this](zezi::NodeKey, zezi::PieceOpArg arg, zezi::PieceOpCompletion done) {
                    // The argument carries the script as an untyped pointer to a std::string. The
                    // text is copied into the entry, so the test can read it after this call has
                    // returned.
                    requests.emplace_back(*reinterpret_cast<const std::string*>(arg.a), std::move(done));
                }));
    }
    // The std::any must hold exactly an EvalOutcome, because a cast out of it matches the stored
    // type and nothing convertible. Taking the parameter as EvalOutcome turns a plain literal into
    // that type first. The completion is consumed, so complete an index once; a missing index
    // throws.
    void complete(std::size_t i, EvalOutcome outcome) { std::move(requests.at(i).second)(std::any(std::move(outcome))); }
};

// A script's result comes later than the step that asks for it, so the same step is run
// repeatedly: one run sends the script, later runs poll, and a run after completion judges the
// result.
TEST(WebEval, StartsOnTheFirstAttemptAndCollectsOnALaterOne)
{
    on_fresh_thread([] {
        EngineEnv env;
        FakeWebView web(env);
        const std::string_view step = R"({"op":"web_eval","id":"page","script":"s","text":"ok","contains":"k"})";
        const Reply awaiting = fail("web_eval \"page\": awaiting the engine", Retry::Yes);
        EXPECT_EQ(env.run(step), awaiting);
        EXPECT_EQ(env.run(step), awaiting);
        // Two runs but one request: the second attempt found the pending evaluation instead of
        // sending the script again.
        ASSERT_EQ(web.requests.size(), 1u);
        EXPECT_EQ(web.requests[0].first, "s");
        // Results arrive as JSON text, so a string has its quotes here. The step's text "ok" is
        // compared with the decoded string, and its "k" must be contained as well.
        web.complete(0, "\"ok\"");
        EXPECT_EQ(env.run(step), reply_ok());
        // The outcome was taken: the next attempt evaluates again.
        EXPECT_EQ(env.run(step), awaiting);
        EXPECT_EQ(web.requests.size(), 2u);
    });
}

TEST(WebEval, ComparesTheResultAndReportsFailures)
{
    on_fresh_thread([] {
        EngineEnv env;
        FakeWebView web(env);
        // A string result loses its JSON quotes before it is compared or shown, while a number or
        // an object is compared as its JSON text. In the case of script "x" the contains check
        // would pass, yet the differing text still fails the step. An evaluation error is passed
        // on as the message.
        const struct {
            std::string_view step;
            EvalOutcome outcome;
            Reply reply;
        } cases[] = {
            {R"({"op":"web_eval","id":"page","script":"n","text":"42"})", "42", reply_ok()},
            {R"({"op":"web_eval","id":"page","script":"o","text":"{\"a\":1}"})", "{\"a\":1}", reply_ok()},
            {R"({"op":"web_eval","id":"page","script":"x","contains":"x","text":"y"})", "\"xy\"",
             fail("web_eval \"page\": result \"xy\", expected \"y\"", Retry::Yes)},
            {R"({"op":"web_eval","id":"page","script":"z","contains":"q"})", "\"xy\"",
             fail("web_eval \"page\": result \"xy\" does not contain \"q\"", Retry::Yes)},
            {R"({"op":"web_eval","id":"page","script":"e"})", std::unexpected(std::string("TypeError: boom")),
             fail("web_eval \"page\": TypeError: boom", Retry::Yes)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.step);
            // Emptying the list makes index 0 the request of this case. The first run below can
            // only start the evaluation, so it fails in every case; the run after complete() gives
            // the reply under test.
            web.requests.clear();
            EXPECT_FALSE(env.run(c.step).ok);
            ASSERT_EQ(web.requests.size(), 1u);
            web.complete(0, c.outcome);
            EXPECT_EQ(env.run(c.step), c.reply);
        }
    });
}

TEST(WebEval, GivesUpOnAPendingEvaluationAfterTwentyFivePolls)
{
    on_fresh_thread([] {
        EngineEnv env;
        FakeWebView web(env);
        const std::string_view step = R"({"op":"web_eval","id":"page","script":"never"})";
        // Every attempt fails whether it polls or starts anew, so the replies can't show the
        // restart. The number of requests does.
        for (int attempt = 0; attempt < 28; ++attempt) EXPECT_FALSE(env.run(step).ok);
        EXPECT_EQ(web.requests.size(), 2u);  // 26 pending polls after the first: the 28th starts anew
        // An unknown id fails at the element lookup with a retryable error, before any evaluator
        // is involved.
        EXPECT_EQ(env.run(R"({"op":"web_eval","id":"other","script":"1"})"), fail("no element \"other\"", Retry::Yes));
    });
}

TEST(WebEval, RefusesElementsThatAreNotWebViews)
{
    on_fresh_thread([] {
        EngineEnv env;
        FakeWebView web(env);
        // The node gets an id, so the lookup succeeds and the step fails for want of an evaluator.
        // That failure is final, unlike the one for an unknown id.
        const zezi::NodeKey button = zezi::create_native_node(env.column, "test.button", nullptr, {});
        zezi::with_tree([&](zezi::UiTree& t) { t.set_node_id(button, "button"); });
        EXPECT_EQ(env.run(R"({"op":"web_eval","id":"button","script":"1"})"),
                  fail("web_eval \"button\": not a web view (or no webview piece registered an evaluator)", Retry::No));
    });
}

// File (Open, Recent ▸ Open, Close [disabled]), Edit (Copy: the native menu's
// own), and an item with an identifier.
struct Menus {
    // Names of the menu actions that ran, in order. The handlers write through this, so the object
    // must stay in place while the menu is in use.
    std::vector<std::string> ran;

    Menus()
    {
        // Registers a handler that logs the given name and returns its action id. Copy below
        // carries 0 instead, which the step reports as having no zezi action.
        const auto action = [this](std::string name) {
            return zezi::menu_registry_insert(zezi::menu_handler([this, name] { ran.push_back(name); }));
        };
        // Close has a working action although it is disabled. Were the disabled state ignored,
        // "close" would turn up in ran.
        zezi::MenuEntry close = zezi::MenuEntry::item("Close", action("close"));
        close.enabled = false;
        zezi::MenuEntry refresh = zezi::MenuEntry::item("Refresh", action("refresh"));
        refresh.identifier = "menu-refresh";
        // The title Open occurs twice, directly under File and under File ▸ Recent, so a step has
        // to add a path to choose between them.
        zezi::menu_bar_install({
            zezi::MenuEntry::submenu("File", {zezi::MenuEntry::item("Open", action("open")),
                                              zezi::MenuEntry::submenu("Recent", {zezi::MenuEntry::item("Open", action("recent"))}),
                                              zezi::MenuEntry::separator(), close}),
            zezi::MenuEntry::submenu("Edit", {zezi::MenuEntry::item("Copy", 0, zezi::MenuRole::Copy)}),
            zezi::MenuEntry::submenu("Feed", {refresh}),
        });
    }
};

// An item is found by identifier, title or key, and must be unique, enabled and backed by an
// action before it runs. Only a failure to find it is retryable.
TEST(MenuStep, FindsOneItemByIdTitleOrCommandAndRunsIt)
{
    on_fresh_thread([] {
        EngineEnv env;
        Menus menus;
        // The path ["Recent"] reaches the nested Open without naming File, and ["File"] picks the
        // direct child rather than the nested one. An id outranks the item title beside it, but a
        // path still applies: the refresh item sits under Feed, so File finds nothing.
        env.expect_replies({
            {R"({"op":"menu"})", fail("menu: needs `id:`, `item:` or `key:`", Retry::No)},
            {R"({"op":"menu","item":"Nope"})", fail("menu: no item \"Nope\"", Retry::Yes)},
            {R"({"op":"menu","item":"Open"})",
             fail("menu: \"Open\" is ambiguous — disambiguate with path: [\"File\", \"File ▸ Recent\"]", Retry::No)},
            {R"({"op":"menu","item":"Open","path":["Recent"]})", reply_ok()},
            {R"({"op":"menu","item":"Open","path":["File"]})", reply_ok()},
            {R"({"op":"menu","item":"Close"})", fail("menu: \"Close\" is disabled", Retry::No)},
            {R"({"op":"menu","key":"zezi-copy"})",
             fail("menu: \"Copy\" runs a native selector (no zezi action) — not invokable from dodivedavi", Retry::No)},
            {R"({"op":"menu","id":"menu-refresh","item":"ignored"})", reply_ok()},
            {R"({"op":"menu","id":"menu-refresh","path":["File"]})", fail("menu: no item id \"menu-refresh\"", Retry::Yes)},
            {R"({"op":"menu","key":"zezi-new-window"})", fail("menu: no item \"New Window\"", Retry::Yes)},
        });
        EXPECT_EQ(menus.ran, (std::vector<std::string>{"recent", "open", "refresh"}));
    });
}

TEST(MenuStep, NewWindowFallsBackToTheApplicationsAction)
{
    on_fresh_thread([] {
        EngineEnv env;
        Menus menus;
        int opened = 0;
        // The installed bar has no New Window item, and without this registration the same key
        // fails, as the test above shows. With it the key runs the handler once.
        zezi::menu_register_new_window_action(zezi::menu_handler([&] { ++opened; }));
        EXPECT_EQ(env.run(R"({"op":"menu","key":"zezi-new-window"})"), reply_ok());
        EXPECT_EQ(opened, 1);
    });
}

// Toolbar items of every kind on the main window.
struct Toolbar {
    std::vector<std::string> ran;

    explicit Toolbar(EngineEnv& env)
    {
        // Registers a handler that logs the item's name and the value it was given. Strings are
        // logged in quotes, so the text "true" can't be mistaken for the boolean true.
        const auto value_action = [this](std::string name) {
            return zezi::toolbar_action_register(zezi::toolbar_action([this, name](const zezi::ToolbarValue& v) {
                std::string shown = std::visit(
                    [](const auto& x) {
                        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
                            return "\"" + x + "\"";
                        else
                            return fmt::format("{}", x);
                    },
                    v);
                ran.push_back(name + " " + shown);
            }));
        };
        const auto record = [](std::string id, zezi::ToolbarContent content, zezi::ActionId action) {
            zezi::ToolbarRecord r;
            r.id = std::move(id);
            r.content = std::move(content);
            r.action = action;
            return r;
        };
        // This item has a real command, so its refusal can come from the disabled state and not
        // from a missing action.
        zezi::ToolbarRecord off = record("off", zezi::tb::Button{}, zezi::menu_registry_insert(zezi::menu_handler([] {})));
        off.enabled = 0;
        zezi::tb::Segmented view;
        // Three segments make 0 to 2 valid, so the test's index 3 is the first refused.
        view.segments.resize(3);
        zezi::tb::Search search;
        search.text = "rust";
        // The label "title" is given action 0, which makes the step answer that it has no command.
        zezi::toolbar_add_items_ungated(
            zezi::ToolbarTarget{0, env.ft.root},
            {record("refresh", zezi::tb::Button{},
                    zezi::menu_registry_insert(zezi::menu_handler([this] { ran.push_back("refresh"); }))),
             record("star", zezi::tb::Toggle{}, value_action("star")), record("view", view, value_action("view")),
             record("search", search, value_action("search")), record("title", zezi::tb::Label{}, 0), off});
        zezi::toolbar_refresh();
    }
};

// What a step must supply depends on the kind of item: a toggle needs on or a text, a segmented
// item needs an index, and a button needs nothing. Values that don't fit are ignored if the needed
// one is there, as with the text sent along with index 2.
TEST(ToolbarStep, RunsTheItemWithItsValueThroughItsOwnHandler)
{
    on_fresh_thread([] {
        EngineEnv env;
        Toolbar toolbar(env);
        env.expect_replies({
            {R"({"op":"toolbar","item":"nope"})", fail("toolbar: no item \"nope\"", Retry::Yes)},
            {R"({"op":"toolbar","item":"off"})", fail("toolbar: \"off\" is disabled", Retry::No)},
            {R"({"op":"toolbar","item":"title"})", fail("toolbar: \"title\" has no command", Retry::No)},
            {R"({"op":"toolbar","item":"star"})",
             fail("toolbar: \"star\" is a toggle — say `on: true` or `on: false`", Retry::No)},
            {R"({"op":"toolbar","item":"view","on":true})",
             fail("toolbar: \"view\" is segmented — say `index: <n>`", Retry::No)},
            {R"({"op":"toolbar","item":"view","index":3})",
             fail("toolbar: \"view\" has 3 segments, asked for 3", Retry::No)},
            {R"({"op":"toolbar","item":"view","index":2,"text":"ignored"})", reply_ok()},
            {R"({"op":"toolbar","item":"star","on":true})", reply_ok()},
            {R"({"op":"toolbar","item":"star","text":"x","on":false})", reply_ok()},
            {R"({"op":"toolbar","item":"search","key":"zezi-ok"})", reply_ok()},
            {R"({"op":"toolbar","item":"search"})", reply_ok()},
            {R"({"op":"toolbar","item":"refresh"})", reply_ok()},
        });
        // A search step without a text runs with what the box shows, the earlier step's text.
        EXPECT_EQ(toolbar.ran, (std::vector<std::string>{"view 2", "star true", "star \"x\"", "search \"OK\"",
                                                         "search \"OK\"", "refresh"}));
    });
}

TEST(ToolbarStep, ASearchFieldShowsTheStepsTextOnce)
{
    on_fresh_thread([] {
        EngineEnv env;
        Toolbar toolbar(env);
        // Drops whatever building the toolbar has sent, so the comparison below sees the update of
        // this step alone.
        env.ft.fake.toolbar_updates.clear();
        EXPECT_EQ(env.run(R"({"op":"toolbar","item":"search","text":"blossom"})"), reply_ok());
        EXPECT_EQ(toolbar.ran, (std::vector<std::string>{"search \"blossom\""}));
        // Sent to the box before the action runs; the box reports nothing back.
        EXPECT_EQ(env.ft.fake.toolbar_updates,
                  (std::vector<zezi::ToolbarUpdate>{{"search", zezi::tu::SetText{"blossom"}}}));
        // A rebuilt bar keeps the text.
        const std::vector<zezi::ToolbarRecord> records = zezi::toolbar_installed_records();
        const auto search = std::find_if(records.begin(), records.end(),
                                         [](const zezi::ToolbarRecord& r) { return r.id == "search"; });
        // Stops the test before the iterator is dereferenced if the search item is not among the
        // records.
        ASSERT_NE(search, records.end());
        EXPECT_EQ(std::get<zezi::tb::Search>(search->content).text, "blossom");

        // Toggles and segments go to their actions only.
        env.ft.fake.toolbar_updates.clear();
        // A toggle hands the text to its action as well, but unlike the search field it sends no
        // update to the bar.
        EXPECT_EQ(env.run(R"({"op":"toolbar","item":"star","text":"y"})"), reply_ok());
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());
    });
}

}  // namespace
}  // namespace dodi_vedavi_engine::test
