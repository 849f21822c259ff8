#pragma once
// Modal presentations (dialogs, prompts, file pickers). Results come back later
// through the host's result handler as `PresentResult` events. UI thread.

#include <cstdint>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

void present(zezi::ResultSink sink, const zezi::PresentRequest& request);
void cancel_presentation(std::uint64_t handle, std::uint64_t code);

}  // namespace rivi_dadu
