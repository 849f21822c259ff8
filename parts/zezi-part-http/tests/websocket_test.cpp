// WebSocket connections of the system transport against the loopback server.

#include "zezi_part_http/transport_winhttp.hpp"
#include "zezi_part_http/websocket.hpp"

#include <platform_http_testing/loopback_server.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace zezi_http::test {
namespace {

namespace lb = zezi_platform::http::testing;

struct WsEvents {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<WsEvent> events;

    WsSink sink() {
        return [this](WsEvent const& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            cv.notify_all();
        };
    }

    // The event at `index`, waiting (bounded) for it.
    WsEvent at(std::size_t index) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() > index; })) {
            ADD_FAILURE() << "no event " << index;
            return WsEvent{WsEvent::Failed{HttpError::io("no event")}};
        }
        return events[index];
    }

    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// Collects the outcomes of sends in order.
struct Sends {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, std::expected<void, HttpError>>> outcomes;

    OnSent on_sent(int id) {
        return [this, id](std::expected<void, HttpError> outcome) {
            std::lock_guard lock(mutex);
            outcomes.emplace_back(id, std::move(outcome));
            cv.notify_all();
        };
    }
    std::vector<std::pair<int, std::expected<void, HttpError>>> wait(std::size_t n) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return outcomes.size() >= n; }));
        return outcomes;
    }
};

std::string text_of(WsEvent const& e) {
    auto const* message = std::get_if<WsEvent::Message>(&e.value);
    if (!message)
        return "<not a message>";
    if (auto const* text = std::get_if<WsMessage::Text>(&message->message.value))
        return text->text;
    auto const& bytes = std::get<WsMessage::Binary>(message->message.value).bytes;
    return "binary:" + std::string(bytes.begin(), bytes.end());
}

class TransportWebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (char const* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        WinHttpEnvironment environment;
        environment.session_config.trusted_roots_pem = lb::TestPki::get().ca_pem;
        transport = open_winhttp_transport({}, std::move(environment));
    }

    std::shared_ptr<WebSocketConnection> open(lb::LoopbackServer& server, std::vector<std::string> protocols = {}) {
        ExchangeRequest exchange;
        exchange.method = "POST"; // upgrades are always GET
        exchange.url = server.url("/ws");
        exchange.protocols = std::move(protocols);
        exchange.exchange_timeout = Duration::from_secs(10);
        return transport->open_websocket(std::move(exchange), events.sink());
    }

    std::shared_ptr<HttpTransport> transport;
    WsEvents events;
};

TEST_F(TransportWebSocketTest, OpensWithTheChosenSubprotocolAndEchoes) {
    lb::LoopbackServer server;
    server.on("/ws", lb::websocket_echo("superchat"));
    auto ws = open(server, {"chat", "superchat"});
    auto const opened = events.at(0);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Opened>(opened.value));
    EXPECT_EQ(std::get<WsEvent::Opened>(opened.value).subprotocol, "superchat");
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Text{"hello"}}, sends.on_sent(1));
    EXPECT_TRUE(sends.wait(1).at(0).second);
    ws->request_messages(1);
    EXPECT_EQ(text_of(events.at(1)), "hello");
    ws->close(1000, "bye");
    auto const closed = events.at(2);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 1000);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "bye");
    auto const upgrade = server.requests().at(0);
    EXPECT_EQ(upgrade.method, "GET");
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Protocol"), "chat, superchat");
}

TEST_F(TransportWebSocketTest, NoSubprotocolWithoutOffer) {
    lb::LoopbackServer server;
    server.on("/ws", lb::websocket_echo());
    auto ws = open(server);
    EXPECT_EQ(std::get<WsEvent::Opened>(events.at(0).value).subprotocol, std::nullopt);
    EXPECT_FALSE(server.requests().at(0).header("Sec-WebSocket-Protocol"));
    ws->close(1000, "");
    EXPECT_TRUE(std::holds_alternative<WsEvent::Closed>(events.at(1).value));
}

