// Layout roots, window operations of the tree, theme and the capability table,
// external links, and the per-thread theme services (dark signal, standard
// commands, undo binding, layout direction, window-scoped builds).
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "tree_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/toolbar.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;

// Opening a window touches the node store, the layout roots and the layout flag, so a refusal by
// the back end must leave all three as they were.
TEST(TreeWindows, AFailedOpenLeavesTheTreeAsItWas)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        ft.fake.script.window_opens = false;
        const std::uint32_t live = ft.tree.nodes.live_count();
        const auto roots = ft.tree.layout_roots.size();
        // A new tree already wants layout, so without this reset the last check could not tell
        // whether the failed open had asked for it.
        ft.tree.needs_layout = false;
        const OpenWindowResult r = with_tree([](UiTree& t) { return t.open_window(WindowConfig{"W", 300, 200}, 0); });
        EXPECT_EQ(r.outcome, OpenWindowResult::Outcome::Failed);
        EXPECT_EQ(ft.tree.nodes.live_count(), live);
        EXPECT_EQ(ft.tree.layout_roots.size(), roots);
        EXPECT_FALSE(ft.tree.needs_layout);
    });
}

TEST(TreeWindows, RootSizeRules)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(800, 600);
        with_tree([&](UiTree& t) {
            NativeTree& tree = ft.tree;
            t.run_layout();
            t.run_layout();  // the second pass has nothing to do
            tree.needs_layout = false;
            t.add_layout_root(ft.root, 10, 10);  // already a root: keeps its size
            EXPECT_EQ(tree.layout_roots[0].width, 800);
            EXPECT_FALSE(tree.needs_layout);
            // An equal size is no change, so no layout is requested.
            t.set_root_size(ft.root, 800, 600);
            EXPECT_FALSE(tree.needs_layout);
            // NaN compares unequal even to itself, so setting it counts as a change each time,
            // including the second time with identical arguments.
            t.set_root_size(ft.root, std::numeric_limits<double>::quiet_NaN(), 600);
            EXPECT_TRUE(tree.needs_layout);
            tree.needs_layout = false;
            t.set_root_size(ft.root, std::numeric_limits<double>::quiet_NaN(), 600);  // NaN never equals
            EXPECT_TRUE(tree.needs_layout);
            // The viewport size applies to the first layout root, which is the main window.
            t.set_viewport_size(1024, 768);
            EXPECT_EQ(tree.layout_roots[0].width, 1024);
            t.set_root_size(NodeKey{77, 77}, 1, 1);  // no entry: nothing
            EXPECT_EQ(tree.layout_roots.size(), 1u);

            const NodeKey second = t.open_window(WindowConfig{"Second", 300, 200}, 0).key;
            EXPECT_EQ(tree.layout_roots.size(), 2u);
            tree.needs_layout = false;
            // Dropping the layout root only takes the window out of layout. The node and its view
            // survive, so the window can still be captured until remove_window_root is called.
            t.remove_layout_root(second);
            EXPECT_FALSE(tree.needs_layout);
            EXPECT_EQ(t.snapshot_window(second), t.save_snapshot());  // still has its native view
            t.remove_window_root(second);
            EXPECT_EQ(t.snapshot_window(second), SnapshotResult(std::unexpected(std::string("window is gone"))));

            // The only layout root is never removed; its key goes stale.
            t.remove_window_root(ft.root);
            // The entry for the last root stays in the list although its node is gone, so
            // root_node may return a key that contains_node rejects. Callers should check the key
            // before using it.
            EXPECT_EQ(tree.layout_roots.size(), 1u);
            EXPECT_EQ(t.root_node(), ft.root);
            EXPECT_FALSE(t.contains_node(ft.root));
        });
    });
}

// An empty root list is treated as a broken precondition and panics, unlike an unknown window key,
// which gives an error result while a root exists.
TEST(TreeWindows, WithoutLayoutRootsTheRootQueriesStop)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        ft.tree.layout_roots.clear();
        with_tree([](UiTree& t) {
            EXPECT_THROW(t.root_node(), Panic);
            EXPECT_THROW(t.set_viewport_size(1, 1), Panic);
            EXPECT_THROW(t.snapshot_window(NodeKey{1, 0}), Panic);
        });
    });
}

