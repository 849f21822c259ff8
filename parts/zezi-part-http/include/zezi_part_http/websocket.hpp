// WebSocket connections opened through a transport (`HttpTransport::open_websocket`):
// messages sent and received, a closing handshake, and the events the connection
// reports to its sink. Nothing in the program opens one; the transport offers it.
//
// Events arrive in this order: `Opened`, `Message`..., then one final `Closed` or
// `Failed`, after which nothing more. Messages are received only against an
// allowance (`request_messages`), each delivered message taking one.
#pragma once

#include "zezi_part_http/error.hpp"
#include "zezi_part_http/transport.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zezi_http {

struct WsMessage {
    struct Text { std::string text; };
    struct Binary { Bytes bytes; };
    // Not data: `send_message` turns it into `close`.
    struct Close {
        std::uint16_t code = 1000;
        std::string reason;
    };
    std::variant<Text, Binary, Close> value;
};

struct WsEvent {
    struct Opened { std::optional<std::string> subprotocol; };
    struct Message { WsMessage message; };
    struct Closed {
        std::uint16_t code = 1005;
        std::string reason;
    };
    struct Failed { HttpError error; };
    std::variant<Opened, Message, Closed, Failed> value;
};

// Called once with the outcome of one send.
using OnSent = std::move_only_function<void(std::expected<void, HttpError>)>;

class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;
    // Text and binary messages are sent in order, one at a time; `on_sent` gets
    // success when the message is written. A Close message closes the connection
    // and answers success at once.
    virtual void send_message(WsMessage message, OnSent on_sent) = 0;
    // Answers `Unsupported` at once.
    virtual void reserved_operation(OnSent completion) = 0;
    // Starts the closing handshake; the outcome arrives as `Closed`.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // Allows `n` more messages to be received.
    virtual void request_messages(std::uint32_t n) = 0;
};

// The handle of a connection that could not even be started.
class ClosedWebSocket final : public WebSocketConnection {
public:
    void send_message(WsMessage message, OnSent on_sent) override;
    void reserved_operation(OnSent completion) override;
    void close(std::uint16_t, std::string) override {}
    void request_messages(std::uint32_t) override {}
};

} // namespace zezi_http
