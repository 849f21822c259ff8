/*
 * Reports two failures of per-thread state: use during or after destruction panics with the type's
 * name, and an exception during destruction is printed to stderr before the process aborts.
 */
#include "zezi_core/thread_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "zezi_base/panic.hpp"

namespace zezi::detail {

void thread_slot_destroyed(std::string_view type_name)
{
    panic(fmt::format("zezi: per-thread state ({}) used during or after its destruction", type_name));
}

void thread_slot_teardown_failed()
{
    const std::string text = describe_current_exception();
    std::fprintf(stderr, "fatal runtime error: a per-thread record failed while being destroyed: %s\n", text.c_str());
    std::abort();
}

}  // namespace zezi::detail
