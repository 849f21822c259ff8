// WebSocket connections of the system transport: the upgrade request, then the
// upgraded connection's sends, receives and closing handshake, all driven by the
// status callback. One lock per connection; the sink, every `on_sent` and every
// service call run after it is released.
#include "zezi_part_http/websocket.hpp"

#include "websocket_internal.hpp"

#include <deque>

#include <fmt/format.h>

namespace zezi_http {

namespace {

// Opens a WebSocket by sending a GET request marked as an upgrade, then swaps the request handle
// for a socket handle once the server answers 101. `open_websocket_on` builds the shared state and
// returns a `LiveWebSocket`; the caller's methods and the service's notifications then both work
// on that state. Sends go through a queue with one in flight, and receives run one at a time while
// the caller's allowance lasts. An emptied sink marks the end: one final event is delivered and
// pending sends fail. The state must be complete before the request is sent, since notifications
// can follow at once.
constexpr std::size_t k_receive_buffer = 65536;
// A close frame carries at most 125 bytes, two of them the status code, which leaves 123 for the
// reason.
constexpr std::size_t k_reason_limit = 123;

} // namespace

// Named, not file-local: `WebSocketState` holds it, and a file-local type in a member
// would give the class a linkage of its own in a unity batch.
namespace detail {
struct QueuedSend {
    Bytes bytes;
    net::WsBufferType type;
    OnSent on_sent;
};
} // namespace detail
using detail::QueuedSend;

// The callback contexts and the `LiveWebSocket` share ownership, so the state outlives whichever
// goes first. `session` and `handles` are set before the context is attached and only read
// afterwards, so they need no lock; the fields after `lock` change under it once notifications can
// arrive.
struct WebSocketState : std::enable_shared_from_this<WebSocketState> {
    std::shared_ptr<WinHttpSession> session;
    std::shared_ptr<ClientCertificate> certificate;
    RequestHandles handles;
    Bytes receive_buffer = Bytes(k_receive_buffer);

    std::mutex lock;
    // Collects the pieces of one message; emptied when the message ends or a close arrives.
    Bytes assembly;
    std::deque<QueuedSend> send_queue;
    // The send in flight. Its bytes have been moved out by then, so it serves to hold the callback
    // and to block a second send.
    std::optional<QueuedSend> sending;
    // Emptied when the final event is taken for delivery; elsewhere an empty sink means the
    // connection is over.
    WsSink sink;
    // Zero until the upgrade completes; `websocket_closing` uses this to tell whether a socket
    // took over from the request.
    net::Handle socket_handle = 0;
    // How many whole messages the caller will still take; no receive starts at zero.
    std::uint32_t allowance = 0;
    bool connected = false;
    bool request_closed = false;
    bool socket_closed = false;
    bool closing = false;
    bool receiving = false;

