#pragma once
// Checks the tree's files share.

#include "zezi_base/panic.hpp"

namespace zezi::detail {

[[noreturn]] inline void no_layout_root()
{
    panic("zezi: the tree has no layout root (index out of range)");
}

}  // namespace zezi::detail
