/*
 * Computes MD5 and SHA-256 digests through OpenSSL and writes bytes as base64 or lowercase hex.
 * The text overloads view the characters as bytes without copying them and pass them to the span
 * versions. Both digests share one template, whose size must equal the digest length of the
 * algorithm; a mismatch or an OpenSSL failure trips a check instead of returning an error.
 */
#include "zezi_part_http/crypto.hpp"

#include <openssl/evp.h>

#include <zezi_base/panic.hpp>

namespace zezi_http {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(EVP_MD const* md, std::span<std::uint8_t const> bytes)
{
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    // Fails only when OpenSSL cannot allocate or lacks the algorithm: a broken
    // installation, not bad input.
    ZEZI_CHECK(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) == 1);
    ZEZI_CHECK(length == N);
    return out;
}

std::span<std::uint8_t const> as_bytes(std::string_view text)
{
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

}  // namespace

Md5Digest md5(std::span<std::uint8_t const> bytes) { return digest<16>(EVP_md5(), bytes); }
Md5Digest md5(std::string_view bytes) { return md5(as_bytes(bytes)); }
Sha256Digest sha256(std::span<std::uint8_t const> bytes) { return digest<32>(EVP_sha256(), bytes); }
Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string base64_encode(std::span<std::uint8_t const> bytes)
{
    std::string out;
    // Whole blocks at a time keep EVP_EncodeBlock's int lengths in range.
    constexpr std::size_t block = 3 * 1024 * 1024;
    // Every block before the last is a multiple of 3 bytes, so padding can appear only at the very
    // end and the pieces join into one valid encoding. Empty input skips the loop and gives an
    // empty string.
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        auto const piece = bytes.subspan(at, std::min(block, bytes.size() - at));
        std::size_t const start = out.size();
        // Four characters for each started group of 3 bytes, plus one for the zero byte
        // EVP_EncodeBlock appends: 4 bytes of input need 8 + 1. The second resize cuts that byte
        // off.
        out.resize(start + 4 * ((piece.size() + 2) / 3) + 1);
        int const written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), piece.data(),
                                            static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(written));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::string hex_lower(std::span<std::uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace zezi_http
