/*
 * Does the plain string work for dialogs, file filters, link launches, fonts and line-limited
 * text, keeping no state between calls. Filter lists are split at 0x1F into items, from which
 * open_patterns makes one flat list and save_choices one labelled group per item. cut_for_lines
 * finds where a text must end, and text_for_lines applies that cut.
 */
#include "shim/text_formats.hpp"

#include <algorithm>
#include <cctype>

#include <glib.h>

namespace rivi_dadu_sys {

namespace {

std::vector<std::string> split_dropping_empty(std::string_view text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// The extensions after the first "|" of an item, each without its dot, empty ones skipped.
std::vector<std::string> item_extensions(std::string_view item)
{
    const std::size_t bar = item.find('|');
    if (bar == std::string_view::npos) return {};
    return split_dropping_empty(item.substr(bar + 1), ',');
}

}  // namespace

// Null reads as empty and valid UTF-8 passes unchanged. Otherwise GLib returns a repaired copy,
// which must be released with g_free once copied.
std::string text_in(const char* text)
{
    if (!text) return {};
    if (g_utf8_validate(text, -1, nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

std::vector<std::string> split_units(std::string_view list) { return split_dropping_empty(list, '\x1F'); }

std::vector<std::string> split_lines(std::string_view items) { return split_dropping_empty(items, '\n'); }

// Choices count from 0. An outcome without its button gives a default-constructed result, as
// Secondary does when there is one button.
PresentResult dialog_result(std::size_t buttons, DialogOutcome outcome)
{
    switch (outcome) {
    case DialogOutcome::Primary:
        if (buttons >= 1) return {ResultKind::Choice, 0, {}};
        break;
    case DialogOutcome::Secondary:
        if (buttons >= 2) return {ResultKind::Choice, 1, {}};
        break;
    case DialogOutcome::Dismissed:
        // With three buttons every other way out counts as the third.
        if (buttons >= 3) return {ResultKind::Choice, 2, {}};
        break;
    }
    return {};
}

// "Images|png,jpg" gives "*.png" and "*.jpg"; the label is dropped. With no extension at all the
// list falls back to "*", so it is never empty.
std::vector<std::string> open_patterns(std::string_view filter_units)
{
    std::vector<std::string> patterns;
    for (const std::string& item : split_units(filter_units))
        for (const std::string& ext : item_extensions(item)) patterns.push_back("*." + ext);
    if (patterns.empty()) patterns.emplace_back("*");
    return patterns;
}

std::vector<FileFilterChoice> save_choices(std::string_view filter_units)
{
    std::vector<FileFilterChoice> choices;
    for (const std::string& item : split_units(filter_units)) {
        FileFilterChoice choice;
        choice.label = item.substr(0, item.find('|'));
        for (const std::string& ext : item_extensions(item)) choice.patterns.push_back("*." + ext);
        if (!choice.patterns.empty()) choices.push_back(std::move(choice));
    }
    if (choices.empty()) choices.push_back({"Any", {"*"}});
    return choices;
}

bool uri_allowed_for_launch(std::string_view uri)
{
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(uri.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "mailto") return colon + 1 < uri.size();
    if (scheme != "http" && scheme != "https") return false;
    // A web link names a host.
    const std::string_view rest = uri.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
}

std::string normalise_line_breaks(std::string_view text)
{
    std::string out(text);
    std::ranges::replace_if(out, [](char c) { return c == '\r' || c == '\v'; }, '\n');
    return out;
}

// Limits both paragraphs and characters, the latter to lines times kCharactersPerLine, and gives
// the bytes to keep and whether text was lost. For two lines, "a\nb\nc" keeps 3 bytes and is cut;
// "a\nb\n" keeps the same 3 and is not.
LineCut cut_for_lines(std::string_view text, int lines)
{
    if (lines <= 0) return {text.size(), false};
    const std::size_t characters = std::size_t(lines) * kCharactersPerLine;
    std::size_t count = 0;
    int paragraphs = 1;
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        // Pango starts a paragraph after LF, CR, CR LF and U+2029.
        const std::size_t delimiter = b == '\r' && text.substr(at + 1, 1) == "\n" ? 2
                                      : b == '\n' || b == '\r'                  ? 1
                                      : text.substr(at, 3) == "\u2029"           ? 3
                                                                                  : 0;
        if (delimiter > 0 && paragraphs == lines) return {at, at + delimiter < text.size()};
        // Tested before the next character is taken, so a text of exactly the limit is not cut. CR
        // LF counts as one character.
        if (count == characters) return {at, true};
        if (delimiter > 0) {
            ++paragraphs;
            ++count;
            at += delimiter;
            continue;
        }
        ++count;
        // Passes the lead byte, then the continuation bytes, so that the cut does not fall inside
        // a character.
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return {text.size(), false};
}

std::string text_for_lines(std::string_view text, int lines)
{
    const LineCut cut = cut_for_lines(text, lines);
    std::string out(text.substr(0, cut.keep));
    if (cut.cut) out += kEllipsis;
    return out;
}

std::string clean_font_name(std::string_view name)
{
    std::string out(name);
    std::ranges::replace_if(out, [](char c) { return c == '\x1E' || c == '\x1F'; }, ' ');
    return out;
}

// 449 gives 400 and 450 gives 500; the clamp lifts 0 to 100 and lowers 1000 to 900.
int round_font_weight(int weight) { return std::clamp((weight + 50) / 100 * 100, 100, 900); }

// "ms-appx:/a.ttf#Name" gives "Name"; other families, and such paths without a hash, come back
// unchanged.
std::string font_family_name(const std::string& family)
{
    const std::size_t hash = family.rfind('#');
    if (family.starts_with("ms-appx:") && hash != std::string::npos) return family.substr(hash + 1);
    return family;
}

}  // namespace rivi_dadu_sys
