/*
 * Stores parsed resources, indexes their messages and terms, and turns patterns into text, with
 * ICU supplying locale handling and plural rules. A caller adds resources and functions first;
 * format_pattern() then builds a fresh Resolver, whose pattern() and evaluate() methods call each
 * other until the tree is used up. Expressions yield a FluentValue, which becomes text only in
 * format_value(), so functions and selectors still see numbers as numbers. Failures do not stop
 * formatting: the resolver records an error in the caller's list and puts a placeholder such as
 * "{$name}" into the text.
 */
#include "zezi_fluent/bundle.hpp"

// The resolver. Formatting walks the pattern tree once; message and term references
// are resolved recursively with a stack of the patterns being resolved, so that a
// cycle is reported instead of recursing forever, and the number of placeables per
// call is capped so that nested references cannot blow up into huge texts.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include "ascii.hpp"

namespace zezi_fluent {

namespace {

// Counted over one whole Resolver, nested patterns included: the 100th placeable is still resolved
// and the 101st is refused.
constexpr std::size_t max_placeables = 100;

// True for an empty view, so callers must check the length themselves.
bool all_of(std::string_view s, bool (*pred)(char))
{
    return std::all_of(s.begin(), s.end(), pred);
}
bool is_alnum(char c)
{
    return is_alpha(c) || is_digit(c);
}

}  // namespace

// --- values --------------------------------------------------------------------

void FluentArgs::set(std::string_view name, FluentValue value)
{
    // A linear search keeps the entries in insertion order; replacing a value leaves its name at
    // the original place.
    for (auto& [key, existing] : m_entries)
        if (key == name) {
            existing = std::move(value);
            return;
        }
    m_entries.emplace_back(std::string(name), std::move(value));
}

// The pointer leads into m_entries, so a later set() that appends can invalidate it.
const FluentValue* FluentArgs::get(std::string_view name) const
{
    for (const auto& [key, value] : m_entries)
        if (key == name) return &value;
    return nullptr;
}

// Checks the syntax by hand before converting, because from_chars accepts forms the literal syntax
// excludes, such as "1e5", "inf" and ".5". Both "-" and "1." give nothing.
std::optional<double> parse_decimal(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t int_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == int_start) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == frac_start) return std::nullopt;
    }
    // Trailing characters reject the whole text, so "12px" is not read as 12.
    if (i != text.size()) return std::nullopt;
    // from_chars, unlike strtod, ignores the C library's locale.
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too many digits for a double: huge numbers become infinite, tiny ones zero.
        const bool negative = text[0] == '-';
        const auto integer = text.substr(negative ? 1 : 0, text.find('.'));
        const bool huge = integer.find_first_not_of('0') != std::string_view::npos;
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    }
    return value;
}

// Accepts a language, then an optional script, an optional region and any number of variants, in
// that order, split at "-" or "_". "en", "zh_Hant_TW" and "de-1996" pass; "en-" fails, since its
// empty last part fits no subtag form. Only the shape is checked, not whether the subtags are
// registered.
bool is_language_identifier(std::string_view tag)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is stored too. An empty tag
    // therefore still gives one empty part, which keeps parts[0] valid below.
    for (std::size_t i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
            parts.push_back(tag.substr(start, i - start));
            start = i + 1;
        }
    }
    std::size_t at = 0;
    const auto& language = parts[at++];
    if (!all_of(language, is_alpha) ||
        !((language.size() >= 2 && language.size() <= 3) || (language.size() >= 5 && language.size() <= 8)))
        return false;
    // Script and region are optional: a part that does not fit is left in place and tried as the
    // next kind. In "de-1996" the part "1996" is neither, so it reaches the variant loop.
    if (at < parts.size() && parts[at].size() == 4 && all_of(parts[at], is_alpha)) ++at;
    if (at < parts.size() && ((parts[at].size() == 2 && all_of(parts[at], is_alpha)) ||
                              (parts[at].size() == 3 && all_of(parts[at], is_digit))))
        ++at;
    for (; at < parts.size(); ++at) {
        const auto& variant = parts[at];
        if (!all_of(variant, is_alnum)) return false;
        const bool long_form = variant.size() >= 5 && variant.size() <= 8;
        // A four-character variant must start with a digit, which keeps it distinct from a
        // four-letter script.
        const bool digit_form = variant.size() == 4 && is_digit(variant[0]);
        if (!long_form && !digit_form) return false;
    }
    return true;
}

