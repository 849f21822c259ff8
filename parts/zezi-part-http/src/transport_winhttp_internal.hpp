// The system transport's internals: the session, the request handles, the state
// of one exchange and of its upload, and the status callback that drives them.
// Everything here runs on the platform HTTP service (platform-http); the service's
// notifications arrive on its worker thread.
#pragma once

#include "zezi_part_http/transport_winhttp.hpp"

#include <platform_http/identity.hpp>
#include <platform_http/service.hpp>

#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace zezi_http {

namespace net = zezi_platform::http;

// A shared owner of the service's session handle: the last reference closes it.
class WinHttpSession {
public:
    WinHttpSession(WinHttpApi api, net::Handle handle) : api(api), handle(handle) {}
    ~WinHttpSession() { (void)api.service->close(handle); }
    WinHttpSession(WinHttpSession const&) = delete;
    WinHttpSession& operator=(WinHttpSession const&) = delete;

    WinHttpApi const api;
    net::Handle const handle;
};

// A successful identity import, shared by the transport and every request that
// may present it.
class ClientCertificate {
public:
    CryptApi api;
    std::shared_ptr<net::IdentityStore const> store;
    std::shared_ptr<net::ClientIdentity const> context;
};

std::expected<std::shared_ptr<ClientCertificate>, HttpError> load_client_certificate(CryptApi const& api,
                                                                                     ClientIdentity const& identity);

struct RequestHandles {
    net::Handle connect = 0;
    net::Handle request = 0;
};

// Opens the connect and request handles of one exchange.
std::expected<RequestHandles, HttpError> open_request(WinHttpApi const& api, net::Handle session,
                                                      ClientCertificate const* certificate, std::string_view method,
                                                      std::string_view url, HeaderList const& headers,
                                                      Duration timeout);

// The time-out in milliseconds as every request handle gets it.
std::uint32_t timeout_millis(Duration timeout);

// --- Upload -----------------------------------------------------------------------------

struct UploadState {
    std::optional<std::uint64_t> remaining;
    std::optional<std::uint64_t> declared_total;
    struct None {};
    struct SharedSource {
        std::shared_ptr<Bytes const> bytes;
        std::size_t offset = 0;
    };
    struct FileClose {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    struct FileSource {
        std::unique_ptr<std::FILE, FileClose> file;
    };
    struct ReaderSource {
        std::unique_ptr<BodyReader> reader;
    };
    std::variant<None, SharedSource, FileSource, ReaderSource> source;
    Bytes pending;
    std::uint64_t bytes_sent = 0;
    std::uint64_t last_piece = 0;
    bool chunked = false;
    bool source_done = false;
};

struct PreparedUpload {
    HeaderList headers;
    UploadState upload;
    std::uint64_t total_length = 0;
};

bool keep_request_header(Header const& header);
std::expected<PreparedUpload, HttpError> prepare_upload(HeaderList const& headers, ExchangeBody const& body);

// --- Exchange ---------------------------------------------------------------------------

struct ExchangeState final : ExchangeHandle, std::enable_shared_from_this<ExchangeState> {
    std::string url;
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<WinHttpSession> session;
    std::shared_ptr<ClientCertificate> certificate;
    RequestHandles handles;
    Bytes read_buffer = Bytes(65536);

    std::mutex lock;
    std::optional<Duration> head_time;
    ExchangeSink sink; // empty once the exchange ended
    std::uint64_t bytes_received = 0;
    std::uint32_t allowance = 0;
    bool head_seen = false;
    bool read_in_flight = false;
    bool request_closed = false;

    std::mutex upload_lock;
    UploadState upload;

    net::Service& service() const { return *session->api.service; }

    void request_more(std::uint32_t n) override;
    void answer_question(QuestionAnswer answer, std::uint64_t key) override;
    void cancel_exchange() override;
};

void deliver_event(ExchangeState& state, ExchangeEvent event);
void finish_exchange(ExchangeState& state, HttpError error);
void close_request(ExchangeState& state);
void read_more(ExchangeState& state);
void on_headers_available(ExchangeState& state);
void on_read_complete(ExchangeState& state, std::size_t n);
void write_next_chunk(ExchangeState& state);
void on_write_complete(ExchangeState& state);

std::expected<std::pair<std::uint16_t, HeaderList>, HttpError> read_status_and_headers(WinHttpApi const& api,
                                                                                       net::Handle request);

// --- The status callback ----------------------------------------------------------------

struct WebSocketState;

// The record whose address is a handle's context value.
struct CallbackContext {
    enum Kind : std::uint64_t { Exchange = 0, Upgrade = 1, WebSocket = 2 };
    std::uint64_t kind = Exchange;
    std::shared_ptr<ExchangeState> exchange;
    std::shared_ptr<WebSocketState> websocket;
};

// Contexts live until their handle's closing notification. They are also listed
// process-wide, so those of handles still open when the process ends (the service
// then closes them without notifications) are not mistaken for leaks.
CallbackContext* new_callback_context(CallbackContext context);
void free_callback_context(CallbackContext* context);

std::expected<std::uint64_t, HttpError> set_callback_context(WinHttpApi const& api, net::Handle handle,
                                                             CallbackContext context);

void status_callback(net::Handle handle, std::uint64_t context, net::Status status, net::Info const& info);

// The error code of a request error notification (12030 without a record).
std::uint32_t failure_code(net::Info const& info);

// Opens a WebSocket connection on the transport's session (websocket.cpp).
std::shared_ptr<WebSocketConnection> open_websocket_on(
    std::expected<std::shared_ptr<WinHttpSession>, HttpError> const& session,
    std::optional<std::expected<std::shared_ptr<ClientCertificate>, HttpError>> const& identity,
    ExchangeRequest exchange, WsSink sink);

// The WebSocket side of the callback (websocket.cpp).
void websocket_notification(CallbackContext& context, net::Status status, net::Info const& info);
void websocket_closing(CallbackContext& context);

// The text of bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace zezi_http
