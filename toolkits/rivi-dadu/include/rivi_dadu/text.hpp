#pragma once
// Text services of the host: measuring a run of text without an element, the
// installed font families, and the family text handed to the host for a family
// name (an application font file becomes "ms-appx:///fonts/<file>#<family>",
// which the host resolves in the fonts folder beside the executable). UI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/types.hpp"
#include "zezi_spec/font_families.hpp"

namespace rivi_dadu {

// Cached per thread after the first time; the cache is never invalidated.
std::string resolve_font_family(std::string_view family);

// None when the host reports a failure.
std::optional<zezi::TextMetrics> measure_text_run(std::string_view text, double size, const zezi::FontSpec& font);

// Empty when the host has nothing.
std::vector<zezi_spec::FontFamily> list_font_families();

}  // namespace rivi_dadu