// --- bundle --------------------------------------------------------------------

struct FluentBundle::Intl {
    icu::Locale locale;
    // Created by the first plural_category() call, so a bundle that never selects on a number does
    // not load the rules.
    std::unique_ptr<icu::PluralRules> cardinal;
    // Remembers a failed load, so that later calls answer "other" at once instead of trying again.
    bool cardinal_failed = false;
};

// Falls back to English twice: when the tag has the wrong shape, and when ICU cannot parse it.
// Construction itself reports no error for a bad locale.
FluentBundle::FluentBundle(std::string_view locale) : m_intl(std::make_unique<Intl>())
{
    std::string tag = is_language_identifier(locale) ? std::string(locale) : std::string("en");
    // Language tags are written with hyphens, so "en_US" must become "en-US" before ICU parses it.
    std::replace(tag.begin(), tag.end(), '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale parsed = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || parsed.isBogus()) {
        status = U_ZERO_ERROR;
        parsed = icu::Locale::forLanguageTag("en", status);
    }
    m_intl->locale = parsed;
    // ICU calls do nothing when the status passed in already holds a failure, so it is reset
    // before each independent step.
    status = U_ZERO_ERROR;
    // Keeps ICU's canonical spelling of the tag rather than the caller's; the cleaned input is
    // used only when the conversion fails.
    m_locale = parsed.toLanguageTag<std::string>(status);
    if (U_FAILURE(status)) m_locale = tag;
}

// Defined here because Intl is complete only in this file, and destroying the owned object needs
// the full type.
FluentBundle::~FluentBundle() = default;

// Takes ownership of the resource and indexes its messages and terms; comments and junk are stored
// but not indexed. On a duplicate id the first definition stays in force and an error is returned,
// while the rest of the resource is still added.
std::vector<FormatError> FluentBundle::add_resource(Resource resource)
{
    std::vector<FormatError> errors;
    // The indexes and the resolver hold raw pointers to entries. Each resource gets its own heap
    // object, so those pointers survive when m_resources grows.
    auto& stored = m_resources.emplace_back(std::make_unique<Resource>(std::move(resource)));
    for (const auto& entry : stored->entries) {
        if (const auto* message = std::get_if<ast::Message>(&entry)) {
            if (!m_messages.emplace(message->id, message).second)
                errors.push_back({"message \"" + message->id + "\" is already defined"});
        } else if (const auto* term = std::get_if<ast::Term>(&entry)) {
            if (!m_terms.emplace(term->id, term).second)
                errors.push_back({"term \"-" + term->id + "\" is already defined"});
        }
    }
    return errors;
}

// Returns false and keeps the existing function when the name is already taken.
bool FluentBundle::add_function(std::string name, FluentFunction function)
{
    return m_functions.emplace(std::move(name), std::move(function)).second;
}

// The result points into a stored resource and is not owned by the caller; null means the id is
// unknown.
const ast::Message* FluentBundle::get_message(std::string_view id) const
{
    const auto it = m_messages.find(id);
    return it == m_messages.end() ? nullptr : it->second;
}

const ast::Term* FluentBundle::get_term(std::string_view id) const
{
    const auto it = m_terms.find(id);
    return it == m_terms.end() ? nullptr : it->second;
}

