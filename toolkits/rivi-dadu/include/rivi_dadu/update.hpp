#pragma once
// Property changes applied to a node's element, by the node's piece kind. Each kind
// takes one change type; a change of another type is ignored. Kinds the back end
// does not handle itself go to their renderer, or nowhere. List reloads and
// reveals are posted, so they run after the current tree operation. UI thread,
// inside the tree's borrow.

#include <optional>
#include <string_view>

#include "rivi_dadu/renderers.hpp"
#include "rivi_dadu/xaml_state.hpp"

namespace rivi_dadu {

// `transition` is the animation in force for the node; only container backgrounds
// use it. `renderers` may be null.
void update_native(const RendererRegistry* renderers, XamlHandle element, std::string_view kind,
                   const zezi::PropertyValue& change, std::optional<zezi::Animation> transition);

}  // namespace rivi_dadu
