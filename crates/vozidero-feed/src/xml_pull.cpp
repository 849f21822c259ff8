/*
 * Splits a text into markup events in one forward pass, and offers helpers that take names,
 * attributes and escaped text apart. Each Reader::next call goes on from m_pos and reports one
 * event, whose views point into the caller's text, so that text must outlive them. The attribute
 * part of a start or empty tag comes raw: attributes() splits it, and unescape() resolves a value
 * or a text when the caller wants it. m_depth counts the open elements, which bounds the nesting
 * and catches an end tag with nothing to close, but element names are not remembered.
 */
#include "xml_pull.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "utf8.hpp"

namespace vozidero_feed::xml_pull {

namespace {

// Deeper documents are refused, which keeps the outline tree (and everything that
// walks it recursively) shallow.
constexpr std::size_t kMaxDepth = 256;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Line number (from 1) of a byte offset, for error messages.
std::size_t line_of(std::string_view text, std::size_t pos)
{
    // Counts the line feeds before the offset, a scan from the start of the text that is made only
    // when an error is reported.
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

}  // namespace

// Splits at the last colon: "a:b:c" gives "c", and a name without a colon comes back whole.
std::string_view local_name(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns false only for a syntax error, with `error` set. The end of the input is a successful
// Eof event, given again on each later call.
bool Reader::next(Event& event, std::string& error)
{
    // Clears the views of the previous event, since each kind sets only its own fields.
    event = Event{};
    while (true) {
        if (m_pos >= m_text.size()) {
            event.kind = EventKind::Eof;
            return true;
        }
        if (m_text[m_pos] != '<') {
            std::size_t end = m_text.find('<', m_pos);
            if (end == std::string_view::npos) end = m_text.size();
            const std::string_view raw = m_text.substr(m_pos, end - m_pos);
            m_pos = end;
            const std::string_view trimmed = utf8::trim_ascii(raw);
            // Blank text between tags is no event; this is the one case in which the loop goes
            // round again.
            if (trimmed.empty()) continue;
            event.kind = EventKind::Text;
            event.text = trimmed;
            return true;
        }
        // Kept because m_pos moves on before some of the checks; an error then names the line
        // where the markup began.
        const std::size_t start = m_pos;
        const std::string_view rest = m_text.substr(m_pos);
        auto fail = [&](std::string_view what) {
            error = fmt::format("{} (line {})", what, line_of(m_text, start));
            return false;
        };
        // The caller first moves m_pos past the opening mark, so that its characters cannot serve
        // as the end: in "<!-->" the search starts at ">" and finds no "-->".
        auto skip_past = [&](std::string_view terminator, std::string_view what) {
            const std::size_t end = m_text.find(terminator, m_pos);
            if (end == std::string_view::npos) return fail(what);
            m_pos = end + terminator.size();
            event.kind = EventKind::Other;
            return true;
        };
        if (rest.starts_with("<!--")) {
            m_pos += 4;
            return skip_past("-->", "unexpected end of input inside a comment");
        }
        // This test and the comment's must come before the one for "<!", which both also match.
        // The section is reported as Other, without its text.
        if (rest.starts_with("<![CDATA[")) {
            m_pos += 9;
            return skip_past("]]>", "unexpected end of input inside a CDATA section");
        }
        if (rest.starts_with("<?")) {
            m_pos += 2;
            return skip_past("?>", "unexpected end of input inside a processing instruction");
        }
        if (rest.starts_with("<!")) {
            // A document type declaration, with any internal subset in brackets; its
            // declarations are skipped, never used.
            std::size_t depth = 0;
            // Inside quotes, brackets and ">" do not count. In <!DOCTYPE a [<!ENTITY b "]>">]> the
            // quoted "]>" is passed over, the entity's own ">" stands at depth 1, and the last ">"
            // ends the declaration.
            char quote = 0;
            for (std::size_t i = m_pos + 2; i < m_text.size(); ++i) {
                const char c = m_text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    if (depth > 0) --depth;
                } else if (c == '>' && depth == 0) {
                    m_pos = i + 1;
                    event.kind = EventKind::Other;
                    return true;
                }
            }
            return fail("unexpected end of input inside a declaration");
        }
        const bool closing = rest.starts_with("</");
        std::size_t i = m_pos + (closing ? 2 : 1);
        const std::size_t name_start = i;
        while (i < m_text.size() && !is_space(m_text[i]) && m_text[i] != '>' && m_text[i] != '/') ++i;
        const std::string_view name = m_text.substr(name_start, i - name_start);
        // Reached by "<>", "</>" and a "<" followed by white space.
        if (name.empty()) return fail("a tag without a name");
        // The tag ends at the first ">" outside quotes.
        char quote = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t j = i; j < m_text.size(); ++j) {
            const char c = m_text[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                close = j;
                break;
            }
        }
        if (close == std::string_view::npos) {
            // An unterminated quote: the tag ends at its first ">" after all, and the
            // attribute reader stops at the quote.
            close = m_text.find('>', i);
        }
        if (close == std::string_view::npos)
            return fail(fmt::format("unexpected end of input inside the tag <{}>", name));
        m_pos = close + 1;
        if (closing) {
            // Checked before the decrement, as m_depth is unsigned and would wrap around. The name
            // is not compared: any end tag closes the innermost element.
            if (m_depth == 0) return fail(fmt::format("the end tag </{}> closes no element", name));
            --m_depth;
            event.kind = EventKind::End;
            event.name = name;
            return true;
        }
        std::string_view attrs = m_text.substr(i, close - i);
        // The name stops at "/", so for "<br/>" the rest is "/", which marks the element as empty
        // and is taken off.
        if (!attrs.empty() && attrs.back() == '/') {
            attrs.remove_suffix(1);
            event.kind = EventKind::Empty;
        } else {
            // With 256 elements open, one more start tag is refused; an empty element is still
            // accepted, since it adds no level.
            if (m_depth == kMaxDepth)
                return fail(fmt::format("elements nested deeper than {} levels", kMaxDepth));
            event.kind = EventKind::Start;
            ++m_depth;
        }
        event.name = name;
        event.attributes = attrs;
        return true;
    }
}

// One pass, whose output is not read again: "&amp;lt;" becomes "&lt;", not "<".
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    // Enough for the whole result, since each reference is longer than the UTF-8 it turns into.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        const std::size_t semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        if (name == "amp") {
            out.push_back('&');
        } else if (name == "lt") {
            out.push_back('<');
        } else if (name == "gt") {
            out.push_back('>');
        } else if (name == "quot") {
            out.push_back('"');
        } else if (name == "apos") {
            out.push_back('\'');
        } else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // Eight digits at most keep the value within 32 bits, even for eight hexadecimal "F"s,
            // so the sum below cannot overflow.
            if (digits.empty() || digits.size() > 8) return std::nullopt;
            std::uint32_t value = 0;
            for (const char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0) return std::nullopt;
                // For "&#x41;" the value goes from 4 to 4 * 16 + 1 = 65, the letter "A".
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            }
            // Zero, surrogates and values past the last Unicode code point make the whole text
            // fail, as an unknown entity does.
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
            utf8::append(out, value);
        } else {
            return std::nullopt;
        }
        pos = semi + 1;
    }
    return out;
}

