/*
 * Keeps the tree of owners that decides how long reactive nodes, cleanups and context values live.
 * New owners are linked both ways, by the parent's key and by their position in the parent's list,
 * so that unlinking needs no search. Functions take short borrows of the thread's runtime and must
 * be entered with no conflicting borrow held. Disposal works from the leaves up: it gathers
 * cleanups under the borrow and calls them once it has ended, since they may use the runtime
 * again. Context lookup follows the parent keys from the current owner towards the root.
 */
#include "duro_vereveza/owner.hpp"

#include "internal.hpp"
#include "zezi_base/panic.hpp"

namespace duro_vereveza {

namespace {

// A dead or null parent is accepted: the new owner keeps that key, gets depth 1 and is listed by
// nobody.
OwnerKey owner_new_body(Runtime& rt, OwnerKey parent)
{
    Owner owner;
    owner.parent = parent;
    const Owner* p = rt.owners.get(parent);
    owner.depth = p ? p->depth + 1 : 1;
    // Read before the push below: with two children already listed, the new one will stand at slot
    // 2.
    if (p) owner.slot_in_parent = static_cast<std::uint32_t>(p->children.size());
    const OwnerKey key = rt.owners.insert(std::move(owner));
    // Looked up afresh, so that the pointer taken before the insert is not used after it.
    if (Owner* live = rt.owners.get(parent)) live->children.push_back(key);
    return key;
}

// Takes `key` out of its parent's children as a swap with the last one: the same
// list a search and swap would leave, without the search.
void unlink_from_parent(Runtime& rt, Owner& parent, OwnerKey key, std::uint32_t slot)
{
    std::vector<OwnerKey>& children = parent.children;
    ZEZI_CHECK(slot < children.size() && children[slot] == key);
    // With children [a, b, c] and slot 0 this leaves [c, b], and c's slot becomes 0. Removing the
    // last child moves nothing, so the size test below fails.
    children[slot] = children.back();
    children.pop_back();
    if (slot < children.size())
        if (Owner* moved = rt.owners.get(children[slot])) moved->slot_in_parent = slot;
}

}  // namespace

OwnerKey root_owner() { return runtime_tls().borrow()->root_owner; }

OwnerKey current_owner() { return runtime_tls().borrow()->current_owner; }

OwnerKey owner_new()
{
    auto rt = runtime_tls().borrow_mut();
    return owner_new_body(*rt, rt->current_owner);
}

OwnerKey owner_new_child_of(OwnerKey parent)
{
    auto rt = runtime_tls().borrow_mut();
    return owner_new_body(*rt, parent);
}

OwnerKey owner_new_under(OwnerKey parent)
{
    return with_owner(parent, [] { return owner_new(); });
}

// No parent lists this owner, so disposing root_owner does not reach it; it has to be disposed by
// its own key.
OwnerKey owner_new_root()
{
    Owner owner;
    owner.parent = kNullOwner;
    owner.depth = 0;
    return runtime_tls().borrow_mut()->owners.insert(std::move(owner));
}

bool owner_is_alive(OwnerKey owner) { return runtime_tls().borrow()->owners.contains(owner); }

void owner_dispose(OwnerKey key)
{
    std::vector<OwnerKey> children;
    {
        auto rt = runtime_tls().borrow();
        const Owner* owner = rt->owners.get(key);
        if (!owner) return;
        // Copied because each child unlinks itself from the live list, and the recursion needs
        // this borrow to have ended.
        children = owner->children;
    }
    for (const OwnerKey child : children) owner_dispose(child);

    std::vector<Cleanup> node_cleanups;
    std::vector<Cleanup> owner_cleanups;
    {
        auto rt = runtime_tls().borrow_mut();
        // Removed before any cleanup runs, so a cleanup that disposes the same key finds nothing
        // and returns.
        std::optional<Owner> owner = rt->owners.remove(key);
        if (!owner) return;  // a child's cleanup disposed it already
        // Values, bodies and context values are released inside the borrow.
        owner->children.clear();
        owner->contexts.clear();
        if (Owner* parent = rt->owners.get(owner->parent)) unlink_from_parent(*rt, *parent, key, owner->slot_in_parent);
        for (const ReactiveKey node_key : owner->nodes) {
            std::vector<Cleanup> cleanups = detail::node_clear_sources(*rt, node_key);
            for (Cleanup& cleanup : cleanups) node_cleanups.push_back(std::move(cleanup));
            ReactiveNode* node = rt->nodes.get(node_key);
            if (!node) continue;
            // subscriber_slots[i] is this node's position in that subscriber's sources; without
            // the unlinking the subscriber would keep a key to a removed node.
            for (std::size_t i = 0; i < node->subscribers.size(); ++i)
                if (ReactiveNode* s = rt->nodes.get(node->subscribers[i]))
                    detail::unlink_source_at(*rt, *s, node->subscriber_slots[i]);
            node->subscribers.clear();
            node->subscriber_slots.clear();
            (void)rt->nodes.remove(node_key);
        }
        owner_cleanups = std::move(owner->cleanups);
    }
    for (Cleanup& cleanup : node_cleanups) {
        // Moved to a local so that each closure is destroyed right after its call.
        Cleanup f = std::move(cleanup);
        f();
    }
    for (Cleanup& cleanup : owner_cleanups) {
        Cleanup f = std::move(cleanup);
        f();
    }
}

// With no live current owner, `f` is destroyed without being called.
void on_cleanup(Cleanup f)
{
    Cleanup dropped;  // released after the borrow ends
    {
        auto rt = runtime_tls().borrow_mut();
        if (Owner* owner = rt->owners.get(rt->current_owner))
            owner->cleanups.push_back(std::move(f));
        else
            dropped = std::move(f);
    }
}

namespace detail {

OwnerKey owner_swap(OwnerKey owner)
{
    auto rt = runtime_tls().borrow_mut();
    return std::exchange(rt->current_owner, owner);
}

void owner_restore(OwnerKey saved) noexcept
{
    // A plain borrow_mut would panic on a held borrow, and a throw from a noexcept function ends
    // the program.
    if (auto rt = runtime_tls().try_borrow_mut()) (*rt)->current_owner = saved;
}

void observer_push_null()
{
    // current_observer looks only at the top frame, so this hides the observers below until the
    // pop.
    runtime_tls().borrow_mut()->observer_stack.push_back(kNullFrame);
}

void observer_pop() noexcept
{
    if (auto rt = runtime_tls().try_borrow_mut(); rt && !(*rt)->observer_stack.empty())
        (*rt)->observer_stack.pop_back();
}

bool effect_cleanup_accepts()
{
    auto rt = runtime_tls().borrow();
    const auto observer = current_observer(*rt);
    if (!observer) return false;
    const ReactiveNode* node = rt->nodes.get(*observer);
    return node && node->kind == NodeKind::Effect;
}

void effect_cleanup_push(Cleanup f)
{
    auto rt = runtime_tls().borrow_mut();
    if (const auto observer = current_observer(*rt))
        if (ReactiveNode* node = rt->nodes.get(*observer)) node->cleanups.push_back(std::move(f));
}

// Replaces only a value of the same type on this very owner; one provided further up is shadowed,
// not changed.
void context_provide_any(std::type_index type, std::any value)
{
    auto rt = runtime_tls().borrow_mut();
    Owner* owner = rt->owners.get(rt->current_owner);
    if (!owner) return;
    for (auto& [stored_type, stored] : owner->contexts) {
        if (stored_type == type) {
            stored = std::move(value);  // the earlier value is released here
            return;
        }
    }
    owner->contexts.emplace_back(type, std::move(value));
}

std::optional<std::any> context_use_any(std::type_index type)
{
    auto rt = runtime_tls().borrow();
    OwnerKey key = rt->current_owner;
    // The nearest provider wins. The walk ends at the first key with no live owner, such as the
    // root's null parent.
    while (const Owner* owner = rt->owners.get(key)) {
        for (const auto& [stored_type, stored] : owner->contexts)
            if (stored_type == type) return stored;
        key = owner->parent;
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace duro_vereveza
