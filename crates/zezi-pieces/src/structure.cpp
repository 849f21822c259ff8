// Keyed repeat and conditional.
#include "zezi_pieces/structure.hpp"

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
