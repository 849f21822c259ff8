#pragma once
// Long work on the UI thread (a refresh of many feeds, marking a large scope) is
// cut into steps that each run as a loop task of their own.

#include <optional>
#include <variant>

#include "zezi_core/executor.hpp"

namespace vozidero {

// Resumes the task in a poll of its own, after what is already posted to the UI
// loop: the reactive drain that the last step scheduled (the sidebar's rows and
// counts, the timeline, and the store's flush at its turn end) runs as its own
// task instead of inside the next step's, so no loop task does more than one
// step's work.
inline auto next_loop_turn()
{
    return zezi::poll_fn([yielded = false](const zezi::TaskWaker& waker) mutable -> std::optional<std::monostate> {
        if (yielded) return std::monostate{};
        yielded = true;
        waker.wake();
        return std::nullopt;
    });
}

}  // namespace vozidero
