/*
 * Turns Fluent source text into a list of entries plus a list of errors. One Parser moves a single
 * cursor, m_pos, through the source; run() splits off the entries, and the methods below it read
 * messages, patterns, placeables and expressions by calling each other. Patterns are read in two
 * stages: pattern() collects raw pieces, and finish_pattern() then works out the indentation,
 * which is known only after the last line. Methods that look past a line end save the cursor and
 * put it back when nothing there belongs to them, so the caller finds the line end unread.
 */
#include "zezi_fluent/parser.hpp"

// A hand-written recursive-descent parser. Each entry is parsed on its own; a syntax
// error unwinds to the entry's start (an internal exception, never leaving this file)
// and the parser skips to the next line that can begin an entry, so one bad line
// costs one entry and never the rest of the resource.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "zezi_base/utf8.hpp"

#include "ascii.hpp"

namespace zezi_fluent {
namespace {

using namespace ast;

// Thrown by fail() and caught in run(). The offset is the cursor position at that moment, which
// can lie after the text that caused the error, as with a missing value.
struct SyntaxError {
    std::size_t offset;
    std::string message;
};

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_id_char(char c)
{
    return is_alpha(c) || is_digit(c) || c == '_' || c == '-';
}


// A pattern piece before indentation is resolved: text, a placeable, or the start
// of a continuation line (the line ends before it and its indentation).
struct RawIndent {
    // Line ends since the previous content, blank lines included: 2 means one empty line in
    // between.
    std::size_t line_ends;
    // All leading spaces of the line, before the common part is removed.
    std::size_t indent;
};
using RawElement = std::variant<TextElement, Placeable, RawIndent>;

class Parser {
public:
    explicit Parser(std::string_view source) : m_src(source) {}

    // The cursor is at the start of a line whenever entry() is called. Spaces before an entry are
    // not skipped, so an indented " key = x" becomes junk.
    ParseResult run()
    {
        ParseResult result;
        skip_blank_block();
        while (!at_end()) {
            const std::size_t start = m_pos;
            try {
                result.resource.entries.push_back(entry());
            } catch (const SyntaxError& error) {
                result.errors.push_back(ParseError{error.offset, error.message});
                // Goes back to the entry's first byte, so that the junk holds everything read
                // before the error as well. skip_junk() always passes at least one character,
                // which keeps the loop moving.
                m_pos = start;
                skip_junk();
                result.resource.entries.emplace_back(Junk{std::string(m_src.substr(start, m_pos - start))});
            }
            skip_blank_block();
        }
        return result;
    }

private:
    std::string_view m_src;
    // Byte offset of the next unread character; it also serves as the offset in error messages.
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;  // nested placeables, bounded so that no input exhausts the stack

    static constexpr std::size_t max_depth = 64;

