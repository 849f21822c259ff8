/*
 * Checks how toolbar items become the records a back end shows, and how those records change
 * later. Items are added under an owner, the loop runs until idle, and the fake back end is asked
 * for the resulting records. Signals set afterwards come out either as small updates to one item
 * or as a new list, while user input goes the other way, through the action number held in a
 * record. Disposing the owner withdraws its items and stops their effects.
 */
#include "zezi_pieces/toolbar.hpp"

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/menu_decorators.hpp"

namespace zezi_pieces {
namespace {

using duro_vereveza::signal_new;
using test::on_fresh_thread;
using test::PieceEnv;
using zezi::ToolbarRecord;
namespace tb = zezi::tb;
namespace tu = zezi::tu;

// A piece environment with an owner for the items, so that a test can end their life by disposing
// it. The owner is created after the base is set up and before any item is added.
struct ToolbarEnv : PieceEnv {
    const duro_vereveza::OwnerKey owner = duro_vereveza::owner_new();

    // The items belong to whichever owner is current during the call, hence the wrapper. The loop
    // then runs so that shown() reads a settled toolbar.
    void add(ToolbarItems items, duro_vereveza::OwnerKey under)
    {
        duro_vereveza::with_owner(under, [&] { toolbar_add_items(zezi::toolbar_current_target(), std::move(items)); });
        loop.run_until_idle();
    }
    void add(ToolbarItems items) { add(std::move(items), owner); }
    // Returns a copy, so take a record out of it by value or keep the vector in a variable; a
    // reference into the temporary would dangle. It throws if the window has been given no toolbar
    // yet.
    std::vector<ToolbarRecord> shown() { return ft.fake.toolbars.at(ft.window.value); }
    std::vector<std::string> shown_ids()
    {
        std::vector<std::string> ids;
        for (const ToolbarRecord& r : shown()) ids.push_back(r.id);
        return ids;
    }
};

// Fills in only the id and the content; every other field keeps its default, which the tests rely
// on for what an unset field turns into.
ToolbarItem item(std::string id, ToolbarItemContent content = tc::Button{})
{
    ToolbarItem i;
    i.id = std::move(id);
    i.content = std::move(content);
    return i;
}

// Sends five items through at once and checks field by field what each record holds. The refresh
// button is added first but shown last: its placement is 3, while the other four share the default
// and keep the order in which they were added.
TEST(ToolbarItems, ItemsMapToTheirRecords)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        int pressed = 0;
        ToolbarItem button = item("refresh");
        button.label = TextSource("Refresh");
        // A closure is used here and a fixed text for the label, so both kinds of source are
        // resolved into a record; the hint ends up as the tooltip.
        button.hint = TextSource([] { return std::string("Fetch all feeds"); });
        button.action = zezi::menu_handler([&pressed] { ++pressed; });
        button.flag_a = 7;
        button.placement = 3;
        button = toolbar_item_symbol(std::move(button), 13);
        ToolbarItem menu = item("more", tc::Menu{{MenuItem{.title = "Export"}}});
        ToolbarItem plain = item("blank");
        plain.enabled = false;
        env.add(std::vector<ToolbarItem>{std::move(button), std::move(menu), std::move(plain), item("label", tc::Label{}),
                                         item("gap", tc::Separator{})});

        const std::vector<ToolbarRecord> shown = env.shown();
        ASSERT_EQ(shown.size(), 5u);
        const ToolbarRecord& refresh = shown[4];  // placement 3 ranks after 0
        EXPECT_EQ(refresh.id, "refresh");
        EXPECT_EQ(refresh.label, "Refresh");
        EXPECT_EQ(refresh.tooltip, "Fetch all feeds");
        EXPECT_EQ(refresh.icon, zezi::ToolbarIcon(std::uint8_t{13}));
        EXPECT_TRUE(std::holds_alternative<tb::Button>(refresh.content));
        EXPECT_EQ(refresh.flag_a, 7);
        EXPECT_EQ(refresh.placement, 3);
        EXPECT_EQ(refresh.region, 0);
        // The record carries a number, not a function, and dispatching that number runs the
        // handler at once, without the loop.
        zezi::menu_dispatch_action(refresh.action);
        EXPECT_EQ(pressed, 1);

