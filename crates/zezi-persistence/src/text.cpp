/*
 * Checks, lower-cases, counts, trims and splits UTF-8 text by code point. Trimming and splitting
 * share one loop shape: sequence_at measures the sequence at a position, decode turns it into a
 * code point, and is_white_space judges it. Malformed bytes count as ordinary non-space content
 * there, while fold replaces them first.
 */
#include "text.hpp"

#include "zezi_base/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zezi_persistence::text {

namespace {

const auto sequence_at = zezi::utf8_sequence_at;

bool all_ascii(std::string_view b) {
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Needs one complete, well-formed sequence and never an empty view, because it trusts the length
// to choose the lead byte's mask. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
char32_t decode(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    if (s.size() == 1) return c;
    char32_t cp = c & (s.size() == 4 ? 0x07 : s.size() == 3 ? 0x0f : 0x1f);
    for (std::size_t k = 1; k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3f);
    return cp;
}

const auto is_white_space = zezi::is_unicode_space;

}  // namespace

bool utf8_valid(std::string_view bytes) { return zezi::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return zezi::utf8_lossy(bytes); }

std::string fold(std::string_view bytes) {
    if (all_ascii(bytes)) {
        std::string out(bytes);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string valid = utf8_valid(bytes) ? std::string(bytes) : utf8_lossy(bytes);
    // The root locale keeps the result independent of the machine's language settings, such as
    // Turkish rules for I.
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    return n;
}

std::string_view trim(std::string_view s) {
    // Leading: decode forward.
    std::size_t bad = 0;
    while (!s.empty()) {
        auto n = sequence_at(s, 0, bad);
        if (n == 0 || !is_white_space(decode(s.substr(0, n)))) break;
        s.remove_prefix(n);
    }
    // Trailing: step back over continuation bytes to the lead byte.
    while (!s.empty()) {
        // Goes back at most three bytes, since a sequence has at most four.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        auto n = sequence_at(s, start, bad);
        // The sequence must end exactly at the end of the text; a malformed tail stops the
        // trimming.
        if (n != s.size() - start || !is_white_space(decode(s.substr(start)))) break;
        s.remove_suffix(n);
    }
    return s;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0, bad = 0;
    bool in_piece = false;
    while (i < s.size()) {
        auto n = sequence_at(s, i, bad);
        const bool white = n != 0 && is_white_space(decode(s.substr(i, n)));
        // A malformed stretch has no length of its own, so the loop steps over the bad bytes;
        // without this it would never advance.
        if (n == 0) n = bad;
        if (white) {
            if (in_piece) out.push_back(s.substr(start, i - start));
            in_piece = false;
        } else if (!in_piece) {
            in_piece = true;
            start = i;
        }
        i += n;
    }
    // Text that does not end in white space still has its last piece open here.
    if (in_piece) out.push_back(s.substr(start));
    return out;
}

}  // namespace zezi_persistence::text
