#pragma once
// The navigation kinds: a navigation view with its pages, the navigation menu
// (the items of the navigation view realised last before it, else a standalone
// navigation list), full-window covers, and the inspector (content beside a side
// pane) with its two parts. UI thread.

#include "rivi_dadu/props.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "zezi_pieces/nav_props.hpp"

namespace rivi_dadu {

XamlHandle create_nav_view(const zezi_pieces::NavProps& props, NodeKey node);
void update_nav_view(XamlHandle view, const zezi_pieces::NavChange& change);
XamlHandle create_nav_page(NodeKey node);

// Into the current navigation view, the element is an empty placeholder container.
XamlHandle create_nav_menu(const zezi_pieces::NavMenuProps& props, NodeKey node);
void update_nav_menu(XamlHandle element, const zezi_pieces::NavMenuChange& change);

// Covers start hidden; shown ones fill the main window.
XamlHandle create_cover(NodeKey node);
void update_cover(XamlHandle cover, const zezi_pieces::CoverChange& change);

// `props` may be null or of another type: the defaults.
XamlHandle create_inspector(const zezi::PropertyValue* props, NodeKey node);
void update_inspector(XamlHandle inspector, const InspectorChange& change);
XamlHandle create_inspector_pane(const zezi::PropertyValue* props, NodeKey node);

}  // namespace rivi_dadu
