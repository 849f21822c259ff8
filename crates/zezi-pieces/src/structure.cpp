// Keyed repeat, conditional, the list piece and the row keys they share.
#include "zezi_pieces/structure.hpp"

#include "zezi_pieces/list.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "nodes.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/row_keys.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces {

namespace {

using duro_vereveza::OwnerKey;

// Laid out in its parent's place: a stack or flow takes its children as its own.
NodeKey transparent_node(NodeKey parent)
{
    zezi::LayoutHints hints;
    hints.flatten = true;
    return zezi::create_layout_node(parent, std::make_shared<zezi::RootLayout>(), hints, false);
}

bool node_exists(NodeKey node)
{
    return zezi::with_tree([&](zezi::UiTree& tree) { return tree.contains_node(node); });
}

// State of one Conditional, shared with its effect. The transparent `node` is a lasting slot in
// the parent: branches come and go inside it, so the position among siblings is kept.
struct Branch {
    SharedFn<bool> condition;
    SharedFn<PieceBox> then_piece;
    SharedFn<PieceBox> else_piece;
    NodeKey node;
    OwnerKey build_owner;
    // Owner of the branch now on screen, or empty when that side has no piece. hide relies on it
    // to know whether there is something to tear down.
    zezi::BorrowCell<std::optional<OwnerKey>> shown;

    Branch(SharedFn<bool> c, SharedFn<PieceBox> t, SharedFn<PieceBox> e, NodeKey n, OwnerKey o)
        : condition(std::move(c)), then_piece(std::move(t)), else_piece(std::move(e)), node(n), build_owner(o)
    {
    }

    // Builds the branch for `value` in a new child owner of the build owner.
    void show(bool value)
    {
        const SharedFn<PieceBox>& maker = value ? then_piece : else_piece;
        // A Conditional without an otherwise part has no maker for false; nothing is built and
        // `shown` stays empty.
        if (!maker) return;
        // Hangs off the owner that was current during the build, not whichever is current when the
        // effect runs, so the branch ends with the surrounding piece.
        const OwnerKey owner = duro_vereveza::owner_new_child_of(build_owner);
        duro_vereveza::with_owner(owner, [&] { (*maker)().build(node); });
        *shown.borrow_mut() = owner;
    }

    void hide()
    {
        const std::optional<OwnerKey> owner = std::exchange(*shown.borrow_mut(), std::nullopt);
        if (!owner) return;
        // The owner goes first, so the branch's effects are gone before the nodes they write to
        // are removed.
        duro_vereveza::owner_dispose(*owner);
        // The first child is looked up afresh after each removal until none is left. This may
        // empty the whole node because the branch is its sole user.
        while (const auto child = zezi::with_tree([&](zezi::UiTree& tree) { return tree.first_child(node); }))
            zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(*child); });
    }
};

}  // namespace

namespace {

// What reconcile needs to reuse or drop a row: the handle moves it to another index, the owner
// holds its reactive content, the node is its place in the tree, and the key identifies it.
struct RepeatRow {
    std::shared_ptr<detail::RowHandle> handle;
    OwnerKey owner;
    NodeKey node;
    std::uint64_t key = 0;
};

// State of a keyed repeat, shared with its effect. `rows` holds the rows in display order as the
// last reconcile left them.
struct Repeat {
    std::shared_ptr<detail::Rows> source;
    NodeKey node;
    OwnerKey build_owner;
    zezi::BorrowCell<std::vector<RepeatRow>> rows;

    Repeat(std::shared_ptr<detail::Rows> s, NodeKey n, OwnerKey o)
        : source(std::move(s)), node(n), build_owner(o)
    {
    }