TEST_F(TransportWebSocketTest, FragmentedAndInvalidTextArriveWhole) {
    lb::LoopbackServer server;
    server.on("/ws", lb::websocket_echo(std::nullopt, 3));
    auto ws = open(server);
    events.at(0);
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Text{"fragmented message"}}, sends.on_sent(1));
    ws->send_message(WsMessage{WsMessage::Text{std::string("bad \xFF byte")}}, sends.on_sent(2));
    ws->send_message(WsMessage{WsMessage::Binary{Bytes{'b', 'i', 'n'}}}, sends.on_sent(3));
    auto const outcomes = sends.wait(3);
    ASSERT_EQ(outcomes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].first, i + 1);
        EXPECT_TRUE(outcomes[i].second);
    }
    ws->request_messages(2);
    EXPECT_EQ(text_of(events.at(1)), "fragmented message");
    EXPECT_EQ(text_of(events.at(2)), "bad \xEF\xBF\xBD byte");
    ws->request_messages(1);
    EXPECT_EQ(text_of(events.at(3)), "binary:bin");
    ws->close(1000, "");
    EXPECT_TRUE(std::holds_alternative<WsEvent::Closed>(events.at(4).value));
}

TEST_F(TransportWebSocketTest, PeerCloseIsAnsweredAndSendsAfterItFail) {
    lb::LoopbackServer server;
    std::promise<std::uint16_t> answer;
    server.on("/ws", [&](lb::ReceivedRequest const& request, lb::Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        peer->send_close(1006, "gone");
        auto reply = peer->receive();
        answer.set_value(reply ? reply->close_code : 0);
        c.close();
    });
    auto ws = open(server);
    events.at(0);
    ws->request_messages(1);
    auto const closed = events.at(1);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 1006);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "gone");
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 1000);
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Text{"late"}}, sends.on_sent(1));
    EXPECT_EQ(sends.wait(1).at(0).second, std::unexpected(HttpError::io("the WebSocket is closed")));
    EXPECT_EQ(events.count(), 2u);
}

TEST_F(TransportWebSocketTest, LongCloseReasonIsCutAtACharacter) {
    lb::LoopbackServer server;
    std::promise<std::string> reason;
    server.on("/ws", [&](lb::ReceivedRequest const& request, lb::Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        auto close = peer->receive();
        reason.set_value(close ? close->payload : "");
        peer->send_close(close ? close->close_code : 1000, "");
        c.close();
    });
    auto ws = open(server);
    events.at(0);
    std::string long_reason;
    for (int i = 0; i < 70; ++i)
        long_reason += "\xC3\xA9"; // é, two bytes each
    ws->close(4000, long_reason);
    auto future = reason.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), long_reason.substr(0, 122));
    auto const closed = events.at(1);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 4000);
}

TEST_F(TransportWebSocketTest, PlainAnswerFailsTheUpgrade) {
    lb::LoopbackServer server;
    server.on("/ws", lb::reply(200, "no upgrade here"));
    auto ws = open(server);
    auto const failed = events.at(0);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Failed>(failed.value));
    EXPECT_EQ(std::get<WsEvent::Failed>(failed.value).error, HttpError::io("the server answered 200 to the upgrade"));
}

TEST_F(TransportWebSocketTest, SecureConnectionEchoes) {
    lb::LoopbackServer server({.tls = lb::TlsMode::valid});
    server.on("/ws", lb::websocket_echo());
    auto ws = open(server);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Opened>(events.at(0).value));
    ws->request_messages(1);
    ws->send_message(WsMessage{WsMessage::Text{"over tls"}}, nullptr);
    EXPECT_EQ(text_of(events.at(1)), "over tls");
    ws->close(1000, "");
    EXPECT_TRUE(std::holds_alternative<WsEvent::Closed>(events.at(2).value));
}

