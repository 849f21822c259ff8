#pragma once
// Labels as native text blocks: font, colour and alignment from the label's props,
// styled runs (bold, italic, code, colours, strike-through, underline, relative
// size, links) rebuilt as host runs, application font families, and selectable
// text. UI thread.

#include <optional>
#include <span>
#include <string_view>

#include "rivi_dadu/xaml_state.hpp"
#include "zezi_pieces/props.hpp"

namespace rivi_dadu {

XamlHandle create_label(const zezi_pieces::LabelProps& props, NodeKey node);
void update_label(XamlHandle label, const zezi_pieces::LabelUpdate& change);

// Replaces the label's text by `text` in runs: the styled runs and plain runs for
// the stretches between them. A run that is out of order, out of the text or
// splits a character is skipped, its text staying plain. Links of the runs report
// to `node` (none: to no node).
void apply_label_runs(XamlHandle label, std::optional<NodeKey> node, std::string_view text,
                      std::span<const zezi_pieces::TextRun> runs);

// Sets an application font family on the label. A family no font file provides
// leaves the system font, with one warning per family and thread.
void apply_font_family(XamlHandle label, std::string_view family);

// Always false: the element is never rebuilt for it.
bool set_label_selectable(XamlHandle label, bool selectable);

}  // namespace rivi_dadu
