// The values that cross the HTTP client's interface: the request a caller
// builds, the response the client delivers. Plain data: built on any thread,
// moved into the client by `send`, moved back on completion; nothing here holds
// a lock or a reference to the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <expected>

namespace zezi_http {

using Bytes = std::vector<std::uint8_t>;

// Whole seconds and nanoseconds below one billion; optional durations are absent,
// never zero.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration from_secs(std::uint64_t s) { return {s, 0}; }
    static constexpr Duration from_millis(std::uint64_t ms) {
        return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
    }
    friend constexpr bool operator==(Duration, Duration) = default;
    friend constexpr auto operator<=>(Duration, Duration) = default;
};

// One-byte index into the six method texts.
enum class HttpMethod : std::uint8_t { Get = 0, Post = 1, Put = 2, Delete = 3, Patch = 4, Head = 5 };

// "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD": what goes on the wire.
std::string_view method_text(HttpMethod method);

// Ordered (name, value) pairs; duplicates and letter case kept as given.
using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

// Header names compare with ASCII letters folded to one case; values never fold.
bool header_name_eq(std::string_view a, std::string_view b);
// The value of the first pair named `name`, if any.
std::optional<std::string_view> find_header(HeaderList const& headers, std::string_view name);
bool has_header(HeaderList const& headers, std::string_view name);

// Observer of request body bytes written: (sent so far, total when known).
// Called on the transport's thread, outside every lock of the client.
using UploadProgress = std::function<void(std::uint64_t sent, std::optional<std::uint64_t> total)>;

// A body source read once, front to back. `read` fills at most `buffer.size()`
// bytes and returns how many; 0 means the end. A failure is the error's text.
// Implementations repeat reads interrupted by the system themselves.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// The shared cell a `Stream` body keeps its reader in: clones share the cell, and
// the first exchange to send takes the reader out.
class StreamCell {
public:
    explicit StreamCell(std::unique_ptr<BodyReader> reader) : m_reader(std::move(reader)) {}
    // The reader, or null when an earlier exchange already took it.
    std::unique_ptr<BodyReader> take() {
        std::lock_guard lock(m_mutex);
        return std::move(m_reader);
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<BodyReader> m_reader;
};

struct PartData {
    struct Bytes { zezi_http::Bytes bytes; };
    struct File { std::string path; };
    std::variant<Bytes, File> value;
};

// One field of a multipart form body.
struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    PartData data;
};

struct HttpBody {
    struct Empty {};
    struct Shared { std::shared_ptr<Bytes const> bytes; };
    struct File { std::string path; };
    struct Stream {
        std::optional<std::uint64_t> length;
        std::shared_ptr<StreamCell> cell;
    };
    struct Multipart {
        std::string boundary;
        std::vector<MultipartPart> parts;
    };
    std::variant<Empty, Shared, File, Stream, Multipart> value;

    static HttpBody empty() { return {Empty{}}; }
    static HttpBody shared(Bytes bytes) { return {Shared{std::make_shared<Bytes const>(std::move(bytes))}}; }
    static HttpBody shared(std::string_view text) { return shared(Bytes(text.begin(), text.end())); }
    static HttpBody file(std::string path) { return {File{std::move(path)}}; }
    static HttpBody stream(std::unique_ptr<BodyReader> reader, std::optional<std::uint64_t> length) {
        return {Stream{length, std::make_shared<StreamCell>(std::move(reader))}};
    }
    static HttpBody multipart(std::string boundary, std::vector<MultipartPart> parts) {
        return {Multipart{std::move(boundary), std::move(parts)}};
    }
    bool is_empty() const { return std::holds_alternative<Empty>(value); }
};

// The three switches carried to the transport unchanged; a new request has them
// on, on, off.
struct RequestOptions {
    std::uint8_t first = 1;
    std::uint8_t second = 1;
    std::uint8_t third = 0;
    friend bool operator==(RequestOptions, RequestOptions) = default;
};

// One request, owned by value. Copying it (the client keeps a copy for redirects
// and retries) copies texts and lists and shares the body buffer, the stream
// reader's cell and the observer.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HeaderList headers;
    std::vector<std::string> protocols;
    HttpBody body;
    std::optional<Duration> exchange_timeout;
    std::optional<Duration> timeout;
    std::shared_ptr<UploadProgress const> upload_progress;
    std::optional<float> transport_hint;
    RequestOptions options;

    HttpRequest() = default;
    HttpRequest(HttpMethod m, std::string u) : method(m), url(std::move(u)) {}
};

// Appends one pair at the end and hands the request back; never checks or
// normalises the texts.
[[nodiscard]] HttpRequest header(HttpRequest request, std::string name, std::string value);

// Transfer details of the final exchange, reported by the transport and completed
// by the client (`redirects`). The trailing slots no transport of ours fills; the
// client passes them through.
struct TransferInfo {
    std::optional<std::uint64_t> bytes_sent;
    std::optional<std::uint64_t> bytes_received;
    std::optional<std::string> protocol;
    std::optional<Duration> head_time;
    std::optional<Duration> total_time;
    std::uint32_t redirects = 0;
    std::optional<std::string> extra_text_1;
    std::optional<std::string> extra_text_2;
    std::optional<Duration> extra_duration_1;
    std::optional<Duration> extra_duration_2;
    std::optional<Duration> extra_duration_3;
    std::uint8_t extra_byte_1 = 0;
    std::uint8_t extra_byte_2 = 0;
    std::uint8_t extra_byte_3 = 0;
    friend bool operator==(TransferInfo const&, TransferInfo const&) = default;
};

// The final response of a request. Any status is a response: deciding that a
// status is a failure is the caller's business.
struct HttpResponse {
    std::uint16_t status = 0;
    HeaderList headers;
    Bytes body;
    std::string url;
    std::optional<TransferInfo> info;
};

} // namespace zezi_http
