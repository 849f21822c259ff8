/*
 * Tests how windows open, close, resize and become current, against a fake back end and a loop
 * driven by hand. A shell registers a main window and stores the content builder for later ones;
 * the tests then emit back-end events and run the loop until idle, since a requested close takes
 * effect in posted work. The outcome is read from the window list, the fake's recorded calls and a
 * log that keeps the order of disposal, native release and quitting. When the fake refuses native
 * windows, the same content opens as a cover in the main window's tree.
 */
#include <gtest/gtest.h>

#include <functional>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using testing::FakeTree;
using testing::install_recording_tree;
using testing::ManualLoop;
using testing::on_fresh_thread;
using testing::RecordingBackend;

// A main window, and a content builder that logs its window's disposal.
struct Shell {
    // Declared first, so it exists before the tree is installed and is destroyed after the other
    // members.
    ManualLoop loop;
    FakeTree ft = install_recording_tree();
    // One list for all the logged steps, so that a single comparison checks their order as well as
    // their number.
    std::vector<std::string> log;
    NodeKey main;

    // The callbacks stored here capture this, so a Shell must stay where it was constructed for as
    // long as they can run.
    Shell()
    {
        main = ft.root;
        // The main window's content lives under its own owner. Closing the window disposes that
        // owner, which runs the cleanup that build registers.
        const OwnerKey owner = duro_vereveza::owner_new_child_of(duro_vereveza::root_owner());
        window_register_main(main, owner);
        duro_vereveza::with_owner(owner, [&] { build(main); });
        // The main window's content was built directly above; this builder serves the windows that
        // window_open makes.
        window_content_store(content_builder([this](NodeKey root) { build(root); }));
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([this] { log.push_back("WillTerminate"); }));
        ft.fake.on_call = [this](std::string_view op) {
            if (op == "quit") log.push_back("quit");
            if (op == "release_native") log.push_back("release");
        };
    }

    // Runs once for each window, with that window's owner current, so the cleanup belongs to the
    // window being built. The node index in the log line tells the windows apart.
    void build(NodeKey root)
    {
        test::add_layout(root);
        duro_vereveza::on_cleanup([this, root] { log.push_back(fmt::format("dispose {}", root.index)); });
        ToolbarRecord bold;
        bold.id = "bold";
        bold.content = tb::Toggle{0};
        // The id is kept so that a test can ask later whether the action is still registered.
        bold.action = toolbar_action_register(toolbar_action([](const ToolbarValue&) {}));
        actions.push_back(bold.action);
        toolbar_add_items_ungated(toolbar_current_target(), {bold});
    }
    // In build order: index 0 belongs to the main window, index 1 to the first window opened after
    // it.
    std::vector<ActionId> actions;
};

TEST(Windows, ClosingOneOfTwoWindowsRemovesOnlyThatOne)
{
    on_fresh_thread([] {
        Shell s;
        const NodeKey second = window_open();
        // The key {0, 0} is what window_open returns when nothing was opened.
        ASSERT_NE(second, (NodeKey{0, 0}));
        EXPECT_EQ(window_ids(), (std::vector<NodeKey>{s.main, second}));
        EXPECT_EQ(with_tree([&](UiTree& t) { return t.child_count(second); }), 1u);
        EXPECT_EQ(s.ft.fake.calls_named("native_open_window").size(), 1u);

        // Gives the second window ambient state of its own, whose signal key is compared again
        // after the close.
        set_size_classes(second, 1, 1);
        const AmbientSignals ambient = ambient_signals_for(second);
        ASSERT_EQ(s.actions.size(), 2u);
        ASSERT_NE(toolbar_action_find(s.actions[1]), nullptr);

        window_close(second);
        EXPECT_EQ(window_ids().size(), 2u);  // the back end reports the close later
        s.loop.run_until_idle();
        EXPECT_EQ(window_ids(), (std::vector<NodeKey>{s.main}));
        // The owner goes first; the native window's view is released by the layout pass after.
        EXPECT_EQ(s.log, (std::vector<std::string>{fmt::format("dispose {}", second.index), "release"}));
        // The closed window's toolbar action went with it, while the main window's is still found.
        EXPECT_EQ(toolbar_action_find(s.actions[1]), nullptr);
        EXPECT_NE(toolbar_action_find(s.actions[0]), nullptr);
        // Asking again after the close yields a different signal, so the old window's state was
        // dropped and not handed out again.
        EXPECT_NE(ambient_signals_for(second).size_classes.key, ambient.size_classes.key);
        EXPECT_FALSE(with_tree([&](UiTree& t) { return t.contains_node(second); }));
        // The fake's code stays at -1 as long as no quit reaches it; a quit after the last window
        // gives 0.
        EXPECT_EQ(s.ft.fake.quit_code, -1);
    });
}

