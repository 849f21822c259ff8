// The WebSocket side of the system transport (websocket.cpp): what the transport
// calls to open a connection on its session and to hand on a WebSocket handle's
// notifications.
#pragma once

#include "winhttp_session.hpp"
#include "zezi_part_http/websocket.hpp"

#include <optional>

namespace zezi_http {

// Opens a WebSocket connection on the transport's session.
std::shared_ptr<WebSocketConnection> open_websocket_on(
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> const& session,
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> const& identity,
    ExchangeRequest exchange, WsSink sink);

// The WebSocket side of the callback.
void websocket_notification(CallbackContext& context, net::Status status, net::Info const& info);
void websocket_closing(CallbackContext& context);

} // namespace zezi_http
