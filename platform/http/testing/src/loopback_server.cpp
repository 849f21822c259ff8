/*
 * Serves HTTP/1.1 and WebSocket, plain or over TLS, with blocking-style calls on non-blocking
 * sockets. An acceptor thread gives each connection a worker, which parses a request, records it,
 * looks up the handler by path and runs it outside the lock. HTTP parsing and the WebSocket peer
 * draw on one input buffer per connection, so bytes read ahead survive an upgrade. An eventfd that
 * is written once and not drained is the stop signal: waits on a client also poll it, and shutdown
 * relies on that to get the threads to finish.
 */
#include <platform_http_testing/loopback_server.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zezi_platform::http::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // std::tolower is undefined for negative values other than EOF, hence the casts. The size test
    // comes first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

X509* read_cert(const std::string& pem) {
    // The BIO reads `pem` in place, so the string has to outlive it. The caller owns the
    // certificate returned, which is null when the text does not parse.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* read_key(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Returns null for plain HTTP, which `serve` takes as the sign to skip TLS. The TLS modes differ
// only in the certificate, since all of them go with the same server key.
SSL_CTX* make_context(const ServerOptions& options) {
    const auto& pki = TestPki::get();
    const std::string* cert_pem = nullptr;
    switch (options.tls) {
    case TlsMode::none: return nullptr;
    case TlsMode::valid: cert_pem = &pki.server_cert_pem; break;
    case TlsMode::expired: cert_pem = &pki.expired_cert_pem; break;
    case TlsMode::wrong_host: cert_pem = &pki.wrong_host_cert_pem; break;
    case TlsMode::untrusted: cert_pem = &pki.self_signed_cert_pem; break;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    X509* cert = read_cert(*cert_pem);
    EVP_PKEY* key = read_key(pki.server_key_pem);
    if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("server TLS set-up failed");
    // The context holds its own references by now, so these are dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (options.tls12_only)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    if (options.require_client_certificate) {
        X509* ca = read_cert(pki.ca_pem);
        // The store is what a client's chain is verified against, while the client CA list is only
        // sent to the client to help it pick a certificate.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
        SSL_CTX_add_client_CA(ctx, ca);
        X509_free(ca);
        // SSL_VERIFY_PEER alone would still let in a client that presents no certificate; the
        // second flag makes that handshake fail.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return ctx;
}

}  // namespace

// Without a '?' find gives npos and substr keeps the whole target; "/feed?x=1" gives "/feed".
std::string ReceivedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return std::nullopt;
}

int ReceivedRequest::header_count(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const auto& h) { return iequals(h.first, name); }));
}

bool Connection::send_head(int status, const Headers& headers) {
    // The head is put together first so that it goes out in one write. Headers are sent as given
    // and none are added.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return write(head);
}

bool Connection::respond(int status, std::string_view body, const Headers& headers) {
    Headers all = headers;
    // A length given by the caller is kept even if it disagrees with `body`, and a chunked reply
    // must not get a Content-Length as well.
    const bool has_length = std::any_of(all.begin(), all.end(), [](const auto& h) {
        return iequals(h.first, "Content-Length") || iequals(h.first, "Transfer-Encoding");
    });
    if (!has_length)
        all.emplace_back("Content-Length", std::to_string(body.size()));
    return send_head(status, all) && write(body);
}

bool Connection::write_chunk(std::string_view data) {
    char size[32];
    // The size line is hexadecimal: 26 bytes give "1a". Empty `data` would come out as "0", CRLF,
    // CRLF, the same bytes as `end_chunks`, and so end the body.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return write(size) && write(data) && write("\r\n");
}

bool Connection::end_chunks() { return write("0\r\n\r\n"); }

bool Connection::trickle(std::string_view bytes, std::chrono::milliseconds interval) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Pauses fall between bytes only, so 5 bytes take 4 intervals. Once the server stops,
        // `pause` returns at once.
        if (i > 0)
            pause(interval);
        if (!write(bytes.substr(i, 1)))
            return false;
    }
    return true;
}

// --- The server ---------------------------------------------------------------------------

struct LoopbackServer::Impl {
    // The fields down to `port` are set before the acceptor starts and not changed while threads
    // run, so those read them without the mutex.
    ServerOptions options;
    SSL_CTX* ssl_ctx = nullptr;
    int listener = -1;
    // An eventfd that stays readable once written, because nobody reads it; one write therefore
    // wakes every thread polling it, now or later.
    int stop_fd = -1;
    std::uint16_t port = 0;
    std::thread acceptor;

