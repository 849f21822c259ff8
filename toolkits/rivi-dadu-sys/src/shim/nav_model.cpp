/*
 * Computes what a navigation menu and its panes should show, from plain values and with no state
 * kept between calls. Newline-separated columns become item records, and a new list is matched
 * against the shown one so that entries can be reused. Entry heights then decide which entries
 * need widgets at a scroll position, a height of 0 or less being hidden throughout. Separately,
 * pane codes and toggles take a PaneState and return the changed copy; pane_look reduces it to a
 * width and two flags, and nav_frames turns those into rectangles.
 */
#include "shim/nav_model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace rivi_dadu_sys {

namespace {

std::string line_at(const std::vector<std::string>& lines, std::size_t i) { return i < lines.size() ? lines[i] : ""; }

int clamp_length(double length, int limit)
{
    if (!(length > 0)) return 0;  // negative or NaN
    // Capping before rounding lets an infinite or huge length give `limit` instead of overflowing
    // the conversion to int.
    return static_cast<int>(std::lround(std::min<double>(length, limit)));
}

}  // namespace

std::vector<std::string> nav_lines(std::string_view text)
{
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // After a trailing break `start` equals the text's size, where substr is still valid
            // and empty: "A\n" gives "A" and "".
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::uint32_t read_tint(std::string_view line)
{
    std::uint32_t value = 0;
    const char* end = line.data() + line.size();
    const auto [stop, error] = std::from_chars(line.data(), end, value, 10);
    // The `stop == end` test rejects "12x", which from_chars would read as 12. "4294967296" is one
    // past 32 bits and fails with a range error, so it gives 0 as well.
    return error == std::errc() && stop == end ? value : 0;
}

std::optional<std::uint32_t> applied_tint(std::uint32_t tint)
{
    // Above 0xFFFFFF means that some bit of the top byte is set. The 0 that read_tint gives for
    // bad text therefore means no tint.
    if (tint > 0xFFFFFFu) return tint;
    return std::nullopt;
}

std::string vector_text_of_line(std::string_view line)
{
    std::string text(line);
    // A real line break inside an icon would have been split by nav_lines and shifted the icons of
    // later items, so it is restored only after the split.
    std::replace(text.begin(), text.end(), '\x1F', '\n');
    return text;
}

std::vector<NavItemSpec> nav_item_specs(const NavItemTexts& texts)
{
    const auto titles = nav_lines(texts.titles);
    const auto icon_images = nav_lines(texts.icon_images);
    const auto icon_vectors = nav_lines(texts.icon_vectors);
    const auto icon_tints = nav_lines(texts.icon_tints);
    const auto trailing_images = nav_lines(texts.trailing_images);
    const auto trailing_vectors = nav_lines(texts.trailing_vectors);
    const auto trailing_tints = nav_lines(texts.trailing_tints);
    const auto headers = nav_lines(texts.headers);
    std::vector<NavItemSpec> items;
    items.reserve(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // The views passed here point into temporary strings from line_at. These live until the
        // whole statement ends, by which time nav_item_spec has copied them.
        items.push_back(nav_item_spec({titles[i], line_at(icon_images, i), line_at(icon_vectors, i),
                                       line_at(icon_tints, i), line_at(trailing_images, i),
                                       line_at(trailing_vectors, i), line_at(trailing_tints, i),
                                       line_at(headers, i)}));
    }
    return items;
}

NavItemSpec nav_item_spec(const NavItemTexts& line)
{
    return NavItemSpec{
        .title = std::string(line.titles),
        .icon_image = std::string(line.icon_images),
        .icon_vector = vector_text_of_line(line.icon_vectors),
        .icon_tint = read_tint(line.icon_tints),
        .trailing_image = std::string(line.trailing_images),
        .trailing_vector = vector_text_of_line(line.trailing_vectors),
        .trailing_tint = read_tint(line.trailing_tints),
        .header = std::string(line.headers),
    };
}

// Apart from the -1 entries, the old indexes in the result strictly increase, so no old item is
// taken twice and kept entries never have to be reordered. The price is that a move keeps only
// part: from A, B, C to C, A, B the result is 2, -1, -1, since taking C passes A and B.
std::vector<int> nav_items_kept(std::span<const NavItemSpec> shown, std::span<const NavItemSpec> next)
{
    const std::size_t old_count = shown.size();
    const std::size_t new_count = next.size();
    std::vector<int> kept(new_count, -1);
    std::size_t head = 0;
    while (head < old_count && head < new_count && shown[head] == next[head]) {
        kept[head] = static_cast<int>(head);
        ++head;
    }
    std::size_t tail = 0;
    // Subtracting `head` stops the two ends from claiming the same item: from A to A, A the head
    // takes the old A, the tail takes none, and the result is 0, -1.
    while (tail < old_count - head && tail < new_count - head &&
           shown[old_count - 1 - tail] == next[new_count - 1 - tail]) {
        kept[new_count - 1 - tail] = static_cast<int>(old_count - 1 - tail);
        ++tail;
    }
    const std::size_t old_end = old_count - tail;
    const std::size_t new_end = new_count - tail;
    // The old items of the middle by title, in order; `first` skips those
    // already passed, so every list is walked once.
    struct Same {
        std::vector<std::size_t> olds;
        std::size_t first = 0;
    };
    // The keys are views of the titles in `shown`, which must stay unchanged while the map is in
    // use.
    std::unordered_map<std::string_view, Same> by_title;
    for (std::size_t i = head; i < old_end; ++i) by_title[shown[i].title].olds.push_back(i);
    // Pairs the old items [old_from, old_to) with the new ones [new_from, new_to) in order.
    auto pair_gap = [&](std::size_t old_from, std::size_t old_to, std::size_t new_from, std::size_t new_to) {
        for (; old_from < old_to && new_from < new_to; ++old_from, ++new_from) kept[new_from] = static_cast<int>(old_from);
    };
    std::size_t old_next = head;  // the first old item no pair has passed
    std::size_t gap_start = head; // the first new item since the last pair
    for (std::size_t j = head; j < new_end; ++j) {
        const auto found = by_title.find(next[j].title);
        // An item without a match stays in the current gap, where pair_gap may still give it an
        // old entry. From A, B, C to A, X, C only B and X are left in the middle, and X takes over
        // B's entry.
        if (found == by_title.end()) continue;
        Same& same = found->second;
        while (same.first < same.olds.size() && same.olds[same.first] < old_next) ++same.first;
        if (same.first == same.olds.size()) continue;
        const std::size_t old = same.olds[same.first++];
        // Fills the gap before this pair. Where the two sides differ in length, surplus new items
        // stay at -1 and surplus old ones are dropped.
        pair_gap(old_next, old, gap_start, j);
        kept[j] = static_cast<int>(old);
        old_next = old + 1;
        gap_start = j + 1;
    }
    pair_gap(old_next, old_end, gap_start, new_end);
    return kept;
}

// Header lines beyond the last title are ignored, so a header is always followed by its item.
std::vector<EntryKind> sectioned_kinds(std::span<const std::string> titles, std::span<const std::string> headers)
{
    std::vector<EntryKind> kinds;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (i < headers.size() && !headers[i].empty()) kinds.push_back(EntryKind::Header);
        kinds.push_back(EntryKind::Item);
    }
    return kinds;
}

