// The executor's operations on single elements, on the headless tree.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/signal.hpp"
#include "engine_support.hpp"
#include "zezi_core/modifiers.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/inputs.hpp"

namespace dodi_vedavi_engine::test {
namespace {

namespace ev = zezi::ev;
using zezi::NativeEventKind;

// The missing element is reported ahead of faults in the step itself: scroll_to carries the
// unknown edge "nope" and still gets the plain missing-element reply. The reply is retryable
// because a later build of the tree may add the element.
TEST(Elements, EveryElementOperationFailsRetryablyForAMissingElement)
{
    on_fresh_thread([] {
        EngineEnv env;
        for (const std::string_view step : {
                 R"({"op":"wait_for","id":"gone"})", R"({"op":"scroll_to","id":"gone","edge":"nope"})",
                 R"({"op":"tap","id":"gone"})", R"({"op":"key","id":"gone","key":"a"})",
                 R"({"op":"drag","id":"gone","from":[0,0],"to":[1,1]})", R"({"op":"submit","id":"gone"})",
                 R"({"op":"input","id":"gone","text":"x"})", R"({"op":"set_value","id":"gone","value":1})",
                 R"({"op":"toggle","id":"gone"})", R"({"op":"activate","id":"gone","index":0})",
                 R"({"op":"select","id":"gone","index":0})", R"({"op":"reorder","id":"gone","from":0,"to":1})",
                 R"({"op":"focus","id":"gone"})", R"({"op":"assert_focused","id":"gone"})",
             }) {
            // The loop compares against one shared reply, so the trace is what tells which step
            // failed.
            SCOPED_TRACE(step);
            EXPECT_EQ(env.run(step), fail("no element \"gone\"", Retry::Yes));
        }
    });
}

// A wait ends on a usable frame, not on the mere existence of the node. Both elements exist from
// the start, so what changes between the replies is the layout pass.
TEST(Elements, WaitForNeedsAFrameWithArea)
{
    on_fresh_thread([] {
        EngineEnv env;
        // The size goes into `env.sizes` and takes effect when layout calls the measure hook. With
        // height 0 the element stays without area even after layout, which keeps the wait failing.
        env.element("flat", {80, 0});
        env.element("box", {80, 30});
        // `box` is in the tree but has not been laid out, so the reply is a retryable failure and
        // not the missing-element one.
        EXPECT_EQ(env.run(R"({"op":"wait_for","id":"box"})"), fail("\"box\" has no visible frame", Retry::Yes));
        env.layout();
        EXPECT_EQ(env.run(R"({"op":"wait_for","id":"box"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"wait_for","id":"flat"})"), fail("\"flat\" has no visible frame", Retry::Yes));
    });
}

// One tap is delivered as two events, Click and then Tapped with a point local to the element. The
// point comes from `at` if given, else from half the frame's width and height, else it is 0,0.
TEST(Elements, TapClicksThenTapsAtTheCentreOrTheGivenPoint)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey go = env.element("go", {80, 30});
        EXPECT_EQ(env.run(R"({"op":"tap","id":"go"})"), reply_ok());
        EXPECT_EQ(env.events(go), (Events{ev::Click{}, ev::Tapped{0, 0}}));  // no frame yet
        env.layout();
        // The expected centre is computed from the frame that layout really gave, so the test does
        // not depend on how the column sizes its children.
        const zezi::LayoutFrame frame = *env.ft.tree.node_frame(go);
        env.events(go).clear();
        // A repeat of 0 still taps once; the count has a floor of one.
        EXPECT_EQ(env.run(R"({"op":"tap","id":"go","repeat":0})"), reply_ok());
        EXPECT_EQ(env.events(go), (Events{ev::Click{}, ev::Tapped{frame.width / 2, frame.height / 2}}));
        env.events(go).clear();
        EXPECT_EQ(env.run(R"({"op":"tap","id":"go","repeat":3,"at":[1,2]})"), reply_ok());
        const Events one = {ev::Click{}, ev::Tapped{1, 2}};
        Events three;
        // Repeats interleave: Click, Tapped, Click, Tapped, Click, Tapped, and not three clicks
        // followed by three taps.
        for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
        EXPECT_EQ(env.events(go), three);
    });
}