    // Guards `handlers`, `requests` and `workers`. It is mutable so that the const `requests()`
    // can lock it.
    mutable std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<ReceivedRequest> requests;
    std::vector<std::thread> workers;
    // Atomic because `connections_accepted` reads it without the mutex.
    std::atomic<int> accepted{0};

    // Also runs when the constructor throws half-way, hence the checks for descriptors still at
    // -1; SSL_CTX_free accepts null.
    ~Impl() {
        if (listener >= 0)
            ::close(listener);
        if (stop_fd >= 0)
            ::close(stop_fd);
        SSL_CTX_free(ssl_ctx);
    }

    bool stopping() const {
        pollfd p{stop_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void accept_loop();
    void serve(int fd, int number);
};

namespace {

// A client connection, plain or TLS, on a non-blocking socket: every wait also
// watches the server's stop signal.
class Stream {
public:
    // Takes over `fd`, which `reset` or `close_now` closes. `ssl` and `stop_fd` are borrowed:
    // whoever made `ssl` frees it after the stream is gone.
    Stream(int fd, SSL* ssl, int stop_fd) : m_fd(fd), m_ssl(ssl), m_stop(stop_fd) {}
    ~Stream() { close_now(); }

    // 1 ready, 0 stopped or timed out, -1 error or hang-up.
    int wait(short events, int timeout_ms = -1) {
        pollfd p[2] = {{m_fd, events, 0}, {m_stop, POLLIN, 0}};
        while (true) {
            const int n = ::poll(p, 2, timeout_ms);
            if (n < 0 && errno == EINTR)
                continue;
            // The stop signal is looked at before the socket, so a stopping server wins over data
            // that is ready.
            if (n <= 0 || (p[1].revents & POLLIN))
                return 0;
            // POLLHUP alone is not caught here: it counts as ready, and the read or write that
            // follows finds out what happened.
            if (p[0].revents & (POLLERR | POLLNVAL))
                return -1;
            return 1;
        }
    }

    bool handshake() {
        while (true) {
            // On a non-blocking socket SSL_accept returns whenever it needs more traffic. Calling
            // it again after the wait resumes the handshake where it left off.
            const int rc = SSL_accept(m_ssl);
            if (rc == 1)
                return true;
            const int error = SSL_get_error(m_ssl, rc);
            if (error == SSL_ERROR_WANT_READ) {
                if (wait(POLLIN) != 1)
                    return false;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (wait(POLLOUT) != 1)
                    return false;
            } else {
                // SSL_get_error also looks at the thread's error queue, so entries left there
                // could distort the verdict on a later call.
                ERR_clear_error();
                return false;
            }
        }
    }

    // Bytes read, 0 at the end of the stream, -1 on failure or stop.
    long read_some(char* buffer, std::size_t size) {
        // The descriptor is -1 after `reset` or `close_now`, which a handler may have called
        // before reading again.
        if (m_fd < 0)
            return -1;
        while (true) {
            if (m_ssl) {
                std::size_t n = 0;
                if (SSL_read_ex(m_ssl, buffer, size, &n) == 1)
                    return static_cast<long>(n);
                const int error = SSL_get_error(m_ssl, 0);
                // The client's close_notify, TLS's orderly end of stream.
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // A TLS read may have to write and the other way round, so the wait follows what
                // OpenSSL asks for rather than the direction of the call.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    if (wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) != 1)
                        return -1;
                    continue;
                }
                ERR_clear_error();
                // A failure at the socket level is reported as the end of the stream and a
                // protocol error as -1. The callers here treat both as no more input.
                return error == SSL_ERROR_SYSCALL ? 0 : -1;
            }
            const ssize_t n = ::recv(m_fd, buffer, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            // Waiting comes only after recv found nothing, so a stop is noticed when the input
            // runs dry, not while data keeps coming.
            if (wait(POLLIN) != 1)
                return -1;
        }
    }

    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            if (m_fd < 0)
                return false;
            if (m_ssl) {
                std::size_t n = 0;
                // OpenSSL expects a write that has to be retried to be repeated with the same
                // data. `bytes` moves on only after success, so the next round passes the same
                // arguments.
                if (SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &n) == 1) {
                    bytes.remove_prefix(n);
                    continue;
                }
                const int error = SSL_get_error(m_ssl, 0);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    if (wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) != 1)
                        return false;
                    continue;
                }
                ERR_clear_error();
                return false;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
            // SIGPIPE. A short send is normal here, and the loop sends the rest.
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (wait(POLLOUT) != 1)
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    void reset() {
        if (m_fd < 0)
            return;
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset
        // instead of a normal end. SSL_shutdown is left out, so a TLS client gets no close_notify
        // either.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }

    void close_now() {
        if (m_fd < 0)
            return;
        // Sends close_notify without waiting for the client's; the socket is closed right after.
        if (m_ssl)
            SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
        ::close(m_fd);
        // Marks the stream as closed, which makes a second call, and the one in the destructor, do
        // nothing.
        m_fd = -1;
    }

    bool open() const { return m_fd >= 0; }
    SSL* ssl() const { return m_ssl; }

private:
    int m_fd;
    SSL* m_ssl;
    int m_stop;
};

// Declared early because the peer holds a reference to it; the peer's methods are defined further
// down, where the connection's read functions are known.
class ConnectionImpl;

class PeerImpl final : public WebSocketPeer {
public:
    // The connection is borrowed, so a peer must not be used after the handler's connection has
    // ended.
    explicit PeerImpl(ConnectionImpl& connection) : m_connection(connection) {}
    std::optional<Message> receive() override;
    bool send(std::uint8_t opcode, std::string_view payload, std::size_t fragment) override;
    bool send_close(std::uint16_t code, std::string_view reason) override;
    bool send_ping(std::string_view payload) override;
    bool send_raw(std::string_view bytes) override;

private:
    // `first` is the whole first byte, FIN bit and opcode together: 0x81 is a complete text
    // message, 0x01 the start of a fragmented one.
    bool send_frame(std::uint8_t first, std::string_view payload);
    ConnectionImpl& m_connection;
};

class ConnectionImpl final : public Connection {
public:
    ConnectionImpl(LoopbackServer::Impl& server, int fd, SSL* ssl)
        : m_server(server), m_stream(fd, ssl, server.stop_fd) {}

    bool handshake() { return m_stream.handshake(); }

    bool write(std::string_view bytes) override { return m_stream.write_all(bytes); }

    void stall() override {
        char buffer[4096];
        // Reading is how the client's departure is noticed: `read_some` stops giving bytes on a
        // close, a failure or a server stop. Whatever the client sends meanwhile is thrown away.
        while (m_stream.open() && m_stream.read_some(buffer, sizeof buffer) > 0) {
        }
    }

    void pause(std::chrono::milliseconds duration) override {
        // Only the stop signal is polled, so a client that leaves does not cut the pause short.
        pollfd p{m_server.stop_fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(duration.count()));
    }

    void reset() override {
        m_stream.reset();
        m_done = true;
    }

    void close() override {
        m_stream.close_now();
        m_done = true;
    }

    std::unique_ptr<WebSocketPeer> accept_websocket(const ReceivedRequest& request,
                                                    std::optional<std::string> protocol) override {
        // Only the key is taken from the request. `protocol` is not compared with what the client
        // offered, so a test can make the server choose one that was never asked for.
        const std::string key = request.header("Sec-WebSocket-Key").value_or("");
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        // The 20-byte digest encodes to 28 characters and a NUL.
        char accept[64] = {};
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(accept), digest, SHA_DIGEST_LENGTH);
        Headers headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept}};
        if (protocol)
            headers.emplace_back("Sec-WebSocket-Protocol", *protocol);
        send_head(101, headers);
        // Makes `serve` leave its request loop once the handler returns, though the socket may
        // still be open.
        m_done = true;  // no HTTP after this
        return std::make_unique<PeerImpl>(*this);
    }

    // Exactly `n` bytes, or false.
    bool read_exact(std::string& out, std::size_t n) {
        // `fill` may bring in more than was asked for; the surplus stays in `m_input` for the next
        // read. With `n` of 0, as for an empty payload, nothing is read.
        while (m_input.size() < n) {
            if (!fill())
                return false;
        }
        out.assign(m_input, 0, n);
        m_input.erase(0, n);
        return true;
    }

    bool read_line(std::string& out) {
        while (true) {
            const auto end = m_input.find("\r\n");
            if (end != std::string::npos) {
                out.assign(m_input, 0, end);
                m_input.erase(0, end + 2);
                return true;
            }
            // Gives up once more than 65536 bytes are buffered without a line end, so a client
            // that never ends its line cannot grow the buffer for ever.
            if (m_input.size() > 65536 || !fill())
                return false;
        }
    }

    // Nothing comes back for a closed connection, a stop or a malformed request alike, and `serve`
    // then drops the connection without a reply.
    std::optional<ReceivedRequest> read_request() {
        std::string line;
        // Blank lines before the request line are skipped.
        do {
            if (!read_line(line))
                return std::nullopt;
        } while (line.empty());
        ReceivedRequest request;
        const auto first = line.find(' ');
        // If `first` is npos, adding 1 wraps to 0 and the search is still valid; the test below
        // catches both cases. For "GET /a HTTP/1.1" the spaces are at 3 and 6, and the target is
        // the 6 - 3 - 1 = 2 characters from 4.
        const auto second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            return std::nullopt;
        request.method = line.substr(0, first);
        request.target = line.substr(first + 1, second - first - 1);
        request.version = line.substr(second + 1);
        while (true) {
            if (!read_line(line))
                return std::nullopt;
            if (line.empty())
                break;
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                return std::nullopt;
            // Repeated headers stay separate entries in the order received, which is what
            // `header_count` relies on.
            request.headers.emplace_back(std::string(trim(std::string_view(line).substr(0, colon))),
                                         std::string(trim(std::string_view(line).substr(colon + 1))));
        }
        const auto encoding = request.header("Transfer-Encoding");
        // Looked at before Content-Length, so chunked coding wins when a request carries both.
        if (encoding && iequals(*encoding, "chunked")) {
            request.chunked = true;
            while (true) {
                if (!read_line(line))
                    return std::nullopt;
                request.raw_body += line + "\r\n";
                // Parsing stops at the first character that is not a hex digit, so an extension is
                // ignored: "1a;x=1" gives 26. `raw_body` keeps the line whole.
                const std::size_t size = std::stoul(line, nullptr, 16);
                if (size == 0) {
                    // Runs up to and including the blank line that ends the body, so once when
                    // there are no trailers. Trailers go to `raw_body` only, not into `headers`.
                    do {  // trailers
                        if (!read_line(line))
                            return std::nullopt;
                        request.raw_body += line + "\r\n";
                    } while (!line.empty());
                    break;
                }
                std::string data;
                // The 2 extra bytes are the CRLF after the chunk's data: for a chunk of 5, 7 bytes
                // are read, all go to `raw_body` and 5 to `body`.
                if (!read_exact(data, size + 2))
                    return std::nullopt;
                request.raw_body += data;
                request.body += data.substr(0, size);
            }
        } else if (const auto length = request.header("Content-Length")) {
            if (!read_exact(request.body, std::stoull(*length)))
                return std::nullopt;
            request.raw_body = request.body;
        }
        if (SSL* ssl = m_stream.ssl()) {
            // The certificate is borrowed from `ssl` and must not be freed. Without one
            // `client_subject` stays empty.
            if (X509* peer = SSL_get0_peer_certificate(ssl)) {
                char name[512] = {};
                X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
                request.client_subject = name;
            }
        }
        return request;
    }

    bool done() const { return m_done || !m_stream.open(); }