// The tree's numbering and the host's differ by a rotation: 0 becomes 1, 1 becomes 2 and 2 becomes
// 0. Passing the choice through unchanged would select the wrong theme.
TEST(TreeWindows, ThemeChoicesMapToHostCodes)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        with_tree([](UiTree& t) {
            t.set_theme(0);
            t.set_theme(1);
            t.set_theme(2);
        });
        EXPECT_EQ(ft.fake.calls_named("set_theme"),
                  (std::vector<std::string>{"set_theme(1)", "set_theme(2)", "set_theme(0)"}));
    });
}

TEST(TreeWindows, EventSupportTable)
{
    on_fresh_thread([] {
        // The returned handle is not kept; with_tree below still reaches the installed tree.
        install_recording_tree();
        // Indexed by event kind, so the order of the entries matters, and a kind added at the end
        // needs an entry here as well as a new limit of 46 in the loop.
        const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 0, 2, 2, 1, 2, 2, 0, 2, 2, 1, 2,
                                                    1, 0, 0, 2, 2, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0,
                                                    2, 1, 0, 1, 0, 0, 2, 2, 2, 0, 0, 1, 0, 0};
        ASSERT_EQ(expected.size(), 46u);
        with_tree([&](UiTree& t) {
            for (unsigned kind = 0; kind < 256; ++kind) {
                SCOPED_TRACE(kind);
                // The loop covers the whole byte range. Kinds from 46 up have no entry in the
                // table and must all answer 2.
                EXPECT_EQ(t.event_support(static_cast<std::uint8_t>(kind)), kind < 46 ? expected[kind] : 2);
            }
            // Only phases 4, 5 and 6 are unsupported. Unknown phases from 7 up count as supported,
            // so a range check that rejects large values would fail.
            for (unsigned phase = 0; phase < 256; ++phase)
                EXPECT_EQ(t.lifecycle_phase_supported(static_cast<std::uint8_t>(phase)), phase < 4 || phase > 6);
        });
    });
}

// The scheme decides, and it is compared without regard to case, as the upper-case address shows.
// A path or an empty string has no scheme and is refused like a foreign one.
TEST(TreeWindows, OnlyWebAndMailLinksReachTheSystem)
{
    struct Case {
        const char* url;
        bool opened;
    };
    for (const Case c : {Case{"https://example.org/a", true}, Case{"http://example.org", true},
                         Case{"HTTPS://EXAMPLE.ORG", true}, Case{"mailto:someone@example.org", true},
                         Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                         Case{"/usr/bin/xterm", false}, Case{"smb://host/share", false}, Case{"", false}}) {
        SCOPED_TRACE(c.url);
        // A new thread and tree per address keep the call log and the captured lines from carrying
        // over between cases.
        on_fresh_thread([&] {
            auto ft = install_recording_tree();
            LogCapture capture(LogLevel::Warn);
            with_tree([&](UiTree& t) { t.open_external(c.url); });
            EXPECT_EQ(ft.fake.calls_named("native_open_uri").size(), c.opened ? 1u : 0u);
            if (c.opened) {
                EXPECT_TRUE(capture.lines().empty());
            } else {
                // Comparing the whole list demands exactly one warning, with the refused address
                // quoted in it.
                EXPECT_EQ(capture.lines(),
                          (std::vector<std::string>{fmt::format(
                              "WARN  revo_duvi: refused to open \"{}\": only http, https and mailto addresses are opened",
                              c.url)}));
            }
        });
    }
}

TEST(Theme, TheDarkSignalFollowsTheSystem)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        ft.fake.script.dark = true;
        std::vector<bool> seen;
        duro_vereveza::effect_new([&] { seen.push_back(ambient_is_dark()); }, 1);
        ft.fake.script.dark = false;
        // Changing the script alone notifies nobody. theme_changed makes the signal take the new
        // value, and the effect then runs when the turn is drained.
        theme_changed();
        duro_vereveza::drain_turn();
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
        // A busy tree: nothing changes.
        ft.fake.script.dark = true;
        // The call is made while with_tree holds the tree, so the system value cannot be read. The
        // change is skipped rather than waiting or stopping, and the effect does not run a third
        // time.
        with_tree([](UiTree&) { theme_changed(); });
        duro_vereveza::drain_turn();
        EXPECT_EQ(seen.size(), 2u);
    });
}

