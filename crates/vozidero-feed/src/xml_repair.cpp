#include "xml_repair.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <memory>
#include <utility>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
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

// The predefined entity whose name and ";" `text` starts with: their length (0 for none)
// and its character.
struct Predefined {
    std::size_t length = 0;
    std::uint32_t character = 0;
};

Predefined predefined_at(std::string_view text)
{
    auto is = [&](std::string_view name, char character) {
        return text.substr(0, name.size()) == name ? Predefined{name.size(), static_cast<std::uint32_t>(character)}
                                                   : Predefined{};
    };
    if (text.empty()) return {};
    switch (text[0]) {
        case 'l':
            return is("lt;", '<');
        case 'g':
            return is("gt;", '>');
        case 'a':
            return text.size() > 1 && text[1] == 'm' ? is("amp;", '&') : is("apos;", '\'');
        case 'q':
            return is("quot;", '"');
        default:
            return {};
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
    std::uint32_t codepoint = 0;  // Kept and Html: the character it stands for
};

Reference reference_at(std::string_view text, std::size_t pos)
{
    // The predefined entities first, without a look at the name's characters: they
    // are most of the references in a feed.
    if (const Predefined predefined = predefined_at(text.substr(pos + 1)); predefined.length)
        return {Reference::Kept, pos + 1 + predefined.length, predefined.character};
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
            // Past the last character it is none, however many digits follow.
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
            ++i;
        }
        if (i == digits || at(i) != ';' || !is_xml_char(value)) return {};
        return {Reference::Kept, i + 1, value};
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

std::size_t find_or_end(std::string_view text, std::string_view what, std::size_t from)
{
    const std::size_t at = text.find(what, from);
    return at == std::string_view::npos ? text.size() : at + what.size();
}

// Past the ">" that ends the tag at `lt`, quoted attribute values read over. (A loop of
// its own: find_first_of looks each byte up in the set.)
std::size_t tag_end(std::string_view text, std::size_t lt)
{
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '>') return i + 1;
        if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) return text.size();
            i = close;
        }
    }
    return text.size();
}

// The declaration at `lt` (a DOCTYPE with its internal subset), quoted strings and
// comments read over.
struct Declaration {
    std::size_t subset = std::string_view::npos;      // the "[" that opens its internal subset
    std::size_t subset_end = std::string_view::npos;  // the "]" that closes it
    std::size_t end = 0;                              // past its ">"
};

Declaration declaration_at(std::string_view text, std::size_t lt)
{
    Declaration declaration;
    std::size_t depth = 0;
    std::size_t i = lt + 2;
    while (true) {
        i = text.find_first_of("\"'[]<>", i);
        if (i == std::string_view::npos) {
            declaration.end = text.size();
            return declaration;
        }
        switch (text[i]) {
            case '"':
            case '\'': {
                const std::size_t close = text.find(text[i], i + 1);
                if (close == std::string_view::npos) {
                    declaration.end = text.size();
                    return declaration;
                }
                i = close + 1;
                break;
            }
            case '[':
                if (depth++ == 0 && declaration.subset == std::string_view::npos) declaration.subset = i;
                ++i;
                break;
            case ']':
                if (depth > 0 && --depth == 0 && declaration.subset_end == std::string_view::npos)
                    declaration.subset_end = i;
                ++i;
                break;
            case '<':
                i = text.substr(i).starts_with("<!--") ? find_or_end(text, "-->", i + 4) : i + 1;
                break;
            default:  // '>'
                if (depth == 0) {
                    declaration.end = i + 1;
                    return declaration;
                }
                ++i;
                break;
        }
    }
}

