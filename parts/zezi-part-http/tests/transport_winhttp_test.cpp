// The system transport against the loopback servers: exchange events, request
// bodies, failures and the client identity.

#include "zezi_part_http/request.hpp"
#include "zezi_part_http/transport_winhttp.hpp"

#include "../src/transport_winhttp_internal.hpp"

#include <platform_http_testing/loopback_server.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace zezi_http::test {
namespace {

namespace lb = zezi_platform::http::testing;

// Records the events of one exchange; thread-safe.
struct Events {
    // Guards events, which the sink fills while the test thread waits on cv.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ExchangeEvent> events;

    // The sink keeps a plain pointer to this object, so the object must outlive the last event of
    // its exchange. The event is moved out of the caller's reference, not copied.
    ExchangeSink sink() {
        return [this](ExchangeEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
            cv.notify_all();
        };
    }

    // The caller must hold the mutex. Only the last event is looked at, since End or Failed is
    // expected to close the sequence.
    bool ended_locked() const {
        return !events.empty() && (std::holds_alternative<event::End>(events.back()) ||
                                   std::holds_alternative<event::Failed>(events.back()));
    }

    // Waits (bounded) for End or Failed.
    std::vector<ExchangeEvent> until_end() {
        // Returns a copy, so the caller can inspect it without the lock. After 10 seconds the test
        // is marked as failed, but the events received so far are still returned.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended_locked(); }));
        return events;
    }

    // Waits (bounded) for `n` events.
    void until_count(std::size_t n) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; }));
    }
};

template <typename T>
std::vector<T> all_of(std::vector<ExchangeEvent> const& events) {
    std::vector<T> out;
    for (auto const& e : events)
        if (auto const* t = std::get_if<T>(&e))
            out.push_back(*t);
    return out;
}

std::string body_of(std::vector<ExchangeEvent> const& events) {
    std::string body;
    for (auto const& chunk : all_of<event::Chunk>(events))
        body.append(chunk.bytes.begin(), chunk.bytes.end());
    return body;
}

// Gives the error only if the exchange finished with Failed. After an End, or with no events at
// all, the result is empty, which compares unequal to any expected error.
std::optional<HttpError> failure_of(std::vector<ExchangeEvent> const& events) {
    if (!events.empty())
        if (auto const* failed = std::get_if<event::Failed>(&events.back()))
            return failed->error;
    return std::nullopt;
}

class Reader final : public BodyReader {
public:
    explicit Reader(std::string data) : m_data(std::move(data)) {}
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        // Hands out what fits and remembers the offset. Once the data is used up n is 0, which
        // marks the end: "1234" read into a large buffer gives 4, then 0.
        std::size_t const n = std::min(buffer.size(), m_data.size() - m_offset);
        std::memcpy(buffer.data(), m_data.data() + m_offset, n);
        m_offset += n;
        return n;
    }

private:
    std::string m_data;
    std::size_t m_offset = 0;
};

// The declared length is independent of the data, so a test can make the two disagree. Without a
// length the transport cannot know the size in advance.
ExchangeBody stream_body(std::string data, std::optional<std::uint64_t> length) {
    return ExchangeBody{ExchangeBody::Stream{length, std::make_shared<StreamCell>(std::make_unique<Reader>(std::move(data)))}};
}