// The override is global state that handlers read during dispatch. It must be set before the first
// event of a gesture and cleared after the last, or later input would appear to have modifiers
// held.
TEST(Elements, GesturesHoldTheModifierOverrideOnlyWhileTheyRun)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey go = env.element("go");
        std::vector<std::optional<zezi::ModifierFlags>> seen;
        zezi::with_tree([&](zezi::UiTree& t) {
            // This second handler samples the override at the moment of delivery; reading it after
            // `run` returns would show nothing, since it is cleared by then.
            t.add_handler(go, zezi::make_handler([&](const NativeEventKind&) { seen.push_back(zezi::modifier_override()); }));
        });
        EXPECT_EQ(env.run(R"({"op":"tap","id":"go","modifiers":["Shift","CMD","hyper"]})"), reply_ok());
        const zezi::ModifierFlags shift_primary{.shift = true, .primary = true};
        // A tap delivers two events, hence two equal samples. "Shift" and "CMD" became flags,
        // while the unknown "hyper" was ignored without failing the step.
        EXPECT_EQ(seen, (std::vector<std::optional<zezi::ModifierFlags>>{shift_primary, shift_primary}));
        EXPECT_EQ(zezi::modifier_override(), std::nullopt);
        seen.clear();
        EXPECT_EQ(env.run(R"({"op":"drag","id":"go","from":[0,0],"to":[1,1],"steps":1,"modifiers":["alt"]})"),
                  reply_ok());
        // With one step a drag sends a start, one move and an end, which makes three samples.
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen.front(), zezi::ModifierFlags{.alt = true});
        EXPECT_EQ(zezi::modifier_override(), std::nullopt);
    });
}

// Names map to flags and flags to bits: shift is 1, primary 2 and alt 4, so {"option", "shift"}
// gives 4 + 1 = 5. Synonyms such as "meta" and "PRIMARY" fold into one flag and do not add up.
// Unknown names, the empty name and "al t" with its inner space contribute nothing.
TEST(Elements, ModifierNamesAreReadWithoutCase)
{
    const struct {
        std::vector<std::string> names;
        zezi::ModifierFlags flags;
        std::uint8_t mask;
    } cases[] = {
        {{}, {}, 0},
        {{"shift"}, {.shift = true}, 1},
        {{"Ctrl"}, {.primary = true}, 2},
        {{"meta", "PRIMARY"}, {.primary = true}, 2},
        {{"option", "shift"}, {.shift = true, .alt = true}, 5},
        {{"", "hyper", "al t"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.size());
        EXPECT_EQ(modifier_flags(c.names), c.flags);
        EXPECT_EQ(modifier_mask(c.flags), c.mask);
    }
}

// An explicit `id` decides the target; without one the key goes to the element the tree holds as
// focused. Having neither is retryable, since focus may arrive later.
TEST(Elements, KeyGoesToTheNamedOrTheFocusedElement)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey field = env.element("field");
        EXPECT_EQ(env.run(R"({"op":"key","key":"Enter"})"),
                  fail("nothing has focus — name an `id`, or `focus:` a piece first", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"key","id":"field","key":"a","modifiers":["alt","shift"]})"), reply_ok());
        // Focus is reported straight to the tree here, as a native view would do it. The focus
        // operation alone does not change the tree's record on this back end.
        zezi::with_tree([&](zezi::UiTree& t) { t.note_focus_change(field, true); });
        EXPECT_EQ(env.run(R"({"op":"key","key":"Enter"})"), reply_ok());
        // Both keys were collected in the order sent. The first number is the modifier mask: alt 4
        // + shift 1 = 5, then 0 for the bare Enter, which shows the earlier modifiers did not
        // linger. The key travels by name, as the text "Enter".
        EXPECT_EQ(env.events(field), (Events{ev::TextInput{5, "a"}, ev::TextInput{0, "Enter"}}));
        EXPECT_EQ(zezi::modifier_override(), std::nullopt);
    });
}

