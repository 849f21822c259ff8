#include "duro_vereveza/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "zezi_base/panic.hpp"

namespace duro_vereveza {

namespace {

// 0 not created, 1 alive, 2 destroyed. Trivially destructible, so it can still be
// read while (and after) the thread's storage is torn down.
thread_local std::uint8_t t_runtime_state = 0;

// The runtime's per-thread slot. A function-local thread_local registers its
// destructor when it is constructed, so thread-exit teardown follows creation
// order, newest first, together with every other per-thread record.
struct RuntimeSlot {
    std::optional<zezi::BorrowCell<Runtime>> cell;
    RuntimeSlot()
    {
        cell.emplace(runtime_new());
        t_runtime_state = 1;
    }
    ~RuntimeSlot()
    {
        t_runtime_state = 2;
        try {
            cell.reset();
        } catch (...) {
            const std::string text = zezi::describe_current_exception();
            std::fprintf(stderr, "fatal runtime error: reactive runtime teardown failed: %s\n", text.c_str());
            std::abort();
        }
    }
};

}  // namespace

Runtime::~Runtime()
{
    // Released in this order; cleanups and hooks are dropped without running.
    nodes.clear();
    owners.clear();
    observer_stack.clear();
    pending_effects.clear();
    drain_scheduler.reset();
    task_spawner.reset();
    turn_end_callbacks.clear();
}

zezi::BorrowCell<Runtime>& runtime_tls()
{
    if (t_runtime_state == 2) [[unlikely]]
        zezi::panic("duro-vereveza: reactive runtime used during or after its thread's teardown");
    thread_local RuntimeSlot slot;
    return *slot.cell;
}

Runtime runtime_new()
{
    Runtime rt;
    Owner root;
    root.parent = kNullOwner;
    root.depth = 0;
    rt.root_owner = rt.owners.insert(std::move(root));
    rt.current_owner = rt.root_owner;
    return rt;
}

ReactiveKey node_insert(Runtime& rt, NodeKind kind, OwnerKey owner, std::source_location created_at)
{
    ReactiveNode node;
    node.kind = kind;
    node.owner = owner;
    node.created_at = created_at;
    const Owner* o = rt.owners.get(owner);
    node.depth = o ? o->depth : 0;
    node.seq = rt.next_seq++;
    const ReactiveKey key = rt.nodes.insert(std::move(node));
    if (Owner* live = rt.owners.get(owner)) live->nodes.push_back(key);
    return key;
}

std::optional<ReactiveKey> current_observer(const Runtime& rt)
{
    if (rt.observer_stack.empty() || rt.observer_stack.back().version == 0) return std::nullopt;
    return rt.observer_stack.back();
}

std::optional<ReactiveKey> current_observer()
{
    return current_observer(*runtime_tls().borrow());
}

}  // namespace duro_vereveza