// The internal subset of the document's DOCTYPE, from its "[" to its "]", if it has one.
std::optional<Declaration> internal_subset(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t lt = text.find_first_not_of(" \t\r\n", i);
        if (lt == std::string_view::npos || text[lt] != '<') return std::nullopt;
        const std::string_view rest = text.substr(lt);
        if (rest.starts_with("<?")) {
            i = find_or_end(text, "?>", lt + 2);
        } else if (rest.starts_with("<!--")) {
            i = find_or_end(text, "-->", lt + 4);
        } else if (rest.starts_with("<!DOCTYPE")) {
            const Declaration declaration = declaration_at(text, lt);
            if (declaration.subset_end == std::string_view::npos) return std::nullopt;
            return declaration;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// The walk's pieces that a Repairer keeps between its pieces of text.
namespace walk {

// What a stretch of the document is: text, a tag or a declaration (whose references
// the parser reads), or a comment, CDATA section or processing instruction (whose
// references it does not).
enum class Place { Text, Tag, Literal };

struct Span {
    Place place = Place::Text;
    std::size_t end = 0;
};

// The markup that starts at the "<" at `lt`.
Span markup_at(std::string_view text, std::size_t lt)
{
    // Most markup is a start or end tag.
    if (lt + 1 < text.size() && text[lt + 1] != '!' && text[lt + 1] != '?') return {Place::Tag, tag_end(text, lt)};
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) return {Place::Literal, find_or_end(text, "-->", lt + 4)};
    if (rest.starts_with("<![CDATA[")) return {Place::Literal, find_or_end(text, "]]>", lt + 9)};
    if (rest.starts_with("<?")) return {Place::Literal, find_or_end(text, "?>", lt + 2)};
    if (rest.starts_with("<!")) return {Place::Tag, declaration_at(text, lt).end};
    return {Place::Tag, tag_end(text, lt)};
}

// Tells what positions, asked in increasing order, lie in: one forward walk over the
// markup however many positions are asked.
class Places {
public:
    explicit Places(std::string_view text) : m_text(text) {}

    Span at(std::size_t pos)
    {
        while (pos >= m_span.end) {
            const std::size_t start = m_span.end;
            if (m_text[start] == '<') {
                m_span = markup_at(m_text, start);
            } else {
                const std::size_t lt = m_text.find('<', start);
                m_span = {Place::Text, lt == std::string_view::npos ? m_text.size() : lt};
            }
        }
        return m_span;
    }

private:
    std::string_view m_text;
    Span m_span;
};

// The text with replacements, piece by piece: a piece without any is a view of the
// text, one with some is built.
class Writer {
public:
    explicit Writer(std::string_view text) : m_text(text) {}

    void replace(std::size_t from, std::size_t to, std::string_view with)
    {
        open(from).append(with);
        m_copied = to;
    }

    // The piece being built with the text up to `from` in it, for what stands for the
    // text from `from` on; `skip` then says how far that is.
    std::string& open(std::size_t from)
    {
        m_built = true;
        m_changed = true;
        m_out.append(m_text.substr(m_copied, from - m_copied));
        m_copied = from;
        return m_out;
    }
    void skip(std::size_t to) { m_copied = to; }

    // The piece up to `end`; the next starts there.
    std::string_view piece(std::size_t end)
    {
        if (!std::exchange(m_built, false)) {
            const std::string_view view = m_text.substr(m_copied, end - m_copied);
            m_copied = end;
            return view;
        }
        m_out.append(m_text.substr(m_copied, end - m_copied));
        m_copied = end;
        m_last = std::move(m_out);
        m_out.clear();
        return m_last;
    }

    bool changed() const { return m_changed; }

private:
    std::string_view m_text;
    std::string m_out;   // the piece being built
    std::string m_last;  // the last piece built, which the caller reads
    std::size_t m_copied = 0;
    bool m_built = false;
    bool m_changed = false;
};

}  // namespace walk

namespace {

using namespace walk;

// What plain_run stops at, besides "&".
enum Stops : unsigned {
    kBracket = 1,  // "]"
    kBytes = 2,    // a control character other than tab, line feed and carriage return, or beyond ASCII
};

bool stops_at(unsigned char c, unsigned stops)
{
    if (c == '&') return true;
    if ((stops & kBracket) && c == ']') return true;
    return (stops & kBytes) && (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'));
}

// How many bytes from `pos` on need no look. Sixteen at a time where the processor can.
std::size_t plain_run(std::string_view text, std::size_t pos, unsigned stops)
{
    std::size_t i = pos;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (i + 16 <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        __m128i look = _mm_cmpeq_epi8(bytes, amp);
        if (stops & kBracket) look = _mm_or_si128(look, _mm_cmpeq_epi8(bytes, bracket));
        if (stops & kBytes) {
            // Signed: below 0x20, or 0x80 and beyond.
            const __m128i low = _mm_cmplt_epi8(bytes, space);
            const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(bytes, tab),
                                              _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
            look = _mm_or_si128(look, _mm_andnot_si128(line, low));
        }
        if (const int mask = _mm_movemask_epi8(look); mask != 0)
            return i - pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    while (i < text.size() && !stops_at(static_cast<unsigned char>(text[i]), stops)) ++i;
    return i - pos;
}

// The byte at `pos`, one plain_run stopped at for kBytes: where what it begins ends, and
// what stands for it if it is not kept.
struct ByteFix {
    std::size_t end = 0;
    std::optional<std::string_view> with;
};

ByteFix fix_byte(std::string_view text, std::size_t pos)
{
    if (static_cast<unsigned char>(text[pos]) < 0x80) return {pos + 1, ""};  // a control character
    std::size_t next = pos;
    const char32_t value = utf8::decode_next(text, next);
    // A malformed sequence gives U+FFFD one byte on; the character itself takes three.
    if ((value == 0xFFFD && next == pos + 1) || value == 0xFFFE || value == 0xFFFF) return {next, kReplacement};
    return {next, std::nullopt};
}

// Writes the text from the stray "&" at `from` to `to` as a CDATA section: its
// references as their characters, a stray "&" as itself, a "]]>" split across two
// sections. Carriage returns written as references stay references outside it, as the
// parser would otherwise read them as line feeds.
void write_cdata(Writer& writer, std::string_view text, std::size_t from, std::size_t to, bool check_bytes)
{
    std::string& out = writer.open(from);
    out.append("<![CDATA[");
    const std::string_view run = text.substr(0, to);
    const unsigned stops = kBracket | (check_bytes ? unsigned{kBytes} : 0U);
    std::size_t copied = from;  // the run up to here is in `out`
    auto put = [&](std::size_t at, std::size_t past, std::string_view with) {
        out.append(run.substr(copied, at - copied));
        out.append(with);
        copied = past;
    };
    std::size_t i = from;
    while (i < to) {
        i += plain_run(run, i, stops);
        if (i >= to) break;
        const char c = run[i];
        if (c == '&') {
            // Most are stray: a reference begins with "#" or a name, so of a run of "&"
            // only the last may begin one.
            const auto next = i + 1 < to ? static_cast<unsigned char>(run[i + 1]) : 0;
            if (next == '&') {
                i = std::min(run.find_first_not_of('&', i), to) - 1;
                continue;
            }
            const Reference ref = next == '#' || is_name_start(next) ? reference_at(run, i) : Reference{};
            if (ref.kind != Reference::Kept && ref.kind != Reference::Html) {
                ++i;
            } else if (ref.codepoint == '\r') {
                put(i, ref.end, "]]>&#13;<![CDATA[");
                i = ref.end;
            } else {
                std::string character;
                utf8::append(character, ref.codepoint);
                put(i, ref.end, character);
                i = ref.end;
            }
        } else if (c == ']') {
            if (run.substr(i).starts_with("]]>")) {
                put(i, i + 3, "]]]]><![CDATA[>");
                i += 3;
            } else {
                ++i;
            }
        } else {
            const ByteFix fix = fix_byte(run, i);
            if (fix.with) put(i, fix.end, *fix.with);
            i = fix.end;
        }
    }
    out.append(run.substr(copied, to - copied));
    out.append("]]>");
    writer.skip(to);
}

std::string numeric_reference(std::uint32_t codepoint)
{
    std::array<char, 16> number{'&', '#'};
    char* end = std::to_chars(number.data() + 2, number.data() + number.size() - 1, codepoint).ptr;
    *end++ = ';';
    return std::string(number.data(), end);
}

std::string_view name_at(std::string_view text, std::size_t pos)
{
    std::size_t i = pos;
    while (i < text.size() && is_name_char(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(pos, i - pos);
}

bool iequals_ascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// The HTML elements that have no content, which HTML writes without an end tag (but
// `link`, which a feed's own element of that name has).
bool is_void_html(std::string_view name)
{
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",    "col",    "embed", "hr", "img",
                                                 "input", "meta", "param", "source", "track", "wbr"};
    if (name.size() < 2 || name.size() > 6) return false;
    return std::ranges::any_of(kVoid, [&](std::string_view known) { return iequals_ascii(name, known); });
}

// A tag, found by the walk of match_end_tags.
struct Tag {
    enum Kind { Start, Empty, End, None } kind = None;
    std::string_view name;
    std::size_t start = 0;  // its "<"
    std::size_t end = 0;    // past its ">"
};

// The next start or end tag from `pos`, past text, comments, CDATA sections,
// processing instructions and declarations.
Tag next_tag(std::string_view text, std::size_t pos)
{
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) return {};
        const Span span = markup_at(text, lt);
        pos = span.end;
        if (span.place == Place::Literal || lt + 1 >= text.size()) continue;
        const auto next = static_cast<unsigned char>(text[lt + 1]);
        if (next == '/') return {Tag::End, name_at(text, lt + 2), lt, span.end};
        if (!is_name_start(next)) continue;
        const bool empty = span.end >= lt + 3 && text[span.end - 1] == '>' && text[span.end - 2] == '/';
        return {empty ? Tag::Empty : Tag::Start, name_at(text, lt + 1), lt, span.end};
    }
}

}  // namespace

struct Repairer::State {
    State(std::string_view text, Bytes bytes)
        : text(text), check_bytes(bytes == Bytes::Utf8), writer(text), places(text)
    {
    }

    std::string_view text;
    bool check_bytes;
    Writer writer;
    Places places;
    std::size_t next = 0;  // where the walk goes on
};

Repairer::Repairer(std::string_view text, Bytes bytes) : m_state(std::make_unique<State>(text, bytes))
{
    if (const auto subset = internal_subset(text)) {
        // Its declarations go, their lines kept: no entity is ever declared, and the names
        // read as every undeclared name is.
        const std::string_view declarations = text.substr(subset->subset + 1, subset->subset_end - subset->subset - 1);
        m_state->writer.replace(subset->subset + 1, subset->subset_end,
                                std::string(static_cast<std::size_t>(std::ranges::count(declarations, '\n')), '\n'));
        m_state->next = subset->subset_end;
    }
}

Repairer::~Repairer() = default;

bool Repairer::repaired() const
{
    return m_state->writer.changed();
}

std::string_view Repairer::next(std::size_t until)
{
    State& state = *m_state;
    const std::string_view text = state.text;
    const std::string_view window = text.substr(0, std::max(until, state.next));
    const unsigned stops = state.check_bytes ? unsigned{kBytes} : 0U;
    Writer& writer = state.writer;
    std::size_t i = state.next;
    while (i < window.size()) {
        // Most of a feed needs no look.
        i += plain_run(window, i, stops);
        if (i >= window.size()) break;
        if (text[i] != '&') {
            const ByteFix fix = fix_byte(text, i);
            if (fix.with) writer.replace(i, fix.end, *fix.with);
            i = fix.end;
            continue;
        }
        const Reference ref = reference_at(text, i);
        if (ref.kind == Reference::Kept) {
            i = ref.end;
            continue;
        }
        const Span span = state.places.at(i);
        if (span.place == Place::Literal) {
            ++i;
        } else if (ref.kind == Reference::Html) {
            writer.replace(i, ref.end, numeric_reference(ref.codepoint));
            i = ref.end;
        } else if (span.place == Place::Tag) {
            writer.replace(i, i + 1, "&amp;");
            ++i;
        } else {
            write_cdata(writer, text, i, span.end, state.check_bytes);
            i = span.end;
        }
    }
    state.next = std::max(i, window.size());
    return writer.piece(state.next);
}

std::optional<std::string> repair(std::string_view text, Bytes bytes)
{
    Repairer repairer(text, bytes);
    const std::string_view whole = repairer.next(text.size());
    if (!repairer.repaired()) return std::nullopt;
    return std::string(whole);
}

namespace {

struct Edit {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string with;
};

// The text with the edits made, which are in the order of their positions but for
// insertions that one search put after later ones.
std::string apply_edits(std::string_view text, std::vector<Edit>& edits, std::size_t reserve)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
    std::string out;
    out.reserve(reserve);
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(copied, edit.from - copied));
        out.append(edit.with);
        copied = edit.to;
    }
    out.append(text.substr(copied));
    return out;
}

