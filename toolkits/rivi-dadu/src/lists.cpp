/*
 * Keeps lists virtualised: only rows near the visible part are given a host cell, and far cells
 * are dropped again in batches. A record per list handle in xaml_state().lists holds the row
 * source, cells and selection, and list_contexts leads from a host context to that handle. A list
 * is registered, then given its binding; scrolling, resizing and reloading all end in
 * list_realise. Row drawing, dropping, parking and event posts run after the borrow of the table
 * has ended, so that they can come back into these functions.
 */
#include "rivi_dadu/lists.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/posting.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/row_keys.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_spec/ffi_guard.hpp"

namespace rivi_dadu {

// The host calls these through C function pointers, so a signature that drifts from its header
// must stop the build.
static_assert(std::is_same_v<decltype(&on_cell_click), ZeziXamlCellFn>);
static_assert(std::is_same_v<decltype(&on_list_key), ZeziXamlKeyFn>);
static_assert(std::is_same_v<decltype(&on_list_scroll), ZeziXamlScrollFn>);
static_assert(std::is_same_v<decltype(&on_list_can_move), ZeziXamlCanMoveFn>);
static_assert(std::is_same_v<decltype(&on_list_move), ZeziXamlMoveFn>);

namespace {

// Host codes of a cell report.
constexpr std::int32_t kPressCtrl = 1;
constexpr std::int32_t kPressShift = 2;
constexpr std::int32_t kDoubleTap = 4;
// Host key codes.
constexpr std::int32_t kKeyUp = 0;
constexpr std::int32_t kKeyDown = 1;
constexpr std::int32_t kKeyHome = 2;
constexpr std::int32_t kKeyEnd = 3;
constexpr std::int32_t kKeyEnter = 4;
constexpr std::int32_t kKeyPageUp = 5;
constexpr std::int32_t kKeyPageDown = 6;

// The row height the geometry uses: at least 1, NaN as 1.
double geometry_height(double row_height)
{
    return row_height >= 1.0 ? row_height : 1.0;
}

// Toward zero into an unsigned row index; negative and NaN give 0.
std::uint64_t to_row(double value)
{
    if (!(value > 0)) return 0;
    // The literal rounds to 2 to the power 64 as a double, the first value that no longer fits;
    // casting it or anything larger would be undefined.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    // Tests before adding, since a wrapped sum would put the end of a range before its start.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The rows [start, end) realised for a view showing rows [first, last).
struct Band {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
// Widens the visible rows by the margin on both sides, within 0 and count. If the list shrank far
// above the scroll position, start can exceed end; loops of the form row < end then see an empty
// band.
Band band_of(std::uint64_t count, std::uint64_t first, std::uint64_t last)
{
    return {first > kListBandMargin ? first - kListBandMargin : 0,
            std::min(count, saturating_add(std::max(first, last), kListBandMargin))};
}

std::optional<XamlHandle> list_of_context(std::uint64_t ctx)
{
    const std::optional<NodeKey> node = zezi::node_key_from_u64(ctx);
    if (!node) return std::nullopt;
    const auto contexts = xaml_state().list_contexts.borrow();
    const auto it = contexts->find(*node);
    if (it == contexts->end()) return std::nullopt;
    return it->second;
}

void refresh_highlights(XamlHandle list)
{
    std::vector<std::pair<XamlHandle, bool>> cells;
    {
        const auto lists = xaml_state().lists.borrow();
        const auto it = lists->find(list);
        if (it == lists->end()) return;
        const ListRecord& r = it->second;
        for (std::size_t row = 0; row < r.cells.size(); ++row)
            if (r.cells[row]) cells.emplace_back(*r.cells[row], r.selected.contains(row));
    }
    for (const auto& [cell, on] : cells) zezi_xaml_cell_set_selected(to_host(cell), on ? 1 : 0);
}

// The posted realisation: later requests post again once this one has started.
void list_realise_task(XamlHandle list)
{
    {
        auto lists = xaml_state().lists.borrow_mut();
        if (const auto it = lists->find(list); it != lists->end()) it->second.realise_pending = false;
    }
    list_realise(list);
}

void post_list_task(XamlHandle list, void (*task)(XamlHandle))
{
    // Only the handle is captured: a list forgotten before the task runs is then not found in the
    // table, and the task does nothing.
    post_to_ui(zezi::PostedTask([list, task] { task(list); }));
}

// Which rows a press selects, by the record's mode.
void apply_press(ListRecord& r, std::uint64_t row, std::int32_t kind)
{
    // Ctrl wins when both modifiers are set. It toggles the row and moves the anchor there even if
    // the row was just deselected.
    if (r.multi_select && (kind & kPressCtrl)) {
        if (!r.selected.erase(row)) r.selected.insert(row);
        r.anchor = row;
    } else if (r.multi_select && (kind & kPressShift)) {
        // Shift leaves the anchor where it is, so a later Shift press spans from the same row:
        // with the anchor at 3, pressing 7 selects 3 to 7, and pressing 1 next selects 1 to 3.
        // Without an anchor only the pressed row is selected.
        const std::uint64_t from = r.anchor ? std::min(*r.anchor, row) : row;
        const std::uint64_t to = r.anchor ? std::max(*r.anchor, row) : row;
        r.selected.clear();
        for (std::uint64_t i = from; i <= to; ++i) r.selected.insert(i);
    } else {
        r.selected = {row};
        r.anchor = row;
    }
}

// Enter: activates the largest selected row that still exists.
std::int32_t activate_selected(std::uint64_t ctx)
{
    const std::optional<XamlHandle> list = list_of_context(ctx);
    if (!list) return 0;
    std::uint64_t row = 0;
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(*list);
        if (it == lists->end() || !it->second.selectable || !it->second.activatable) return 0;
        ListRecord& r = it->second;
        // Rows beyond a shrunk count may still be selected: they cannot be activated.
        if (r.source && r.source->row_count) {
            const std::uint64_t count = r.source->row_count();
            // The set is ordered, so one cut removes the stale tail: with 5 rows and 2, 4 and 7
            // selected, 7 goes and row 4 is activated.
            r.selected.erase(r.selected.lower_bound(count), r.selected.end());
        }
        if (r.selected.empty()) return 0;
        row = *r.selected.rbegin();
    }
    post_piece_event(zezi::node_key_from_u64(ctx), zezi::ev::RowActivated{row});
    return 1;
}

// The arrows, Home, End and the page keys move the selection to one row, which
// is then shown and reported as a press on it would be.
std::int32_t move_selection(std::uint64_t ctx, std::int32_t key)
{
    const std::optional<XamlHandle> list = list_of_context(ctx);
    if (!list) return 0;
    double offset = 0;
    double viewport = 0;
    zezi_xaml_list_scroll_offset(to_host(*list), &offset, &viewport);
    std::uint64_t row = 0;
    bool multi = false;
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(*list);
        if (it == lists->end() || !it->second.selectable) return 0;
        ListRecord& r = it->second;
        const std::uint64_t count = r.source && r.source->row_count ? r.source->row_count() : 0;
        if (count == 0) return 1;
        // The negated test also catches NaN. The fallbacks are the height last given to
        // list_note_frame, then a fixed default.
        if (!(viewport > 0)) viewport = r.viewport_height >= 1 ? r.viewport_height : kListDefaultViewport;
        // Whole rows that fit, but at least one so that a page key moves: a viewport of 300 with
        // rows of 40 gives 7.
        const std::uint64_t page = std::max<std::uint64_t>(1, to_row(std::floor(viewport / geometry_height(r.row_height))));
        std::optional<std::uint64_t> current = r.anchor;
        if (!current && !r.selected.empty()) current = *r.selected.rbegin();
        row = list_key_target(key, current, count, page);
        if (r.selected.size() == 1 && r.selected.contains(row)) return 1;
        r.selected = {row};
        r.anchor = row;
        multi = r.multi_select;
    }
    // Both calls borrow the table themselves, so they must come after the block above. The event
    // goes last, when the highlights already match the new selection.
    refresh_highlights(*list);
    list_reveal_row(*list, row);
    const std::optional<NodeKey> node = zezi::node_key_from_u64(ctx);
    if (multi)
        post_piece_event(node, zezi::ev::RowsSelected{{row}});
    else
        post_piece_event(node, zezi::ev::Selected{row});
    return 1;
}

// The tree forgets each row and its cell leaves the list; a row the tree could
// not forget (it was busy) keeps its cell, to be drawn again.
void drop_cells(XamlHandle list, const zezi::ListBinding& source, XamlHandle content,
                const std::vector<std::pair<std::uint64_t, XamlHandle>>& rows)
{
    // The caller has already emptied these rows' slots in the record. drop_row needs no check here
    // because list_realise pins every row when the source has none.
    std::vector<std::pair<std::uint64_t, XamlHandle>> kept;
    for (const auto& [row, cell] : rows) {
        if (!source.drop_row(row)) {
            kept.emplace_back(row, cell);
            continue;
        }
        zezi_xaml_remove_child(to_host(content), to_host(cell));
        zezi_xaml_release(to_host(cell));
    }
    if (kept.empty()) return;
    auto lists = xaml_state().lists.borrow_mut();
    // The list is looked up afresh because drop_row ran without a borrow: by now the list may be
    // gone or the slot may hold a newer cell. In both cases the old handle is released instead of
    // put back.
    const auto it = lists->find(list);
    for (const auto& [row, cell] : kept) {
        if (it != lists->end() && row < it->second.cells.size() && !it->second.cells[row])
            it->second.cells[row] = cell;
        else
            zezi_xaml_release(to_host(cell));
    }
}

}  // namespace

// Without a current row, End gives the last row and the other keys give row 0. An empty list also
// gives 0, so callers must rule it out first.
std::uint64_t list_key_target(std::int32_t key, std::optional<std::uint64_t> current, std::uint64_t count,
                              std::uint64_t page)
{
    if (count == 0) return 0;
    const std::uint64_t last = count - 1;
    if (key == kKeyEnd) return last;
    if (!current || key == kKeyHome) return 0;
    const std::uint64_t from = std::min(*current, last);
    switch (key) {
        case kKeyUp:
            return from == 0 ? 0 : from - 1;
        case kKeyDown:
            return std::min(from + 1, last);
        case kKeyPageUp:
            return from > page ? from - page : 0;
        case kKeyPageDown:
            // Compares the distance left instead of from + page, which could overflow. With 50
            // rows and a page of 7, row 40 goes to 47 and row 45 to 49.
            return last - from > page ? from + page : last;
        default:
            return from;
    }
}

// Decides which rows need a cell and which built ones may go. built must be in ascending order for
// the binary search. pinned is asked only about built rows outside the kept range, which lets its
// answer depend on the row's cell.
ListRowsWork list_rows_work(std::uint64_t count, std::uint64_t first, std::uint64_t last,
                            std::span<const std::uint64_t> built,
                            const std::function<bool(std::uint64_t row)>& pinned)
{
    ListRowsWork work;
    last = std::max(first, last);
    const auto [start, end] = band_of(count, first, last);
    for (std::uint64_t row = start; row < end; ++row)
        if (!std::ranges::binary_search(built, row)) work.build.push_back(row);

    const std::uint64_t page = std::max<std::uint64_t>(last - first, 1);
    const std::uint64_t reach = page > std::numeric_limits<std::uint64_t>::max() / kListKeepPages
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : page * kListKeepPages;
    // The kept range contains the band whatever the two constants are; otherwise a row could be
    // built and dropped in the same pass.
    const std::uint64_t keep_first = std::min(start, first > reach ? first - reach : 0);
    const std::uint64_t keep_last = std::max(end, saturating_add(last, reach));
    // Valid only for rows outside the kept range; inside it the unsigned subtraction would wrap.
    const auto distance = [&](std::uint64_t row) { return row < keep_first ? keep_first - row : row - keep_last; };
    std::vector<std::uint64_t> far;
    for (const std::uint64_t row : built)
        if ((row < keep_first || row >= keep_last) && !pinned(row)) far.push_back(row);
    // One pass drops at most as many rows as the view plus both margins, so a long jump is cleared
    // in steps. With a budget of 30 and 100 far rows, 30 go now and more is set.
    const std::size_t budget = static_cast<std::size_t>(
        std::min<std::uint64_t>(saturating_add(last - first, 2 * kListBandMargin), far.size()));
    // Puts the furthest rows in front without a full sort; when the budget covers them all, the
    // position is the end and nothing needs to be picked out.
    std::ranges::nth_element(far, far.begin() + static_cast<std::ptrdiff_t>(budget),
                             [&](std::uint64_t a, std::uint64_t b) { return distance(a) > distance(b); });
    work.drop.assign(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(budget));
    std::ranges::sort(work.drop);
    work.more = far.size() > budget;
    return work;
}

void register_list(const ListSetup& setup)
{
    ListRecord record;
    record.list = setup.list;
    record.content = setup.content;
    record.node = zezi::node_key_from_u64(setup.ctx).value_or(NodeKey{});
    record.row_height = setup.row_height;
    record.reorderable = setup.reorderable;
    record.selectable = setup.selectable;
    record.multi_select = setup.multi_select;
    record.activatable = setup.activatable;
    ListRecord dropped = std::exchange((*xaml_state().lists.borrow_mut())[setup.list], std::move(record));
}

void attach_list(XamlHandle list, std::any binding)
{
    auto* source = std::any_cast<std::shared_ptr<zezi::ListBinding>>(&binding);
    if (!source || !*source) return;
    // Declared outside the block so that the replaced binding, if this was its last owner, is
    // destroyed after the borrow has ended.
    std::shared_ptr<const zezi::ListBinding> previous;
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(list);
        if (it == lists->end()) return;
        previous = std::exchange(it->second.source, std::move(*source));
    }
    post_list_task(list, &list_reload);
}

