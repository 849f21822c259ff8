// Requests against the loopback server: order of notifications, what reaches the
// wire, time-outs and failures.

#include "harness.hpp"

namespace zezi_platform::http::test {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Walks through a whole exchange one step at a time, waiting for each notification before starting
// the next operation.
TEST_F(ServiceTest, RequestWithBodyNotifiesInOrder) {
    LoopbackServer server;
    server.on("/upload", testing::echo_request());
    const std::string body(100000, 'x');
    const Handle request = open(server, "POST", "/upload?a=1");
    // The body size given here becomes the Content-Length checked below, and 7 is the context
    // value that comes back with the head_ready event.
    ASSERT_TRUE(service.send_request(request, body.size(), 7));
    EXPECT_EQ(recorder.next(request).status, Status::request_sent);
    // The 100000 bytes go out as 65536 and then 34464, and each write gets its own write_done.
    // Together they must add up to the announced length.
    ASSERT_TRUE(service.write_body(request, as_bytes(std::string_view(body).substr(0, 65536))));
    EXPECT_EQ(recorder.next(request).status, Status::write_done);
    ASSERT_TRUE(service.write_body(request, as_bytes(std::string_view(body).substr(65536))));
    EXPECT_EQ(recorder.next(request).status, Status::write_done);
    ASSERT_TRUE(service.receive_response(request));
    const Event head = recorder.next(request);
    EXPECT_EQ(head.status, Status::head_ready);
    EXPECT_EQ(head.context, 7u);
    EXPECT_EQ(service.query_status(request).value(), 200u);
    EXPECT_TRUE(service.query_raw_head(request).value().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(service.query_option(request, Option::protocol_used).value(), 0u);
    const auto echoed = read_all(request);
    ASSERT_TRUE(echoed);
    // The handler was registered for "/upload" without the query, yet the request line must still
    // carry "?a=1".
    EXPECT_TRUE(echoed->starts_with("POST /upload?a=1 HTTP/1.1\r\n"));
    close_request(request);

    const auto received = server.requests().at(0);
    EXPECT_EQ(received.body, body);
    EXPECT_EQ(received.header("Content-Length"), "100000");
    // The test adds no headers itself, so this agent comes from the fixture's setup. The checks
    // that follow make sure that the service does not slip in headers the caller never asked for.
    EXPECT_EQ(received.header("User-Agent"), "zezi-test-agent");
    EXPECT_FALSE(received.header("Expect"));
    EXPECT_FALSE(received.header("Accept"));
    EXPECT_FALSE(received.header("Accept-Encoding"));
    EXPECT_FALSE(received.header("Cookie"));
}

// Headers from the caller reach the wire unchanged, and a User-Agent given here takes the place of
// the default one.
TEST_F(ServiceTest, CallerHeadersAreSentAsGiven) {
    LoopbackServer server;
    server.on("/", testing::echo_request());
    const Handle request = open(server, "GET", "/");
    ASSERT_TRUE(service.add_headers(request, "Accept: text/html\r\nUser-Agent: mine\r\nX-Empty:\r\n"));
    ASSERT_EQ(fetch_head(request).value(), 200u);
    ASSERT_TRUE(read_all(request));
    close_request(request);
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.header("Accept"), "text/html");
    EXPECT_EQ(received.header("User-Agent"), "mine");
    // An empty value must still be sent as a header. Comparing with "" tells it apart from a
    // header that is absent, which the previous test checks as false.
    EXPECT_EQ(received.header("X-Empty"), "");
}

// A block with no colon, an empty name, a space in the name or a transfer coding of gzip is
// refused by add_headers itself, before anything is sent. "Transfer-Encoding: chunked" is accepted
// in the upload tests below.
TEST_F(ServiceTest, BadHeaderBlocksAreRefused) {
    LoopbackServer server;
    const Handle request = open(server, "GET", "/");
    for (std::string_view block : {"NoColon\r\n", ": value\r\n", "Bad Name: v\r\n", "Transfer-Encoding: gzip\r\n"}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(service.add_headers(request, block).error(), ErrorCode::invalid_argument);
    }
    close_request(request);
}

// The server sends a 103 head ahead of the real response. The caller must see only the final one,
// both as the status and in the raw head.
TEST_F(ServiceTest, InterimHeadsAreHidden) {
    LoopbackServer server;
    server.on("/", [](const ReceivedRequest&, Connection& c) {
        c.write("HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n");
        c.respond(200, "done");
    });
    const Handle request = open(server, "GET", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    const auto head = service.query_raw_head(request).value();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(head.find("103"), std::string::npos);
    EXPECT_EQ(read_all(request).value(), "done");
    close_request(request);
}

TEST_F(ServiceTest, BodiesAreNotDecompressed) {
    LoopbackServer server;
    // The explicit length of 23 is required because the data contains zero bytes; without it the
    // string would stop at the first of them. The body must come back byte for byte even though
    // Content-Encoding is set.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x4c\x4a\x06\x00\xc2\x41\x24\x35\x03\x00\x00\x00",
                           23);
    server.on("/", testing::reply(200, gzip, {{"Content-Encoding", "gzip"}}));
    const Handle request = open(server, "GET", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).value(), gzip);
    close_request(request);
}

