#pragma once
// The host's accelerator table and the key tables between the two key
// vocabularies: the flat interface names keys by Windows virtual-key codes
// (menu specs carry them), GTK by keysyms. Display-free.
//
// The menu code fills the table (only the main menu bar's punctuation keys with
// modifiers); every toplevel's capture-phase key controller reads it before any
// widget sees the key. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rivi_dadu_sys {

// Modifier bit set of the flat interface.
enum ModifierBits : std::int32_t { ModCtrl = 1, ModShift = 2, ModAlt = 4 };

struct AcceleratorEntry {
    std::int32_t key = 0;        // virtual-key code
    std::int32_t modifiers = 0;  // exact set of ModifierBits
    std::function<void()> action;
};

class AcceleratorTable {
public:
    void add(AcceleratorEntry entry) { m_entries.push_back(std::move(entry)); }
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }
    // The first entry whose key and exact modifier set match, or null.
    const AcceleratorEntry* match(std::int32_t key, std::int32_t modifiers) const;

private:
    std::vector<AcceleratorEntry> m_entries;
};

// The one process-wide table.
AcceleratorTable& accelerator_table();

// The virtual-key code of a GDK keysym (shifted and unshifted forms of a key map
// to the same code), or none for a key the table does not know.
std::optional<std::int32_t> virtual_key_from_keyval(std::uint32_t keyval);
// The unshifted GDK keysym of a virtual-key code, or none.
std::optional<std::uint32_t> keyval_from_virtual_key(std::int32_t key);
// Ctrl, Shift and Alt of a GdkModifierType state, as ModifierBits.
std::int32_t modifiers_from_state(std::uint32_t gdk_state);
// GdkModifierType bits of a ModifierBits set.
std::uint32_t state_from_modifiers(std::int32_t modifiers);

// The character a US keyboard shows for one of the punctuation keys, or none
// for a key outside that table.
std::optional<char> punctuation_char(std::int32_t key);

}  // namespace rivi_dadu_sys
