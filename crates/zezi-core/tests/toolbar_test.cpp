/*
 * Exercises the toolbar registry, which merges the contributions of several owners into one
 * ordered list and hands it to the tree, where a recording back end keeps it. Adding items returns
 * a sequence number that later replaces or removes that contribution. Items refer to their
 * closures by action id, and replacing or removing items also settles which ids stay registered.
 * The number of native_set_toolbar calls tells a full reinstall from a change that was handled
 * without one.
 */
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/toolbar.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;
using testing::RecordingBackend;

ToolbarRecord button(std::string id, ActionId action, std::uint8_t placement = 0)
{
    ToolbarRecord r;
    r.id = std::move(id);
    // Copied from the record because the parameter has already been moved from and may no longer
    // hold the text.
    r.label = r.id;
    r.action = action;
    r.placement = placement;
    return r;
}

ToolbarRecord toggle(std::string id, ActionId action)
{
    ToolbarRecord r = button(std::move(id), action);
    // The toggle starts in the off state, which the live-update test relies on when it expects the
    // untouched one to be 0.
    r.content = tb::Toggle{0};
    return r;
}

std::vector<std::string> ids(const std::vector<ToolbarRecord>& records)
{
    std::vector<std::string> out;
    for (const ToolbarRecord& r : records) out.push_back(r.id);
    return out;
}

// The log is captured by reference and must outlive the registered action, while the name is
// copied. A bool value adds " on" or " off"; other values log the bare name.
ToolbarAction recording(std::vector<std::string>& log, std::string name)
{
    return toolbar_action([&log, name](const ToolbarValue& v) {
        log.push_back(name + (std::holds_alternative<bool>(v) ? (std::get<bool>(v) ? " on" : " off") : ""));
    });
}

TEST(Toolbar, AHostShowsItsContributionsByPlacementRankThenAge)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const ToolbarTarget a{1, NodeKey{5, 1}};
        const ToolbarTarget b{1, NodeKey{5, 2}};
        // Placement 1 sorts before 0, and 0 before 4, so the rank is not the number itself. Items
        // of equal rank keep the order of their contributions, which puts a0 ahead of b0.
        toolbar_add_items_ungated(a, {button("a0", 0, 0), button("a4", 0, 4)});
        toolbar_add_items_ungated(b, {button("b0", 0, 0), button("b1", 0, 1)});
        EXPECT_EQ(ids(ft.fake.toolbars.at(ft.window.value)), (std::vector<std::string>{"b1", "a0", "b0", "a4"}));
        EXPECT_EQ(ids(toolbar_installed_records()), (std::vector<std::string>{"b1", "a0", "b0", "a4"}));
    });
}

TEST(Toolbar, AClosedGateHidesItsItems)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        bool open = false;
        // The gate reads the local flag by reference, so the test can open it after the items have
        // been added.
        toolbar_scope_push(NodeKey{5, 1}, ft.root, std::make_shared<const std::function<bool()>>([&] { return open; }), 2);
        // The target, region and gate are read while the scope is still pushed, since they
        // describe the innermost open scope.
        const ToolbarTarget scoped = toolbar_current_target();
        EXPECT_EQ(scoped, (ToolbarTarget{1, NodeKey{5, 1}}));
        EXPECT_EQ(toolbar_scope_region(), 2);
        toolbar_add_items(scoped, {button("search", 0)}, toolbar_scope_gate());
        toolbar_scope_pop();
        toolbar_scope_pop();  // nothing open: nothing happens
        toolbar_add_items_ungated(toolbar_current_target(), {button("refresh", 0)});
        EXPECT_EQ(ids(ft.fake.toolbars.at(ft.window.value)), (std::vector<std::string>{"refresh"}));
        open = true;
        // Flipping a plain bool notifies nobody, so the gate has to be evaluated again by hand.
        // "search" then comes first because its contribution is the older one.
        toolbar_refresh();
        EXPECT_EQ(ids(ft.fake.toolbars.at(ft.window.value)), (std::vector<std::string>{"search", "refresh"}));
    });
}

TEST(Toolbar, ReplacingWithNewIdsOnlyReKeysWithoutATreeCall)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::string> log;
        const ToolbarTarget owner = toolbar_current_target();
        const ActionId old_id = toolbar_action_register(recording(log, "old"));
        const std::uint64_t seq = toolbar_add_items_ungated(owner, {toggle("bold", old_id)});
        EXPECT_EQ(ft.fake.calls_named("native_set_toolbar").size(), 1u);

        const ActionId new_id = toolbar_action_register(recording(log, "new"));
        // The two records differ in action id alone, so the installed record keeps old_id and the
        // new closure is moved under it. new_id then leads nowhere, and the call count stays at 1.
        toolbar_replace_items(seq, {toggle("bold", new_id)});
        EXPECT_EQ(ft.fake.calls_named("native_set_toolbar").size(), 1u);
        EXPECT_EQ(toolbar_installed_records()[0].action, old_id);
        EXPECT_EQ(toolbar_action_find(new_id), nullptr);

        // The native control still reports the old id; the pump runs the new closure.
        RecordingBackend::emit(std::nullopt, ev::ToolbarAction{old_id, true});
        EXPECT_EQ(log, (std::vector<std::string>{"new on"}));
    });
}