    // Keeps the row of every key still present (rebound to its new position),
    // builds rows for new keys and drops the rest; then orders the children.
    void reconcile(const std::vector<std::uint64_t>& keys)
    {
        // The effect may still run after the node has been removed from the tree; there is then
        // nothing to update.
        if (!node_exists(node)) return;
        // The rows are taken out of the cell so that it is not borrowed while rows are built,
        // which runs application code.
        std::vector<RepeatRow> old = std::exchange(*rows.borrow_mut(), {});
        std::vector<RepeatRow> kept;
        kept.reserve(keys.size());
        // With old keys 1, 2, 3 and new keys 3, 1, 4, row 3 is rebound to index 0 and row 1 to
        // index 1, row 4 is built, and row 2 stays in `old` to be dropped below.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto found = std::find_if(old.begin(), old.end(),
                                            [&](const RepeatRow& row) { return row.key == keys[i]; });
            if (found != old.end()) {
                RepeatRow row = std::move(*found);
                // Erasing the match means a repeated key cannot claim the same row twice: for keys
                // 5, 5 and one old row 5, the second gets a new row.
                old.erase(found);
                // The index is the position in `keys`, not in `kept`; the two differ once a row
                // could not be built.
                row.handle->rebind(i);
                kept.push_back(std::move(row));
                continue;
            }
            const OwnerKey owner = duro_vereveza::owner_new_child_of(build_owner);
            std::optional<detail::BuiltRow> built =
                duro_vereveza::with_owner(owner, [&] { return source->build_row(i, node); });
            // The source may have no row to give for this index. The unused owner is released at
            // once and the key is left out; as no row is kept for it, a later run tries it again.
            if (!built) {
                duro_vereveza::owner_dispose(owner);
                continue;
            }
            kept.push_back(RepeatRow{std::move(built->handle), owner, built->node, keys[i]});
        }
        for (const RepeatRow& row : old) {
            duro_vereveza::owner_dispose(row.owner);
            zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(row.node); });
        }
        std::vector<NodeKey> order;
        order.reserve(kept.size());
        for (const RepeatRow& row : kept) order.push_back(row.node);
        // New rows were attached as they were built and kept ones still sit at their old places,
        // so the whole child order is set in one go.
        zezi::with_tree([&](zezi::UiTree& tree) { tree.set_children(node, std::move(order)); });
        *rows.borrow_mut() = std::move(kept);
    }
};

}  // namespace

// Builds the rows at once, so the node is complete when it is returned, and then leaves later
// changes to an effect that refreshes the source and reconciles.
NodeKey detail::keyed_repeat_build(NodeKey parent, std::shared_ptr<Rows> rows)
{
    const NodeKey node = transparent_node(parent);
    auto repeat = std::make_shared<Repeat>(std::move(rows), node, duro_vereveza::current_owner());
    // Read untracked so that whatever is building this piece does not come to depend on the row
    // source.
    const std::vector<std::uint64_t> keys =
        duro_vereveza::untracked([&] { return repeat->source->refresh(); });
    repeat->reconcile(keys);
    auto first_run = std::make_shared<bool>(true);
    piece_effect(Priority::Structure, [repeat, first_run] {
        // Must stay outside the untracked block and ahead of the early return: this tracked read
        // is what subscribes the effect. The first run does no more than that, as its rows are
        // already built.
        const std::vector<std::uint64_t> keys = repeat->source->refresh();
        if (std::exchange(*first_run, false)) return;
        duro_vereveza::untracked([&] { repeat->reconcile(keys); });
    });
    return node;
}

// Shows the first branch during the build itself, then lets an effect swap branches when the
// condition's value changes.
NodeKey Conditional::build(NodeKey parent) &&
{
    const NodeKey node = transparent_node(parent);
    auto branch = std::make_shared<Branch>(std::move(m_condition), std::move(m_then), std::move(m_else), node,
                                           duro_vereveza::current_owner());
    // Evaluated untracked, so the condition's signals rerun the effect below and not the
    // surrounding build.
    const bool initial = duro_vereveza::untracked([&] { return (*branch->condition)(); });
    branch->show(initial);
    auto last = std::make_shared<std::optional<bool>>();
    piece_effect(Priority::Structure, [branch, last] {
        const bool value = (*branch->condition)();
        if (!*last) {  // the build already shows the first value
            *last = value;
            return;
        }
        // The condition may rerun without a new answer: a test such as count > 3 stays true from 4
        // to 5. The branch is then left alone and keeps its state.
        if (**last == value) return;
        duro_vereveza::untracked([&] {
            if (!node_exists(branch->node)) return;
            // The old branch must go first: show overwrites `shown`, and hide empties the node of
            // all its children.
            branch->hide();
            branch->show(value);
        });
        *last = value;
    });
    return node;
}

