#pragma once
// Native lists: a scroll viewer whose content panel holds one cell per row, all
// rows of one height. Only rows near the visible band are realised (the band
// widened by `kListBandMargin` rows each side); a row's cell is kept, and the row
// drawn again only after a reload, while the view stays within `kListKeepPages`
// pages of it. Farther rows are dropped, cell and content, a few each
// realisation, so that a list scrolled through holds no more than the view's
// neighbourhood (and leaving it tears down little); a row whose cell holds the
// keyboard focus is kept wherever the view goes. The same records drive
// the selection highlight, selection by pointer press (plain, Ctrl toggle, Shift
// range) and by the arrow, Home, End and page keys, activation by double tap or
// Enter, reordering and revealing rows.
//
// UI thread only. Realisation, reloads and reveals never run inside the operation
// that asks for them: they run from posted tasks, so a burst of requests costs
// one pass, and the source's `realise_row` and `park_row` run with the tree free.
// The list table is borrowed while `row_count` runs, so a source must not call
// back into the list then.

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

inline constexpr std::uint64_t kListBandMargin = 8;
// How many pages beyond the view on either side rows keep their cells.
inline constexpr std::uint64_t kListKeepPages = 3;
// The viewport height assumed before the list has been laid out or framed.
inline constexpr double kListDefaultViewport = 600;

// What list creation knows of a new list element.
struct ListSetup {
    zezi::XamlHandle list;
    // Null when the host gave none; the record owns it, so the list's release ends it.
    zezi::XamlHandle content;
    double row_height = 44;  // as configured; geometry uses at least 1
    bool selectable = false;
    bool multi_select = false;
    bool reorderable = false;
    std::uint64_t ctx = 0;  // the list node's context
    bool activatable = false;
};
// Records the list in the list table, replacing an older record of the element.
void register_list(const ListSetup& setup);

// The list driver's binding record (a `std::shared_ptr<zezi::ListBinding>`)
// becomes the list's source; a reload is posted. Anything else is ignored.
void attach_list(zezi::XamlHandle list, std::any binding);

// Posts one realisation unless one is already waiting; nothing for an unknown list.
void list_schedule_realise(zezi::XamlHandle list);
// Creates, places, shows and draws the cells of the rows in the band, and drops
// far rows (see `list_rows_work`), posting another realisation while some are left.
void list_realise(zezi::XamlHandle list);

// One realisation's work on a list of `count` rows whose view shows rows
// [first, last), where the rows `built` (ascending) have cells. `build`: every
// row of the band (the view widened by `kListBandMargin` rows each side, within
// the rows) without a cell, in order. `drop`: rows with a cell more than
// `kListKeepPages` pages (a page being the view's rows, at least one) beyond the
// view, but none that is `pinned`; the farthest
// first, at most as many as the band holds rows, in order. `more`: far rows are
// left for a later realisation. `pinned` is asked only of far rows.
struct ListRowsWork {
    std::vector<std::uint64_t> build;
    std::vector<std::uint64_t> drop;
    bool more = false;
    bool operator==(const ListRowsWork&) const = default;
};
ListRowsWork list_rows_work(std::uint64_t count, std::uint64_t first, std::uint64_t last,
                            std::span<const std::uint64_t> built,
                            const std::function<bool(std::uint64_t row)>& pinned);

// Bodies of the deferred list commands; they run from posted tasks, outside any
// tree operation. A reload marks every row undrawn, hides and parks the cells of
// rows that no longer exist, then realises; the reveals scroll the row, or the
// last row, into view (animated).
void list_reload(zezi::XamlHandle list);
void list_reveal_end(zezi::XamlHandle list);
void list_reveal_row(zezi::XamlHandle list, std::uint64_t row);
// Replaces the selected rows (the anchor is the last of `rows`) and updates the
// highlight of every realised cell; nothing for an unknown list.
void list_set_selection(zezi::XamlHandle list, std::span<const std::uint64_t> rows);

// A frame the layout applied to an element: a list records its rounded size and
// reloads after a width change, realises after a height change.
void list_note_frame(zezi::XamlHandle element, std::int32_t width, std::int32_t height);

// Release's part: drops the record and releases the cells and the content panel.
void list_forget(zezi::XamlHandle list);

// Host callbacks; the context is the list's node.
// Kind 0 to 3: a press (bit 0 Ctrl, bit 1 Shift); 4: a double tap.
void on_cell_click(std::uint64_t ctx, std::int32_t row, std::int32_t kind) noexcept;
// Keys of a selectable list (host codes: 0 Up, 1 Down, 2 Home, 3 End, 4 Enter,
// 5 Page Up, 6 Page Down); 1 when handled. Enter activates the largest selected
// row that still exists, in an activatable list; the others select one row (see
// `list_key_target`), show it and report the selection as a plain press does.
std::int32_t on_list_key(std::uint64_t ctx, std::int32_t key) noexcept;
// The row a move key leads to among `count` rows from the current row (none
// when nothing is selected: the first row, or the last for End), `page` rows a
// page; kept within the rows.
std::uint64_t list_key_target(std::int32_t key, std::optional<std::uint64_t> current, std::uint64_t count,
                              std::uint64_t page);
void on_list_scroll(std::uint64_t ctx) noexcept;
// The row a dragged row would land on, or -1 to refuse.
std::int32_t on_list_can_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;
void on_list_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept;

}  // namespace rivi_dadu
