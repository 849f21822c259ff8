// The client TLS identity: a PKCS#12 file imported once, when the transport opens.
#include "transport_winhttp_internal.hpp"

#include <fmt/format.h>

namespace zezi_http {

std::expected<std::shared_ptr<ClientCertificate>, HttpError> load_client_certificate(CryptApi const& api,
                                                                                     ClientIdentity const& identity) {
    static Bytes const none;
    Bytes const& bytes = identity.pkcs12 ? *identity.pkcs12 : none;
    // 1. The import takes a 32-bit length.
    if (bytes.size() >= 4'294'967'296ULL)
        return std::unexpected(HttpError::tls("the client identity is too large"));
    auto const blob = std::as_bytes(std::span(bytes));
    // 3, 4. An empty password is tried as absent too.
    auto store = api.import_pkcs12(blob, identity.password);
    if (!store && identity.password.empty())
        store = api.import_pkcs12(blob, std::nullopt);
    // 5.
    if (!store)
        return std::unexpected(HttpError::tls(
            fmt::format("the client identity could not be read ({})", static_cast<std::uint32_t>(store.error()))));
    // 6-8. The certificate with a key, else the first one.
    auto context = api.find_certificate(**store, net::FindKind::with_private_key);
    if (!context)
        context = api.find_certificate(**store, net::FindKind::any);
    if (!context)
        return std::unexpected(HttpError::tls("the client identity holds no certificate"));
    auto certificate = std::make_shared<ClientCertificate>();
    certificate->api = api;
    certificate->store = std::move(*store);
    certificate->context = std::move(context);
    return certificate;
}

} // namespace zezi_http
