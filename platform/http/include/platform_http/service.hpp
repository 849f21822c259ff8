#pragma once
// The asynchronous HTTP service the client's transport runs on.
//
// Handles name a session, a connection (host and port of a session), a request
// (one exchange on a connection) or a WebSocket (an upgraded request). Every call
// returns at once with its value or an `ErrorCode`; the outcome of an operation
// arrives later as a notification through the session's status callback:
//
//   send_request        -> request_sent
//   write_body          -> write_done            (one piece outstanding at a time)
//   receive_response    -> head_ready            (the final head; 1xx heads are hidden)
//   read_body           -> read_done(n)          (n = 0: the body has ended)
//   ws_send             -> write_done
//   ws_receive          -> read_done(n, buffer type)
//   ws_close            -> ws_close_done
//   close               -> handle_closing        (always the handle's last notification)
//   any failure         -> request_failed(operation, code); then only handle_closing
//
// Notifications run on the session's worker thread only, never inside a call and
// never under a lock of the service, so a notification may call the service again
// (the call is queued behind the current notification). Each carries the context
// value given to the handle (`Option::context` or `send_request`).
//
// The service does no redirects, cookies, authentication or decompression of its
// own and sends neither "Expect: 100-continue" nor a default "Accept": the client
// does all of that. Server certificates are always checked (chain, dates, host).
// Only http and https are spoken (WebSocket: over a request upgraded with
// `Option::websocket_upgrade`).
//
// Time-outs: connect (covering name resolution, TCP and TLS) and two idle timers,
// send (a written piece not taken by the connection) and receive (waiting for the
// head after `receive_response`, or for body bytes while a read waits); any byte
// restarts them. `Option::max_body_bytes` and `Option::transfer_deadline_ms` bound
// what one server can cost: a body larger than the limit fails with
// `body_too_large`, an exchange running longer than the deadline with `timeout`.
//
// Buffers: `write_body` and `ws_send` copy their bytes during the call. The span
// given to `read_body` or `ws_receive` is filled on the worker thread and must stay
// valid until its completion or the handle's closing notification.
//
// A session runs one worker thread with one curl multi handle; the thread ends
// after the session's closing notification.

#include <platform_http/identity.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zezi_platform::http {

// Opaque and never reused within a process; 0 names nothing.
using Handle = std::uint64_t;

// Failure codes. The numbers of the first group are those the client's error
// mapping knows; the 13000s are this service's own; 14000 + n is curl's result n
// where nothing above fits.
enum class ErrorCode : std::uint32_t {
    timeout = 12002,
    bad_url = 12005,
    bad_scheme = 12006,
    name_not_resolved = 12007,
    cancelled = 12017,
    cannot_connect = 12029,
    connection_lost = 12030,
    cert_date = 12037,
    cert_host = 12038,
    client_cert_needed = 12044,
    cert_issuer = 12045,
    cert_revoked = 12057,
    tls_handshake = 12157,
    tls_other = 12175,
    invalid_handle = 13001,
    invalid_argument = 13002,
    bad_framing = 13003,       // a chunked body written with broken chunk framing
    bad_server_reply = 13004,  // a reply that is not HTTP, or a failed upgrade handshake
    websocket_protocol = 13005,
    incorrect_state = 13006,   // an operation the handle is not ready for
    body_too_large = 13007,
    curl_base = 14000,
};

enum class Status : std::uint32_t {
    handle_closing = 0x800,
    head_ready = 0x20000,
    read_done = 0x80000,
    write_done = 0x100000,
    request_failed = 0x200000,
    request_sent = 0x400000,
    ws_close_done = 0x2000000,
};

// The operation a failure ended.
enum class Operation : std::uint32_t {
    send_request = 1,
    write_body,
    receive_response,
    read_body,
    ws_send,
    ws_receive,
    ws_close,
};

enum class WsBufferType : std::uint32_t {
    binary_message = 0,
    binary_fragment = 1,
    utf8_message = 2,
    utf8_fragment = 3,
    close = 4,
};

struct ReadCount {
    std::size_t bytes = 0;
};
struct WsRead {
    std::size_t bytes = 0;
    WsBufferType type = WsBufferType::binary_message;
};
struct Failure {
    Operation operation = Operation::send_request;
    ErrorCode code = ErrorCode::connection_lost;
};
// read_done of a request: ReadCount; of a WebSocket: WsRead; request_failed:
// Failure; every other status: nothing.
using Info = std::variant<std::monostate, ReadCount, WsRead, Failure>;

using StatusCallback =
    std::function<void(Handle handle, std::uint64_t context, Status status, const Info& info)>;

enum class Option : std::uint32_t {
    context = 45,                      // request, WebSocket: the notifications' context value
    disable_feature = 63,              // request: recorded only (the service keeps no cookies)
    max_connections_per_server = 73,   // session: connections per host (values below 1 mean 1)
    max_connections_per_http10_server = 74,  // session: as above
    redirect_policy = 88,              // request: recorded only (the service never redirects)
    websocket_upgrade = 114,           // request: send it as a WebSocket upgrade (value ignored)
    enable_http2 = 133,                // session: non-zero offers HTTP/2 over TLS
    protocol_used = 134,               // request (query): 1 HTTP/2, 2 HTTP/3, 0 otherwise
    max_body_bytes = 0x10001,          // request: fail a longer response body
    transfer_deadline_ms = 0x10002,    // request: fail an exchange running longer
};