// ---------------------------------------------------------------- list

namespace {

// Ties the native list's callbacks to the row source. The callbacks from list_source, the event
// handlers and the rows effect share it.
struct ListShared {
    std::shared_ptr<detail::Rows> rows;
    NodeKey node;
    OwnerKey build_owner;
    // The keys as a native row operation left them, not yet seen by the rows effect.
    zezi::BorrowCell<std::optional<std::vector<std::uint64_t>>> published;

    ListShared(std::shared_ptr<detail::Rows> r, NodeKey n, OwnerKey o)
        : rows(std::move(r)), node(n), build_owner(o)
    {
    }

    void publish(std::vector<std::uint64_t> keys) { *published.borrow_mut() = std::move(keys); }
    // Sends an event to the list's own node, so moves, deletions and swipes made through the
    // callbacks reach the handlers set in list_handlers.
    void dispatch(zezi::NativeEventKind event) const
    {
        zezi::dispatch_to_tree(zezi::node_key_to_u64(node), std::move(event));
    }
};

template <class F, class... Args>
void call_if(const Shared<F>& f, Args&&... args)
{
    if (f) (*f)(std::forward<Args>(args)...);
}

// Collects the callbacks through which the native list asks for rows and reports edits. They read
// the row source at the time of the call, so a count or key reflects its last refresh or edit.
zezi::ListSource list_source(const std::shared_ptr<ListShared>& list, const ListConfig& config)
{
    zezi::ListSource source;
    source.row_height_mode = config.row_height.tag == RowHeight::Fixed ? 0 : 1;
    source.fixed_row_height = config.row_height.height;
    source.row_count = share<std::uint64_t()>([list] { return list->rows->count(); });
    // The native list tells each cell it draws the key of its row.
    source.binding_payload = zezi::RowKeys(share<std::optional<std::uint64_t>(std::uint64_t)>([list](std::uint64_t row) {
        // A row the source has no key for yields no payload.
        const std::optional<std::string> key = list->rows->key_text(row);
        return key ? std::optional(row_key(*key)) : std::nullopt;
    }));
    source.cell_builder = share<std::pair<OwnerKey, zezi::RowUpdate>(std::uint64_t, NodeKey)>(
        [list](std::uint64_t row, NodeKey cell) {
            // Each cell's content gets an owner of its own, which is handed back together with the
            // update function. That function holds the row's handle and moves the content to
            // another index without building it anew.
            const OwnerKey owner = duro_vereveza::owner_new_child_of(list->build_owner);
            std::optional<detail::BuiltRow> built =
                duro_vereveza::with_owner(owner, [&] { return list->rows->build_row(row, cell); });
            // Stays empty if no row was built; the owner is returned all the same.
            zezi::RowUpdate update;
            if (built) {
                update = share<void(std::uint64_t)>(
                    [handle = std::move(built->handle)](std::uint64_t index) { handle->rebind(index); });
            }
            return std::pair{owner, update};
        });
    if (config.movable) {
        // The first function answers where a dragged row may land, the second carries the move
        // out. For a drag to 5 the answer is 5 without a filter, -1 when denied, and 3 when
        // redirected to index 3.
        source.reorder = zezi::ReorderPair{
            share<std::int64_t(std::uint64_t, std::uint64_t)>(
                [filter = config.move_filter](std::uint64_t from, std::uint64_t to) -> std::int64_t {
                    if (!filter) return static_cast<std::int64_t>(to);
                    const MoveDecision decision = (*filter)(from, to);
                    if (decision.kind == MoveDecision::Deny) return -1;
                    return static_cast<std::int64_t>(decision.kind == MoveDecision::Redirect ? decision.index
                                                                                             : to);
                }),
            share<void(std::uint64_t, std::uint64_t)>([list](std::uint64_t from, std::uint64_t to) {
                std::optional<std::vector<std::uint64_t>> keys = list->rows->move(from, to);
                // The source declined the move, so no keys are published and on_move hears
                // nothing.
                if (!keys) return;
                // Publishing has to come before the event: a handler may change the application's
                // data and set off the rows effect, which compares its keys with these.
                list->publish(std::move(*keys));
                list->dispatch(zezi::ev::RowMoved{from, to});
            })};
    }
    if (config.deletable) {
        source.remove = zezi::DeletePair{
            share<bool(std::uint64_t)>(
                [guard = config.delete_guard](std::uint64_t index) { return !guard || (*guard)(index); }),
            share<void(std::uint64_t)>([list](std::uint64_t index) {
                std::optional<std::vector<std::uint64_t>> keys = list->rows->remove_at(index);
                if (!keys) return;
                list->publish(std::move(*keys));
                list->dispatch(zezi::ev::RowDeleted{index});
            })};
    }
    if (config.leading_actions || config.trailing_actions) {
        // The native side receives labels and appearances only; the action's function stays here.
        // A chosen action comes back as an index and is looked up again in list_handlers.
        source.swipe =
            zezi::SwipePair{share<std::vector<zezi::SwipeAction>(std::uint64_t, std::uint8_t)>(
                                [leading = config.leading_actions, trailing = config.trailing_actions](
                                    std::uint64_t index, std::uint8_t edge) {
                                    const auto& actions = edge != 0 ? trailing : leading;
                                    std::vector<zezi::SwipeAction> offer;
                                    if (!actions) return offer;
                                    for (const SwipeAction& a : (*actions)(index))
                                        offer.push_back({a.label, a.appearance});
                                    return offer;
                                }),
                            share<void(std::uint64_t, std::uint8_t, std::uint64_t)>(
                                [list](std::uint64_t index, std::uint8_t edge, std::uint64_t action) {
                                    // Drops a swipe on a row that is past the end by the time its
                                    // action is chosen.
                                    if (index >= list->rows->count()) return;
                                    list->dispatch(zezi::ev::RowSwipeAction{index, edge, action});
                                })};
    }
    return source;
}

// Attaches a handler for each callback the configuration sets. Activation and selection translate
// row numbers into key texts, while moves and deletions pass the row numbers on as they are.
void list_handlers(const std::shared_ptr<ListShared>& list, const ListConfig& config)
{
    const NodeKey node = list->node;
    if (config.on_activate) {
        zezi::on_node_event(node,
                            [list, on_activate = config.on_activate](const zezi::NativeEventKind& event) {
                                const auto* activated = std::get_if<zezi::ev::RowActivated>(&event);
                                if (!activated) return;
                                // A row that no longer has a key is ignored.
                                if (std::optional<std::string> key = list->rows->key_text(activated->row))
                                    (*on_activate)(*key);
                            });
    }
    if (config.on_select || config.on_selection) {
        zezi::on_node_event(node, [list, on_select = config.on_select,
                                   on_selection = config.on_selection](const zezi::NativeEventKind& event) {
            if (const auto* selected = std::get_if<zezi::ev::Selected>(&event)) {
                const std::optional<std::string> key = list->rows->key_text(selected->index);
                if (!key) return;
                // A single selection is reported both ways: as one key to on_select and as a list
                // of one to on_selection.
                call_if(on_select, *key);
                call_if(on_selection, std::vector<std::string>{*key});
            } else if (const auto* many = std::get_if<zezi::ev::RowsSelected>(&event); many && on_selection) {
                std::vector<std::string> keys;
                // Rows without a key are left out, so the list passed on can be shorter than the
                // native selection, or empty.
                for (const std::uint64_t row : many->rows)
                    if (std::optional<std::string> key = list->rows->key_text(row))
                        keys.push_back(std::move(*key));
                (*on_selection)(keys);
            }
        });
    }
    if (config.on_move) {
        zezi::on_node_event(node, [on_move = config.on_move](const zezi::NativeEventKind& event) {
            if (const auto* moved = std::get_if<zezi::ev::RowMoved>(&event))
                (*on_move)(moved->from, moved->to);
        });
    }
    if (config.on_delete) {
        zezi::on_node_event(node, [on_delete = config.on_delete](const zezi::NativeEventKind& event) {
            if (const auto* deleted = std::get_if<zezi::ev::RowDeleted>(&event)) (*on_delete)(deleted->row);
        });
    }
    if (config.leading_actions || config.trailing_actions) {
        zezi::on_node_event(node, [leading = config.leading_actions,
                                   trailing = config.trailing_actions](const zezi::NativeEventKind& event) {
            const auto* swipe = std::get_if<zezi::ev::RowSwipeAction>(&event);
            if (!swipe) return;
            const auto& offer = swipe->edge != 0 ? trailing : leading;
            if (!offer) return;
            // The actions are made again for the row as it is now, so the index may no longer fit:
            // index 2 out of two actions is ignored, as is an action without a function.
            const std::vector<SwipeAction> actions = (*offer)(swipe->row);
            if (swipe->action < actions.size() && actions[swipe->action].action)
                actions[swipe->action].action();
        });
    }
}

void with_list_tree(NodeKey node, void (zezi::UiTree::*op)(NodeKey))
{
    zezi::with_tree([&](zezi::UiTree& tree) { (tree.*op)(node); });
}

}  // namespace

