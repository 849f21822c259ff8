#pragma once
// Owners (reactive scopes), cleanups and context values.
//
//   OwnerKey scope = owner_new();                     // child of the current owner
//   with_owner(scope, [&] { build(); on_cleanup([] { ... }); });
//   context_provide(std::make_shared<Theme>(...));    // on the current owner
//   auto theme = context_use<std::shared_ptr<Theme>>();  // nearest provider up the tree
//   owner_dispose(scope);   // children first, then nodes, node cleanups, own cleanups
//
// Every signal, trigger, effect and child owner belongs to the owner that was
// current at its creation. Stale keys are harmless: disposing one does nothing.
// Cleanups run with no runtime borrow held. UI thread only.

#include <any>
#include <exception>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/runtime.hpp"

namespace duro_vereveza {

OwnerKey root_owner();
OwnerKey current_owner();
OwnerKey owner_new();
OwnerKey owner_new_child_of(OwnerKey parent);
OwnerKey owner_new_under(OwnerKey parent);
// A detached owner: no parent, reached by no other disposal.
OwnerKey owner_new_root();
bool owner_is_alive(OwnerKey owner);
void owner_dispose(OwnerKey owner);

// Runs the cleanup at the current owner's disposal; dropped unrun when the
// current owner is gone.
void on_cleanup(Cleanup f);

namespace detail {
// Sets the current owner and answers the previous one.
OwnerKey owner_swap(OwnerKey owner);
void owner_restore(OwnerKey saved) noexcept;
void observer_push_null();
void observer_pop() noexcept;
bool effect_cleanup_accepts();
void effect_cleanup_push(Cleanup f);
void context_provide_any(std::type_index type, std::any value);
std::optional<std::any> context_use_any(std::type_index type);
}  // namespace detail

template <class F>
decltype(auto) with_owner(OwnerKey owner, F&& f)
{
    struct Restore {
        OwnerKey saved;
        ~Restore() { detail::owner_restore(saved); }
    } restore{detail::owner_swap(owner)};
    return std::forward<F>(f)();
}

// Runs `f` with reads subscribing nothing, even inside an effect.
template <class F>
decltype(auto) untracked(F&& f)
{
    detail::observer_push_null();
    struct Pop {
        ~Pop() { detail::observer_pop(); }
    } pop;
    return std::forward<F>(f)();
}

// Registers `f` on the running effect (run before its next run or at its
// disposal) and answers true; outside an effect, or inside `untracked`, answers
// false and leaves `f` with the caller.
template <class F>
bool on_effect_cleanup(F&& f)
{
    if (!detail::effect_cleanup_accepts()) return false;
    detail::effect_cleanup_push(Cleanup(std::forward<F>(f)));
    return true;
}

// Stores `value` on the current owner under its type, replacing an earlier one.
template <class T>
void context_provide(T value)
{
    detail::context_provide_any(typeid(std::decay_t<T>), std::any(std::move(value)));
}

// A copy of the nearest value of type T provided on the current owner or above.
template <class T>
std::optional<T> context_use()
{
    auto found = detail::context_use_any(typeid(T));
    if (!found) return std::nullopt;
    return std::any_cast<T>(std::move(*found));
}

}  // namespace duro_vereveza
