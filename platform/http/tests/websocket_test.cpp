// WebSocket connections against the loopback server's WebSocket peer.

#include "harness.hpp"

#include "ws_frame.hpp"

namespace zezi_platform::http::test {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Filled by `receive`: `piece_types` gets one entry for each completed receive, and `type` is that
// of the last piece, which tells what the whole message was.
struct Received {
    std::string bytes;
    WsBufferType type = WsBufferType::close;
    int pieces = 0;
    std::vector<WsBufferType> piece_types;
};

class WebSocketTest : public ServiceTest {
protected:
    // Upgrades a request for `path`; the head's status, or the failure.
    Handle start_upgrade(LoopbackServer& server, std::string_view protocols, Security security = Security::plain) {
        const Handle request = open(server, "GET", "/ws", security);
        // Must be set before `fetch_head` sends the request, since it changes what is sent.
        EXPECT_TRUE(service.set_option(request, Option::websocket_upgrade, 0));
        if (!protocols.empty()) {
            EXPECT_TRUE(service.add_headers(request, "Sec-WebSocket-Protocol: " + std::string(protocols) + "\r\n"));
        }
        // 101 means the server agreed to switch protocols. On a failed request `value()` throws
        // and ends the test.
        EXPECT_EQ(fetch_head(request).value(), 101u);
        return request;
    }

    Handle upgrade(LoopbackServer& server, std::string_view protocols = "", Security security = Security::plain) {
        const Handle request = start_upgrade(server, protocols, security);
        // The socket gets context 9 where the request had 7, so `send` can tell that a
        // notification carries the socket's own context.
        const auto socket = service.complete_upgrade(request, 9);
        EXPECT_TRUE(socket);
        close_request(request);  // the connection now belongs to the socket
        // Handle 0 stands for a failed upgrade, which the check above has already reported.
        return socket.value_or(0);
    }

    // Returns only once the write is reported done, so the caller's text has to live no longer
    // than this call.
    void send(Handle socket, WsBufferType type, std::string_view text) {
        ASSERT_TRUE(service.ws_send(socket, type, as_bytes(text)));
        const Event e = recorder.next(socket);
        EXPECT_EQ(e.status, Status::write_done);
        EXPECT_EQ(e.context, 9u);
    }

    // One whole message (or the peer's close), with the pieces it came in.
    Received receive(Handle socket, std::size_t buffer_size = 65536) {
        Received got;
        // The buffer size caps each piece, so a small one splits a message even when the peer sent
        // it whole.
        std::vector<std::byte> buffer(buffer_size);
        while (true) {
            EXPECT_TRUE(service.ws_receive(socket, buffer));
            const Event e = recorder.next(socket);
            // Stops on anything but a finished read, since asking again after a failure could loop
            // without end.
            if (e.status != Status::read_done) {
                ADD_FAILURE() << "receive ended with status " << static_cast<unsigned>(e.status);
                return got;
            }
            got.bytes.append(reinterpret_cast<const char*>(buffer.data()), e.bytes());
            ++got.pieces;
            got.piece_types.push_back(e.ws_type());
            got.type = e.ws_type();
            // A fragment type means more of the same message follows. The two message types and
            // `close` end the loop.
            if (got.type != WsBufferType::binary_fragment && got.type != WsBufferType::utf8_fragment)
                return got;
        }
    }

    void close_socket(Handle socket) {
        ASSERT_TRUE(service.close(socket));
        // Also shows that the test left no other notification of this socket untaken.
        EXPECT_EQ(recorder.next(socket).status, Status::handle_closing);
    }
};

TEST_F(WebSocketTest, HandshakeChoosesAnOfferedSubprotocol) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo("superchat"));
    // The steps are taken singly instead of through `upgrade`, because the raw head has to be read
    // while the request is still open.
    const Handle request = start_upgrade(server, "chat, superchat");
    const auto head = service.query_raw_head(request).value();
    // The line end is part of the search, so a longer protocol name starting with `superchat`
    // would not match.
    EXPECT_NE(head.find("Sec-WebSocket-Protocol: superchat\r\n"), std::string::npos);
    const Handle socket = service.complete_upgrade(request, 9).value();
    close_request(request);
    send(socket, WsBufferType::utf8_message, "ping?");
    const Received echo = receive(socket);
    EXPECT_EQ(echo.bytes, "ping?");
    EXPECT_EQ(echo.type, WsBufferType::utf8_message);
    close_socket(socket);

    const auto upgrade = server.requests().at(0);
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.header("Upgrade"), "websocket");
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Version"), "13");
    // The server sees the whole offer in the order given, not just the protocol it picked.
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Protocol"), "chat, superchat");
    EXPECT_EQ(upgrade.header("User-Agent"), "zezi-test-agent");
}

TEST_F(WebSocketTest, UnofferedSubprotocolFailsTheUpgrade) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo("other"));
    // The head still arrives as 101. The mismatch comes out in `complete_upgrade`, and the request
    // remains to be closed.
    const Handle request = start_upgrade(server, "chat");
    EXPECT_EQ(service.complete_upgrade(request, 9).error(), ErrorCode::websocket_protocol);
    close_request(request);
}