    // --- characters -----------------------------------------------------------
    bool at_end() const { return m_pos >= m_src.size(); }
    // Gives '\0' past the end, the same as for a real NUL byte in the source, so at_end() is
    // needed where the two must be told apart.
    char peek(std::size_t ahead = 0) const
    {
        return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : '\0';
    }
    // The end of input counts as a line end. A "\r" without a following "\n" does not and is read
    // as ordinary text.
    bool at_line_end(std::size_t at) const
    {
        if (at >= m_src.size()) return true;
        if (m_src[at] == '\n') return true;
        return m_src[at] == '\r' && at + 1 < m_src.size() && m_src[at + 1] == '\n';
    }
    bool at_line_end() const { return at_line_end(m_pos); }
    // Consumes one line end; false at the end of input or elsewhere.
    bool take_newline()
    {
        if (peek() == '\n') {
            ++m_pos;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return true;
        }
        return false;
    }
    [[noreturn]] void fail(std::string message) const { throw SyntaxError{m_pos, std::move(message)}; }
    void expect(char c)
    {
        if (peek() != c || at_end()) fail(std::string("expected \"") + c + "\"");
        ++m_pos;
    }
    // The last entry may end with the input instead of a line end.
    void expect_line_end()
    {
        if (at_end()) return;
        if (!take_newline()) fail("expected a line end");
    }
    std::size_t skip_blank_inline()
    {
        const std::size_t start = m_pos;
        while (peek() == ' ' && !at_end()) ++m_pos;
        return m_pos - start;
    }
    // blank ::= (blank_inline | line_end)+
    void skip_blank()
    {
        while (!at_end()) {
            if (peek() == ' ') {
                ++m_pos;
                continue;
            }
            if (!take_newline()) break;
        }
    }
    // blank_block ::= (blank_inline? line_end)+ ; returns the number of lines skipped.
    std::size_t skip_blank_block()
    {
        // Stops before the indentation of the first line with content, not after it, so the caller
        // can still see that the line is indented.
        std::size_t lines = 0;
        while (!at_end()) {
            std::size_t at = m_pos;
            while (at < m_src.size() && m_src[at] == ' ') ++at;
            if (at >= m_src.size()) {
                m_pos = at;
                break;
            }
            if (!at_line_end(at)) break;
            m_pos = at;
            take_newline();
            ++lines;
        }
        return lines;
    }
    // Junk runs to the start of the next line that begins with a letter, "-" or "#".
    void skip_junk()
    {
        while (!at_end()) {
            while (!at_end() && peek() != '\n') ++m_pos;
            if (at_end()) return;
            ++m_pos;
            const char c = peek();
            if (is_alpha(c) || c == '-' || c == '#') return;
        }
    }

    // --- entries ----------------------------------------------------------------
    Entry entry()
    {
        // Only the first character decides the kind of entry. Messages and terms leave their final
        // line end unread because attributes() has to look past it; comment() consumes its own.
        const char c = peek();
        if (c == '#') return comment();
        if (c == '-') {
            Term term = this->term();
            expect_line_end();
            return term;
        }
        if (is_alpha(c)) {
            Message message = this->message();
            expect_line_end();
            return message;
        }
        fail("expected an entry start");
    }

    Entry comment()
    {
        // Stays empty until the first line has been read. Since entry() calls this only at a "#",
        // it is set by the time the loop ends.
        std::optional<CommentLevel> level;
        std::string content;
        while (peek() == '#' && !at_end()) {
            std::size_t hashes = 0;
            while (peek(hashes) == '#' && m_pos + hashes < m_src.size()) ++hashes;
            if (hashes > 3) fail("a comment starts with at most three \"#\"");
            const CommentLevel line_level = hashes == 1   ? CommentLevel::Comment
                                            : hashes == 2 ? CommentLevel::Group
                                                          : CommentLevel::Resource;
            // A line with another number of "#" belongs to a new comment. The cursor has not moved
            // on that line, so the next entry() call reads it from its start.
            if (level && *level != line_level) break;
            m_pos += hashes;
            std::string line;
            if (!at_line_end()) {
                if (peek() != ' ') fail("expected a space after the comment sign");
                ++m_pos;
                const std::size_t text_start = m_pos;
                while (!at_line_end()) ++m_pos;
                line = std::string(m_src.substr(text_start, m_pos - text_start));
            }
            // Tests the level rather than the content, so that empty comment lines are kept: "#
            // a", "#", "# b" give "a", an empty line and "b".
            if (level) content += '\n';
            content += line;
            level = line_level;
            expect_line_end();
        }
        return Comment{*level, std::move(content)};
    }

    Message message()
    {
        Message message;
        message.id = identifier();
        skip_blank_inline();
        expect('=');
        // An empty value is allowed as long as attributes follow, so the check has to wait until
        // both have been read.
        message.value = pattern();
        message.attributes = attributes();
        if (!message.value && message.attributes.empty())
            fail("message \"" + message.id + "\" has neither a value nor attributes");
        return message;
    }