// Dragged holds the phase (0 start, 1 move, 2 end), the position, and the offset from the starting
// point. The end event repeats the last position, so a handler sees the final point twice.
TEST(Elements, DragMovesInEvenStepsFromStartToEnd)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey area = env.element("area");
        // Without `steps` the path is cut into four moves: 100 / 4 = 25 across and 40 / 4 = 10
        // down per move.
        EXPECT_EQ(env.run(R"({"op":"drag","id":"area","from":[0,0],"to":[100,40]})"), reply_ok());
        EXPECT_EQ(env.events(area), (Events{ev::Dragged{0, 0, 0, 0, 0}, ev::Dragged{1, 25, 10, 25, 10},
                                            ev::Dragged{1, 50, 20, 50, 20}, ev::Dragged{1, 75, 30, 75, 30},
                                            ev::Dragged{1, 100, 40, 100, 40}, ev::Dragged{2, 100, 40, 100, 40}}));
        env.events(area).clear();
        // Zero steps is raised to one move, which avoids a division by zero and still reaches the
        // end. Starting at 10,10 separates position from offset: at 20,30 the offset is 10,20.
        EXPECT_EQ(env.run(R"({"op":"drag","id":"area","from":[10,10],"to":[20,30],"steps":0})"), reply_ok());
        EXPECT_EQ(env.events(area), (Events{ev::Dragged{0, 10, 10, 0, 0}, ev::Dragged{1, 20, 30, 10, 20},
                                            ev::Dragged{2, 20, 30, 10, 20}}));
    });
}

// With an `edge` the named element must itself be a scroll piece. Without edge or coordinates the
// operation looks outwards from the element for an enclosing scroll and brings the element into
// view there.
TEST(Elements, ScrollToTargetsAScrollPieceOrRevealsInsideOne)
{
    on_fresh_thread([] {
        EngineEnv env;
        env.element("plain");
        const zezi::NodeKey scroll = zezi::create_native_node(env.ft.root, "zezi.scroll", nullptr, {});
        zezi::with_tree([&](zezi::UiTree& t) { t.set_node_id(scroll, "scroller"); });
        // No retry here: waiting cannot turn "middle" into a known edge. The other failures below
        // depend on the tree and stay retryable.
        EXPECT_EQ(env.run(R"({"op":"scroll_to","id":"scroller","edge":"middle"})"),
                  fail("scroll_to: unknown edge \"middle\" (top|bottom|leading|trailing)", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"scroll_to","id":"plain","edge":"top"})"),
                  fail("scroll_to: \"plain\" is not a realized scroll piece", Retry::Yes));
        EXPECT_EQ(env.run(R"({"op":"scroll_to","id":"plain"})"),
                  fail("scroll_to: \"plain\" has no enclosing scroll", Retry::Yes));
        // Calls made while the nodes were created are dropped, so the comparison below sees just
        // the two scrolls.
        env.ft.fake.clear_calls();
        // The edge wins over a coordinate given beside it: `x` is 10, yet the recorded offset is
        // 0.
        EXPECT_EQ(env.run(R"({"op":"scroll_to","id":"scroller","edge":"top","x":10})"), reply_ok());
        // A coordinate that is left out counts as 0, so `y` alone scrolls to 0,200. The two
        // numbers after the offset are 0 here and 1 for the edge form.
        EXPECT_EQ(env.run(R"({"op":"scroll_to","id":"scroller","y":200})"), reply_ok());
        const std::string view = std::to_string(env.ft.fake.view_of(scroll)->value);
        EXPECT_EQ(env.ft.fake.calls_named("set_offset"),
                  (std::vector<std::string>{"set_offset(" + view + ", 0, 0, 1, 1, false)",
                                            "set_offset(" + view + ", 0, 200, 0, 0, false)"}));
    });
}

