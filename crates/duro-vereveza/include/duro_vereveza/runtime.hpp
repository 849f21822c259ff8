#pragma once
// The per-thread reactive runtime: the record that holds every signal, effect and
// owner of one thread, the stack of running observers, the effects waiting for the
// next drain and the per-thread hooks.
//
// Callers normally use the operations in signal.hpp, effect.hpp, owner.hpp and
// hooks.hpp; this header exposes the records for those operations, for inspection
// in tests and for diagnostics. Every operation borrows the runtime (`runtime_tls`)
// for one short step and releases it before any user code runs; a re-entrant
// borrow is a programming error (`zezi::Panic`).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/slot_arena.hpp"
#include "zezi_base/borrow_cell.hpp"

namespace duro_vereveza {

// A one-shot closure: a cleanup, or a task handed to another thread.
using Cleanup = std::move_only_function<void()>;

// A signal's value: one type-erased value with its type identity, behind its own
// borrow flag (many readers or one writer). Readers copy the shared handle out of
// the runtime and borrow the cell outside the runtime borrow.
class SignalCell {
public:
    virtual ~SignalCell() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual bool is_borrowed() const noexcept = 0;
};

template <class T>
class TypedSignalCell final : public SignalCell {
public:
    explicit TypedSignalCell(T initial) : value(std::move(initial)) {}
    const std::type_info& type() const noexcept override { return typeid(T); }
    bool is_borrowed() const noexcept override { return value.is_borrowed(); }
    zezi::BorrowCell<T> value;
};

enum class NodeKind : std::uint8_t { Signal = 0, Effect = 2 };
enum class NodeState : std::uint8_t { Clean = 0, Dirty = 2 };

using EffectFn = std::shared_ptr<const std::function<void()>>;
using Hook = std::shared_ptr<const std::function<void()>>;

// One signal (triggers included) or effect.
struct ReactiveNode {
    std::vector<ReactiveKey> sources;      // effects: what the last run read
    std::vector<Cleanup> cleanups;         // effects: run before the next run and at disposal
    std::vector<ReactiveKey> subscribers;  // signals: the observers that read it
    OwnerKey owner;
    std::source_location created_at;
    std::shared_ptr<SignalCell> value;     // signals only
    EffectFn effect_fn;                    // effects only
    std::uint64_t seq = 0;
    std::uint32_t depth = 0;
    bool queued = false;
    NodeKind kind = NodeKind::Signal;
    NodeState state = NodeState::Clean;
    std::uint8_t priority = 1;
    // Back-indices that make unlinking O(1) on signals with many readers:
    // `sources[i]` lists this node at `subscribers[source_slots[i]]` and the
    // reverse for `subscriber_slots`. Kept in step with the two lists.
    std::vector<std::uint32_t> source_slots;
    std::vector<std::uint32_t> subscriber_slots;
};

// A reactive scope.
struct Owner {
    std::vector<OwnerKey> children;
    std::vector<ReactiveKey> nodes;        // creation order
    std::vector<Cleanup> cleanups;         // registration order
    OwnerKey parent = kNullOwner;
    std::vector<std::pair<std::type_index, std::any>> contexts;  // one value per type
    std::uint32_t depth = 0;
    // Where this owner sits in its parent's `children`, kept in step with that list,
    // so a disposal leaves a parent of thousands of children (the root) in O(1).
    std::uint32_t slot_in_parent = 0;
};

struct Runtime {
    SlotArena<ReactiveNode, ReactiveKey> nodes;
    SlotArena<Owner, OwnerKey> owners;
    std::vector<ReactiveKey> observer_stack;   // innermost last; version 0 is a null frame
    std::vector<ReactiveKey> pending_effects;  // each at most once (guarded by `queued`)
    std::vector<Hook> turn_end_callbacks;
    OwnerKey root_owner;
    OwnerKey current_owner;
    std::uint64_t next_seq = 0;
    Hook drain_scheduler;
    std::shared_ptr<void> task_spawner;        // see hooks.hpp
    std::type_index task_spawner_type = typeid(void);
    std::uint32_t batch_depth = 0;
    bool draining = false;
    bool drain_scheduled = false;
    // `request_turn_end` was called since the last turn end: the outermost batch
    // drains when it ends, effects queued or not.
    bool turn_end_wanted = false;

    Runtime() = default;
    Runtime(Runtime&&) = default;
    Runtime& operator=(Runtime&&) = default;
    // Releases everything without running any cleanup or hook: nodes, owners,
    // observer stack, pending list, drain hook, task spawner, turn-end callbacks.
    ~Runtime();
};

// The calling thread's runtime, created on first use. Using it after the thread's
// storage was torn down is a programming error.
zezi::BorrowCell<Runtime>& runtime_tls();

// A fresh runtime with its root owner as the current owner.
Runtime runtime_new();

// Inserts a node under `owner` (runtime step; the caller holds the borrow).
ReactiveKey node_insert(Runtime& rt, NodeKind kind, OwnerKey owner, std::source_location created_at);

// The running observer, or none (empty stack or a null frame on top).
std::optional<ReactiveKey> current_observer();
std::optional<ReactiveKey> current_observer(const Runtime& rt);

}  // namespace duro_vereveza
