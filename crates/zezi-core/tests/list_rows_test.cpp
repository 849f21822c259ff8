// Lists: row operations and their refusal texts, the native binding's row
// realisation with park and restore, row layout at a width, and the commands sent
// to the native list.
#include <gtest/gtest.h>

#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"
#include "tree_support.hpp"
#include "zezi_core/tree_driver.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

// F cannot be deduced from a lambda, so callers spell out the signature and the lambda is
// converted to std::function on the way in.
template <class F>
Shared<F> shared(std::function<F> f)
{
    return std::make_shared<const std::function<F>>(std::move(f));
}

// Collects what the row actions did, in order. Sources keep a reference to it, so it must outlive
// the tree they are registered with.
struct Calls {
    std::vector<std::string> log;
};

// Builds a source whose guards give fixed answers and whose actions only write to the log. Without
// pairs it has a row count and nothing else, which stands for a list that can be neither edited
// nor swiped. A negative reorder_answer refuses the move; any other value is the row the guard
// wants as the target.
ListSource rows_source(std::uint64_t count, Calls& calls, bool with_pairs, std::int64_t reorder_answer = 0,
                       bool delete_allowed = true)
{
    ListSource s;
    s.row_count = std::make_shared<const std::function<std::uint64_t()>>([count] { return count; });
    if (!with_pairs) return s;
    // The first function is the guard, asked before anything moves; the second carries the move
    // out. Only the second writes to the log, so an empty log means no action was run.
    s.reorder = ReorderPair{shared<std::int64_t(std::uint64_t, std::uint64_t)>([reorder_answer](auto, auto) { return reorder_answer; }),
                            shared<void(std::uint64_t, std::uint64_t)>([&calls](std::uint64_t f, std::uint64_t t) {
                                calls.log.push_back(fmt::format("reorder {} {}", f, t));
                            })};
    s.remove = DeletePair{shared<bool(std::uint64_t)>([delete_allowed](auto) { return delete_allowed; }),
                          shared<void(std::uint64_t)>([&calls](std::uint64_t r) { calls.log.push_back(fmt::format("delete {}", r)); })};
    // Every row and edge offers the same two actions, so index 2 is the first one out of range.
    s.swipe = SwipePair{
        shared<std::vector<SwipeAction>(std::uint64_t, std::uint8_t)>([](auto, auto) {
            return std::vector<SwipeAction>{{"Delete", 0}, {"Flag", 1}};
        }),
        shared<void(std::uint64_t, std::uint8_t, std::uint64_t)>([&calls](std::uint64_t r, std::uint8_t e, std::uint64_t a) {
            calls.log.push_back(fmt::format("swipe {} {} {}", r, e, a));
        })};
    return s;
}

// These overloads flatten each result type to one string, so a table can compare successes and
// refusals alike: "ok", "ok" with the value, or the refusal text.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }
std::string outcome(const std::expected<std::string, std::string>& r) { return r ? "ok " + *r : r.error(); }
std::string outcome(const std::expected<std::uint64_t, std::string>& r) { return r ? fmt::format("ok {}", *r) : r.error(); }

