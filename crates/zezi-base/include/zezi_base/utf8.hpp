#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zezi {

// Whether `text` is well-formed UTF-8: no overlong forms, surrogates or code points
// above U+10FFFF, and no sequence cut short.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed sequence that starts at byte `at`, or 0 with
// `bad` set to the length of the maximal ill-formed subpart there (at least 1).
std::size_t utf8_sequence_at(std::string_view text, std::size_t at, std::size_t& bad);

// `bytes` as UTF-8 with each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code point that starts at byte `at` and its length in bytes. A byte that
// cannot start a sequence, or a sequence cut short by the end, counts as itself,
// one byte long; continuation bytes are not checked.
std::pair<char32_t, std::size_t> utf8_decode_at(std::string_view text, std::size_t at);

// Unicode white space: the ASCII controls 9 to 13, the blank, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF
// appends U+FFFD instead, so the text stays valid.
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace zezi
