#pragma once
// The menu search of the menu operation.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zezi_core/shell_types.hpp"

namespace dodi_vedavi_engine {

struct MenuQuery {
    std::optional<std::string> id;  // when set, only the identifier is compared
    std::string title;              // empty matches no title
    std::optional<std::string> key; // a standard command's message id
    // Innermost submenu titles, outermost first: each the text or its translation.
    std::vector<std::pair<std::string, std::string>> path;
};

struct MenuMatch {
    zezi::ActionId action = 0;
    bool enabled = true;
    std::vector<std::string> submenus;  // enclosing titles, outermost first
};

// Matching items in depth-first order.
std::vector<MenuMatch> find_menu_items(const std::vector<zezi::MenuEntry>& model, const MenuQuery& query);
// The submenu titles joined with " ▸ ".
std::string join_menu_paths(const MenuMatch& match);

}  // namespace dodi_vedavi_engine