    Term term()
    {
        expect('-');
        Term term;
        term.id = identifier();
        skip_blank_inline();
        expect('=');
        auto value = pattern();
        // Unlike a message, a term needs a value even when it has attributes.
        if (!value) fail("term \"-" + term.id + "\" has no value");
        term.value = std::move(*value);
        term.attributes = attributes();
        return term;
    }

    // Reads any number of ".name = value" lines. Blank lines before an attribute are allowed, and
    // so is an attribute without indentation.
    std::vector<Attribute> attributes()
    {
        std::vector<Attribute> result;
        for (;;) {
            const std::size_t save = m_pos;
            if (!take_newline()) break;
            skip_blank();
            if (peek() != '.' || at_end()) {
                // The line end belongs to the entry, and expect_line_end() in entry() still needs
                // it.
                m_pos = save;
                break;
            }
            ++m_pos;
            Attribute attribute;
            attribute.id = identifier();
            skip_blank_inline();
            expect('=');
            auto value = pattern();
            if (!value) fail("attribute \"" + attribute.id + "\" has no value");
            attribute.value = std::move(*value);
            result.push_back(std::move(attribute));
        }
        return result;
    }

    // The first character must be a letter; digits, "_" and "-" may only follow.
    std::string identifier()
    {
        if (!is_alpha(peek()) || at_end()) fail("expected an identifier");
        const std::size_t start = m_pos;
        while (!at_end() && is_id_char(peek())) ++m_pos;
        return std::string(m_src.substr(start, m_pos - start));
    }

    // --- patterns ---------------------------------------------------------------
    // Whether a continuation line can start at `at` after `indent` spaces: an
    // indented text character or, at any indentation, a placeable.
    bool continues_at(std::size_t at, std::size_t indent) const
    {
        // Blank lines are handled by pattern() and do not count as a start.
        if (at >= m_src.size() || at_line_end(at)) return false;
        const char c = m_src[at];
        if (c == '{') return true;
        if (indent == 0) return false;
        // After indentation these characters mean something else: "." starts an attribute, "[" and
        // "*" start a variant, and "}" closes a placeable. Text beginning with one of them has to
        // be written as a string literal in a placeable.
        return c != '}' && c != '[' && c != '*' && c != '.';
    }

    // Reads the rest of a pattern from the current position: inline text on this
    // line, then any indented continuation lines. Stops before the line end that
    // ends it (or before "}"). Nothing there gives no pattern.
    std::optional<Pattern> pattern()
    {
        // Spaces between "=" or "]" and the value are not part of the value.
        skip_blank_inline();
        std::vector<RawElement> raw;
        for (;;) {
            if (at_end()) break;
            const char c = peek();
            if (c == '{') {
                raw.emplace_back(placeable());
                continue;
            }
            // Ends the pattern of a variant inside a select expression. At the top level the "}"
            // is left for expect_line_end(), which rejects it.
            if (c == '}') break;
            if (at_line_end()) {
                // Looks ahead over blank lines to find out whether the pattern goes on. If it does
                // not, the cursor returns here, and the blank lines do not become part of the
                // value.
                const std::size_t save = m_pos;
                std::size_t line_ends = 0;
                while (take_newline()) {
                    ++line_ends;
                    std::size_t at = m_pos;
                    while (at < m_src.size() && m_src[at] == ' ') ++at;
                    if (at_line_end(at) && at < m_src.size()) {
                        m_pos = at;
                        // The spaces of a blank line are dropped, so they cannot lower the common
                        // indentation.
                        continue;  // a blank line inside the block
                    }
                    if (continues_at(at, at - m_pos)) {
                        raw.emplace_back(RawIndent{line_ends, at - m_pos});
                        m_pos = at;
                        // Zero after this loop means that a continuation line was found. At least
                        // one line end was taken, because the end of input was ruled out above.
                        line_ends = 0;
                    }
                    break;
                }
                if (line_ends > 0) {
                    m_pos = save;
                    break;
                }
                continue;
            }
            const std::size_t start = m_pos;
            while (!at_end() && peek() != '{' && peek() != '}' && !at_line_end()) ++m_pos;
            raw.emplace_back(TextElement{std::string(m_src.substr(start, m_pos - start))});
        }
        // A value made only of spaces or blank lines also leaves this list empty.
        if (raw.empty()) return std::nullopt;
        return finish_pattern(std::move(raw));
    }