TEST(Windows, ClosingTheLastWindowDisposesItThenDispatchesWillTerminateThenQuits)
{
    on_fresh_thread([] {
        Shell s;
        RecordingBackend::emit(std::nullopt, ev::CloseRequested{});  // the main window's close button
        EXPECT_EQ(window_ids().size(), 1u);  // deferred to a posted task
        s.loop.run_until_idle();
        EXPECT_TRUE(window_ids().empty());
        // The content's cleanup runs before the native view is released, and the WillTerminate
        // handler still runs before the back end is told to quit.
        EXPECT_EQ(s.log, (std::vector<std::string>{fmt::format("dispose {}", s.main.index), "release", "WillTerminate",
                                                   "quit"}));
        EXPECT_EQ(s.ft.fake.quit_code, 0);
    });
}

TEST(Windows, WithoutNativeWindowsTheContentOpensAsACover)
{
    on_fresh_thread([] {
        Shell s;
        // Makes the fake refuse a native window, which sends window_open down the cover path.
        s.ft.fake.script.window_opens = false;
        const NodeKey cover = window_open();
        EXPECT_EQ(with_tree([&](UiTree& t) { return t.piece_kind(cover); }), std::optional<std::string_view>("zezi.cover"));
        EXPECT_EQ(with_tree([&](UiTree& t) { return t.child_count(s.main); }), 2u);  // content, then the cover
        EXPECT_EQ(window_find(""), (NodeKey{0, 0}));
        // A cover is listed as a window although it hangs under the main window's node.
        EXPECT_EQ(window_ids().size(), 2u);

        // Closing twice before the back end has answered must send only one dismissal.
        window_close(cover);
        window_close(cover);
        EXPECT_EQ(s.ft.fake.calls_named("update_native").size(), 1u);  // one dismissal
        s.loop.run_until_idle();
        EXPECT_EQ(window_ids().size(), 2u);  // until the back end reports the end
        // This event, and not the request to close, is what ends the cover and takes it off the
        // list.
        RecordingBackend::emit(cover, ev::CoverDismissed{});
        s.loop.run_until_idle();
        EXPECT_EQ(window_ids(), (std::vector<NodeKey>{s.main}));
        EXPECT_EQ(s.ft.fake.quit_code, -1);
    });
}

// The back end reports the cover's size as the window changes; the content follows it.
TEST(Windows, ACoversContentTakesTheCoversReportedSize)
{
    on_fresh_thread([] {
        Shell s;
        s.ft.fake.script.window_opens = false;
        const NodeKey cover = window_open();
        // The node that the content builder put under the cover; the test fails to get a frame
        // without it.
        const NodeKey content = *with_tree([&](UiTree& t) { return t.first_child(cover); });
        const auto frame = [&] { return with_tree([&](UiTree& t) { return t.node_frame(content); }); };
        // One size is smaller and one larger than the main window's 800 by 600, so the frame
        // cannot simply be the main window's.
        for (const Size size : {Size{700, 500}, Size{1200, 900}}) {
            SCOPED_TRACE(size.width);
            // The loop is not run in between, so the new frame has to be in place when emit
            // returns.
            RecordingBackend::emit(cover, ev::Resized{size.width, size.height});
            EXPECT_EQ(frame(), (LayoutFrame{0, 0, size.width, size.height}));
        }
    });
}

// The close guard is asked only when a close would end the program: a window
// closing beside another closes at once; the last one stays while the guard says
// no, and goes (ending the program) when the guard closes it itself.
TEST(Windows, TheCloseGuardIsAskedForTheLastWindowOnlyAndMayKeepItOpen)
{
    on_fresh_thread([] {
        Shell s;
        std::vector<NodeKey> asked;
        // Answering false keeps the window open. Recording the key shows whether the guard was
        // asked, and for which window.
        window_close_guard_store([&](NodeKey id) {
            asked.push_back(id);
            return false;
        });
        const NodeKey second = window_open();
        // The main window remains after this close, so the program would go on and the guard is
        // passed over.
        RecordingBackend::emit(second, ev::CloseRequested{});
        s.loop.run_until_idle();
        EXPECT_EQ(window_ids(), (std::vector<NodeKey>{s.main}));
        EXPECT_TRUE(asked.empty());

        // Now the main window is the last one. The guard is asked exactly once and its refusal
        // leaves both the list and the quit code as they were.
        RecordingBackend::emit(std::nullopt, ev::CloseRequested{});
        s.loop.run_until_idle();
        EXPECT_EQ(asked, (std::vector<NodeKey>{s.main}));
        EXPECT_EQ(window_ids(), (std::vector<NodeKey>{s.main}));
        EXPECT_EQ(s.ft.fake.quit_code, -1);

        // Closes the window directly, without asking the guard again. The list is empty and the
        // quit code set without a run of the loop.
        window_closed(s.main);
        EXPECT_TRUE(window_ids().empty());
        EXPECT_EQ(s.ft.fake.quit_code, 0);
    });
}

