#pragma once
// Inline markdown for labels: **bold**, *italic* (or with underscores), `code`,
// ~~strikethrough~~, [link](target) and backslash escapes, turned into a plain text
// and styled byte ranges over it. Malformed markup stays in the text as typed.
//
// Parsing takes time and memory linear in the text, also for nested unmatched
// markers (see markdown.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zezi_spec/color.hpp"

namespace zezi_spec {

// One styled range of a label's text. The label piece adds its text style when it
// turns these into its own runs.
struct StyledRun {
    std::optional<Color> foreground;
    std::optional<Color> background;
    double scale = 1.0;
    bool italic = false;
    bool monospace = false;
    std::optional<std::uint8_t> weight;  // 6 is bold (700)
    std::optional<std::string> link;
    std::size_t start = 0;  // byte offsets into the plain text, end excluded
    std::size_t end = 0;
    bool strikethrough = false;
    bool underline = false;
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

inline constexpr Color kLinkColor{0.0, 0.478, 1.0, 1.0};
inline constexpr std::uint8_t kBoldWeight = 6;

struct InlineMarkdown {
    std::string text;
    std::vector<StyledRun> runs;
};

InlineMarkdown parse_inline_markdown(std::string_view text);

// The first offence of a run list against `text`, or none when the runs ascend,
// do not overlap, stay inside the text, are not inverted and do not split a UTF-8
// sequence. Works on any runs with `start` and `end`.
template <class Runs>
std::optional<std::string> validate_runs(std::string_view text, const Runs& runs)
{
    const auto inside_sequence = [&](std::size_t at) {
        return at != 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::size_t previous_end = 0;
    std::size_t i = 0;
    for (const auto& run : runs) {
        const std::size_t start = run.start;
        const std::size_t end = run.end;
        if (start < previous_end)
            return fmt::format("run {} starts at {} but the previous run ends at {} — runs must be ascending and "
                               "non-overlapping",
                               i, start, previous_end);
        if (end > text.size()) return fmt::format("run {} ends at {} but the text is {} bytes", i, end, text.size());
        if (start > end) return fmt::format("run {} has an inverted range {}..{}", i, start, end);
        if (inside_sequence(start) || inside_sequence(end))
            return fmt::format("run {} range {}..{} splits a multi-byte character", i, start, end);
        previous_end = end;
        ++i;
    }
    return std::nullopt;
}

}  // namespace zezi_spec
