#include "transport_winhttp_internal.hpp"
namespace zezi_http {
void websocket_notification(CallbackContext&, net::Status, net::Info const&) {}
void websocket_closing(CallbackContext&) {}
} // namespace zezi_http
