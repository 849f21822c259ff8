// The text repairs applied to everything taken from feeds: entity decoding, C1
// control repair, tag removal and white-space folding. All linear in the text
// length apart from the forward search for ">" at each tag.

#include "vozidero_feed/convert.hpp"

#include <array>
#include <vector>

#include "text.hpp"
#include "utf8.hpp"

namespace vozidero_feed {

namespace {

// WHATWG windows-1252 index for 0x80..0x9F; 0 marks the undefined positions.
// clang-format off
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
// clang-format on

struct NamedEntity {
    const char* name;
    char32_t value;
};

constexpr NamedEntity kNamedEntities[] = {
    {"amp", 0x26},      {"lt", 0x3C},       {"gt", 0x3E},       {"quot", 0x22},     {"apos", 0x27},
    {"nbsp", 0x20},     {"ensp", 0x20},     {"emsp", 0x20},     {"thinsp", 0x20},   {"rsquo", 0x2019},
    {"lsquo", 0x2018},  {"rdquo", 0x201D},  {"ldquo", 0x201C},  {"sbquo", 0x201A},  {"bdquo", 0x201E},
    {"prime", 0x2032},  {"Prime", 0x2033},  {"mdash", 0x2014},  {"ndash", 0x2013},  {"minus", 0x2212},
    {"hyphen", 0x2010}, {"hellip", 0x2026}, {"bull", 0x2022},   {"middot", 0x00B7}, {"copy", 0x00A9},
    {"reg", 0x00AE},    {"trade", 0x2122},  {"deg", 0x00B0},    {"laquo", 0x00AB},  {"raquo", 0x00BB},
    {"times", 0x00D7},  {"divide", 0x00F7}, {"frac12", 0x00BD}, {"frac14", 0x00BC}, {"euro", 0x20AC},
    {"pound", 0x00A3},  {"yen", 0x00A5},    {"cent", 0x00A2},   {"sect", 0x00A7},   {"para", 0x00B6},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"permil", 0x2030}, {"larr", 0x2190},   {"rarr", 0x2192},
    {"harr", 0x2194},   {"darr", 0x2193},   {"uarr", 0x2191},   {"ne", 0x2260},     {"le", 0x2264},
    {"ge", 0x2265},
};
static_assert(std::size(kNamedEntities) == 51);

bool is_ascii_letter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character a reference name stands for, or none when it is no reference.
std::optional<char32_t> resolve_reference(std::string_view name)
{
    if (!name.empty() && name[0] == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;  // at most 7 digits: cannot overflow
        for (const char c : digits) {
            const int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (d < 0) return std::nullopt;
            value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
        return windows_1252_c1(static_cast<char32_t>(value));
    }
    for (const auto& entity : kNamedEntities) {
        if (name == entity.name) return entity.value;
    }
    return std::nullopt;
}

std::vector<char32_t> to_chars(std::string_view text)
{
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) chars.push_back(windows_1252_c1(utf8::decode_next(text, pos)));
    return chars;
}

}  // namespace

char32_t windows_1252_c1(char32_t c)
{
    if (c < 0x80 || c > 0x9F) return c;
    const char32_t mapped = kWindows1252[c - 0x80];
    return mapped == 0 ? c : mapped;
}

std::string decode_entities(std::string_view text)
{
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        // Only the nine bytes after the "&" can hold the ";": looking further would
        // make a run of unterminated "&" quadratic.
        const std::size_t semi = text.substr(0, amp + 10).find(';', amp + 1);
        if (semi != std::string_view::npos) {
            if (const auto c = resolve_reference(text.substr(amp + 1, semi - amp - 1))) {
                utf8::append(out, *c);
                pos = semi + 1;
                continue;
            }
        }
        out.push_back('&');
        pos = amp + 1;
    }
    return out;
}

std::string map_c1_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8::decode_next(text, pos);
        if (c >= 0x80 && c <= 0x9F) {
            utf8::append(out, windows_1252_c1(c));
        } else if (c == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
            out.append("\xEF\xBF\xBD");  // a malformed byte
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t n)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count) utf8::decode_next(text, pos);
    return std::string(text.substr(0, pos));
}

std::string clean_text(std::string_view text)
{
    const std::vector<char32_t> chars = to_chars(decode_entities(text));
    std::string out;
    out.reserve(text.size());
    bool at_break = true;  // the output is empty or ends with a space
    bool removed_tag = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == '<' && i + 1 < chars.size() &&
            (is_ascii_letter(chars[i + 1]) || chars[i + 1] == '/' || chars[i + 1] == '!')) {
            std::size_t close = i + 1;
            while (close < chars.size() && chars[close] != '>') ++close;
            if (close == chars.size()) break;  // an unclosed tag ends the text
            i = close;
            removed_tag = true;
            if (!at_break) out.push_back(' ');
            at_break = true;
        } else if (utf8::is_whitespace(c)) {
            if (!at_break) {
                out.push_back(' ');
                at_break = true;
            }
        } else {
            utf8::append(out, c);
            at_break = false;
        }
    }
    const std::string_view trimmed = utf8::trim(out);
    if (removed_tag) return decode_entities(trimmed);
    return std::string(trimmed);
}

std::string display_title(const ArticleDraft& record)
{
    if (record.title) {
        const std::string_view trimmed = utf8::trim(*record.title);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string text;
    if (record.summary) {
        text = clean_text(*record.summary);
    } else if (record.content_html) {
        text = clean_text(*record.content_html);
    }
    if (text.empty()) return record.url ? *record.url : record.guid;

    constexpr std::size_t kLimit = 120;
    const std::string cut = first_chars(text, kLimit);
    if (cut.size() == text.size()) return text;  // at most 120 characters

    std::string_view base;
    const std::size_t space = cut.rfind(' ');
    std::size_t chars_before = 0;
    if (space != std::string::npos) {
        std::size_t pos = 0;
        while (pos < space) {
            utf8::decode_next(cut, pos);
            ++chars_before;
        }
    }
    if (space != std::string::npos && chars_before >= 60) {
        base = std::string_view(cut).substr(0, space);
    } else {
        base = utf8::trim_end(cut);
    }
    while (!base.empty() && std::string_view(" ,.:;").find(base.back()) != std::string_view::npos) {
        base.remove_suffix(1);
    }
    return std::string(base) + "\u2026";
}

}  // namespace vozidero_feed