TEST_F(TransportWebSocketTest, MessagesSplitAcrossFramesAndReceivesArriveWhole) {
    struct Case {
        char const* name;
        std::size_t fragment;
        WsMessage message;
        std::string expected;
    };
    // Five-byte frames cut every multi-byte character; 150,000 bytes take several receives.
    std::string const text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9D\x84\x9E!";
    std::string big(150'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 253);
    Case const cases[] = {
        {"utf-8 in five-byte frames", 5, WsMessage{WsMessage::Text{text}}, text},
        {"large binary in 40,000-byte frames", 40'000, WsMessage{WsMessage::Binary{Bytes(big.begin(), big.end())}},
         "binary:" + big},
        {"large binary in one frame", 0, WsMessage{WsMessage::Binary{Bytes(big.begin(), big.end())}},
         "binary:" + big},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WsEvents local;
        lb::LoopbackServer server;
        server.on("/ws", lb::websocket_echo(std::nullopt, c.fragment));
        ExchangeRequest exchange;
        exchange.url = server.url("/ws");
        exchange.exchange_timeout = Duration::from_secs(10);
        auto ws = transport->open_websocket(std::move(exchange), local.sink());
        ASSERT_TRUE(std::holds_alternative<WsEvent::Opened>(local.at(0).value));
        ws->send_message(c.message, nullptr);
        ws->request_messages(1);
        EXPECT_TRUE(text_of(local.at(1)) == c.expected) << "the message differs";
        ws->close(1000, "");
        EXPECT_TRUE(std::holds_alternative<WsEvent::Closed>(local.at(2).value));
        EXPECT_EQ(local.count(), 3u);
    }
}

TEST_F(TransportWebSocketTest, OnlyAllowedMessagesAreReceived) {
    lb::LoopbackServer server;
    server.on("/ws", lb::websocket_echo());
    auto ws = open(server);
    events.at(0);
    Sends sends;
    for (int i = 1; i <= 3; ++i)
        ws->send_message(WsMessage{WsMessage::Text{"m" + std::to_string(i)}}, sends.on_sent(i));
    sends.wait(3);
    ws->request_messages(2);
    EXPECT_EQ(text_of(events.at(1)), "m1");
    EXPECT_EQ(text_of(events.at(2)), "m2");
    // The third was echoed but never asked for: closing drops it.
    ws->close(1000, "enough");
    auto const closed = events.at(3);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value)) << text_of(closed);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "enough");
}

TEST_F(TransportWebSocketTest, CloseMessageClosesWithItsCodeAndReason) {
    lb::LoopbackServer server;
    std::promise<lb::WebSocketPeer::Message> seen;
    server.on("/ws", [&](lb::ReceivedRequest const& request, lb::Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        auto close = peer->receive();
        seen.set_value(close.value_or(lb::WebSocketPeer::Message{}));
        if (close)
            peer->send_close(close->close_code, close->payload);
        c.close();
    });
    auto ws = open(server);
    events.at(0);
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Close{4001, "done here"}}, sends.on_sent(1));
    EXPECT_TRUE(sends.wait(1).at(0).second); // answered at once
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto const frame = future.get();
    EXPECT_EQ(frame.opcode, 8);
    EXPECT_EQ(frame.close_code, 4001);
    EXPECT_EQ(frame.payload, "done here");
    auto const closed = events.at(1);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 4001);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "done here");
    ws->close(1000, ""); // after the final event: nothing
    EXPECT_EQ(events.count(), 2u);
}

TEST_F(TransportWebSocketTest, ServerCloseIsReportedAndAnsweredWithItsCode) {
    lb::LoopbackServer server;
    std::promise<std::pair<std::uint16_t, std::string>> answer;
    server.on("/ws", [&](lb::ReceivedRequest const& request, lb::Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        peer->send(1, "last words");
        peer->send_close(4002, "server r\xC3\xA9start");
        auto reply = peer->receive();
        answer.set_value(reply ? std::pair{reply->close_code, reply->payload} : std::pair{std::uint16_t(0), std::string()});
        c.close();
    });
    auto ws = open(server);
    events.at(0);
    ws->request_messages(5);
    EXPECT_EQ(text_of(events.at(1)), "last words");
    auto const closed = events.at(2);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 4002);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "server r\xC3\xA9start");
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<std::uint16_t, std::string>{4002, ""}));
}