// Input replaces the whole content. The tests read the bound signal, since that is where the
// field's edit handler must deliver the text, and once also the node's own description.
TEST(Elements, InputTypesTheTextOrTheFormattedMessage)
{
    on_fresh_thread([] {
        EngineEnv env;
        static constexpr zezi_l10n::CatalogEntry catalog[] = {
            {"en", "greeting = { $name } has { $count } items, flag { $flag }, list { $list }\n"}};
        zezi_l10n::install_app_catalogs("en", catalog);
        auto text = duro_vereveza::signal_new(std::string("old"));
        const zezi::NodeKey field = zezi_pieces::TextField(text).id("url").build(env.ft.root);
        EXPECT_EQ(env.run(R"({"op":"input","id":"url","text":"news"})"), reply_ok());
        EXPECT_EQ(text.get_untracked(), "news");
        EXPECT_EQ(env.ft.tree.describe_node(field)->text, "news");
        // When `key` is present the message is looked up and formatted, and `text` is ignored.
        // Arguments are matched by name, so their order in the JSON does not matter, and a list is
        // inserted as compact JSON.
        EXPECT_EQ(env.run(R"({"op":"input","id":"url","text":"ignored","key":"greeting",)"
                          R"("args":{"count":3,"name":"x","flag":true,"list":[1,2]}})"),
                  reply_ok());
        // Formatting may wrap inserted values in invisible direction marks, which would make a
        // plain comparison fail.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(text.get_untracked()), "x has 3 items, flag true, list [1,2]");
        // With neither `text` nor `key` the step clears the field instead of failing.
        EXPECT_EQ(env.run(R"({"op":"input","id":"url"})"), reply_ok());
        EXPECT_EQ(text.get_untracked(), "");
    });
}

// Each operation is checked by the exact events it delivers. set_value sends both the change and
// the commit, as a finished slider move would. A toggle without a value sends the opposite of the
// current flag, while one with a value sends that value even if the flag already has it.
TEST(Elements, ValueToggleActivateSelectAndSubmitDeliverTheirEvents)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey control = env.element("control");
        const struct {
            std::string_view step;
            Events events;
        } cases[] = {
            {R"({"op":"set_value","id":"control","value":0.5})", {ev::ValueChanged{0.5}, ev::ValueCommitted{0.5}}},
            {R"({"op":"toggle","id":"control"})", {ev::Toggled{1}}},  // the flag is off
            {R"({"op":"toggle","id":"control","value":false})", {ev::Toggled{0}}},
            {R"({"op":"activate","id":"control","index":4})", {ev::RowActivated{4}}},
            {R"({"op":"select","id":"control","index":2})", {ev::Selected{2}}},
            {R"({"op":"submit","id":"control"})", {ev::Submit{}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.step);
            // The element's event list lives across cases, so it is emptied to keep one case from
            // seeing the events of the one before.
            env.events(control).clear();
            EXPECT_EQ(env.run(c.step), reply_ok());
            EXPECT_EQ(env.events(control), c.events);
        }
    });
}