enum class Security : std::uint8_t { plain, tls };

struct Timeouts {
    std::uint32_t resolve_ms = 0;  // 0: no limit of its own
    std::uint32_t connect_ms = 60'000;
    std::uint32_t send_ms = 30'000;
    std::uint32_t receive_ms = 30'000;
};

struct SessionConfig {
    // PEM certificates that replace the system's trusted roots. For tests against
    // the loopback servers; empty in the program.
    std::string trusted_roots_pem;
};

struct CloseStatus {
    std::uint16_t code = 1005;
    std::string reason;
};

// The service. `curl_service()` is the real one; tests of its users may
// substitute their own.
class Service {
public:
    virtual ~Service() = default;

    // False for a service without the WebSocket group.
    virtual bool supports_websocket() const { return true; }

    virtual std::expected<Handle, ErrorCode> open_session(std::string_view agent,
                                                          const SessionConfig& config) = 0;
    // Replaces the session's callback; applies to notifications not yet delivered.
    virtual std::expected<void, ErrorCode> set_status_callback(Handle session,
                                                               StatusCallback callback) = 0;
    // Presented on every TLS connection of the session whose server asks for a client
    // certificate; set it before the first request. Null presents none.
    virtual std::expected<void, ErrorCode> set_client_identity(
        Handle session, std::shared_ptr<const ClientIdentity> identity) = 0;
    virtual std::expected<void, ErrorCode> set_option(Handle handle, Option option,
                                                      std::uint64_t value) = 0;
    virtual std::expected<std::uint64_t, ErrorCode> query_option(Handle handle, Option option) = 0;

    // Records host and port; nothing is resolved or connected here.
    virtual std::expected<Handle, ErrorCode> connect(Handle session, std::string_view host,
                                                     std::uint16_t port) = 0;
    // `target` is the request target as sent ("/path?query").
    virtual std::expected<Handle, ErrorCode> open_request(Handle connection,
                                                          std::string_view method,
                                                          std::string_view target,
                                                          Security security) = 0;
    virtual std::expected<void, ErrorCode> set_timeouts(Handle request,
                                                        const Timeouts& timeouts) = 0;
    // "Name: value" lines, each ended by CR LF. A pair "Transfer-Encoding: chunked"
    // means the caller writes the body in chunked framing (the service removes that
    // framing and frames the body itself); a "Content-Length" pair announces the
    // body's length.
    virtual std::expected<void, ErrorCode> add_headers(Handle request, std::string_view block) = 0;
    // `total_length` > 0 announces a body of that length, written with `write_body`.
    virtual std::expected<void, ErrorCode> send_request(Handle request,
                                                        std::uint64_t total_length,
                                                        std::uint64_t context) = 0;
    virtual std::expected<void, ErrorCode> write_body(Handle request,
                                                      std::span<const std::byte> bytes) = 0;
    virtual std::expected<void, ErrorCode> receive_response(Handle request) = 0;
    // From the final head, once head_ready was delivered.
    virtual std::expected<std::uint32_t, ErrorCode> query_status(Handle request) = 0;
    // The final head as received: status line, header lines, each CR LF, blank line.
    virtual std::expected<std::string, ErrorCode> query_raw_head(Handle request) = 0;
    virtual std::expected<void, ErrorCode> read_body(Handle request,
                                                     std::span<std::byte> buffer) = 0;
    // Any handle. Pending operations are dropped silently; handle_closing follows,
    // last. Closing a session closes everything opened from it.
    virtual std::expected<void, ErrorCode> close(Handle handle) = 0;

    // WebSocket group (present when `supports_websocket`). After head_ready with status 101 on an upgrade request: checks
    // the handshake and moves the connection to a new WebSocket handle (the request's
    // own closing then closes nothing).
    virtual std::expected<Handle, ErrorCode> complete_upgrade(Handle request,
                                                              std::uint64_t context) = 0;
    // A whole message: binary_message or utf8_message.
    virtual std::expected<void, ErrorCode> ws_send(Handle websocket, WsBufferType type,
                                                   std::span<const std::byte> bytes) = 0;
    // Completes with bytes of the current message: a fragment type while more of the
    // message follows, the message type with its last bytes, `close` (0 bytes) when
    // the peer closed (see ws_close_status).
    virtual std::expected<void, ErrorCode> ws_receive(Handle websocket,
                                                      std::span<std::byte> buffer) = 0;
    // Sends a close frame (code 1000-4999 but 1005, 1006 and 1015; reason up to 123
    // bytes). A waiting receive fails with `cancelled`; data frames are then dropped
    // until the peer's close, and ws_close_done follows.
    virtual std::expected<void, ErrorCode> ws_close(Handle websocket, std::uint16_t code,
                                                    std::string_view reason) = 0;
    // The peer's close frame: its code (1005 when it had none) and reason.
    virtual std::expected<CloseStatus, ErrorCode> ws_close_status(Handle websocket) = 0;
};

// The process-wide service on libcurl.
Service& curl_service();

}  // namespace zezi_platform::http
