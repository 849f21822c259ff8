#pragma once
// Modal presentations (message dialogs, text prompts, file pickers) through the
// host's four presentation functions. A call returns at once; the answer comes
// back later through the host's result handler as a `PresentResult` event,
// matched by the presentation id, which is the only link kept (by the shell).
// Every presentation is owned by the main window (null before it exists: the
// host then answers with no result). UI thread only.

#include <cstdint>

#include "zezi_core/types.hpp"

namespace rivi_dadu {

void present(zezi::ResultSink sink, const zezi::PresentRequest& request);
// Asks the host to close the presentation `handle` (its id) early; it still
// answers through the result handler. `code` is not used.
void cancel_presentation(std::uint64_t handle, std::uint64_t code);

}  // namespace rivi_dadu
