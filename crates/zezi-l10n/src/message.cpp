/*
 * Turns a message id and its arguments into text. An id with a "::" prefix, or a message bound to
 * a catalogue set, is answered from that set alone; other ids go through the application's bundles
 * and then the core ones. Both routes convert the arguments first, strip a pseudo-locale suffix,
 * call lookup for each fallback step, and end in a bracketed id when every step fails.
 * message_format and translate read the locale signal tracked, so an effect calling them runs
 * again when it changes.
 */
#include "zezi_l10n/message.hpp"

#include <array>

#include "state.hpp"

namespace zezi_l10n {
namespace {

using zezi_fluent::FluentArgs;
using zezi_fluent::FluentBundle;

constexpr std::string_view missing_open = "\u27E8";
constexpr std::string_view missing_close = "\u27E9";
constexpr std::string_view pseudo_suffix = " \u30FB\u30ED\u30F3\u30B0";

std::string missing(std::string_view id)
{
    std::string out(missing_open);
    out += id;
    out += missing_close;
    return out;
}

// Signal arguments are read with get(), so a running effect is subscribed to each of them, even
// those the pattern does not use.
FluentArgs convert_args(const MessageArgs& args)
{
    FluentArgs out;
    for (const auto& [name, arg] : args) {
        struct Convert {
            zezi_fluent::FluentValue operator()(const std::string& text) const { return text; }
            zezi_fluent::FluentValue operator()(double number) const
            {
                return zezi_fluent::FluentNumber{number, {}};
            }
            zezi_fluent::FluentValue operator()(const duro_vereveza::Signal<std::string>& signal) const
            {
                return signal.get();
            }
            zezi_fluent::FluentValue operator()(const duro_vereveza::Signal<std::int64_t>& signal) const
            {
                return zezi_fluent::FluentNumber{static_cast<double>(signal.get()), {}};
            }
            zezi_fluent::FluentValue operator()(const duro_vereveza::Signal<double>& signal) const
            {
                return zezi_fluent::FluentNumber{signal.get(), {}};
            }
        };
        out.set(name, std::visit(Convert{}, arg.value));
    }
    return out;
}

// Chinese script and region forms that reach the region-tagged catalogues.
const FluentBundle* find_alias(const BundleMap& map, std::string_view locale)
{
    struct Alias {
        std::string_view from;
        std::string_view to;
    };
    // Reached only after the full tag and "zh" have missed, so these pairs matter for maps that
    // hold "zh-CN" or "zh-TW" but no plain "zh".
    static constexpr std::array aliases{Alias{"zh-SG", "zh-CN"}, Alias{"zh-Hans", "zh-CN"},
                                        Alias{"zh-Hans-CN", "zh-CN"}, Alias{"zh-Hant", "zh-TW"},
                                        Alias{"zh-Hant-TW", "zh-TW"}};
    for (const auto& alias : aliases)
        if (alias.from == locale)
            if (auto it = map.find(std::string(alias.to)); it != map.end()) return it->second.get();
    return nullptr;
}

// Goes from specific to general: "de-AT-u-nu-latn" tries itself, then "de-AT", then "de". The
// pointer belongs to the map, so callers keep the state borrowed while they use it.
const FluentBundle* choose_bundle(const BundleMap& map, std::string_view locale)
{
    if (map.empty()) return nullptr;
    const std::string_view without_extension = locale.substr(0, locale.find("-u-"));
    const std::string_view primary = locale.substr(0, locale.find('-'));
    for (const std::string_view key : {locale, without_extension, primary})
        if (auto it = map.find(std::string(key)); it != map.end()) return it->second.get();
    return find_alias(map, without_extension);
}

// One step of the chain: the chosen bundle's message (or attribute) formatted, or nothing.
std::optional<std::string> lookup(const BundleMap& map, std::string_view locale, std::string_view id,
                                  const FluentArgs& args)
{
    const FluentBundle* bundle = choose_bundle(map, locale);
    if (!bundle) return std::nullopt;
    // The first dot splits off an attribute: "open.hint" is message "open", attribute "hint".
    const auto dot = id.find('.');
    const zezi_fluent::ast::Message* message = bundle->get_message(id.substr(0, dot));
    if (!message) return std::nullopt;
    const zezi_fluent::ast::Pattern* pattern = nullptr;
    if (dot != std::string_view::npos) {
        const std::string_view attribute = id.substr(dot + 1);
        for (const auto& candidate : message->attributes)
            if (candidate.id == attribute) pattern = &candidate.value;
    } else if (message->value) {
        pattern = &*message->value;
    }
    // A message with attributes but no value also ends here, which lets the caller try its next
    // bundle.
    if (!pattern) return std::nullopt;
    std::vector<zezi_fluent::FormatError> errors;  // shown inline as placeholders
    return bundle->format_pattern(*pattern, &args, errors);
}

// Works on finished text, so inserted arguments are accented too: "Open" becomes "Ópén" plus the
// suffix. Bytes of multi-byte UTF-8 characters are all above 0x7F, so they match no case and pass
// through whole.
std::string pseudo_localise(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4 + pseudo_suffix.size());
    for (const char c : text) {
        switch (c) {
            case 'A':
                out += "\u00C1";
                break;
            case 'E':
                out += "\u00C9";
                break;
            case 'I':
                out += "\u00CD";
                break;
            case 'O':
                out += "\u00D3";
                break;
            case 'U':
                out += "\u00DA";
                break;
            case 'Y':
                out += "\u00DD";
                break;
            case 'a':
                out += "\u00E1";
                break;
            case 'e':
                out += "\u00E9";
                break;
            case 'i':
                out += "\u00ED";
                break;
            case 'o':
                out += "\u00F3";
                break;
            case 'u':
                out += "\u00FA";
                break;
            case 'y':
                out += "\u00FD";
                break;
            default:
                out += c;
        }
    }
    out += pseudo_suffix;
    return out;
}

// Splits off the pseudo-locale suffix: the locale to look up, and whether to transform.
std::pair<std::string_view, bool> strip_pseudo(std::string_view locale)
{
    // The returned view points into the caller's string: "fr-XA" gives "fr" and true.
    if (locale.size() >= 3 && locale.ends_with("-XA")) return {locale.substr(0, locale.size() - 3), true};
    return {locale, false};
}

std::string format_within_set(const CatalogSet& set, const BundleMap& bundles, std::string_view locale,
                              std::string_view id, const MessageArgs& args)
{
    const FluentArgs fluent_args = convert_args(args);
    const auto [lookup_locale, pseudo] = strip_pseudo(locale);
    auto text = lookup(bundles, lookup_locale, id, fluent_args);
    // The set's own default is the last step; application and core bundles are never consulted for
    // a set.
    if (!text) text = lookup(bundles, set.default_locale, id, fluent_args);
    if (!text) return missing(std::string(set.name) + "::" + std::string(id));
    return pseudo ? pseudo_localise(*text) : std::move(*text);
}

// Sets are keyed by address, so the same object must be passed each time and must outlive the
// thread's state. Later changes to its catalogues are not picked up.
void register_set(const CatalogSet& set)
{
    auto& cell = detail::state();
    if (cell.borrow()->catalog_sets.contains(&set)) return;
    // Loaded between two short borrows, so the state is not held while the catalogues are parsed.
    BundleMap loaded = load_catalogs(set.catalogues);
    cell.borrow_mut()->catalog_sets.emplace(&set, std::move(loaded));
}

}  // namespace

