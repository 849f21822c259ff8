#pragma once
// The straightforward backtracking reading of the markdown dialect (a failed span
// is undone and its marker becomes text; a link's text must close at the bracket
// before its parenthesis), kept as the reference that the linear-time parser is
// checked against. Failed tries are remembered so that the
// reference itself stays usable on long random inputs.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zezi_spec/markdown.hpp"

namespace zezi_spec::reference {

using zezi_spec::InlineMarkdown;
using zezi_spec::kBoldWeight;
using zezi_spec::kLinkColor;
using zezi_spec::StyledRun;


struct Flags {
    bool bold = false;
    bool italic = false;
    bool monospace = false;
    bool strikethrough = false;
    bool styled() const { return bold || italic || monospace || strikethrough; }
};

inline bool is_ascii_punctuation(char c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Terminators in a small numbering, for the memory of failed tries.
constexpr std::string_view kTerminators[] = {"**", "__", "*", "_", "`", "~~", "]"};
constexpr std::size_t kTerminatorCount = std::size(kTerminators);

inline std::size_t terminator_id(std::string_view terminator)
{
    std::size_t i = 0;
    while (i < kTerminatorCount && kTerminators[i] != terminator) ++i;
    return i;
}

// next[i]: the first position at or after i holding `c`, or npos.
inline std::vector<std::size_t> next_positions(std::string_view text, char c)
{
    std::vector<std::size_t> next(text.size() + 1, std::string_view::npos);
    for (std::size_t i = text.size(); i-- > 0;) next[i] = text[i] == c ? i : next[i + 1];
    return next;
}

class Parser {
public:
    explicit Parser(std::string_view input)
        : m_in(input), m_next_bracket(next_positions(input, ']')), m_next_paren(next_positions(input, ')'))
    {
        m_out.reserve(input.size());
        for (std::size_t t = 0; t < kTerminatorCount; ++t) m_last[t] = input.rfind(kTerminators[t]);
    }

    InlineMarkdown run()
    {
        level(Flags{}, std::nullopt, {});
        return InlineMarkdown{std::move(m_out), std::move(m_runs)};
    }

private:
    using Link = std::optional<std::string_view>;

    bool at(std::string_view marker) const { return m_in.substr(m_cursor).starts_with(marker); }

    // Appends the character at the cursor, a whole UTF-8 sequence.
    void append_char()
    {
        const auto lead = static_cast<unsigned char>(m_in[m_cursor]);
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        length = std::min(length, m_in.size() - m_cursor);
        m_out.append(m_in.substr(m_cursor, length));
        m_cursor += length;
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

    // Parses one level; true when its terminator closed it.
    bool level(Flags flags, Link link, std::string_view terminator)
    {
        std::size_t pending = m_out.size();
        bool matched = false;
        while (m_cursor < m_in.size()) {
            if (!terminator.empty() && at(terminator)) {
                m_cursor += terminator.size();
                matched = true;
                break;
            }
            const char c = m_in[m_cursor];
            const char next = m_cursor + 1 < m_in.size() ? m_in[m_cursor + 1] : '\0';
            if (c == '\\' && is_ascii_punctuation(next)) {
                m_out += next;
                m_cursor += 2;
                continue;
            }
            if (flags.monospace) {
                append_char();
                continue;
            }
            bool taken = false;
            if (c == '*' || c == '_') {
                Flags inner = flags;
                const bool strong = next == c;
                (strong ? inner.bold : inner.italic) = true;
                taken = try_span(flags, link, inner, m_in.substr(m_cursor, strong ? 2 : 1), pending);
            } else if (c == '`') {
                Flags inner = flags;
                inner.monospace = true;
                taken = try_span(flags, link, inner, "`", pending);
            } else if (c == '~' && next == '~') {
                Flags inner = flags;
                inner.strikethrough = true;
                taken = try_span(flags, link, inner, "~~", pending);
            } else if (c == '[') {
                taken = try_link(flags, link, pending);
            }
            if (!taken) append_char();
        }
        if (m_out.size() > pending && (flags.styled() || link))
            m_runs.push_back(make_run(pending, m_out.size(), flags, link));
        return matched;
    }

    // Parses a nested level opened by `marker` at the cursor and closed by `closer`.
    // On success the text before it gets its run; on failure everything is undone.
    bool try_nested(Flags flags, Link link, Flags inner, Link inner_link, std::size_t marker_length,
                    std::string_view closer, std::size_t& pending, std::size_t required_close = std::string_view::npos)
    {
        const std::size_t body = m_cursor + marker_length;
        const std::size_t id = terminator_id(closer);
        const std::uint64_t key = (std::uint64_t{body} << 4) | (std::uint64_t{id} << 1) | (inner.monospace ? 1u : 0u);
        // Without the closer anywhere ahead, or after the same try failed before,
        // the nested level cannot match.
        if (m_failed.contains(key) || m_last[id] == std::string_view::npos || m_last[id] < body) return false;
        const std::size_t output_length = m_out.size();
        const std::size_t run_count = m_runs.size();
        const std::size_t cursor = m_cursor;
        m_cursor = body;
        const bool matched = level(inner, inner_link, closer);
        if (!matched || (required_close != std::string_view::npos && m_cursor - closer.size() != required_close)) {
            m_runs.resize(run_count);
            m_out.resize(output_length);
            m_cursor = cursor;
            m_failed.insert(key);
            return false;
        }
        if (output_length > pending && (flags.styled() || link)) {
            auto position = m_runs.begin();
            while (position != m_runs.end() && position->start < output_length) ++position;
            m_runs.insert(position, make_run(pending, output_length, flags, link));
        }
        pending = m_out.size();
        return true;
    }

    bool try_span(Flags flags, Link link, Flags inner, std::string_view marker, std::size_t& pending)
    {
        return try_nested(flags, link, inner, link, marker.size(), marker, pending);
    }

    bool try_link(Flags flags, Link link, std::size_t& pending)
    {
        const std::size_t close = m_next_bracket[m_cursor + 1];
        if (close == std::string_view::npos || close + 1 >= m_in.size() || m_in[close + 1] != '(') return false;
        const std::size_t paren = m_next_paren[close + 2];
        if (paren == std::string_view::npos) return false;
        const Link run_link = link ? link : Link(m_in.substr(close + 2, paren - close - 2));
        if (!try_nested(flags, link, flags, run_link, 1, "]", pending, close)) return false;
        m_cursor = paren + 1;
        return true;
    }

    std::string_view m_in;
    std::size_t m_cursor = 0;
    std::string m_out;
    std::vector<StyledRun> m_runs;
    std::unordered_set<std::uint64_t> m_failed;
    // Lookups that would otherwise rescan the rest of the input on every try.
    std::vector<std::size_t> m_next_bracket;
    std::vector<std::size_t> m_next_paren;
    std::size_t m_last[kTerminatorCount];
};


inline InlineMarkdown parse(std::string_view text) { return Parser(text).run(); }

}  // namespace zezi_spec::reference
