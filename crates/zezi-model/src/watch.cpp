/*
 * Records which reactive observers read which refs on this thread, and wakes them when a ref is
 * written. watch_ref lists the current observer under the ref and registers a cleanup that runs
 * unwatch_ref; notify_watchers fires the triggers found along the ref's chain. An entry lasts only
 * while it has observers, and counts once in the watch_count of its parent's live key slot.
 */
#include "zezi_model/watch.hpp"

#include <algorithm>

#include "reactive_bridge.hpp"
#include "thread_state.hpp"

namespace zezi_model {

using detail::model_state;

namespace {

void unwatch_ref(ChildRef ref, reactive::ObserverKey observer)
{
    // A cleanup run while the thread ends may come after the model state is gone.
    if (!detail::model_state_alive()) return;
    // Copied out of the entry so that the trigger is disposed of after the table's borrow ends; a
    // re-entrant use during the borrow would stop the program.
    reactive::WatchTrigger dispose;
    {
        auto watches = model_state().watch_table.borrow_mut();
        auto it = watches->find(ref);
        if (it == watches->end()) return;
        std::erase(it->second.observers, observer);
        if (!it->second.observers.empty()) return;
        dispose = it->second.trigger;
        watches->erase(it);
    }
    reactive::watch_trigger_dispose(dispose);
    if (ref.parent.is_root()) return;
    {
        auto table = model_state().key_table.borrow_mut();
        if (auto* parent = table->slot_of(ref.parent); parent != nullptr && parent->watch_count > 0)
            --parent->watch_count;
    }
    // Comes after the count is lowered and the key table's borrow has ended.
    release_node(ref.parent);
}

}  // namespace

void watch_ref(ChildRef ref)
{
    const auto observer = reactive::current_observer();
    if (!observer) return;
    bool is_new = false;
    bool added = false;
    reactive::WatchTrigger trigger;
    {
        auto watches = model_state().watch_table.borrow_mut();
        auto it = watches->find(ref);
        if (it == watches->end()) {
            it = watches->emplace(ref, detail::WatchEntry{{}, reactive::watch_trigger_new()}).first;
            is_new = true;
        }
        auto& observers = it->second.observers;
        // An observer that reads the ref twice is listed once and registers one cleanup.
        if (std::find(observers.begin(), observers.end(), *observer) == observers.end()) {
            observers.push_back(*observer);
            added = true;
        }
        trigger = it->second.trigger;
    }
    // Only a new entry raises the count: two observers of one ref add 1, which unwatch_ref takes
    // off when the second leaves.
    if (is_new && !ref.parent.is_root()) {
        auto table = model_state().key_table.borrow_mut();
        if (auto* parent = table->slot_of(ref.parent)) ++parent->watch_count;
    }
    if (added) {
        const auto key = *observer;
        reactive::on_cleanup([ref, key] { unwatch_ref(ref, key); });
    }
    reactive::trigger_track(trigger);
}

void notify_watchers(ChildRef ref)
{
    // Nothing is watched on most writes outside the UI; skip the walk then.
    if (model_state().watch_table.borrow()->empty()) return;
    std::vector<ChildRef> chain{ref};
    node_ancestors(ref, chain);
    // Triggers are gathered first and fired after the borrow ends, since an observer that runs may
    // watch or unwatch refs and so need the table mutably.
    std::vector<reactive::WatchTrigger> triggers;
    {
        auto watches = model_state().watch_table.borrow();
        for (const auto& r : chain) {
            if (auto it = watches->find(r); it != watches->end()) triggers.push_back(it->second.trigger);
        }
    }
    for (const auto& t : triggers) reactive::trigger_notify(t);
}

bool ref_is_watched(ChildRef ref)
{
    auto watches = model_state().watch_table.borrow();
    return watches->contains(ref);
}

std::uint32_t watch_observer_count(ChildRef ref)
{
    auto watches = model_state().watch_table.borrow();
    auto it = watches->find(ref);
    return it == watches->end() ? 0 : static_cast<std::uint32_t>(it->second.observers.size());
}

}  // namespace zezi_model
