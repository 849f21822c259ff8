#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/transport.hpp"

#include <expected>

namespace zezi_http {

// Turns the current request into one exchange: the URL checked and normalized,
// the header list in send order (client defaults the request does not override,
// the request's own pairs, the jar's Cookie, a multipart Content-Type), the body
// as a source, the per-exchange limit with the client default applied. Reads the
// jar and, for file bodies, the file system; touches no network. `websocket`
// selects the "ws"/"wss" schemes instead of "http"/"https".
[[nodiscard]] std::expected<ExchangeRequest, HttpError> prepare_exchange(Client const& client,
                                                                         HttpRequest const& request, bool websocket);

// Quote escaping of multipart names: backslash doubled, then quote escaped.
std::string escape_quoted(std::string_view text);

} // namespace zezi_http
