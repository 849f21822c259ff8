#pragma once
// What the native side and the automation engine drive on list and outline nodes:
// the binding records the back end keeps with a native list (row count, row
// realisation, park, drop and width forwarders, row operations), the row operations with
// their refusal texts, and node-keyed list utilities over the tree accessors.
//
// Row operations borrow the tree only to look up the source, and call the
// application's guards and handlers with the tree free. A refusal is a value: the
// checks run in a fixed order and the first failing one answers its text.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zezi_core/list.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// The record a native list keeps; optional entries are empty when the source
// lacks the capability.
struct ListBinding {
    std::function<std::uint64_t()> row_count;
    std::any passthrough;
    // Fills the native cell `cell` with row `row`; dropped while the tree is busy.
    std::function<void(std::uint64_t row, XamlHandle cell)> realise_row;
    std::function<void(std::uint64_t row)> park_row;
    // Forgets row `row` (see `UiTree::drop_list_row`); false while the tree is
    // busy, when nothing changes.
    std::function<bool(std::uint64_t row)> drop_row;
    std::function<void(std::uint64_t row, double width)> set_row_width;
    std::optional<ReorderPair> reorder;
    std::optional<DeletePair> remove;
    std::optional<SwipePair> swipe;
};

struct OutlineBinding {
    std::array<std::any, 3> passthrough;
    std::function<void(std::uint64_t row, XamlHandle cell)> realise_row;
    std::function<void(std::uint64_t row)> park_row;
    std::function<void(std::uint64_t row, double width)> set_row_width;
    std::any write_answer;
    std::optional<std::any> write_answer_2;
    std::optional<MovePair> move;
};

std::shared_ptr<ListBinding> list_binding_new(NodeKey list, std::shared_ptr<ListSource> source);
std::shared_ptr<OutlineBinding> outline_binding_new(NodeKey outline, std::shared_ptr<OutlineSource> source);

// Row operations of the automation engine.
[[nodiscard]] std::expected<void, std::string> tree_move(NodeKey outline, std::uint64_t row,
                                                         std::optional<std::uint64_t> parent,
                                                         std::optional<std::uint64_t> index);
// Succeeds with the pressed action's label.
[[nodiscard]] std::expected<std::string, std::string> list_swipe(NodeKey list, std::uint64_t row, std::uint8_t edge,
                                                                 std::uint64_t action,
                                                                 std::optional<std::string> expected_label);
[[nodiscard]] std::expected<void, std::string> list_delete(NodeKey list, std::uint64_t row);
// Succeeds with the target index actually used.
[[nodiscard]] std::expected<std::uint64_t, std::string> list_reorder(NodeKey list, std::uint64_t from,
                                                                     std::uint64_t to);

// Node-keyed utilities: each borrows the tree for one operation, then pumps.
std::shared_ptr<OutlineSource> outline_source_at(NodeKey outline);
void list_register_source(NodeKey list, ListSource source);
void list_reload_by_key(NodeKey list);
void list_set_selection_by_key(NodeKey list, std::vector<std::uint64_t> rows);
void list_scroll_to_end_by_key(NodeKey list);
void list_scroll_to(NodeKey list, std::uint64_t row);

}  // namespace zezi
