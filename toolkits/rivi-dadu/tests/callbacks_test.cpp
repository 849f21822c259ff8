/*
 * Calls the functions the host would call and checks which events they post, and to which node. A
 * callback carries a node packed into a 64-bit context; it is unpacked, the arguments become an
 * event, and the installed sink receives both. Most tests run on a fresh thread, where no sink is
 * installed yet and the shared state is empty, so each sets up what it needs first. The resize
 * tests add a fake host with scale 2 and cover the conversion from physical pixels.
 */
#include "rivi_dadu/callbacks.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace {

using namespace rivi_dadu;
namespace ev = zezi::ev;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

using Posted = std::pair<std::optional<NodeKey>, zezi::NativeEventKind>;

constexpr NodeKey kSinkNode{3, 9};
// Callbacks take the packed form of the key, while the events they post carry the key itself
// again.
const std::uint64_t kSinkContext = node_context(kSinkNode);

// Runs the body on a fresh UI thread whose sink records every event.
template <class Body>
void with_sink(Body body)
{
    on_fresh_thread([&] {
        std::vector<Posted> posted;
        install_event_sink([&](std::optional<NodeKey> target, zezi::NativeEventKind event) {
            posted.emplace_back(target, std::move(event));
        });
        body(posted);
    });
}

struct Case {
    const char* name;
    std::function<void()> fire;
    // An empty list means the callback must post nothing; order counts when there are several.
    std::vector<zezi::NativeEventKind> expected;
};

// Fires each case on a fresh thread and checks its events, all aimed at `target`.
void check_cases(const std::vector<Case>& cases, std::optional<NodeKey> target)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A size mismatch leaves just this lambda, before the loop could index past the shorter
        // list, and the remaining cases still run.
        with_sink([&](std::vector<Posted>& posted) {
            c.fire();
            ASSERT_EQ(posted.size(), c.expected.size());
            for (std::size_t i = 0; i < posted.size(); ++i) {
                EXPECT_EQ(posted[i].first, target);
                EXPECT_EQ(posted[i].second, c.expected[i]);
            }
        });
    }
}