TEST_F(ServiceTest, ChunkedResponseArrivesDecodedAndWhole) {
    LoopbackServer server;
    // The expected body is the plain concatenation, 4 + 4 + 70000 bytes, with no chunk sizes or
    // CRLFs left in it.
    server.on("/", testing::reply_chunked({"one ", "two ", std::string(70000, 'z')}));
    const Handle request = open(server, "GET", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).value(), "one two " + std::string(70000, 'z'));
    close_request(request);
}

// When the caller announces chunked encoding, it also writes the framing, and the service passes
// this on without wrapping it again. A second layer would leave sizes and CRLFs in the body that
// the server decodes.
TEST_F(ServiceTest, ChunkedUploadHasOneFramingLayer) {
    LoopbackServer server;
    server.on("/", testing::reply(201, ""));
    const Handle request = open(server, "PUT", "/");
    ASSERT_TRUE(service.add_headers(request, "Transfer-Encoding: chunked\r\n"));
    // The total is passed as 0 because a chunked body announces no length.
    ASSERT_TRUE(service.send_request(request, 0, 7));
    EXPECT_EQ(recorder.next(request).status, Status::request_sent);
    // Sizes are hexadecimal, so "A" covers the ten bytes of ", chunked!". The zero-size chunk is
    // written by the caller too and ends the body.
    for (std::string_view piece : {"5\r\nhello\r\n", "A\r\n, chunked!\r\n", "0\r\n\r\n"}) {
        SCOPED_TRACE(piece);
        ASSERT_TRUE(service.write_body(request, as_bytes(piece)));
        EXPECT_EQ(recorder.next(request).status, Status::write_done);
    }
    ASSERT_TRUE(service.receive_response(request));
    EXPECT_EQ(recorder.next(request).status, Status::head_ready);
    EXPECT_EQ(service.query_status(request).value(), 201u);
    close_request(request);
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.method, "PUT");
    EXPECT_TRUE(received.chunked);
    EXPECT_EQ(received.header_count("Transfer-Encoding"), 1);
    EXPECT_EQ(received.body, "hello, chunked!");
}

// Bad framing is reported through a notification: write_body still returns success, and
// request_failed follows with the operation and code. Here a chunk of size 5 carries the 11 bytes
// of "hello world".
TEST_F(ServiceTest, BrokenChunkFramingFailsTheWrite) {
    LoopbackServer server;
    server.on("/", testing::reply(200, ""));
    const Handle request = open(server, "POST", "/");
    ASSERT_TRUE(service.add_headers(request, "Transfer-Encoding: chunked\r\n"));
    ASSERT_TRUE(service.send_request(request, 0, 7));
    EXPECT_EQ(recorder.next(request).status, Status::request_sent);
    ASSERT_TRUE(service.write_body(request, as_bytes("5\r\nhello world\r\n")));
    const Event e = recorder.next(request);
    ASSERT_EQ(e.status, Status::request_failed);
    EXPECT_EQ(e.failure().operation, Operation::write_body);
    EXPECT_EQ(e.failure().code, ErrorCode::bad_framing);
    close_request(request);
    // The full list shows that the failed write produced no write_done and that handle_closing is
    // the last event. The request has to be closed first for that event to be in the list.
    EXPECT_EQ(recorder.statuses(request),
              (std::vector{Status::request_sent, Status::request_failed, Status::handle_closing}));
}

// A POST without a body must still say so with "Content-Length: 0". The 204 response has no body
// either, so reading ends at once with an empty string.
TEST_F(ServiceTest, EmptyPostAnnouncesLengthZero) {
    LoopbackServer server;
    server.on("/", testing::reply(204, ""));
    const Handle request = open(server, "POST", "/");
    ASSERT_EQ(fetch_head(request).value(), 204u);
    EXPECT_EQ(read_all(request).value(), "");
    close_request(request);
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(ServiceTest, HeadRequestEndsAfterTheHead) {
    LoopbackServer server;
    // A response to HEAD may state a length but carries no body. The read must end with an empty
    // string, not wait for the 1234 bytes.
    server.on("/", [](const ReceivedRequest&, Connection& c) { c.send_head(200, {{"Content-Length", "1234"}}); });
    const Handle request = open(server, "HEAD", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).value(), "");
    close_request(request);
}

