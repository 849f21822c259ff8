#pragma once
// The navigation surfaces' decisions, kept out of GTK so they are tested
// without a display: the line lists the back end sends, the order of header
// and item entries, the pane's display state and the frames of the composed
// navigation view and inspector.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

// ---- Item lists ----------------------------------------------------------------

// Lines separated by "\n" (a carriage return stays part of its line); an empty
// text is no line at all, and a text ending in "\n" has an empty last line.
std::vector<std::string> nav_lines(std::string_view text);

// A packed ARGB tint written in unsigned decimal; 0 when the text is not one
// whole decimal number of 32 bits.
std::uint32_t read_tint(std::string_view line);
// The tint to paint with: only one whose alpha byte is not 0.
std::optional<std::uint32_t> applied_tint(std::uint32_t tint);

// A vector icon written on one line: its own line breaks travel as 0x1F.
std::string vector_text_of_line(std::string_view line);

// One item of a navigation view's menu, from line i of each of the eight lists.
struct NavItemSpec {
    std::string title;
    std::string icon_image;
    std::string icon_vector;  // line breaks restored
    std::uint32_t icon_tint = 0;
    std::string trailing_image;
    std::string trailing_vector;  // line breaks restored
    std::uint32_t trailing_tint = 0;
    std::string header;  // non-empty: a section header before the item
    bool operator==(const NavItemSpec&) const = default;
};

// The lists in the order the flat interface takes them.
struct NavItemTexts {
    std::string_view titles, icon_images, icon_vectors, icon_tints, trailing_images, trailing_vectors,
        trailing_tints, headers;
};

// One item per line of titles; a shorter other list leaves the later items
// without that column.
std::vector<NavItemSpec> nav_item_specs(const NavItemTexts& texts);
// One item of one line in each text.
NavItemSpec nav_item_spec(const NavItemTexts& line);

// Which shown item each of `next` takes over, in order: the old index, or -1
// for an item that needs a new entry; old items taken by none go away. Items
// equal at both ends stay; in between, an item keeps the entry of the first
// later old item with the same title, and the items left between two such
// pairs take over the old ones there in order, so a renamed or re-iconed item
// keeps its entry. Linear in the number of items.
std::vector<int> nav_items_kept(std::span<const NavItemSpec> shown, std::span<const NavItemSpec> next);

// ---- Header and item entries ---------------------------------------------------

// Menus and navigation lists hold header entries and item entries in order;
// the index used across the flat interface counts item entries only.
enum class EntryKind : std::uint8_t { Header, Item };

// The entries for `titles` with `headers`: a non-empty header line i goes
// before item i.
std::vector<EntryKind> sectioned_kinds(std::span<const std::string> titles, std::span<const std::string> headers);

// The item index of entry `entry`; -1 for a header, a negative or a too large entry.
int item_at_entry(std::span<const EntryKind> kinds, int entry);
// The entry of item `item`; -1 for a negative or a too large item.
int entry_of_item(std::span<const EntryKind> kinds, int item);

// ---- Keys ----------------------------------------------------------------------

// What a key does to the selected item of a menu: one up or down, a page up or
// down, or to the first or the last item.
enum class NavKey : std::uint8_t { Previous, Next, PagePrevious, PageNext, First, Last };

// The item a key selects among `count` items from `current` (-1: none; a
// step from none goes to the first item), a page being `page` items; none
// when it stays where it is.
std::optional<int> nav_item_after_key(int count, int current, NavKey key, int page);

// ---- Entries in view -----------------------------------------------------------

// A long menu builds widgets only for the entries near its visible part; the
// others stand as spacers of the height they would take. Entries are laid out
// top to bottom with `spacing` between shown ones; a height of 0 is a hidden
// entry, which takes no spacing either.

// The range [first, last) of the entries that reach into [top, bottom).
struct EntryRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const EntryRange&) const = default;
};
EntryRange nav_entries_between(std::span<const int> heights, int spacing, double top, double bottom);

