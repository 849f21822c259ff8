// The system transport's internals: the state of one exchange and of its upload,
// and the status callback that drives them (the session and handles: winhttp_session.hpp).
// Everything here runs on the platform HTTP service (platform-http); the service's
// notifications arrive on its worker thread.
#pragma once

#include "winhttp_session.hpp"

#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace zezi_http {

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
    std::optional<std::uint64_t> max_body_bytes; // the cap set on the request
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

// --- The status callback ----------------------------------------------------------------

// Every handle's notifications: an exchange's are handled here, a WebSocket's handed on.
void status_callback(net::Handle handle, std::uint64_t context, net::Status status, net::Info const& info);

} // namespace zezi_http