    net::Service& service() const { return *session->api.service; }
};

namespace {

// Ends the connection for the caller at most once: the sink is taken under the lock, so a later
// final event finds none and is dropped. The callbacks are collected first and run unlocked,
// because one may call back into this connection and a `std::mutex` cannot be locked twice by the
// same thread.
void deliver_final(WebSocketState& state, WsEvent event) {
    WsSink sink;
    std::vector<OnSent> pending;
    {
        std::lock_guard lock(state.lock);
        sink = std::move(state.sink);
        state.sink = nullptr;
        for (auto& queued : state.send_queue)
            pending.push_back(std::move(queued.on_sent));
        state.send_queue.clear();
        if (state.sending) {
            pending.push_back(std::move(state.sending->on_sent));
            state.sending.reset();
        }
    }
    if (sink)
        sink(event);
    for (auto& on_sent : pending)
        if (on_sent)
            on_sent(std::unexpected(HttpError::io("the WebSocket is closed")));
}

// The flag is set under the lock before the call, so the failure path, the finished upgrade and
// the caller's close can all come here and the handle is closed once.
void close_request_handle(WebSocketState& state) {
    {
        std::lock_guard lock(state.lock);
        if (state.request_closed)
            return;
        state.request_closed = true;
    }
    (void)state.service().close(state.handles.request);
}

// Does nothing while there is no socket yet, so a failure at any stage can call it.
void close_socket_handle(WebSocketState& state) {
    net::Handle socket = 0;
    {
        std::lock_guard lock(state.lock);
        if (state.socket_closed || state.socket_handle == 0)
            return;
        state.socket_closed = true;
        socket = state.socket_handle;
    }
    (void)state.service().close(socket);
}

// The event goes out before the handles are closed, so the sink gets this error and not the
// general one that `websocket_closing` would deliver.
void fail_connection(WebSocketState& state, HttpError error) {
    deliver_final(state, WsEvent{WsEvent::Failed{std::move(error)}});
    close_request_handle(state);
    close_socket_handle(state);
}

HttpError mapped(net::ErrorCode code) { return map_winhttp_error(static_cast<std::uint32_t>(code)); }

// Returns unless the connection is open, allowance is left and no receive is outstanding, so
// callers need not check first. Each completion calls it again, which keeps the receives going.
void start_receive(WebSocketState& state) {
    net::Handle socket = 0;
    {
        std::lock_guard lock(state.lock);
        if (!state.sink || !state.connected || state.socket_closed || state.closing || state.receiving ||
            state.allowance == 0)
            return;
        // Set before the call, since the completion may arrive on another thread before
        // `ws_receive` returns. It also keeps two receives from filling the same buffer.
        state.receiving = true;
        socket = state.socket_handle;
    }
    if (auto received = state.service().ws_receive(socket, std::as_writable_bytes(std::span(state.receive_buffer)));
        !received) {
        {
            std::lock_guard lock(state.lock);
            state.receiving = false;
        }
        fail_connection(state, mapped(received.error()));
    }
}

// Starts one queued send and returns; `on_send_complete` calls it again for the next. It goes
// round the loop only when a message fails at once, so that one failure does not hold up the
// queue.
void pump_sends(WebSocketState& state) {
    while (true) {
        OnSent too_large;
        net::Handle socket = 0;
        net::WsBufferType type{};
        Bytes bytes;
        {
            std::lock_guard lock(state.lock);
            if (!state.sink || !state.connected || state.socket_closed || state.closing || state.sending)
                return;
            if (state.send_queue.empty())
                return;
            QueuedSend next = std::move(state.send_queue.front());
            state.send_queue.pop_front();
            if (next.bytes.size() > 0xFFFFFFFFu) {
                too_large = std::move(next.on_sent);
            } else {
                type = next.type;
                socket = state.socket_handle;
                // Taken out under the lock: a final event on the service thread resets
                // `sending` at any time, and the service copies the bytes during the call.
                bytes = std::move(next.bytes);
                state.sending = std::move(next);
            }
        }
        if (too_large) {
            too_large(std::unexpected(HttpError::io("the message is too large to send")));
            continue;
        }
        auto sent = state.service().ws_send(socket, type, std::as_bytes(std::span(bytes)));
        if (sent)
            return;
        OnSent on_sent;
        {
            std::lock_guard lock(state.lock);
            // A final event may have taken `sending` in the meantime and reported this send
            // itself; then nothing is left to call.
            if (state.sending) {
                on_sent = std::move(state.sending->on_sent);
                state.sending.reset();
            }
        }
        if (on_sent)
            on_sent(std::unexpected(mapped(sent.error())));
    }
}

std::string cut_reason(std::string reason) {
    if (reason.size() <= k_reason_limit)
        return reason;
    // `reason[end]` is the first byte dropped. With 122 ASCII bytes and then a two-byte character,
    // byte 123 is a continuation byte, so `end` moves back to 122 and the whole character goes.
    std::size_t end = k_reason_limit;
    // Back off to the start of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80)
        --end;
    reason.resize(end);
    return reason;
}

// Needs the socket handle still open. When no status can be read it reports 1005, the code for a
// close that carried none.
WsEvent closed_with_status(WebSocketState& state) {
    auto status = state.service().ws_close_status(state.socket_handle);
    if (!status)
        return WsEvent{WsEvent::Closed{1005, {}}};
    // This cut may split a character; `utf8_lossy` then turns the broken end into a replacement
    // character.
    std::string reason = status->reason.substr(0, std::min(status->reason.size(), k_reason_limit));
    return WsEvent{WsEvent::Closed{status->code, utf8_lossy(reason)}};
}

void on_upgrade_answer(WebSocketState& state) {
    auto head = read_status_and_headers(state.session->api, state.handles.request);
    if (!head) {
        fail_connection(state, head.error());
        return;
    }
    if (head->first != 101) {
        fail_connection(state, HttpError::io(fmt::format("the server answered {} to the upgrade", head->first)));
        return;
    }
    std::optional<std::string> subprotocol;
    if (auto const value = find_header(head->second, "sec-websocket-protocol"); value && !value->empty())
        subprotocol = std::string(*value);
    // The socket gets its own context with its own share of the state, because the request handle
    // is closed below while the socket lives on.
    auto* context = new_callback_context(CallbackContext{CallbackContext::WebSocket, {}, state.shared_from_this()});
    auto const value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context));
    auto socket = state.service().complete_upgrade(state.handles.request, value);
    if (!socket) {
        // No socket handle came to carry the context, so it is freed here.
        free_callback_context(context);
        fail_connection(state, mapped(socket.error()));
        return;
    }
    WsSink sink;
    {
        std::lock_guard lock(state.lock);
        state.socket_handle = *socket;
        state.connected = true;
        sink = state.sink;
    }
    close_request_handle(state);
    if (!sink) {
        close_socket_handle(state); // the caller closed during the handshake
        return;
    }
    sink(WsEvent{WsEvent::Opened{std::move(subprotocol)}});
    // Messages queued and allowance granted during the handshake had to wait for `connected`, so
    // both directions are started here.
    pump_sends(state);
    start_receive(state);
}

