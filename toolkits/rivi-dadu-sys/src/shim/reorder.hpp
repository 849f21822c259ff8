#pragma once
// Reordering the rows of a list by dragging a cell onto the list's content.
// Display-free: the GTK drop target (list_reorder.cpp) and the cell drag source
// only hand positions and callbacks to these functions.
//
// The rows being dragged are kept per list context in one process-wide map
// (UI thread only): a cell's drag start writes its row, the next drop on that
// list's content takes it back to -1. A drag that ends elsewhere leaves the row
// until the next drag start or drop on that list.

#include <cstdint>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys {

// The row under a drop position: y truncated to an integer, divided by the
// row pitch with truncating integer division. row_height must be above 0.
std::int32_t reorder_target_row(double y, std::int32_t row_height);

// A cell of the list `ctx` starts a drag of `row`.
void reorder_drag_started(std::uint64_t ctx, std::int32_t row);
// The row being dragged from list `ctx`, or -1 (a missing entry is made, as -1).
std::int32_t reorder_drag_row(std::uint64_t ctx);

// What a drag over the list's content shows.
enum class ReorderOver { NotFromThisList, Move, Refused };

struct ReorderTarget {
    std::uint64_t ctx = 0;
    std::int32_t row_height = 0;  // above 0
    ZeziXamlCanMoveFn can_move = nullptr;
    ZeziXamlMoveFn on_move = nullptr;
};

// A drag over the content at y: asks can_move about the row there.
ReorderOver reorder_over(const ReorderTarget& target, double y);
// A drop at y: takes the dragged row back to -1, asks can_move again and calls
// on_move(from, result) when the result is 0 or more and differs from the
// dragged row. False when no drag from this list was in progress.
bool reorder_drop(const ReorderTarget& target, double y);

}  // namespace rivi_dadu_sys