TEST(Theme, StandardCommandsRegisterOnceAndRunTheirHooks)
{
    on_fresh_thread([] {
        install_recording_tree();
        // An action id is created on first use and then reused, so menus built at different times
        // share it. Zero is not a valid id.
        const std::uint64_t cut = edit_action_id(0);
        EXPECT_NE(cut, 0u);
        EXPECT_EQ(edit_action_id(0), cut);
        EXPECT_NE(edit_action_id(1), cut);
        const std::uint64_t undo = history_action_id(0);
        const std::uint64_t redo = history_action_id(1);
        EXPECT_EQ(history_action_id(0), undo);

        // Dispatching without a hook is harmless and is not remembered: the undo recorded below
        // comes from the later dispatch alone.
        menu_dispatch_action(undo);  // no hook: nothing
        std::vector<std::string> done;
        auto history = std::make_shared<UndoHistory>();
        history->undo = [&] { done.push_back("undo"); };
        history->redo = [&] { done.push_back("redo"); };
        install_undo_hook(history);
        menu_dispatch_action(undo);
        menu_dispatch_action(redo);
        // Command 0 is undo and other values fall through to redo, so 7 adds the second "redo".
        run_history_command(7);
        EXPECT_EQ(done, (std::vector<std::string>{"undo", "redo", "redo"}));

        std::vector<std::uint8_t> edits;
        menu_dispatch_action(cut);  // no edit hook in this program
        install_edit_hook(std::make_shared<const std::function<void(std::uint8_t)>>(
            [&](std::uint8_t c) { edits.push_back(c); }));
        // The argument of edit_action_id comes back to the hook as the command number. The earlier
        // cut ran before a hook existed, so 3 is the only entry.
        menu_dispatch_action(edit_action_id(3));
        EXPECT_EQ(edits, (std::vector<std::uint8_t>{3}));
    });
}

TEST(Theme, UndoBindingRunsWhenTheHistoryChanges)
{
    on_fresh_thread([] {
        install_recording_tree();
        auto history = std::make_shared<UndoHistory>(UndoHistory{
            [] {}, [] {}, duro_vereveza::signal_new(false), duro_vereveza::signal_new(false),
            duro_vereveza::signal_new(std::string()), duro_vereveza::signal_new(std::string())});
        bind_undo_history(history);
        int undone = 0;
        // A copy with its own undo function replaces the hook after the binding, so that runs can
        // be counted.
        auto counting = std::make_shared<UndoHistory>(*history);
        counting->undo = [&] { ++undone; };
        install_undo_hook(counting);
        history->can_undo.set(true);
        history->undo_title.set("Undo Rename");
        duro_vereveza::drain_turn();
        // The signal changes have made the binding run again by now. The count of 1 shows that
        // this rerun did not put the original hook back in place of the counting one.
        run_history_command(0);
        EXPECT_EQ(undone, 1);
    });
}