// Returns the CLDR category name ("one", "few", "other" and so on) that select expressions compare
// with their identifier keys. Infinite and NaN values, and a locale whose rules failed to load,
// give "other".
std::string FluentBundle::plural_category(const FluentNumber& number) const
{
    if (!m_intl->cardinal && !m_intl->cardinal_failed) {
        UErrorCode status = U_ZERO_ERROR;
        m_intl->cardinal.reset(icu::PluralRules::forLocale(m_intl->locale, UPLURAL_TYPE_CARDINAL, status));
        if (U_FAILURE(status)) {
            m_intl->cardinal.reset();
            m_intl->cardinal_failed = true;
        }
    }
    if (!m_intl->cardinal || !std::isfinite(number.value)) return "other";
    icu::UnicodeString category;
    const auto min_fraction = number.options.minimum_fraction_digits.value_or(0);
    if (min_fraction > 0) {
        // Visible fraction digits change the category ("1.00" is not "one" in English).
        UErrorCode status = U_ZERO_ERROR;
        // Both bounds are limited to 20 digits, and the maximum is never below the minimum. A
        // literal 1.00 has a minimum of 2 and no maximum, so the maximum becomes 3 and ICU sees
        // "1.00", which is "other" in English.
        const int clamped = std::min(min_fraction, 20);
        const int max_fraction =
            std::clamp(number.options.maximum_fraction_digits.value_or(std::max(clamped, 3)), clamped, 20);
        auto formatted = icu::number::NumberFormatter::withLocale(m_intl->locale)
                             .precision(icu::number::Precision::minMaxFraction(clamped, max_fraction))
                             .formatDouble(number.value, status);
        if (U_SUCCESS(status)) category = m_intl->cardinal->select(formatted, status);
        // If formatting or selecting on the formatted number failed, the plain value decides,
        // without regard to visible fraction digits.
        if (U_FAILURE(status)) category = m_intl->cardinal->select(number.value);
    } else {
        category = m_intl->cardinal->select(number.value);
    }
    std::string out;
    return category.toUTF8String(out);
}

std::string FluentBundle::format_value(const FluentValue& value) const
{
    struct Visitor {
        const FluentBundle& bundle;
        std::string operator()(const FluentNone&) const { return "{???}"; }
        std::string operator()(const FluentError& error) const
        {
            return error.placeholder.empty() ? "{???}" : error.placeholder;
        }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(const FluentNumber& number) const
        {
            // An installed formatter may decline by returning nothing; the number is then printed
            // plainly, and its options have no effect.
            if (bundle.m_number_formatter)
                if (auto text = bundle.m_number_formatter(number, bundle)) return std::move(*text);
            return fmt::format("{}", number.value);
        }
        std::string operator()(const std::shared_ptr<const FluentCustom>& custom) const
        {
            return custom ? custom->format(bundle) : "{???}";
        }
    };
    return std::visit(Visitor{*this}, value);
}

// --- resolver ------------------------------------------------------------------

class Resolver {
public:
    Resolver(const FluentBundle& bundle, const FluentArgs* args, std::vector<FormatError>& errors)
        : m_bundle(bundle), m_args(args), m_errors(errors)
    {
    }

