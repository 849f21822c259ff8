#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zezi_persistence::text {

namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to how many bytes
// form the maximal invalid subpart (at least 1).
std::size_t sequence_at(std::string_view b, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= b.size()) {
            bad = k;
            return 0;
        }
        unsigned char d = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
        if (d < min || d > max) {
            bad = k;
            return 0;
        }
    }
    return len;
}

bool all_ascii(std::string_view b) {
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char32_t decode(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    if (s.size() == 1) return c;
    char32_t cp = c & (s.size() == 4 ? 0x07 : s.size() == 3 ? 0x0f : 0x1f);
    for (std::size_t k = 1; k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3f);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        auto n = sequence_at(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, bad = 0;
    while (i < bytes.size()) {
        auto n = sequence_at(bytes, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string fold(std::string_view bytes) {
    if (all_ascii(bytes)) {
        std::string out(bytes);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string valid = utf8_valid(bytes) ? std::string(bytes) : utf8_lossy(bytes);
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
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
        auto n = sequence_at(s, start, bad);
        if (n != s.size() - start || !is_white_space(decode(s.substr(start)))) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace zezi_persistence::text