void list_schedule_realise(XamlHandle list)
{
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(list);
        // The exchange sets the flag and returns its old value, so a burst of scroll reports posts
        // a single task until list_realise_task clears it.
        if (it == lists->end() || std::exchange(it->second.realise_pending, true)) return;
    }
    post_list_task(list, &list_realise_task);
}

// Works in two halves. Under the borrow it measures, creates cells and settles what to draw and
// drop; the source then draws and forgets rows from the copied lists, free to change the record.
void list_realise(XamlHandle list)
{
    // A shared copy keeps the binding alive through the callbacks even if attach_list replaces it
    // meanwhile.
    std::shared_ptr<const zezi::ListBinding> source;
    std::vector<std::pair<std::uint64_t, XamlHandle>> to_draw;
    std::vector<std::pair<std::uint64_t, XamlHandle>> to_drop;
    bool more = false;
    std::int32_t width = 0;
    double h = 1;
    std::uint64_t count = 0;
    XamlHandle content;
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(list);
        if (it == lists->end() || !it->second.source) return;
        ListRecord& r = it->second;
        source = r.source;

        width = r.width;
        if (width < 1) {
            double w = 0;
            double unused = 0;
            zezi_xaml_actual_size(to_host(list), &w, &unused);
            width = length_i32(w);
            if (width < 1) return;
        }
        count = source->row_count ? source->row_count() : 0;

        double offset = 0;
        double viewport = 0;
        zezi_xaml_list_scroll_offset(to_host(list), &offset, &viewport);
        if (!(viewport > 0)) viewport = r.viewport_height >= 1 ? r.viewport_height : kListDefaultViewport;

        h = geometry_height(r.row_height);
        // Rounds outwards so that partly visible rows count: an offset of 90 and a viewport of 100
        // with rows of 40 give first 2 and last 5, so rows 2 to 4.
        const std::uint64_t first = to_row(std::floor(offset / h));
        const std::uint64_t last = to_row(std::ceil((offset + viewport) / h));

        // The slots only grow. After the count shrinks, cells past the end keep theirs, so they
        // can still be found and dropped, or used again if the rows return.
        if (r.cells.size() < count) {
            r.cells.resize(count);
            r.bound.resize(count, false);
        }
        std::vector<std::uint64_t> built;
        for (std::uint64_t row = 0; row < r.cells.size(); ++row)
            if (r.cells[row]) built.push_back(row);
        // Kept: a row whose content the source cannot forget, and the one whose
        // cell holds the keyboard focus, which must not go from under the person.
        const auto keeps = [&](std::uint64_t row) {
            return !source->drop_row || zezi_xaml_focus_within(to_host(*r.cells[row])) != 0;
        };
        const ListRowsWork work = list_rows_work(count, first, last, built, keeps);
        for (const std::uint64_t row : work.build) {
            const XamlHandle cell = from_host(zezi_xaml_container_new());
            zezi_xaml_append_child(to_host(r.content), to_host(cell));
            // The host takes a 32-bit index, so larger rows are capped instead of wrapping to
            // negative numbers.
            const auto index = static_cast<std::int32_t>(std::min<std::uint64_t>(row, INT32_MAX));
            if (r.selectable) zezi_xaml_list_cell_click(to_host(cell), node_context(r.node), index, &on_cell_click);
            if (r.reorderable) zezi_xaml_cell_drag(to_host(cell), node_context(r.node), index);
            r.cells[row] = cell;
        }
        // The same band as in list_rows_work, so each row in it has a cell by now. bound tells
        // which are already drawn, and only the others are drawn here.
        const auto [start, end] = band_of(count, first, last);
        for (std::uint64_t row = start; row < end; ++row) {
            if (!r.bound[row]) {
                r.bound[row] = true;
                to_draw.emplace_back(row, *r.cells[row]);
            }
        }
        for (const std::uint64_t row : work.drop) {
            to_drop.emplace_back(row, *r.cells[row]);
            // The record lets go of the cell before drop_cells runs, which puts it back if the
            // source refuses. With bound cleared, it is then drawn again.
            r.cells[row].reset();
            r.bound[row] = false;
        }
        more = work.more;
        r.realised_width = width;
        content = r.content;
    }

    const std::int32_t row_height = length_i32_truncated(h);
    const auto* keys = std::any_cast<zezi::RowKeys>(&source->passthrough);
    for (const auto& [row, cell] : to_draw) {
        zezi_xaml_set_frame(to_host(cell), 0, length_i32_truncated(static_cast<double>(row) * h), width,
                            row_height);
        // list_reload hides the cells of rows past the end, so a row that returns must be shown
        // again.
        zezi_xaml_set_visible(to_host(cell), 1);
        if (source->realise_row) source->realise_row(row, cell);
        if (keys && *keys)
            if (const std::optional<std::uint64_t> key = (**keys)(row))
                zezi_xaml_list_cell_set_row(to_host(cell), *key);
    }
    zezi_xaml_list_resize(to_host(content), width, length_i32_truncated(static_cast<double>(count) * h));
    drop_cells(list, *source, content, to_drop);
    refresh_highlights(list);
    // Posted instead of looped, so that other UI work can run between the batches.
    if (more) list_schedule_realise(list);
}