std::string_view local_part(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An RSS item or an Atom entry, whatever its prefix.
bool is_entry_name(std::string_view name)
{
    const std::string_view local = local_part(name);
    return local == "item" || local == "entry";
}

// The elements whose children are the entries.
bool holds_entries(std::string_view name)
{
    const std::string_view local = local_part(name);
    return local == "channel" || local == "feed" || local == "RDF";
}

constexpr std::size_t kNowhere = std::string_view::npos;

// The fields of an item or entry that the reader reads, by their local names.
bool is_entry_field(std::string_view local)
{
    static constexpr std::string_view kFields[] = {
        "author",  "content",  "created", "creator",   "date",      "description", "encoded", "guid",
        "id",      "issued",   "link",    "modified",  "pubDate",   "published",   "summary", "title",
        "updated",
    };
    return std::ranges::find(kFields, local) != std::end(kFields);
}

// An element named `name` with `depth` elements around it holds the entries: the Atom
// feed or the RDF document element, or a channel inside the document element.
bool holds_entries_at(std::string_view name, std::size_t depth)
{
    const std::string_view local = local_part(name);
    return depth == 0 ? local == "feed" || local == "RDF" : depth == 1 && local == "channel";
}

// The name of the entries of the holder named `holder`: in its namespace, but for
// RDF's, whose items are in RSS's.
std::string entry_name(std::string_view holder)
{
    const std::string_view local = local_part(holder);
    if (local == "RDF") return "item";
    return fmt::format("{}{}", holder.substr(0, holder.size() - local.size()), local == "feed" ? "entry" : "item");
}

// What the whole document says of its tags, read in one walk before the mend's: where
// each start tag's own end tag is, where items and entries start, and where the
// elements that hold them end. The mend asks it rather than reading ahead from each
// stray, so that a stray in every item costs what one item does.
class Index {
public:
    explicit Index(std::string_view text)
    {
        // The starts of each name not yet ended, innermost last.
        std::unordered_map<std::string_view, std::vector<std::uint32_t>> unended;
        std::string_view root;
        for (Tag tag = next_tag(text, 0); tag.kind != Tag::None; tag = next_tag(text, tag.end)) {
            const auto at = static_cast<std::uint32_t>(tag.start);
            if (tag.kind == Tag::End) {
                if (const auto found = unended.find(tag.name); found != unended.end() && !found->second.empty()) {
                    m_own_ends[found->second.back()] = at;
                    found->second.pop_back();
                }
                if (holds_entries(tag.name) || tag.name == root) m_ends[tag.name].at.push_back(at);
                continue;
            }
            if (root.empty()) root = tag.name;
            if (is_entry_name(tag.name)) {
                m_any_starts[tag.name].at.push_back(at);
                // Only those inside no element of their name start the next entry: an
                // `<entry>` inside an entry (two in one gd:entryLink) does not.
                const auto found = unended.find(tag.name);
                if (found == unended.end() || found->second.empty()) m_starts[tag.name].at.push_back(at);
            }
            if (tag.kind == Tag::Start) {
                unended[tag.name].push_back(static_cast<std::uint32_t>(m_own_ends.size()));
                m_own_ends.push_back(kNone);
            }
        }
    }

    // The "<" of the own end tag of the `k`-th start tag of the document: the first end
    // tag of its name after it that no later start of the name takes first; kNowhere
    // when there is none.
    std::size_t own_end(std::size_t k) const { return m_own_ends[k] == kNone ? kNowhere : m_own_ends[k]; }
    // The "<" of the first start tag named `name`, an item's or entry's, after `pos`,
    // of those inside no unended element of that name. (The positions asked of a name
    // grow as the mend's walk goes on, so each answer is found in the steps the walk
    // took since the last.)
    std::size_t start_after(std::string_view name, std::size_t pos) { return after(m_starts, name, pos); }
    // The same of every start tag of the name.
    std::size_t any_start_after(std::string_view name, std::size_t pos) { return after(m_any_starts, name, pos); }
    // The "<" of the last start tag named `name`, or 0.
    std::size_t last_start(std::string_view name) const
    {
        const auto found = m_any_starts.find(name);
        return found == m_any_starts.end() ? 0 : found->second.at.back();
    }
    // The same of the end tags of the elements that hold entries and of the document
    // element.
    std::size_t end_after(std::string_view name, std::size_t pos) { return after(m_ends, name, pos); }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Positions {
        std::vector<std::uint32_t> at;
        std::size_t next = 0;  // the first that may lie after the positions asked
    };
    using ByName = std::unordered_map<std::string_view, Positions>;

    static std::size_t after(ByName& by_name, std::string_view name, std::size_t pos)
    {
        const auto found = by_name.find(name);
        if (found == by_name.end()) return kNowhere;
        Positions& positions = found->second;
        if (positions.next > 0 && positions.at[positions.next - 1] > pos) {
            // Asked of a place before the last one asked.
            positions.next = static_cast<std::size_t>(
                std::upper_bound(positions.at.begin(), positions.at.end(), pos) - positions.at.begin());
        }
        while (positions.next < positions.at.size() && positions.at[positions.next] <= pos) ++positions.next;
        return positions.next < positions.at.size() ? positions.at[positions.next] : kNowhere;
    }

    std::vector<std::uint32_t> m_own_ends;
    ByName m_starts;
    ByName m_any_starts;
    ByName m_ends;
};

}  // namespace