        EXPECT_EQ(shown[0].id, "more");
        // An item without a label gets an empty string, whereas a missing hint stays absent, and
        // an action number of 0 stands for no action.
        EXPECT_EQ(shown[0].label, "");
        EXPECT_EQ(shown[0].tooltip, std::nullopt);
        EXPECT_EQ(shown[0].action, 0u);
        // Stops the test here on a wrong kind, since the std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<tb::Menu>(shown[0].content));
        EXPECT_EQ(std::get<tb::Menu>(shown[0].content).entries.at(0).title, "Export");
        EXPECT_EQ(shown[1].enabled, 0);
        EXPECT_TRUE(std::holds_alternative<tb::Label>(shown[2].content));
        EXPECT_TRUE(std::holds_alternative<tb::Separator>(shown[3].content));
    });
}

// A selection past the end falls back to the last choice: 7 of 3 choices gives 2, while 1 stays 1.
// With no choices the answer is 0, a case of its own because the count minus one would wrap round
// in an unsigned type.
TEST(ToolbarItems, ASegmentedIndexIsClampedToTheChoices)
{
    struct Case {
        const char* name;
        std::size_t choices;
        std::uint64_t selection;
        std::uint64_t expected;
    };
    for (const Case& c : std::vector<Case>{{"beyond", 3, 7, 2}, {"inside", 3, 1, 1}, {"no choices", 0, 4, 0}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment, so the toolbar of one cannot show up in the next.
        on_fresh_thread([&] {
            ToolbarEnv env;
            std::vector<ToolbarChoice> choices;
            for (std::size_t i = 0; i < c.choices; ++i)
                choices.push_back(ToolbarChoice{TextSource(std::to_string(i)), ItemIcon(std::uint8_t{1})});
            env.add(std::vector<ToolbarItem>{item("view", tc::Segmented{std::move(choices), signal_new(c.selection)})});
            const std::vector<ToolbarRecord> shown = env.shown();
            const auto& segmented = std::get<tb::Segmented>(shown.at(0).content);
            EXPECT_EQ(segmented.selected, c.expected);
            EXPECT_EQ(segmented.segments.size(), c.choices);
        });
    }
}

// The order matters: the action reads the selection and must already find the picked index. Had it
// run first, it would have noted 0 instead of 1.
TEST(ToolbarItems, APickedSegmentWritesTheSelectionThenRunsTheAction)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        auto selection = signal_new(std::uint64_t{0});
        std::vector<std::uint64_t> seen;
        ToolbarItem view = item("view", tc::Segmented{{{"A", {}}, {"B", {}}}, selection});
        view.action = zezi::menu_handler([&] { seen.push_back(selection.get_untracked()); });
        env.add(std::vector<ToolbarItem>{std::move(view)});
        // The type of the payload decides whether the item accepts it, so the index is spelled out
        // as the 64-bit type of the selection.
        zezi::toolbar_invoke_action(env.shown().at(0).action, std::uint64_t{1});
        zezi::toolbar_invoke_action(env.shown().at(0).action, true);  // wrong kind: ignored
        env.loop.run_until_idle();
        // A single entry also shows that the payload of the wrong kind did not run the action.
        EXPECT_EQ(seen, (std::vector<std::uint64_t>{1}));
        EXPECT_EQ(env.ft.fake.toolbar_updates, (std::vector<zezi::ToolbarUpdate>{{"view", tu::SetSelected{1}}}));
    });
}