// Some rows pin down conversions. Any nonzero toggle state becomes 1, as 5 does. A final slider
// value posts both a change and a commit. The invalid byte 0xFF turns into the three UTF-8 bytes
// of U+FFFD, and null text into an empty string. Selection -1 becomes the largest 64-bit number,
// key flags 0x106 arrive as 6, and a key without a name is dropped. A pan start reports zero
// movement although the host passed 3 and 4, and the unlisted gesture number 7 is treated as a pan
// step.
TEST(Callbacks, EveryElementCallbackPostsItsEvent)
{
    const std::vector<Case> cases = {
        {"click", [] { on_button_click(kSinkContext); }, {ev::Click{}}},
        {"toggle on", [] { on_toggle(kSinkContext, 5); }, {ev::Toggled{1}}},
        {"toggle off", [] { on_toggle(kSinkContext, 0); }, {ev::Toggled{0}}},
        {"slider moving", [] { on_slider_change(kSinkContext, 0.25, 0); }, {ev::ValueChanged{0.25}}},
        {"slider final",
         [] { on_slider_change(kSinkContext, 0.5, 1); },
         {ev::ValueChanged{0.5}, ev::ValueCommitted{0.5}}},
        {"text field",
         [] { on_text_field_change(kSinkContext, "h\xffi"); },
         {ev::TextChanged{"h\xEF\xBF\xBDi"}}},
        {"text area null", [] { on_text_area_change(kSinkContext, nullptr); }, {ev::TextChanged{""}}},
        {"focus enter", [] { on_element_focus(kSinkContext, 2); }, {ev::Submit{}}},
        {"focus gained", [] { on_element_focus(kSinkContext, 1); }, {ev::FocusChanged{1}}},
        {"focus lost", [] { on_element_focus(kSinkContext, 0); }, {ev::FocusChanged{0}}},
        {"selection", [] { on_selection(kSinkContext, 4); }, {ev::Selected{4}}},
        {"no selection", [] { on_selection(kSinkContext, -1); }, {ev::Selected{~std::uint64_t{0}}}},
        {"link",
         [] { on_label_link(kSinkContext, "https://a.example/"); },
         {ev::LinkActivated{"https://a.example/"}}},
        {"canvas key", [] { on_canvas_key(kSinkContext, "ArrowUp", 0x106); }, {ev::TextInput{6, "ArrowUp"}}},
        {"canvas key without a name", [] { on_canvas_key(kSinkContext, nullptr, 1); }, {}},
        {"window2 close", [] { on_window2_close(kSinkContext); }, {ev::CloseRequested{}}},
        {"window2 active", [] { on_window2_activate(kSinkContext, 1); }, {ev::WindowActivated{1}}},
        {"tap", [] { on_gesture(kSinkContext, 0, 1, 2, 3, 4); }, {ev::Tapped{1, 2}}},
        {"pan start", [] { on_gesture(kSinkContext, 1, 1, 2, 3, 4); }, {ev::Dragged{0, 1, 2, 0, 0}}},
        {"pan step", [] { on_gesture(kSinkContext, 2, 1, 2, 3, 4); }, {ev::Dragged{1, 1, 2, 3, 4}}},
        {"pan end", [] { on_gesture(kSinkContext, 3, 1, 2, 3, 4); }, {ev::Dragged{2, 1, 2, 3, 4}}},
        {"hold", [] { on_gesture(kSinkContext, 4, 1, 2, 3, 4); }, {ev::Held{1, 2}}},
        {"secondary click",
         [] { on_gesture(kSinkContext, 5, 1, 2, 3, 4); },
         {ev::ContextRequested{1, 2, 0, 0}}},
        {"press", [] { on_gesture(kSinkContext, 10, 1, 2, 3, 4); }, {ev::Hovered{0, 1, 2}}},
        {"move", [] { on_gesture(kSinkContext, 11, 1, 2, 3, 4); }, {ev::Hovered{1, 1, 2}}},
        {"release", [] { on_gesture(kSinkContext, 12, 1, 2, 3, 4); }, {ev::Hovered{2, 1, 2}}},
        {"unknown gesture", [] { on_gesture(kSinkContext, 7, 1, 2, 3, 4); }, {ev::Dragged{1, 1, 2, 3, 4}}},
    };
    check_cases(cases, kSinkNode);
}

// The second toolbar argument picks the type of the value: 0 a bool, 1 the text, 2 an unsigned
// number. Activation codes other than those mapped, such as 5, post nothing. For dialogs the sink
// pointer is used as a plain number that identifies the request, so 12 comes back as 12, and the
// kind 1, 2 or 0 selects number, text or no answer.
TEST(Callbacks, WindowLevelCallbacksPostWithoutATarget)
{
    const std::vector<Case> cases = {
        {"menu", [] { on_menu_action(41); }, {ev::MenuAction{41}}},
        {"toolbar toggle", [] { on_toolbar_action(7, 0, 1, ""); }, {ev::ToolbarAction{7, true}}},
        {"toolbar search", [] { on_toolbar_action(7, 1, 0, "rust"); }, {ev::ToolbarAction{7, std::string("rust")}}},
        {"toolbar segment", [] { on_toolbar_action(7, 2, 3, ""); }, {ev::ToolbarAction{7, std::uint64_t{3}}}},
        {"activated", [] { on_main_activate(2); }, {ev::Lifecycle{zezi::LifecyclePhase::DidBecomeActive}}},
        {"deactivated", [] { on_main_activate(3); }, {ev::Lifecycle{zezi::LifecyclePhase::WillResignActive}}},
        {"terminating", [] { on_main_activate(7); }, {ev::Lifecycle{zezi::LifecyclePhase::WillTerminate}}},
        {"other phase", [] { on_main_activate(5); }, {}},
        {"close", [] { on_main_close(); }, {ev::CloseRequested{}}},
        {"dialog choice",
         [] { EXPECT_EQ(on_present_result(reinterpret_cast<ZeziResultSink>(12), 1, 2, nullptr), 0); },
         {ev::PresentResult{12, std::int64_t{2}}}},
        {"prompt text", [] { (void)on_present_result(reinterpret_cast<ZeziResultSink>(13), 2, 0, "hi"); },
         {ev::PresentResult{13, std::string("hi")}}},
        {"no answer", [] { (void)on_present_result(reinterpret_cast<ZeziResultSink>(14), 0, 0, nullptr); },
         {ev::PresentResult{14, std::monostate{}}}},
    };
    check_cases(cases, std::nullopt);
}

