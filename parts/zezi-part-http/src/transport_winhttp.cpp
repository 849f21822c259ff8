// The system transport: its session, capabilities and exchanges, and the status
// callback. The handles and contexts it shares with the WebSocket side are in
// winhttp_session.cpp, one exchange's steps in exchange.cpp, the request body in
// upload.cpp, the identity in tls_identity.cpp.
#include "zezi_part_http/transport_winhttp.hpp"

#include "transport_winhttp_internal.hpp"
#include "websocket_internal.hpp"

#include <zezi_base/log.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

namespace zezi_http {

namespace {

// Stands in for an exchange that failed before it existed: nothing to do.
class InertExchange final : public ExchangeHandle {
public:
    void request_more(std::uint32_t) override {}
    void answer_question(QuestionAnswer, std::uint64_t) override {}
    void cancel_exchange() override {}
};

// Opening a transport does not fail: a session or identity that could not be set up is kept as an
// error and reported when an exchange is started. Callers therefore have a single place to handle
// failures, the sink.
class WinHttpTransport final : public HttpTransport {
public:
    WinHttpTransport(std::optional<WinHttpApi> api, std::optional<CryptApi> crypt,
                     std::expected<std::shared_ptr<WinHttpSession>, HttpError>&& session,
                     std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>>&& identity,
                     std::optional<std::uint64_t> max_body_bytes)
        : m_api(api), m_crypt(crypt), m_session(std::move(session)), m_identity(std::move(identity)),
          m_max_body_bytes(max_body_bytes) {}

    // Reflects what the transport was built with, not whether the session opened: a transport
    // whose session failed still reports the same capabilities. Without the platform API the
    // default value is returned unchanged.
    TransportCapabilities capabilities() override {
        TransportCapabilities caps;
        if (!m_api)
            return caps;
        caps.bytes[0] = caps.bytes[1] = caps.bytes[2] = 1;
        caps.bytes[3] = 1;
        caps.bytes[7] = m_crypt ? 1 : 0;
        caps.bytes[10] = 1;
        caps.bytes[11] = caps.bytes[13] = m_api->websocket ? 1 : 0;
        return caps;
    }

    std::shared_ptr<ExchangeHandle> start_exchange(ExchangeRequest exchange, ExchangeSink sink) override;