void on_receive_complete(WebSocketState& state, std::size_t n, net::WsBufferType type) {
    WsSink sink;
    std::optional<WsMessage> message;
    bool close = false;
    {
        std::lock_guard lock(state.lock);
        // Keeps the copy within the buffer whatever count is reported.
        n = std::min(n, state.receive_buffer.size());
        state.assembly.insert(state.assembly.end(), state.receive_buffer.begin(),
                              state.receive_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        state.receiving = false;
        switch (type) {
        case net::WsBufferType::utf8_message:
            message = WsMessage{WsMessage::Text{
                utf8_lossy(std::string_view(reinterpret_cast<char const*>(state.assembly.data()), state.assembly.size()))}};
            state.assembly.clear();
            // Only a finished message uses allowance. With an allowance of 1, a message in three
            // pieces takes three receives: the first two leave it at 1, the last brings it to 0
            // and no fourth starts.
            if (state.allowance > 0)
                --state.allowance;
            break;
        case net::WsBufferType::binary_message:
            message = WsMessage{WsMessage::Binary{std::move(state.assembly)}};
            state.assembly.clear();
            if (state.allowance > 0)
                --state.allowance;
            break;
        case net::WsBufferType::close:
            state.assembly.clear();
            close = true;
            break;
        default:
            break; // a fragment: kept
        }
        sink = state.sink;
    }
    if (close) {
        WsEvent closed = closed_with_status(state);
        std::uint16_t code = std::get<WsEvent::Closed>(closed.value).code;
        // These codes only describe a close locally and must not be sent in a frame. A peer that
        // closes without a code is reported as 1005 but answered with 1000.
        if (code == 1005 || code == 1006 || code == 1015)
            code = 1000;
        deliver_final(state, std::move(closed));
        // If the answer is accepted, the socket stays open until `ws_close_done` closes it.
        if (!state.service().ws_close(state.socket_handle, code, {}))
            close_socket_handle(state);
        return;
    }
    if (message && sink)
        sink(WsEvent{WsEvent::Message{std::move(*message)}});
    start_receive(state);
}

// `sending` is cleared before the callback runs, so a message sent from inside `on_sent` can start
// the next send directly.
void on_send_complete(WebSocketState& state) {
    OnSent on_sent;
    {
        std::lock_guard lock(state.lock);
        if (state.sending) {
            on_sent = std::move(state.sending->on_sent);
            state.sending.reset();
        }
    }
    if (on_sent)
        on_sent({});
    pump_sends(state);
}

class LiveWebSocket final : public WebSocketConnection {
public:
    explicit LiveWebSocket(std::shared_ptr<WebSocketState> state) : m_state(std::move(state)) {}

    // Data messages are queued, and stay so until the upgrade is done. A close message goes to
    // `close`, and its `on_sent` reports success when that returns, without waiting for the
    // closing handshake.
    void send_message(WsMessage message, OnSent on_sent) override {
        if (auto* close_message = std::get_if<WsMessage::Close>(&message.value)) {
            close(close_message->code, std::move(close_message->reason));
            if (on_sent)
                on_sent({});
            return;
        }
        QueuedSend send;
        if (auto* text = std::get_if<WsMessage::Text>(&message.value)) {
            send.bytes.assign(text->text.begin(), text->text.end());
            send.type = net::WsBufferType::utf8_message;
        } else {
            send.bytes = std::move(std::get<WsMessage::Binary>(message.value).bytes);
            send.type = net::WsBufferType::binary_message;
        }
        send.on_sent = std::move(on_sent);
        {
            std::unique_lock lock(m_state->lock);
            if (!m_state->sink) {
                lock.unlock();
                if (send.on_sent)
                    send.on_sent(std::unexpected(HttpError::io("the WebSocket is closed")));
                return;
            }
            m_state->send_queue.push_back(std::move(send));
        }
        pump_sends(*m_state);
    }

    void reserved_operation(OnSent completion) override {
        if (completion)
            completion(std::unexpected(HttpError::unsupported()));
    }

    // Once connected, this starts the closing handshake and the final event comes with
    // `ws_close_done`. Before that there is no peer to tell, so the caller's own code and reason
    // are reported at once and the request is dropped.
    void close(std::uint16_t code, std::string reason) override {
        auto& state = *m_state;
        bool connected = false;
        net::Handle socket = 0;
        {
            std::lock_guard lock(state.lock);
            if (!state.sink || state.closing)
                return;
            // Stays false during the handshake; there the emptied sink is what stops a second
            // close.
            state.closing = state.connected;
            connected = state.connected;
            socket = state.socket_handle;
        }
        if (connected) {
            if (auto closed = state.service().ws_close(socket, code, cut_reason(std::move(reason))); !closed)
                fail_connection(state, mapped(closed.error()));
            return;
        }
        deliver_final(state, WsEvent{WsEvent::Closed{code, std::move(reason)}});
        close_request_handle(state);
    }

    void request_messages(std::uint32_t n) override {
        {
            std::lock_guard lock(m_state->lock);
            // Added in 64 bits and capped, so 0xFFFFFFFF plus 1 stays at the maximum and does not
            // wrap to 0.
            std::uint64_t const sum = static_cast<std::uint64_t>(m_state->allowance) + n;
            m_state->allowance = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
        }
        start_receive(*m_state);
    }

private:
    std::shared_ptr<WebSocketState> m_state;
};

} // namespace