void list_reload(XamlHandle list)
{
    std::shared_ptr<const zezi::ListBinding> source;
    std::vector<std::pair<std::uint64_t, XamlHandle>> gone;
    {
        auto lists = xaml_state().lists.borrow_mut();
        if (const auto it = lists->find(list); it != lists->end()) {
            ListRecord& r = it->second;
            // Cells stay and only lose their drawn mark, so list_realise draws those in the band
            // at once and the others when they come into it.
            std::fill(r.bound.begin(), r.bound.end(), false);
            if (r.source) {
                source = r.source;
                const std::uint64_t count = source->row_count ? source->row_count() : 0;
                // Does nothing when the list has grown past its slots. Otherwise, with 10 slots
                // and 6 rows left, rows 6 to 9 are hidden and parked if they have cells.
                for (std::uint64_t row = count; row < r.cells.size(); ++row)
                    if (r.cells[row]) gone.emplace_back(row, *r.cells[row]);
            }
        }
    }
    for (const auto& [row, cell] : gone) {
        zezi_xaml_set_visible(to_host(cell), 0);
        if (source->park_row) source->park_row(row);
    }
    list_realise(list);
}

void list_reveal_row(XamlHandle list, std::uint64_t row)
{
    double h = 0;
    {
        const auto lists = xaml_state().lists.borrow();
        const auto it = lists->find(list);
        if (it == lists->end()) return;
        h = geometry_height(it->second.row_height);
    }
    zezi_xaml_scroll_reveal(to_host(list), length_i32(static_cast<double>(row) * h), length_i32(h), 1);
}