int item_at_entry(std::span<const EntryKind> kinds, int entry)
{
    if (entry < 0 || static_cast<std::size_t>(entry) >= kinds.size() || kinds[std::size_t(entry)] != EntryKind::Item)
        return -1;
    // Counts the items before the entry: for header, item, item, header, item, entry 4 is item 2.
    // entry_of_item goes the other way, from 2 back to 4.
    return static_cast<int>(std::count(kinds.begin(), kinds.begin() + entry, EntryKind::Item));
}

int entry_of_item(std::span<const EntryKind> kinds, int item)
{
    if (item < 0) return -1;
    int seen = 0;
    for (std::size_t entry = 0; entry < kinds.size(); ++entry) {
        if (kinds[entry] != EntryKind::Item) continue;
        if (seen++ == item) return static_cast<int>(entry);
    }
    return -1;
}

std::optional<int> nav_item_after_key(int count, int current, NavKey key, int page)
{
    if (count <= 0) return std::nullopt;
    const int last = count - 1;
    // A `current` past the end, as after the list shrank, counts as the last item.
    const int from = std::clamp(current, -1, last);
    page = std::max(page, 1);
    int to = 0;
    switch (key) {
    case NavKey::Previous: to = from - 1; break;
    case NavKey::Next: to = from + 1; break;
    case NavKey::PagePrevious: to = from - page; break;
    case NavKey::PageNext: to = from + page; break;
    case NavKey::First: to = 0; break;
    case NavKey::Last: to = last; break;
    }
    // Without this, a page of 5 from no selection would land on item 4 rather than on the first.
    if (from < 0 && key != NavKey::Last) to = 0;
    to = std::clamp(to, 0, last);
    // A step past an end is clamped back: with 10 items, a page of 5 from item 8 gives 9, and the
    // same key at 9 gives none.
    if (to == from) return std::nullopt;
    return to;
}

