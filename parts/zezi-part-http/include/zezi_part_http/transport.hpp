// The seam between the HTTP client and whatever moves bytes.
//
// The client does its own redirects, cookies, authentication and whole-request
// time limits; a transport only carries one exchange (one request and its
// response on the wire) at a time. For each exchange the client:
//   1. prepares an `ExchangeRequest` (method text, normalized URL, the final
//      header list in send order, the body as a source, the per-exchange limit);
//   2. calls `start_exchange` with it and an event sink, and keeps the returned
//      `ExchangeHandle`;
//   3. receives `ExchangeEvent`s on the sink, in this order:
//        Sent... (request body progress), Question... (only if the transport asks),
//        Head, Chunk..., Info, End
//      or `Failed` at any point. `End` and `Failed` are final: nothing follows.
//   4. paces the body: the transport delivers a `Chunk` only against an allowance
//      granted by `request_more(n)` (allowances add up; 0 allows nothing). Before
//      the first `request_more` it reads no body at all.
//   5. may call `cancel_exchange` at any time: an exchange that has not ended then
//      ends with `Failed` carrying `Cancelled`; after the end it does nothing.
//
// Rules for implementations:
//   - `start_exchange` returns at once. The sink may be called on any thread, also
//     on the calling thread before `start_exchange` returns (for a failure found
//     before the exchange exists), but never on two threads at once for one
//     exchange, and never while the transport holds a lock of its own: the sink
//     takes the request's lock and may call back into the handle.
//   - The transport sends the headers as given, in order, and adds only what the
//     wire needs (Host, the body length or chunked framing). It never follows a
//     redirect, answers a challenge or keeps cookies unless its capabilities say
//     so (bytes 3 and 8 below).
//   - The per-exchange limit (`exchange_timeout`) applies to each network step of
//     the exchange; on expiry the exchange ends with `Failed` carrying `Timeout`.
//   - A `Question` carries a key; the exchange waits for `answer_question` with
//     that key.
#pragma once

#include "zezi_part_http/error.hpp"
#include "zezi_part_http/message.hpp"
#include "zezi_part_http/question.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zezi_http {

// The request body as the transport reads it.
struct ExchangeBody {
    struct Empty {};
    struct Shared { std::shared_ptr<Bytes const> bytes; };
    // The file's size was read from its metadata when the exchange was prepared.
    struct File {
        std::string path;
        std::uint64_t size = 0;
    };
    // The reader is taken out of the cell by the exchange that sends it; an empty
    // cell means an earlier exchange already sent it. An encoded multipart body
    // always has its length.
    struct Stream {
        std::optional<std::uint64_t> length;
        std::shared_ptr<StreamCell> cell;
    };
    std::variant<Empty, Shared, File, Stream> value;
};

// One exchange, owned by value; every text is an independent copy of the request's.
struct ExchangeRequest {
    std::string method;
    std::string url; // the parser's normalized serialization
    HeaderList headers;
    std::vector<std::string> protocols;
    ExchangeBody body;
    std::optional<float> transport_hint;
    Duration exchange_timeout;
    RequestOptions options;
};

// Fifteen one-byte booleans. The client tests bytes 3, 4, 6 and 8; the others
// carry no settled meaning and are passed along unread.
struct TransportCapabilities {
    std::array<std::uint8_t, 15> bytes{};

    // Byte 3: redirect answers are handed to the client instead of followed.
    bool redirects_to_client() const { return bytes[3] != 0; }
    // Byte 4: the challenge choice passes over Basic, Digest, Ntlm and Negotiate.
    bool skip_password_schemes() const { return bytes[4] != 0; }
    // Byte 6: the transport presents server certificates (as questions) for pin checks.
    bool presents_certificates() const { return bytes[6] != 0; }
    // Byte 8: the transport keeps cookies itself.
    bool keeps_cookies() const { return bytes[8] != 0; }

    friend bool operator==(TransportCapabilities const&, TransportCapabilities const&) = default;
};

// The response head; also what the caller of `send` receives first.
struct ResponseHead {
    std::optional<std::uint64_t> content_length;
    HeaderList headers;
    std::string url; // the URL of the exchange that produced it
    std::uint16_t status = 0;
};

namespace event {
using Head = ResponseHead;
struct Chunk { Bytes bytes; };
struct Sent {
    std::optional<std::uint64_t> total;
    std::uint64_t sent = 0;
};
using Question = zezi_http::Question;
struct Info { TransferInfo info; };
struct End {};
struct Failed { HttpError error; };
} // namespace event

// In declaration order: Head, Chunk, Sent, Question, Info, End, Failed.
using ExchangeEvent =
    std::variant<event::Head, event::Chunk, event::Sent, event::Question, event::Info, event::End, event::Failed>;

// Receives each event of one exchange by reference (the receiver may move the
// payload out). Thread-safe; may be copied and called many times.
using ExchangeSink = std::function<void(ExchangeEvent&)>;

// A running exchange. Thread-safe; every operation returns at once.
class ExchangeHandle {
public:
    virtual ~ExchangeHandle() = default;
    // Allows `n` more body chunks.
    virtual void request_more(std::uint32_t n) = 0;
    // Answers the question that carried `key`.
    virtual void answer_question(QuestionAnswer answer, std::uint64_t key) = 0;
    // Ends the exchange with `Failed(Cancelled)` unless it has already ended.
    virtual void cancel_exchange() = 0;
};

class WebSocketConnection; // websocket.hpp
struct WsEvent;            // websocket.hpp
// Receives each event of one WebSocket connection. Thread-safe; may be copied.
using WsSink = std::function<void(WsEvent const&)>;

// A transport: shared and thread-safe.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual TransportCapabilities capabilities() = 0;
    virtual std::shared_ptr<ExchangeHandle> start_exchange(ExchangeRequest exchange, ExchangeSink sink) = 0;
    // Upgrades a request to a WebSocket connection (websocket.hpp). By default the
    // transport has none: the sink gets `Failed(Unsupported)` at once.
    virtual std::shared_ptr<WebSocketConnection> open_websocket(ExchangeRequest exchange, WsSink sink);
};

} // namespace zezi_http