// The standard Edit menu's Undo and Redo are enabled only when the bound history
// has something to undo or redo (a history just opened has neither), and each
// change of that reaches the back end's menu bar; without a bound history they stay
// enabled, for the text's own.
TEST(Theme, TheStandardUndoAndRedoAreEnabledOnlyWithSomethingToDo)
{
    on_fresh_thread([] {
        const testing::FakeTree ft = install_recording_tree();
        const auto bars = [&] { return ft.fake.calls_named("native_set_menu_bar").size(); };
        const auto history_items = [] {
            // Merging into an empty bar yields just the standard menus. The lookup returns each id
            // as its own title, which is how the Edit menu can be found as "zezi-edit".
            const std::vector<MenuEntry> merged =
                menu_bar_merge_standard({}, MenuFlavour::Three, [](std::string_view id) { return std::string(id); });
            const auto edit = std::find_if(merged.begin(), merged.end(),
                                           [](const MenuEntry& e) { return e.title == "zezi-edit"; });
            EXPECT_NE(edit, merged.end());
            // The expectation above does not stop the lambda, so this guard prevents dereferencing
            // end(). ASSERT_NE is not possible here because the lambda returns a value.
            if (edit == merged.end() || edit->children.size() < 2) return std::pair(false, false);
            EXPECT_EQ(edit->children[0].role, MenuRole::Undo);
            EXPECT_EQ(edit->children[1].role, MenuRole::Redo);
            return std::pair(edit->children[0].enabled, edit->children[1].enabled);
        };
        EXPECT_EQ(history_items(), std::pair(true, true));
        menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", 0)})});
        // Taken after the application's own install, so that only the installs caused by the
        // history are counted.
        const std::size_t installs = bars();
        auto history = std::make_shared<UndoHistory>(UndoHistory{
            [] {}, [] {}, duro_vereveza::signal_new(false), duro_vereveza::signal_new(false),
            duro_vereveza::signal_new(std::string()), duro_vereveza::signal_new(std::string())});
        bind_undo_history(history);
        duro_vereveza::drain_turn();
        EXPECT_EQ(history_items(), std::pair(false, false));
        history->can_undo.set(true);
        duro_vereveza::drain_turn();
        EXPECT_EQ(history_items(), std::pair(true, false));
        history->can_undo.set(false);
        // Both signals change before a single drain, so they cause one new menu bar, not two.
        // Together with the binding and the first change that makes the three installs expected
        // below.
        history->can_redo.set(true);
        duro_vereveza::drain_turn();
        EXPECT_EQ(history_items(), std::pair(false, true));
        EXPECT_EQ(bars(), installs + 3) << "one bar for the binding and one for each change after it";
    });
}

TEST(Theme, LayoutDirectionFromTheLocale)
{
    struct Case {
        const char* tag;
        bool rtl;
    };
    // The language is the part before the first hyphen or underscore, compared without regard to
    // case. It must match as a whole, so "ara" is not "ar", and "-ar" has an empty language part.
    for (const Case c : {Case{"ar", true}, Case{"AR-eg", true}, Case{"he_IL", true}, Case{"ku", true},
                         Case{"fa-IR", true}, Case{"en-US", false}, Case{"", false}, Case{"ara", false},
                         Case{"-ar", false}, Case{"zh-Hant", false}}) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(locale_is_rtl(c.tag), c.rtl);
    }
    // The last tag is split into two literals because a hexadecimal escape takes every hex digit
    // that follows, and the "a" would become part of it.
    for (const Case c : {Case{"he-IL", true}, Case{"de", false}, Case{"\xFF" "ar", false}}) {
        SCOPED_TRACE(c.tag);
        on_fresh_thread([&] {
            ::setenv("ZEZI_LOCALE", c.tag, 1);
            EXPECT_EQ(layout_is_rtl(), c.rtl);
            ::setenv("ZEZI_LOCALE", "ar", 1);
            // The direction is fixed at the first query on a thread, so a later change of the
            // variable has no effect. Hence each tag needs its own thread.
            EXPECT_EQ(layout_is_rtl(), c.rtl);  // decided once
            ::unsetenv("ZEZI_LOCALE");
        });
    }
    on_fresh_thread([] {
        // Set before the first query, an explicit direction decides the answer without the locale.
        set_layout_direction(1);
        EXPECT_TRUE(layout_is_rtl());
    });
}

TEST(Theme, BuildInWindowScopesTheWindowRoot)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const NodeKey second = with_tree([](UiTree& t) { return t.open_window(WindowConfig{"S", 10, 10}, 0).key; });
        std::optional<NodeKey> seen;
        NodeKey given{};
        // The window and the parent are independent arguments: the window sets what
        // toolbar_window_root reports during the build, while the parent is simply handed to the
        // callback.
        build_in_window(second, [&](NodeKey parent) {
            seen = toolbar_window_root();
            given = parent;
        }, ft.root);
        EXPECT_EQ(seen, second);
        EXPECT_EQ(given, ft.root);
        EXPECT_EQ(toolbar_window_root(), std::nullopt);
        // The scope must end on an exception too. Otherwise later builds on this thread would
        // still be assigned to the second window.
        EXPECT_THROW(build_in_window(second, [](NodeKey) { panic("build failed"); }, ft.root), Panic);
        EXPECT_EQ(toolbar_window_root(), std::nullopt);
        set_automation_flags(0xFF010203);
        // Only the low 24 bits are kept, so 0xFF010203 reads back as 0x010203.
        EXPECT_EQ(automation_flags(), 0x010203u);
    });
}

}  // namespace
}  // namespace zezi