// Both edges are exclusive for entries that merely touch them. With heights 32, 0, 40 and spacing
// 4 the last entry starts at 36, so [32, 36) finds nothing and [32, 37) finds [2, 3). Hidden
// entries between two found ones fall inside the range.
EntryRange nav_entries_between(std::span<const int> heights, int spacing, double top, double bottom)
{
    EntryRange range{heights.size(), heights.size()};
    double y = 0;
    bool any_shown = false;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        if (heights[i] <= 0) continue;
        if (any_shown) y += spacing;
        any_shown = true;
        const double end = y + heights[i];
        if (end > top && y < bottom) {
            range.first = std::min(range.first, i);
            range.last = i + 1;
        }
        if (y >= bottom) break;
        y = end;
    }
    if (range.first == heights.size()) range.last = range.first;
    return range;
}

int nav_entry_top(std::span<const int> heights, int spacing, std::size_t entry)
{
    const std::size_t end = std::min(entry, heights.size());
    int y = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (heights[i] > 0) y += heights[i] + spacing;
    // Past the end no entry follows, so the last spacing is taken off again. Heights 32, 0, 40
    // with spacing 4 start entry 2 at 36 and end at 76, the same total as nav_entries_height
    // gives.
    if (entry >= heights.size() && y > 0) y -= spacing;
    return y;
}

int nav_entries_height(std::span<const int> heights, int spacing, std::size_t first, std::size_t last)
{
    last = std::min(last, heights.size());
    int height = 0;
    int shown = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (heights[i] <= 0) continue;
        height += heights[i];
        ++shown;
    }
    return shown > 0 ? height + (shown - 1) * spacing : 0;
}