// The connection handed out when opening failed: the sink has had the actual error, and a send
// reports only `unsupported`.
void ClosedWebSocket::send_message(WsMessage, OnSent on_sent) {
    if (on_sent)
        on_sent(std::unexpected(HttpError::unsupported()));
}

void ClosedWebSocket::reserved_operation(OnSent completion) {
    if (completion)
        completion(std::unexpected(HttpError::unsupported()));
}

std::shared_ptr<WebSocketConnection> HttpTransport::open_websocket(ExchangeRequest, WsSink sink) {
    if (sink)
        sink(WsEvent{WsEvent::Failed{HttpError::unsupported()}});
    return std::make_shared<ClosedWebSocket>();
}

std::shared_ptr<WebSocketConnection> open_websocket_on(
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> const& session,
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> const& identity,
    ExchangeRequest exchange, WsSink sink) {
    // Works only until step 5, which moves `sink` into the state.
    auto closed = [&](HttpError error) {
        if (sink)
            sink(WsEvent{WsEvent::Failed{std::move(error)}});
        return std::make_shared<ClosedWebSocket>();
    };
    // 1. Session, identity, the WebSocket group.
    if (!session)
        return closed(session.error());
    if (identity && !*identity)
        return closed(identity->error());
    auto const& api = (*session)->api;
    if (!api.websocket)
        return closed(HttpError::unsupported());
    // 2. Headers, with the subprotocols offered.
    HeaderList headers = exchange.headers;
    if (!exchange.protocols.empty()) {
        // Offering "a" and "b" gives the single header value "a, b".
        std::string joined;
        for (auto const& protocol : exchange.protocols)
            joined += (joined.empty() ? "" : ", ") + protocol;
        headers.emplace_back("Sec-WebSocket-Protocol", std::move(joined));
    }
    std::shared_ptr<ClientCertificate> certificate = identity ? **identity : nullptr;
    // 3. The request, always GET.
    auto handles = open_request(api, (*session)->handle, certificate.get(), "GET", exchange.url, headers,
                                exchange.exchange_timeout);
    if (!handles)
        return closed(handles.error());
    auto& service = *api.service;
    // 4. As an upgrade.
    if (auto upgrade = service.set_option(handles->request, net::Option::websocket_upgrade, 0); !upgrade) {
        (void)service.close(handles->request);
        (void)service.close(handles->connect);
        return closed(mapped(upgrade.error()));
    }
    // 5. The state.
    auto state = std::make_shared<WebSocketState>();
    state->session = *session;
    state->certificate = std::move(certificate);
    state->handles = *handles;
    state->sink = std::move(sink);
    // 6. The context.
    auto context = set_callback_context(api, handles->request, CallbackContext{CallbackContext::Upgrade, {}, state});
    if (!context) {
        (void)service.close(handles->request);
        (void)service.close(handles->connect);
        // The sink now lives in the state, so it is taken from there. Both handles are closed by
        // hand above because no context is attached whose closing notification would do it.
        WsSink taken = std::move(state->sink);
        if (taken)
            taken(WsEvent{WsEvent::Failed{context.error()}});
        return std::make_shared<ClosedWebSocket>();
    }
    // 7. Send.
    if (auto sent = service.send_request(handles->request, 0, *context); !sent)
        fail_connection(*state, mapped(sent.error()));
    // Returned even if the send failed: the sink has had its `Failed` event, and later sends find
    // it empty and report a closed connection.
    return std::make_shared<LiveWebSocket>(std::move(state));
}