TEST(ListRowOperations, AnswersInTheirCheckOrder)
{
    // One operation on a fresh tree. run takes the node keys as arguments because the nodes do not
    // exist until the loop below makes them. calls is what the source's actions must log, and
    // reloads holds one entry for each reload sent to the native list.
    struct Case {
        const char* name;
        std::function<std::string(NodeKey list, NodeKey bare)> run;
        std::string answer;
        std::vector<std::string> calls;
        std::vector<std::string> reloads;
    };
    // Shared by all cases, since the sources capture it by reference, and therefore cleared at the
    // start of each one.
    Calls calls;
    // The guard answers 7 in every case, but the list has 3 rows, so a move from 0 to 2 is clamped
    // to the last row: the action gets 0 and 2 and the result is "ok 2". Delete and reorder send a
    // reload after they succeed, while a swipe sends none. A label passed to a swipe must match
    // the offered action, or the action is not run.
    const std::vector<Case> cases = {
        {"delete on a node without list", [](NodeKey, NodeKey bare) { return outcome(list_delete(bare, 0)); },
         "no list at this node", {}, {}},
        {"swipe on a node without list", [](NodeKey, NodeKey bare) { return outcome(list_swipe(bare, 0, 0, 0, {})); },
         "no list at this node", {}, {}},
        {"reorder on a node without list", [](NodeKey, NodeKey bare) { return outcome(list_reorder(bare, 0, 1)); },
         "no list at this node", {}, {}},
        {"tree move anywhere", [](NodeKey list, NodeKey) { return outcome(tree_move(list, 0, {}, {})); },
         "no tree at this node", {}, {}},
        {"delete row 3 of 3", [](NodeKey list, NodeKey) { return outcome(list_delete(list, 3)); },
         "row index out of bounds", {}, {}},
        {"delete row 1", [](NodeKey list, NodeKey) { return outcome(list_delete(list, 1)); }, "ok", {"delete 1"},
         {"Reload"}},
        {"reorder to = count", [](NodeKey list, NodeKey) { return outcome(list_reorder(list, 0, 3)); },
         "row index out of bounds", {}, {}},
        {"reorder 0 to 2, guard answers 7", [](NodeKey list, NodeKey) { return outcome(list_reorder(list, 0, 2)); },
         "ok 2", {"reorder 0 2"}, {"Reload"}},
        {"swipe action 2 of 2", [](NodeKey list, NodeKey) { return outcome(list_swipe(list, 0, 1, 2, {})); },
         "no such action in this row's offer", {}, {}},
        {"swipe with the wrong label",
         [](NodeKey list, NodeKey) { return outcome(list_swipe(list, 0, 1, 0, std::string("Archive"))); },
         "the offer holds Delete, expected Archive — not pressed", {}, {}},
        {"swipe row out of range", [](NodeKey list, NodeKey) { return outcome(list_swipe(list, 5, 1, 0, {})); },
         "row index out of bounds", {}, {}},
        {"swipe with the right label",
         [](NodeKey list, NodeKey) { return outcome(list_swipe(list, 2, 1, 1, std::string("Flag"))); }, "ok Flag",
         {"swipe 2 1 1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            auto ft = install_recording_tree();
            auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
            // The same kind with a native view, but no source is ever registered for it. That is
            // what makes it a node without a list.
            auto [bare, bare_view] = test::add_native(ft, ft.root, "zezi.list");
            calls.log.clear();
            list_register_source(list, rows_source(3, calls, true, 7));
            // Drops the calls made while setting up, so the reloads counted below come from the
            // operation alone.
            ft.fake.clear_calls();
            EXPECT_EQ(c.run(list, bare), c.answer);
            EXPECT_EQ(calls.log, c.calls);
            std::vector<std::string> reloads;
            // Other updates to the native view are skipped. Each match adds one entry, so a second
            // reload would show up as a longer vector.
            for (const std::string& line : ft.fake.calls_named("update_native"))
                if (line.ends_with("Reload)")) reloads.push_back("Reload");
            EXPECT_EQ(reloads, c.reloads);
        });
    }
}

TEST(ListRowOperations, MissingCapabilitiesAndGuardsRefuseBeforeBounds)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [plain, v1] = test::add_native(ft, ft.root, "zezi.list");
        auto [guarded, v2] = test::add_native(ft, ft.root, "zezi.list");
        auto [still, v3] = test::add_native(ft, ft.root, "zezi.list");
        Calls calls;
        list_register_source(plain, rows_source(3, calls, false));
        // A guard answer of -1 refuses the reorder, and the false refuses the delete.
        list_register_source(guarded, rows_source(3, calls, true, -1, false));
        // The guard answers 0, the row the move starts from, so the move is allowed but has
        // nothing to do.
        list_register_source(still, rows_source(3, calls, true, 0));
        // Row 99 is far outside the 3 rows, yet the answer names the missing capability: that
        // check comes before the bounds check.
        EXPECT_EQ(outcome(list_delete(plain, 99)), "list is not deletable");
        EXPECT_EQ(outcome(list_swipe(plain, 99, 0, 0, {})), "list has no swipe actions");
        EXPECT_EQ(outcome(list_reorder(plain, 99, 0)), "list is not reorderable");
        // Rows 0 and 2 are both in range here, so only the guard can be the cause of the refusal.
        EXPECT_EQ(outcome(list_delete(guarded, 2)), "delete denied by the guard");
        EXPECT_EQ(outcome(list_reorder(guarded, 0, 2)), "reorder denied by the guard");
        ft.fake.clear_calls();
        EXPECT_EQ(outcome(list_reorder(still, 0, 2)), "ok 0");  // moves nothing, still reloads
        // The log is shared by all three sources, so this covers the refused operations and the
        // move that went nowhere.
        EXPECT_TRUE(calls.log.empty());
        // The one update is the reload for the list that did not move.
        EXPECT_EQ(ft.fake.calls_named("update_native").size(), 1u);
    });
}