TEST(Windows, AnOpenCoverDoesNotKeepTheProgramAlive)
{
    on_fresh_thread([] {
        Shell s;
        s.ft.fake.script.window_opens = false;
        // The cover is a second entry in the list, yet closing the main window beside it must
        // still end the program.
        const NodeKey cover = window_open();
        RecordingBackend::emit(std::nullopt, ev::CloseRequested{});
        s.loop.run_until_idle();
        EXPECT_TRUE(window_ids().empty());
        // The main content is disposed first and the cover's content only after both releases, but
        // still ahead of WillTerminate.
        EXPECT_EQ(s.log, (std::vector<std::string>{fmt::format("dispose {}", s.main.index), "release", "release",
                                                   fmt::format("dispose {}", cover.index), "WillTerminate", "quit"}));
    });
}

TEST(Windows, ResizeAndActivationEvents)
{
    on_fresh_thread([] {
        Shell s;
        const NodeKey second = window_open();
        // Each window keeps its own size classes: 1599.9 by 899.9 gives the second {1, 3}, and 599
        // by 479 gives the main one {0, 0}.
        RecordingBackend::emit(second, ev::WindowResized{1599.9, 899.9});
        EXPECT_EQ(ambient_size_class_for(second), (SizeClasses{1, 3}));
        RecordingBackend::emit(std::nullopt, ev::WindowResized{599, 479});
        EXPECT_EQ(ambient_size_class_for(s.main), (SizeClasses{0, 0}));

        const OwnerKey second_owner = current_window_owner();  // a new window is the active one
        // Activating the main window is enough to make it current; the second has not been
        // reported inactive at this point.
        RecordingBackend::emit(std::nullopt, ev::WindowActivated{1});
        const OwnerKey main_owner = current_window_owner();
        EXPECT_NE(main_owner, second_owner);
        RecordingBackend::emit(second, ev::WindowActivated{0});  // was not active: the main stays so
        EXPECT_EQ(current_window_owner(), main_owner);
        RecordingBackend::emit(second, ev::WindowActivated{1});
        EXPECT_EQ(current_window_owner(), second_owner);
        RecordingBackend::emit(second, ev::WindowActivated{0});
        EXPECT_EQ(current_window_owner(), main_owner);  // none active: the main window's
    });
}

