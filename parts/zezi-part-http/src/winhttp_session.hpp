// What the system transport and its WebSocket side share: the session and its
// request handles, the error mapping, and the callback contexts that tie a handle's
// notifications to its exchange or WebSocket. It calls into neither side.
#pragma once

#include "zezi_part_http/transport_winhttp.hpp"

#include <platform_http/identity.hpp>
#include <platform_http/service.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zezi_http {

namespace net = zezi_platform::http;

// A shared owner of the service's session handle: the last reference closes it.
class WinHttpSession {
public:
    WinHttpSession(WinHttpApi api, net::Handle handle) : api(api), handle(handle) {}
    ~WinHttpSession() { (void)api.service->close(handle); }
    WinHttpSession(WinHttpSession const&) = delete;
    WinHttpSession& operator=(WinHttpSession const&) = delete;

    WinHttpApi const api;
    net::Handle const handle;
};

// A successful identity import, shared by the transport and every request that
// may present it.
class ClientCertificate {
public:
    CryptApi api;
    std::shared_ptr<net::IdentityStore const> store;
    std::shared_ptr<net::ClientIdentity const> context;
};

std::expected<std::shared_ptr<ClientCertificate>, HttpError> load_client_certificate(CryptApi const& api,
                                                                                     ClientIdentity const& identity);

struct RequestHandles {
    net::Handle connect = 0;
    net::Handle request = 0;
};

// Opens the connect and request handles of one exchange.
std::expected<RequestHandles, HttpError> open_request(WinHttpApi const& api, net::Handle session,
                                                      ClientCertificate const* certificate, std::string_view method,
                                                      std::string_view url, HeaderList const& headers,
                                                      Duration timeout);

// The time-out in milliseconds as every request handle gets it.
std::uint32_t timeout_millis(Duration timeout);

// The status code and headers of a request handle whose head has arrived.
std::expected<std::pair<std::uint16_t, HeaderList>, HttpError> read_status_and_headers(WinHttpApi const& api,
                                                                                       net::Handle request);

struct ExchangeState;
struct WebSocketState;

// The record whose address is a handle's context value.
struct CallbackContext {
    enum Kind : std::uint64_t { Exchange = 0, Upgrade = 1, WebSocket = 2 };
    std::uint64_t kind = Exchange;
    std::shared_ptr<ExchangeState> exchange;
    std::shared_ptr<WebSocketState> websocket;
};

// Contexts live until their handle's closing notification. They are also listed
// process-wide, so those of handles still open when the process ends (the service
// then closes them without notifications) are not mistaken for leaks.
CallbackContext* new_callback_context(CallbackContext context);
void free_callback_context(CallbackContext* context);

std::expected<std::uint64_t, HttpError> set_callback_context(WinHttpApi const& api, net::Handle handle,
                                                             CallbackContext context);

// The error code of a request error notification (12030 without a record).
std::uint32_t failure_code(net::Info const& info);

// The text of bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace zezi_http