void list_reveal_end(XamlHandle list)
{
    double h = 0;
    std::uint64_t count = 0;
    {
        const auto lists = xaml_state().lists.borrow();
        const auto it = lists->find(list);
        if (it == lists->end() || !it->second.source) return;
        h = geometry_height(it->second.row_height);
        count = it->second.source->row_count ? it->second.source->row_count() : 0;
    }
    if (count == 0) return;
    zezi_xaml_scroll_reveal(to_host(list), length_i32(static_cast<double>(count - 1) * h), length_i32(h), 1);
}

void list_set_selection(XamlHandle list, std::span<const std::uint64_t> rows)
{
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(list);
        if (it == lists->end()) return;
        // Rows past the end are not filtered here. The anchor is the last row in the order given,
        // not the largest: 7 then 2 anchors at 2.
        it->second.selected = std::set<std::uint64_t>(rows.begin(), rows.end());
        it->second.anchor = rows.empty() ? std::nullopt : std::optional(rows.back());
    }
    refresh_highlights(list);
}

void list_note_frame(XamlHandle element, std::int32_t width, std::int32_t height)
{
    bool width_changed = false;
    bool height_changed = false;
    {
        auto lists = xaml_state().lists.borrow_mut();
        const auto it = lists->find(element);
        if (it == lists->end()) return;
        ListRecord& r = it->second;
        r.width = width;
        // Compared with the width last drawn at, since the width is part of each cell's frame and
        // a change needs a reload. Height alone only alters which rows are in view.
        width_changed = width != r.realised_width;
        height_changed = height != std::exchange(r.viewport_height, height);
    }
    if (width_changed)
        post_list_task(element, &list_reload);
    else if (height_changed)
        list_schedule_realise(element);
}

