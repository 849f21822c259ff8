/*
 * Turns a client and a request into an ExchangeRequest that a transport can send. prepare_exchange
 * checks the URL, merges the headers, converts the body into a source and then checks the finished
 * header list. Multipart bodies go through encode_multipart, which frames the parts and hands them
 * to a MultipartReader that yields them in order. Failures come back as an HttpError before
 * anything is sent.
 */
#include "prepare.hpp"

#include "zezi_part_http/url.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include <fmt/format.h>

namespace zezi_http {

namespace {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    // The source is left at -1, so its destructor does not close the descriptor a second time.
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }

private:
    void reset() {
        // Descriptor 0 is valid, so only negative values count as empty.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

// The reader of an encoded multipart body: its chunks in order, each owned
// bytes or an open file read while sending.
class MultipartReader final : public BodyReader {
public:
    // A chunk is either bytes, of which offset have been handed out, or a file, whose position the
    // kernel keeps.
    struct Chunk {
        Bytes bytes;
        std::size_t offset = 0;
        FileDescriptor file; // used when valid
    };

    void push_bytes(Bytes bytes) { m_chunks.push_back(Chunk{std::move(bytes), 0, FileDescriptor()}); }
    void push_file(FileDescriptor file) { m_chunks.push_back(Chunk{{}, 0, std::move(file)}); }

    // Fills the buffer from one chunk per call, so a short count does not mean the end; only 0 for
    // a non-empty buffer does. A 10-byte chunk read through a 4-byte buffer gives 4, 4 and 2, and
    // the next call drops it and moves on. Popping a file chunk closes its file.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty())
            return 0;
        while (!m_chunks.empty()) {
            Chunk& front = m_chunks.front();
            if (front.file.get() >= 0) {
                ssize_t n;
                // A signal can interrupt the read before any data arrives, which is no failure, so
                // the call is repeated.
                do {
                    n = ::read(front.file.get(), buffer.data(), buffer.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0)
                    return std::unexpected(os_error_text(errno));
                if (n > 0)
                    return static_cast<std::size_t>(n);
            } else if (front.offset < front.bytes.size()) {
                std::size_t n = std::min(buffer.size(), front.bytes.size() - front.offset);
                std::memcpy(buffer.data(), front.bytes.data() + front.offset, n);
                front.offset += n;
                return n;
            }
            m_chunks.pop_front();
        }
        return 0;
    }

private:
    std::deque<Chunk> m_chunks;
};

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::expected<ExchangeBody, HttpError> encode_multipart(HttpBody::Multipart const& body) {
    auto reader = std::make_unique<MultipartReader>();
    std::uint64_t total = 0;
    for (MultipartPart const& part : body.parts) {
        Bytes head;
        append(head, "--");
        append(head, body.boundary);
        append(head, "\r\nContent-Disposition: form-data; name=\"");
        append(head, escape_quoted(part.name));
        append(head, "\"");
        if (part.filename) {
            append(head, "; filename=\"");
            append(head, escape_quoted(*part.filename));
            append(head, "\"");
        }
        append(head, "\r\n");
        if (part.content_type) {
            append(head, "Content-Type: ");
            append(head, *part.content_type);
            append(head, "\r\n");
        }
        // The empty line ends the part's headers; what follows is content.
        append(head, "\r\n");
        total += head.size();
        reader->push_bytes(std::move(head));

        if (auto* bytes = std::get_if<PartData::Bytes>(&part.data.value)) {
            total += bytes->bytes.size();
            // The body is const, so its bytes are copied and the request can be encoded again for
            // a resend.
            reader->push_bytes(bytes->bytes);
        } else {
            auto const& file = std::get<PartData::File>(part.data.value);
            // Files are opened now, so a missing one fails the request before sending begins. Each
            // descriptor stays open until its chunk is used up or the reader is destroyed.
            FileDescriptor fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0)
                return std::unexpected(HttpError::io(os_error_text(errno)));
            struct stat info {};
            // Asks the open descriptor and not the path, so the size belongs to the file that will
            // be read even if the path is replaced. errno is read before the descriptor's
            // destructor can change it.
            if (::fstat(fd.get(), &info) != 0)
                return std::unexpected(HttpError::io(os_error_text(errno)));
            total += static_cast<std::uint64_t>(info.st_size);
            reader->push_file(std::move(fd));
        }
        total += 2;
        reader->push_bytes(Bytes{'\r', '\n'});
    }
    Bytes closing;
    append(closing, "--");
    append(closing, body.boundary);
    append(closing, "--\r\n");
    total += closing.size();
    reader->push_bytes(std::move(closing));
    return ExchangeBody{ExchangeBody::Stream{total, std::make_shared<StreamCell>(std::move(reader))}};
}

bool has_forbidden_byte(std::string_view text) {
    // The explicit length 3 is needed because a plain literal would end at its NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

// Works in one pass, so the backslash put before a quote is not doubled again. The five characters
// a"b\c become the seven characters a\"b\\c.
std::string escape_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// The steps build on each other: the cookie lookup needs the parsed URL, the checks for existing
// headers need the merged list, and the byte check must come after the last header is added.
std::expected<ExchangeRequest, HttpError> prepare_exchange(Client const& client, HttpRequest const& request,
                                                           bool websocket) {
    auto url = parse_url(trim_white_space(request.url));
    if (!url)
        return std::unexpected(HttpError::bad_url(request.url));
    bool const scheme_ok = websocket ? (url->scheme == "wss" || url->scheme == "ws")
                                     : (url->scheme == "https" || url->scheme == "http");
    if (!scheme_ok || url->host.text.empty())
        return std::unexpected(HttpError::bad_url(request.url));

    ExchangeRequest exchange;
    // A request header replaces all defaults of the same name. Only the request is searched, so
    // two defaults sharing a name are both sent if the request has none.
    for (Header const& pair : client.default_headers)
        if (!has_header(request.headers, pair.first))
            exchange.headers.push_back(pair);
    exchange.headers.insert(exchange.headers.end(), request.headers.begin(), request.headers.end());

    // A Cookie header given by the request or the defaults takes the place of the jar's cookies;
    // the two are not merged.
    if (client.cookie_store.kind == CookiePolicy::Kind::Shared && client.cookie_store.jar &&
        !has_header(exchange.headers, "Cookie")) {
        if (auto cookie = cookie_header_for(*client.cookie_store.jar, *url))
            exchange.headers.emplace_back("Cookie", std::move(*cookie));
    }

    auto body = std::visit(
        [&](auto const& body) -> std::expected<ExchangeBody, HttpError> {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, HttpBody::Empty>) {
                return ExchangeBody{ExchangeBody::Empty{}};
            } else if constexpr (std::is_same_v<T, HttpBody::Shared>) {
                return ExchangeBody{ExchangeBody::Shared{body.bytes}};
            } else if constexpr (std::is_same_v<T, HttpBody::File>) {
                // Only the size is taken here, and the path is passed on. A file that cannot be
                // examined already fails at this point.
                struct stat info {};
                if (::stat(body.path.c_str(), &info) != 0)
                    return std::unexpected(HttpError::io(os_error_text(errno)));
                return ExchangeBody{ExchangeBody::File{body.path, static_cast<std::uint64_t>(info.st_size)}};
            } else if constexpr (std::is_same_v<T, HttpBody::Stream>) {
                // The cell is a shared pointer, so the exchange and the request refer to the same
                // stream and not to separate copies.
                return ExchangeBody{ExchangeBody::Stream{body.length, body.cell}};
            } else {
                return encode_multipart(body);
            }
        },
        request.body.value);
    if (!body)
        return std::unexpected(std::move(body.error()));
    exchange.body = std::move(*body);

    // A caller's own Content-Type is kept, and then it has to name the same boundary as the
    // encoded body.
    if (auto const* multipart = std::get_if<HttpBody::Multipart>(&request.body.value);
        multipart && !has_header(exchange.headers, "Content-Type"))
        exchange.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + multipart->boundary);

    // A CR, LF or NUL in a header would let a value inject further header lines
    // (or cut the head short) on the wire: refuse before anything is sent.
    for (Header const& pair : exchange.headers)
        if (has_forbidden_byte(pair.first) || has_forbidden_byte(pair.second))
            return std::unexpected(HttpError::io("a request header contains CR, LF or NUL"));

    exchange.method = std::string(method_text(request.method));
    exchange.url = serialize_url(*url);
    exchange.exchange_timeout = request.exchange_timeout.value_or(client.default_exchange_timeout);
    exchange.protocols = request.protocols;
    exchange.transport_hint = request.transport_hint;
    exchange.options = request.options;
    return exchange;
}

} // namespace zezi_http
