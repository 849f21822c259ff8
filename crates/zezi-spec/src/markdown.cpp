#include "zezi_spec/markdown.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <stdexcept>

// The dialect reads left to right; a span that never finds its closer is undone
// and only its first marker character becomes text. Undoing and re-reading is
// what makes a direct reading exponential on nested unmatched markers. This
// parser gets the same result in linear time from one observation: where a level
// goes next from a position (one character on, past an escape, or past a span
// that closes) depends only on the position and on whether the level is inside
// code, never on the level's own closer. So the positions a level visits form one
// chain per position, and "where does a level started here find its closer" is a
// table filled right to left. The text and runs are then written in one pass over
// the spans that do close.

namespace zezi_spec {

namespace {

using Index = std::uint32_t;
constexpr Index kNever = std::numeric_limits<Index>::max();

// Closers of levels outside code; a level inside code always closes with "`".
enum Closer : std::uint8_t { Strong, StrongUnderscore, Emphasis, EmphasisUnderscore, Strike, LinkText, kCloserCount };
constexpr std::array<std::string_view, kCloserCount> kClosers = {"**", "__", "*", "_", "~~", "]"};

struct Flags {
    bool bold = false;
    bool italic = false;
    bool monospace = false;
    bool strikethrough = false;
    bool styled() const { return bold || italic || monospace || strikethrough; }
};

bool is_ascii_punctuation(char c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// next[i]: the first position at or after i holding `c`, or kNever.
std::vector<Index> next_positions(std::string_view text, char c)
{
    std::vector<Index> next(text.size() + 1, kNever);
    for (std::size_t i = text.size(); i-- > 0;) next[i] = text[i] == c ? static_cast<Index>(i) : next[i + 1];
    return next;
}

// What a level outside code does at one position.
enum class Action : std::uint8_t { Char, Escape, Span, Link };

struct Span {
    Closer closer = Strong;  // for Action::Span outside code
    bool code = false;       // a "`" span
    Flags added;             // the style the span adds
    Index body = 0;          // where its content starts
    Index close = 0;         // where its closer stands
    Index link_target = 0, link_length = 0;  // Action::Link
};

class Parser {
public:
    explicit Parser(std::string_view input) : m_in(input), m_n(input.size())
    {
        // Positions are 32-bit to keep the tables small; a label is never 4 GiB.
        if (m_n >= kNever) throw std::length_error("markdown text too long");
        for (auto& table : m_found) table.assign(m_n + 1, kNever);
        m_found_code.assign(m_n + 1, kNever);
        m_next.assign(m_n + 1, static_cast<Index>(m_n));
        m_next_code.assign(m_n + 1, static_cast<Index>(m_n));
        m_actions.assign(m_n, Action::Char);
        m_spans.assign(m_n, Span{});
        m_next_bracket = next_positions(input, ']');
        m_next_paren = next_positions(input, ')');
        for (std::size_t x = m_n; x-- > 0;) fill(static_cast<Index>(x));
        m_out.reserve(m_n);
    }

    InlineMarkdown run()
    {
        write_level(0, static_cast<Index>(m_n), false, Flags{}, std::nullopt);
        return InlineMarkdown{std::move(m_out), std::move(m_runs)};
    }

private:
    using Link = std::optional<std::string_view>;

    bool at(Index x, std::string_view marker) const
    {
        return m_n - x >= marker.size() && std::equal(marker.begin(), marker.end(), m_in.begin() + x);
    }

    Index char_length(Index x) const
    {
        const auto lead = static_cast<unsigned char>(m_in[x]);
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        return static_cast<Index>(std::min(length, m_n - x));
    }

    bool escape_at(Index x) const { return m_in[x] == '\\' && x + 1 < m_n && is_ascii_punctuation(m_in[x + 1]); }

    // Where a level outside code, started at `body`, finds `closer`; kNever when it
    // reaches the end.
    Index found(Closer closer, Index body) const { return m_found[closer][body]; }

    // The tables at x, from those of later positions.
    void fill(Index x)
    {
        // Inside code: escapes and characters only.
        m_next_code[x] = escape_at(x) ? x + 2 : x + char_length(x);
        m_found_code[x] = at(x, "`") ? x : m_found_code[m_next_code[x]];

        // Outside code.
        Span& span = m_spans[x];
        Action action = Action::Char;
        Index next = x + char_length(x);
        const char c = m_in[x];
        const char after = x + 1 < m_n ? m_in[x + 1] : '\0';
        if (escape_at(x)) {
            action = Action::Escape;
            next = x + 2;
        } else if (c == '*' || c == '_' || c == '`' || (c == '~' && after == '~')) {
            if (c == '`') {
                span.code = true;
                span.added.monospace = true;
                span.body = x + 1;
                span.close = m_found_code[span.body];
            } else {
                const bool strong = after == c && c != '~';
                span.closer = c == '~' ? Strike : c == '*' ? (strong ? Strong : Emphasis)
                                                           : (strong ? StrongUnderscore : EmphasisUnderscore);
                (c == '~' ? span.added.strikethrough : strong ? span.added.bold : span.added.italic) = true;
                span.body = x + static_cast<Index>(kClosers[span.closer].size());
                span.close = span.body <= m_n ? found(span.closer, span.body) : kNever;
            }
            if (span.close != kNever) {
                action = Action::Span;
                next = span.close + static_cast<Index>(span.code ? 1 : kClosers[span.closer].size());
            }
        } else if (c == '[') {
            const Index bracket = m_next_bracket[x + 1];
            const bool shaped = bracket != kNever && bracket + 1 < m_n && m_in[bracket + 1] == '(';
            const Index paren = shaped ? m_next_paren[bracket + 2] : kNever;
            span.body = x + 1;
            span.close = paren != kNever ? found(LinkText, span.body) : kNever;
            // The link text must close at the bracket before the parenthesis: one
            // that closes later (past a code span or an escape holding that
            // bracket) would send the reader back over text it already wrote.
            if (span.close != kNever && span.close == bracket) {
                action = Action::Link;
                span.link_target = bracket + 2;
                span.link_length = paren - bracket - 2;
                next = paren + 1;
            }
        }
        m_actions[x] = action;
        m_next[x] = next;
        for (std::size_t t = 0; t < kCloserCount; ++t)
            m_found[t][x] = at(x, kClosers[t]) ? x : m_found[t][next];
    }

    StyledRun make_run(std::size_t start, std::size_t end, Flags flags, Link link) const
    {
        StyledRun run;
        if (link) {
            run.foreground = kLinkColor;
            run.link = std::string(*link);
            run.underline = true;
        }
        run.italic = flags.italic;
        run.monospace = flags.monospace;
        run.strikethrough = flags.strikethrough;
        if (flags.bold) run.weight = kBoldWeight;
        run.start = start;
        run.end = end;
        return run;
    }

    void close_segment(std::size_t& pending, Flags flags, Link link)
    {
        if (m_out.size() > pending && (flags.styled() || link)) m_runs.push_back(make_run(pending, m_out.size(), flags, link));
        pending = m_out.size();
    }

    // Writes a level that runs from x to `stop` (its closer, or the end).
    void write_level(Index x, Index stop, bool code, Flags flags, Link link)
    {
        std::size_t pending = m_out.size();
        while (x < stop) {
            if (code) {
                if (escape_at(x)) m_out += m_in[x + 1];
                else m_out.append(m_in.substr(x, char_length(x)));
                x = m_next_code[x];
                continue;
            }
            const Span& span = m_spans[x];
            switch (m_actions[x]) {
            case Action::Char: m_out.append(m_in.substr(x, char_length(x))); break;
            case Action::Escape: m_out += m_in[x + 1]; break;
            case Action::Span: {
                close_segment(pending, flags, link);
                Flags inner = flags;
                inner.bold |= span.added.bold;
                inner.italic |= span.added.italic;
                inner.monospace |= span.added.monospace;
                inner.strikethrough |= span.added.strikethrough;
                write_level(span.body, span.close, span.code, inner, link);
                pending = m_out.size();
                break;
            }
            case Action::Link: {
                close_segment(pending, flags, link);
                const Link target = link ? link : Link(m_in.substr(span.link_target, span.link_length));
                write_level(span.body, span.close, false, flags, target);
                pending = m_out.size();
                break;
            }
            }
            x = m_next[x];
        }
        close_segment(pending, flags, link);
    }

    std::string_view m_in;
    std::size_t m_n;
    std::array<std::vector<Index>, kCloserCount> m_found;
    std::vector<Index> m_found_code;
    std::vector<Index> m_next;
    std::vector<Index> m_next_code;
    std::vector<Action> m_actions;
    std::vector<Span> m_spans;
    std::vector<Index> m_next_bracket;
    std::vector<Index> m_next_paren;
    std::string m_out;
    std::vector<StyledRun> m_runs;
};

}  // namespace

InlineMarkdown parse_inline_markdown(std::string_view text) { return Parser(text).run(); }

}  // namespace zezi_spec
