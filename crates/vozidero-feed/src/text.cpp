// The text repairs applied to everything taken from feeds: entity decoding, C1
// control repair, tag removal and white-space folding. All linear in the text
// length: a reference's ";" is looked for only within its reach, and the search for
// a tag's ">" skips the tag (or, when there is none, ends the text).

#include "vozidero_feed/convert.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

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

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_whitespace(unsigned char b)
{
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// Bytes that end a run clean_text copies unchanged: "<", ASCII white space and
// everything outside ASCII.
constexpr std::array<bool, 256> kRunEnds = [] {
    std::array<bool, 256> ends{};
    for (int b = 0; b < 256; ++b)
        ends[b] = b == '<' || b >= 0x80 || is_ascii_whitespace(static_cast<unsigned char>(b));
    return ends;
}();

// The position of the first byte outside ASCII from `pos` on, eight bytes at a time.
std::size_t next_non_ascii(std::string_view text, std::size_t pos)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (pos + 8 <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & kHighBits) break;
        pos += 8;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

// Appends the character that starts at `pos` after C1 repair and advances past it.
// Gives the repaired character. Valid sequences that need no repair are copied as
// they stand; a malformed byte becomes U+FFFD.
char32_t copy_repaired(std::string_view text, std::size_t& pos, std::string& out)
{
    const std::size_t start = pos;
    const char32_t c = utf8::decode_next(text, pos);
    const char32_t repaired = windows_1252_c1(c);
    if (repaired != c || (c == 0xFFFD && pos - start == 1)) {
        utf8::append(out, repaired);
    } else {
        out.append(text.substr(start, pos - start));
    }
    return repaired;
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

}  // namespace

char32_t windows_1252_c1(char32_t c)
{
    if (c < 0x80 || c > 0x9F) return c;
    const char32_t mapped = kWindows1252[c - 0x80];
    return mapped == 0 ? c : mapped;
}

// The next "&" from `pos`: a few bytes looked at one by one first, as text that holds
// one often holds many.
std::size_t next_ampersand(std::string_view text, std::size_t pos)
{
    for (const std::size_t near = std::min(pos + 16, text.size()); pos < near; ++pos) {
        if (text[pos] == '&') return pos;
    }
    return text.find('&', pos);
}

std::string decode_entities(std::string_view text)
{
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // the text up to here is in `out`
    for (std::size_t amp = next_ampersand(text, 0); amp != std::string_view::npos;
         amp = next_ampersand(text, amp + 1)) {
        // A reference begins with "#" or a letter, and only the nine bytes after the
        // "&" can hold its ";": looking further would make a run of unterminated "&"
        // quadratic.
        const char next = amp + 1 < text.size() ? text[amp + 1] : '\0';
        if (next == '&') {
            // Of a run of "&", only the last may begin a reference: the next look is at it.
            amp = std::min(text.find_first_not_of('&', amp), text.size()) - 2;
            continue;
        }
        if (next != '#' && !is_ascii_letter(next)) continue;
        const std::size_t semi = text.substr(0, amp + 10).find(';', amp + 1);
        if (semi == std::string_view::npos) continue;
        if (const auto c = resolve_reference(text.substr(amp + 1, semi - amp - 1))) {
            out.append(text.substr(copied, amp - copied));
            utf8::append(out, *c);
            copied = semi + 1;
            amp = semi;
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::string map_c1_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs need no repair: copy them whole.
        const std::size_t end = next_non_ascii(text, pos);
        out.append(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size()) copy_repaired(text, pos, out);
    }
    return out;
}

std::string map_c1_controls_owned(std::string&& text)
{
    if (next_non_ascii(text, 0) < text.size()) return map_c1_controls(text);
    return std::move(text);
}

std::string first_chars(std::string_view text, std::size_t n)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count) utf8::decode_next(text, pos);
    return std::string(text.substr(0, pos));
}