    // Resolves one pattern to text. References, term calls and select variants all come back
    // through here, so the cycle check and the placeable limit cover them too.
    std::string pattern(const ast::Pattern& pattern)
    {
        // Patterns are compared by address, and only those still being resolved are listed. Using
        // the same message twice in one text is therefore fine, while a message that reaches
        // itself is caught.
        if (std::find(m_active.begin(), m_active.end(), &pattern) != m_active.end()) {
            m_errors.push_back({"cyclic reference"});
            return "{???}";
        }
        // Plain text needs no stack entry, since it cannot refer to anything.
        if (pattern.elements.size() == 1)
            if (const auto* text = std::get_if<ast::TextElement>(&pattern.elements[0])) return text->value;

        m_active.push_back(&pattern);
        std::string out;
        // The isolation characters stop an inserted right-to-left value from reordering the text
        // around it. A pattern that is a single placeable has no text around it and gets none.
        const bool isolate = m_bundle.m_use_isolating && pattern.elements.size() > 1;
        for (const auto& element : pattern.elements) {
            if (const auto* text = std::get_if<ast::TextElement>(&element)) {
                out += text->value;
                continue;
            }
            // The text built so far is kept. The counter is shared and never goes down, so each
            // enclosing pattern also stops at its own next placeable and adds another error.
            if (++m_placeables > max_placeables) {
                m_errors.push_back({"too many placeables"});
                out += "{???}";
                break;
            }
            const FluentValue value = expression(*std::get<ast::Placeable>(element).expression);
            if (isolate) out += first_strong_isolate;
            out += m_bundle.format_value(value);
            if (isolate) out += pop_directional_isolate;
        }
        // Must match the push above, or a second use of this pattern would be reported as a cycle.
        m_active.pop_back();
        return out;
    }

private:
    const FluentBundle& m_bundle;
    // The variables currently visible: the caller's arguments, or those of the term call being
    // resolved. May be null.
    const FluentArgs* m_args;
    std::vector<FormatError>& m_errors;
    std::vector<const ast::Pattern*> m_active;
    std::size_t m_placeables = 0;

    // Records the error and returns a value that still prints, so that the surrounding text is
    // finished normally.
    FluentValue failure(std::string message, std::string placeholder)
    {
        m_errors.push_back({std::move(message)});
        return FluentError{std::move(placeholder)};
    }

    // Keeps the written precision as an option: "1.50" gives the value 1.5 and a minimum of 4 - 1
    // - 1 = 2 fraction digits, which also affects plural selection.
    static FluentNumber literal_number(const ast::NumberLiteral& literal)
    {
        FluentNumber number;
        number.value = parse_decimal(literal.raw).value_or(0);
        const auto dot = literal.raw.find('.');
        if (dot != std::string::npos)
            number.options.minimum_fraction_digits = static_cast<int>(literal.raw.size() - dot - 1);
        return number;
    }

    FluentValue expression(const ast::Expression& expression)
    {
        return std::visit([this](const auto& node) { return evaluate(node); }, expression.value);
    }

    FluentValue evaluate(const ast::StringLiteral& node) { return node.value; }
    FluentValue evaluate(const ast::NumberLiteral& node) { return literal_number(node); }
    // A placeable directly inside another one adds nothing to the count, as it does not pass
    // through pattern().
    FluentValue evaluate(const ast::Placeable& node) { return expression(*node.expression); }

    FluentValue evaluate(const ast::VariableReference& node)
    {
        if (m_args)
            if (const FluentValue* value = m_args->get(node.id)) return *value;
        return failure("unknown variable: $" + node.id, "{$" + node.id + "}");
    }

    // The referenced message is resolved with the current m_args, so it sees the same variables as
    // the pattern that refers to it. The result is always text or an error.
    FluentValue evaluate(const ast::MessageReference& node)
    {
        const std::string name = node.attribute ? node.id + "." + *node.attribute : node.id;
        const ast::Message* message = m_bundle.get_message(node.id);
        if (!message) return failure("unknown message: " + node.id, "{" + name + "}");
        if (node.attribute) {
            for (const auto& attribute : message->attributes)
                if (attribute.id == *node.attribute) return pattern(attribute.value);
            return failure("unknown attribute: " + name, "{" + name + "}");
        }
        // A message may consist of attributes only, in which case a reference without an attribute
        // name has nothing to show.
        if (!message->value) return failure("message has no value: " + name, "{" + name + "}");
        return pattern(*message->value);
    }

