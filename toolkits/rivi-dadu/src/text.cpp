/*
 * Resolves font families for the host, measures text and lists the available fonts. Families with
 * a matching font file become an address the host can load from, and the result is kept in a
 * shared cache that measure_text_run also uses through resolve_font_family.
 */
#include "rivi_dadu/text.hpp"

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/font_catalogue.hpp"

namespace rivi_dadu {

std::string resolve_font_family(std::string_view family)
{
    XamlState& state = xaml_state();
    const std::string key(family);
    {
        // The read borrow ends with this block, before the cache is borrowed again for writing
        // below.
        const auto cache = state.font_families.borrow();
        if (const auto it = cache->find(key); it != cache->end()) return it->second;
    }
    std::string text = key;
    if (const std::optional<std::filesystem::path> file = zezi_spec::find_font_file(family)) {
        const std::string name = file->filename().string();
        if (zezi::is_valid_utf8(name)) text = "ms-appx:///fonts/" + name + "#" + key;
    }
    // Families without a file are cached too, so a font added later is not noticed for a name
    // already asked for.
    state.font_families.borrow_mut()->emplace(key, text);
    return text;
}

std::optional<zezi::TextMetrics> measure_text_run(std::string_view text, double size, const zezi::FontSpec& font)
{
    const std::string family = font.family ? resolve_font_family(*font.family) : std::string();
    zezi::TextMetrics metrics{};
    const std::string c_text = to_c_string(text);
    const std::string c_family = to_c_string(family);
    // Weight steps start at 0 for 100, so step 3 is sent as 400.
    if (zezi_xaml_measure_text(c_text.c_str(), size, (font.weight + 1) * 100, font.style, c_family.c_str(),
                               metrics.data()) != 0)
        return std::nullopt;
    return metrics;
}

std::vector<zezi_spec::FontFamily> list_font_families()
{
    char* raw = zezi_xaml_font_families();
    if (!raw) return {};
    // Copied before the host's buffer is freed on the next line.
    const std::string text = zezi::utf8_lossy(raw);
    zezi_xaml_free(raw);
    return zezi_spec::decode_font_families(text);
}

}  // namespace rivi_dadu
