#pragma once
// The keys that pointer-gesture handlers see as held. Normally none is set and
// handlers read the real keyboard; the automation engine sets an override for the
// length of a synthetic gesture (a tap with Shift held) and clears it afterwards.
// Per thread; UI thread only.

#include <optional>

namespace zezi {

struct ModifierFlags {
    bool shift = false;
    bool primary = false;  // Ctrl here
    bool alt = false;
    friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};

// None: handlers see the real keyboard.
void set_modifier_override(std::optional<ModifierFlags> flags);
std::optional<ModifierFlags> modifier_override();

}  // namespace zezi