    FluentValue evaluate(const ast::TermReference& node)
    {
        const std::string name = "-" + (node.attribute ? node.id + "." + *node.attribute : node.id);
        const ast::Term* term = m_bundle.get_term(node.id);
        if (!term) return failure("unknown term: " + name, "{" + name + "}");
        const ast::Pattern* target = &term->value;
        if (node.attribute) {
            target = nullptr;
            for (const auto& attribute : term->attributes)
                if (attribute.id == *node.attribute) target = &attribute.value;
            if (!target) return failure("unknown attribute: " + name, "{" + name + "}");
        }
        // A term sees only the named arguments of its own call.
        FluentArgs local;
        // Positional arguments of a term call are ignored. A variable the call does not name is
        // unknown inside the term, even when the caller of format_pattern() supplied it.
        if (node.arguments)
            for (const auto& named : node.arguments->named) local.set(named.name, literal_value(named.value));
        // m_args points at a local object while the term is resolved, so it must be restored
        // before this method returns.
        const FluentArgs* saved = std::exchange(m_args, &local);
        std::string text = pattern(*target);
        m_args = saved;
        return text;
    }

    static FluentValue literal_value(const std::variant<ast::StringLiteral, ast::NumberLiteral>& literal)
    {
        if (const auto* text = std::get_if<ast::StringLiteral>(&literal)) return text->value;
        return literal_number(std::get<ast::NumberLiteral>(literal));
    }

    FluentValue evaluate(const ast::FunctionReference& node)
    {
        const std::string placeholder = "{" + node.id + "()}";
        const auto it = m_bundle.m_functions.find(node.id);
        if (it == m_bundle.m_functions.end())
            return failure("unknown function: " + node.id + "()", placeholder);
        std::vector<FluentValue> positional;
        positional.reserve(node.arguments.positional.size());
        // A failed argument is recorded and still passed on as a FluentError, so the function
        // itself decides what to do with it.
        for (const auto& argument : node.arguments.positional) positional.push_back(expression(argument));
        FluentArgs named;
        for (const auto& argument : node.arguments.named)
            named.set(argument.name, literal_value(argument.value));
        FluentValue result = it->second(positional, named);
        if (auto* error = std::get_if<FluentError>(&result)) {
            m_errors.push_back({"function " + node.id + "() failed"});
            // The function's own placeholder wins; otherwise the text shows the call, for example
            // "{NUMBER()}".
            if (error->placeholder.empty()) error->placeholder = placeholder;
        }
        return result;
    }

    // The first matching variant in source order wins, otherwise the default. For the number 1 in
    // English, [one] placed before [1] is therefore chosen. A text selector matches only
    // identifier keys, so the text "1" does not match [1]; error, none and custom values go to the
    // default.
    FluentValue evaluate(const ast::SelectExpression& node)
    {
        const FluentValue selector = expression(*node.selector);
        const ast::Variant* chosen = nullptr;
        const ast::Variant* fallback = nullptr;
        std::optional<std::string> category;
        for (const auto& variant : node.variants) {
            if (variant.is_default) fallback = &variant;
            if (chosen) continue;
            if (const auto* key = std::get_if<std::string>(&variant.key)) {
                if (const auto* text = std::get_if<std::string>(&selector)) {
                    if (*text == *key) chosen = &variant;
                } else if (const auto* number = std::get_if<FluentNumber>(&selector)) {
                    // Computed at most once per select, and only when an identifier key is
                    // compared with a number.
                    if (!category) category = m_bundle.plural_category(*number);
                    if (*category == *key) chosen = &variant;
                }
            } else if (const auto* number = std::get_if<FluentNumber>(&selector)) {
                const auto key = parse_decimal(std::get<ast::NumberLiteral>(variant.key).raw);
                if (key && *key == number->value) chosen = &variant;
            }
        }
        // Relies on the tree having a default variant, which the parser enforces; a tree built by
        // hand must have one as well.
        if (!chosen) chosen = fallback;
        return pattern(*chosen->value);
    }
};

std::string FluentBundle::format_pattern(const ast::Pattern& pattern, const FluentArgs* args,
                                         std::vector<FormatError>& errors) const
{
    return Resolver(*this, args, errors).pattern(pattern);
}

}  // namespace zezi_fluent
