#pragma once
// The application's own font files: where they live, which families they provide
// (read from the OpenType/TrueType "name" table), and which file provides a family.
// Every lookup reads the folder and the files afresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_spec {

struct FontNames {
    std::string family;  // the typographic family when present, else the family
    std::optional<std::string> postscript;
    friend bool operator==(const FontNames&, const FontNames&) = default;
};

// ZEZI_FONT_ROOT when it names a folder, else "../Resources/fonts",
// "Resources/fonts" or "fonts" beside the executable.
std::optional<std::filesystem::path> font_root();

// The ".ttf", ".otf" and ".ttc" files (any letter case) directly in the folder,
// sorted by path.
std::vector<std::filesystem::path> list_font_files(const std::filesystem::path& folder);

// `list_font_files` of `font_root`, or none.
std::vector<std::filesystem::path> app_font_files();

// The names of a font (the first of a collection), or none for malformed data.
std::optional<FontNames> font_names(std::span<const std::uint8_t> data);

// The first application font file whose family, or else PostScript name, equals
// `family` ignoring ASCII case.
std::optional<std::filesystem::path> find_font_file(std::string_view family);

}  // namespace zezi_spec