// Creates the native list, connects its handlers and source, loads the rows, and then sets up
// effects that follow the row source and the optional scroll and selection signals.
NodeKey detail::list_build(NodeKey parent, std::shared_ptr<Rows> rows, ListConfig config)
{
    ListProps props;
    props.row_height = config.row_height;
    props.text = config.text;
    props.activatable = static_cast<bool>(config.on_activate);
    // Activation also makes the rows selectable, even when no selection callback is set.
    props.selectable = config.on_activate || config.on_select || config.on_selection;
    props.multi_select = config.multi_select;
    props.movable = config.movable;
    props.deletable = config.deletable;
    props.has_swipe_actions = config.leading_actions || config.trailing_actions;
    props.extra_option = config.extra_option;
    const NodeKey node =
        zezi::create_native_node(parent, "zezi.list", &props, detail::fill_hints(true, true));
    auto list = std::make_shared<ListShared>(std::move(rows), node, duro_vereveza::current_owner());

    list_handlers(list, config);
    // The source has to be registered before the reload further down, since that is when the list
    // starts asking it for rows.
    zezi::with_tree([&](zezi::UiTree& tree) { tree.register_list(node, list_source(list, config)); });
    // The rows are refreshed before the reload so that the count and keys the native list reads
    // are current.
    duro_vereveza::untracked([&] { (void)list->rows->refresh(); });
    with_list_tree(node, &zezi::UiTree::list_reload);

    auto first = std::make_shared<bool>(true);
    piece_effect(Priority::Structure, [list, first, keep_at_end = config.keep_at_end] {
        // Read on each run, the first included, so the effect stays subscribed. The first run
        // stops after it because the rows were loaded above.
        const std::vector<std::uint64_t> keys = list->rows->refresh();
        if (std::exchange(*first, false)) return;
        duro_vereveza::untracked([&] {
            // A native operation the application confirmed already shows these keys.
            const bool shown = std::exchange(*list->published.borrow_mut(), std::nullopt) == keys;
            // If a move published keys 2, 3, 1 and the refresh gives 2, 3, 1, the reload is
            // skipped. Different keys, or none published, reload the list. The published keys are
            // cleared either way, so they vouch for one run.
            if (shown) return;
            with_list_tree(list->node, &zezi::UiTree::list_reload);
            // Comes after the reload so that the end it scrolls to includes the new rows.
            if (keep_at_end) with_list_tree(list->node, &zezi::UiTree::list_scroll_to_end);
        });
    });
    if (config.scroll_to_end) {
        auto started = std::make_shared<bool>(false);
        piece_effect(Priority::Structure, [node, trigger = *config.scroll_to_end, started] {
            trigger.track();
            // The exchange returns the old flag, so the first run ends here having just
            // subscribed; building the list does not scroll it.
            if (!std::exchange(*started, true)) return;
            duro_vereveza::untracked([&] { with_list_tree(node, &zezi::UiTree::list_scroll_to_end); });
        });
    }
    if (config.scroll_to_row) {
        auto started = std::make_shared<bool>(false);
        piece_effect(Priority::Structure, [node, request = *config.scroll_to_row, started] {
            // Read ahead of the return so that the first run subscribes. An empty request is
            // passed over.
            const std::optional<std::uint64_t> row = request.get();
            if (!std::exchange(*started, true) || !row) return;
            duro_vereveza::untracked(
                [&] { zezi::with_tree([&](zezi::UiTree& tree) { tree.list_scroll_to_row(node, *row); }); });
        });
    }
    if (config.selected_rows) {
        auto started = std::make_shared<bool>(false);
        piece_effect(Priority::Structure, [node, selected = config.selected_rows, started] {
            // Evaluated before the flag is checked, for the same reason: stopping earlier would
            // leave the effect without dependencies. The selection is sent to the list from the
            // second run on.
            std::vector<std::uint64_t> rows = (*selected)();
            if (!std::exchange(*started, true)) return;
            duro_vereveza::untracked([&] {
                zezi::with_tree([&](zezi::UiTree& tree) { tree.list_set_selection(node, std::move(rows)); });
            });
        });
    }
    return node;
}

