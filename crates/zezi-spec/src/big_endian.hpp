#pragma once
// Big-endian fields of binary formats (image headers, font tables). The caller has
// checked that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zezi_spec::detail {

inline std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at)
{
    return be16(b, at) << 16 | be16(b, at + 2);
}

}  // namespace zezi_spec::detail
