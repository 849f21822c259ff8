#pragma once
// What the tree keeps for virtualised lists and outlines: the registered data
// sources, the realised rows, and the commands sent to a native list. The tree
// stores and forwards the sources' callables; the list driver calls them.

#include <any>
#include <array>
#include <string>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

// Called when a realised row is shown again, with its row index.
using RowUpdate = std::shared_ptr<const std::function<void(std::uint64_t row)>>;
// Builds a row's content under its cell node; answers the row's owner and update.
using CellBuilder =
    std::shared_ptr<const std::function<std::pair<OwnerKey, RowUpdate>(std::uint64_t row, NodeKey cell)>>;

// One action a row offers when swiped; only the label is read by the tree.
struct SwipeAction {
    std::string label;
    std::uint64_t style = 0;
};

template <class F>
using Shared = std::shared_ptr<const std::function<F>>;

// Row operations a source may offer, each a (guard or offer, handler) pair.
struct ReorderPair {
    Shared<std::int64_t(std::uint64_t from, std::uint64_t to)> guard;  // target index, negative refuses
    Shared<void(std::uint64_t from, std::uint64_t target)> handler;
};
struct DeletePair {
    Shared<bool(std::uint64_t row)> guard;  // true allows
    Shared<void(std::uint64_t row)> handler;
};
struct SwipePair {
    Shared<std::vector<SwipeAction>(std::uint64_t row, std::uint8_t edge)> offer;
    Shared<void(std::uint64_t row, std::uint8_t edge, std::uint64_t action)> handler;
};
struct MovePair {
    // True allows the move.
    Shared<bool(std::uint64_t row, std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index)> guard;
    Shared<void(std::uint64_t row, std::optional<std::uint64_t> parent, std::optional<std::uint64_t> index)> handler;
};

struct ListSource {
    std::uint64_t row_height_mode = 0;  // 0: fixed height; otherwise measured per row
    double fixed_row_height = 0;
    std::shared_ptr<const std::function<std::uint64_t()>> row_count;
    std::any binding_payload;  // passed through to the native binding
    CellBuilder cell_builder;
    std::optional<ReorderPair> reorder;
    std::optional<DeletePair> remove;
    std::optional<SwipePair> swipe;
};

struct OutlineSource {
    std::uint64_t row_height_mode = 0;
    double fixed_row_height = 0;
    std::array<std::any, 3> binding_payload;  // passed through to the native binding
    std::any shared_callable;
    CellBuilder cell_builder;
    std::any write_answer;
    std::shared_ptr<const std::function<std::optional<std::uint64_t>(const std::string& text)>> row_id_of_text;
    std::optional<std::any> write_answer_2;
    std::optional<MovePair> move;
};

// One realised row.
struct RowEntry {
    std::uint64_t row_id = 0;
    std::optional<double> width;
    std::optional<double> laid_out_width;
    NodeKey root;
    OwnerKey owner;
    RowUpdate update;
};

struct ListState {
    std::shared_ptr<ListSource> source;
    std::unordered_map<std::uint64_t, RowEntry> rows;
};

struct OutlineState {
    std::shared_ptr<OutlineSource> source;
    std::unordered_map<std::uint64_t, RowEntry> rows;
};

// Sent to a "zezi.list" native view through `update_native`.
struct ListCommand : PropertyValue {
    struct Reload {};
    struct UpdateRows { std::vector<std::array<std::uint64_t, 3>> changes; };
    struct Unused {};
    struct ScrollToEnd {};
    struct ScrollToRow { std::uint64_t row = 0; };
    struct SetSelection { std::vector<std::uint64_t> rows; };
    std::variant<Reload, UpdateRows, Unused, ScrollToEnd, ScrollToRow, SetSelection> command;
    explicit ListCommand(decltype(command) c) : command(std::move(c)) {}
};

// Sent to a "zezi.tree" native view through `update_native`.
struct OutlineCommand : PropertyValue {
    struct Reload {};
    struct Pair { std::uint64_t word = 0; std::uint32_t value = 0; };
    struct Ids { std::vector<std::uint64_t> ids; };
    struct Id { std::uint64_t word = 0; };
    std::variant<Reload, Pair, Ids, Id> command;
    explicit OutlineCommand(decltype(command) c) : command(std::move(c)) {}
};

}  // namespace zezi