// A toggle coming from the toolbar passes through the signal: it is written first, then the action
// runs, and the loop later sends the new state back as one update.
TEST(ToolbarItems, AToggleFromTheToolbarWritesTheSignalThenActsThenSendsOneUpdate)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        auto starred = signal_new(false);
        std::vector<std::string> log;
        ToolbarItem star = item("star", tc::Toggle{starred});
        star.action = zezi::menu_handler([&] { log.push_back(starred.get_untracked() ? "action saw on" : "action saw off"); });
        env.add(std::vector<ToolbarItem>{std::move(star)});
        // Copied out by value, because the action number is needed again after the temporary list
        // is gone.
        const ToolbarRecord record = env.shown().at(0);
        EXPECT_EQ(std::get<tb::Toggle>(record.content).on, 0);
        // The starting state travels in the record itself, so adding the item sends no update.
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());

        zezi::toolbar_invoke_action(record.action, std::string("text"));  // wrong kind: ignored
        zezi::toolbar_invoke_action(record.action, true);
        // Checked before the loop runs: the signal write and the action both happen within the
        // invoke call.
        EXPECT_EQ(log, (std::vector<std::string>{"action saw on"}));
        env.loop.run_until_idle();
        EXPECT_EQ(env.ft.fake.toolbar_updates, (std::vector<zezi::ToolbarUpdate>{{"star", tu::SetOn{1}}}));
        // The signal is already true, so nothing new goes to the back end and the count stays at
        // 1.
        starred.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(env.ft.fake.toolbar_updates.size(), 1u);
    });
}

// The condition sets the record's starting state, here 0 for disabled, and each later change goes
// out as an update for that one item.
TEST(ToolbarItems, EnabledWhenDecidesTheRecordAndSendsItsChanges)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        auto open = signal_new(false);
        ToolbarItem read = item("read");
        read.enabled_when = std::make_shared<const std::function<bool()>>([open] { return open.get(); });
        env.add(std::vector<ToolbarItem>{std::move(read)});
        EXPECT_EQ(env.shown().at(0).enabled, 0);
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());
        open.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(env.ft.fake.toolbar_updates, (std::vector<zezi::ToolbarUpdate>{{"read", tu::SetEnabled{1}}}));
        // The installed record is changed as well, not just the update sent out, so the two agree
        // on the item's state.
        EXPECT_EQ(zezi::toolbar_installed_records().at(0).enabled, 1);
    });
}

// Both owners add to the same toolbar, in the order of the calls. Disposing one takes out a and b
// and leaves c as it was.
TEST(ToolbarItems, DisposingTheOwnerRemovesOnlyItsItems)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        const auto other = duro_vereveza::owner_new();
        env.add(std::vector<ToolbarItem>{item("a"), item("b")});
        env.add(std::vector<ToolbarItem>{item("c")}, other);
        EXPECT_EQ(env.shown_ids(), (std::vector<std::string>{"a", "b", "c"}));
        duro_vereveza::owner_dispose(env.owner);
        env.loop.run_until_idle();
        EXPECT_EQ(env.shown_ids(), (std::vector<std::string>{"c"}));
    });
}

// A list given as a closure runs again as a whole when something it depends on changes. The run
// count goes 1 at the add, 2 for the locale and 3 for the extra item, and stays at 3 once the
// owner is disposed.
TEST(ToolbarItems, AReactiveListIsRebuiltOnALocaleChangeAndWhenItsReadsChange)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        int runs = 0;
        auto with_extra = signal_new(false);
        env.add(ToolbarItems([&runs, with_extra] {
            ++runs;
            std::vector<ToolbarItem> items;
            ToolbarItem cut = item("cut");
            cut.label = message_into_text(zezi_l10n::message_new("zezi-cut"));
            items.push_back(std::move(cut));
            // Read on every run, also when the answer is false, so the list stays subscribed and
            // notices the switch in either direction.
            if (with_extra.get()) items.push_back(item("extra"));
            return items;
        }));
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(env.shown().at(0).label, "Cut");

        zezi_l10n::current_locale_signal().set("fr");
        env.loop.run_until_idle();
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(env.shown().at(0).label, "Couper");

        with_extra.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(runs, 3);
        EXPECT_EQ(env.shown_ids(), (std::vector<std::string>{"cut", "extra"}));

        // Disposal comes before the change to with_extra, so a list that was still subscribed
        // would show up as a fourth run.
        duro_vereveza::owner_dispose(env.owner);
        with_extra.set(false);
        env.loop.run_until_idle();
        EXPECT_EQ(runs, 3);
        EXPECT_TRUE(env.shown_ids().empty());
    });
}

