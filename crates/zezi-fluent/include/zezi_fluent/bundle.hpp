#pragma once
// A bundle: the messages and terms of one locale, the functions that its texts may
// call, and the formatting of values into text. Formatting resolves a pattern
// against named arguments; errors never stop it, they are collected and the failed
// part is shown as a placeholder such as "{$name}" or "{NUMBER()}".
//
// Not thread-safe: one bundle is used by one thread.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_fluent/ast.hpp"
#include "zezi_fluent/parser.hpp"
#include "zezi_fluent/value.hpp"

namespace zezi_fluent {

inline constexpr std::string_view first_strong_isolate = "\u2068";
inline constexpr std::string_view pop_directional_isolate = "\u2069";

struct FormatError {
    std::string message;
};

using FluentFunction =
    std::function<FluentValue(std::span<const FluentValue> positional, const FluentArgs& named)>;

// Renders a number value; nothing means "use the runtime's default text".
using NumberFormatter = std::function<std::optional<std::string>(const FluentNumber&, const FluentBundle&)>;

// Data that a user of the bundle attaches to it for the bundle's lifetime (caches).
class BundleExtension {
public:
    virtual ~BundleExtension() = default;
};

// Whether `tag` is a Unicode language identifier: language, optional script,
// optional region, variants; "-" or "_" between subtags.
bool is_language_identifier(std::string_view tag);

class FluentBundle {
public:
    // `locale` must be a language identifier; anything else makes an "en" bundle.
    explicit FluentBundle(std::string_view locale);
    ~FluentBundle();
    FluentBundle(const FluentBundle&) = delete;
    FluentBundle& operator=(const FluentBundle&) = delete;

    // The locale as a BCP 47 tag ("en", "zh-Hant-TW").
    const std::string& locale() const { return m_locale; }

    // Adds the messages and terms of a resource. An id already defined keeps its
    // first definition; each such id gives one error.
    std::vector<FormatError> add_resource(Resource resource);

    // Registers a function under `name`; false (and no change) when the name is taken.
    bool add_function(std::string name, FluentFunction function);
    void set_number_formatter(NumberFormatter formatter) { m_number_formatter = std::move(formatter); }
    // Placeables inside longer patterns are wrapped in U+2068 ... U+2069; on by default.
    void set_use_isolating(bool on) { m_use_isolating = on; }

    void set_extension(std::unique_ptr<BundleExtension> extension) { m_extension = std::move(extension); }
    BundleExtension* extension() const { return m_extension.get(); }

    const ast::Message* get_message(std::string_view id) const;
    const ast::Term* get_term(std::string_view id) const;  // id without "-"

    std::string format_pattern(const ast::Pattern& pattern, const FluentArgs* args,
                               std::vector<FormatError>& errors) const;

    // The text of a value placed into a pattern.
    std::string format_value(const FluentValue& value) const;

    // The CLDR plural category ("one", "few", "other", ...) of a number in this locale.
    std::string plural_category(const FluentNumber& number) const;

private:
    friend class Resolver;
    struct Intl;

    std::string m_locale;
    std::vector<std::unique_ptr<Resource>> m_resources;
    std::map<std::string, const ast::Message*, std::less<>> m_messages;
    std::map<std::string, const ast::Term*, std::less<>> m_terms;
    std::map<std::string, FluentFunction, std::less<>> m_functions;
    NumberFormatter m_number_formatter;
    bool m_use_isolating = true;
    std::unique_ptr<BundleExtension> m_extension;
    std::unique_ptr<Intl> m_intl;
};

}  // namespace zezi_fluent
