/*
 * Builds and changes host labels: text, font, colour and styled runs. Creation records the label's
 * node in the shared XAML state, so that a later change of runs can find it and give links their
 * context. Run offsets are UTF-8 byte positions into the full text; the text between runs is sent
 * as plain runs, in order. Font families are resolved to font files through a per-thread cache.
 */
#include "rivi_dadu/labels.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/log.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/font_catalogue.hpp"

namespace rivi_dadu {

namespace {

using zezi_pieces::Font;
using zezi_pieces::FontKind;
using zezi_pieces::TextRun;
using zezi_pieces::Weight;

struct StyleMetrics {
    double size;
    std::int32_t weight;
};

StyleMetrics style_metrics(const Font& font)
{
    switch (font.kind) {
        case FontKind::TitleLarge:
            return {26, 400};
        case FontKind::Title:
            return {22, 400};
        case FontKind::TitleSmall:
            return {17, 400};
        case FontKind::Subtitle:
            return {15, 400};
        case FontKind::Heading:
            return {13, 600};
        case FontKind::Small:
            return {11, 400};
        case FontKind::Body:
            return {13, 400};
        case FontKind::BodySmall:
            return {12, 400};
        case FontKind::Footnote:
        case FontKind::Caption:
        case FontKind::CaptionSmall:
            return {10, 400};
        case FontKind::Sized:
        case FontKind::Family:
            // Only these two kinds bring their own size. For a family, the name is applied
            // separately, after size and weight.
            return {font.size, 400};
    }
    // Reached only by a kind value outside the cases above; it gets the same metrics as Body.
    return {13, 400};
}

// Code 0 is 200 and code 1 is 100: the pieces' order, not the numeric one.
std::optional<std::int32_t> weight_value(Weight weight)
{
    static constexpr std::int32_t kWeights[] = {200, 100, 300, 400, 500, 600, 700, 800, 900};
    const auto code = static_cast<std::uint8_t>(weight);
    // Codes past the table, 9 and up, give none, and apply_font then uses the style's own weight.
    // A Heading thus stays at 600 unless a weight is set.
    if (code < std::size(kWeights)) return kWeights[code];
    return std::nullopt;
}

void apply_font(XamlHandle label, const Font& font, Weight weight, bool italic, bool tabular)
{
    const StyleMetrics metrics = style_metrics(font);
    zezi_xaml_label_set_font(to_host(label), metrics.size, weight_value(weight).value_or(metrics.weight),
                             italic ? 1 : 0, tabular ? 1 : 0);
    // An unknown family changes nothing here, so the size and weight just set remain in force.
    if (font.kind == FontKind::Family) apply_font_family(label, font.family);
}

std::uint32_t argb_or_zero(const std::optional<zezi_pieces::Color>& color)
{
    return color ? zezi_spec::color_to_argb(*color) : 0;
}

bool char_boundary(std::string_view text, std::size_t at)
{
    // Both ends of the text count as boundaries. Elsewhere a UTF-8 continuation byte, 10xxxxxx, is
    // not one: in the two bytes C3 A9 offsets 0 and 2 pass, and 1 fails because A9 & C0 is 80. An
    // offset past the end fails too.
    if (at == 0 || at == text.size()) return true;
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A run's relative size in thousandths of the label's size.
std::int32_t scale_permille(double scale)
{
    // Casting NaN or a value out of range to an integer is undefined, so those are settled before
    // the cast. A scale of 1.5 gives 1500, and infinity gives the 32-bit maximum.
    if (std::isnan(scale)) return 0;
    const double rounded = std::round(scale * 1000);
    if (rounded >= 2147483647.0) return INT32_MAX;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(rounded);
}

void add_plain_run(XamlHandle label, std::string_view text)
{
    // The scale of 1000 thousandths keeps the label's own size, and no flag is set.
    zezi_xaml_label_runs_add(to_host(label), to_c_string(text).c_str(), 0, 0, 0, 1000, "");
}

void add_styled_run(XamlHandle label, std::string_view text, const TextRun& run)
{
    const auto weight = static_cast<std::uint8_t>(run.weight);
    std::int32_t flags = 0;
    // Codes 5 to 8 stand for 600 to 900 in weight_value's table, so a run turns bold from 600 on;
    // 500, code 4, does not. Code 255 is kept out by the upper bound.
    if (weight >= 5 && weight <= 254) flags |= ZEZI_XAML_RUN_BOLD;
    if (run.italic) flags |= ZEZI_XAML_RUN_ITALIC;
    if (run.monospaced) flags |= ZEZI_XAML_RUN_MONOSPACE;
    if (run.strikethrough) flags |= ZEZI_XAML_RUN_STRIKETHROUGH;
    // The flag tells a missing colour from a real one whose value is 0, since argb_or_zero gives 0
    // for both.
    if (run.foreground) flags |= ZEZI_XAML_RUN_FOREGROUND;
    if (run.background) flags |= ZEZI_XAML_RUN_BACKGROUND;
    if (run.underline) flags |= ZEZI_XAML_RUN_UNDERLINE;
    zezi_xaml_label_runs_add(to_host(label), to_c_string(text).c_str(), flags, argb_or_zero(run.foreground),
                             argb_or_zero(run.background), scale_permille(run.scale),
                             to_c_string(run.link.value_or("")).c_str());
}

// Family name -> the family text for the host, or none when no font file provides it.
std::unordered_map<std::string, std::optional<std::string>>& label_family_cache()
{
    thread_local std::unordered_map<std::string, std::optional<std::string>> cache;
    return cache;
}

std::optional<std::string> label_family_text(std::string_view family)
{
    auto& cache = label_family_cache();
    const std::string key(family);
    // Misses are cached as well as hits, so the file search and the warning below happen once per
    // family and thread. A font file added later is not noticed by a thread that has already
    // missed it.
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    std::optional<std::string> text;
    if (const auto file = zezi_spec::find_font_file(family)) {
        const std::string name = file->filename().string();
        // Family "Foo" found in foo.ttf gives a text that ends in foo.ttf#Foo. A file name that is
        // not valid UTF-8 counts as not found.
        if (zezi::is_valid_utf8(name)) text = "ms-appx:///fonts/" + name + "#" + key;
    }
    if (!text)
        ZEZI_WARN(
            "zezi_xaml",
            "unknown font family {} — falling back to the system font (is the file in the project's fonts/ "
            "directory?)",
            key);
    cache.emplace(key, text);
    return text;
}

}  // namespace

XamlHandle create_label(const zezi_pieces::LabelProps& props, NodeKey node)
{
    const XamlHandle label = from_host(zezi_xaml_label_new(to_c_string(props.text).c_str()));
    // With a limit of 0 the host is not called and keeps its own default.
    if (props.line_limit > 0) zezi_xaml_label_set_lines(to_host(label), props.line_limit);
    apply_font(label, props.font, props.weight, props.italic, props.tabular_digits);
    // The label pieces carry no alignment: leading.
    zezi_xaml_label_set_alignment(to_host(label), 0);
    if (props.color) zezi_xaml_label_set_color(to_host(label), zezi_spec::color_to_argb(*props.color));
    // update_label looks the node up here when runs change; without this entry their links would
    // lose their node.
    xaml_state().labels.borrow_mut()->insert_or_assign(label, node);
    // Runs come last and only when present; the plain text given at creation already serves a
    // label without them.
    if (!props.runs.empty()) apply_label_runs(label, node, props.text, props.runs);
    return label;
}

void update_label(XamlHandle label, const zezi_pieces::LabelUpdate& change)
{
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, zezi_pieces::LabelUpdate::Text>) {
                zezi_xaml_label_set_text(to_host(label), to_c_string(c.text).c_str());
            } else if constexpr (std::is_same_v<C, zezi_pieces::LabelUpdate::Color>) {
                // No colour means transparent here, not the theme's text colour.
                zezi_xaml_label_set_color(to_host(label), argb_or_zero(c.color));
            } else if constexpr (std::is_same_v<C, Font>) {
                // The change carries the style alone: its default weight, upright, proportional digits.
                apply_font(label, c, Weight::Unset, false, false);
            } else {
                // Copied out so that the borrow of the table has ended before the runs are
                // applied.
                std::optional<NodeKey> node;
                {
                    const auto labels = xaml_state().labels.borrow();
                    if (const auto it = labels->find(label); it != labels->end()) node = it->second;
                }
                apply_label_runs(label, node, c.text, c.runs);
            }
        },
        change.change);
}

