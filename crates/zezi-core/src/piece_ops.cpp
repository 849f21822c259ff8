#include "zezi_core/piece_ops.hpp"

#include <map>
#include <string>
#include <utility>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/thread_state.hpp"

namespace zezi {

namespace {

struct PieceOpRegistry {
    BorrowCell<std::map<std::pair<std::string, std::string>, PieceOpHandler, std::less<>>> handlers;
};

PieceOpRegistry& registry() { return ThreadSlot<PieceOpRegistry>::get(); }

}  // namespace

void register_piece_op(std::string_view kind, std::string_view op, PieceOpHandler handler)
{
    PieceOpHandler previous;
    {
        auto handlers = registry().handlers.borrow_mut();
        PieceOpHandler& slot = (*handlers)[{std::string(kind), std::string(op)}];
        previous = std::exchange(slot, std::move(handler));
    }
}

bool run_piece_op(NodeKey node, std::string_view op, PieceOpArg arg, PieceOpCompletion completion)
{
    const std::optional<std::string_view> kind = with_tree([&](UiTree& tree) { return tree.piece_kind(node); });
    if (!kind) return false;
    PieceOpHandler handler;
    {
        auto handlers = registry().handlers.borrow();
        auto it = handlers->find(std::pair{std::string(*kind), std::string(op)});
        if (it == handlers->end()) return false;
        handler = it->second;
    }
    (*handler)(node, arg, std::move(completion));
    return true;
}

}  // namespace zezi
