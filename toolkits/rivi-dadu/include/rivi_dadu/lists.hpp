#pragma once
// Native lists: the list's record from creation, its host callbacks, the deferred
// commands of the tree (reload, reveal) and the selection highlight, and the
// binding records of lists and outlines. UI thread.

#include <any>
#include <cstdint>
#include <span>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// What list creation knows of a new list element.
struct ListSetup {
    zezi::XamlHandle list;
    // Null when the host gave none; the record owns it, so the list's release ends it.
    zezi::XamlHandle content;
    double row_height = 44;
    bool selectable = false;
    bool multi_select = false;
    bool reorderable = false;
    std::uint64_t ctx = 0;  // the list node's context
};
// Records the list in the list table, replacing an older record of the element.
void register_list(const ListSetup& setup);

// Host callbacks registered by list creation.
void on_list_scroll(std::uint64_t ctx) noexcept;
std::int32_t on_list_can_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;
void on_list_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;
std::int32_t on_list_key(std::uint64_t ctx, std::int32_t key) noexcept;

// Bodies of the deferred list commands; they run from posted tasks, outside any
// tree operation.
void list_reload(zezi::XamlHandle list);
void list_reveal_end(zezi::XamlHandle list);
void list_reveal_row(zezi::XamlHandle list, std::uint64_t row);
// Replaces the selected rows (the anchor is the last of `rows`) and updates the
// highlight of every realised cell.
void list_set_selection(zezi::XamlHandle list, std::span<const std::uint64_t> rows);

// The list driver's binding records.
void attach_list(zezi::XamlHandle list, std::any binding);
void attach_outline(zezi::XamlHandle outline, std::any binding);

}  // namespace rivi_dadu
