#pragma once
// Texts crossing the native boundary.

#include <string>
#include <string_view>

namespace zezi_piece_webview::detail {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// A NUL-terminated copy; a text holding a NUL byte becomes empty.
std::string c_text(std::string_view text);

}  // namespace zezi_piece_webview::detail
