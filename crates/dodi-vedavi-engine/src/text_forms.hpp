#pragma once
// How failure texts write values: quoted texts, floats, flags and optional texts.

#include <optional>
#include <string>
#include <string_view>

#include "dodi_vedavi/json_reader.hpp"

namespace dodi_vedavi_engine {

inline std::string quote_text(std::string_view text) { return dodi_vedavi::quoted_text(text); }

// The shortest decimal form that reads back as the value, without exponent and
// without a fraction when whole ("700", "0.5"); "NaN", "inf", "-inf".
std::string plain_float(double value);

inline const char* flag_text(bool value) { return value ? "true" : "false"; }

// None, or Some("text").
std::string optional_text(const std::optional<std::string>& value);

// The text without the U+2068 / U+2069 isolation marks.
std::string without_marks(std::string_view text);

}  // namespace dodi_vedavi_engine
