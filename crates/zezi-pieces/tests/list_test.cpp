// The list piece over the tree's list driver and the recording back end.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "piece_support.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/row_keys.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_pieces/list.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using zezi::NodeKey;

// A list of key texts; rows are leaves named after their key.
struct ListEnv : PieceEnv {
    // Declared first and set in the initialiser list, because the list's item closure copies this
    // handle in the constructor body.
    duro_vereveza::Signal<std::vector<std::string>> items;
    std::vector<std::string> log;
    NodeKey list_node;
    // What the list handed to the back end. Tests play the native list through it: they ask for
    // row_count, realise rows and call its handlers.
    std::shared_ptr<zezi::ListBinding> binding;

    // configure runs inside this constructor, before the environment is complete, so handlers that
    // need the environment may only use it once construction is over.
    explicit ListEnv(std::vector<std::string> initial,
                     const std::function<List<std::string>(List<std::string>)>& configure = {})
        : items(signal_new(std::move(initial)))
    {
        // Each string is its own key, so the texts must be distinct. The leaf reads its id through
        // row.key, and so the id follows when a row is rebound to another item.
        List<std::string> list(
            [items = items] { return items.get(); }, [](const std::string& s) { return s; },
            [](RowState<std::string> row) { return Leaf().id_with([row] { return row.key.get(); }); });
        // Both branches move the list, since building consumes it.
        list_node = configure ? configure(std::move(list)).build(ft.root) : std::move(list).build(ft.root);
        // Has to follow the build, which is what registers the binding.
        binding = std::any_cast<std::shared_ptr<zezi::ListBinding>>(ft.fake.list_bindings.at(0));
    }
    // Counts since the last clear_calls(). The build itself contributes one, which is why tests
    // start from 1.
    std::size_t reloads()
    {
        std::size_t n = 0;
        for (const std::string& call : ft.fake.calls_named("update_native"))
            n += call.ends_with("Reload)") ? 1 : 0;
        return n;
    }
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        // Takes what follows the last ", " in the call's text. The call's own closing bracket
        // stays on, hence expectations such as "Reload)" and "ScrollToRow(2))". A selection prints
        // as "1,2" without a space, so it isn't cut in the middle.
        for (const std::string& call : ft.fake.calls_named("update_native"))
            out.push_back(call.substr(call.rfind(", ") + 2));
        return out;
    }
    // Drains the loop before returning, so the list has taken in the change. Set items directly
    // when a test needs the state before that drain.
    void set(std::vector<std::string> next)
    {
        items.set(std::move(next));
        loop.run_until_idle();
    }
};

TEST(List, AnEmptyListBuildsAnOwnerButNoRow)
{
    on_fresh_thread([] {
        ListEnv env({});
        EXPECT_EQ(env.binding->row_count(), 0u);
        EXPECT_EQ(env.reloads(), 1u);
        const zezi::XamlHandle cell = env.ft.fake.make_root_view();
        // Row 0 is already past the end of an empty list; asking for it must be harmless and
        // create no view.
        env.binding->realise_row(0, cell);
        EXPECT_TRUE(env.ft.fake.calls_named("create_native").size() == 1u);  // the list's own
    });
}

TEST(List, RealisedRowsShowTheirItems)
{
    on_fresh_thread([] {
        ListEnv env({"a", "b"});
        EXPECT_TRUE(env.node(env.list_node).hints.fill_height);
        const zezi::XamlHandle cell = env.ft.fake.make_root_view();
        // Realises row 1 alone, so finding "b" shows that the index was mapped to its item.
        env.binding->realise_row(1, cell);
        EXPECT_TRUE(zezi::with_tree([](zezi::UiTree& t) { return t.find_by_id("b"); }).has_value());
    });
}

// The native list learns the key of the item each row shows, as the items are now.
// A pass of the native list may run before the drain of a change to the items
// (its reload was posted first): every row it realises shows the items as they
// are now, never the first row the old items and the next ones the new.
TEST(List, RowsRealisedInOnePassShowOneVersionOfTheItems)
{
    struct Case {
        const char* name;
        bool built_before;  // the rows were realised once, and are rebound
    };
    for (const Case& c : {Case{"fresh rows", false}, Case{"rebound rows", true}}) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            ListEnv env({"a", "b"});
            // The same two cells serve both passes, so in the second case the later pass rebinds
            // rows instead of building them.
            const zezi::XamlHandle cells[] = {env.ft.fake.make_root_view(), env.ft.fake.make_root_view()};
            const auto pass = [&] {
                for (std::uint64_t row = 0; row < 2; ++row) env.binding->realise_row(row, cells[row]);
            };
            const auto shown = [](const char* id) {
                return zezi::with_tree([&](zezi::UiTree& t) { return t.find_by_id(id); }).has_value();
            };
            if (c.built_before) {
                pass();
                // Confirms the first pass worked; otherwise the rebound case would quietly test
                // fresh rows.
                ASSERT_TRUE(shown("a") && shown("b"));
            }
            env.items.set({"c", "a", "b"});  // its drain is still to run
            // Rows 0 and 1 are now "c" and "a", and "b" has moved to row 2, which isn't realised.
            // A pass that took row 0 from the old items and row 1 from the new would show "a"
            // twice and no "c".
            pass();
            EXPECT_TRUE(shown("c"));
            EXPECT_TRUE(shown("a"));
            EXPECT_FALSE(shown("b"));
        });
    }
}

