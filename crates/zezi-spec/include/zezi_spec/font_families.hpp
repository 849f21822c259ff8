#pragma once
// Decoding of the host's installed-font list: families separated by U+001E; in a
// family, fields separated by U+001F: the name, then (face name, weight, italic)
// triples. Forgiving: malformed entries are skipped, never reported.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_spec {

struct FontFace {
    std::string name;
    bool italic = false;
    std::uint8_t weight_class = 3;  // 0..8 for weights 100..900
    friend bool operator==(const FontFace&, const FontFace&) = default;
};

struct FontFamily {
    std::string name;
    std::vector<FontFace> faces;
    friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

std::vector<FontFamily> decode_font_families(std::string_view text);

}  // namespace zezi_spec