std::optional<std::string> match_end_tags(std::string_view text, std::size_t* deepest)
{
    // Beyond this many open elements the parser refuses the document anyway.
    constexpr std::size_t kMaxOpen = 1 << 16;
    // The index holds positions in 32 bits; the reader never reads a document that large.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    Index index(text);
    struct Open {
        std::string_view name;
        std::size_t tag_end = 0;         // past the ">" of its start tag
        std::size_t own_end = kNowhere;  // the "<" of its own end tag in the document
        bool holds_elements = false;     // an element other than HTML's empty ones started inside it
        bool holder = false;             // it holds entries: the feed, the RDF root or a channel
        bool entry = false;              // an item or entry, a child of a holder
    };
    std::vector<Open> open;
    std::size_t starts = 0;  // start tags read
    // How many of each name are open; a name stays once seen, so that an element costs
    // no allocation.
    std::unordered_map<std::string_view, std::size_t> open_names;
    auto is_open = [&](std::string_view name) {
        const auto found = open_names.find(name);
        return found != open_names.end() && found->second > 0;
    };
    std::vector<Edit> edits;
    auto push = [&](const Tag& tag) {
        const bool holder = holds_entries_at(tag.name, open.size());
        const bool entry = !open.empty() && open.back().holder && is_entry_name(tag.name);
        open.push_back({tag.name, tag.end, index.own_end(starts++), false, holder, entry});
        ++open_names[tag.name];
    };
    auto pop = [&] {
        --open_names[open.back().name];
        open.pop_back();
    };
    // The innermost open element that holds entries (they are the first two at most),
    // and the entry open in it.
    auto holder_at = [&]() -> std::optional<std::size_t> {
        if (open.size() > 1 && open[1].holder) return 1;
        if (!open.empty() && open[0].holder) return 0;
        return std::nullopt;
    };
    auto entry_at = [&]() -> std::optional<std::size_t> {
        const auto holder = holder_at();
        if (holder && open.size() > *holder + 1 && open[*holder + 1].entry) return *holder + 1;
        return std::nullopt;
    };
    auto own_end = [&](std::size_t k, std::size_t pos) {
        return open[k].own_end != kNowhere && open[k].own_end > pos ? open[k].own_end : kNowhere;
    };
    // Where the document says the entry open at `pos` ends: its own end tag, the start of
    // the next one or the end of the element holding it, whichever comes first. Outside
    // an entry: the next entry's start or the holder's end; outside a holder, the
    // document element's end.
    auto entry_end = [&](std::size_t pos) {
        const auto holder = holder_at();
        if (!holder) return own_end(0, pos);
        const auto entry = entry_at();
        const std::string entries = entry ? std::string(open[*entry].name) : entry_name(open[*holder].name);
        // The holder's end tags with entries after them are strays.
        std::size_t end = index.end_after(open[*holder].name, std::max(pos, index.last_start(entries)));
        end = std::min(end, index.start_after(entries, pos));
        return entry ? std::min(end, own_end(*entry, pos)) : end;
    };
    // The `k`-th open element was left open at `pos`: its own end tag does not come
    // before its parent's or its entry's end. (The end of the document element and of
    // the holder is the entry's, whose strays they may be.)
    auto left_open = [&](std::size_t k, std::size_t pos) {
        const std::size_t end = own_end(k, pos);
        if (end == kNowhere) return true;
        std::size_t limit = entry_end(pos);
        if (k > 1 && !open[k - 1].holder) limit = std::min(limit, own_end(k - 1, pos));
        return end > limit;
    };
    // An HTML element without content left open becomes an empty one.
    auto empty_void = [&] {
        edits.push_back({open.back().tag_end - 1, open.back().tag_end - 1, "/"});
        pop();
    };
    // Closes the open elements but the first `keep`, their end tags written at `at`.
    auto close_to = [&](std::size_t keep, std::size_t at) {
        std::string ends;
        while (open.size() > keep) {
            if (is_void_html(open.back().name)) {
                empty_void();
            } else {
                ends += fmt::format("</{}>", open.back().name);
                pop();
            }
        }
        if (!ends.empty()) edits.push_back({at, at, std::move(ends)});
    };
    // How many open elements enclose the innermost open `name` (which is open).
    auto enclosing = [&](std::string_view name) {
        std::size_t k = open.size() - 1;
        while (open[k].name != name) --k;
        return k;
    };
    // How many open elements the start tag of an item or entry leaves open: of an item
    // or entry of its name left open, the ones around it; else those up to the element
    // holding the entries, when its fields were left open. Only such a start inside
    // the holder's child ends something, and only where both the entry and its parent
    // were left open: where the entry's own end tag comes before the next entry, or its
    // parent's before the entry's end, it is an element of the entry like any other (an
    // `<entry>` in XHTML content or in gd:entryLink).
    auto kept_by_entry_start = [&](const Tag& tag) -> std::optional<std::size_t> {
        const auto holder = holder_at();
        if (!holder || open.back().holder || !is_entry_name(tag.name)) return std::nullopt;
        const auto entry = entry_at();
        if (entry ? tag.name != open[*entry].name : tag.name != entry_name(open[*holder].name)) return std::nullopt;
        if (entry && !left_open(*entry, tag.start)) return std::nullopt;
        if (!left_open(open.size() - 1, tag.start)) return std::nullopt;
        return entry ? *entry : *holder + 1;
    };
    // How many open elements a field of the open entry leaves open when it starts: the
    // ones left open above the entry end before it (`<foo><bar>text</baz>` before the
    // item's `<link>`), where nothing in the document closes them before the entry's end.
    auto kept_by_field_start = [&](const Tag& tag) -> std::optional<std::size_t> {
        const auto entry = entry_at();
        if (!entry || *entry + 1 == open.size() || !is_entry_field(local_part(tag.name))) return std::nullopt;
        std::size_t keep = open.size();
        while (keep > *entry + 1 && left_open(keep - 1, tag.start)) --keep;
        if (keep == open.size()) return std::nullopt;
        return keep;
    };
    // The end tag `tag` of the `k`-th open element, the document element or one that
    // holds the entries, stands inside it with more entries after it (`<title>
    // </channel>` in an item): it is a stray, which closes nothing.
    auto ends_too_early = [&](std::size_t k, const Tag& tag) {
        const auto holder = holder_at();
        if (!holder || (k > 0 && !open[k].holder)) return false;
        const auto entry = entry_at();
        return index.any_start_after(entry ? std::string(open[*entry].name) : entry_name(open[*holder].name),
                                     tag.start) != kNowhere;
    };
    // The end tag `tag` of the entry, the `k`-th open element, stands where the element
    // open inside it has its own end tag still to come before the next entry
    // (`<ext:item></item>1</ext:item>`): it is a stray, which closes nothing.
    auto ends_entry_too_early = [&](std::size_t k, const Tag& tag) {
        if (!open[k].entry) return false;
        const std::size_t inner_end = own_end(open.size() - 1, tag.start);
        const auto holder = holder_at();
        const std::size_t entry_end = std::min(
            index.start_after(open[k].name, tag.start),
            index.end_after(open[*holder].name, std::max<std::size_t>(tag.start, index.last_start(open[k].name))));
        return inner_end != kNowhere && inner_end < entry_end;
    };
    // Reads the end tag `tag`: where the walk goes on.
    auto close = [&](const Tag& tag) -> std::size_t {
        while (!open.empty()) {
            if (open.back().name == tag.name) {
                pop();
                return tag.end;
            }
            if (is_void_html(open.back().name)) {
                empty_void();
                continue;
            }
            if (is_open(tag.name) && !ends_too_early(enclosing(tag.name), tag) &&
                !ends_entry_too_early(enclosing(tag.name), tag)) {
                // It closes an enclosing element: the ones left open inside it end here.
                close_to(enclosing(tag.name) + 1, tag.start);
                pop();
                return tag.end;
            }
            // A stray end tag, with the ones right after it that name no open element
            // either (`text</p></div>`).
            std::size_t run_end = tag.end;
            Tag after = next_tag(text, tag.end);
            while (after.kind == Tag::End && after.name != open.back().name && !is_open(after.name)) {
                run_end = after.end;
                after = next_tag(text, after.end);
            }
            // Where a field of text ends without its own end tag (a misspelt
            // `</langauge>`), it is that one's; anywhere else it goes. Its own end tag
            // before its parent's or its entry's end (`text</p><p>more</p>
            // </description>`) says it is not there.
            const Open& field = open.back();
            const bool container = open.size() == 1 || field.holder || field.entry;
            const bool own = !field.holds_elements && !container && left_open(open.size() - 1, tag.start);
            if (own) {
                edits.push_back({tag.start, tag.end, fmt::format("</{}>", field.name)});
                pop();
                return tag.end;
            }
            edits.push_back({tag.start, run_end, {}});
            return run_end;
        }
        return tag.end;
    };
    bool rooted = false;     // the document element has started
    bool past_root = false;  // and ended
    for (Tag tag = next_tag(text, 0); tag.kind != Tag::None;) {
        std::size_t next = tag.end;
        if (past_root) {
            // A stray end tag after the document element goes; anything else there is
            // left to the parser, which refuses it.
            if (tag.kind == Tag::End) edits.push_back({tag.start, tag.end, {}});
            tag = next_tag(text, next);
            continue;
        }
        if (tag.kind == Tag::Start || tag.kind == Tag::Empty) {
            // An item or entry left open, and any field left open before it, end where
            // the next one starts; elements left open in an entry, where its next field
            // starts.
            if (const auto keep = kept_by_entry_start(tag)) {
                close_to(*keep, tag.start);
            } else if (const auto kept = kept_by_field_start(tag)) {
                close_to(*kept, tag.start);
            }
            if (!open.empty() && !is_void_html(tag.name)) open.back().holds_elements = true;
        }
        if (tag.kind == Tag::Start) {
            if (open.size() == kMaxOpen) {
                if (deepest) *deepest = kMaxOpen;
                return std::nullopt;
            }
            push(tag);
            if (deepest) *deepest = std::max(*deepest, open.size());
        } else if (tag.kind == Tag::End) {
            next = close(tag);
        }
        rooted = rooted || tag.kind != Tag::End;
        past_root = rooted && open.empty();
        tag = next_tag(text, next);
    }
    if (edits.empty()) return std::nullopt;
    return apply_edits(text, edits, text.size() + text.size() / 16);
}

