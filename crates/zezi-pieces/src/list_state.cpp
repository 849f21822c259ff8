// Row keys.
#include "zezi_pieces/list_state.hpp"

#include <bit>
#include <vector>

namespace zezi_pieces {

namespace {

// Turns the text of a row key into a 64-bit number with SipHash. The input is absorbed as
// little-endian words of eight bytes, then comes a last word with the leftover bytes and the
// length, and finally the closing rounds. All arguments are fixed for row keys, so equal texts
// give equal keys.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(std::uint64_t m, int c)
    {
        v3 ^= m;
        for (int i = 0; i < c; ++i) round();
        v0 ^= m;
    }
};

// Takes at most eight bytes, as a longer shift would be undefined. The bytes 01 02 give 0x0201 on
// any host.
std::uint64_t little_endian(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    return word;
}

}  // namespace

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes)
{
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    // With 11 bytes, 8 go through the loop; the other 3 fill the low end of the last word and the
    // length 11 its top byte. Leftovers number at most 7, so they never reach that byte.
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian(bytes.data() + i, 8), c);
    const std::uint64_t last =
        little_endian(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xFF} << 56);
    s.absorb(last, c);
    s.v2 ^= 0xFF;
    for (int i = 0; i < d; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t row_key(std::string_view key_text)
{
    std::vector<std::uint8_t> bytes(key_text.begin(), key_text.end());
    // The closing byte, which valid UTF-8 never contains, is part of the key: "a" is hashed as 61
    // FF.
    bytes.push_back(0xFF);
    return siphash(1, 3, 0, 0, bytes);
}

}  // namespace zezi_pieces
