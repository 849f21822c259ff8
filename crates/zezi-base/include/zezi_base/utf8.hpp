#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zezi {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code points
// above U+10FFFF, and no sequence cut short.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF
// appends U+FFFD instead, so the text stays valid.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace zezi