// Early events are lost, not queued: after two clicks the sink, installed between them, has seen
// one.
TEST(Callbacks, EventsWithoutASinkAreDropped)
{
    on_fresh_thread([] {
        on_button_click(kSinkContext);  // nothing installed: nothing happens
        std::vector<Posted> posted;
        install_event_sink([&](std::optional<NodeKey> t, zezi::NativeEventKind e) { posted.emplace_back(t, e); });
        on_button_click(kSinkContext);
        EXPECT_EQ(posted.size(), 1u);
    });
}

// The first sink installs a second one and posts again while it is still running. This works only
// if posting holds no borrow of the stored sink during the call and keeps the running one alive.
// The nested menu event must reach the new sink; with the old one still in place the list would
// read first, first.
TEST(Callbacks, ASinkMayPostAndReplaceItselfWhileCalled)
{
    on_fresh_thread([] {
        std::vector<std::string> seen;
        install_event_sink([&](std::optional<NodeKey>, zezi::NativeEventKind e) {
            seen.push_back("first");
            // Limits the replacement to the click, so a menu event arriving here would not start
            // another round.
            if (std::holds_alternative<ev::Click>(e)) {
                install_event_sink([&](std::optional<NodeKey>, zezi::NativeEventKind) { seen.push_back("second"); });
                on_menu_action(1);
            }
        });
        on_button_click(kSinkContext);
        EXPECT_THAT(seen, ElementsAre("first", "second"));
    });
}

// The callbacks are entered from the host, so an exception must not travel out through them. Even
// when the sink throws, on_present_result still returns its usual 0.
TEST(Callbacks, AFailingSinkIsContainedAtTheBoundary)
{
    on_fresh_thread([] {
        install_event_sink([](std::optional<NodeKey>, zezi::NativeEventKind) { throw std::runtime_error("boom"); });
        on_button_click(kSinkContext);  // returns normally
        EXPECT_EQ(on_present_result(nullptr, 1, 1, nullptr), 0);
    });
}

// The inspector's context names the parent, but the size belongs to one of its two children: part
// 1 goes to the pane and part 0 to the content. The pair is stored as content first, pane second.
// A zero width or an inspector missing from the map posts nothing, which leaves two events out of
// four calls.
TEST(Callbacks, InspectorChangesGoToThePartsChildNode)
{
    with_sink([](std::vector<Posted>& posted) {
        const NodeKey content{5, 1};
        const NodeKey pane{5, 2};
        // The mutable borrow ends with this statement, so the callbacks below are free to borrow
        // the same map.
        xaml_state().inspector_children.borrow_mut()->emplace(kSinkNode, std::pair{content, pane});
        on_inspector_change(kSinkContext, 1, 300, 400);
        on_inspector_change(kSinkContext, 0, 500, 400);
        on_inspector_change(kSinkContext, 0, 0, 400);                 // no size yet
        on_inspector_change(node_context(NodeKey{9, 9}), 0, 10, 10);  // unknown inspector
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0], (Posted{pane, ev::Resized{300, 400}}));
        EXPECT_EQ(posted[1], (Posted{content, ev::Resized{500, 400}}));
    });
}

// Nothing has enabled keys for this node, and the query then answers 0.
TEST(Callbacks, CanvasKeysAreRefusedUnlessEnabled)
{
    EXPECT_EQ(on_canvas_key_query(kSinkContext), 0);
}

