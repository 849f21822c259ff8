/*
 * Raises a layer in the shared shell state for as long as a ShieldUp lives, notifying the shield
 * trigger, if set, on both changes.
 */
#include "zezi_core_testing/shield.hpp"

#include <algorithm>

#include "shell_state.hpp"

namespace zezi::testing {

namespace {

void notify_readers()
{
    detail::ShellState& s = detail::shell();
    if (s.shield_trigger) s.shield_trigger->notify();
}

}  // namespace

ShieldUp::ShieldUp() : m_id(detail::shell().next_shield_id++)
{
    detail::shell().shield_layers.borrow_mut()->push_back(m_id);
    notify_readers();
}

ShieldUp::~ShieldUp()
{
    {
        // Erasing by id lets shields end in any order.
        auto layers = detail::shell().shield_layers.borrow_mut();
        std::erase(*layers, m_id);
    }
    notify_readers();
}

}  // namespace zezi::testing
