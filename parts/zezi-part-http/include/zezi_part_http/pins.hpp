// Public-key pins: which pins apply to a host, and the pin-sha256 value (the
// SHA-256 of the DER SubjectPublicKeyInfo) of a certificate.
#pragma once

#include "zezi_part_http/client.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zezi_http {

using PinDigest = std::array<std::uint8_t, 32>;

// Whether `pattern` (as configured) applies to `host` (lower case): equal, or
// "*." and a suffix with at least one label of the host before it.
bool pin_pattern_matches(std::string_view pattern, std::string_view host);

// Kind and digest of every pin that applies to `host`, in order; the first
// applying pin without a kind ends the walk.
std::vector<std::pair<std::uint8_t, PinDigest>> pins_for_host(std::vector<CertificatePin> const& pins,
                                                              std::string_view host);

// The SHA-256 of the certificate's SubjectPublicKeyInfo, or nothing when the DER
// does not have the expected shape.
std::optional<PinDigest> spki_digest(std::span<std::uint8_t const> der);

// `spki_digest` of each certificate that has one, in order.
std::vector<PinDigest> spki_digests(std::vector<Bytes> const& certificates);

} // namespace zezi_http
