/*
 * Decodes one flat text into font families. U+001E parts the families and U+001F the fields inside
 * one: first the family name, then groups of three for face name, weight and italic flag. A family
 * without a name is skipped, while a bad weight drops just its own face, so a family can come out
 * with no faces.
 */
#include "zezi_spec/font_families.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "strings.hpp"

namespace zezi_spec {

namespace {

// Indexed by the result of weight_class, so the order must run from 100 to 900.
constexpr std::array<std::string_view, 9> kDefaultFaceNames = {
    "Ultra Light", "Thin", "Light", "Regular", "Medium", "Semibold", "Bold", "Heavy", "Black"};

// N separators give N + 1 pieces, empty ones included, so the result has at least one element and
// fields.front() exists even for an empty entry. The pieces are views into the text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

std::optional<std::uint8_t> weight_class(std::string_view field)
{
    std::string_view digits = detail::trim_space(field);
    if (digits.empty() || digits == "+" || digits == "-") return std::nullopt;
    if (digits.front() == '+') digits.remove_prefix(1);
    // Five digits at most keep the sum below far from 32-bit overflow; leading zeros count towards
    // the five.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t weight = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        weight = weight * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (weight > 65535) return std::nullopt;
    // Clamping first keeps the index within 0 to 8. "400" gives 3, "650" rounds up to 6, and "0"
    // becomes 100 and gives 0.
    weight = std::clamp<std::uint32_t>(weight, 100, 900);
    return static_cast<std::uint8_t>((weight + 50) / 100 - 1);
}

}  // namespace

std::vector<FontFamily> decode_font_families(std::string_view text)
{
    std::vector<FontFamily> families;
    if (text.empty()) return families;
    for (const std::string_view entry : split(text, '\x1e')) {
        const std::vector<std::string_view> fields = split(entry, '\x1f');
        const std::string_view name = detail::trim_space(fields.front());
        if (name.empty()) continue;
        FontFamily family{std::string(name), {}};
        // A trailing group with fewer than three fields is ignored.
        for (std::size_t i = 1; i + 3 <= fields.size(); i += 3) {
            const std::optional<std::uint8_t> weight = weight_class(fields[i + 1]);
            if (!weight) continue;
            const std::string_view italic_field = detail::trim_space(fields[i + 2]);
            const bool italic = italic_field == "true" || italic_field == "1";
            std::string face_name(detail::trim_space(fields[i]));
            if (face_name.empty()) face_name = std::string(kDefaultFaceNames[*weight]) + (italic ? " Italic" : "");
            // The first face with a given weight and slant wins; later ones are dropped even when
            // their names differ.
            const bool taken = std::any_of(family.faces.begin(), family.faces.end(), [&](const FontFace& f) {
                return f.weight_class == *weight && f.italic == italic;
            });
            if (!taken) family.faces.push_back(FontFace{std::move(face_name), italic, *weight});
        }
        families.push_back(std::move(family));
    }
    return families;
}

}  // namespace zezi_spec
