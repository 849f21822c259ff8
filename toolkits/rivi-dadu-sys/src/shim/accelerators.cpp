/*
 * Translates keys between Windows virtual-key codes and GDK keysyms, and finds the accelerator
 * bound to a code and modifier set. Letters, digits and function keys sit in contiguous ranges and
 * convert by arithmetic; the other keys come from two row tables scanned in order, by keysym one
 * way and by code the other. The directions are not exact inverses: several keysyms can share a
 * code, and the way back gives the unshifted one. A pressed key and its state are meant for match
 * only after both are translated, since entries hold codes and ModifierBits.
 */
#include "shim/accelerators.hpp"

#include <array>
#include <utility>

#include <gdk/gdk.h>

namespace rivi_dadu_sys {

namespace {

struct KeyRow {
    std::int32_t vk;
    std::uint32_t keyval;          // unshifted
    std::uint32_t shifted_keyval;  // with Shift on a US layout, or 0
};

constexpr std::array punctuation_rows{
    KeyRow{0xBA, GDK_KEY_semicolon, GDK_KEY_colon},     KeyRow{0xBB, GDK_KEY_equal, GDK_KEY_plus},
    KeyRow{0xBC, GDK_KEY_comma, GDK_KEY_less},          KeyRow{0xBD, GDK_KEY_minus, GDK_KEY_underscore},
    KeyRow{0xBE, GDK_KEY_period, GDK_KEY_greater},      KeyRow{0xBF, GDK_KEY_slash, GDK_KEY_question},
    KeyRow{0xC0, GDK_KEY_grave, GDK_KEY_asciitilde},    KeyRow{0xDB, GDK_KEY_bracketleft, GDK_KEY_braceleft},
    KeyRow{0xDC, GDK_KEY_backslash, GDK_KEY_bar},       KeyRow{0xDD, GDK_KEY_bracketright, GDK_KEY_braceright},
    KeyRow{0xDE, GDK_KEY_apostrophe, GDK_KEY_quotedbl},
};

// The third column is not always what Shift produces: keypad Enter stands there so that it shares
// 0x0D with Return. Shift+Tab arrives as ISO_Left_Tab and maps to 0x09.
constexpr std::array named_rows{
    KeyRow{0x08, GDK_KEY_BackSpace, 0}, KeyRow{0x09, GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab},
    KeyRow{0x0D, GDK_KEY_Return, GDK_KEY_KP_Enter}, KeyRow{0x1B, GDK_KEY_Escape, 0},
    KeyRow{0x20, GDK_KEY_space, 0},     KeyRow{0x21, GDK_KEY_Page_Up, 0},
    KeyRow{0x22, GDK_KEY_Page_Down, 0}, KeyRow{0x23, GDK_KEY_End, 0},
    KeyRow{0x24, GDK_KEY_Home, 0},      KeyRow{0x25, GDK_KEY_Left, 0},
    KeyRow{0x26, GDK_KEY_Up, 0},        KeyRow{0x27, GDK_KEY_Right, 0},
    KeyRow{0x28, GDK_KEY_Down, 0},      KeyRow{0x2D, GDK_KEY_Insert, 0},
    KeyRow{0x2E, GDK_KEY_Delete, 0},
};

// Shifted digits of a US layout, in the order of the keys 0 to 9.
constexpr std::array<std::uint32_t, 10> shifted_digits{
    GDK_KEY_parenright, GDK_KEY_exclam,      GDK_KEY_at,       GDK_KEY_numbersign, GDK_KEY_dollar,
    GDK_KEY_percent,    GDK_KEY_asciicircum, GDK_KEY_ampersand, GDK_KEY_asterisk, GDK_KEY_parenleft,
};

template <std::size_t N>
std::optional<std::int32_t> find_vk(const std::array<KeyRow, N>& rows, std::uint32_t keyval)
{
    // The test for 0 keeps rows without a second form from matching keysym 0.
    for (const KeyRow& row : rows)
        if (row.keyval == keyval || (row.shifted_keyval != 0 && row.shifted_keyval == keyval)) return row.vk;
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::uint32_t> find_keyval(const std::array<KeyRow, N>& rows, std::int32_t vk)
{
    for (const KeyRow& row : rows)
        if (row.vk == vk) return row.keyval;
    return std::nullopt;
}

}  // namespace

const AcceleratorEntry* AcceleratorTable::match(std::int32_t key, std::int32_t modifiers) const
{
    // Modifiers compare by equality, so an entry for Ctrl does not match Ctrl+Shift. The result
    // points into the vector, so it must not be kept across add or clear.
    for (const AcceleratorEntry& entry : m_entries)
        if (entry.key == key && entry.modifiers == modifiers) return &entry;
    return nullptr;
}

AcceleratorTable& accelerator_table()
{
    static AcceleratorTable table;
    return table;
}

std::optional<std::int32_t> virtual_key_from_keyval(std::uint32_t keyval)
{
    // Both letter cases give one code: c and C are 2 past their start, so both give 0x43.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<std::int32_t>(0x41 + (keyval - GDK_KEY_a));
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<std::int32_t>(0x41 + (keyval - GDK_KEY_A));
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<std::int32_t>(0x30 + (keyval - GDK_KEY_0));
    // The index is the digit itself: parenleft stands at index 9 and gives 0x39, the code of the 9
    // key.
    for (std::size_t digit = 0; digit < shifted_digits.size(); ++digit)
        if (shifted_digits[digit] == keyval) return static_cast<std::int32_t>(0x30 + digit);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return static_cast<std::int32_t>(0x70 + (keyval - GDK_KEY_F1));
    if (auto vk = find_vk(punctuation_rows, keyval)) return vk;
    return find_vk(named_rows, keyval);
}

std::optional<std::uint32_t> keyval_from_virtual_key(std::int32_t key)
{
    // Letters come back in lower case; Shift has to travel in the modifier state.
    if (key >= 0x41 && key <= 0x5A) return GDK_KEY_a + static_cast<std::uint32_t>(key - 0x41);
    if (key >= 0x30 && key <= 0x39) return GDK_KEY_0 + static_cast<std::uint32_t>(key - 0x30);
    if (key >= 0x70 && key <= 0x87) return GDK_KEY_F1 + static_cast<std::uint32_t>(key - 0x70);
    if (auto keyval = find_keyval(punctuation_rows, key)) return keyval;
    return find_keyval(named_rows, key);
}

std::int32_t modifiers_from_state(std::uint32_t gdk_state)
{
    // Other state bits, such as Caps Lock, are dropped; otherwise they would defeat the exact
    // comparison in match.
    std::int32_t bits = 0;
    if (gdk_state & GDK_CONTROL_MASK) bits |= ModCtrl;
    if (gdk_state & GDK_SHIFT_MASK) bits |= ModShift;
    if (gdk_state & GDK_ALT_MASK) bits |= ModAlt;
    return bits;
}

std::uint32_t state_from_modifiers(std::int32_t modifiers)
{
    std::uint32_t state = 0;
    if (modifiers & ModCtrl) state |= GDK_CONTROL_MASK;
    if (modifiers & ModShift) state |= GDK_SHIFT_MASK;
    if (modifiers & ModAlt) state |= GDK_ALT_MASK;
    return state;
}

std::optional<char> punctuation_char(std::int32_t key)
{
    for (const KeyRow& row : punctuation_rows)
        if (row.vk == key) return static_cast<char>(row.keyval);  // these keysyms are their ASCII codes
    return std::nullopt;
}

}  // namespace rivi_dadu_sys
