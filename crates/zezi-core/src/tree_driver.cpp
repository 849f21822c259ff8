/*
 * Serves the rows of lists and outlines: builds the bindings whose closures realise, park and size
 * rows, and carries out moves, swipes, deletions and reorders on request. A row is acquired, built
 * or updated, recorded, drained and laid out, and each tree step enters the tree separately, so
 * builder and update code runs between those calls and not inside one. The edit functions find the
 * source by node key, test whether the operation is offered and permitted, and answer a refusal as
 * an error string before a handler runs.
 */
#include "zezi_core/tree_driver.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "zezi_core/lib.hpp"

namespace zezi {

namespace {

// Acquire, build or update, record, settle and lay out one row. `Ops` names the
// list or outline operations of the tree.
template <class Ops>
void realise_row(NodeKey node, const CellBuilder& builder, std::uint64_t row, XamlHandle cell)
{
    // A change to the items still to be drained would otherwise be taken in by
    // this row's drain below: the rows before it would show the old items and
    // the rows after it the new, one item twice.
    duro_vereveza::drain_turn();
    // Two layers can be empty: the outer one when the tree could not be entered, the inner one
    // when `acquire` gave no cell. Either way the row is left as it is.
    const auto acquired = try_with_tree([&](UiTree& t) { return Ops::acquire(t, node, row, cell); });
    if (!acquired || !*acquired) return;
    const auto& [update, cell_key] = **acquired;
    // A present `update` means the cell is updated and not built anew. The value inside may itself
    // be empty; then nothing is called, but the row is still drained and laid out.
    if (update) {
        if (*update) (**update)(row);
    } else if (builder) {
        // Called outside `with_tree`, so a builder that enters the tree itself does not nest
        // inside another entry. The owner and update it returns are recorded straight afterwards.
        auto [owner, row_update] = (*builder)(row, cell_key);
        with_tree([&](UiTree& t) { Ops::set(t, node, row, cell_key, owner, std::move(row_update)); });
    }
    // Runs the effects queued by the builder or the update before the layout, which would
    // otherwise measure the row without their results.
    duro_vereveza::drain_turn();
    with_tree([&](UiTree& t) { Ops::layout(t, node, row); });
}

// Compile-time adapter for `realise_row`. Its three names and parameter lists must stay in step
// with `OutlineOps`, because the template calls both the same way.
struct ListOps {
    static auto acquire(UiTree& t, NodeKey n, std::uint64_t r, XamlHandle c) { return t.acquire_list_cell(n, r, c); }
    static void set(UiTree& t, NodeKey n, std::uint64_t r, NodeKey root, OwnerKey o, RowUpdate u)
    {
        t.set_list_row(n, r, root, o, std::move(u));
    }
    static void layout(UiTree& t, NodeKey n, std::uint64_t r) { t.layout_list_row(n, r); }
};

struct OutlineOps {
    static auto acquire(UiTree& t, NodeKey n, std::uint64_t r, XamlHandle c) { return t.acquire_outline_cell(n, r, c); }
    static void set(UiTree& t, NodeKey n, std::uint64_t r, NodeKey root, OwnerKey o, RowUpdate u)
    {
        t.set_outline_row(n, r, root, o, std::move(u));
    }
    static void layout(UiTree& t, NodeKey n, std::uint64_t r) { t.layout_outline_row(n, r); }
};

// The caller holds its own share of the source, so guards and handlers can run after the tree call
// has ended, even if one of them registers another source for the list.
std::shared_ptr<ListSource> list_source_at(NodeKey list)
{
    return with_tree([&](UiTree& t) { return t.list_state(list); });
}

// A source without a counter has 0 rows, so the bounds checks of swipe, delete and reorder refuse
// any row.
std::uint64_t row_count_of(const ListSource& source) { return source.row_count ? (*source.row_count)() : 0; }

}  // namespace

// The closures keep `source` alive and read its counter and cell builder when called, whereas the
// payload, reorder, remove and swipe fields are taken once, here. Replacing those fields in the
// source later does not reach this binding.
std::shared_ptr<ListBinding> list_binding_new(NodeKey list, std::shared_ptr<ListSource> source)
{
    auto b = std::make_shared<ListBinding>();
    b->row_count = [source] { return row_count_of(*source); };
    b->passthrough = source->binding_payload;
    b->realise_row = [list, source](std::uint64_t row, XamlHandle cell) {
        realise_row<ListOps>(list, source->cell_builder, row, cell);
    };
    b->park_row = [list](std::uint64_t row) { try_with_tree([&](UiTree& t) { t.park_list_row(list, row); }); };
    // Hands back what `try_with_tree` answers, so the caller can tell whether the tree was
    // reached; the park and width closures drop that answer.
    b->drop_row = [list](std::uint64_t row) { return try_with_tree([&](UiTree& t) { t.drop_list_row(list, row); }); };
    b->set_row_width = [list](std::uint64_t row, double width) {
        try_with_tree([&](UiTree& t) { t.set_list_row_width(list, row, width); });
    };
    b->reorder = source->reorder;
    b->remove = source->remove;
    b->swipe = source->swipe;
    return b;
}

// Follows the scheme of `list_binding_new`: the builder is read from the shared source at each
// call, the other fields are taken at creation.
std::shared_ptr<OutlineBinding> outline_binding_new(NodeKey outline, std::shared_ptr<OutlineSource> source)
{
    auto b = std::make_shared<OutlineBinding>();
    b->passthrough = source->binding_payload;
    b->realise_row = [outline, source](std::uint64_t row, XamlHandle cell) {
        realise_row<OutlineOps>(outline, source->cell_builder, row, cell);
    };
    b->park_row = [outline](std::uint64_t row) { try_with_tree([&](UiTree& t) { t.park_outline_row(outline, row); }); };
    b->set_row_width = [outline](std::uint64_t row, double width) {
        try_with_tree([&](UiTree& t) { t.set_outline_row_width(outline, row, width); });
    };
    b->write_answer = source->write_answer;
    b->write_answer_2 = source->write_answer_2;
    b->move = source->move;
    return b;
}

// The guard gets the same row, parent and index as the handler and can only allow or deny; it
// cannot redirect the move as the guard in `list_reorder` can.
std::expected<void, std::string> tree_move(NodeKey outline, std::uint64_t row, std::optional<std::uint64_t> parent,
                                           std::optional<std::uint64_t> index)
{
    const std::shared_ptr<OutlineSource> source = outline_source_at(outline);
    if (!source) return std::unexpected(std::string("no tree at this node"));
    if (!source->move) return std::unexpected(std::string("tree is not movable"));
    if (!(*source->move->guard)(row, parent, index)) return std::unexpected(std::string("move denied by the guard"));
    (*source->move->handler)(row, parent, index);
    return {};
}

std::expected<std::string, std::string> list_swipe(NodeKey list, std::uint64_t row, std::uint8_t edge,
                                                   std::uint64_t action, std::optional<std::string> expected_label)
{
    const std::shared_ptr<ListSource> source = list_source_at(list);
    if (!source) return std::unexpected(std::string("no list at this node"));
    if (!source->swipe) return std::unexpected(std::string("list has no swipe actions"));
    if (row >= row_count_of(*source)) return std::unexpected(std::string("row index out of bounds"));
    // The offer is asked for afresh, so `action` is an index into what the row offers on this edge
    // now, not into an offer seen earlier.
    const std::vector<SwipeAction> actions = (*source->swipe->offer)(row, edge);
    if (action >= actions.size()) return std::unexpected(std::string("no such action in this row's offer"));
    const std::string label = actions[action].label;
    // Catches an offer that changed since the caller looked: if index 0 was expected to be
    // "Archive" but now holds "Delete", the handler is not run.
    if (expected_label && *expected_label != label)
        return std::unexpected(fmt::format("the offer holds {}, expected {} — not pressed", label, *expected_label));
    (*source->swipe->handler)(row, edge, action);
    return label;
}

std::expected<void, std::string> list_delete(NodeKey list, std::uint64_t row)
{
    const std::shared_ptr<ListSource> source = list_source_at(list);
    if (!source) return std::unexpected(std::string("no list at this node"));
    if (!source->remove) return std::unexpected(std::string("list is not deletable"));
    if (row >= row_count_of(*source)) return std::unexpected(std::string("row index out of bounds"));
    if (!(*source->remove->guard)(row)) return std::unexpected(std::string("delete denied by the guard"));
    (*source->remove->handler)(row);
    // Follows the handler so that the reload meets the items as the handler left them.
    list_reload_by_key(list);
    return {};
}

// Returns the row the item was sent to, which may differ from `to` because the guard can choose
// another one.
std::expected<std::uint64_t, std::string> list_reorder(NodeKey list, std::uint64_t from, std::uint64_t to)
{
    const std::shared_ptr<ListSource> source = list_source_at(list);
    if (!source) return std::unexpected(std::string("no list at this node"));
    if (!source->reorder) return std::unexpected(std::string("list is not reorderable"));
    const std::uint64_t count = row_count_of(*source);
    if (from >= count || to >= count) return std::unexpected(std::string("row index out of bounds"));
    // A negative answer denies the move; any other answer is the target row.
    const std::int64_t answer = (*source->reorder->guard)(from, to);
    if (answer < 0) return std::unexpected(std::string("reorder denied by the guard"));
    // Holds the answer within the list: with 5 rows an answer of 9 becomes 4. `count - 1` cannot
    // wrap, since with 0 rows the bounds check above has already returned.
    const std::uint64_t target = std::min(static_cast<std::uint64_t>(answer), count - 1);
    // When the target is the starting row the handler is skipped, but the list is still reloaded
    // and the row returned.
    if (target != from) (*source->reorder->handler)(from, target);
    list_reload_by_key(list);
    return target;
}

std::shared_ptr<OutlineSource> outline_source_at(NodeKey outline)
{
    return with_tree([&](UiTree& t) { return t.tree_state(outline); });
}

void list_register_source(NodeKey list, ListSource source)
{
    with_tree([&](UiTree& t) { t.register_list(list, std::move(source)); });
}

void list_reload_by_key(NodeKey list)
{
    with_tree([&](UiTree& t) { t.list_reload(list); });
}

void list_set_selection_by_key(NodeKey list, std::vector<std::uint64_t> rows)
{
    with_tree([&](UiTree& t) { t.list_set_selection(list, std::move(rows)); });
}

void list_scroll_to_end_by_key(NodeKey list)
{
    with_tree([&](UiTree& t) { t.list_scroll_to_end(list); });
}

void list_scroll_to(NodeKey list, std::uint64_t row)
{
    with_tree([&](UiTree& t) { t.list_scroll_to_row(list, row); });
}

}  // namespace zezi
