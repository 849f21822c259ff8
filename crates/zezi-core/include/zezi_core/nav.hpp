#pragma once
// Navigation hooks the tree and the event pump call. The navigation state (levels,
// pending route segments, the route observer) is built on top of these.

namespace zezi {

// Prepares the navigation state for a new tree (run by `install_tree`).
void nav_reset();
// Reports the current route to the route observer when it changed (run by the
// event pump at the start of each run and after its closing drain).
void nav_report_current();

}  // namespace zezi