// Each round reads the body to its end and closes the request before the next one opens, which
// leaves the connection free for reuse. Two requests must therefore show up as one accepted
// connection.
TEST_F(ServiceTest, KeepAliveReusesTheConnection) {
    LoopbackServer server;
    server.on("/", testing::reply(200, "same"));
    for (int i = 0; i < 2; ++i) {
        const Handle request = open(server, "GET", "/");
        ASSERT_EQ(fetch_head(request).value(), 200u);
        EXPECT_EQ(read_all(request).value(), "same");
        close_request(request);
    }
    EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(ServiceTest, LargeBodyArrivesWholeThroughPacedReads) {
    // The connection pauses while the reader is behind and resumes as it reads.
    LoopbackServer server;
    const std::string body(1'000'000, 'b');
    server.on("/", testing::reply(200, body));
    const Handle request = open(server, "GET", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    const auto got = read_all(request);
    // Stops the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, body);
    close_request(request);
}

// The limit of 100000 applies to a body of 500000 bytes. The head still arrives with status 200,
// and the error appears only while reading the body.
TEST_F(ServiceTest, BodyLimitEndsALargerBody) {
    LoopbackServer server;
    server.on("/", testing::reply(200, std::string(500000, 'L')));
    const Handle request = open(server, "GET", "/");
    ASSERT_TRUE(service.set_option(request, Option::max_body_bytes, 100000));
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).error(), ErrorCode::body_too_large);
    close_request(request);
}

// The request itself goes out in full, so the 300 ms limit has to expire in the receive step, and
// the failure must name receive_response as its operation.
TEST_F(ServiceTest, StallBeforeTheHeadTimesOut) {
    LoopbackServer server;
    server.on("/", testing::stall_before_head());
    const Handle request = open(server, "GET", "/");
    set_timeouts(request, 300);
    ASSERT_TRUE(service.send_request(request, 0, 7));
    EXPECT_EQ(recorder.next(request).status, Status::request_sent);
    ASSERT_TRUE(service.receive_response(request));
    const Event e = recorder.next(request);
    ASSERT_EQ(e.status, Status::request_failed);
    EXPECT_EQ(e.failure().operation, Operation::receive_response);
    EXPECT_EQ(e.failure().code, ErrorCode::timeout);
    close_request(request);
}

// A time-out in the body must not lose what came before it. The first read delivers the 10 bytes
// of "first part", and only the second, which finds nothing more, fails as read_body.
TEST_F(ServiceTest, StallMidBodyTimesOut) {
    LoopbackServer server;
    server.on("/", testing::stall_mid_body(1000, "first part"));
    const Handle request = open(server, "GET", "/");
    set_timeouts(request, 300);
    ASSERT_EQ(fetch_head(request).value(), 200u);
    ASSERT_TRUE(service.read_body(request, buffer));
    Event e = recorder.next(request);
    ASSERT_EQ(e.status, Status::read_done);
    EXPECT_EQ(e.bytes(), 10u);
    // Started only after read_done, because both reads use the same buffer.
    ASSERT_TRUE(service.read_body(request, buffer));
    e = recorder.next(request);
    ASSERT_EQ(e.status, Status::request_failed);
    EXPECT_EQ(e.failure().operation, Operation::read_body);
    EXPECT_EQ(e.failure().code, ErrorCode::timeout);
    close_request(request);
}

// Data keeps coming, but the deadline bounds the transfer as a whole, so steady progress must not
// extend it. The 400 ms leave room for about 20 pauses of 20 ms.
TEST_F(ServiceTest, TrickleIsCutByTheTransferDeadline) {
    LoopbackServer server;
    server.on("/", [](const ReceivedRequest&, Connection& c) {
        c.send_head(200, {{"Content-Length", "1000"}});
        c.trickle(std::string(1000, 't'), std::chrono::milliseconds(20));
    });
    const Handle request = open(server, "GET", "/");
    // Set before fetch_head sends the request, so that the limit is in place when the exchange
    // begins.
    ASSERT_TRUE(service.set_option(request, Option::transfer_deadline_ms, 400));
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).error(), ErrorCode::timeout);
    close_request(request);
}

// Closes the request while receive_response is still waiting. The pending operation must end
// without head_ready or request_failed, which leaves handle_closing as the only further event, and
// from then on the handle is invalid.
TEST_F(ServiceTest, ClosingDropsPendingOperations) {
    LoopbackServer server;
    server.on("/", testing::stall_before_head());
    const Handle request = open(server, "GET", "/");
    ASSERT_TRUE(service.send_request(request, 0, 7));
    EXPECT_EQ(recorder.next(request).status, Status::request_sent);
    ASSERT_TRUE(service.receive_response(request));
    close_request(request);
    EXPECT_EQ(recorder.statuses(request), (std::vector{Status::request_sent, Status::handle_closing}));
    EXPECT_EQ(service.send_request(request, 0, 7).error(), ErrorCode::invalid_handle);
}

