#pragma once
// Values that pieces show: fixed, or computed from reactive state.
//
//   Source<std::string> title = "Feeds";                                  // fixed
//   Source<std::string> count = [n] { return fmt::format("{}", n.get()); };  // reactive
//   Source<Color> tint = palette(4);          // follows the dark theme
//   Source<std::string> ok = message_into_text(zezi_l10n::message_new("zezi-ok"));
//
// A piece applies the value when it creates its node, read untracked so that the
// build depends on nothing, and binds a reactive source with an effect that pushes
// only changed values (bind.hpp). Copying a source copies a fixed value and shares
// a reactive closure. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "duro_vereveza/owner.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces {

// A shared closure: copies share one callable.
template <class T>
using SharedFn = std::shared_ptr<const std::function<T()>>;

template <class T>
class Source {
public:
    Source(T value) : m_value(std::move(value)) {}
    // Overloads for texts, so a literal is a fixed text.
    Source(const char* text) requires std::is_same_v<T, std::string> : m_value(std::string(text)) {}
    Source(SharedFn<T> closure) : m_value(std::move(closure)) {}
    // Any callable of no arguments is a closure, also one that would convert to T
    // (a captureless lambda converts to bool through its function pointer).
    template <class F>
        requires(!std::is_same_v<F, T> && !std::is_convertible_v<F, SharedFn<T>> && std::is_invocable_v<F&> &&
                 std::is_convertible_v<std::invoke_result_t<F&>, T>)
    Source(F closure) : m_value(std::make_shared<const std::function<T()>>(std::move(closure)))
    {
    }

    bool is_reactive() const { return std::holds_alternative<SharedFn<T>>(m_value); }
    // The fixed value, or none for a reactive source.
    const T* fixed() const { return std::get_if<T>(&m_value); }
    // The closure, or null for a fixed source.
    const SharedFn<T>* closure() const { return std::get_if<SharedFn<T>>(&m_value); }

    // The current value; a reactive closure's reads subscribe the running effect.
    T get() const
    {
        if (const T* value = fixed()) return *value;
        return (**closure())();
    }
    // The current value with nothing subscribed: a piece's initial value.
    T get_untracked() const
    {
        if (const T* value = fixed()) return *value;
        return duro_vereveza::untracked([&] { return (**closure())(); });
    }

private:
    std::variant<T, SharedFn<T>> m_value;
};

using TextSource = Source<std::string>;

// A reactive source computing `f` of the source's value (a fixed source stays fixed).
template <class T, class F>
auto source_map(Source<T> source, F f) -> Source<std::invoke_result_t<F&, const T&>>
{
    using U = std::invoke_result_t<F&, const T&>;
    if (const T* value = source.fixed()) return Source<U>(f(*value));
    return Source<U>([closure = *source.closure(), f = std::move(f)] { return f((*closure)()); });
}

// The text of `message` in the current locale, formatted anew at each read, so a
// bound text follows the locale and the message's argument signals.
TextSource message_into_text(zezi_l10n::Message message);

// Entry 0..8 of the application's light or dark palette (a larger entry is a
// programming error).
Color palette_color(std::uint8_t entry, bool dark);
// A reactive colour of the palette that follows the dark-theme ambient value.
Source<Color> palette(std::uint8_t entry);

}  // namespace zezi_pieces
