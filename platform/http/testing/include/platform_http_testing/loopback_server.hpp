#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1, for tests of everything that speaks
// HTTP: the service, the client's transport, feed refreshes.
//
// It listens on a port the system picks, optionally with TLS (certificates from
// `TestPki`), accepts on a thread of its own and serves each connection on its own
// thread with blocking I/O, keeping connections alive between requests. A request
// goes to the handler registered for its path (the target without its query);
// unknown paths get 404. Handlers script the reply through `Connection`: plain
// replies, chunked or trickled bodies, interim 1xx heads, stalls, resets, early
// closes, WebSocket sessions.
//
//   LoopbackServer server;                                  // plain HTTP
//   server.on("/feed", reply(200, "<rss/>", {{"Content-Type", "application/rss+xml"}}));
//   server.on("/slow", [](const ReceivedRequest&, Connection& c) {
//       c.send_head(200, {{"Content-Length", "10"}});
//       c.write("12345");
//       c.stall();                                          // until the client gives up
//   });
//   fetch(server.url("/feed"));
//   EXPECT_EQ(server.requests().at(0).header("User-Agent"), "...");
//
//   LoopbackServer tls({.tls = TlsMode::valid});            // trust TestPki::get().ca_pem
//
// Every request received is recorded (`requests()`), with its body decoded and,
// for a chunked body, the chunk framing as received. Destruction stops
// everything: stalled handlers wake and their connections close.

#include <platform_http_testing/test_pki.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zezi_platform::http::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class TlsMode : std::uint8_t {
    none,        // plain HTTP
    valid,       // a certificate for 127.0.0.1 and localhost from the test root
    expired,     // the same names, expired
    wrong_host,  // valid, for another host name
    untrusted,   // self-signed
};

struct ServerOptions {
    TlsMode tls = TlsMode::none;
    bool require_client_certificate = false;  // signed by the test root
    bool tls12_only = false;                  // no TLS 1.3
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // as on the request line
    std::string version;
    Headers headers;
    std::string body;            // decoded
    bool chunked = false;        // sent with chunked transfer coding
    std::string raw_body;        // as on the wire (chunk framing included)
    int connection = 0;          // 1 for the first connection accepted, and so on
    std::string client_subject;  // a presented client certificate's subject, one-line form

    std::string path() const;    // the target without its query
    // The first value of a header (name compared without case), if present.
    std::optional<std::string> header(std::string_view name) const;
    int header_count(std::string_view name) const;
};

class WebSocketPeer;

// The server's side of one connection, for handlers. Writes return false once the
// client has gone.
class Connection {
public:
    virtual ~Connection() = default;

    virtual bool write(std::string_view bytes) = 0;
    // A head with the given status and headers ("HTTP/1.1 <status> <reason>").
    bool send_head(int status, const Headers& headers);
    // A whole reply with a Content-Length.
    bool respond(int status, std::string_view body, const Headers& headers = {});
    bool write_chunk(std::string_view data);  // after a head with Transfer-Encoding: chunked
    bool end_chunks();
    // One byte at a time with `interval` between them.
    bool trickle(std::string_view bytes, std::chrono::milliseconds interval);

    // Waits until the client closes the connection or the server stops.
    virtual void stall() = 0;
    // Waits `duration` unless the server stops first.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Ends the connection with a TCP reset.
    virtual void reset() = 0;
    // Ends the connection with an orderly close.
    virtual void close() = 0;

    // Answers a WebSocket upgrade request with 101 (choosing `protocol` when given)
    // and speaks WebSocket from then on.
    virtual std::unique_ptr<WebSocketPeer> accept_websocket(const ReceivedRequest& request,
                                                            std::optional<std::string> protocol) = 0;
};

// The server's end of a WebSocket connection: blocking, unmasked frames out,
// masked frames in, answers pings itself.
class WebSocketPeer {
public:
    struct Message {
        std::uint8_t opcode = 0;  // 1 text, 2 binary, 8 close
        std::string payload;      // for a close: the reason
        std::uint16_t close_code = 0;
        int frames = 0;           // frames the message came in
    };
    virtual ~WebSocketPeer() = default;
    // The next whole message or close, or nothing when the connection ended.
    virtual std::optional<Message> receive() = 0;
    // `opcode` 1 or 2, split into frames of `fragment` bytes when non-zero.
    virtual bool send(std::uint8_t opcode, std::string_view payload, std::size_t fragment = 0) = 0;
    virtual bool send_close(std::uint16_t code, std::string_view reason) = 0;
    virtual bool send_ping(std::string_view payload) = 0;
    // Anything, for malformed frames.
    virtual bool send_raw(std::string_view bytes) = 0;
};

using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

class LoopbackServer {
public:
    explicit LoopbackServer(ServerOptions options = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port><path>" (https with TLS).
    std::string url(std::string_view path) const;

    // Routes requests for `path` (without query) to `handler`; replaces an earlier one.
    void on(std::string path, Handler handler);

    std::vector<ReceivedRequest> requests() const;
    int connections_accepted() const;

    struct Impl;  // the server's internals

private:
    std::shared_ptr<Impl> m_impl;
};

// Ready-made handlers.
Handler reply(int status, std::string body, Headers headers = {});
// 200 with the request as received in the body: request line, headers, blank
// line, body (decoded).
Handler echo_request();
// 200 with a chunked body made of `chunks`.
Handler reply_chunked(std::vector<std::string> chunks, Headers headers = {});
// A head announcing `declared` bytes, `body` (fewer), then a stall.
Handler stall_mid_body(std::size_t declared, std::string body);
// Reads the request and never answers.
Handler stall_before_head();
// Writes `bytes` (maybe nothing) and resets the connection.
Handler reset_after(std::string bytes);
// Upgrades to WebSocket (choosing `protocol` when given) and echoes every message
// with its type, in frames of `fragment` bytes when non-zero; answers a close with
// the same code and reason, then ends.
Handler websocket_echo(std::optional<std::string> protocol = std::nullopt, std::size_t fragment = 0);

}  // namespace zezi_platform::http::testing
