/*
 * Turns a presentation into a future that is answered by id. The first poll without a result
 * records the spec and the shared slot under the id and asks the tree to present. present_deliver
 * later removes that record, puts the result in the slot and wakes the stored waker, so that the
 * next poll can take the result.
 */
#include "zezi_core/present.hpp"

#include "zezi_base/panic.hpp"
#include "zezi_core/lib.hpp"
#include "shell_state.hpp"

namespace zezi {

using detail::shell;

PresentFuture::PresentFuture(PresentSpec spec, std::uint64_t id)
    : m_spec(std::move(spec)), m_slot(std::make_shared<PresentSlot>()), m_id(id)
{
}

std::optional<PresentResult> PresentFuture::poll(const TaskWaker& waker)
{
    std::optional<PresentResult> result = std::exchange(*m_slot->result.borrow_mut(), std::nullopt);
    if (result) return result;
    // Presentation starts on the first poll, not in present_begin; later polls only replace the
    // waker.
    if (!m_started) {
        m_started = true;
        if (!m_spec) panic("present spec");
        PresentSpec spec = std::move(*m_spec);
        m_spec.reset();
        std::optional<detail::PendingPresentation> dropped;
        {
            auto presentations = shell().presentations.borrow_mut();
            auto [it, inserted] = presentations->try_emplace(m_id, detail::PendingPresentation{spec, m_slot});
            // A displaced entry is moved out so that it is destroyed after the borrow ends.
            if (!inserted) dropped = std::exchange(it->second, detail::PendingPresentation{spec, m_slot});
        }
        with_tree([&](UiTree& tree) { tree.present(m_id, std::move(spec)); });
    }
    *m_slot->waker.borrow_mut() = waker;
    return std::nullopt;
}

PresentFuture present_begin(PresentSpec spec)
{
    const std::uint64_t id = shell().next_present_id++;
    return PresentFuture(std::move(spec), id);
}

void present_deliver(std::uint64_t id, PresentResult result)
{
    // Removing the entry before delivery makes a second result for the same id a no-op, and the
    // waker runs with no borrow held.
    std::optional<detail::PendingPresentation> entry;
    {
        auto presentations = shell().presentations.borrow_mut();
        auto it = presentations->find(id);
        if (it != presentations->end()) {
            entry = std::move(it->second);
            presentations->erase(it);
        }
    }
    if (!entry) return;
    *entry->slot->result.borrow_mut() = std::move(result);
    std::optional<TaskWaker> waker = std::exchange(*entry->slot->waker.borrow_mut(), std::nullopt);
    if (waker) waker->wake();
}

bool present_answer(std::uint64_t id, PresentResult result)
{
    // The temporary borrow ends with this statement, as present_deliver needs a mutable one.
    const bool pending = shell().presentations.borrow()->contains(id);
    if (!pending) return false;
    present_deliver(id, std::move(result));
    with_tree([&](UiTree& tree) { tree.dismiss_present(id, 0); });
    return true;
}

std::optional<std::pair<std::uint64_t, PresentSpec>> present_pending_newest()
{
    auto presentations = shell().presentations.borrow();
    const detail::PendingPresentation* newest = nullptr;
    std::uint64_t newest_id = 0;
    // The map has no order, but ids count up, so the largest is the newest.
    for (const auto& [id, entry] : *presentations) {
        if (!newest || id > newest_id) {
            newest = &entry;
            newest_id = id;
        }
    }
    if (!newest) return std::nullopt;
    return std::pair{newest_id, newest->spec};
}

}  // namespace zezi