namespace {

// Where the element that a tag named `name` opens at `pos` ("<script ...>") ends, past
// its end tag, when it is a raw text element whose text is never shown (script,
// style); none for any other tag. An end tag never written ends it with the text.
std::optional<std::size_t> hidden_text_end(std::string_view text, std::size_t pos)
{
    for (const std::string_view name : {std::string_view("script"), std::string_view("style")}) {
        const std::size_t after = pos + 1 + name.size();
        if (after > text.size() || !utf8::equal_ignoring_ascii_case(text.substr(pos + 1, name.size()), name))
            continue;
        if (after < text.size() && text[after] != '>' && text[after] != '/' &&
            !is_ascii_whitespace(static_cast<unsigned char>(text[after])))
            continue;
        for (std::size_t close = text.find("</", after); close != std::string_view::npos;
             close = text.find("</", close + 2)) {
            if (!utf8::equal_ignoring_ascii_case(text.substr(close + 2, name.size()), name)) continue;
            const std::size_t gt = text.find('>', close + 2 + name.size());
            return gt == std::string_view::npos ? text.size() : gt + 1;
        }
        return text.size();
    }
    return std::nullopt;
}

// clean_text's folding: C1 repair and white space, and with `markup` the tags taken
// out (and the text of script and style elements with them).
std::string folded(std::string_view decoded, bool markup, bool& removed_tag)
{
    std::string out;
    out.reserve(decoded.size());
    bool at_break = true;  // the output is empty or ends with a space
    std::size_t pos = 0;
    // Works on bytes: "<", ">", the tag openers and ASCII white space are single bytes
    // that never occur inside a multi-byte sequence, and C1 repair never makes ASCII.
    while (pos < decoded.size()) {
        const auto b = static_cast<unsigned char>(decoded[pos]);
        if (b == '<' && markup) {
            const bool opens_tag =
                pos + 1 < decoded.size() &&
                (is_ascii_letter(decoded[pos + 1]) || decoded[pos + 1] == '/' || decoded[pos + 1] == '!');
            if (!opens_tag) {
                out.push_back('<');
                at_break = false;
                ++pos;
                continue;
            }
            const std::size_t close = decoded.find('>', pos + 1);
            if (close == std::string_view::npos) break;  // an unclosed tag ends the text
            pos = hidden_text_end(decoded, pos).value_or(close + 1);
            removed_tag = true;
            if (!at_break) out.push_back(' ');
            at_break = true;
        } else if (is_ascii_whitespace(b)) {
            if (!at_break) {
                out.push_back(' ');
                at_break = true;
            }
            ++pos;
        } else if (b < 0x80) {
            std::size_t end = pos + 1;
            while (end < decoded.size() && !kRunEnds[static_cast<unsigned char>(decoded[end])]) ++end;
            out.append(decoded.substr(pos, end - pos));
            at_break = false;
            pos = end;
        } else {
            const std::size_t mark = out.size();
            if (utf8::is_whitespace(copy_repaired(decoded, pos, out))) {
                out.resize(mark);
                if (!at_break) {
                    out.push_back(' ');
                    at_break = true;
                }
            } else {
                at_break = false;
            }
        }
    }
    // All white space became single spaces and none leads: only one trailing space
    // can be left to trim.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

std::string clean_text(std::string_view text)
{
    // decode_entities, without the copy when there is nothing to decode.
    std::string decoded_text;
    std::string_view decoded = text;
    if (text.find('&') != std::string_view::npos) {
        decoded_text = decode_entities(text);
        decoded = decoded_text;
    }
    bool removed_tag = false;
    std::string out = folded(decoded, true, removed_tag);
    if (removed_tag && out.find('&') != std::string::npos) return decode_entities(out);
    return out;
}

std::string clean_plain_text(std::string_view text)
{
    bool removed_tag = false;
    return folded(text, false, removed_tag);
}

void append_html_escaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            default:
                out.push_back(c);
        }
    }
}

std::string text_as_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        append_html_escaped(out, text.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        out.append("<br>\n");
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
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
