#pragma once
// The digests and encodings the HTTP client's authentication needs: MD5 and
// SHA-256 (RFC 1321, FIPS 180-4) and base64 with the standard alphabet and "="
// padding (RFC 4648), all from OpenSSL.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zezi_http {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest md5(std::span<std::uint8_t const> bytes);
Md5Digest md5(std::string_view bytes);
Sha256Digest sha256(std::span<std::uint8_t const> bytes);
Sha256Digest sha256(std::string_view bytes);

std::string base64_encode(std::span<std::uint8_t const> bytes);
std::string base64_encode(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<std::uint8_t const> bytes);

}  // namespace zezi_http