// `built` must have one element for each height. With a page of 100 and top 500, entries reaching
// into 500 to 600 are in view, those in 400 to 700 are near, and those in 200 to 900 are kept. The
// space between near and kept stops small scrolls from building and dropping the same entries
// repeatedly.
EntriesWork nav_entries_work(std::span<const int> heights, int spacing, std::span<const EntryBuilt> built,
                             double top, double page)
{
    EntriesWork work;
    const EntryRange shown = nav_entries_between(heights, spacing, top, top + page);
    const EntryRange near = nav_entries_between(heights, spacing, top - page, top + 2 * page);
    const EntryRange keep = nav_entries_between(heights, spacing, top - 3 * page, top + 4 * page);
    // At least 1, so that work goes on even when no entry is in view.
    const std::size_t budget = std::max<std::size_t>(shown.last - shown.first, 1);
    // Pinned entries already have widgets, so they are not built here, and the search for far
    // entries skips them too.
    const auto missing = [&](std::size_t i) { return built[i] == EntryBuilt::No; };

    for (std::size_t i = shown.first; i < shown.last; ++i)
        if (missing(i)) work.build.push_back(i);
    const bool jumped = !work.build.empty();
    // Below the view, then above it, each nearest first.
    std::vector<std::size_t> nearby;
    for (std::size_t i = shown.last; i < near.last; ++i)
        if (missing(i)) nearby.push_back(i);
    for (std::size_t i = shown.first; i > near.first; --i)
        if (missing(i - 1)) nearby.push_back(i - 1);
    // After a jump `nearby` stays whole, which sets `more` below and leaves these entries to the
    // next frame.
    if (!jumped) {
        const std::size_t taken = std::min(nearby.size(), budget);
        work.build.assign(nearby.begin(), nearby.begin() + static_cast<std::ptrdiff_t>(taken));
        nearby.erase(nearby.begin(), nearby.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    std::vector<std::size_t> far;
    for (std::size_t i = 0; i < built.size(); ++i)
        if (built[i] == EntryBuilt::Yes && (i < keep.first || i >= keep.last)) far.push_back(i);
    const auto distance = [&](std::size_t i) { return i < keep.first ? keep.first - i : i - keep.last; };
    if (far.size() > budget)
        std::ranges::nth_element(far, far.begin() + static_cast<std::ptrdiff_t>(budget),
                                 [&](std::size_t a, std::size_t b) { return distance(a) > distance(b); });
    const std::size_t dropped = std::min(far.size(), budget);
    work.drop.assign(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(dropped));
    std::ranges::sort(work.drop);
    work.more = !nearby.empty() || far.size() > dropped;
    return work;
}

// Each case changes only some fields. Top and the closed modes keep `open_length`, so a 240 pane
// put in LeftCompact opens at 240 again, and Left leaves `toggle_button` as it was.
PaneState pane_mode_applied(PaneState state, std::int32_t mode)
{
    switch (mode) {
    case std::int32_t(PaneModeCode::LeftMinimal):
        state.display = PaneDisplay::LeftMinimal;
        state.toggle_button = false;
        state.open = false;
        break;
    case std::int32_t(PaneModeCode::Top):
        state.display = PaneDisplay::Top;
        state.toggle_button = false;
        break;
    case std::int32_t(PaneModeCode::LeftCompact):
        state.display = PaneDisplay::LeftCompact;
        state.toggle_button = false;
        state.open = false;
        break;
    default:
        state.display = PaneDisplay::Left;
        state.open_length = sidebar_pane_length;
        state.open = true;
        break;
    }
    return state;
}

PaneState initial_pane(std::int32_t flags)
{
    // A stack keeps the default `open_length` of 320, as LeftMinimal sets none; code 0 falls to
    // the default case, Left.
    return pane_mode_applied(PaneState{}, flags != 0 ? std::int32_t(PaneModeCode::LeftMinimal) : 0);
}

// Two toggles from Left end in Left again, but from Top or LeftCompact the first goes to Left and
// the second to LeftMinimal, not back.
PaneState sidebar_toggled(PaneState state)
{
    if (state.display == PaneDisplay::Left) {
        state.display = PaneDisplay::LeftMinimal;
        state.open = false;
        return state;
    }
    state.display = PaneDisplay::Left;
    state.open_length = sidebar_pane_length;
    state.open = true;
    return state;
}

PaneState pane_button_pressed(PaneState state)
{
    if (state.display != PaneDisplay::Top) state.open = !state.open;
    return state;
}

// Depends on the display alone: a LeftCompact pane that is open still hides its headers.
bool headers_shown(PaneDisplay display) { return display != PaneDisplay::Top && display != PaneDisplay::LeftCompact; }

PaneLook pane_look(const PaneState& state)
{
    const int open_width = clamp_length(state.open_length, 1 << 20);
    switch (state.display) {
    case PaneDisplay::Top:
        return {0, true, true};
    case PaneDisplay::LeftMinimal:
        return state.open ? PaneLook{open_width, false, true} : PaneLook{0, false, true};
    case PaneDisplay::Left:
    case PaneDisplay::LeftCompact:
        break;
    }
    // When closed, these two keep a 48 wide column of icons without labels, whereas a closed
    // LeftMinimal has no column.
    return state.open ? PaneLook{open_width, false, true} : PaneLook{compact_pane_length, false, false};
}

// Each part is cut from what the earlier ones leave, so no size goes negative in a small window.
// For 800 by 600 with a 240 pane and a 40 bar, the bar is 560 by 40 at (240, 0) and the content
// 560 by 560 at (240, 40).
NavFrames nav_frames(int width, int height, const PaneLook& look, int strip_height, int bar_height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    NavFrames frames;
    int left = 0, top = 0;
    if (look.menu_on_top) {
        top = std::clamp(strip_height, 0, height);
        frames.pane = Frame{0, 0, width, top};
    } else if (look.pane_width > 0) {
        left = std::min(look.pane_width, width);
        frames.pane = Frame{0, 0, left, height};
    }
    if (bar_height > 0) {
        const int bar = std::min(bar_height, height - top);
        frames.bar = Frame{left, top, width - left, bar};
        top += bar;
    }
    frames.content = Frame{left, top, width - left, height - top};
    return frames;
}

SplitFrames split_frames(int width, int height, double pane_width, bool open, bool pane_right)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (!open) return {Frame{0, 0, width, height}, std::nullopt};
    // Limited to the window's width, so the content can shrink to 0 but not below. An open pane of
    // width 0 still returns a frame, unlike a closed one.
    const int pane = clamp_length(pane_width, width);
    if (pane_right) return {Frame{0, 0, width - pane, height}, Frame{width - pane, 0, pane, height}};
    return {Frame{pane, 0, width - pane, height}, Frame{0, 0, pane, height}};
}

}  // namespace rivi_dadu_sys
