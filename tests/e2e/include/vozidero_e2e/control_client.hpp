#pragma once
// The test driver's side of the automation connection: one TCP connection to the
// program's control server on 127.0.0.1, one request line per step and one reply
// line per request, in order.
//
//   ControlClient client(port, token);
//   client.connect_within(std::chrono::seconds(20), [&] { return app.running(); });
//   client.expect_ok(dodi_vedavi::Tap{.id = "refresh"});
//
// Steps are written with the protocol's own encoder, so a field the program does
// not know cannot be sent by mistake. The server retries a step whose condition does
// not hold yet until the step's own limit passes, so the client never polls steps;
// it only waits for the listening socket while the program starts. Reads have a
// limit so that a hung program fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/reply.hpp"
#include "zezi_base/fd.hpp"

namespace vozidero_e2e {

// One reply line as the server writes it.
using Reply = dodi_vedavi_engine::Reply;

// "ok" or the error with its retryable flag, for failure messages.
std::string describe(const Reply& reply);

// A request line (without the line feed) carrying `token` and `step`.
std::string request_line(std::string_view token, const dodi_vedavi::Step& step);

// Reads a reply line; a line that is not a reply object is an error text.
[[nodiscard]] std::expected<Reply, std::string> parse_reply(std::string_view line);

// The bytes of standard base64 text; none for text that is not base64.
std::optional<std::string> base64_decode(std::string_view text);

class ControlClient {
public:
    ControlClient(std::uint16_t port, std::string token);

    // Tries to connect every `retry` (no longer than the server's pause between two
    // attempts of a step) until it succeeds, `limit` passes or `alive` says the
    // program has gone. Returns the last connection error on failure.
    [[nodiscard]] std::expected<void, std::string> connect_within(
        std::chrono::milliseconds limit, const std::function<bool()>& alive,
        std::chrono::milliseconds retry = std::chrono::milliseconds(100));

    void disconnect();

    // Sends one step and reads its reply. A lost connection or an unreadable reply
    // is an error text (the connection is then closed).
    [[nodiscard]] std::expected<Reply, std::string> send(const dodi_vedavi::Step& step);
    // Sends a raw line (for requests the encoder cannot write).
    [[nodiscard]] std::expected<Reply, std::string> send_line(std::string_view line);

    // Sends `step` and records a test failure unless it succeeded; returns the reply.
    Reply expect_ok(const dodi_vedavi::Step& step);

    // Longest wait for one reply line; above the longest step limit used.
    std::chrono::seconds read_limit{90};

private:
    std::uint16_t m_port;
    std::string m_token;
    zezi::UniqueFd m_socket;
    std::string m_buffer;  // bytes read after the last reply line
};

}  // namespace vozidero_e2e