// Each run creates a new toggle item on the same signal. If the effect of the first run were still
// alive, setting that signal would send the same update twice.
TEST(ToolbarItems, TheLatestRunOfAReactiveListOwnsTheLiveUpdates)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        auto on = signal_new(false);
        auto generation = signal_new(0);
        env.add(ToolbarItems([on, generation] {
            // The value is not used; the read only subscribes the list to generation, so that
            // setting it forces another run.
            static_cast<void>(generation.get());
            return std::vector<ToolbarItem>{item("t", tc::Toggle{on})};
        }));
        generation.set(1);
        env.loop.run_until_idle();
        on.set(true);
        env.loop.run_until_idle();
        // One update: the first run's effect went with its owner.
        EXPECT_EQ(env.ft.fake.toolbar_updates, (std::vector<zezi::ToolbarUpdate>{{"t", tu::SetOn{1}}}));
    });
}

// Region and gate are taken from the scope that is open while the items are added, and the items
// keep them after the scope is popped.
TEST(ToolbarItems, ItemsAddedInAScopeCarryItsRegionAndFollowItsGate)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        auto current = signal_new(true);
        // The gate is a closure over a signal, so it is asked again whenever that signal changes.
        // The final 3 is the region the records will carry.
        zezi::toolbar_scope_push(env.ft.root, env.ft.root, std::make_shared<const std::function<bool()>>([current] {
                                     return current.get();
                                 }),
                                 3);
        env.add(std::vector<ToolbarItem>{item("star")});
        zezi::toolbar_scope_pop();
        EXPECT_EQ(env.shown_ids(), (std::vector<std::string>{"star"}));
        EXPECT_EQ(env.shown().at(0).region, 3);

        current.set(false);
        env.loop.run_until_idle();
        // A closed gate only hides the items. Their owner is still alive, so they come back when
        // the gate opens, without being added again.
        EXPECT_TRUE(env.shown_ids().empty());
        current.set(true);
        env.loop.run_until_idle();
        EXPECT_EQ(env.shown_ids(), (std::vector<std::string>{"star"}));
    });
}

// Follows the ready-made item from its fields to the native call it causes. Its label is fixed
// text and it has no hint, so the record has no tooltip.
TEST(ToolbarItems, TheSidebarToggleTogglesTheNavigationPane)
{
    on_fresh_thread([] {
        ToolbarEnv env;
        ToolbarItem toggle = sidebar_toggle_item(env.ft.root);
        EXPECT_EQ(toggle.id, "zezi.sidebar-toggle");
        EXPECT_EQ(toggle.placement, 1);
        EXPECT_EQ(toggle.icon, ItemIcon(std::uint8_t{20}));
        EXPECT_EQ(toggle.label->get_untracked(), "Toggle Sidebar");
        EXPECT_FALSE(toggle.label->is_reactive());
        env.add(std::vector<ToolbarItem>{std::move(toggle)});
        const ToolbarRecord record = env.shown().at(0);
        EXPECT_EQ(record.tooltip, std::nullopt);
        // Forgets the calls made while the toolbar was set up, so that a match below can only come
        // from the dispatch.
        env.ft.fake.clear_calls();
        zezi::menu_dispatch_action(record.action);
        EXPECT_FALSE(env.ft.fake.calls_named("native_toggle_pane").empty()) << ::testing::PrintToString(env.ft.fake.calls());
    });
}

}  // namespace
}  // namespace zezi_pieces
