#pragma once
// The application's menu bar, kept in step with the locale: an effect that
// rebuilds the menus whenever the current locale changes and reinstalls them
// only when some entry differs from what it installed last.
//
//   menu_bar_effect([defs] { return convert(defs()); });   // under the root owner
//
// UI thread only.

#include <functional>
#include <vector>

#include "zezi_core/shell_types.hpp"

namespace zezi_pieces {

// `menus` builds the top-level entries in the current locale; the effect belongs
// to the current owner and runs once at once.
void menu_bar_effect(std::function<std::vector<zezi::MenuEntry>()> menus);

}  // namespace zezi_pieces
