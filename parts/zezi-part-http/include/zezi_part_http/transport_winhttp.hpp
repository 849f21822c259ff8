// The system transport: exchanges over the platform's asynchronous HTTP service
// (platform-http), with its session, request handles, status callback, request
// body upload and client TLS identity. `open_system_transport` opens it.
#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/error.hpp"
#include "zezi_part_http/transport.hpp"

#include <platform_http/identity.hpp>
#include <platform_http/service.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zezi_http {

// The HTTP service the transport runs on, or absent.
struct WinHttpApi {
    zezi_platform::http::Service* service = nullptr;
    bool websocket = false; // the WebSocket group is there
};

// The identity functions, or absent.
struct CryptApi {
    decltype(&zezi_platform::http::import_pkcs12) import_pkcs12 = nullptr;
    decltype(&zezi_platform::http::find_certificate) find_certificate = nullptr;
};

// The process's service and identity functions, looked up once.
std::optional<WinHttpApi> winhttp_api();
std::optional<CryptApi> crypt_api();

// What the transport runs on; tests hand in their own (a service of their own, or
// none; the loopback servers' test root as trusted certificates).
struct WinHttpEnvironment {
    std::optional<WinHttpApi> api = winhttp_api();
    std::optional<CryptApi> crypt = crypt_api();
    zezi_platform::http::SessionConfig session_config;
};

std::shared_ptr<HttpTransport> open_winhttp_transport(TransportParameters const& parameters);
std::shared_ptr<HttpTransport> open_winhttp_transport(TransportParameters const& parameters,
                                                      WinHttpEnvironment environment);

// The one mapping of the service's error codes onto `HttpError`.
HttpError map_winhttp_error(std::uint32_t code);

// "Name: value" CR LF for every pair, in order.
std::string format_header_block(HeaderList const& headers);

} // namespace zezi_http