// During the upgrade, `request_sent` asks for the response and `head_ready` evaluates it. After
// that the socket's own context brings the receive, send and close completions.
void websocket_notification(CallbackContext& context, net::Status status, net::Info const& info) {
    // A copy of the pointer, which keeps the state alive for the whole call.
    auto state = context.websocket;
    if (context.kind == CallbackContext::Upgrade) {
        switch (status) {
        case net::Status::request_sent:
            if (auto received = state->service().receive_response(state->handles.request); !received)
                fail_connection(*state, mapped(received.error()));
            break;
        case net::Status::request_failed:
            fail_connection(*state, map_winhttp_error(failure_code(info)));
            break;
        case net::Status::head_ready:
            on_upgrade_answer(*state);
            break;
        default:
            break;
        }
        return;
    }
    switch (status) {
    case net::Status::read_done:
        if (auto const* read = std::get_if<net::WsRead>(&info))
            on_receive_complete(*state, read->bytes, read->type);
        else
            fail_connection(*state, HttpError::io("the WebSocket receive failed"));
        break;
    case net::Status::write_done:
        on_send_complete(*state);
        break;
    case net::Status::request_failed: {
        std::uint32_t const code = failure_code(info);
        bool closing = false;
        {
            std::lock_guard lock(state->lock);
            // While the caller is closing, 12017 (cancelled) is the expected end of an outstanding
            // receive, not a failure; the final event is left to `ws_close_done`.
            closing = state->closing;
            if (code == 12017 && closing)
                state->receiving = false;
        }
        if (!(code == 12017 && closing))
            fail_connection(*state, map_winhttp_error(code));
        break;
    }
    case net::Status::ws_close_done:
        // The status is read before the socket is closed. If the peer closed first, the sink is
        // already gone and only the closing of the handle has an effect.
        deliver_final(*state, closed_with_status(*state));
        close_socket_handle(*state);
        break;
    default:
        break;
    }
}

// Last step for a handle, and the place where the connect handle is closed. After an upgrade the
// request's context leaves that to the socket's context, which still depends on the connection.
void websocket_closing(CallbackContext& context) {
    auto& state = *context.websocket;
    if (context.kind == CallbackContext::Upgrade) {
        bool upgraded = false;
        {
            std::lock_guard lock(state.lock);
            upgraded = state.socket_handle != 0;
        }
        if (upgraded)
            return;
        deliver_final(state, WsEvent{WsEvent::Failed{HttpError::io("the WebSocket handshake ended")}});
        (void)state.service().close(state.handles.connect);
        return;
    }
    // Reaches the sink only if no final event came before; 1006 stands for a close without a
    // closing handshake.
    deliver_final(state, WsEvent{WsEvent::Closed{1006, {}}});
    (void)state.service().close(state.handles.connect);
}

} // namespace zezi_http
