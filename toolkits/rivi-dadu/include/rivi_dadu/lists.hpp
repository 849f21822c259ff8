#pragma once
// Native lists: a scroll viewer whose content panel holds one cell per row, all
// rows of one height. Only rows near the visible band are realised (the band
// widened by `kListBandMargin` rows each side); a cell is created once per row
// and kept, and a row is drawn again only after a reload. The same records drive
// the selection highlight, selection by pointer press (plain, Ctrl toggle, Shift
// range), activation by double tap or Enter, reordering and revealing rows.
//
// UI thread only. Realisation, reloads and reveals never run inside the operation
// that asks for them: they are posted, so a burst of requests costs one pass, and
// the source's `realise_row` and `park_row` run with the tree free. The list
// table is borrowed while `row_count` runs, so a source must not call back into
// the list then.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_core/tree_driver.hpp"

namespace rivi_dadu {

inline constexpr std::uint64_t kListBandMargin = 8;
// The viewport height assumed before the list has been laid out or framed.
inline constexpr double kListDefaultViewport = 600;

struct ListOptions {
    double row_height = 0;
    bool reorderable = false;
    bool selectable = false;
    bool multi_select = false;
};

// Records a new list element (replacing an earlier record) and its node's
// context entry. Creation's part; the source comes later.
void list_record_insert(XamlHandle list, XamlHandle content, NodeKey node, ListOptions options);

// Installs the tree's binding as the list's source and posts a reload.
void list_attach_source(XamlHandle list, std::shared_ptr<const zezi::ListBinding> source);

// Posts one realisation unless one is already waiting; nothing for an unknown list.
void list_schedule_realise(XamlHandle list);
void list_realise_task(XamlHandle list);
// Creates, places, shows and draws the cells of the rows in the band.
void list_realise(XamlHandle list);
// Marks every row undrawn, hides and parks the cells of rows that no longer
// exist, then realises.
void list_reload_task(XamlHandle list);
// Scroll the row, or the last row, into view (animated).
void list_reveal_row_task(XamlHandle list, std::uint64_t row);
void list_reveal_end_task(XamlHandle list);

// The same as posted tasks, for requests made inside a tree operation.
void post_list_reload(XamlHandle list);
void post_list_reveal_row(XamlHandle list, std::uint64_t row);
void post_list_reveal_end(XamlHandle list);

// Replaces the selection (the anchor becomes the last row given) and refreshes
// the highlight of every cell; nothing for an unknown list.
void list_set_selection(XamlHandle list, std::span<const std::uint64_t> rows);

// A frame the layout applied to an element: a list records its rounded size and
// reloads after a width change, realises after a height change.
void list_note_frame(XamlHandle element, std::int32_t width, std::int32_t height);

// Release's part: drops the record and the node's context entry and releases the
// cells and the content panel.
void list_forget(XamlHandle list);

// Host callbacks; the context is the list's node.
// Kind 0 to 3: a press (bit 0 Ctrl, bit 1 Shift); 4: a double tap.
void on_cell_click(std::uint64_t ctx, std::int32_t row, std::int32_t kind) noexcept;
// Enter (key 4) activates the largest selected row that still exists; 1 when handled.
std::int32_t on_list_key(std::uint64_t ctx, std::int32_t key) noexcept;
void on_list_scroll(std::uint64_t ctx) noexcept;
// The row a dragged row would land on, or -1 to refuse.
std::int32_t on_list_can_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;
void on_list_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;

}  // namespace rivi_dadu