TEST(ListCommands, ScrollsAreClampedAndEmptyListsGetNothing)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        auto [empty, empty_view] = test::add_native(ft, ft.root, "zezi.list");
        Calls calls;
        list_register_source(list, rows_source(3, calls, false));
        list_register_source(empty, rows_source(0, calls, false));
        ft.fake.clear_calls();
        // Row 10 of 3 is clamped to the last row, 2.
        list_scroll_to(list, 10);
        list_scroll_to(list, 1);
        list_scroll_to_end_by_key(list);
        // An empty list has no row to clamp to, so neither this scroll nor the one to the end
        // sends anything.
        list_scroll_to(empty, 0);
        list_scroll_to_end_by_key(empty);
        list_set_selection_by_key(list, {1, 2});
        // Comparing the whole vector checks the order as well, and that the two commands to the
        // empty list left no trace.
        EXPECT_EQ(ft.fake.calls_named("update_native"),
                  (std::vector<std::string>{
                      fmt::format("update_native({}, \"zezi.list\", none, ScrollToRow(2))", view.value),
                      fmt::format("update_native({}, \"zezi.list\", none, ScrollToRow(1))", view.value),
                      fmt::format("update_native({}, \"zezi.list\", none, ScrollToEnd)", view.value),
                      fmt::format("update_native({}, \"zezi.list\", none, SetSelection(1,2))", view.value)}));
    });
}

// A list scrolls to an edge or a point as a scroll area does; its end is the
// end of its rows, which the native list knows.
TEST(ListCommands, ScrollToReachesAListsEdgesAndPoints)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        // Set by hand because no layout pass runs in this test. The size comes back as the 300 by
        // 200 area in the call for the point below.
        ft.tree.node(list)->frame = LayoutFrame{0, 0, 300, 200};
        Calls calls;
        list_register_source(list, rows_source(50, calls, false));
        ft.fake.clear_calls();
        with_tree([&](UiTree& t) {
            // The bottom goes out as the list's own command. The top and the point are sent as
            // offsets, the top with an area of 1 by 1.
            EXPECT_TRUE(t.scroll_to(list, ScrollBottom{}, false));
            EXPECT_TRUE(t.scroll_to(list, ScrollTop{}, false));
            EXPECT_TRUE(t.scroll_to(list, ScrollPoint{0, 540}, false));
        });
        EXPECT_EQ(ft.fake.calls_named("update_native"),
                  (std::vector<std::string>{fmt::format("update_native({}, \"zezi.list\", none, ScrollToEnd)", view.value)}));
        EXPECT_EQ(ft.fake.calls_named("set_offset"),
                  (std::vector<std::string>{fmt::format("set_offset({}, 0, 0, 1, 1, false)", view.value),
                                            fmt::format("set_offset({}, 0, 540, 300, 200, false)", view.value)}));
    });
}

// What the row callbacks leave behind. labels gets one entry for each build, so its index is the
// order of building, not the row number.
struct Realised {
    std::shared_ptr<ListBinding> binding;
    std::vector<std::string> built;
    std::vector<std::uint64_t> updated;
    std::vector<NodeKey> labels;
};

