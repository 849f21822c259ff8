#pragma once
// UTF-8 helpers shared by the text repairs, the readers and the OPML writer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vozidero_feed::utf8 {

// Decodes the scalar value at `pos` and advances past it. A malformed sequence gives
// U+FFFD and advances one byte.
char32_t decode_next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t c);

// The Unicode White_Space property.
constexpr bool is_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
inline bool is_blank(std::string_view text)
{
    return trim(text).empty();
}

// Byte offset of the first malformed sequence, or none when the text is valid UTF-8.
std::optional<std::size_t> invalid_at(std::string_view text);

// Without leading and trailing ASCII white space (space, tab, CR, LF, FF).
std::string_view trim_ascii(std::string_view text);

// Equal but for the letter case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vozidero_feed::utf8
