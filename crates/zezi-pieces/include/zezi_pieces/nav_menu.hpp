#pragma once
// The sidebar's navigation menu: one "zezi.nav_menu" node showing the items'
// columns. Picking an item reports its route to the core navigation and writes
// it into the split view's selection; the split view's effects keep the node up
// to date afterwards. UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zezi_pieces/nav_props.hpp"
#include "zezi_pieces/nav_split.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi_pieces {

class NavMenu : public Decoratable<NavMenu> {
public:
    // `columns` without routes is what the node shows first; a pick is mapped
    // through the split view's current `item_routes` and `item_titles`.
    NavMenu(std::optional<std::uint64_t> selected, NavItemColumns columns, SharedCell<NodeKey> node_cell,
            RouteList item_routes, SharedCell<std::vector<std::string>> item_titles, Selection selection)
        : m_selected(selected),
          m_columns(std::move(columns)),
          m_node_cell(std::move(node_cell)),
          m_item_routes(std::move(item_routes)),
          m_item_titles(std::move(item_titles)),
          m_selection(selection)
    {
    }
    NavMenu(NavMenu&&) = default;

    NodeKey build(NodeKey parent) &&;

private:
    std::optional<std::uint64_t> m_selected;
    NavItemColumns m_columns;
    SharedCell<NodeKey> m_node_cell;
    RouteList m_item_routes;
    SharedCell<std::vector<std::string>> m_item_titles;
    Selection m_selection;
};

}  // namespace zezi_pieces
