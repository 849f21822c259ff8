// Keyed repeat and conditional.
#include "zezi_pieces/structure.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"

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

struct Branch {
    SharedFn<bool> condition;
    SharedFn<PieceBox> then_piece;
    SharedFn<PieceBox> else_piece;
    NodeKey node;
    OwnerKey build_owner;
    zezi::BorrowCell<std::optional<OwnerKey>> shown;

    Branch(SharedFn<bool> c, SharedFn<PieceBox> t, SharedFn<PieceBox> e, NodeKey n, OwnerKey o)
        : condition(std::move(c)), then_piece(std::move(t)), else_piece(std::move(e)), node(n), build_owner(o)
    {
    }

    // Builds the branch for `value` in a new child owner of the build owner.
    void show(bool value)
    {
        const SharedFn<PieceBox>& maker = value ? then_piece : else_piece;
        if (!maker) return;
        const OwnerKey owner = duro_vereveza::owner_new_child_of(build_owner);
        duro_vereveza::with_owner(owner, [&] { (*maker)().build(node); });
        *shown.borrow_mut() = owner;
    }

    void hide()
    {
        const std::optional<OwnerKey> owner = std::exchange(*shown.borrow_mut(), std::nullopt);
        if (!owner) return;
        duro_vereveza::owner_dispose(*owner);
        while (const auto child = zezi::with_tree([&](zezi::UiTree& tree) { return tree.first_child(node); }))
            zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(*child); });
    }
};

}  // namespace

namespace {

struct RepeatRow {
    std::shared_ptr<detail::RowHandle> handle;
    OwnerKey owner;
    NodeKey node;
    std::uint64_t key = 0;
};

struct Repeat {
    std::shared_ptr<detail::Rows> source;
    NodeKey node;
    OwnerKey build_owner;
    zezi::BorrowCell<std::vector<RepeatRow>> rows;

    Repeat(std::shared_ptr<detail::Rows> s, NodeKey n, OwnerKey o) : source(std::move(s)), node(n), build_owner(o) {}

    // Keeps the row of every key still present (rebound to its new position),
    // builds rows for new keys and drops the rest; then orders the children.
    void reconcile(const std::vector<std::uint64_t>& keys)
    {
        if (!node_exists(node)) return;
        std::vector<RepeatRow> old = std::exchange(*rows.borrow_mut(), {});
        std::vector<RepeatRow> kept;
        kept.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto found =
                std::find_if(old.begin(), old.end(), [&](const RepeatRow& row) { return row.key == keys[i]; });
            if (found != old.end()) {
                RepeatRow row = std::move(*found);
                old.erase(found);
                row.handle->rebind(i);
                kept.push_back(std::move(row));
                continue;
            }
            const OwnerKey owner = duro_vereveza::owner_new_child_of(build_owner);
            std::optional<detail::BuiltRow> built =
                duro_vereveza::with_owner(owner, [&] { return source->build_row(i, node); });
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
        zezi::with_tree([&](zezi::UiTree& tree) { tree.set_children(node, std::move(order)); });
        *rows.borrow_mut() = std::move(kept);
    }
};

}  // namespace

NodeKey detail::keyed_repeat_build(NodeKey parent, std::shared_ptr<Rows> rows)
{
    const NodeKey node = transparent_node(parent);
    auto repeat = std::make_shared<Repeat>(std::move(rows), node, duro_vereveza::current_owner());
    const std::vector<std::uint64_t> keys = duro_vereveza::untracked([&] { return repeat->source->refresh(); });
    repeat->reconcile(keys);
    auto first_run = std::make_shared<bool>(true);
    piece_effect(Priority::Structure, [repeat, first_run] {
        const std::vector<std::uint64_t> keys = repeat->source->refresh();
        if (std::exchange(*first_run, false)) return;
        duro_vereveza::untracked([&] { repeat->reconcile(keys); });
    });
    return node;
}

NodeKey Conditional::build(NodeKey parent) &&
{
    const NodeKey node = transparent_node(parent);
    auto branch = std::make_shared<Branch>(std::move(m_condition), std::move(m_then), std::move(m_else), node,
                                           duro_vereveza::current_owner());
    const bool initial = duro_vereveza::untracked([&] { return (*branch->condition)(); });
    branch->show(initial);
    auto last = std::make_shared<std::optional<bool>>();
    piece_effect(Priority::Structure, [branch, last] {
        const bool value = (*branch->condition)();
        if (!*last) {  // the build already shows the first value
            *last = value;
            return;
        }
        if (**last == value) return;
        duro_vereveza::untracked([&] {
            if (!node_exists(branch->node)) return;
            branch->hide();
            branch->show(value);
        });
        *last = value;
    });
    return node;
}

}  // namespace zezi_pieces