private:
    // Does one read and appends what it got. False covers end of stream, failure and stop.
    bool fill() {
        char buffer[16384];
        const long n = m_stream.read_some(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_input.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    LoopbackServer::Impl& m_server;
    Stream m_stream;
    // Bytes received but not yet consumed. They carry over from one request to the next and from
    // the upgrade request to the first WebSocket frames.
    std::string m_input;
    bool m_done = false;
};

std::optional<WebSocketPeer::Message> PeerImpl::receive() {
    // Lives outside the loop so that fragments add up while control frames pass between them: 0x01
    // "ab", a ping, then 0x80 "cd" give opcode 1, "abcd" and 2 frames.
    Message message;
    while (true) {
        std::string header;
        if (!m_connection.read_exact(header, 2))
            return std::nullopt;
        const auto b0 = static_cast<unsigned char>(header[0]);
        const auto b1 = static_cast<unsigned char>(header[1]);
        std::uint64_t length = b1 & 0x7F;
        std::string extended;
        if (length == 126 || length == 127) {
            // 126 means the length is in the next 2 bytes, 127 in the next 8, most significant
            // first.
            const std::size_t n = length == 126 ? 2 : 8;
            if (!m_connection.read_exact(extended, n))
                return std::nullopt;
            length = 0;
            for (char c : extended)
                length = (length << 8) | static_cast<unsigned char>(c);
        }
        std::string mask;
        // A frame without the mask bit is accepted too, and its payload is taken as it is.
        if ((b1 & 0x80) && !m_connection.read_exact(mask, 4))
            return std::nullopt;
        std::string payload;
        if (!m_connection.read_exact(payload, static_cast<std::size_t>(length)))
            return std::nullopt;
        if (!mask.empty())
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        const std::uint8_t opcode = b0 & 0x0F;
        if (opcode == 0x9) {
            // 0x8A is FIN with the pong opcode; a pong carries the ping's payload back.
            send_frame(0x8A, payload);
            continue;
        }
        if (opcode == 0xA)
            continue;
        if (opcode == 0x8) {
            // A close is returned at once in a message of its own, and fragments gathered so far
            // are dropped.
            Message close;
            close.opcode = 0x8;
            close.frames = 1;
            if (payload.size() >= 2) {
                close.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                              static_cast<unsigned char>(payload[1]));
                close.payload = payload.substr(2);
            } else {
                // 1005 is the code RFC 6455 reserves for a close that carried none; it is not
                // meant to be sent.
                close.close_code = 1005;
            }
            return close;
        }
        // Continuation frames have opcode 0, so the type set by the first fragment stands.
        if (opcode != 0)
            message.opcode = opcode;
        message.payload += payload;
        ++message.frames;
        if (b0 & 0x80)
            return message;
    }
}