std::optional<Cut> cut_deep_entries(std::string_view text, std::size_t max_depth)
{
    struct Open {
        std::string_view name;
        std::size_t start = 0;  // its "<"
        bool holder = false;    // it holds entries
    };
    std::vector<Open> open;
    // The open items and entries (the children of a holder), by their place in `open`.
    std::vector<std::size_t> entries;
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t cutting = kNone;  // the place of the entry being cut
    std::vector<Edit> edits;
    std::size_t cut = 0;
    std::size_t within = 0;  // items and entries begun inside the one being cut
    for (Tag tag = next_tag(text, 0); tag.kind != Tag::None; tag = next_tag(text, tag.end)) {
        if (tag.kind == Tag::Start || tag.kind == Tag::Empty) {
            if (cutting != kNone && is_entry_name(tag.name)) ++within;
            if (open.size() >= max_depth && cutting == kNone) {
                // Too deep for the parser: the innermost entry holding it goes whole.
                if (entries.empty()) return std::nullopt;
                cutting = entries.back();
            }
            if (tag.kind == Tag::Empty) continue;
            if (!open.empty() && open.back().holder && is_entry_name(tag.name)) entries.push_back(open.size());
            open.push_back({tag.name, tag.start, holds_entries_at(tag.name, open.size())});
            continue;
        }
        // The end tags match their elements by now, but past the document element.
        if (tag.kind != Tag::End || open.empty() || open.back().name != tag.name) continue;
        if (!entries.empty() && entries.back() == open.size() - 1) {
            entries.pop_back();
            if (cutting == open.size() - 1) {
                edits.push_back({open.back().start, tag.end, {}});
                ++cut;
                cutting = kNone;
                within = 0;
            }
        }
        open.pop_back();
    }
    if (cutting != kNone) {
        // Never closed: it goes to the end, which the reading takes for a cut
        // document, and so do the entries after it.
        edits.push_back({open[cutting].start, text.size(), {}});
        ++cut;
    } else {
        within = 0;
    }
    if (edits.empty()) return std::nullopt;
    return Cut{apply_edits(text, edits, text.size()), cut, within};
}

}  // namespace vozidero_feed::xml_repair