class TransportTest : public ::testing::Test {
protected:
    // Removes proxy settings of the machine running the tests, which could otherwise send the
    // loopback requests to a proxy.
    void SetUp() override {
        for (char const* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }

    static std::shared_ptr<HttpTransport> transport(TransportParameters const& parameters = {}) {
        WinHttpEnvironment environment;
        // Adds the test authority as a trusted root, without which the loopback server's valid
        // certificate would be refused as well.
        environment.session_config.trusted_roots_pem = lb::TestPki::get().ca_pem;
        return open_winhttp_transport(parameters, std::move(environment));
    }

    // Builds a GET without a body. Tests that need another method, headers or a body change the
    // returned value before starting it.
    static ExchangeRequest get(std::string url, Duration timeout = Duration::from_secs(30)) {
        ExchangeRequest exchange;
        exchange.method = "GET";
        exchange.url = std::move(url);
        exchange.exchange_timeout = timeout;
        return exchange;
    }

    // Runs an exchange to its end with a generous read allowance.
    static std::vector<ExchangeEvent> run(HttpTransport& t, ExchangeRequest exchange) {
        // Waiting for the end before returning also keeps this local object alive for as long as
        // the sink can be called.
        Events events;
        auto handle = t.start_exchange(std::move(exchange), events.sink());
        // Nothing of the body is read without an allowance, so a large one is granted up front and
        // the run cannot stall on it.
        handle->request_more(1000);
        return events.until_end();
    }
};

TEST_F(TransportTest, SuccessfulExchangeDeliversHeadChunksInfoEnd) {
    lb::LoopbackServer server;
    server.on("/feed", lb::reply(200, std::string(200000, 'f'), {{"X-Thing", "a:b"}}));
    auto t = transport();
    auto const events = run(*t, get(server.url("/feed?x=1#frag")));
    // The least possible count is one Head, four Chunks, one Info and one End. With at most 65536
    // bytes each, three chunks carry only 196608 of the 200000 bytes, so a fourth is needed.
    ASSERT_GE(events.size(), 7u);
    auto const& head = std::get<event::Head>(events.front());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_length, 200000u);
    // The reported URL keeps the fragment, while the request target checked at the end of the test
    // goes out without it.
    EXPECT_EQ(head.url, server.url("/feed?x=1#frag"));
    EXPECT_EQ(find_header(head.headers, "x-thing"), "a:b");
    auto const chunks = all_of<event::Chunk>(events);
    EXPECT_GE(chunks.size(), 4u);
    for (auto const& c : chunks)
        EXPECT_LE(c.bytes.size(), 65536u);
    EXPECT_EQ(body_of(events), std::string(200000, 'f'));
    // Info comes directly before End, so it is found from the back, whatever the number of chunks.
    auto const& info = std::get<event::Info>(events[events.size() - 2]).info;
    EXPECT_EQ(info.bytes_received, 200000u);
    EXPECT_EQ(info.bytes_sent, 0u);
    EXPECT_EQ(info.protocol, "http/1.1");
    EXPECT_TRUE(info.head_time);
    EXPECT_EQ(info.extra_byte_2, 2);
    EXPECT_TRUE(std::holds_alternative<event::End>(events.back()));
    EXPECT_EQ(server.requests().at(0).target, "/feed?x=1");
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "zezi-part-http");
}

TEST_F(TransportTest, ContentLengthFollowsTheEncoding) {
    // With a gzip encoding no length is reported, though the header says 3, while identity in any
    // case counts as no encoding. The body "abc" is not real gzip data and arrives unchanged in
    // every row, so the transport does not decode it. A leading plus sign in the length is
    // accepted.
    struct Case {
        char const* name;
        lb::Headers headers;
        std::optional<std::uint64_t> expected;
    };
    Case const cases[] = {
        {"gzip", {{"Content-Encoding", "gzip"}, {"Content-Length", "3"}}, std::nullopt},
        {"identity", {{"Content-Encoding", "IDENTITY"}, {"Content-Length", "3"}}, 3},
        {"plus sign", {{"Content-Length", "+3"}}, 3},
    };
    auto t = transport();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        lb::LoopbackServer server;
        server.on("/", [&](lb::ReceivedRequest const&, lb::Connection& conn) {
            conn.send_head(200, c.headers);
            conn.write("abc");
        });
        auto const events = run(*t, get(server.url("/")));
        EXPECT_EQ(std::get<event::Head>(events.front()).content_length, c.expected);
        EXPECT_EQ(body_of(events), "abc");
    }
}

TEST_F(TransportTest, NothingIsReadWithoutAllowance) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(200, "body"));
    auto t = transport();
    Events events;
    auto handle = t->start_exchange(get(server.url("/")), events.sink());
    // Waits for the head first, so that the cancel below hits an exchange that is stopped before
    // its body.
    events.until_count(1);
    // An allowance of zero permits no reading, so no Chunk may appear between the Head and the
    // cancellation.
    handle->request_more(0);
    handle->cancel_exchange();
    auto const got = events.until_end();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::Head>(got[0]));
    EXPECT_EQ(failure_of(got), HttpError::cancelled());
    handle->cancel_exchange(); // nothing more
    // The exchange has already ended, so this returns at once, and a second cancel must not have
    // added another event.
    EXPECT_EQ(events.until_end().size(), 2u);
}