void apply_label_runs(XamlHandle label, std::optional<NodeKey> node, std::string_view text,
                      std::span<const TextRun> runs)
{
    // No runs means plain text, set directly without opening a run sequence.
    if (runs.empty()) {
        zezi_xaml_label_set_text(to_host(label), to_c_string(text).c_str());
        return;
    }
    // Without a node the context is all bits set: links then reach no node.
    zezi_xaml_label_runs_begin(to_host(label), node_context(node));
    const std::size_t length = text.size();
    // The end of the last run sent. For "abcdef" with one run from 2 to 4, the label gets plain
    // "ab", styled "cd", then plain "ef".
    std::size_t cursor = 0;
    for (const TextRun& run : runs) {
        const std::size_t start = run.start;
        const std::size_t end = run.end;
        // A run that is reversed, past the end or cuts a character in two is skipped whole. The
        // cursor stays where it was, so its text still appears, as part of the next plain piece.
        if (start > end || end > length || !char_boundary(text, start) || !char_boundary(text, end)) continue;
        if (cursor < start && char_boundary(text, cursor))
            add_plain_run(label, text.substr(cursor, start - cursor));
        add_styled_run(label, text.substr(start, end - start), run);
        cursor = end;
    }
    // The rest of the text after the last run. When every run was skipped, this is the whole text.
    if (cursor <= length && char_boundary(text, cursor)) add_plain_run(label, text.substr(cursor));
}

void apply_font_family(XamlHandle label, std::string_view family)
{
    if (const std::optional<std::string> text = label_family_text(family))
        zezi_xaml_label_set_font_family(to_host(label), to_c_string(*text).c_str());
}

bool set_label_selectable(XamlHandle label, bool selectable)
{
    zezi_xaml_label_set_option(to_host(label), selectable ? 1 : 0);
    return false;
}

}  // namespace rivi_dadu
