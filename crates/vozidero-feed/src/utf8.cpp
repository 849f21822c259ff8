/*
 * Decodes, encodes, trims and validates UTF-8. One strict check of a single sequence backs both
 * the decoder, which turns a failure into U+FFFD and a one-byte step, and the validator, which
 * stops at it. The functions share no state, and the views that trimming returns point into the
 * caller's bytes.
 */
#include "utf8.hpp"

#include <algorithm>

namespace vozidero_feed::utf8 {

namespace {

// Length of the well-formed sequence at `pos` (1 to 4), or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& value)
{
    // `pos` must be below `text.size()`, as the lead byte is read unchecked. `value` is written
    // only on success.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        value = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, and F5 and up only values past U+10FFFF, so
    // neither is a lead byte here.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > text.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // E0 80 80 gives 0, below the minimum of 0x800, and is refused as overlong; ED A0 80 gives the
    // surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    value = c;
    return len;
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

char32_t decode_next(std::string_view text, std::size_t& pos)
{
    char32_t value = 0;
    const std::size_t len = sequence_length(text, pos, value);
    if (len == 0) {
        // The step keeps callers' loops moving. A genuine U+FFFD advances three bytes, which tells
        // it from a malformed one.
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return value;
}

void append(std::string& out, char32_t c)
{
    // `c` must be a scalar value, as nothing is checked here. U+00E9 takes the second branch and
    // becomes C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trim_end(std::string_view text)
{
    // From the back: a well-formed sequence that ends the text starts at a character
    // boundary however the bytes before it decode, so checking the last one, two or
    // three bytes against the white space characters (none is longer) is enough.
    while (!text.empty()) {
        std::size_t len = 0;
        const auto last = static_cast<unsigned char>(text.back());
        if (last < 0x80) {
            len = is_whitespace(last) ? 1 : 0;
        } else if (text.size() >= 2 && static_cast<unsigned char>(text[text.size() - 2]) == 0xC2) {
            len = last == 0x85 || last == 0xA0 ? 2 : 0;
        } else if (text.size() >= 3) {
            std::size_t pos = text.size() - 3;
            const char32_t c = decode_next(text, pos);
            // The sequence must reach the end: in 20 C3 A9 the decoder reads the space and stops
            // after one byte, and without this test the letter would be cut off with it.
            len = pos == text.size() && is_whitespace(c) ? 3 : 0;
        }
        if (len == 0) break;
        text.remove_suffix(len);
    }
    return text;
}

std::string_view trim(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        // Malformed bytes decode to U+FFFD, which is not white space, so they end the trimming and
        // are kept.
        if (!is_whitespace(decode_next(text, next))) break;
        pos = next;
    }
    return trim_end(text.substr(pos));
}

std::optional<std::size_t> invalid_at(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t value = 0;
        const std::size_t len = sequence_length(text, pos, value);
        if (len == 0) return pos;
        pos += len;
    }
    return std::nullopt;
}

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because `std::equal` reads as many characters of `b` as `a`
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vozidero_feed::utf8