// Where entry `entry` starts (the menu's whole height for one past the last).
int nav_entry_top(std::span<const int> heights, int spacing, std::size_t entry);

// The height entries [first, last) take together, the spacing between them included.
int nav_entries_height(std::span<const int> heights, int spacing, std::size_t first, std::size_t last);

// Whether an entry has widgets; a pinned one (the selection, the Tab stop) keeps them.
enum class EntryBuilt : std::uint8_t { No, Yes, Pinned };

// One frame's work on a long menu's widgets, `page` high from `top`. The
// entries in view are built first. Unless one of them was missing (a jump: a
// far selection, End, the scroll bar dragged) the entries within a page above
// and below are built too, the nearest first. Built entries beyond three pages
// are dropped, the farthest first, on every frame, a jump or not, so that a
// drag passing thousands of entries leaves no pile for one frame to drop. At
// most a page's worth of entries is built, and as many dropped, in one frame;
// `more` tells that work is left for the next.
struct EntriesWork {
    std::vector<std::size_t> build;
    std::vector<std::size_t> drop;
    bool more = false;
};
EntriesWork nav_entries_work(std::span<const int> heights, int spacing, std::span<const EntryBuilt> built,
                             double top, double page);

// ---- Pane state ----------------------------------------------------------------

enum class PaneDisplay : std::uint8_t { Left, Top, LeftCompact, LeftMinimal };

// Pane mode codes of the flat interface; any other value is Left.
enum class PaneModeCode : std::int32_t { LeftMinimal = 1, Top = 2, LeftCompact = 3 };

inline constexpr double sidebar_pane_length = 240;
inline constexpr int compact_pane_length = 48;

struct PaneState {
    PaneDisplay display = PaneDisplay::Left;
    bool open = true;
    double open_length = 320;  // the toolkit's default until a mode sets one
    bool toggle_button = true;
    bool operator==(const PaneState&) const = default;
};

// A pane mode code applied: LeftMinimal closes the pane, LeftCompact starts
// closed (narrow), Left opens a pane of 240; the three others hide the pane
// toggle button.
PaneState pane_mode_applied(PaneState state, std::int32_t mode);
// A new view: flags nonzero is a stack (LeftMinimal, closed, no toggle
// button), flags 0 a sidebar (Left, 240).
PaneState initial_pane(std::int32_t flags);
// The sidebar toggle: Left goes to LeftMinimal and closes, anything else
// goes to Left with a pane of 240.
PaneState sidebar_toggled(PaneState state);
// The user's pane toggle button opens or closes the pane.
PaneState pane_button_pressed(PaneState state);

// Header entries are collapsed in Top and LeftCompact, shown otherwise.
bool headers_shown(PaneDisplay display);

// How a pane state looks: the pane column's width (0: no column), whether the
// menu runs along the top instead, and whether item texts show beside icons.
struct PaneLook {
    int pane_width = 0;
    bool menu_on_top = false;
    bool labels = true;
    bool operator==(const PaneLook&) const = default;
};
PaneLook pane_look(const PaneState& state);

// ---- Frames --------------------------------------------------------------------

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

// The navigation view's parts: the pane (a column at the left, or a strip at
// the top for a top menu), the title bar above the content, and the content.
struct NavFrames {
    std::optional<Frame> pane;
    std::optional<Frame> bar;
    Frame content;
    bool operator==(const NavFrames&) const = default;
};
// strip_height: the top menu's height; bar_height: the title bar's (0: none).
NavFrames nav_frames(int width, int height, const PaneLook& look, int strip_height, int bar_height);

// The inspector: an inline pane of pane_width at one side while open, the
// content beside it; a closed pane takes no room.
struct SplitFrames {
    Frame content;
    std::optional<Frame> pane;
    bool operator==(const SplitFrames&) const = default;
};
SplitFrames split_frames(int width, int height, double pane_width, bool open, bool pane_right);

}  // namespace rivi_dadu_sys
