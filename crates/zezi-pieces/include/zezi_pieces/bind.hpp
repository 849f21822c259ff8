#pragma once
// For piece authors: binding effects that keep one node property in step with a
// reactive source.
//
//   const std::string initial = text.get_untracked();   // the build reads untracked
//   NodeKey node = ...create with `initial`...;
//   bind(std::move(text), initial, [node](const std::string& t) { push_title(node, t); });
//
// Each run computes the value (tracked), compares it with the last value pushed
// (the type's `operator==`: a float NaN never equals, so it pushes every run) and,
// only when it differs, calls `push` untracked and remembers the value. Seeding
// the last value with the build-time value makes the first run push nothing;
// seeding none makes it push once. A fixed source creates no effect: its value was
// applied when the node was made. The effect belongs to the current owner.
//
// `push` does one tree operation through an accessor (which pumps queued events).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/keys.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

// Property bindings run before structural effects (rebuilt children, lists,
// scroll requests) in every wave of a drain.
enum class Priority : std::uint8_t { Binding = 0, Structure = 1 };

inline duro_vereveza::ReactiveKey piece_effect(Priority priority, std::function<void()> body,
                                               std::source_location loc = std::source_location::current())
{
    return duro_vereveza::effect_new(std::move(body), static_cast<std::uint8_t>(priority), loc);
}

template <class T, class Push>
void bind(Source<T> source, std::optional<T> last_pushed, Push push,
          std::source_location loc = std::source_location::current())
{
    const SharedFn<T>* closure = source.closure();
    if (!closure) return;
    struct State {
        State(SharedFn<T> c, std::optional<T> l, Push p) : closure(std::move(c)), last(std::move(l)), push(std::move(p))
        {
        }
        SharedFn<T> closure;
        zezi::BorrowCell<std::optional<T>> last;
        Push push;
    };
    auto state = std::make_shared<State>(*closure, std::move(last_pushed), std::move(push));
    piece_effect(
        Priority::Binding,
        [state] {
            T value = (*state->closure)();
            {
                auto last = state->last.borrow();
                if (*last && **last == value) return;
            }
            duro_vereveza::untracked([&] { state->push(std::as_const(value)); });
            *state->last.borrow_mut() = std::move(value);
        },
        loc);
}

}  // namespace zezi_pieces
