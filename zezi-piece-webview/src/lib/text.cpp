/*
 * Prepares texts for the native calls and for the events that come back from them.
 */
#include "lib/text.hpp"

#include <cstdint>

#include "zezi_base/utf8.hpp"

namespace zezi_piece_webview::detail {

std::string utf8_lossy(std::string_view text)
{
    if (zezi::is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length != 0 && i + length <= text.size() && zezi::is_valid_utf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Each bad byte gets its own mark: "a" followed by a cut-off E2 82 yields "a" and two
            // U+FFFD.
            zezi::append_utf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

std::string c_text(std::string_view text)
{
    // Native code would read only up to the NUL, which is a different text, so the whole text is
    // dropped.
    if (text.find('\0') != std::string_view::npos) return {};
    return std::string(text);
}

}  // namespace zezi_piece_webview::detail
