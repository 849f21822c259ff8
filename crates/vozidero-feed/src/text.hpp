#pragma once
// Private helpers of the text repairs.

#include <string>
#include <string_view>

namespace vozidero_feed {

// The windows-1252 character for a C1 code point (U+0080 to U+009F); the five
// undefined positions and every other code point come back unchanged.
char32_t windows_1252_c1(char32_t c);

// map_c1_controls of a text that is no longer needed: an ASCII text comes back as it is.
std::string map_c1_controls_owned(std::string&& text);

// clean_text of a text that is text, not HTML: C1 repair and white-space folding, its
// "<" and "&" kept as they stand.
std::string clean_plain_text(std::string_view text);

// Appends the text with the characters that are markup in HTML escaped ("&", "<",
// ">" and the quote of attribute values).
void append_html_escaped(std::string& out, std::string_view text);

// A text as HTML that shows it: its markup characters escaped, its line breaks kept.
std::string text_as_html(std::string_view text);

}  // namespace vozidero_feed
