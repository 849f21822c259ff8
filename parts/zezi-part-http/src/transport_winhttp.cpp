// The system transport: the session, capabilities, request handles and the error
// mapping. One exchange's steps are in exchange.cpp, the request body in
// upload.cpp, the identity in tls_identity.cpp.
#include "zezi_part_http/transport_winhttp.hpp"

#include "transport_winhttp_internal.hpp"
#include "zezi_part_http/websocket.hpp"

#include <zezi_base/log.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_set>

namespace zezi_http {

namespace {

constexpr std::uint32_t k_max_timeout = 2'147'483'647;

// Stands in for an exchange that failed before it existed: nothing to do.
class InertExchange final : public ExchangeHandle {
public:
    void request_more(std::uint32_t) override {}
    void answer_question(QuestionAnswer, std::uint64_t) override {}
    void cancel_exchange() override {}
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && header_name_eq(text.substr(0, prefix.size()), prefix);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

class WinHttpTransport final : public HttpTransport {
public:
    WinHttpTransport(std::optional<WinHttpApi> api, std::optional<CryptApi> crypt,
                     std::expected<std::shared_ptr<WinHttpSession>, HttpError>&& session,
                     std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>>&& identity,
                     std::optional<std::uint64_t> max_body_bytes)
        : m_api(api), m_crypt(crypt), m_session(std::move(session)), m_identity(std::move(identity)),
          m_max_body_bytes(max_body_bytes) {}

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
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> m_identity;
    // A server must not make one response cost unbounded memory: longer bodies fail.
    std::optional<std::uint64_t> m_max_body_bytes;
};

std::shared_ptr<ExchangeHandle> fail_at_once(ExchangeSink& sink, HttpError error) {
    ExchangeEvent failed = event::Failed{std::move(error)};
    sink(failed);
    return std::make_shared<InertExchange>();
}

std::shared_ptr<ExchangeHandle> WinHttpTransport::start_exchange(ExchangeRequest exchange, ExchangeSink sink) {
    // 1. Session, then identity.
    if (!m_session)
        return fail_at_once(sink, m_session.error());
    if (m_identity && !*m_identity)
        return fail_at_once(sink, m_identity->error());
    std::shared_ptr<ClientCertificate> certificate = m_identity ? **m_identity : nullptr;
    auto const& session = *m_session;
    // 2. The upload.
    auto prepared = prepare_upload(exchange.headers, exchange.body);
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
    state->url = std::move(exchange.url);
    state->started_at = std::chrono::steady_clock::now();
    state->session = session;
    state->certificate = std::move(certificate);
    state->handles = *handles;
    state->sink = std::move(sink);
    state->upload = std::move(prepared->upload);
    // 5. The context.
    auto context = set_callback_context(session->api, handles->request, CallbackContext{CallbackContext::Exchange, state, {}});
    if (!context) {
        (void)service.close(handles->request);
        (void)service.close(handles->connect);
        ExchangeSink taken = std::move(state->sink);
        state.reset();
        return fail_at_once(taken, context.error());
    }
    // 6. Send.
    if (auto sent = service.send_request(handles->request, prepared->total_length, *context); !sent)
        finish_exchange(*state, map_winhttp_error(static_cast<std::uint32_t>(sent.error())));
    return state;
}

} // namespace

std::optional<WinHttpApi> winhttp_api() {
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
    auto owner = std::make_shared<WinHttpSession>(*environment.api, *handle);
    if (auto registered = service.set_status_callback(*handle, &status_callback); !registered)
        return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(registered.error())));
    (void)service.set_option(*handle, net::Option::enable_http2, 1);
    if (parameters.max_connections_per_server) {
        std::uint64_t const v = std::max<std::uint32_t>(*parameters.max_connections_per_server, 1);
        (void)service.set_option(*handle, net::Option::max_connections_per_server, v);
        (void)service.set_option(*handle, net::Option::max_connections_per_http10_server, v);
    }
    return owner;
}

}  // namespace

