#include "xml_repair.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <libxml/HTMLparser.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.hpp"

namespace vozidero_feed::xml_repair {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(unsigned char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// XML name characters, with every non-ASCII byte taken as one (libxml2 checks them).
bool is_name_start(unsigned char c)
{
    return is_ascii_letter(c) || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c)
{
    return is_name_start(c) || is_digit(c) || c == '.' || c == '-';
}

// A character XML allows (the Char production).
bool is_xml_char(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the predefined entity's name and ";" that `text` starts with, or 0.
std::size_t predefined_length(std::string_view text)
{
    auto is = [&](std::string_view name) { return text.substr(0, name.size()) == name; };
    if (text.empty()) return 0;
    switch (text[0]) {
        case 'l':
            return is("lt;") ? 3 : 0;
        case 'g':
            return is("gt;") ? 3 : 0;
        case 'a':
            return is("amp;") ? 4 : is("apos;") ? 5 : 0;
        case 'q':
            return is("quot;") ? 5 : 0;
        default:
            return 0;
    }
}

// The HTML 4 entities, from libxml2's table. Its lookup by name walks the whole table;
// the lookup by value stops at the value (the table is in value order), so walking
// the values up to the last one reads the table once.
const std::unordered_map<std::string_view, std::uint32_t>& html_entities()
{
    static const std::unordered_map<std::string_view, std::uint32_t> table = [] {
        std::unordered_map<std::string_view, std::uint32_t> names;
        constexpr unsigned kLast = 0x2666;  // the last value, the diamond suit
        for (unsigned value = 0; value <= kLast; ++value) {
            if (const htmlEntityDesc* entity = htmlEntityValueLookup(value))
                names.emplace(entity->name, entity->value);
        }
        return names;
    }();
    return table;
}

// What the reference that starts at the "&" at `pos` is.
struct Reference {
    enum Kind { None, Kept, Html, Unknown } kind = None;
    std::size_t end = 0;          // past the ";"
    std::uint32_t codepoint = 0;  // Html
};

Reference reference_at(std::string_view text, std::size_t pos)
{
    // The predefined entities first, without a look at the name's characters: they
    // are most of the references in a feed.
    if (const std::size_t length = predefined_length(text.substr(pos + 1)))
        return {Reference::Kept, pos + 1 + length, 0};
    std::size_t i = pos + 1;
    auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    if (at(i) == '#') {
        ++i;
        const bool hex = at(i) == 'x';
        if (hex) ++i;
        const std::size_t digits = i;
        std::uint32_t value = 0;
        while (hex ? is_hex_digit(at(i)) : is_digit(at(i))) {
            const unsigned char c = at(i);
            const std::uint32_t d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
            ++i;
        }
        if (i == digits || at(i) != ';' || !is_xml_char(value)) return {};
        return {Reference::Kept, i + 1, 0};
    }
    if (!is_name_start(at(i))) return {};
    const std::size_t name_start = i;
    while (is_name_char(at(i))) ++i;
    if (at(i) != ';') return {};
    const std::string_view name = text.substr(name_start, i - name_start);
    if (const auto html = html_entities().find(name); html != html_entities().end())
        return {Reference::Html, i + 1, html->second};
    return {Reference::Unknown, i + 1, 0};
}

// The next "<" from `pos` that is followed by "!" or "?" (what may open a comment, a
// CDATA section or a processing instruction), past the tags between, sixteen bytes at
// a time where the processor can.
std::size_t find_open(std::string_view text, std::size_t pos)
{
    std::size_t i = pos;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i bang = _mm_set1_epi8('!');
    const __m128i question = _mm_set1_epi8('?');
    while (i + 17 <= text.size()) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
        const __m128i opens =
            _mm_and_si128(_mm_cmpeq_epi8(here, lt),
                          _mm_or_si128(_mm_cmpeq_epi8(next, bang), _mm_cmpeq_epi8(next, question)));
        const int mask = _mm_movemask_epi8(opens);
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i + 1 < text.size()) {
        if (text[i] == '<' && (text[i + 1] == '!' || text[i + 1] == '?')) return i;
        ++i;
    }
    return std::string_view::npos;
}

// Tells whether positions, asked in increasing order, lie inside a comment, a CDATA
// section or a processing instruction: one forward walk over the markup however many
// positions are asked.
class Sections {
public:
    explicit Sections(std::string_view text) : m_text(text) {}

    bool inside(std::size_t pos)
    {
        while (true) {
            if (pos < m_section_end) return pos >= m_section_start;
            // The next "<!" or "<?" is looked for once, however many positions come
            // before it.
            if (!m_next_known) {
                m_next = find_open(m_text, m_scan);
                m_next_known = true;
            }
            if (m_next == std::string_view::npos || m_next >= pos) return false;
            const std::size_t lt = m_next;
            m_next_known = false;
            const std::string_view rest = m_text.substr(lt);
            std::string_view terminator;
            std::size_t open = 0;
            if (rest.starts_with("<!--")) {
                terminator = "-->", open = 4;
            } else if (rest.starts_with("<![CDATA[")) {
                terminator = "]]>", open = 9;
            } else if (rest.starts_with("<?")) {
                terminator = "?>", open = 2;
            } else {
                m_scan = lt + 1;
                continue;
            }
            const std::size_t end = m_text.find(terminator, lt + open);
            m_section_start = lt;
            m_section_end = end == std::string_view::npos ? m_text.size() : end + terminator.size();
            m_scan = m_section_end;
        }
    }

private:
    std::string_view m_text;
    std::size_t m_scan = 0;  // where the search for the next "<!" or "<?" starts
    std::size_t m_next = 0;  // the next one from m_scan, once m_next_known
    bool m_next_known = false;
    std::size_t m_section_start = 0;  // the last section found
    std::size_t m_section_end = 0;
};

// A copy of the text with replacements, made from the first replacement on.
class Writer {
public:
    explicit Writer(std::string_view text) : m_text(text) {}

    void replace(std::size_t from, std::size_t to, std::string_view with)
    {
        if (!m_out) {
            m_out.emplace();
            m_out->reserve(m_text.size() + m_text.size() / 8 + 16);
        }
        m_out->append(m_text.substr(m_copied, from - m_copied));
        m_out->append(with);
        m_copied = to;
    }

    std::optional<std::string> finish()
    {
        if (m_out) m_out->append(m_text.substr(m_copied));
        return std::move(m_out);
    }

private:
    std::string_view m_text;
    std::optional<std::string> m_out;
    std::size_t m_copied = 0;
};

// How many bytes from `pos` on need no look: neither "&" nor, when `high` is set,
// beyond ASCII. Sixteen at a time where the processor can.
std::size_t plain_run(std::string_view text, std::size_t pos, bool high)
{
    std::size_t i = pos;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    while (i + 16 <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const int look =
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, amp)) | (high ? _mm_movemask_epi8(bytes) : 0);
        if (look != 0)
            return i - pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(look)));
        i += 16;
    }
