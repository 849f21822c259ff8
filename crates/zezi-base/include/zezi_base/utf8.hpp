#pragma once

#include <string>
#include <string_view>

namespace zezi {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code points
// above U+10FFFF, and no sequence cut short.
bool is_valid_utf8(std::string_view text);

// `text` with each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace zezi