TEST(List, ItsBindingCarriesTheKeyOfEachRowsItem)
{
    on_fresh_thread([] {
        ListEnv env({"a", "b", "c"});
        // The pointer form of any_cast gives null on a type mismatch, and the RowKeys inside can
        // be empty too, so both are checked before the calls.
        const auto* keys = std::any_cast<zezi::RowKeys>(&env.binding->passthrough);
        ASSERT_TRUE(keys && *keys);
        EXPECT_EQ((**keys)(0), row_key("a"));
        EXPECT_EQ((**keys)(2), row_key("c"));
        // An index equal to the row count has no key.
        EXPECT_EQ((**keys)(3), std::nullopt);
        env.set({"b", "c"});
        // The function fetched before the change answers for the new items, so it reads the
        // present rows and is no snapshot.
        EXPECT_EQ((**keys)(0), row_key("b"));
        EXPECT_EQ((**keys)(2), std::nullopt);
    });
}

TEST(List, ADeleteTheApplicationConfirmsCausesNoReload)
{
    on_fresh_thread([] {
        std::vector<std::uint64_t> deleted;
        // The handler needs the environment, which doesn't exist yet while configure runs. It is
        // filled in right after construction and must be set before any delete is triggered.
        ListEnv* self = nullptr;
        ListEnv env({"a", "b", "c", "d", "e"}, [&](List<std::string> l) {
            return std::move(l).deletable(true).on_delete([&](std::uint64_t i) {
                deleted.push_back(i);
                // Edits a copy and sets it as a whole. The untracked read avoids subscribing
                // whatever is running to items.
                std::vector<std::string> next = self->items.get_untracked();
                next.erase(next.begin() + static_cast<std::ptrdiff_t>(i));
                self->items.set(next);
            });
        });
        self = &env;
        ASSERT_TRUE(env.binding->remove);
        (*env.binding->remove->handler)(2);
        env.loop.run_until_idle();
        EXPECT_EQ(deleted, std::vector<std::uint64_t>{2});
        // The row had already left the list when the handler ran, so the application's four items
        // match what is shown and nothing needs reloading.
        EXPECT_EQ(env.reloads(), 1u);  // the build's only
        EXPECT_EQ(env.binding->row_count(), 4u);
        (*env.binding->remove->handler)(9);
        // Index 9 lies beyond the four rows left, so the application is not told.
        EXPECT_EQ(deleted.size(), 1u);
    });
}

TEST(List, ADeleteTheApplicationIgnoresReloadsAtTheNextChange)
{
    on_fresh_thread([] {
        int deletes = 0;
        ListEnv env({"a", "b", "c"}, [&](List<std::string> l) {
            return std::move(l).deletable(true).on_delete([&](std::uint64_t) { ++deletes; });
        });
        (*env.binding->remove->handler)(1);
        env.loop.run_until_idle();
        EXPECT_EQ(deletes, 1);
        EXPECT_EQ(env.binding->row_count(), 2u);  // the row stays away
        EXPECT_EQ(env.reloads(), 1u);
        // The application never dropped "b", so its items no longer agree with the two rows shown.
        // The next change exposes that, and a reload brings all four back.
        env.set({"a", "b", "c", "d"});
        EXPECT_EQ(env.reloads(), 2u);
        EXPECT_EQ(env.binding->row_count(), 4u);
    });
}

TEST(List, MovesAndTheirFilter)
{
    on_fresh_thread([] {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
        ListEnv env({"a", "b", "c", "d"}, [&](List<std::string> l) {
            return std::move(l)
                .movable(true)
                .on_move([&](std::uint64_t from, std::uint64_t to) { moves.emplace_back(from, to); })
                .move_filter([](std::uint64_t from, std::uint64_t to) {
                    // The guard turns each decision into a target row: Redirect gives its own row,
                    // here 1, Deny gives -1, and the default decision keeps the proposed row, so
                    // (1, 0) gives 0.
                    if (from == 0 && to == 3) return MoveDecision{MoveDecision::Redirect, 1};
                    if (to == 2) return MoveDecision{MoveDecision::Deny};
                    return MoveDecision{};
                });
        });
        ASSERT_TRUE(env.binding->reorder);
        EXPECT_EQ((*env.binding->reorder->guard)(0, 3), 1);
        EXPECT_EQ((*env.binding->reorder->guard)(1, 2), -1);
        EXPECT_EQ((*env.binding->reorder->guard)(1, 0), 0);

        (*env.binding->reorder->handler)(0, 3);
        (*env.binding->reorder->handler)(0, 4);  // past the end: nothing
        // The handler reports the target it was given. The redirect of (0, 3) belongs to the guard
        // and is not applied here.
        EXPECT_EQ(moves, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}}));
        const zezi::XamlHandle cell = env.ft.fake.make_root_view();
        // Moving row 0 to 3 turns a, b, c, d into b, c, d, a. The list shows that order itself,
        // although the application never changed its items.
        env.binding->realise_row(3, cell);
        EXPECT_TRUE(zezi::with_tree([](zezi::UiTree& t) { return t.find_by_id("a"); }).has_value());
    });
}