    // The missing API is reported through the sink before this returns, and the caller still gets
    // a usable connection object rather than null. Session and identity errors are not examined
    // here but passed on as they are.
    std::shared_ptr<WebSocketConnection> open_websocket(ExchangeRequest exchange, WsSink sink) override {
        if (!m_api) {
            if (sink)
                sink(WsEvent{WsEvent::Failed{HttpError::unsupported()}});
            return std::make_shared<ClosedWebSocket>();
        }
        return open_websocket_on(m_session, m_identity, std::move(exchange), std::move(sink));
    }

private:
    std::optional<WinHttpApi> m_api;
    std::optional<CryptApi> m_crypt;
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> m_session;
    // Empty means no identity was configured. An error inside means one was configured but could
    // not be loaded, which fails each exchange instead of sending without the certificate.
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> m_identity;
    // A server must not make one response cost unbounded memory: longer bodies fail.
    std::optional<std::uint64_t> m_max_body_bytes;
};

// Calls the sink synchronously, so the caller hears of the failure before it has a handle. The
// sink must therefore be callable and must not rely on the handle being known. The returned object
// is not null, so later calls on it need no check.
std::shared_ptr<ExchangeHandle> fail_at_once(ExchangeSink& sink, HttpError error) {
    ExchangeEvent failed = event::Failed{std::move(error)};
    sink(failed);
    return std::make_shared<InertExchange>();
}

// The order of the steps matters. Until the context is set, a failure has to undo its own work and
// report through fail_at_once. From then on the service can call status_callback from its worker
// thread, so the state must be complete by that point, and the closing notification closes the
// connection and frees the context.
std::shared_ptr<ExchangeHandle> WinHttpTransport::start_exchange(ExchangeRequest exchange, ExchangeSink sink) {
    // 1. Session, then identity.
    if (!m_session)
        return fail_at_once(sink, m_session.error());
    if (m_identity && !*m_identity)
        return fail_at_once(sink, m_identity->error());
    // Null when no identity was configured; the checks above have already ruled out a failed one.
    std::shared_ptr<ClientCertificate> certificate = m_identity ? **m_identity : nullptr;
    auto const& session = *m_session;
    // 2. The upload.
    auto prepared = prepare_upload(exchange.headers, exchange.body);
    // No handle has been opened yet, so there is nothing to close on this path.
    if (!prepared)
        return fail_at_once(sink, prepared.error());
    // 3. The handles.
    auto handles = open_request(session->api, session->handle, certificate.get(), exchange.method, exchange.url,
                                prepared->headers, exchange.exchange_timeout);
    if (!handles)
        return fail_at_once(sink, handles.error());
    auto& service = *session->api.service;
    if (m_max_body_bytes)
        (void)service.set_option(handles->request, net::Option::max_body_bytes, *m_max_body_bytes);
    // 4. The state.
    auto state = std::make_shared<ExchangeState>();
    // Moved only now, because open_request above still reads the URL.
    state->url = std::move(exchange.url);
    state->started_at = std::chrono::steady_clock::now();
    state->max_body_bytes = m_max_body_bytes;
    // Shared ownership keeps the session alive for as long as an exchange uses it, even if the
    // transport is released first.
    state->session = session;
    state->certificate = std::move(certificate);
    state->handles = *handles;
    state->sink = std::move(sink);
    state->upload = std::move(prepared->upload);
    // 5. The context.
    auto context = set_callback_context(session->api, handles->request, CallbackContext{CallbackContext::Exchange, state, {}});
    // Without a context, status_callback ignores this request's closing notification, so both
    // handles are closed by hand here, the request before its connection.
    if (!context) {
        (void)service.close(handles->request);
        (void)service.close(handles->connect);
        // The sink was already moved into the state, so it is taken back to report the failure.
        // This function's reference to the state is dropped before the sink runs.
        ExchangeSink taken = std::move(state->sink);
        state.reset();
        return fail_at_once(taken, context.error());
    }
    // 6. Send.
    if (auto sent = service.send_request(handles->request, prepared->total_length, *context); !sent)
        finish_exchange(*state, map_winhttp_error(static_cast<std::uint32_t>(sent.error())));
    // Also returned when sending failed: that error goes through finish_exchange, not through the
    // return value.
    return state;
}

} // namespace

std::optional<WinHttpApi> winhttp_api() {
    // Filled once, on the first call, and shared by all later ones; whether WebSockets are
    // supported is therefore settled at that moment.
    static std::optional<WinHttpApi> const api = [] {
        auto& service = zezi_platform::http::curl_service();
        return std::optional<WinHttpApi>(WinHttpApi{&service, service.supports_websocket()});
    }();
    return api;
}

std::optional<CryptApi> crypt_api() {
    return CryptApi{&zezi_platform::http::import_pkcs12, &zezi_platform::http::find_certificate};
}

std::shared_ptr<HttpTransport> open_winhttp_transport(TransportParameters const& parameters) {
    return open_winhttp_transport(parameters, WinHttpEnvironment{});
}

namespace {

// The session every request of the transport uses, or why there is none.
std::expected<std::shared_ptr<WinHttpSession>, HttpError> open_session(TransportParameters const& parameters,
                                                                       WinHttpEnvironment const& environment) {
    if (!environment.api) return std::unexpected(HttpError::unsupported());
    auto& service = *environment.api->service;
    auto handle = service.open_session("zezi-part-http", environment.session_config);
    if (!handle) return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(handle.error())));
    // Wrapped before the next step that can fail, so an early return drops the owner rather than a
    // bare handle.
    auto owner = std::make_shared<WinHttpSession>(*environment.api, *handle);
    // Exchanges advance only through notifications, so a session without the callback is refused.
    // The options set afterwards are optional, and their results are ignored.
    if (auto registered = service.set_status_callback(*handle, &status_callback); !registered)
        return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(registered.error())));
    (void)service.set_option(*handle, net::Option::enable_http2, 1);
    if (parameters.max_connections_per_server) {
        // Zero is raised to one, since a limit of no connections would let nothing through: 0
        // becomes 1, while 6 stays 6. When the parameter is absent, neither limit is touched.
        std::uint64_t const v = std::max<std::uint32_t>(*parameters.max_connections_per_server, 1);
        (void)service.set_option(*handle, net::Option::max_connections_per_server, v);
        (void)service.set_option(*handle, net::Option::max_connections_per_http10_server, v);
    }
    return owner;
}

}  // namespace