TEST_F(WebSocketTest, PlainAnswerToAnUpgradeCannotBeCompleted) {
    LoopbackServer server;
    server.on("/ws", testing::reply(200, "no"));
    // `start_upgrade` cannot be used, as it expects 101. An ordinary answer is no failure for
    // `fetch_head`, which returns its 200; only completing the upgrade is refused.
    const Handle request = open(server, "GET", "/ws");
    ASSERT_TRUE(service.set_option(request, Option::websocket_upgrade, 0));
    EXPECT_EQ(fetch_head(request).value(), 200u);
    EXPECT_EQ(service.complete_upgrade(request, 9).error(), ErrorCode::bad_server_reply);
    close_request(request);
}

TEST_F(WebSocketTest, FragmentedMessagesArriveInPieces) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo(std::nullopt, 4));
    const Handle socket = upgrade(server);
    // The text is 17 bytes long. Cut every four bytes it gives 4, 4, 4, 4 and 1, which leaves two
    // bytes of the final three-byte character in one piece and the last byte in the next. Pieces
    // must therefore be joined before they are read as UTF-8.
    const std::string text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93";  // UTF-8, split mid-character
    send(socket, WsBufferType::utf8_message, text);
    const Received got = receive(socket);
    EXPECT_EQ(got.bytes, text);
    EXPECT_EQ(got.type, WsBufferType::utf8_message);
    EXPECT_GE(got.pieces, 2);
    // Checks all pieces but the last. Writing `i + 1 < size` avoids the wrap-around that `size -
    // 1` would have on an empty list.
    for (std::size_t i = 0; i + 1 < got.piece_types.size(); ++i)
        EXPECT_EQ(got.piece_types[i], WsBufferType::utf8_fragment);

    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const std::string binary("\x00\x01\x02\xFF\xFE", 5);
    send(socket, WsBufferType::binary_message, binary);
    const Received bin = receive(socket);
    EXPECT_EQ(bin.bytes, binary);
    EXPECT_EQ(bin.type, WsBufferType::binary_message);
    close_socket(socket);
}

TEST_F(WebSocketTest, LargeMessagesFillSeveralReceives) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo());
    const Handle socket = upgrade(server);
    const std::string big(200000, 'm');
    send(socket, WsBufferType::binary_message, big);
    const Received got = receive(socket, 65536);
    EXPECT_EQ(got.bytes, big);
    EXPECT_EQ(got.type, WsBufferType::binary_message);
    // Three full buffers hold 3 × 65536 = 196608 bytes, which leaves 3392 of the 200000 for a
    // fourth receive. Smaller pieces are allowed, hence no exact count.
    EXPECT_GE(got.pieces, 4);
    close_socket(socket);
}

TEST_F(WebSocketTest, OurCloseIsAnsweredWithTheSameCode) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo());
    const Handle socket = upgrade(server);
    ASSERT_TRUE(service.ws_close(socket, 4000, "done here"));
    // The close status is read only after this notification, when the closing exchange is over.
    EXPECT_EQ(recorder.next(socket).status, Status::ws_close_done);
    const CloseStatus status = service.ws_close_status(socket).value();
    EXPECT_EQ(status.code, 4000);
    EXPECT_EQ(status.reason, "done here");
    close_socket(socket);
}

TEST_F(WebSocketTest, CloseEndsAWaitingReceive) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo());
    const Handle socket = upgrade(server);
    // Nothing has been sent to echo, so this receive is still waiting when the close starts.
    ASSERT_TRUE(service.ws_receive(socket, buffer));
    ASSERT_TRUE(service.ws_close(socket, 1000, ""));
    // The order matters: the waiting receive is reported as cancelled first, and the close is
    // reported done after it.
    const Event cancelled = recorder.next(socket);
    ASSERT_EQ(cancelled.status, Status::request_failed);
    EXPECT_EQ(cancelled.failure().operation, Operation::ws_receive);
    EXPECT_EQ(cancelled.failure().code, ErrorCode::cancelled);
    EXPECT_EQ(recorder.next(socket).status, Status::ws_close_done);
    EXPECT_EQ(service.ws_close_status(socket).value().code, 1000);
    close_socket(socket);
}

TEST_F(WebSocketTest, PeerCloseIsReceivedWithItsCode) {
    LoopbackServer server;
    server.on("/ws", [](const ReceivedRequest& request, Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        // The ping must not surface as a message: the client's first receive has to return the
        // close that follows it.
        peer->send_ping("are you there");
        peer->send_close(4001, "bye now");
        peer->receive();  // our answer
        c.close();
    });
    const Handle socket = upgrade(server);
    const Received got = receive(socket);
    EXPECT_EQ(got.type, WsBufferType::close);
    // The peer's reason is not delivered as message bytes; it comes from `ws_close_status` along
    // with the code.
    EXPECT_EQ(got.bytes, "");
    const CloseStatus status = service.ws_close_status(socket).value();
    EXPECT_EQ(status.code, 4001);
    EXPECT_EQ(status.reason, "bye now");
    // Closing our side after the peer's close is still accepted and still reports its end.
    ASSERT_TRUE(service.ws_close(socket, 4001, ""));
    EXPECT_EQ(recorder.next(socket).status, Status::ws_close_done);
    close_socket(socket);
}

