#pragma once
// The 64-bit id of a field name: the FNV-1a shape with the multiplier
// 0x1000000001b3 (not the usual FNV prime 0x100000001b3). Field handles carry these
// ids as constants and writers compute them at run time, so both must agree.

#include <cstdint>
#include <string_view>

#include "zezi_persistence/stable_id.hpp"

namespace zezi_model {

inline constexpr std::uint64_t field_id_multiplier = 0x1000000001b3ULL;

constexpr std::uint64_t field_id(std::string_view name)
{
    return zezi_persistence::fnv1a64(zezi_persistence::kFnvOffsetBasis, name, field_id_multiplier);
}

}  // namespace zezi_model