// Returns a transport in every case. The session and the identity are prepared independently, so a
// failure of one does not stop the other from being tried, and both results are handed to the
// transport.
std::shared_ptr<HttpTransport> open_winhttp_transport(TransportParameters const& parameters,
                                                      WinHttpEnvironment environment) {
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> session = open_session(parameters, environment);
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> identity;
    // An identity that was asked for is not silently left out: without certificate support it
    // becomes an error that each exchange reports.
    if (parameters.identity) {
        if (!environment.crypt)
            identity = std::unexpected(HttpError::unsupported());
        else
            identity = load_client_certificate(*environment.crypt, *parameters.identity);
    }
    // The service presents a client certificate per session: every request of this
    // transport offers the same one.
    if (session && identity && *identity)
        (void)(*session)->api.service->set_client_identity((*session)->handle, (**identity)->context);
    // The second size limit caps each response body; the first is carried unread.
    std::optional<std::uint64_t> max_body_bytes;
    if (parameters.size_limits)
        max_body_bytes = parameters.size_limits->second;
    return std::make_shared<WinHttpTransport>(environment.api, environment.crypt, std::move(session),
                                              std::move(identity), max_body_bytes);
}

void status_callback(net::Handle, std::uint64_t context_value, net::Status status, net::Info const& info) {
    // 1. Handles without a context (session, connection) are not ours to act on.
    if (context_value == 0)
        return;
    // The number carries the address of a CallbackContext, which stays valid until the closing
    // branch below frees it.
    auto* context = reinterpret_cast<CallbackContext*>(static_cast<std::uintptr_t>(context_value));
    // `bits & (bits - 1)` below clears the lowest set bit, so a single flag leaves zero: 4 & 3 is
    // 0 and passes, while 6 & 5 is 4 and is ignored.
    auto const bits = static_cast<std::uint32_t>(status);
    // 2. Closing: the handle's last notification frees its context.
    if (status == net::Status::handle_closing) {
        if (context->kind == CallbackContext::Exchange) {
            // Borrowed from the context's own pointer, which is why the context is freed only at
            // the end of this branch.
            auto& state = *context->exchange;
            ExchangeSink sink;
            {
                // The sink is taken under the lock and called after it, so it may call back into
                // the exchange without deadlocking. Taking it also limits the ending to one
                // report: an exchange that already ended has an empty sink and adds nothing, while
                // one closed early reports a single failure.
                std::lock_guard lock(state.lock);
                sink = std::move(state.sink);
                state.sink = nullptr;
            }
            if (sink) {
                ExchangeEvent failed = event::Failed{HttpError::io("the request closed")};
                sink(failed);
            }
            (void)state.service().close(state.handles.connect);
        } else {
            websocket_closing(*context);
        }
        free_callback_context(context);
        return;
    }
    // 3. Only single bits are acted on.
    if (bits == 0 || (bits & (bits - 1)) != 0)
        return;
    // WebSocket handles share this callback, and the context's kind tells the two apart.
    if (context->kind != CallbackContext::Exchange) {
        websocket_notification(*context, status, info);
        return;
    }
    // 4. The exchange.
    auto state = context->exchange;
    // `state` is an owning copy, so the exchange outlives the handler called here even if that
    // handler leads to the context being freed.
    switch (status) {
    case net::Status::head_ready:
        on_headers_available(*state);
        break;
    case net::Status::read_done: {
        // A notification that carries no read count is passed on as zero bytes.
        auto const* read = std::get_if<net::ReadCount>(&info);
        on_read_complete(*state, read ? read->bytes : 0);
        break;
    }
    case net::Status::write_done:
        on_write_complete(*state);
        break;
    case net::Status::request_failed: {
        // A body over the cap is told with the cap, which the service's code does not carry.
        std::uint32_t const code = failure_code(info);
        // With no cap on record, even this code takes the general mapping, as there is no limit to
        // name.
        if (code == static_cast<std::uint32_t>(net::ErrorCode::body_too_large) && state->max_body_bytes)
            finish_exchange(*state, HttpError::body_too_large(*state->max_body_bytes));
        else
            finish_exchange(*state, map_winhttp_error(code));
        break;
    }
    // The body upload starts only here, after the request itself has gone out; write_done then
    // carries it on from piece to piece.
    case net::Status::request_sent:
        write_next_chunk(*state);
        break;
    default:
        break;
    }
}

} // namespace zezi_http