// Takes one row through its life: refused while the tree is busy, built, parked, restored and
// given a new width. The callbacks write into r by reference, so it is declared before the source
// that uses it.
TEST(ListRows, RealiseParkAndRestoreARow)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(400, 300);
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        Realised r;
        // The label takes the width it is offered, so its frame shows at which width the row was
        // laid out. The height is always 18.
        ft.fake.script.measure = [](XamlHandle, std::string_view, SizeProposal p) {
            return Size{p.width.value_or(50), 18};
        };
        ListSource source;
        source.row_height_mode = 1;
        source.row_count = std::make_shared<const std::function<std::uint64_t()>>([] { return 5; });
        // Fills the cell it is given and returns the owner of the row's content with a function to
        // call when the row is used again. It takes the tree through with_tree itself.
        source.cell_builder = std::make_shared<const std::function<std::pair<OwnerKey, RowUpdate>(std::uint64_t, NodeKey)>>(
            [&r](std::uint64_t row, NodeKey cell) {
                r.built.push_back(fmt::format("row {}", row));
                const NodeKey label = with_tree([&](UiTree& t) {
                    const NodeKey key = test::make_native(t);
                    t.attach_child(cell, key);
                    t.set_node_id(key, fmt::format("row-{}", row));
                    return key;
                });
                r.labels.push_back(label);
                // Not called for a first build. It records the row only when a parked one is
                // realised again.
                return std::pair{duro_vereveza::owner_new(),
                                 std::make_shared<const std::function<void(std::uint64_t)>>(
                                     [&r](std::uint64_t again) { r.updated.push_back(again); })};
            });
        list_register_source(list, std::move(source));
        // Registering a source hands the back end one binding, which the test then drives as the
        // native list would. The count is asserted because front() on an empty container is
        // undefined.
        ASSERT_EQ(ft.fake.list_bindings.size(), 1u);
        r.binding = std::any_cast<std::shared_ptr<ListBinding>>(ft.fake.list_bindings.front());
        EXPECT_EQ(r.binding->row_count(), 5u);
        // The source has no reorder pair, and the binding passes that on.
        EXPECT_FALSE(r.binding->reorder.has_value());

        const XamlHandle cell_view = ft.fake.make_root_view();
        // Asked while the tree is busy: dropped.
        with_tree([&](UiTree&) { r.binding->realise_row(0, cell_view); });
        EXPECT_TRUE(r.built.empty());

        // The same request as the dropped one, now made outside with_tree, so the row is built.
        r.binding->realise_row(0, cell_view);
        EXPECT_EQ(r.built, (std::vector<std::string>{"row 0"}));
        with_tree([&](UiTree& t) {
            EXPECT_EQ(t.list_rows(list), (std::vector<std::uint64_t>{0}));
            // Laid out at the first root's width: the list itself has no frame yet.
            EXPECT_EQ(t.node_frame(r.labels[0]), (LayoutFrame{0, 0, 400, 18}));
            EXPECT_EQ(t.find_by_id("row-0"), r.labels[0]);
        });
        r.binding->park_row(0);
        // A parked row keeps its nodes but can no longer be found by id, so a lookup does not land
        // on something out of view.
        with_tree([&](UiTree& t) { EXPECT_EQ(t.find_by_id("row-0"), std::nullopt); });
        r.binding->realise_row(0, cell_view);
        // Still one build: the restored row keeps its label node and gets a call to its update
        // function instead of its builder.
        EXPECT_EQ(r.built.size(), 1u);
        EXPECT_EQ(r.updated, (std::vector<std::uint64_t>{0}));
        // The id is registered again on restore and leads to the same node as before parking.
        with_tree([&](UiTree& t) { EXPECT_EQ(t.find_by_id("row-0"), r.labels[0]); });

        // The native list sizes the cell: the row is laid out at that width.
        r.binding->set_row_width(0, 250);
        with_tree([&](UiTree& t) { EXPECT_EQ(t.node_frame(r.labels[0]), (LayoutFrame{0, 0, 250, 18})); });
    });
}