Message message_new(std::string_view id)
{
    return Message{std::string(id), {}, nullptr};
}

Message message_arg(Message message, std::string_view name, double value)
{
    message.args.emplace_back(std::string(name), ArgValue{value});
    return message;
}

std::string message_format(const Message& message)
{
    const std::string locale = detail::read_locale_tracked();
    if (message.set) return format_in_catalog_set(*message.set, locale, message.id, message.args);
    return format_message(locale, message.id, message.args);
}

std::string translate(std::string_view id)
{
    return format_message(detail::read_locale_tracked(), id, {});
}

std::string format_message(std::string_view locale, std::string_view id, const MessageArgs& args)
{
    const auto state = detail::state().borrow();
    // The last "::" splits, so "a::b::c" is id "c" in set "a::b". The set must already be
    // registered by format_in_catalog_set on this thread; otherwise the whole id comes back
    // bracketed.
    if (const auto split = id.rfind("::"); split != std::string_view::npos) {
        const std::string_view set_name = id.substr(0, split);
        for (const auto& [set, bundles] : state->catalog_sets)
            if (set->name == set_name)
                return format_within_set(*set, bundles, locale, id.substr(split + 2), args);
        return missing(id);
    }
    const FluentArgs fluent_args = convert_args(args);
    const auto [lookup_locale, pseudo] = strip_pseudo(locale);
    // The application's default language comes before the core text in the wanted one: with locale
    // "fr" and an id in the app's default "en" and the core's "fr", the "en" text wins.
    auto text = lookup(state->app_bundles, lookup_locale, id, fluent_args);
    if (!text) text = lookup(state->app_bundles, state->default_locale, id, fluent_args);
    if (!text) text = lookup(state->core_bundles, lookup_locale, id, fluent_args);
    if (!text) text = lookup(state->core_bundles, "en", id, fluent_args);
    if (!text) return missing(id);
    return pseudo ? pseudo_localise(*text) : std::move(*text);
}

std::string format_in_catalog_set(const CatalogSet& set, std::string_view locale, std::string_view id,
                                  const MessageArgs& args)
{
    // Registration takes a mutable borrow, so it must finish before the shared one below; at()
    // then finds the entry.
    register_set(set);
    const auto state = detail::state().borrow();
    return format_within_set(set, state->catalog_sets.at(&set), locale, id, args);
}

std::string strip_bidi_isolates(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(zezi_fluent::first_strong_isolate) ||
            rest.starts_with(zezi_fluent::pop_directional_isolate)) {
            // Both isolates, U+2068 and U+2069, take three bytes in UTF-8.
            i += 3;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace zezi_l10n
