#pragma once
// Text areas (multi-line, with line-based height limits kept per thread until the
// element is released) and pickers (a choice among texts, shown as the host's
// style says). Props of the wrong type give the placeholder. UI thread.

#include "rivi_dadu/props.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "zezi_pieces/props.hpp"

namespace rivi_dadu {

// `props` may be null or of another type.
XamlHandle create_text_area(const zezi::PropertyValue* props, NodeKey node);
void update_text_area(XamlHandle area, const TextAreaChange& change);
// Only the proposed width is read: at least 160, 300 without one.
zezi::Size measure_text_area(XamlHandle area, zezi::SizeProposal proposal);

XamlHandle create_picker(const zezi::PropertyValue* props, NodeKey node);
void update_picker(XamlHandle picker, const zezi_pieces::PickerChange& change);
// The natural size, at least 120 by 32.
zezi::Size measure_picker(XamlHandle picker);

}  // namespace rivi_dadu
