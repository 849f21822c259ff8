#include "zezi_core/theme.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "zezi_core/thread_state.hpp"

namespace zezi {

namespace {

struct LayoutDirection {
    std::uint8_t value = 2;  // 0 left to right, 1 right to left, 2 undecided
};

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

bool locale_is_rtl(std::string_view tag)
{
    const std::size_t end = tag.find_first_of("-_");
    std::string primary(tag.substr(0, end));
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view kRtl[] = {"ar", "he", "iw", "fa", "ur", "ps", "sd", "ug", "yi", "dv", "ku"};
    return std::find(std::begin(kRtl), std::end(kRtl), primary) != std::end(kRtl);
}

void set_layout_direction(std::uint8_t direction) { ThreadSlot<LayoutDirection>::get().value = direction; }

bool layout_is_rtl()
{
    LayoutDirection& d = ThreadSlot<LayoutDirection>::get();
    if (d.value == 2) {
        const char* locale = std::getenv("ZEZI_LOCALE");
        d.value = locale && valid_utf8(locale) && locale_is_rtl(locale) ? 1 : 0;
    }
    return d.value == 1;
}

}  // namespace zezi