void list_forget(XamlHandle list)
{
    XamlState& state = xaml_state();
    std::optional<ListRecord> record;
    {
        auto lists = state.lists.borrow_mut();
        if (const auto it = lists->find(list); it != lists->end()) {
            // Moved out before the erase, so the binding is let go and the handles are released
            // after the borrow has ended.
            record = std::move(it->second);
            lists->erase(it);
        }
    }
    if (!record) return;
    for (const std::optional<XamlHandle>& cell : record->cells)
        if (cell) zezi_xaml_release(to_host(*cell));
    zezi_xaml_release(to_host(record->content));
}

void on_cell_click(std::uint64_t ctx, std::int32_t row, std::int32_t kind) noexcept
{
    zezi_spec::ffi_guard([&] {
        const std::optional<NodeKey> node = zezi::node_key_from_u64(ctx);
        // A double tap reports an activation and leaves the selection alone. A negative index is
        // ignored here, while a single press takes it as row 0.
        if (kind == kDoubleTap) {
            if (row >= 0) post_piece_event(node, zezi::ev::RowActivated{static_cast<std::uint64_t>(row)});
            return;
        }
        const std::uint64_t pressed = row < 0 ? 0 : static_cast<std::uint64_t>(row);
        const std::optional<XamlHandle> list = list_of_context(ctx);
        if (!list) return;
        bool multi = false;
        std::vector<std::uint64_t> selected;
        {
            auto lists = xaml_state().lists.borrow_mut();
            const auto it = lists->find(*list);
            if (it == lists->end() || !it->second.selectable) return;
            ListRecord& r = it->second;
            apply_press(r, pressed, kind);
            multi = r.multi_select;
            selected.assign(r.selected.begin(), r.selected.end());
        }
        refresh_highlights(*list);
        if (multi)
            post_piece_event(node, zezi::ev::RowsSelected{std::move(selected)});
        else
            post_piece_event(node, zezi::ev::Selected{pressed});
    });
}