std::shared_ptr<HttpTransport> open_winhttp_transport(TransportParameters const& parameters,
                                                      WinHttpEnvironment environment) {
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> session = open_session(parameters, environment);
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> identity;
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

std::uint32_t timeout_millis(Duration timeout) {
    constexpr std::uint64_t limit = k_max_timeout;
    std::uint64_t ms = 0;
    if (timeout.secs >= limit / 1000 + 1)
        ms = limit;
    else
        ms = timeout.secs * 1000 + timeout.nanos / 1'000'000;
    ms = std::min(ms, limit);
    return static_cast<std::uint32_t>(ms == 0 ? 1 : ms);
}

std::expected<RequestHandles, HttpError> open_request(WinHttpApi const& api, net::Handle session,
                                                      ClientCertificate const*, std::string_view method,
                                                      std::string_view url, HeaderList const& headers,
                                                      Duration timeout) {
    auto bad_url = [&] { return std::unexpected(HttpError::bad_url(std::string(url))); };
    // 1. Scheme.
    bool secure = false;
    std::size_t prefix = 0;
    if (starts_with_ignoring_case(url, "https://")) {
        secure = true;
        prefix = 8;
    } else if (starts_with_ignoring_case(url, "wss://")) {
        secure = true;
        prefix = 6;
    } else if (starts_with_ignoring_case(url, "http://")) {
        prefix = 7;
    } else if (starts_with_ignoring_case(url, "ws://")) {
        prefix = 5;
    } else {
        return bad_url();
    }
    // 2. Authority and path.
    std::string_view const rest = url.substr(prefix);
    std::size_t const end = rest.find_first_of("/?");
    std::string_view const authority = rest.substr(0, end);
    std::string path;
    if (end == std::string_view::npos)
        path = "/";
    else if (rest[end] == '/')
        path = std::string(rest.substr(end));
    else
        path = "/" + std::string(rest.substr(end));
    if (auto const hash = path.find('#'); hash != std::string::npos)
        path.resize(hash);
    // 3. What this transport cannot reach.
    if (authority.empty() || authority.find_first_of("@[") != std::string_view::npos)
        return bad_url();
    // 4. Host and port.
    std::string_view host = authority;
    std::uint16_t port = secure ? 443 : 80;
    if (auto const colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        auto const parsed = parse_port(authority.substr(colon + 1));
        if (!parsed)
            return bad_url();
        port = *parsed;
    }
    auto& service = *api.service;
    auto mapped = [](net::ErrorCode code) { return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(code))); };
    // 5, 6. The handles.
    auto const connect = service.connect(session, host, port);
    if (!connect)
        return mapped(connect.error());
    auto const request = service.open_request(*connect, method, path, secure ? net::Security::tls : net::Security::plain);
    if (!request) {
        (void)service.close(*connect);
        return mapped(request.error());
    }
    // 7. Time-outs, the same for every step.
    std::uint32_t const t = timeout_millis(timeout);
    (void)service.set_timeouts(*request, net::Timeouts{t, t, t, t});
    // 8, 9. No redirects, no cookies: the client does both. (The client identity
    // of step 10 is the session's: see open_winhttp_transport.)
    (void)service.set_option(*request, net::Option::redirect_policy, 0);
    (void)service.set_option(*request, net::Option::disable_feature, 1);
    // 11. Headers.
    if (!headers.empty()) {
        if (auto added = service.add_headers(*request, format_header_block(headers)); !added) {
            (void)service.close(*request);
            (void)service.close(*connect);
            return mapped(added.error());
        }
    }
    return RequestHandles{*connect, *request};
}

std::string format_header_block(HeaderList const& headers) {
    std::string block;
    for (auto const& [name, value] : headers)
        block += name + ": " + value + "\r\n";
    return block;
}

HttpError map_winhttp_error(std::uint32_t code) {
    switch (code) {
    case 12002:
        return HttpError::timeout();
    case 12005:
    case 12006:
        return HttpError::bad_url(fmt::format("winhttp {}", code));
    case 12007:
        return HttpError::dns();
    case 12017:
        return HttpError::cancelled();
    case 12029:
    case 12030:
        return HttpError::connect();
    case 12037:
    case 12038:
    case 12044:
    case 12045:
    case 12057:
    case 12157:
    case 12175:
        return HttpError::tls(fmt::format("winhttp secure failure {}", code));
    default:
        return HttpError::io(fmt::format("winhttp error {}", code));
    }
}

namespace {

struct LiveContexts {
    std::mutex mutex;
    std::unordered_set<CallbackContext*> contexts;
};

LiveContexts& live_contexts() {
    static auto* live = new LiveContexts(); // never destroyed: callbacks may outlive main
    return *live;
}

} // namespace

CallbackContext* new_callback_context(CallbackContext context) {
    auto* record = new CallbackContext(std::move(context));
    auto& live = live_contexts();
    std::lock_guard lock(live.mutex);
    live.contexts.insert(record);
    return record;
}

void free_callback_context(CallbackContext* context) {
    {
        auto& live = live_contexts();
        std::lock_guard lock(live.mutex);
        live.contexts.erase(context);
    }
    delete context;
}

std::expected<std::uint64_t, HttpError> set_callback_context(WinHttpApi const& api, net::Handle handle,
                                                             CallbackContext context) {
    auto* record = new_callback_context(std::move(context));
    auto const value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    if (auto set = api.service->set_option(handle, net::Option::context, value); !set) {
        free_callback_context(record);
        return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(set.error())));
    }
    return value;
}

std::uint32_t failure_code(net::Info const& info) {
    if (auto const* failure = std::get_if<net::Failure>(&info))
        return static_cast<std::uint32_t>(failure->code);
    return 12030;
}

void status_callback(net::Handle, std::uint64_t context_value, net::Status status, net::Info const& info) {
    // 1. Handles without a context (session, connection) are not ours to act on.
    if (context_value == 0)
        return;
    auto* context = reinterpret_cast<CallbackContext*>(static_cast<std::uintptr_t>(context_value));
    auto const bits = static_cast<std::uint32_t>(status);
    // 2. Closing: the handle's last notification frees its context.
    if (status == net::Status::handle_closing) {
        if (context->kind == CallbackContext::Exchange) {
            auto& state = *context->exchange;
            ExchangeSink sink;
            {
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
    if (context->kind != CallbackContext::Exchange) {
        websocket_notification(*context, status, info);
        return;
    }
    // 4. The exchange.
    auto state = context->exchange;
    switch (status) {
    case net::Status::head_ready:
        on_headers_available(*state);
        break;
    case net::Status::read_done: {
        auto const* read = std::get_if<net::ReadCount>(&info);
        on_read_complete(*state, read ? read->bytes : 0);
        break;
    }
    case net::Status::write_done:
        on_write_complete(*state);
        break;
    case net::Status::request_failed:
        finish_exchange(*state, map_winhttp_error(failure_code(info)));
        break;
    case net::Status::request_sent:
        write_next_chunk(*state);
        break;
    default:
        break;
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto const at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char const c = at(i);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        std::uint32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (at(i + k) & 0x3F);
        }
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            // Skip the continuation bytes of a broken sequence as one replacement.
            while (i < bytes.size() && (at(i) & 0xC0) == 0x80 && length > 0) {
                ++i;
                --length;
            }
        }
    }
    return out;
}

} // namespace zezi_http
