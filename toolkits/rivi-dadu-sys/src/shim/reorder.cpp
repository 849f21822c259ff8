/*
 * Tracks which row of which list is being dragged and turns hover and drop positions into
 * questions to the list's own callbacks. A drag start stores the row, hovering only reads it, and
 * a drop consumes it before asking.
 */
#include "shim/reorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace rivi_dadu_sys {

namespace {

std::map<std::uint64_t, std::int32_t>& drag_rows()
{
    static std::map<std::uint64_t, std::int32_t> rows;
    return rows;
}

std::int32_t& drag_row_entry(std::uint64_t ctx) { return drag_rows().try_emplace(ctx, -1).first->second; }

// A missing can_move refuses every move.
std::int32_t ask_can_move(const ReorderTarget& target, std::int32_t from, double y)
{
    if (!target.can_move) return -1;
    return target.can_move(target.ctx, from, reorder_target_row(y, target.row_height));
}

}  // namespace

std::int32_t reorder_target_row(double y, std::int32_t row_height)
{
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // NaN is caught first because clamping would pass it on to the integer cast. With rows of 40,
    // y 95 gives row 2, and y -10 gives row 0, since both steps truncate toward zero.
    const std::int32_t whole = std::isnan(y) ? 0 : static_cast<std::int32_t>(std::trunc(std::clamp(y, low, high)));
    return whole / row_height;
}

void reorder_drag_started(std::uint64_t ctx, std::int32_t row) { drag_row_entry(ctx) = row; }

std::int32_t reorder_drag_row(std::uint64_t ctx) { return drag_row_entry(ctx); }

ReorderOver reorder_over(const ReorderTarget& target, double y)
{
    const std::int32_t from = drag_row_entry(target.ctx);
    if (from < 0) return ReorderOver::NotFromThisList;
    return ask_can_move(target, from, y) >= 0 ? ReorderOver::Move : ReorderOver::Refused;
}

bool reorder_drop(const ReorderTarget& target, double y)
{
    std::int32_t& entry = drag_row_entry(target.ctx);
    const std::int32_t from = entry;
    // Cleared before any callback, so a refused drop ends the drag too and still returns true.
    entry = -1;
    if (from < 0) return false;
    const std::int32_t to = ask_can_move(target, from, y);
    if (to >= 0 && to != from && target.on_move) target.on_move(target.ctx, from, to);
    return true;
}

}  // namespace rivi_dadu_sys