// Names and values are views into `raw`, which must outlive the result. What was read before a
// malformed attribute is still returned.
std::vector<Attribute> attributes(std::string_view raw)
{
    std::vector<Attribute> out;
    std::unordered_set<std::string_view> seen;
    std::size_t pos = 0;
    auto skip_space = [&] {
        while (pos < raw.size() && is_space(raw[pos])) ++pos;
    };
    while (true) {
        skip_space();
        if (pos >= raw.size()) break;
        const std::size_t name_start = pos;
        while (pos < raw.size() && !is_space(raw[pos]) && raw[pos] != '=') ++pos;
        const std::string_view name = raw.substr(name_start, pos - name_start);
        if (name.empty()) break;
        skip_space();
        // In `a b="1"` the name "a" is followed by "b" instead of "=", so the list ends there and
        // "b" is not read.
        if (pos >= raw.size() || raw[pos] != '=') break;  // no equals sign
        ++pos;
        skip_space();
        if (pos >= raw.size()) break;  // no value
        const char quote = raw[pos];
        // The skipped name is not entered in `seen`, so a later quoted attribute of that name
        // still counts: `a=1 a="2"` gives "2".
        if (quote != '"' && quote != '\'') {
            // An unquoted value: skip it and go on with the next attribute.
            while (pos < raw.size() && !is_space(raw[pos])) ++pos;
            continue;
        }
        // Only the same kind of quote ends the value, so the other kind may stand inside it.
        const std::size_t end = raw.find(quote, pos + 1);
        if (end == std::string_view::npos) break;  // unterminated quote
        const std::string_view value = raw.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        // A set of the names seen, so that a tag of many attributes stays linear.
        if (seen.insert(name).second) out.push_back(Attribute{name, value});
    }
    return out;
}

}  // namespace vozidero_feed::xml_pull