TEST_F(TransportTest, SharedBodyIsWrittenInPiecesWithProgress) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(201, ""));
    auto t = transport();
    auto exchange = get(server.url("/"));
    exchange.method = "POST";
    // The caller's length is wrong on purpose and oddly spelled. The transport must drop it and
    // send the true 100000, while keeping the unrelated header.
    exchange.headers = {{"content-LENGTH", "5"}, {"X-Kept", "yes"}};
    auto const data = std::make_shared<Bytes const>(100000, std::uint8_t{'s'});
    exchange.body.value = ExchangeBody::Shared{data};
    auto const events = run(*t, std::move(exchange));
    auto const sent = all_of<event::Sent>(events);
    // The sent values are running totals, not piece sizes: the first piece has 65536 bytes and the
    // second the remaining 34464, which brings the total to 100000.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sent, 65536u);
    EXPECT_EQ(sent[1].sent, 100000u);
    EXPECT_EQ(sent[0].total, 100000u);
    // Both progress events come before the response head, which is therefore the third event.
    EXPECT_EQ(std::get<event::Head>(events[2]).status, 201);
    EXPECT_EQ(std::get<event::Info>(events[events.size() - 2]).info.bytes_sent, 100000u);
    auto const received = server.requests().at(0);
    EXPECT_EQ(received.body.size(), 100000u);
    EXPECT_EQ(received.header("Content-Length"), "100000");
    EXPECT_EQ(received.header("X-Kept"), "yes");
}

TEST_F(TransportTest, StreamWithoutLengthIsSentChunked) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(200, "ok"));
    auto t = transport();
    auto exchange = get(server.url("/"));
    exchange.method = "PUT";
    // The transport chooses its own transfer encoding when the length is unknown, so this header
    // must be replaced, not sent alongside: the server may see only one.
    exchange.headers = {{"Transfer-Encoding", "gzip"}};
    std::string const data(70000, 'c');
    exchange.body = stream_body(data, std::nullopt);
    auto const events = run(*t, std::move(exchange));
    auto const sent = all_of<event::Sent>(events);
    ASSERT_EQ(sent.size(), 2u);
    // There is no total to report for a stream of unknown length, but the running count still
    // reaches 70000.
    EXPECT_FALSE(sent[0].total);
    EXPECT_EQ(sent[1].sent, 70000u);
    EXPECT_TRUE(std::holds_alternative<event::End>(events.back()));
    auto const received = server.requests().at(0);
    EXPECT_TRUE(received.chunked);
    EXPECT_EQ(received.header_count("Transfer-Encoding"), 1);
    EXPECT_EQ(received.body, data);
}

TEST_F(TransportTest, StreamBodiesEndAtTheirDeclaredLength) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(200, ""));
    auto t = transport();
    {
        SCOPED_TRACE("short");
        auto exchange = get(server.url("/"));
        exchange.method = "POST";
        // Four bytes cannot fill the promised ten, so the exchange fails instead of leaving the
        // server to wait for the rest.
        exchange.body = stream_body("1234", 10);
        EXPECT_EQ(failure_of(run(*t, std::move(exchange))),
                  HttpError::io("the request body ended before its declared length"));
    }
    {
        SCOPED_TRACE("long");
        auto exchange = get(server.url("/"));
        exchange.method = "POST";
        // Here the stream has more than it declared. Only the first ten bytes go out and the
        // exchange still succeeds.
        exchange.body = stream_body(std::string(20, 'l'), 10);
        auto const events = run(*t, std::move(exchange));
        EXPECT_TRUE(std::holds_alternative<event::End>(events.back()));
        EXPECT_EQ(server.requests().back().body, std::string(10, 'l'));
    }
}

