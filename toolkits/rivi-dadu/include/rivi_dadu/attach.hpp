#pragma once
// Where a child element really goes when the tree links it under a parent element:
// a scroll view's content panel, a navigation host's content panel or the view's
// own pane slot, an inspector's content or pane panel, or the parent itself. Pages
// and inspector parts learn the size of their panel at once through `Resized`.
// UI thread; tables are released before events are posted.

#include <cstdint>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

// `index` is the child's position among the parent's native children; it only
// picks a navigation view's pane slot (0) and an unmarked inspector child's pane (1).
void attach_native_child(zezi::XamlHandle parent, zezi::XamlHandle child, std::uint64_t index);
void remove_native_child(zezi::XamlHandle parent, zezi::XamlHandle child);

// Shows only the selected page of a navigation host in page mode.
void nav_show_selected_page(zezi::XamlHandle view);

}  // namespace rivi_dadu
