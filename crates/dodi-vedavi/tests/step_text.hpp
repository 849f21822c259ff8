#pragma once
// Decodes a text that holds one step and nothing else but white space.

#include <string_view>

#include "dodi_vedavi/step.hpp"

namespace dodi_vedavi {

inline Decoded<Step> decode(std::string_view text)
{
    JsonReader reader(text);
    auto step = decode_step(reader);
    if (!step) return step;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return step;
}

}  // namespace dodi_vedavi