// A list scrolled far from a row drops it: the row's owner is disposed and its
// nodes and their views go at once, the cell's own view stays the native list's,
// and the row is built anew when it comes back into view.
TEST(ListRows, ADroppedRowGoesWithItsOwnerAndViewsAndIsBuiltAnew)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(400, 300);
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        std::vector<NodeKey> labels;
        std::vector<OwnerKey> owners;
        int built = 0;
        ListSource source;
        source.fixed_row_height = 30;
        source.row_count = std::make_shared<const std::function<std::uint64_t()>>([] { return 5; });
        // Keeps each label and owner in build order, so after realising rows 2 and 3 index 0
        // belongs to row 2 and index 1 to row 3.
        source.cell_builder = std::make_shared<const std::function<std::pair<OwnerKey, RowUpdate>(std::uint64_t, NodeKey)>>(
            [&](std::uint64_t row, NodeKey cell) {
                ++built;
                labels.push_back(with_tree([&](UiTree& t) {
                    const NodeKey key = test::make_native(t);
                    t.attach_child(cell, key);
                    t.set_node_id(key, fmt::format("row-{}", row));
                    return key;
                }));
                owners.push_back(duro_vereveza::owner_new());
                return std::pair{owners.back(), std::make_shared<const std::function<void(std::uint64_t)>>([](auto) {})};
            });
        list_register_source(list, std::move(source));
        const auto binding = std::any_cast<std::shared_ptr<ListBinding>>(ft.fake.list_bindings.front());
        const XamlHandle cell_view = ft.fake.make_root_view();
        binding->realise_row(2, cell_view);
        // Row 3 is the control: it must keep its owner and its place in the list when row 2 is
        // dropped.
        binding->realise_row(3, ft.fake.make_root_view());
        // Looked up before the drop, because afterwards the label node that leads to the view is
        // gone.
        const XamlHandle label_view = *ft.fake.view_of(labels[0]);

        // Asked while the tree is busy: nothing changes.
        with_tree([&](UiTree&) { EXPECT_FALSE(binding->drop_row(2)); });
        with_tree([&](UiTree& t) { EXPECT_EQ(t.find_by_id("row-2"), labels[0]); });

        EXPECT_TRUE(binding->drop_row(2));
        // Index 0 is row 2, the dropped one, and index 1 is row 3, which stays alive.
        EXPECT_FALSE(duro_vereveza::owner_is_alive(owners[0]));
        EXPECT_TRUE(duro_vereveza::owner_is_alive(owners[1]));
        EXPECT_TRUE(ft.fake.is_released(label_view));
        EXPECT_FALSE(ft.fake.is_released(cell_view));
        with_tree([&](UiTree& t) {
            EXPECT_EQ(t.list_rows(list), (std::vector<std::uint64_t>{3}));
            EXPECT_FALSE(t.contains_node(labels[0]));
            EXPECT_EQ(t.find_by_id("row-2"), std::nullopt);
        });
        // A row never realised, or dropped already: nothing.
        EXPECT_TRUE(binding->drop_row(2));
        EXPECT_TRUE(binding->drop_row(4));

        binding->realise_row(2, cell_view);
        // Three builds in all: rows 2 and 3, then row 2 again. labels[2] is the label of that last
        // build, a new node under the old id.
        EXPECT_EQ(built, 3);
        with_tree([&](UiTree& t) { EXPECT_EQ(t.find_by_id("row-2"), labels[2]); });
        // The recording back end keeps its own list of broken rules; releasing the label's view
        // and using the cell's view twice must add nothing to it.
        EXPECT_EQ(ft.fake.violations(), std::vector<std::string>{});
    });
}

// Counts the owners alive at this moment. The runtime is borrowed for this one statement only, so
// no borrow is left open when rows are built or dropped afterwards.
std::uint32_t live_owners() { return duro_vereveza::runtime_tls().borrow()->owners.live_count(); }

// A row built and let go again, as a long list scrolled end to end does with
// every row, leaves no owner behind: neither the one its builder made nor the
// cell's own, whether the list drops the row or goes itself.
TEST(ListRows, RowsBuiltAndLetGoManyTimesLeaveTheOwnerCountWhereItWas)
{
    struct Case {
        const char* name;
        bool list_goes;  // else the list drops the row and stays
    };
    for (const Case& c : {Case{"the list drops the row", false}, Case{"the list goes with its rows", true}}) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            auto ft = install_recording_tree(400, 300);
            // Makes a list with a source and returns its key with the binding that registration
            // produced. It is called once or once in each pass, depending on the case.
            const auto make_list = [&] {
                const NodeKey list = test::add_native(ft, ft.root, "zezi.list").first;
                ListSource source;
                source.fixed_row_height = 30;
                source.row_count = std::make_shared<const std::function<std::uint64_t()>>([] { return 5; });
                source.cell_builder =
                    std::make_shared<const std::function<std::pair<OwnerKey, RowUpdate>(std::uint64_t, NodeKey)>>(
                        [](std::uint64_t, NodeKey cell) {
                            // The content is attached to the cell, so it has to go with the row;
                            // the test keeps no key of its own to remove it by.
                            with_tree([&](UiTree& t) { t.attach_child(cell, test::make_native(t)); });
                            return std::pair{duro_vereveza::owner_new(),
                                             std::make_shared<const std::function<void(std::uint64_t)>>([](auto) {})};
                        });
                list_register_source(list, std::move(source));
                // back() is the binding just made. When the list goes in each pass there is one
                // new binding for every list, and front() would be the first of them.
                return std::pair{list, std::any_cast<std::shared_ptr<ListBinding>>(ft.fake.list_bindings.back())};
            };
            std::optional<std::pair<NodeKey, std::shared_ptr<ListBinding>>> kept;
            // The list that stays is made before the count is taken, so whatever it owns is part
            // of the starting value.
            if (!c.list_goes) kept = make_list();
            const XamlHandle cell_view = ft.fake.make_root_view();
            // Taken before any row exists. Every pass has to return to this number.
            const std::uint32_t before = live_owners();
            // With 1000 passes even one owner left behind in each would show up as a difference of
            // 1000.
            for (int pass = 0; pass < 1000; ++pass) {
                if (c.list_goes) {
                    const auto [list, binding] = make_list();
                    binding->realise_row(2, cell_view);
                    // No drop_row here: removing the list must take its realised row and both
                    // owners with it.
                    with_tree([&](UiTree& t) { t.remove_node(list); });
                } else {
                    kept->second->realise_row(2, cell_view);
                    // Proves that the row was really built. drop_row also returns true for a row
                    // that does not exist, so without this check the loop could pass without
                    // testing anything.
                    ASSERT_EQ(with_tree([&](UiTree& t) { return t.list_rows(kept->first); }),
                              (std::vector<std::uint64_t>{2}));
                    ASSERT_TRUE(kept->second->drop_row(2));
                }
            }
            EXPECT_EQ(live_owners(), before);
        });
    }
}