#endif
    while (i < text.size() && text[i] != '&' && !(high && static_cast<unsigned char>(text[i]) >= 0x80)) ++i;
    return i - pos;
}

bool iequals_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// The encoding an encoding name gives.
Encoding encoding_named(std::string_view name)
{
    if (iequals_ascii(name, "utf-8") || iequals_ascii(name, "utf8")) return Encoding::Utf8;
    if (name.size() >= 3 && (iequals_ascii(name.substr(0, 3), "ucs") ||
                             (name.size() >= 6 && iequals_ascii(name.substr(0, 6), "utf-16")) ||
                             (name.size() >= 6 && iequals_ascii(name.substr(0, 6), "utf-32"))))
        return Encoding::Other;
    return Encoding::AsciiCompatible;
}

}  // namespace

Encoding encoding_of(std::string_view bytes, std::string_view transport)
{
    if (!transport.empty()) return encoding_named(utf8::trim_ascii(transport));
    if (bytes.starts_with("\xEF\xBB\xBF")) return Encoding::Utf8;
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE") ||
        bytes.starts_with(std::string_view("\0<", 2)) || bytes.starts_with(std::string_view("<\0", 2)) ||
        bytes.starts_with(std::string_view("\0\0", 2)))
        return Encoding::Other;
    if (!bytes.starts_with("<?xml")) return Encoding::Utf8;
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return Encoding::Utf8;
    std::size_t i = declaration.find_first_of("\"'", key);
    if (i == std::string_view::npos) return Encoding::Utf8;
    const std::size_t end = declaration.find(declaration[i], i + 1);
    if (end == std::string_view::npos) return Encoding::Utf8;
    return encoding_named(utf8::trim_ascii(declaration.substr(i + 1, end - i - 1)));
}

std::optional<std::string> repair(std::string_view text, Encoding encoding)
{
    if (encoding == Encoding::Other) return std::nullopt;
    const bool check_utf8 = encoding == Encoding::Utf8;
    Writer writer(text);
    Sections sections(text);
    std::size_t i = 0;
    while (i < text.size()) {
        // Most of a feed is neither "&" nor beyond ASCII.
        i += plain_run(text, i, check_utf8);
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '&') {
            const Reference ref = reference_at(text, i);
            switch (ref.kind) {
                case Reference::Kept:
                    i = ref.end;
                    break;
                case Reference::Html:
                    if (!sections.inside(i)) {
                        std::array<char, 16> number{'&', '#'};
                        char* end =
                            std::to_chars(number.data() + 2, number.data() + number.size() - 1, ref.codepoint)
                                .ptr;
                        *end++ = ';';
                        writer.replace(i, ref.end, std::string_view(number.data(), end - number.data()));
                    }
                    i = ref.end;
                    break;
                case Reference::Unknown:
                case Reference::None:
                    if (!sections.inside(i)) writer.replace(i, i + 1, "&amp;");
                    ++i;
                    break;
            }
        } else if (c >= 0x80 && check_utf8) {
            std::size_t next = i;
            const char32_t value = utf8::decode_next(text, next);
            // A malformed sequence gives U+FFFD one byte on; the character itself
            // takes three.
            if (value == 0xFFFD && next == i + 1) writer.replace(i, next, kReplacement);
            i = next;
        } else {
            ++i;
        }
    }
    return writer.finish();
}

}  // namespace vozidero_feed::xml_repair
