#pragma once
// The per-thread records that live beside the `ThreadContext`: the shell services'
// record, navigation, the task executor, and theme and commands. The context makes
// them while it is created, so they outlive it; its teardown empties them part by
// part in the documented order (lifecycle, menus, navigation, presentations and
// tasks, theme hooks, shield, toolbar, then after the tree the windows). Each step
// only releases what it holds, runs nothing, and skips a record that is not alive.

#include <cstdint>
#include <utility>

#include "zezi_base/borrow_cell.hpp"

namespace zezi::detail {

enum class ShellPart : std::uint8_t { Lifecycle, Menus, Presentations, Shield, Toolbar, Windows };

void shell_state_create();
void shell_release(ShellPart part);
void nav_state_create();
void nav_release();
void task_table_create();
void tasks_release();
void theme_state_create();
// The undo/redo hook, then the edit-command hook, then the dark-theme signal.
void theme_release();

// Empties the cell; what it held is destroyed after the borrow has ended.
template <class T>
void release_cell(BorrowCell<T>& cell)
{
    T taken = std::exchange(*cell.borrow_mut(), T{});
}

}  // namespace zezi::detail
