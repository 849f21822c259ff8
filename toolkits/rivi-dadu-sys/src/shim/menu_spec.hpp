#pragma once
// Readers of the line-oriented menu and toolbar specs the back end writes:
// lines cut at line feeds, fields at tabs, no escaping, empty lines skipped,
// empty fields kept. Display-free; the GTK builders (menus.cpp, toolbar.cpp)
// only turn the parsed records into widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rivi_dadu_sys {

// One non-empty line, cut into its fields.
struct SpecLine {
    std::vector<std::string_view> fields;

    bool has(std::size_t index) const { return index < fields.size(); }
    // The field, or empty when the line does not reach it.
    std::string_view field(std::size_t index) const { return has(index) ? fields[index] : std::string_view{}; }
};

std::vector<SpecLine> spec_lines(std::string_view spec);

// Number readers with the C library's acceptance (leading spaces, a sign,
// digits up to the first other character; no digits gives 0).
std::uint64_t read_u64(std::string_view field);
std::int32_t read_i32(std::string_view field);
// The low 16 bits of a hexadecimal glyph code ("E721", " 0xE721"), or none when
// the field is empty or those bits are 0.
std::optional<std::uint16_t> read_glyph(std::string_view field);

// Roles the host gives meaning to.
inline constexpr std::int32_t RoleUndo = 4;   // an action item: the focused text's own undo, if editable
inline constexpr std::int32_t RoleRedo = 5;   // as RoleUndo, for redo
inline constexpr std::int32_t RoleExit = 8;   // close request to the main window
inline constexpr std::int32_t RoleClose = 11; // close request to the item's own window
inline constexpr std::int32_t RoleFullScreen = 12;  // in a menu bar: its window full screen and back, checked while so

struct MenuNode {
    enum class Type { Separator, Submenu, Item };
    Type type = Type::Item;
    std::string title;                // items and submenus
    std::vector<MenuNode> children;   // submenus

    // Items only.
    bool action_item = false;  // kind "A": reports `id` to the menu handler
    std::uint64_t id = 0;
    std::int32_t role = -1;
    std::int32_t key = 0;      // virtual-key code; 0 means none
    std::int32_t modifiers = 0;
    bool enabled = true;
    std::optional<std::uint16_t> glyph;
    std::int32_t checked = -1;  // < 0 a plain item, 0 an unchecked toggle, else a checked toggle

    bool is_toggle() const { return checked >= 0; }
    // Whether invoking the item does something of its own (role 11 is resolved
    // against the window at invocation).
    bool has_action() const { return action_item || role == RoleExit; }
};

// The items of a menu spec; "S" opens a submenu until its "E", a stray "E" is
// ignored, an unclosed "S" takes the rest.
std::vector<MenuNode> parse_menu(std::string_view spec);

struct MenuBarEntry {
    std::string title;
    std::optional<char32_t> access_key;  // upper case
    std::vector<MenuNode> items;
};

// The entries of a menu bar: each top-level "S" ... matching "E" is one titled
// entry; any other top-level line is an untitled entry holding just that line.
std::vector<MenuBarEntry> parse_menu_bar(std::string_view spec);

// The first letter of the title, upper-cased, not yet in `used`; it is added
// to `used`. None when every letter is taken or there is none.
std::optional<char32_t> pick_access_key(std::string_view title, std::u32string& used);

// The title as a GTK mnemonic label: underscores doubled, and one underscore
// before the first occurrence of the access key (either case).
std::string mnemonic_label(std::string_view title, std::optional<char32_t> access_key);
// A title shown literally by a widget that reads mnemonics.
std::string escape_underscores(std::string_view title);

// The accelerator text the host shows itself for a punctuation key ("Ctrl+,");
// empty for keys outside the punctuation table.
std::string punctuation_accelerator_text(std::int32_t key, std::int32_t modifiers);

// Toolbar specs.

enum class ToolbarPlacement { Primary, Secondary, Content };
ToolbarPlacement toolbar_placement(std::string_view field);

struct ToolbarSegment {
    std::string glyph, image, label;
};

struct ToolbarItem {
    std::string kind;
    std::string key;
    std::uint64_t id = 0;
    bool enabled = true;
    bool on = false;
    std::string glyph, image, label, tooltip, text, placeholder, suggestions, vector;
    ToolbarPlacement placement = ToolbarPlacement::Primary;
    std::int32_t selected = 0;              // "G": field 4 as a number
    std::vector<ToolbarSegment> segments;   // "G"
    std::string menu_spec;                  // "M": its lines up to "X", each with a line feed

    bool has_icon() const { return !glyph.empty() || !image.empty() || !vector.empty(); }
};

// The items of a toolbar spec in order. "M" and "G" take their following lines
// up to an "X" line (or the rest); the sidebar toggle item is left out.
std::vector<ToolbarItem> parse_toolbar(std::string_view spec);

// A vector icon text carried inside a field: 0x1F stands for a line feed and
// 0x1E for a tab.
std::string unescape_vector(std::string_view field);

}  // namespace rivi_dadu_sys