TEST_F(TransportTest, StreamIsSentOnce) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(200, ""));
    auto t = transport();
    auto exchange = get(server.url("/"));
    exchange.method = "POST";
    exchange.body = stream_body("once", 4);
    // Copying the exchange copies the shared pointer to the stream cell, not the reader inside.
    // Once the first run has taken the reader, the copy finds the cell empty and fails.
    auto again = exchange;
    EXPECT_TRUE(std::holds_alternative<event::End>(run(*t, std::move(exchange)).back()));
    EXPECT_EQ(failure_of(run(*t, std::move(again))), HttpError::io("the request body stream was already sent"));
}

TEST_F(TransportTest, FileBodiesAreReadFromTheirPath) {
    lb::LoopbackServer server;
    server.on("/", lb::reply(200, ""));
    auto t = transport();
    std::string const path = ::testing::TempDir() + "/upload-body.txt";
    {
        // The inner block closes the file, so its contents are written out before the transport
        // opens it. The 13 used below is the length of "file contents".
        std::ofstream out(path, std::ios::binary);
        out << "file contents";
    }
    auto exchange = get(server.url("/"));
    exchange.method = "PUT";
    exchange.body.value = ExchangeBody::File{path, 13};
    EXPECT_TRUE(std::holds_alternative<event::End>(run(*t, std::move(exchange)).back()));
    EXPECT_EQ(server.requests().at(0).body, "file contents");
    auto missing = get(server.url("/"));
    missing.body.value = ExchangeBody::File{path + ".missing", 1};
    auto const failure = failure_of(run(*t, std::move(missing)));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, HttpErrorKind::Io);
}

TEST_F(TransportTest, UrlsTheTransportCannotUseAreBadUrls) {
    auto t = transport();
    // In order: a scheme other than http or https, user information, an IPv6 literal, an empty
    // host, an empty port, a port above 65535 and a negative port. Each is reported through the
    // sink as a Failed event carrying the whole URL.
    for (std::string url : {"ftp://example.com/", "http://user@example.com/", "http://[::1]/", "http:///path",
                            "http://example.com:/", "http://example.com:65536/", "http://example.com:-1/"}) {
        SCOPED_TRACE(url);
        Events events;
        t->start_exchange(get(url), events.sink());
        EXPECT_EQ(failure_of(events.until_end()), HttpError::bad_url(url));
    }
}

TEST_F(TransportTest, CapitalSchemeAndPlusPortAreAccepted) {
    lb::LoopbackServer server({.tls = lb::TlsMode::valid});
    server.on("/", lb::reply(200, "ok"));
    auto t = transport();
    // The scheme is matched without regard to case, and the port may carry a plus sign. The URL
    // has no path, so the server must receive a slash before the query.
    auto const events = run(*t, get("HTTPS://127.0.0.1:+" + std::to_string(server.port()) + "?q"));
    EXPECT_EQ(body_of(events), "ok");
    EXPECT_EQ(server.requests().at(0).target, "/?q");
}

TEST_F(TransportTest, FailuresMapOntoHttpErrors) {
    // A server that never answers runs into the 300 millisecond limit, and a connection reset
    // before the head counts as a connect error. The code in the text of a tls error tells the
    // certificate problems apart.
    struct Case {
        char const* name;
        lb::ServerOptions options;
        lb::Handler handler;
        HttpError expected;
    };
    Case const cases[] = {
        {"stall", {}, lb::stall_before_head(), HttpError::timeout()},
        {"reset", {}, lb::reset_after(""), HttpError::connect()},
        {"expired", {.tls = lb::TlsMode::expired}, lb::reply(200, ""), HttpError::tls("winhttp secure failure 12037")},
        {"wrong host", {.tls = lb::TlsMode::wrong_host}, lb::reply(200, ""),
         HttpError::tls("winhttp secure failure 12038")},
        {"untrusted", {.tls = lb::TlsMode::untrusted}, lb::reply(200, ""),
         HttpError::tls("winhttp secure failure 12045")},
    };
    auto t = transport();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        lb::LoopbackServer server(c.options);
        server.on("/", c.handler);
        EXPECT_EQ(failure_of(run(*t, get(server.url("/"), Duration::from_millis(300)))), c.expected);
    }
    std::uint16_t port = 0;
    {
        // A server is started only to obtain a port and is destroyed again, so nothing should be
        // listening there when the request is made.
        lb::LoopbackServer gone;
        port = gone.port();
    }
    EXPECT_EQ(failure_of(run(*t, get("http://127.0.0.1:" + std::to_string(port) + "/"))), HttpError::connect());
}

