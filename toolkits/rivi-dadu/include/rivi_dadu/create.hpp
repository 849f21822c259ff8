#pragma once
// Element creation: one native element per realised node, chosen by the node's
// piece kind, with the props it needs at birth and the host callbacks through which
// its events come back (each carrying the node's context). Kinds the back end does
// not know go to the renderer registered for them; without one, and for props of
// the wrong type, the node shows a placeholder label (one warning per kind). UI
// thread, inside the tree's borrow.

#include <string_view>

#include "rivi_dadu/renderers.hpp"
#include "rivi_dadu/xaml_state.hpp"

namespace rivi_dadu {

// `renderers` may be null (no renderer kinds); `props` may be null (no props).
// `kind` must be a static text.
XamlHandle create_native(const RendererRegistry* renderers, std::string_view kind,
                         const zezi::PropertyValue* props, NodeKey node);

// A label showing the kind between mathematical angle brackets; the kind is
// reported as a placeholder.
XamlHandle create_placeholder(std::string_view kind);

// Names the element after the node's identifier; nothing without one.
void set_automation_name(XamlHandle element, const zezi::AccessibilityInfo& info);
// The automation id the host reports for the element, as the identifier.
zezi::AccessibilityInfo native_accessibility_report(XamlHandle element);

}  // namespace rivi_dadu
