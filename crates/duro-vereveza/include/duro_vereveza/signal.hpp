#pragma once
// Signals and triggers: typed values in the calling thread's runtime.
//
//   auto count = signal_new(0);            // under the current owner
//   effect_new([=] { show(count.get()); }, 1);
//   count.set(count.get_untracked() + 1);  // marks the effect; one drain per turn
//
// `Signal<T>` is a small copyable handle that may outlive its node. Reading a
// disposed signal with get()/with() stops the program (use try_get()/try_with() in
// closures that can outlive their scope); writes to it are dropped. A write always
// notifies, even with an equal value; `signal_set_if_changed` is the comparing
// write. Writing a signal from inside its own with() closure stops the program.
// UI thread only: handles must not cross threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/runtime.hpp"

namespace duro_vereveza {

template <class F>
decltype(auto) untracked(F&& f);

namespace detail {
ReactiveKey signal_new_in_runtime(std::shared_ptr<SignalCell> cell, std::source_location created_at);
// Tracks the read and copies the cell handle out; none for a disposed signal.
std::shared_ptr<SignalCell> signal_track_cell(ReactiveKey key);
[[noreturn]] void disposed_read(std::source_location created_at);
bool node_alive(ReactiveKey key);
// Replaces the value through `replace` (inside the runtime and cell borrows),
// marks the subscribers and answers the drain hook to call, if any.
using ReplaceFn = void (*)(SignalCell& cell, void* context);
Hook signal_set_in_runtime(ReactiveKey key, ReplaceFn replace, void* context);
template <class T>
TypedSignalCell<T>& typed(SignalCell& cell)
{
    if (cell.type() != typeid(T)) zezi::panic("duro-vereveza: Signal read or written with the wrong value type");
    return static_cast<TypedSignalCell<T>&>(cell);
}
}  // namespace detail

template <class T>
struct Signal {
    ReactiveKey key;
    std::source_location created_at;

    T get() const;
    template <class F>
    auto with(F&& f) const;
    std::optional<T> try_get() const;
    template <class F>
    auto try_with(F&& f) const;
    T get_untracked() const;
    void set(T value) const;
};

// A change counter; notifying it re-runs the effects that tracked it.
struct Trigger {
    ReactiveKey key;
    std::source_location created_at;

    void track() const;
    void notify() const;
};

template <class T>
Signal<T> signal_new(T value, std::source_location loc = std::source_location::current())
{
    auto cell = std::make_shared<TypedSignalCell<T>>(std::move(value));
    return Signal<T>{detail::signal_new_in_runtime(std::move(cell), loc), loc};
}

template <class T>
std::shared_ptr<SignalCell> signal_track_cell(const Signal<T>& signal)
{
    return detail::signal_track_cell(signal.key);
}

template <class T>
T signal_get(const Signal<T>& signal)
{
    auto cell = detail::signal_track_cell(signal.key);
    if (!cell) detail::disposed_read(signal.created_at);
    return *detail::typed<T>(*cell).value.borrow();
}

template <class T, class F>
auto signal_with(const Signal<T>& signal, F&& f)
{
    auto cell = detail::signal_track_cell(signal.key);
    if (!cell) detail::disposed_read(signal.created_at);
    auto ref = detail::typed<T>(*cell).value.borrow();
    return std::forward<F>(f)(*ref);
}

template <class T>
std::optional<T> signal_try_get(const Signal<T>& signal)
{
    auto cell = detail::signal_track_cell(signal.key);
    if (!cell) return std::nullopt;
    return *detail::typed<T>(*cell).value.borrow();
}

// Answers none for a disposed signal; for a closure returning void, a flag that
// tells whether it ran.
template <class T, class F>
auto signal_try_with(const Signal<T>& signal, F&& f)
{
    using R = std::invoke_result_t<F, const T&>;
    auto cell = detail::signal_track_cell(signal.key);
    if constexpr (std::is_void_v<R>) {
        if (!cell) return false;
        auto ref = detail::typed<T>(*cell).value.borrow();
        std::forward<F>(f)(*ref);
        return true;
    } else {
        if (!cell) return std::optional<R>();
        auto ref = detail::typed<T>(*cell).value.borrow();
        return std::optional<R>(std::forward<F>(f)(*ref));
    }
}

template <class T>
T signal_get_untracked(const Signal<T>& signal)
{
    return untracked([&] { return signal_get(signal); });
}

template <class T>
void signal_set(const Signal<T>& signal, T value)
{
    if (!detail::node_alive(signal.key)) return;  // a write to a disposed signal is dropped
    Hook hook = detail::signal_set_in_runtime(
        signal.key,
        [](SignalCell& cell, void* context) {
            *detail::typed<T>(cell).value.borrow_mut() = std::move(*static_cast<T*>(context));
        },
        &value);
    if (hook) (*hook)();
}

// The comparing write: an equal value is dropped and nobody is notified.
template <class T>
void signal_set_if_changed(const Signal<T>& signal, T value)
{
    auto cell = untracked([&] { return detail::signal_track_cell(signal.key); });
    if (!cell) return;
    {
        auto ref = detail::typed<T>(*cell).value.borrow();
        if (*ref == value) return;
    }
    cell.reset();
    signal_set(signal, std::move(value));
}

Trigger trigger_new(std::source_location loc = std::source_location::current());
// A trigger of no owner: no owner's disposal reaches it, `trigger_dispose` alone
// releases it. For triggers made and let go one at a time in great numbers (one
// per watched model row), which an owner each would double in size.
Trigger trigger_new_unowned(std::source_location loc = std::source_location::current());
// Releases a trigger of `trigger_new_unowned`: its readers no longer depend on
// it. A stale key does nothing; a trigger that has an owner stops the program.
void trigger_dispose(const Trigger& trigger);
void trigger_notify(const Trigger& trigger);
// Subscribes the running observer to `key` without reading anything.
void runtime_track(ReactiveKey key);

template <class T>
T Signal<T>::get() const { return signal_get(*this); }
template <class T>
template <class F>
auto Signal<T>::with(F&& f) const { return signal_with(*this, std::forward<F>(f)); }
template <class T>
std::optional<T> Signal<T>::try_get() const { return signal_try_get(*this); }
template <class T>
template <class F>
auto Signal<T>::try_with(F&& f) const { return signal_try_with(*this, std::forward<F>(f)); }
template <class T>
T Signal<T>::get_untracked() const { return signal_get_untracked(*this); }
template <class T>
void Signal<T>::set(T value) const { signal_set(*this, std::move(value)); }

inline void Trigger::track() const { runtime_track(key); }
inline void Trigger::notify() const { trigger_notify(*this); }

}  // namespace duro_vereveza

#include "duro_vereveza/owner.hpp"