TEST_F(TransportTest, ErrorCodesMapAsTheTableSays) {
    // Codes without a kind of their own become io errors that carry the number. The last row is
    // the largest 32-bit value and must be printed unsigned, not as -1.
    struct Case {
        std::uint32_t code;
        HttpError expected;
    };
    Case const cases[] = {
        {12002, HttpError::timeout()},
        {12005, HttpError::bad_url("winhttp 12005")},
        {12006, HttpError::bad_url("winhttp 12006")},
        {12007, HttpError::dns()},
        {12017, HttpError::cancelled()},
        {12029, HttpError::connect()},
        {12030, HttpError::connect()},
        {12044, HttpError::tls("winhttp secure failure 12044")},
        {12175, HttpError::tls("winhttp secure failure 12175")},
        {13007, HttpError::io("winhttp error 13007")},
        {4294967295u, HttpError::io("winhttp error 4294967295")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(map_winhttp_error(c.code), c.expected);
    }
}

TEST_F(TransportTest, TimeoutsBecomeMilliseconds) {
    // Zero is raised to 1, because WinHTTP takes a timeout of 0 to mean no limit. Fractions are
    // cut off, so 1.5 milliseconds also gives 1.
    EXPECT_EQ(timeout_millis(Duration{0, 0}), 1u);
    EXPECT_EQ(timeout_millis(Duration{0, 1'500'000}), 1u);
    // Three million seconds are 3000000000 milliseconds, more than a signed 32-bit value holds, so
    // the result is capped at 2147483647. The next case would overflow even 64 bits if multiplied
    // by 1000 without a check.
    EXPECT_EQ(timeout_millis(Duration{3'000'000, 0}), 2'147'483'647u);
    EXPECT_EQ(timeout_millis(Duration{UINT64_MAX, 999'999'999}), 2'147'483'647u);
    EXPECT_EQ(timeout_millis(Duration{30, 0}), 30'000u);
}

TEST_F(TransportTest, HeaderBlockIsOneLinePerPair) {
    // The last line ends in CRLF like the others, and a colon inside a value is left as it is. An
    // empty list gives an empty string, not a lone line break.
    EXPECT_EQ(format_header_block({{"A", "1"}, {"B", "x: y"}}), "A: 1\r\nB: x: y\r\n");
    EXPECT_EQ(format_header_block({}), "");
}

TEST_F(TransportTest, MissingServiceMakesEveryExchangeUnsupported) {
    WinHttpEnvironment environment;
    // Without the API, opening still yields a transport. It reports default capabilities, and the
    // failure reaches the caller only through the events of an exchange.
    environment.api.reset();
    auto t = open_winhttp_transport({}, environment);
    EXPECT_EQ(t->capabilities(), TransportCapabilities{});
    Events events;
    t->start_exchange(get("http://127.0.0.1:1/"), events.sink());
    EXPECT_EQ(failure_of(events.until_end()), HttpError::unsupported());
}

TEST_F(TransportTest, CapabilitiesOfTheService) {
    auto const caps = transport()->capabilities();
    // Compared byte by byte, so the positions matter. Byte 3 is set here; the redirect tests show
    // that the client does not follow redirects when it is cleared.
    std::array<std::uint8_t, 15> const expected = {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    EXPECT_EQ(caps.bytes, expected);
}

// --- Client identity ---------------------------------------------------------------------

ClientIdentity identity(Bytes pkcs12, std::string password) {
    // The struct takes the password first and the data second, the reverse of this function's
    // parameters.
    return ClientIdentity{std::move(password), std::make_shared<Bytes const>(std::move(pkcs12))};
}

Bytes bytes_of(std::vector<std::byte> const& b) {
    Bytes out(b.size());
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

TEST_F(TransportTest, IdentityIsPresentedToAServerThatRequiresOne) {
    auto const& pki = lb::TestPki::get();
    lb::LoopbackServer server({.tls = lb::TlsMode::valid, .require_client_certificate = true});
    server.on("/", lb::reply(200, "welcome"));
    TransportParameters parameters;
    // The server demands a certificate in the TLS handshake and records its subject, so the check
    // below proves which identity was presented, not merely that the request passed.
    parameters.identity = identity(bytes_of(pki.client_p12), pki.client_p12_password);
    auto t = transport(parameters);
    EXPECT_EQ(body_of(run(*t, get(server.url("/")))), "welcome");
    EXPECT_EQ(server.requests().at(0).client_subject, "/CN=zezi test client");
}

TEST_F(TransportTest, WithoutIdentityARequiringServerRefuses) {
    lb::LoopbackServer server({.tls = lb::TlsMode::valid, .require_client_certificate = true});
    server.on("/", lb::reply(200, ""));
    auto t = transport();
    // The refusal surfaces as a tls error with its own code, not as an HTTP response.
    EXPECT_EQ(failure_of(run(*t, get(server.url("/")))), HttpError::tls("winhttp secure failure 12044"));
}

TEST_F(TransportTest, IdentityFailuresFailEveryExchange) {
    auto const& pki = lb::TestPki::get();
    struct Case {
        char const* name;
        ClientIdentity identity;
        HttpError expected;
    };
    // The number in parentheses separates the two causes: 2 for a container that the password does
    // not open, 1 for data that is no PKCS#12 container at all.
    Case const cases[] = {
        {"wrong password", identity(bytes_of(pki.client_p12), "wrong"),
         HttpError::tls("the client identity could not be read (2)")},
        {"not PKCS#12", identity(Bytes{1, 2, 3}, ""), HttpError::tls("the client identity could not be read (1)")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TransportParameters parameters;
        parameters.identity = c.identity;
        auto t = transport(parameters);
        Events events;
        // Opening the transport succeeds even with a bad identity, and the error appears per
        // exchange. It is the identity error and not a connect error, so the identity is checked
        // before any connection failure is reported.
        t->start_exchange(get("http://127.0.0.1:1/"), events.sink());
        EXPECT_EQ(failure_of(events.until_end()), c.expected);
    }
}

TEST_F(TransportTest, KeylessIdentityImportsItsFirstCertificate) {
    auto const& pki = lb::TestPki::get();
    // A container without a private key must still load. The outer dereference opens the expected
    // value, the inner one the certificate object it holds.
    auto const loaded = load_client_certificate(*crypt_api(), identity(bytes_of(pki.client_p12_without_key),
                                                                       pki.client_p12_password));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(zezi_platform::http::identity_subject(*(*loaded)->context), "/CN=zezi test client");
}

// --- The whole client on the system transport --------------------------------------------

struct Result {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::expected<HttpResponse, HttpError>> value;

    // Waits at most 10 seconds. If no result arrives, the test is marked as failed and an io error
    // is returned in place of the missing value, so the caller can go on without reading an empty
    // optional.
    std::expected<HttpResponse, HttpError> wait() {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return value.has_value(); }));
        return value.value_or(std::unexpected(HttpError::io("no result")));
    }
};

TEST_F(TransportTest, ClientFollowsRedirectsOverTheSystemTransport) {
    lb::LoopbackServer server;
    server.on("/old", lb::reply(302, "", {{"Location", "/new"}}));
    server.on("/new", lb::reply(200, "moved here", {{"Content-Type", "text/plain"}}));
    ClientConfig config = default_config();
    config.transport = transport();
    auto client = new_client(std::move(config));
    // Declared before the request is sent because the completion below writes into it by
    // reference, and it must exist until that has happened.
    Result result;
    auto handle = send(client, HttpRequest(HttpMethod::Get, server.url("/old")),
                       collect_body([&](std::expected<HttpResponse, HttpError> r) {
                           std::lock_guard lock(result.mutex);
                           result.value = std::move(r);
                           result.cv.notify_all();
                       }));
    auto const response = result.wait();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "moved here");
    // The response carries the URL of the last exchange, not the one the caller asked for, and the
    // server must have seen both requests.
    EXPECT_EQ(response->url, server.url("/new"));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/new");
}

} // namespace
} // namespace zezi_http::test