TEST_F(WebSocketTest, ProtocolViolationsFailTheConnection) {
    struct Case {
        const char* name;
        std::string frame;
    };
    // Lengths are explicit because some frames contain zero bytes. In `\x01x` the escape stops
    // before the `x`, which is no hex digit and becomes a byte of its own.
    const Case cases[] = {
        {"masked frame from the server", std::string("\x81\x81\x01\x02\x03\x04\x60", 7)},
        {"reserved bit", std::string("\xC1\x01x", 3)},
        {"fragmented ping", std::string("\x09\x00", 2)},
        {"continuation without a message", std::string("\x80\x01x", 3)},
        {"unknown opcode", std::string("\x83\x00", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // The handler keeps its own copy of the frame, so it does not depend on the loop's
        // variable.
        server.on("/ws", [frame = c.frame](const ReceivedRequest& request, Connection& conn) {
            auto peer = conn.accept_websocket(request, std::nullopt);
            peer->send_raw(frame);
            // Holds the connection open until this receive returns, so that the client meets the
            // bad frame before any disconnect.
            peer->receive();
            conn.close();
        });
        const Handle socket = upgrade(server);
        ASSERT_TRUE(service.ws_receive(socket, buffer));
        const Event e = recorder.next(socket);
        // Must be an `ASSERT`: `failure()` would throw on a notification of another kind.
        ASSERT_EQ(e.status, Status::request_failed);
        EXPECT_EQ(e.failure().code, ErrorCode::websocket_protocol);
        close_socket(socket);
    }
}

TEST_F(WebSocketTest, WorksOverTls) {
    LoopbackServer server({.tls = testing::TlsMode::valid});
    // The same echo in fragments as over a plain connection, to show that message assembly and
    // closing also work on an encrypted one.
    server.on("/ws", testing::websocket_echo(std::nullopt, 3));
    const Handle socket = upgrade(server, "", Security::tls);
    send(socket, WsBufferType::utf8_message, "secure hello");
    const Received got = receive(socket);
    EXPECT_EQ(got.bytes, "secure hello");
    EXPECT_EQ(got.type, WsBufferType::utf8_message);
    ASSERT_TRUE(service.ws_close(socket, 1000, ""));
    EXPECT_EQ(recorder.next(socket).status, Status::ws_close_done);
    close_socket(socket);
}

TEST_F(WebSocketTest, InvalidCloseCodesAreRefused) {
    LoopbackServer server;
    server.on("/ws", testing::websocket_echo());
    const Handle socket = upgrade(server);
    // 999 and 5000 lie just outside the range 1000 to 4999. The other three are reserved by the
    // WebSocket standard and must not be sent in a close frame.
    for (std::uint16_t code : {999, 1005, 1006, 1015, 5000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(service.ws_close(socket, code, "").error(), ErrorCode::invalid_argument);
    }
    // A control frame carries at most 125 bytes and the code takes two of them, leaving 123 for
    // the reason. 124 is the shortest that no longer fits.
    EXPECT_EQ(service.ws_close(socket, 1000, std::string(124, 'r')).error(), ErrorCode::invalid_argument);
    // Expects `handle_closing` as the socket's next notification, so the refused calls must not
    // have queued any.
    close_socket(socket);
}

TEST(WebSocketFrameTest, AcceptKeyFollowsTheStandardExample) {
    // A fixed answer catches a mistake that two ends sharing the same calculation would agree on.
    EXPECT_EQ(ws::accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFrameTest, HeadersOfEveryLengthClassParse) {
    // The lengths sit on both sides of each change of format: up to 125 the length fits in the
    // second byte, up to 65535 it takes two more bytes, and above that eight more. With the
    // four-byte mask the headers come to 6, 8 and 14 bytes.
    for (std::size_t length : {0, 125, 126, 65535, 65536, 100000}) {
        SCOPED_TRACE(length);
        std::vector<std::byte> frame;
        const std::vector<std::byte> payload(length, std::byte{'a'});
        ws::append_frame(frame, ws::binary, true, payload, {1, 2, 3, 4});
        const auto header = ws::parse_header(frame);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->length, length);
        EXPECT_TRUE(header->masked);
        EXPECT_TRUE(header->fin);
        EXPECT_EQ(header->opcode, ws::binary);
        EXPECT_EQ(header->header_size + length, frame.size());
        // One byte short of a full header, the parser must report none instead of a partial
        // result.
        EXPECT_FALSE(ws::parse_header(std::span(frame).first(header->header_size - 1)));
        // An empty payload has no byte at this index. Otherwise the first byte is masked with the
        // first key byte: 0x61 ^ 0x01 = 0x60.
        if (length > 0) {
            EXPECT_EQ(frame[header->header_size], std::byte{'a'} ^ std::byte{1});
        }
    }
}

}  // namespace
}  // namespace zezi_platform::http::test
