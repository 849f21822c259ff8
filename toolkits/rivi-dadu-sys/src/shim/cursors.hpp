#pragma once
// Cursor codes of the flat interface as CSS cursor names. Display-free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace rivi_dadu_sys {

// The cursor name of a code; none for 0 (the element follows its ancestors).
// Unlisted codes show the arrow; 17 hides the pointer ("none").
std::optional<std::string_view> cursor_name(std::int32_t code);

}  // namespace rivi_dadu_sys