TEST_F(TransportWebSocketTest, CloseDuringTheHandshakeClosesAtOnce) {
    lb::LoopbackServer server;
    server.on("/ws", lb::stall_before_head());
    auto ws = open(server);
    ws->close(4003, "never mind");
    auto const closed = events.at(0);
    ASSERT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).code, 4003);
    EXPECT_EQ(std::get<WsEvent::Closed>(closed.value).reason, "never mind");
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Text{"late"}}, sends.on_sent(1));
    EXPECT_EQ(sends.wait(1).at(0).second, std::unexpected(HttpError::io("the WebSocket is closed")));
    EXPECT_EQ(events.count(), 1u);
}

namespace net = zezi_platform::http;

// The process's service, with a gate in `ws_send`: the call waits there until the
// test lets it go on to the real service.
class GatedSendService final : public net::Service {
public:
    explicit GatedSendService(net::Service& real) : m_real(real) {}

    // Runs `before` inside the next `ws_send`, before the real service copies the bytes.
    void on_next_send(std::function<void()> before) { m_before = std::move(before); }

    bool supports_websocket() const override { return m_real.supports_websocket(); }
    std::expected<net::Handle, net::ErrorCode> open_session(std::string_view agent,
                                                            net::SessionConfig const& config) override {
        return m_real.open_session(agent, config);
    }
    std::expected<void, net::ErrorCode> set_status_callback(net::Handle session, net::StatusCallback callback) override {
        return m_real.set_status_callback(session, std::move(callback));
    }
    std::expected<void, net::ErrorCode> set_client_identity(
        net::Handle session, std::shared_ptr<net::ClientIdentity const> identity) override {
        return m_real.set_client_identity(session, std::move(identity));
    }
    std::expected<void, net::ErrorCode> set_option(net::Handle handle, net::Option option,
                                                   std::uint64_t value) override {
        return m_real.set_option(handle, option, value);
    }
    std::expected<std::uint64_t, net::ErrorCode> query_option(net::Handle handle, net::Option option) override {
        return m_real.query_option(handle, option);
    }
    std::expected<net::Handle, net::ErrorCode> connect(net::Handle session, std::string_view host,
                                                       std::uint16_t port) override {
        return m_real.connect(session, host, port);
    }
    std::expected<net::Handle, net::ErrorCode> open_request(net::Handle connection, std::string_view method,
                                                            std::string_view target,
                                                            net::Security security) override {
        return m_real.open_request(connection, method, target, security);
    }
    std::expected<void, net::ErrorCode> set_timeouts(net::Handle request, net::Timeouts const& timeouts) override {
        return m_real.set_timeouts(request, timeouts);
    }
    std::expected<void, net::ErrorCode> add_headers(net::Handle request, std::string_view block) override {
        return m_real.add_headers(request, block);
    }
    std::expected<void, net::ErrorCode> send_request(net::Handle request, std::uint64_t total_length,
                                                     std::uint64_t context) override {
        return m_real.send_request(request, total_length, context);
    }
    std::expected<void, net::ErrorCode> write_body(net::Handle request, std::span<std::byte const> bytes) override {
        return m_real.write_body(request, bytes);
    }
    std::expected<void, net::ErrorCode> receive_response(net::Handle request) override {
        return m_real.receive_response(request);
    }
    std::expected<std::uint32_t, net::ErrorCode> query_status(net::Handle request) override {
        return m_real.query_status(request);
    }
    std::expected<std::string, net::ErrorCode> query_raw_head(net::Handle request) override {
        return m_real.query_raw_head(request);
    }
    std::expected<void, net::ErrorCode> read_body(net::Handle request, std::span<std::byte> buffer) override {
        return m_real.read_body(request, buffer);
    }
    std::expected<void, net::ErrorCode> close(net::Handle handle) override { return m_real.close(handle); }
    std::expected<net::Handle, net::ErrorCode> complete_upgrade(net::Handle request, std::uint64_t context) override {
        return m_real.complete_upgrade(request, context);
    }
    std::expected<void, net::ErrorCode> ws_send(net::Handle websocket, net::WsBufferType type,
                                                std::span<std::byte const> bytes) override {
        if (auto before = std::exchange(m_before, nullptr))
            before();
        return m_real.ws_send(websocket, type, bytes);
    }
    std::expected<void, net::ErrorCode> ws_receive(net::Handle websocket, std::span<std::byte> buffer) override {
        return m_real.ws_receive(websocket, buffer);
    }
    std::expected<void, net::ErrorCode> ws_close(net::Handle websocket, std::uint16_t code,
                                                 std::string_view reason) override {
        return m_real.ws_close(websocket, code, reason);
    }
    std::expected<net::CloseStatus, net::ErrorCode> ws_close_status(net::Handle websocket) override {
        return m_real.ws_close_status(websocket);
    }

private:
    net::Service& m_real;
    std::function<void()> m_before; // set and taken on the sending thread only
};