bool PeerImpl::send_frame(std::uint8_t first, std::string_view payload) {
    std::string frame(1, static_cast<char>(first));
    const std::uint64_t n = payload.size();
    // The length byte's top bit stays clear because a server's frames are not masked. 200 bytes
    // are announced as 126, 0x00, 0xC8.
    if (n < 126) {
        frame += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((n >> shift) & 0xFF);
    }
    frame += payload;
    return m_connection.write(frame);
}

bool PeerImpl::send(std::uint8_t opcode, std::string_view payload, std::size_t fragment) {
    // This also covers an empty payload with `fragment` set, for which the loop below would send
    // nothing at all.
    if (fragment == 0 || payload.size() <= fragment)
        return send_frame(static_cast<std::uint8_t>(0x80 | opcode), payload);
    bool first = true;
    while (!payload.empty()) {
        const std::size_t n = std::min(fragment, payload.size());
        const bool last = n == payload.size();
        // Only the first frame names the type and only the last has FIN: 5 bytes of text in
        // fragments of 2 go out with first bytes 0x01, 0x00 and 0x80, carrying 2, 2 and 1 bytes.
        const std::uint8_t code = first ? opcode : 0;
        if (!send_frame(static_cast<std::uint8_t>((last ? 0x80 : 0) | code), payload.substr(0, n)))
            return false;
        payload.remove_prefix(n);
        first = false;
    }
    return true;
}

