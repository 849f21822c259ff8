/*
 * Carries out the untyped part of signal reads and writes, and builds triggers as signals that
 * hold a counter. A read subscribes the running observer before handing out the shared value cell.
 * A write refuses a cell that is still borrowed, changes the value, marks the subscribers dirty
 * and asks for a drain. The resulting hook is called only after the runtime borrow ends, either by
 * the caller of signal_set_in_runtime or by trigger_notify itself.
 */
#include "duro_vereveza/signal.hpp"

#include <fmt/format.h>

#include "duro_vereveza/owner.hpp"
#include "internal.hpp"
#include "zezi_base/panic.hpp"

namespace duro_vereveza {

namespace {
constexpr const char* kWriteDuringRead =
    "duro-vereveza: wrote to a Signal while a with()/try_with() read of it is still in flight — the write "
    "would be lost. Finish the read closure first (copy the value out with get()) and write after it returns.";
}

namespace detail {

ReactiveKey signal_new_in_runtime(std::shared_ptr<SignalCell> cell, std::source_location created_at)
{
    auto rt = runtime_tls().borrow_mut();
    const ReactiveKey key = node_insert(*rt, NodeKind::Signal, rt->current_owner, created_at);
    rt->nodes.get(key)->value = std::move(cell);
    return key;
}

// Answers null for a dead key or a node without a value. The shared pointer keeps the cell alive
// after the borrow ends, even if the signal is disposed during the read.
std::shared_ptr<SignalCell> signal_track_cell(ReactiveKey key)
{
    auto rt = runtime_tls().borrow_mut();
    track_read(*rt, key);
    const ReactiveNode* node = rt->nodes.get(key);
    if (!node || !node->value) return nullptr;
    return node->value;
}

void disposed_read(std::source_location created_at)
{
    zezi::panic(fmt::format("duro-vereveza: read of disposed Signal created at {} (use try_with in closures that "
                            "can outlive their scope)",
                            zezi::format_location(created_at)));
}

bool node_alive(ReactiveKey key)
{
    return runtime_tls().borrow()->nodes.contains(key);
}

// A dead signal ignores the write and yields no hook. `replace` runs with the runtime mutably
// borrowed, so it must not call back into the runtime.
Hook signal_set_in_runtime(ReactiveKey key, ReplaceFn replace, void* context)
{
    auto rt = runtime_tls().borrow_mut();
    ReactiveNode* node = rt->nodes.get(key);
    if (!node || !node->value) return nullptr;
    const std::shared_ptr<SignalCell> cell = node->value;
    // Checked before anything changes, so a refused write leaves the value and the subscribers
    // untouched.
    if (cell->is_borrowed()) zezi::panic(kWriteDuringRead);
    replace(*cell, context);
    mark_subscribers(*rt, key);
    return schedule_after_write(*rt);
}

}  // namespace detail

Trigger trigger_new(std::source_location loc)
{
    auto cell = std::make_shared<TypedSignalCell<std::uint64_t>>(0);
    return Trigger{detail::signal_new_in_runtime(std::move(cell), loc), loc};
}

Trigger trigger_new_unowned(std::source_location loc)
{
    // Under the null owner the node is in no owner's list, so no disposal releases it;
    // trigger_dispose does.
    return with_owner(kNullOwner, [&] { return trigger_new(loc); });
}

void trigger_dispose(const Trigger& trigger)
{
    std::optional<ReactiveNode> released;  // its value goes after the borrow ends
    {
        auto rt = runtime_tls().borrow_mut();
        ReactiveNode* node = rt->nodes.get(trigger.key);
        if (!node) return;
        // Removing an owned node here would leave its key in the owner's list.
        if (rt->owners.contains(node->owner))
            zezi::panic("duro-vereveza: trigger_dispose of a trigger that has an owner (dispose its owner)");
        // Takes the trigger out of each subscriber's sources while the node and its slot numbers
        // still exist.
        for (std::size_t i = 0; i < node->subscribers.size(); ++i)
            if (ReactiveNode* s = rt->nodes.get(node->subscribers[i]))
                detail::unlink_source_at(*rt, *s, node->subscriber_slots[i]);
        node->subscribers.clear();
        node->subscriber_slots.clear();
        released = rt->nodes.remove(trigger.key);
    }
}

void trigger_notify(const Trigger& trigger)
{
    if (!detail::node_alive(trigger.key)) return;
    Hook hook;
    {
        auto rt = runtime_tls().borrow_mut();
        ReactiveNode* node = rt->nodes.get(trigger.key);
        if (!node || !node->value) return;
        const std::shared_ptr<SignalCell> cell = node->value;
        if (cell->is_borrowed()) zezi::panic(kWriteDuringRead);
        auto counter = detail::typed<std::uint64_t>(*cell).value.borrow_mut();
        ++*counter;  // wraps at 2^64
        detail::mark_subscribers(*rt, trigger.key);
        hook = detail::schedule_after_write(*rt);
    }
    // The runtime is free again here, so the hook may use it.
    if (hook) (*hook)();
}

void runtime_track(ReactiveKey key)
{
    auto rt = runtime_tls().borrow_mut();
    detail::track_read(*rt, key);
}

}  // namespace duro_vereveza