// Uses the tree's own row calls instead of the binding, in the order they need: register the list,
// acquire a cell, fill it, record the row, then set its width.
TEST(ListRows, ARowLaidOutTwiceAtOneWidthIsInvalidatedOnce)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        // Only the label inside the row adds to this. The list is native too, but no layout pass
        // runs here to measure it.
        int measures = 0;
        ft.fake.script.measure = [&](XamlHandle, std::string_view, SizeProposal) {
            ++measures;
            return Size{10, 10};
        };
        with_tree([&](UiTree& t) {
            ListSource source;
            source.fixed_row_height = 30;
            t.register_list(list, std::move(source));
            // Row 4 is new, so the pair's first half, meant for a row that is used again, is not
            // needed. The cell is the node to fill.
            auto [update, cell] = *t.acquire_list_cell(list, 4, ft.fake.make_root_view());
            t.attach_child(cell, test::make_native(t));
            // No update function is given, as this row is never parked and restored.
            t.set_list_row(list, 4, cell, duro_vereveza::owner_new(), nullptr);
            t.set_list_row_width(list, 4, 120);
            EXPECT_EQ(measures, 1);
            // The cell is as wide as it was told and as high as the fixed row height. The label's
            // own size of 10 by 10 plays no part in it.
            EXPECT_EQ(t.node_frame(cell), (LayoutFrame{0, 0, 120, 30}));
            t.set_list_row_width(list, 4, 120);  // same width: caches stay
            EXPECT_EQ(measures, 1);
            // One unit more is a different width, so the row's caches are dropped and the label is
            // measured a second time.
            t.set_list_row_width(list, 4, 121);
            EXPECT_EQ(measures, 2);
        });
    });
}

TEST(ListRows, AListThatChangesWidthLaysItsRowsOutAgain)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree(800, 600);
        // Like the real back end: a list answers the proposed lengths.
        ft.fake.script.measure = [](XamlHandle, std::string_view kind, SizeProposal p) {
            return kind == "zezi.list" ? Size{p.width.value_or(0), p.height.value_or(0)} : Size{10, 10};
        };
        auto [list, view] = test::add_native(ft, ft.root, "zezi.list");
        NodeKey cell;
        with_tree([&](UiTree& t) {
            // Gives the list its 800 wide frame first, as the row below is laid out at the list's
            // width.
            t.run_layout();
            ListSource source;
            source.fixed_row_height = 24;
            t.register_list(list, std::move(source));
            cell = t.acquire_list_cell(list, 0, ft.fake.make_root_view())->second;
            t.set_list_row(list, 0, cell, duro_vereveza::owner_new(), nullptr);
            // Rows are laid out on request, and this first call sets the starting frame that the
            // two resizes are compared with.
            t.layout_list_row(list, 0);
            EXPECT_EQ(t.node_frame(cell), (LayoutFrame{0, 0, 800, 24}));
            t.set_viewport_size(800.2, 600);  // within the tolerance: rows stay
            t.run_layout();
            EXPECT_EQ(t.node_frame(cell), (LayoutFrame{0, 0, 800, 24}));
            // Well past the tolerance. The pass changes the list's width and lays the row out
            // again by itself, with no call for the row; the height stays at the fixed 24.
            t.set_viewport_size(500, 600);
            t.run_layout();
            EXPECT_EQ(t.node_frame(cell), (LayoutFrame{0, 0, 500, 24}));
        });
    });
}

}  // namespace
}  // namespace zezi
