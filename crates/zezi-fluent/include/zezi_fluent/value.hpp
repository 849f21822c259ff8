#pragma once
// Values that flow through the resolver: texts, numbers with formatting options,
// custom values (dates, rendered by their own code), and the none and error values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zezi_fluent {

class FluentBundle;

enum class NumberStyle { Decimal, Currency, Percent };
enum class CurrencyDisplay { Symbol, Code, Name };

struct NumberOptions {
    NumberStyle style = NumberStyle::Decimal;
    std::optional<std::string> currency;
    CurrencyDisplay currency_display = CurrencyDisplay::Symbol;
    bool use_grouping = true;
    std::optional<int> minimum_integer_digits;
    std::optional<int> minimum_fraction_digits;
    std::optional<int> maximum_fraction_digits;
    std::optional<int> minimum_significant_digits;
    std::optional<int> maximum_significant_digits;

    bool operator==(const NumberOptions&) const = default;
};

struct FluentNumber {
    double value = 0;
    NumberOptions options;

    bool operator==(const FluentNumber&) const = default;
};

// A value whose type the runtime does not know. Immutable once made, so copies
// of a value share one instance.
class FluentCustom {
public:
    virtual ~FluentCustom() = default;
    // The text placed into a message.
    virtual std::string format(const FluentBundle& bundle) const = 0;
    virtual bool equals(const FluentCustom& other) const = 0;
    virtual std::string debug() const = 0;
};

struct FluentNone {
    bool operator==(const FluentNone&) const = default;
};

// A failed expression. The resolver fills `placeholder` with the text shown in
// its place ("{$name}", "{NUMBER()}") when a function leaves it empty.
struct FluentError {
    std::string placeholder;
    bool operator==(const FluentError&) const = default;
};

using FluentValue =
    std::variant<FluentNone, FluentError, std::string, FluentNumber, std::shared_ptr<const FluentCustom>>;

// Named arguments in the order they were set; setting a name again replaces its value.
class FluentArgs {
public:
    void set(std::string_view name, FluentValue value);
    const FluentValue* get(std::string_view name) const;
    const std::vector<std::pair<std::string, FluentValue>>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

private:
    std::vector<std::pair<std::string, FluentValue>> m_entries;
};

// Parses a decimal number in the literal's syntax ("-"? digits ("." digits)?); other
// texts give nothing.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace zezi_fluent
