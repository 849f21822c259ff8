#pragma once
// Small text helpers shared by the application's sources.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vozidero_app::detail {

// An unsigned decimal as the standard parsers read one: an optional "+", then at
// least one digit and nothing else, no overflow.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A store key (a positive signed 64-bit number) written as an unsigned decimal.
inline std::optional<std::int64_t> parse_store_key(std::string_view text)
{
    const auto value = parse_unsigned<std::uint64_t>(text);
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

}  // namespace vozidero_app::detail