bool PeerImpl::send_close(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += reason;
    return send_frame(0x88, payload);
}

bool PeerImpl::send_ping(std::string_view payload) { return send_frame(0x89, payload); }

// Goes past `send_frame`, so the caller decides every byte, header included.
bool PeerImpl::send_raw(std::string_view bytes) { return m_connection.write(bytes); }

}  // namespace

void LoopbackServer::Impl::accept_loop() {
    while (true) {
        pollfd p[2] = {{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before accepting, so connections still queued at a stop are not taken up.
        if (p[1].revents & POLLIN)
            return;
        // SOCK_NONBLOCK is what makes `Stream` work: a recv that blocked would not see the stop
        // signal.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Replies go out as several writes (head, body): without this, each
        // waits for the client's delayed acknowledgement of the one before.
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int number = ++accepted;
        std::lock_guard lock(mutex);
        // Threads stay in this list after they finish, until the server's destructor joins them.
        workers.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void LoopbackServer::Impl::serve(int fd, int number) {
    SSL* ssl = nullptr;
    if (ssl_ctx) {
        ssl = SSL_new(ssl_ctx);
        SSL_set_fd(ssl, fd);
    }
    {
        // The inner scope ends the connection before SSL_free below, because the stream's
        // destructor still calls SSL_shutdown on `ssl`.
        ConnectionImpl connection(*this, fd, ssl);
        // A client whose handshake fails counts as accepted but leaves no recorded request.
        if (!ssl || connection.handshake()) {
            while (!connection.done()) {
                auto request = connection.read_request();
                if (!request)
                    break;
                request->connection = number;
                Handler handler;
                {
                    std::lock_guard lock(mutex);
                    // Recorded before the handler runs, so a client that has its reply can count
                    // on finding the request in `requests()`.
                    requests.push_back(*request);
                    if (auto it = handlers.find(request->path()); it != handlers.end())
                        handler = it->second;
                }
                if (handler)
                    handler(*request, connection);
                else
                    connection.respond(404, "not found");
                // Only the request's header counts. A handler that wants the connection to end
                // calls `close` or `reset`.
                const auto connection_header = request->header("Connection");
                if (connection_header && iequals(*connection_header, "close"))
                    break;
            }
        }
    }
    SSL_free(ssl);
}

LoopbackServer::LoopbackServer(ServerOptions options) : m_impl(std::make_shared<Impl>()) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to sockets the client may have closed
    m_impl->options = options;
    m_impl->ssl_ctx = make_context(options);
    m_impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_impl->stop_fd < 0 || m_impl->listener < 0)
        throw std::runtime_error("loopback server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below reads it back into `address`.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_impl->listener, 64) != 0 ||
        ::getsockname(m_impl->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    m_impl->port = ntohs(address.sin_port);
    // Started last, when everything the thread reads is in place. The plain pointer is enough
    // because the destructor joins the thread before letting go of `m_impl`.
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_impl->stop_fd, &one, sizeof one);
    // The acceptor goes first: once it has ended, nothing can add to `workers` any more.
    m_impl->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_impl->mutex);
        // The threads are moved out and joined without the lock, since a worker needs the mutex to
        // record a request and would wait for ever. A handler that blocks on something other than
        // its connection delays this join.
        workers.swap(m_impl->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

std::uint16_t LoopbackServer::port() const { return m_impl->port; }

std::string LoopbackServer::url(std::string_view path) const {
    // `path` is appended as it is, so it should begin with a slash.
    return std::string(m_impl->options.tls == TlsMode::none ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(m_impl->port) + std::string(path);
}

void LoopbackServer::on(std::string path, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->handlers[std::move(path)] = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    // A copy, which stays valid while workers go on recording.
    return m_impl->requests;
}

int LoopbackServer::connections_accepted() const { return m_impl->accepted.load(); }

// --- Ready-made handlers ---------------------------------------------------------------------

Handler reply(int status, std::string body, Headers headers) {
    // Captures by value, so the handler owns its reply and can be run for many requests.
    return [=](const ReceivedRequest&, Connection& c) { c.respond(status, body, headers); };
}

Handler echo_request() {
    return [](const ReceivedRequest& r, Connection& c) {
        std::string text = r.method + " " + r.target + " " + r.version + "\r\n";
        for (const auto& [name, value] : r.headers)
            text += name + ": " + value + "\r\n";
        text += "\r\n" + r.body;
        c.respond(200, text, {{"Content-Type", "text/plain"}});
    };
}

Handler reply_chunked(std::vector<std::string> chunks, Headers headers) {
    return [=](const ReceivedRequest&, Connection& c) {
        Headers all = headers;
        all.emplace_back("Transfer-Encoding", "chunked");
        if (!c.send_head(200, all))
            return;
        // An empty string among `chunks` would be written as the final zero-size chunk and end the
        // body there.
        for (const auto& chunk : chunks)
            if (!c.write_chunk(chunk))
                return;
        c.end_chunks();
    };
}

Handler stall_mid_body(std::size_t declared, std::string body) {
    return [=](const ReceivedRequest&, Connection& c) {
        // With fewer bytes than declared the client goes on waiting for the rest, and the stall
        // lasts until it gives up or the server stops.
        if (c.send_head(200, {{"Content-Length", std::to_string(declared)}}) && c.write(body))
            c.stall();
        c.close();
    };
}

Handler stall_before_head() {
    return [](const ReceivedRequest&, Connection& c) {
        c.stall();
        c.close();
    };
}

Handler reset_after(std::string bytes) {
    return [=](const ReceivedRequest&, Connection& c) {
        if (!bytes.empty())
            c.write(bytes);
        // The reset drops whatever the system has not sent yet, so the client is not certain to
        // see all of `bytes`.
        c.reset();
    };
}

Handler websocket_echo(std::optional<std::string> protocol, std::size_t fragment) {
    return [=](const ReceivedRequest& request, Connection& c) {
        auto peer = c.accept_websocket(request, protocol);
        // Ends without a close frame too, when the connection breaks off or the server stops.
        while (auto message = peer->receive()) {
            if (message->opcode == 0x8) {
                // 1005 only stands for a missing code, so it is answered with 1000, a normal
                // closure; a code such as 4001 goes back unchanged.
                peer->send_close(message->close_code == 1005 ? 1000 : message->close_code, message->payload);
                break;
            }
            peer->send(message->opcode, message->payload, fragment);
        }
        c.close();
    };
}

}  // namespace zezi_platform::http::testing
