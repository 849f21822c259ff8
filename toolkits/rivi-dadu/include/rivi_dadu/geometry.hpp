#pragma once
// Sizes and places native elements for the tree's layout: the size a leaf element
// wants for a proposal, frames pushed to elements, vertical scrolling to a band,
// and the extent of a scroll view's content panel. Lengths go to the host as
// rounded, saturated 32-bit integers (NaN as 0). UI thread; tables are borrowed
// only for lookups, never across a host call.

#include <string_view>

#include "rivi_dadu/renderers.hpp"
#include "zezi_core/types.hpp"

namespace rivi_dadu {

// The preferred size of the element of a node of `kind`. Kinds without a rule of
// their own ask the renderer registered for the kind (when it has a size
// operation), else the host's natural size with the proposal taking precedence.
// `renderers` may be null: no renderer kinds.
zezi::Size measure_native(const RendererRegistry* renderers, zezi::XamlHandle element, std::string_view kind,
                          zezi::SizeProposal proposal);

// Elements the navigation view places itself sit at its top edge with a fixed
// height, whatever the tree computed.
inline constexpr std::int32_t kHostPlacedHeight = 60;

void apply_frame(zezi::XamlHandle element, zezi::LayoutFrame frame);

// Scrolls the viewer vertically by the least amount that shows the band of
// `frame` (x and width are not used).
void set_offset(zezi::XamlHandle scroll_viewer, zezi::LayoutFrame frame, bool animated);

// Sizes the content panel of a scroll view; nothing for an element without one.
void set_scroll_content_size(zezi::XamlHandle scroll_viewer, double width, double height);

}  // namespace rivi_dadu