// ---------------------------------------------------------------- row keys
namespace {

// The four working words of SipHash. Unsigned arithmetic wraps at 64 bits, which the mixing
// depends on.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    // One SipHash round. Each step uses the results of those before it, so neither the order nor
    // the rotation counts can change without changing all row keys.
    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(std::uint64_t m, int c)
    {
        // The word goes into v3 before the rounds and into v0 after them; both halves are part of
        // the algorithm.
        v3 ^= m;
        for (int i = 0; i < c; ++i) round();
        v0 ^= m;
    }
};

// Builds the word byte by byte, so the result does not depend on the machine's byte order: bytes
// 01 02 give 0x0201. `n` must not exceed 8, and 0 gives 0.
std::uint64_t little_endian(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    return word;
}

}  // namespace

// SipHash with `c` rounds for each input word and `d` rounds at the end; k0 and k1 are the two
// halves of the key.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes)
{
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    // Length rounded down to full words: 11 bytes give 8, leaving 3 for the final word.
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian(bytes.data() + i, 8), c);
    // The final word carries the 0 to 7 leftover bytes, with the low byte of the length on top.
    // Seven bytes fill bits 0 to 55, so the two cannot overlap. It is absorbed even when no bytes
    // are left over.
    const std::uint64_t last = little_endian(bytes.data() + whole, bytes.size() - whole) |
                               (std::uint64_t{bytes.size() & 0xFF} << 56);
    s.absorb(last, c);
    s.v2 ^= 0xFF;
    for (int i = 0; i < d; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Turns a row's key text into the number given to the native list. The 0xFF byte is hashed along
// with the text, so a two-letter key hashes three bytes and an empty one still hashes one.
std::uint64_t row_key(std::string_view key_text)
{
    std::vector<std::uint8_t> bytes(key_text.begin(), key_text.end());
    bytes.push_back(0xFF);
    return siphash(1, 3, 0, 0, bytes);
}

}  // namespace zezi_pieces