// The list's registered source decides about a move. A refusal comes back as a final failure that
// names the move, such as 0->7, and the reason.
TEST(Elements, ReorderAsksTheListAndReportsItsRefusal)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey plain = env.element("plain");
        const zezi::NodeKey list = env.element("list");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
        zezi::ListSource source;
        // Three rows make 0 to 2 the valid indices, so 7 is rejected and 2 is the last one
        // accepted.
        source.row_count = std::make_shared<const std::function<std::uint64_t()>>([] { return std::uint64_t{3}; });
        // The first function answers for a proposed move, here by agreeing to the requested
        // target. The second performs it, and logging there shows which moves were really carried
        // out.
        source.reorder = zezi::ReorderPair{
            std::make_shared<const std::function<std::int64_t(std::uint64_t, std::uint64_t)>>(
                [](std::uint64_t, std::uint64_t to) { return static_cast<std::int64_t>(to); }),
            std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
                [&](std::uint64_t from, std::uint64_t to) { moves.emplace_back(from, to); })};
        zezi::list_register_source(list, std::move(source));
        (void)plain;
        EXPECT_EQ(env.run(R"({"op":"reorder","id":"plain","from":0,"to":1})"),
                  fail("reorder \"plain\" 0->1: no list at this node", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"reorder","id":"list","from":0,"to":7})"),
                  fail("reorder \"list\" 0->7: row index out of bounds", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"reorder","id":"list","from":0,"to":2})"), reply_ok());
        // A single entry proves that the refused 0->7 never reached the performing function.
        EXPECT_EQ(moves, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}}));
    });
}

// The history is looked up when the step runs, so the same steps that failed succeed once a hook
// is installed. Its absence is a final failure, not a retryable one.
TEST(Elements, UndoAndRedoNeedAnInstalledHistory)
{
    on_fresh_thread([] {
        EngineEnv env;
        EXPECT_EQ(env.run(R"({"op":"undo"})"), fail("no undo stack installed", Retry::No));
        EXPECT_EQ(env.run(R"({"op":"redo"})"), fail("no undo stack installed", Retry::No));
        std::vector<std::string> done;
        auto history = std::make_shared<zezi::UndoHistory>();
        history->undo = [&] { done.push_back("undo"); };
        history->redo = [&] { done.push_back("redo"); };
        zezi::install_undo_hook(history);
        EXPECT_EQ(env.run(R"({"op":"undo"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"redo"})"), reply_ok());
        EXPECT_EQ(done, (std::vector<std::string>{"undo", "redo"}));
    });
}

// Focusing is a request to the native view, whereas assert_focused reads what the tree has been
// told. The two agree only after the view reports the change back.
TEST(Elements, FocusAndAssertFocused)
{
    on_fresh_thread([] {
        EngineEnv env;
        const zezi::NodeKey field = env.element("field");
        env.ft.fake.clear_calls();
        EXPECT_EQ(env.run(R"({"op":"focus","id":"field"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"focus","id":"field","focused":false})"), reply_ok());
        const std::string view = std::to_string(env.ft.fake.view_of(field)->value);
        // The back end writes a node key as version:index, so the expected text is built in that
        // order.
        const std::string key = std::to_string(field.version) + ":" + std::to_string(field.index);
        EXPECT_EQ(env.ft.fake.calls_named("native_focus"),
                  (std::vector<std::string>{"native_focus(" + view + ", " + key + ", 1)",
                                            "native_focus(" + view + ", " + key + ", 0)"}));
        // The recorded requests did not alter the tree's focus, so the assertion still finds
        // false. It is retryable because the report may be on its way.
        EXPECT_EQ(env.run(R"({"op":"assert_focused","id":"field"})"),
                  fail("\"field\": expected focused=true, found focused=false", Retry::Yes));
        zezi::with_tree([&](zezi::UiTree& t) { t.note_focus_change(field, true); });
        EXPECT_EQ(env.run(R"({"op":"assert_focused","id":"field"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"assert_focused","id":"field","focused":false})"),
                  fail("\"field\": expected focused=false, found focused=true", Retry::Yes));
    });
}

// The executor does not sleep or wait for these steps: a pause of 100 seconds and a negative
// `within` are both answered with ok straight away.
TEST(Elements, WaitIdlePauseAndExpectExitAnswerAtOnce)
{
    on_fresh_thread([] {
        EngineEnv env;
        EXPECT_EQ(env.run(R"({"op":"wait_idle"})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"pause","secs":100})"), reply_ok());
        EXPECT_EQ(env.run(R"({"op":"expect_exit","within":-1})"), reply_ok());
    });
}

}  // namespace
}  // namespace dodi_vedavi_engine::test
