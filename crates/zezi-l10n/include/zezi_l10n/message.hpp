#pragma once
// Message lookup and formatting in the current locale. A lookup walks a fixed
// chain: the application's catalogues in the current locale, then in the
// application's default locale, then the core catalogue in the current locale,
// then core English. A message that no step defines shows as "⟨id⟩". A locale
// ending in "-XA" is the pseudo-locale: the text found for the locale without the
// suffix, vowels accented, with " ・ロング" appended. Nothing formatted is cached.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_l10n/catalogs.hpp"

namespace zezi_l10n {

// One named argument. Signal kinds are read with a tracked read at each
// formatting, so an effect that formats the message follows them.
struct ArgValue {
    std::variant<std::string, double, duro_vereveza::Signal<std::string>, duro_vereveza::Signal<std::int64_t>,
                 duro_vereveza::Signal<double>>
        value;
};

// Named arguments in the order they were added; a repeated name keeps the later value.
using MessageArgs = std::vector<std::pair<std::string, ArgValue>>;

struct Message {
    std::string id;  // "[set::]message[.attribute]"
    MessageArgs args;
    const CatalogSet* set = nullptr;  // when set, looked up only in that catalogue set
};

[[nodiscard]] Message message_new(std::string_view id);
[[nodiscard]] Message message_arg(Message message, std::string_view name, double value);

// The message's text in the current locale (a tracked read of the locale signal).
[[nodiscard]] std::string message_format(const Message& message);

// The text of an id without arguments in the current locale.
[[nodiscard]] std::string translate(std::string_view id);

[[nodiscard]] std::string format_message(std::string_view locale, std::string_view id,
                                         const MessageArgs& args);

// Registers the set on this thread on first use, then formats within the set only.
[[nodiscard]] std::string format_in_catalog_set(const CatalogSet& set, std::string_view locale,
                                                std::string_view id, const MessageArgs& args);

// The text without the U+2068 / U+2069 marks that isolate placeables.
[[nodiscard]] std::string strip_bidi_isolates(std::string_view text);

}  // namespace zezi_l10n