// An effect that reads the current window tracked runs again each time another
// window becomes the current one, and only then.
TEST(Windows, TheCurrentWindowFollowsOpeningActivationAndClosing)
{
    on_fresh_thread([] {
        Shell s;
        std::vector<OwnerKey> seen;
        // Each run of the effect appends the owner it saw, so the list shows how often it ran as
        // well as what it read.
        duro_vereveza::effect_new([&] { seen.push_back(current_window_owner_tracked()); }, 1);
        const OwnerKey main_owner = current_window_owner();
        // Returns the runs caused by one change: it clears the list, makes the change, lets the
        // loop settle and copies what was seen. An empty result means that the effect did not run.
        const auto after = [&](const std::function<void()>& change) {
            seen.clear();
            change();
            s.loop.run_until_idle();
            return seen;
        };

        NodeKey second;
        const std::vector<OwnerKey> opening = after([&] { second = window_open(); });
        const OwnerKey second_owner = current_window_owner();
        ASSERT_NE(second_owner, main_owner);
        // Opening a window gives exactly one run, already with the new window's owner.
        EXPECT_EQ(opening, std::vector<OwnerKey>{second_owner});
        struct Case {
            const char* what;
            std::function<void()> change;
            std::vector<OwnerKey> runs;
        };
        // The rows build on each other. After the first the main window is current, so activating
        // it in the second causes no run; the last closes the second window while it is current,
        // which falls back to the main one.
        const Case cases[] = {
            {"the second stops being active", [&] { RecordingBackend::emit(second, ev::WindowActivated{0}); }, {main_owner}},
            {"the main one is activated, which changes nothing",
             [&] { RecordingBackend::emit(std::nullopt, ev::WindowActivated{1}); }, {}},
            {"the second is activated", [&] { RecordingBackend::emit(second, ev::WindowActivated{1}); }, {second_owner}},
            {"the second closes", [&] { window_closed(second); }, {main_owner}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(after(c.change), c.runs);
        }
    });
}

// A route a command requests turns the sidebar of the window in use (the active
// one, else the main one), whichever window opened last.
TEST(Windows, ARequestedRouteTurnsTheCurrentWindowsPage)
{
    on_fresh_thread([] {
        Shell s;
        struct Sidebar {
            std::string shown = "today";
        };
        // Registers a sidebar level from inside the current window's content, as
        // a window's split view does, until the window goes.
        const auto add_sidebar = [](OwnerKey window) {
            // Shared between the level's callbacks and the test, so the shown route can still be
            // read after the window has closed.
            auto sidebar = std::make_shared<Sidebar>();
            // A child of the window's owner, so that closing the window also runs the cleanup
            // registered inside.
            duro_vereveza::with_owner(duro_vereveza::owner_new_child_of(window), [&] {
                NavLevel level;
                level.select = [sidebar](const std::string& route) {
                    // An unknown route is refused with false and leaves the shown page alone.
                    if (route != "today" && route != "starred" && route != "subscriptions") return false;
                    sidebar->shown = route;
                    return true;
                };
                level.back = [] { return false; };
                level.current = [sidebar] { return sidebar->shown; };
                level.push = [](const std::string&) { return false; };
                level.path = [sidebar] { return std::vector<std::string>{sidebar->shown}; };
                level.is_active = [] { return true; };
                const std::uint64_t id = nav_push_from_piece(std::move(level));
                // Without this the level would outlive its window and could still be offered
                // routes.
                duro_vereveza::on_cleanup([id] { nav_unregister(id); });
            });
            return sidebar;
        };
        // The main window is current here. Opening the second makes that one current, so the next
        // call attaches its sidebar there.
        const std::shared_ptr<Sidebar> first = add_sidebar(current_window_owner());
        const NodeKey second_window = window_open();
        const std::shared_ptr<Sidebar> second = add_sidebar(current_window_owner());

        struct Case {
            const char* what;
            std::function<void()> change;
            const char* route;
            std::string first, second;
        };
        // Each row starts from the state left by the one before, and only one sidebar may change.
        // In the second row "starred" turns the main sidebar from "today", while the other keeps
        // "subscriptions".
        const Case cases[] = {
            {"the new window is active", [] {}, "subscriptions", "today", "subscriptions"},
            {"the new window stops being active", [&] { RecordingBackend::emit(second_window, ev::WindowActivated{0}); },
             "starred", "starred", "subscriptions"},
            {"the new window is active again", [&] { RecordingBackend::emit(second_window, ev::WindowActivated{1}); },
             "today", "starred", "today"},
            {"the new window closes", [&] { window_closed(second_window); }, "subscriptions", "subscriptions", "today"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.change();
            // Lets work posted by the change finish before the route is requested, so that the
            // request meets the settled current window.
            s.loop.run_until_idle();
            nav_open_route(c.route);
            EXPECT_EQ(first->shown, c.first);
            EXPECT_EQ(second->shown, c.second);
        }
    });
}

TEST(Windows, NoContentBuilderOpensNothing)
{
    on_fresh_thread([] {
        // No Shell here, because its constructor would store a content builder.
        ManualLoop loop;
        auto ft = install_recording_tree();
        EXPECT_EQ(window_open(), (NodeKey{0, 0}));
        // The open is given up before the back end is asked for a window.
        EXPECT_TRUE(ft.fake.calls_named("native_open_window").empty());
    });
}

TEST(Windows, ANewWindowTakesTheMainWindowsFrameSize)
{
    on_fresh_thread([] {
        Shell s;
        // Lays out the main window first, since its frame is where the expected 800 by 600 comes
        // from.
        with_tree([](UiTree& t) { t.run_layout(); });
        window_config_store(WindowConfig{"Reader", 1, 1});
        window_open();
        // The name comes from the stored config, but the size does not: the call carries 800 and
        // 600, not the config's 1 and 1.
        EXPECT_NE(s.ft.fake.calls_named("native_open_window").back().find("\"Reader\", 800, 600, 0"), std::string::npos);
    });
}

}  // namespace
}  // namespace zezi