// The peer's close lands on the service thread while a send is on its way into the
// service: the bytes handed over must still be the message's, not a freed buffer.
TEST_F(TransportWebSocketTest, PeerCloseDuringASendLeavesItsBytesIntact) {
    WinHttpEnvironment environment;
    environment.session_config.trusted_roots_pem = lb::TestPki::get().ca_pem;
    ASSERT_TRUE(environment.api && environment.api->service);
    // The process's service may still report on this connection's handles after the
    // test has ended (its workers outlive every test), so the wrapper lives as long.
    static auto& gated = *new GatedSendService(*environment.api->service);
    environment.api->service = &gated;
    auto const gated_transport = open_winhttp_transport({}, std::move(environment));

    lb::LoopbackServer server;
    std::promise<void> close_now;
    server.on("/ws", [&](lb::ReceivedRequest const& request, lb::Connection& c) {
        auto peer = c.accept_websocket(request, std::nullopt);
        close_now.get_future().wait_for(std::chrono::seconds(10));
        peer->send_close(1001, "going");
        (void)peer->receive();
        c.close();
    });
    ExchangeRequest exchange;
    exchange.url = server.url("/ws");
    exchange.exchange_timeout = Duration::from_secs(10);
    auto ws = gated_transport->open_websocket(std::move(exchange), events.sink());
    ASSERT_TRUE(std::holds_alternative<WsEvent::Opened>(events.at(0).value));
    ws->request_messages(1);

    // Large enough that its buffer, once freed, goes back to the system.
    Bytes const message(std::size_t{1} << 20, 0x5A);
    gated.on_next_send([&] {
        close_now.set_value();
        auto const closed = events.at(1); // delivered on the service thread
        EXPECT_TRUE(std::holds_alternative<WsEvent::Closed>(closed.value));
    });
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Binary{message}}, sends.on_sent(1));
    // The send was overtaken by the close: it is answered once, with the closed error.
    auto const outcomes = sends.wait(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].second, std::unexpected(HttpError::io("the WebSocket is closed")));
    EXPECT_EQ(events.count(), 2u);
}

TEST_F(TransportWebSocketTest, ServiceWithoutWebSocketsRefuses) {
    WinHttpEnvironment environment;
    environment.api->websocket = false;
    auto t = open_winhttp_transport({}, std::move(environment));
    EXPECT_EQ(t->capabilities().bytes[11], 0);
    ExchangeRequest exchange;
    exchange.url = "ws://127.0.0.1:1/";
    auto ws = t->open_websocket(std::move(exchange), events.sink());
    EXPECT_EQ(std::get<WsEvent::Failed>(events.at(0).value).error, HttpError::unsupported());
    Sends sends;
    ws->send_message(WsMessage{WsMessage::Text{"x"}}, sends.on_sent(1));
    EXPECT_EQ(sends.wait(1).at(0).second, std::unexpected(HttpError::unsupported()));
}

} // namespace
} // namespace zezi_http::test