// One row of the table below: how the server is set up, what it does with the request, and the
// error that fetch_head must return.
struct FailureCase {
    const char* name;
    testing::ServerOptions options;
    testing::Handler handler;
    ErrorCode expected;
};

TEST_F(ServiceTest, FailuresMapToTheirCodes) {
    // The first three rows break the connection before a complete head has arrived. In the
    // certificate rows the handler would answer 200, so a certificate accepted by mistake shows up
    // as a success where an error is expected.
    const std::vector<FailureCase> cases = {
        {"reset", {}, testing::reset_after(""), ErrorCode::connection_lost},
        {"reset after part of the head", {}, testing::reset_after("HTTP/1.1 200 OK\r\nContent-"),
         ErrorCode::connection_lost},
        {"closed unanswered", {}, [](const ReceivedRequest&, Connection& c) { c.close(); },
         ErrorCode::connection_lost},
        {"untrusted certificate", {.tls = testing::TlsMode::untrusted}, testing::reply(200, ""),
         ErrorCode::cert_issuer},
        {"host name mismatch", {.tls = testing::TlsMode::wrong_host}, testing::reply(200, ""),
         ErrorCode::cert_host},
        {"expired certificate", {.tls = testing::TlsMode::expired}, testing::reply(200, ""),
         ErrorCode::cert_date},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, because the TLS mode is fixed at construction.
        LoopbackServer server(c.options);
        server.on("/", c.handler);
        // The request's security follows from the server's TLS mode, so a row states it only once.
        const Handle request =
            open(server, "GET", "/", c.options.tls == testing::TlsMode::none ? Security::plain : Security::tls);
        EXPECT_EQ(fetch_head(request).error(), c.expected);
        close_request(request);
    }
}

TEST_F(ServiceTest, RefusedConnectionMapsToCannotConnect) {
    std::uint16_t port = 0;
    {
        // Borrows a port that was really assigned, then lets the server go out of scope so that
        // nothing listens there any more.
        LoopbackServer gone;
        port = gone.port();
    }
    // Connects by hand since open() takes a server object. Both calls yield a handle although
    // nobody is listening; the refusal surfaces only in fetch_head.
    const Handle connection = service.connect(session, "127.0.0.1", port).value();
    const Handle request = service.open_request(connection, "GET", "/", Security::plain).value();
    ASSERT_TRUE(service.set_option(request, Option::context, 7));
    EXPECT_EQ(fetch_head(request).error(), ErrorCode::cannot_connect);
    close_request(request);
}

// Sends 5 of the announced 100 bytes and then closes. The read must fail with connection_lost and
// not pass off "short" as a complete body.
TEST_F(ServiceTest, ShortBodyMapsToConnectionLost) {
    LoopbackServer server;
    server.on("/", [](const ReceivedRequest&, Connection& c) {
        c.send_head(200, {{"Content-Length", "100"}});
        c.write("short");
        c.close();
    });
    const Handle request = open(server, "GET", "/");
    ASSERT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(read_all(request).error(), ErrorCode::connection_lost);
    close_request(request);
}

TEST_F(ServiceTest, TrustedServerAnswersOverTls) {
    LoopbackServer server({.tls = testing::TlsMode::valid});
    server.on("/", testing::reply(200, "secure"));
    for (std::string_view host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const Handle request = open(server, "GET", "/", Security::tls, host);
        ASSERT_EQ(fetch_head(request).value(), 200u);
        EXPECT_EQ(read_all(request).value(), "secure");
        close_request(request);
    }
}

// These errors come straight from the return value, with no notification to wait for and no server
// running.
TEST_F(ServiceTest, InvalidArgumentsAreRefusedAtOnce) {
    EXPECT_EQ(service.connect(session, "a/b", 80).error(), ErrorCode::bad_url);
    EXPECT_EQ(service.connect(session, "", 80).error(), ErrorCode::bad_url);
    EXPECT_EQ(service.connect(999999, "host", 80).error(), ErrorCode::invalid_handle);
    // A good connection handle, so that the refusals below are due to the path or method alone.
    const Handle connection = service.connect(session, "127.0.0.1", 80).value();
    EXPECT_EQ(service.open_request(connection, "GET", "no-slash", Security::plain).error(),
              ErrorCode::invalid_argument);
    EXPECT_EQ(service.open_request(connection, "GET", "/a b", Security::plain).error(), ErrorCode::invalid_argument);
    EXPECT_EQ(service.open_request(connection, "G T", "/", Security::plain).error(), ErrorCode::invalid_argument);
    // The session handle is valid but of the wrong kind, and counts as invalid_handle just like
    // the unknown number above.
    EXPECT_EQ(service.open_request(session, "GET", "/", Security::plain).error(), ErrorCode::invalid_handle);
}

}  // namespace
}  // namespace zezi_platform::http::test