    // Removes the indentation common to all continuation lines, drops the line ends
    // before a pattern that starts on the next line, trims the trailing spaces of
    // the last line and joins neighbouring text.
    static Pattern finish_pattern(std::vector<RawElement> raw)
    {
        // Text on the same line as "=" has no RawIndent and does not count. Lines indented by 4
        // and 6 spaces give 4; a placeable at column zero gives 0, and then nothing is removed.
        std::size_t common = std::numeric_limits<std::size_t>::max();
        for (const auto& element : raw)
            if (const auto* indent = std::get_if<RawIndent>(&element))
                common = std::min(common, indent->indent);

        Pattern pattern;
        // Joins text across lines, so that neighbouring text always forms one element. The
        // resolver depends on the element count for its plain-text shortcut and for isolation.
        auto append_text = [&](std::string text) {
            if (!pattern.elements.empty())
                if (auto* last = std::get_if<TextElement>(&pattern.elements.back())) {
                    last->value += text;
                    return;
                }
            pattern.elements.emplace_back(TextElement{std::move(text)});
        };
        for (std::size_t i = 0; i < raw.size(); ++i) {
            auto& element = raw[i];
            if (auto* indent = std::get_if<RawIndent>(&element)) {
                // A RawIndent at index 0 means the value starts on the next line, and the line
                // ends before it are dropped. With lines indented by 4 and 6 and one empty line
                // between them, the first piece adds nothing and the second adds two line ends and
                // 6 - 4 = 2 spaces.
                std::string text(i == 0 ? 0 : indent->line_ends, '\n');
                text.append(indent->indent - common, ' ');
                if (!text.empty()) append_text(std::move(text));
            } else if (auto* text = std::get_if<TextElement>(&element)) {
                append_text(std::move(text->value));
            } else {
                pattern.elements.emplace_back(std::move(std::get<Placeable>(element)));
            }
        }
        if (!pattern.elements.empty())
            if (auto* last = std::get_if<TextElement>(&pattern.elements.back())) {
                // Only the last element is trimmed; spaces before a placeable stay. In "{$x}  "
                // the text after the placeable becomes empty and is removed, which leaves a
                // pattern of one element.
                const auto end = last->value.find_last_not_of(' ');
                last->value.erase(end == std::string::npos ? 0 : end + 1);
                if (last->value.empty()) pattern.elements.pop_back();
            }
        return pattern;
    }