TEST(Toolbar, AnItemThatGainsItsActionIsReinstalled)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const ToolbarTarget owner = toolbar_current_target();
        // An action of 0 gives no existing id to put a closure under, so gaining one needs a
        // second native_set_toolbar call, and the installed record carries the new id.
        const std::uint64_t seq = toolbar_add_items_ungated(owner, {toggle("bold", 0)});
        std::vector<std::string> log;
        const ActionId id = toolbar_action_register(recording(log, "bold"));
        toolbar_replace_items(seq, {toggle("bold", id)});
        EXPECT_EQ(ft.fake.calls_named("native_set_toolbar").size(), 2u);
        EXPECT_EQ(toolbar_installed_records()[0].action, id);
        toolbar_invoke_action(id, ToolbarValue{false});
        EXPECT_EQ(log, (std::vector<std::string>{"bold off"}));
    });
}

TEST(Toolbar, AHostWhoseContributionsAllGoIsClearedAndItsActionsReleased)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        std::vector<std::string> log;
        const ActionId id = toolbar_action_register(recording(log, "t"));
        const std::uint64_t seq = toolbar_add_items_ungated(toolbar_current_target(), {toggle("t", id)});
        // Removing the last contribution sends an empty list to the tree instead of staying
        // silent. That makes two native_set_toolbar calls, one for adding and one for clearing,
        // and the repeated removal adds none.
        toolbar_remove_items(seq);
        EXPECT_TRUE(ft.fake.toolbars.at(ft.window.value).empty());
        EXPECT_EQ(toolbar_action_find(id), nullptr);
        EXPECT_TRUE(toolbar_installed_records().empty());
        toolbar_remove_items(seq);  // unknown: nothing
        EXPECT_EQ(ft.fake.calls_named("native_set_toolbar").size(), 2u);
    });
}

TEST(Toolbar, LiveUpdatesPatchTheFirstMatchingRecordAndAlwaysReachTheTree)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const ToolbarTarget owner = toolbar_current_target();
        ToolbarRecord seg = button("mode", 0);
        seg.content = tb::Segmented{{{"List", {}}, {"Cards", {}}}, 0};
        // Two records share the id "bold" so that the checks below can show the first one patched
        // and the second left at 0.
        toolbar_add_items_ungated(owner, {toggle("bold", 0), toggle("bold", 0), seg});

        toolbar_live_update(owner, ToolbarUpdate{"bold", tu::SetOn{1}});
        // With two segments the valid selections are 0 and 1, and the stored record ends at 1.
        toolbar_live_update(owner, ToolbarUpdate{"mode", tu::SetSelected{2}});  // out of range
        toolbar_live_update(owner, ToolbarUpdate{"mode", tu::SetSelected{1}});
        toolbar_live_update(ToolbarTarget{1, NodeKey{9, 9}}, ToolbarUpdate{"bold", tu::SetEnabled{0}});
        const std::vector<ToolbarRecord> records = toolbar_installed_records();
        EXPECT_EQ(std::get<tb::Toggle>(records[0].content).on, 1);
        EXPECT_EQ(std::get<tb::Toggle>(records[1].content).on, 0);
        EXPECT_EQ(std::get<tb::Segmented>(records[2].content).selected, 1u);
        EXPECT_EQ(ft.fake.toolbar_updates.size(), 3u);
        // Live updates travel separately from installation, so the single call counted here is the
        // one made when the items were added.
        EXPECT_EQ(ft.fake.calls_named("native_set_toolbar").size(), 1u);
    });
}

TEST(Toolbar, UnregisterStaleCases)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        const ActionId a = toolbar_action_register(recording(log, "a"));
        const ActionId b = toolbar_action_register(recording(log, "b"));
        toolbar_unregister_stale({}, {});
        // The ids found in the first list but not in the second are released. The entry with
        // action 0 has nothing to release, a is dropped, and b survives because it appears in both
        // lists.
        toolbar_unregister_stale({toggle("x", 0), toggle("a", a), toggle("b", b)}, {toggle("b", b)});
        EXPECT_EQ(toolbar_action_find(a), nullptr);
        EXPECT_NE(toolbar_action_find(b), nullptr);
        // With an empty second list nothing protects b, so it goes as well.
        toolbar_unregister_stale({toggle("b", b)}, {});
        EXPECT_EQ(toolbar_action_find(b), nullptr);
    });
}

TEST(Toolbar, AnActionMayRebuildTheToolbarItWasInvokedFrom)
{
    on_fresh_thread([] {
        [[maybe_unused]] auto ft = install_recording_tree();
        // Declared ahead of the action and captured by reference, because the sequence number
        // exists only after the items that use the action have been added.
        std::uint64_t seq = 0;
        int runs = 0;
        const ActionId id = toolbar_action_register(toolbar_action([&](const ToolbarValue&) {
            ++runs;
            // The closure removes its own registration while it is running, so whoever invokes it
            // must keep it alive until it returns. Holding a borrow of the registry during the
            // call would also get in the way of the removal.
            toolbar_remove_items(seq);
        }));
        seq = toolbar_add_items_ungated(toolbar_current_target(), {toggle("t", id)});
        RecordingBackend::emit(std::nullopt, ev::ToolbarAction{id, true});
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(toolbar_action_find(id), nullptr);
    });
}

}  // namespace
}  // namespace zezi
