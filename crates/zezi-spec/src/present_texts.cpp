/*
 * Flattens the lists in a presentation spec into delimited strings and turns the answer back into
 * a typed result. Labels and filters are joined with U+001F, and text pieces lose the delimiter
 * characters before joining, so a stray one cannot shift the fields. A spec of a kind that a
 * function does not handle yields an empty string.
 */
#include "zezi_spec/present_texts.hpp"

#include <algorithm>
#include <variant>
#include <vector>

namespace zezi_spec {

namespace {

// The piece with every character in `separators` removed.
std::string cleaned(std::string_view piece, std::string_view separators)
{
    std::string out;
    for (const char c : piece)
        if (separators.find(c) == std::string_view::npos) out += c;
    return out;
}

constexpr std::string_view kUnit = "\x1f";

// Tracks the first piece with a flag and not by testing for empty output, so an empty first piece
// keeps its place: "" and "OK" give a separator followed by "OK".
template <class Pieces, class Write>
std::string joined(const Pieces& pieces, std::string_view separator, Write write)
{
    std::string out;
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first) out += separator;
        first = false;
        out += write(piece);
    }
    return out;
}

// A filter "Images" with extensions png and jpg becomes "Images|png,jpg". Extensions also lose
// commas, since a comma parts them.
std::string filters_text(const std::vector<zezi::FileFilter>& filters)
{
    return joined(filters, kUnit, [](const zezi::FileFilter& f) {
        return cleaned(f.name, "\x1f|") + "|" +
               joined(f.extensions, ",", [](const std::string& e) { return cleaned(e, "\x1f|,"); });
    });
}

}  // namespace

std::string dialog_button_labels(const zezi::PresentSpec& spec)
{
    if (const auto* alert = std::get_if<zezi::present::Alert>(&spec))
        return joined(alert->buttons, kUnit, [](const zezi::PresentButton& b) { return cleaned(b.label, kUnit); });
    if (const auto* prompt = std::get_if<zezi::present::Prompt>(&spec))
        return cleaned(prompt->confirm_label, kUnit) + std::string(kUnit) + cleaned(prompt->cancel_label, kUnit);
    return {};
}

std::string dialog_button_roles(const zezi::PresentSpec& spec)
{
    if (const auto* alert = std::get_if<zezi::present::Alert>(&spec))
        return joined(alert->buttons, ",", [](const zezi::PresentButton& b) { return std::to_string(b.role); });
    // Matches the label order: confirm first, then cancel.
    if (std::holds_alternative<zezi::present::Prompt>(spec)) return "0,1";
    return {};
}

std::string picker_filters_text(const zezi::PresentSpec& spec)
{
    if (const auto* open = std::get_if<zezi::present::OpenFile>(&spec)) return filters_text(open->filters);
    if (const auto* save = std::get_if<zezi::present::SaveFile>(&spec)) return filters_text(save->filters);
    return {};
}

zezi::PresentResult decode_present_result(std::int32_t kind, std::int64_t value, std::string_view text)
{
    switch (kind) {
    case 1: return value;
    case 2: return std::string(text);
    case 3: {
        std::vector<std::string> texts;
        std::size_t start = 0;
        // After the last piece start becomes size + 1, which ends the loop. Empty pieces are
        // dropped, so an empty text gives an empty list, which is still distinct from monostate.
        while (start <= text.size()) {
            std::size_t end = text.find('\x1f', start);
            if (end == std::string_view::npos) end = text.size();
            if (end > start) texts.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return texts;
    }
    default: return std::monostate{};
    }
}

}  // namespace zezi_spec
