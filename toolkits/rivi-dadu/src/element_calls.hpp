#pragma once
// Host calls on any element, made both when nodes are created and when they change.

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu::detail {

inline void set_enabled(XamlHandle element, bool enabled)
{
    zezi_xaml_set_enabled(to_host(element), enabled ? 1 : 0);
}

}  // namespace rivi_dadu::detail