    // inline_placeable ::= "{" blank? (SelectExpression | InlineExpression) blank? "}"
    Placeable placeable()
    {
        expect('{');
        if (++m_depth > max_depth) fail("placeables nested too deeply");
        struct Leave {
            std::size_t& depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        skip_blank();
        // Whether this is a selector or the whole content is known only once "->" has been looked
        // for.
        Expression selector = inline_expression();
        skip_blank();
        if (peek() == '-' && peek(1) == '>') {
            check_selector(selector);
            m_pos += 2;
            skip_blank_inline();
            SelectExpression select;
            select.selector = std::make_unique<Expression>(std::move(selector));
            select.variants = variants();
            skip_blank();
            expect('}');
            return Placeable{std::make_unique<Expression>(Expression{std::move(select)})};
        }
        // A term attribute is private to the localisation, so "{-brand.gender}" cannot be shown,
        // only selected on.
        if (const auto* term = std::get_if<TermReference>(&selector.value); term && term->attribute)
            fail("term attributes can only be used as selectors");
        expect('}');
        return Placeable{std::make_unique<Expression>(std::move(selector))};
    }

    // Rejects the forms whose text is meant for display. Literals, variables, function calls and
    // term attributes remain usable as selectors.
    void check_selector(const Expression& selector) const
    {
        if (std::holds_alternative<MessageReference>(selector.value))
            fail("a message reference cannot be used as a selector");
        if (const auto* term = std::get_if<TermReference>(&selector.value); term && !term->attribute)
            fail("a term value cannot be used as a selector");
        if (std::holds_alternative<Placeable>(selector.value))
            fail("a placeable cannot be used as a selector");
    }

    // Each variant must begin on a new line. pattern() stops before lines starting with "[" or
    // "*", which is how one variant's value ends and the next begins.
    std::vector<Variant> variants()
    {
        std::vector<Variant> result;
        bool has_default = false;
        for (;;) {
            const std::size_t save = m_pos;
            if (!take_newline()) break;
            skip_blank();
            bool is_default = false;
            if (peek() == '*' && !at_end()) {
                is_default = true;
                ++m_pos;
            }
            if (peek() != '[' || at_end()) {
                if (is_default) fail("expected a variant key");
                // Probably the closing "}" is next; the line end is given back so that the check
                // at the end of this method can see it.
                m_pos = save;
                break;
            }
            // Together with the check after the loop this ensures exactly one default, which the
            // resolver uses when nothing matches.
            if (is_default && has_default) fail("a select expression has more than one default variant");
            has_default = has_default || is_default;
            ++m_pos;
            skip_blank();
            Variant variant;
            // An identifier cannot start with "-" or a digit, so one character is enough to tell
            // the two kinds of key apart.
            if (peek() == '-' || is_digit(peek()))
                variant.key = number_literal();
            else
                variant.key = identifier();
            skip_blank();
            expect(']');
            auto value = pattern();
            if (!value) fail("a variant has no value");
            variant.value = std::make_unique<Pattern>(std::move(*value));
            variant.is_default = is_default;
            result.push_back(std::move(variant));
        }
        if (result.empty()) fail("a select expression has no variants");
        if (!has_default) fail("a select expression has no default variant");
        // A pattern also stops at "}", so "[one] a }" on one line gets this far and is rejected
        // here; the closing brace must be on a later line.
        if (!at_line_end()) fail("expected a line end after the variants");
        return result;
    }

    // --- expressions ------------------------------------------------------------
    Expression inline_expression()
    {
        const char c = peek();
        if (at_end()) fail("expected an expression");
        if (c == '"') return Expression{string_literal()};
        // Has to come before the term case: "-1" is a number, while "-brand" is a term.
        if (is_digit(c) || (c == '-' && is_digit(peek(1)))) return Expression{number_literal()};
        if (c == '{') return Expression{placeable()};
        if (c == '$') {
            ++m_pos;
            return Expression{VariableReference{identifier()}};
        }
        if (c == '-') {
            ++m_pos;
            TermReference term;
            term.id = identifier();
            term.attribute = attribute_accessor();
            // Blanks are allowed before "(", but when no call follows they are handed back unread.
            const std::size_t save = m_pos;
            skip_blank();
            if (peek() == '(' && !at_end())
                term.arguments = call_arguments();
            else
                m_pos = save;
            return Expression{std::move(term)};
        }
        if (is_alpha(c)) {
            std::string id = identifier();
            const std::size_t save = m_pos;
            skip_blank();
            if (peek() == '(' && !at_end()) {
                // The name is checked only after "(" has been seen, as the same identifier without
                // a call is a valid message reference.
                if (!is_function_name(id)) fail("invalid function name \"" + id + "\"");
                return Expression{FunctionReference{std::move(id), call_arguments()}};
            }
            // The attribute dot must follow the name directly. Without going back, "msg .attr"
            // would be read as an attribute reference.
            m_pos = save;
            return Expression{MessageReference{std::move(id), attribute_accessor()}};
        }
        fail("expected an expression");
    }

    // Function names are stricter than identifiers: upper-case letters, digits, "_" and "-",
    // beginning with a letter. "NUMBER" passes, "Number" does not.
    static bool is_function_name(std::string_view id)
    {
        if (id.empty() || !(id[0] >= 'A' && id[0] <= 'Z')) return false;
        return std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
        });
    }

