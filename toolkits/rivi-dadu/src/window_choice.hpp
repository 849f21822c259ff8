#pragma once
// Which host window an operation on a window's root element goes to.

#include <algorithm>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu {

struct ChosenWindow {
    ZeziXamlWindow window = nullptr;  // null: no window at all
    bool secondary = false;
};

// The secondary window whose root element this is, else the main window (null
// before it exists).
inline ChosenWindow window_for_root(XamlHandle root)
{
    XamlState& state = xaml_state();
    {
        const auto windows = state.secondary_windows.borrow();
        const auto it = std::ranges::find(*windows, root, &SecondaryWindow::root);
        if (it != windows->end()) return {it->window, true};
    }
    return {*state.main_window.borrow(), false};
}

}  // namespace rivi_dadu
