/*
 * Reads the text form of a vector icon in two separate stages. parse_vector_text splits the text
 * into lines and collects the size and the paths, leaving each path's geometry as raw text;
 * parse_path_data later turns one such text into drawing steps. The first stage is lenient and
 * skips lines it cannot use, while the second rejects the whole geometry at the first unknown
 * character.
 */
#include "shim/vector_icon.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rivi_dadu_sys {

namespace {

// "#AARRGGBB" gives the colour; any other word gives 0.
std::uint32_t colour_word(const char* word)
{
    // Nine characters are "#" and eight hex digits: "#FF102030" gives 0xFF102030. Since 0 also
    // means no paint, a word such as "none" turns the fill or stroke off.
    if (std::strlen(word) != 9 || word[0] != '#') return 0;
    return static_cast<std::uint32_t>(std::strtoul(word + 1, nullptr, 16));
}

}  // namespace

VectorIcon parse_vector_text(std::string_view text)
{
    VectorIcon icon;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] == 'V') {
            std::sscanf(line.c_str(), "V %lf %lf", &icon.width, &icon.height);
        } else if (line[0] == 'P') {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::string header = line.substr(0, tab);
            char fill[32] = {}, stroke[32] = {}, cap[16] = {}, join[16] = {};
            int even_odd = 0;
            double width = 0;
            // The widths leave room for the terminating zero in each buffer. Cap and join may be
            // missing, so four fields are enough: "P #FF000000 0 none 1.5" gives a black fill, no
            // stroke, and an empty cap and join.
            if (std::sscanf(header.c_str(), "P %31s %d %31s %lf %15s %15s", fill, &even_odd, stroke, &width, cap, join) < 4)
                continue;
            icon.paths.push_back(VectorPath{line.substr(tab + 1), colour_word(fill), even_odd != 0, colour_word(stroke),
                                            width, cap, join});
        }
    }
    return icon;
}

std::optional<std::vector<PathStep>> parse_path_data(std::string_view data)
{
    // strtof needs a terminating zero, which a string_view does not promise.
    const std::string copy(data);
    const char* p = copy.c_str();
    const char* const end = p + copy.size();
    auto skip = [&] {
        while (p < end && (*p == ' ' || *p == ',')) ++p;
    };
    // A missing number reads as 0 and leaves the text in place: in "M5 L1 2" the move goes to (5,
    // 0) and "L" is still read as the next command.
    auto number = [&] {
        skip();
        // strtof would skip tabs and line breaks, which make the data invalid.
        if (p >= end || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') return 0.0f;
        char* after = nullptr;
        const float value = std::strtof(p, &after);
        if (after == p) return 0.0f;  // unreadable: 0, nothing consumed
        p = after;
        return value;
    };
    std::vector<PathStep> steps;
    bool figure = false;
    for (skip(); p < end; skip()) {
        const char letter = *p++;
        PathStep step{};
        int points = 0;
        switch (letter) {
        case 'M':
            step.op = PathStep::Op::Move;
            points = 1;
            figure = true;
            break;
        case 'L':
            step.op = PathStep::Op::Line;
            points = 1;
            break;
        case 'C':
            step.op = PathStep::Op::Curve;
            points = 3;
            break;
        case 'Z':
        case 'z':
            // A close before the first M is dropped rather than refused. The figure stays open for
            // further commands, so an L after Z is accepted.
            if (figure) steps.push_back({PathStep::Op::Close});
            continue;
        default:
            // Coordinates do not repeat a command: in "M1 2 3" the "3" arrives here as a letter
            // and makes the data invalid.
            return std::nullopt;
        }
        if (!figure) return std::nullopt;
        for (int i = 0; i < points; ++i) {
            step.x[i] = number();
            step.y[i] = number();
        }
        steps.push_back(step);
    }
    if (!figure) return std::nullopt;
    return steps;
}

}  // namespace rivi_dadu_sys