std::int32_t on_list_key(std::uint64_t ctx, std::int32_t key) noexcept
{
    return zezi_spec::ffi_guard(std::int32_t{0}, [&] {
        // Enter's code lies between the navigation codes, so it must be taken out before the range
        // check, which would let it through to move_selection.
        if (key == kKeyEnter) return activate_selected(ctx);
        if (key < kKeyUp || key > kKeyPageDown) return std::int32_t{0};
        return move_selection(ctx, key);
    });
}

void on_list_scroll(std::uint64_t ctx) noexcept
{
    zezi_spec::ffi_guard([&] {
        if (const std::optional<XamlHandle> list = list_of_context(ctx)) list_schedule_realise(*list);
    });
}

std::int32_t on_list_can_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept
{
    return zezi_spec::ffi_guard(std::int32_t{-1}, [&] {
        const std::optional<XamlHandle> list = list_of_context(ctx);
        if (!list) return std::int32_t{-1};
        std::shared_ptr<const zezi::ListBinding> source;
        {
            const auto lists = xaml_state().lists.borrow();
            const auto it = lists->find(*list);
            if (it == lists->end()) return std::int32_t{-1};
            source = it->second.source;
        }
        if (!source || !source->reorder || !source->reorder->guard || !source->row_count)
            return std::int32_t{-1};
        const std::uint64_t count = source->row_count();
        const auto start = static_cast<std::uint64_t>(std::max(from, 0));
        if (start >= count) return std::int32_t{-1};
        const std::uint64_t last = count - 1;
        const std::uint64_t target = std::min(static_cast<std::uint64_t>(std::max(to, 0)), last);
        const std::int64_t answer = (*source->reorder->guard)(start, target);
        // Tested before the cast to unsigned, which would turn a refusal into a huge row. An
        // answer past the end is then capped: 12 in a list of 10 gives 9.
        if (answer < 0) return std::int32_t{-1};
        return static_cast<std::int32_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(answer), last, static_cast<std::uint64_t>(INT32_MAX)}));
    });
}

void on_list_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept
{
    zezi_spec::ffi_guard([&] {
        const std::optional<XamlHandle> list = list_of_context(ctx);
        if (!list) return;
        std::shared_ptr<const zezi::ListBinding> source;
        {
            const auto lists = xaml_state().lists.borrow();
            const auto it = lists->find(*list);
            if (it == lists->end()) return;
            source = it->second.source;
        }
        if (!source || !source->reorder || !source->reorder->handler) return;
        const auto start = static_cast<std::uint64_t>(std::max(from, 0));
        const auto target = static_cast<std::uint64_t>(std::max(to, 0));
        if (start == target) return;
        (*source->reorder->handler)(start, target);
        // Comes after the handler, so that the redraw asks the source for its rows once the move
        // has been handled.
        post_list_task(*list, &list_reload);
    });
}

}  // namespace rivi_dadu
