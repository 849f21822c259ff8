/*
 * Holds an optional modifier override per thread; setting it on one thread leaves others
 * unaffected.
 */
#include "zezi_core/modifiers.hpp"

namespace zezi {

namespace {
thread_local std::optional<ModifierFlags> t_override;
}  // namespace

void set_modifier_override(std::optional<ModifierFlags> flags) { t_override = flags; }

std::optional<ModifierFlags> modifier_override() { return t_override; }

}  // namespace zezi
