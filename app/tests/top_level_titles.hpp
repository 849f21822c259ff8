#pragma once
// The titles of the X display's top-level windows, read with Xlib apart from the
// rest of the tests (Xlib's macros clash with ordinary names).

#include <string>
#include <vector>

// `_NET_WM_NAME`, else `WM_NAME`, of each child of the root window; none without a display.
std::vector<std::string> top_level_titles();
