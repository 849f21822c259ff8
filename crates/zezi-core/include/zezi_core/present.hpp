#pragma once
// Modal presentation: alerts, text prompts and file pickers, awaited inside a
// task of the UI-thread executor.
//
//   Async<void> rename() {
//       PresentResult answer = co_await zezi::present_begin(present::Prompt{"Rename", ...});
//       if (auto* text = std::get_if<std::string>(&answer)) apply(*text);
//   }
//   zezi::task_spawn(rename());
//
// Nothing is shown until the future's first poll, which registers it under its
// present id and asks the tree to show it. The native side reports the outcome
// as a presentation-result event; the pump hands it to `present_deliver`, which
// stores it and wakes the task. A result for an id that is not pending (already
// answered, or never shown) is dropped. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// Shared by a future and its registry entry.
struct PresentSlot {
    BorrowCell<std::optional<PresentResult>> result;
    BorrowCell<std::optional<TaskWaker>> waker;
};

class PresentFuture {
public:
    PresentFuture(PresentSpec spec, std::uint64_t id);
    std::uint64_t id() const { return m_id; }
    // One poll: the result when it arrived; otherwise shows the modal on the
    // first poll and keeps the waker.
    std::optional<PresentResult> poll(const TaskWaker& waker);

    auto operator co_await() &&
    {
        return poll_fn([self = std::move(*this)](const TaskWaker& waker) mutable { return self.poll(waker); });
    }

private:
    std::optional<PresentSpec> m_spec;
    std::shared_ptr<PresentSlot> m_slot;
    std::uint64_t m_id;
    bool m_started = false;
};

// Takes the next present id (1, 2, ...); registers and shows nothing yet.
PresentFuture present_begin(PresentSpec spec);
void present_deliver(std::uint64_t id, PresentResult result);
// Answers a pending modal in place of the user and closes it; false when the id
// is not pending.
bool present_answer(std::uint64_t id, PresentResult result);
// The pending presentation with the highest id.
std::optional<std::pair<std::uint64_t, PresentSpec>> present_pending_newest();

}  // namespace zezi