class Resize : public ::testing::Test {
protected:
    FakeHost host;  // scale 2: host sizes are physical pixels
};

// Two events come from one explicit resize, because registering the handler reports the current
// size at once. At scale 2, 1600 x 1200 becomes 800 x 600, then 1000 x 600 becomes 500 x 300, and
// the stored size follows the latest. The window has to be in the shared state before the handler
// is registered, since that first report runs immediately.
TEST_F(Resize, MainResizeIsKeptAndPostedInDips)
{
    with_sink([&](std::vector<Posted>& posted) {
        const ZeziHostWindow window = zezi_xaml_window_new("T", 1600, 1200, 0, 0);
        *xaml_state().main_window.borrow_mut() = window;
        zezi_xaml_window_on_resize(window, &on_main_resize);  // runs at once
        host.resize_main(1000, 600);
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0], (Posted{std::nullopt, ev::WindowResized{800, 600}}));
        EXPECT_EQ(posted[1], (Posted{std::nullopt, ev::WindowResized{500, 300}}));
        EXPECT_EQ(*xaml_state().main_window_size.borrow(), (std::pair{500.0, 300.0}));
    });
}

// Odd sizes show the rounding: 1601 / 2 = 800.5 goes into the events as it is, while the frame, in
// whole units, goes up to 801 so that no strip stays uncovered. The window's event comes first,
// then one for each cover. The handler empties the cover list during the first cover's event, yet
// the second cover still gets its own, so the loop must not walk the live list.
TEST_F(Resize, OpenCoversFillTheWindowAndMayCloseDuringTheirEvents)
{
    on_fresh_thread([&] {
        const ZeziHostWindow window = zezi_xaml_window_new("T", 1601, 1201, 0, 0);
        *xaml_state().main_window.borrow_mut() = window;
        const ZeziXamlHandle a = zezi_xaml_container_new();
        const ZeziXamlHandle b = zezi_xaml_container_new();
        const NodeKey node_a{7, 1};
        const NodeKey node_b{7, 2};
        xaml_state().open_covers.borrow_mut()->assign({{from_host(a), node_a}, {from_host(b), node_b}});
        std::vector<Posted> posted;
        install_event_sink([&](std::optional<NodeKey> target, zezi::NativeEventKind event) {
            // A handler dismissing a cover while the covers are being resized.
            if (target == node_a) xaml_state().open_covers.borrow_mut()->clear();
            posted.emplace_back(target, std::move(event));
        });
        // Forgets the creation calls; the handles stay valid and name_of can still look them up.
        host.take_calls();
        on_main_resize(1601, 1201);
        EXPECT_THAT(host.calls_starting("set_frame("),
                    ElementsAre("set_frame(" + host.name_of(a) + ", 0, 0, 801, 601)",
                                "set_frame(" + host.name_of(b) + ", 0, 0, 801, 601)"));
        ASSERT_EQ(posted.size(), 3u);
        EXPECT_EQ(posted[0], (Posted{std::nullopt, ev::WindowResized{800.5, 600.5}}));
        EXPECT_EQ(posted[1], (Posted{node_a, ev::Resized{800.5, 600.5}}));
        EXPECT_EQ(posted[2], (Posted{node_b, ev::Resized{800.5, 600.5}}));
    });
}

// No main window is set on this thread, so the scale has to come from the secondary window found
// through its context: 800 x 600 becomes 400 x 300. Unlike a main window resize, the event is
// aimed at the window's node.
TEST_F(Resize, SecondaryWindowResizeUsesItsOwnScale)
{
    with_sink([&](std::vector<Posted>& posted) {
        const ZeziSecondaryWindow window = zezi_xaml_window_new2("S", 800, 600, kSinkContext, 0);
        xaml_state().secondary_windows.borrow_mut()->push_back({window, XamlHandle{1}, kSinkNode, 0});
        on_window2_resize(kSinkContext, 800, 600);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0], (Posted{kSinkNode, ev::WindowResized{400, 300}}));
    });
}

}  // namespace