    std::optional<std::string> attribute_accessor()
    {
        if (peek() != '.' || at_end()) return std::nullopt;
        ++m_pos;
        return identifier();
    }

    CallArguments call_arguments()
    {
        expect('(');
        skip_blank();
        CallArguments arguments;
        // At the end of input the loop is still entered, and inline_expression() then reports the
        // missing text. A comma before ")" is accepted, because the condition is tested again
        // after it.
        while (peek() != ')' || at_end()) {
            Expression argument = inline_expression();
            skip_blank();
            if (peek() == ':' && !at_end()) {
                // An argument name is first read as a message reference and reinterpreted once ":"
                // follows, so "msg.attr: 1" and "$x: 1" are refused here.
                auto* name = std::get_if<MessageReference>(&argument.value);
                if (!name || name->attribute) fail("a named argument needs a plain name");
                ++m_pos;
                skip_blank();
                NamedArgument named;
                named.name = name->id;
                for (const auto& other : arguments.named)
                    if (other.name == named.name) fail("named argument \"" + named.name + "\" given twice");
                // Named values are restricted to literals, which lets the resolver convert them
                // without evaluating an expression.
                if (peek() == '"')
                    named.value = string_literal();
                else if (is_digit(peek()) || peek() == '-')
                    named.value = number_literal();
                else
                    fail("a named argument takes a string or number literal");
                arguments.named.push_back(std::move(named));
            } else {
                if (!arguments.named.empty()) fail("positional arguments must come before named ones");
                arguments.positional.push_back(std::move(argument));
            }
            skip_blank();
            if (peek() == ',' && !at_end()) {
                ++m_pos;
                skip_blank();
                continue;
            }
            if (peek() != ')' || at_end()) fail("expected \",\" or \")\"");
        }
        ++m_pos;
        return arguments;
    }

    StringLiteral string_literal()
    {
        expect('"');
        std::string value;
        for (;;) {
            // Covers the end of input too, so the loop cannot run past it; a literal never spans
            // lines.
            if (at_line_end()) fail("unterminated string literal");
            const char c = peek();
            if (c == '"') {
                ++m_pos;
                return StringLiteral{std::move(value)};
            }
            if (c != '\\') {
                value += c;
                ++m_pos;
                continue;
            }
            const char escaped = peek(1);
            if (escaped == '"' || escaped == '\\') {
                value += escaped;
                m_pos += 2;
            } else if (escaped == 'u' || escaped == 'U') {
                const std::size_t digits = escaped == 'u' ? 4 : 6;
                m_pos += 2;
                std::uint32_t cp = 0;
                for (std::size_t i = 0; i < digits; ++i) {
                    const char h = peek();
                    if (!is_hex(h) || at_end()) fail("invalid unicode escape");
                    cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++m_pos;
                }
                zezi::append_utf8(value, cp);
            } else {
                fail("unknown escape sequence");
            }
        }
    }

    NumberLiteral number_literal()
    {
        const std::size_t start = m_pos;
        if (peek() == '-') ++m_pos;
        if (!is_digit(peek()) || at_end()) fail("expected a number");
        while (!at_end() && is_digit(peek())) ++m_pos;
        if (peek() == '.' && !at_end()) {
            ++m_pos;
            if (!is_digit(peek()) || at_end()) fail("expected digits after \".\"");
            while (!at_end() && is_digit(peek())) ++m_pos;
        }
        // Keeps the text as written instead of a converted number, since the resolver derives the
        // visible fraction digits from it: "1.50" must not turn into 1.5.
        return NumberLiteral{std::string(m_src.substr(start, m_pos - start))};
    }
};

}  // namespace

ParseResult parse_resource(std::string_view source)
{
    // A new Parser for each call, so no cursor or depth carries over from one source to the next.
    return Parser(source).run();
}

}  // namespace zezi_fluent
