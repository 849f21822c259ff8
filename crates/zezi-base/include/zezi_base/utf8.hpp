#pragma once

#include <string_view>

namespace zezi {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code points
// above U+10FFFF, and no sequence cut short.
bool is_valid_utf8(std::string_view text);

}  // namespace zezi
