#include "text_forms.hpp"

#include <charconv>
#include <cmath>

#include "zezi_l10n/message.hpp"

namespace dodi_vedavi_engine {

std::string plain_float(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation with the fewest digits that read back; the longest, 5e-324,
    // takes 326 characters.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

std::string optional_text(const std::optional<std::string>& value)
{
    return value ? "Some(" + quote_text(*value) + ")" : "None";
}

std::string without_marks(std::string_view text) { return zezi_l10n::strip_bidi_isolates(text); }

}  // namespace dodi_vedavi_engine
