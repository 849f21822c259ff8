#pragma once
// Client TLS identities from PKCS#12 files, through OpenSSL.
//
// `import_pkcs12` reads a file into an `IdentityStore`; `find_certificate` picks the
// certificate to present, as a `ClientIdentity` (certificate, private key when the
// file holds the matching one, the file's other certificates as chain), which
// `Service::set_client_identity` offers on the session's TLS connections. Both are
// immutable and may be shared between threads. Files protected the old way (RC2,
// 3DES) import as well as current ones.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zezi_platform::http {

enum class IdentityError : std::uint32_t {
    not_pkcs12 = 1,              // empty, damaged or not a PKCS#12 file
    wrong_password = 2,
    unsupported_protection = 3,  // an algorithm this OpenSSL cannot use
    other = 4,
};

class IdentityStore;
class ClientIdentity;

// A null `password` and an empty one are both tried by OpenSSL's parser.
std::expected<std::shared_ptr<const IdentityStore>, IdentityError> import_pkcs12(
    std::span<const std::byte> bytes, std::optional<std::string_view> password);

enum class FindKind : std::uint8_t {
    with_private_key,  // the certificate whose private key the file holds
    any,               // the file's first certificate
};

std::shared_ptr<const ClientIdentity> find_certificate(const IdentityStore& store, FindKind kind);

// The subject of an identity's certificate in OpenSSL's one-line form, for
// diagnostics and tests.
std::string identity_subject(const ClientIdentity& identity);

}  // namespace zezi_platform::http