TEST(List, SelectionsAreReportedByKeyText)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        ListEnv env({"k0", "k1", "k2"}, [&](List<std::string> l) {
            return std::move(l)
                .on_select([&](const std::string& k) { log.push_back("select " + k); })
                .on_selection([&](const std::vector<std::string>& ks) {
                    std::string line = "selection";
                    for (const auto& k : ks) line += " " + k;
                    log.push_back(line);
                })
                .on_activate([&](const std::string& k) { log.push_back("activate " + k); });
        });
        // Of three rows, Selected{1} fires both select and selection. RowsSelected{5, 1} fires
        // selection only and drops the 5, which has no row. Activating 3 does nothing, as it
        // equals the row count; activating 2 reports "k2".
        zezi::testing::RecordingBackend::emit(env.list_node, zezi::ev::Selected{1});
        zezi::testing::RecordingBackend::emit(env.list_node, zezi::ev::RowsSelected{{5, 1}});
        zezi::testing::RecordingBackend::emit(env.list_node, zezi::ev::RowActivated{3});
        zezi::testing::RecordingBackend::emit(env.list_node, zezi::ev::RowActivated{2});
        EXPECT_EQ(log,
                  (std::vector<std::string>{"select k1", "selection k1", "selection k1", "activate k2"}));
    });
}

TEST(List, SwipeActionsRunByIndex)
{
    on_fresh_thread([] {
        std::vector<std::string> ran;
        ListEnv env({"a", "b"}, [&](List<std::string> l) {
            return std::move(l).trailing_actions([&](std::uint64_t row) {
                return std::vector<SwipeAction>{
                    {7, "Star", [&ran, row] { ran.push_back("star " + std::to_string(row)); }}};
            });
        });
        ASSERT_TRUE(env.binding->swipe);
        // The second argument picks the edge: 1 asks for the trailing actions, 0 for the leading
        // ones.
        const auto offer = (*env.binding->swipe->offer)(1, 1);
        ASSERT_EQ(offer.size(), 1u);
        EXPECT_EQ(offer[0].label, "Star");
        EXPECT_TRUE((*env.binding->swipe->offer)(1, 0).empty());  // no leading actions
        (*env.binding->swipe->handler)(1, 1, 0);
        (*env.binding->swipe->handler)(1, 1, 1);  // the action index equals their number
        (*env.binding->swipe->handler)(5, 1, 0);  // past the end
        // Only the first call hits an action. The last argument is a position in the offered list,
        // so 0 finds "Star" although its id is 7.
        EXPECT_EQ(ran, std::vector<std::string>{"star 1"});
    });
}

TEST(List, ScrollRequestsAfterTheBuildOnly)
{
    on_fresh_thread([] {
        // Row 7 doesn't exist in a list of three, and the selection starts at {0}; neither may
        // show up among the commands below.
        auto row = signal_new(std::optional<std::uint64_t>(7));
        auto selection = signal_new(std::vector<std::uint64_t>{0});
        ListEnv env({"a", "b", "c"}, [&](List<std::string> l) {
            return std::move(l).scroll_to_row(row).selected_rows([selection] { return selection.get(); });
        });
        // Drops the build's own commands, so what remains stems from the two sets and the drain
        // after them.
        env.ft.fake.clear_calls();
        row.set(2);
        selection.set({1, 2});
        env.loop.run_until_idle();
        // Both signals change before a single drain, and each yields one command, the scroll
        // first.
        EXPECT_EQ(env.commands(), (std::vector<std::string>{"ScrollToRow(2))", "SetSelection(1,2))"}));
    });
}

TEST(List, AListKeptAtTheEndScrollsThereAfterEveryReload)
{
    for (const bool keep : {false, true})
        on_fresh_thread([keep] {
            SCOPED_TRACE(keep);
            ListEnv env({"a"}, [&](List<std::string> l) { return std::move(l).keep_at_end(keep); });
            env.ft.fake.clear_calls();
            env.set({"a", "b"});
            // The scroll has to follow the reload, because only then does the end include the new
            // "b".
            EXPECT_EQ(env.commands(), keep ? (std::vector<std::string>{"Reload)", "ScrollToEnd)"})
                                           : (std::vector<std::string>{"Reload)"}));
        });
}

TEST(List, AListValueBuildsOnce)
{
    on_fresh_thread([] {
        PieceEnv env;
        List<std::string> list([] { return std::vector<std::string>{}; },
                               [](const std::string& s) { return s; },
                               [](RowState<std::string>) { return Leaf(); });
        (void)std::move(list).build(env.ft.root);
        // std::move is just a cast, so list is still an object that can be called. It is the first
        // build that used it up, and a second one panics instead of building an empty list.
        EXPECT_THROW((void)std::move(list).build(env.ft.root), zezi::Panic);  // NOLINT: built
    });
}

}  // namespace
}  // namespace zezi_pieces::test
