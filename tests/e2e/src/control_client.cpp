/*
 * Talks to the program's control server over loopback TCP, one JSON object a line in each
 * direction. A step is wrapped with the token, written as a line, and answered by the next full
 * line, which is parsed into a `Reply`. Bytes read past that line stay in `m_buffer` for the next
 * call, so replies are matched to requests by order alone. That is why a missed deadline or a lost
 * connection drops both socket and buffer: a late answer must not be taken for the next step's. A
 * new `connect_within` is needed after that.
 */
#include "vozidero_e2e/control_client.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vozidero_e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::string describe(const Reply& reply)
{
    if (reply.ok) return "ok";
    return (reply.error ? *reply.error : std::string("(no error text)")) +
           (reply.retryable ? " [retryable]" : "");
}

// The text carries no newline; `send_line` adds the one that ends the request.
std::string request_line(std::string_view token, const dodi_vedavi::Step& step)
{
    dodi_vedavi::Json request = dodi_vedavi::Json::object();
    request["token"] = std::string(token);
    request["step"] = dodi_vedavi::encode_step(step);
    return request.dump();
}

// Only `ok` is required. An optional field that is absent or of the wrong type keeps its default
// instead of making the reply invalid.
std::expected<Reply, std::string> parse_reply(std::string_view line)
{
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested on
    // the next line.
    const auto json = dodi_vedavi::Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected("not a reply: " + std::string(line));
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean()) return std::unexpected("reply without ok: " + std::string(line));
    Reply reply;
    reply.ok = ok->get<bool>();
    if (auto error = json.find("error"); error != json.end() && error->is_string())
        reply.error = error->get<std::string>();
    if (auto flag = json.find("retryable"); flag != json.end() && flag->is_boolean())
        reply.retryable = flag->get<bool>();
    if (auto png = json.find("png_base64"); png != json.end() && png->is_string())
        reply.png_base64 = png->get<std::string>();
    if (auto flag = json.find("screenshot_unsupported"); flag != json.end() && flag->is_boolean())
        reply.screenshot_unsupported = flag->get<bool>();
    return reply;
}

// Decodes groups of four characters into up to three bytes and refuses anything malformed, line
// breaks included. "TWE=" has the sextets 19, 22 and 4 and one padding sign, which make the group
// 0x4D6100; its first two bytes, "Ma", are kept. Empty text gives an empty string.
std::optional<std::string> base64_decode(std::string_view text)
{
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<unsigned, 4> sextets{};
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, after two characters.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++padding;
                continue;
            }
            // A character after padding is refused, as in "TQ=A".
            if (padding > 0) return std::nullopt;
            const auto at = alphabet.find(c);
            if (at == std::string_view::npos) return std::nullopt;
            sextets[j] = static_cast<unsigned>(at);
        }
        // Padded places are still zero here, so they add nothing to the group.
        const unsigned group = sextets[0] << 18 | sextets[1] << 12 | sextets[2] << 6 | sextets[3];
        out.push_back(static_cast<char>(group >> 16 & 0xff));
        if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

ControlClient::ControlClient(std::uint16_t port, std::string token) : m_port(port), m_token(std::move(token)) {}

std::expected<void, std::string> ControlClient::connect_within(std::chrono::milliseconds limit,
                                                               const std::function<bool()>& alive,
                                                               std::chrono::milliseconds retry)
{
    disconnect();
    const auto deadline = Clock::now() + limit;
    std::string last_error = "not tried";
    for (;;) {
        // Each try takes a new socket, because one whose connect has failed cannot be relied on
        // for another.
        zezi::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) return std::unexpected("socket: " + errno_text(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_socket = std::move(socket);
            return {};
        }
        last_error = errno_text(errno);
        if (!alive()) return std::unexpected("the program ended before its control server answered");
        // Gives up when the next try would fall past the deadline. With a limit of 1000 ms and a
        // retry of 300 ms, tries start at about 0, 300, 600 and 900 ms, and the last failure ends
        // it, as 1200 is over the limit.
        if (Clock::now() + retry > deadline)
            return std::unexpected("no control server on port " + std::to_string(m_port) + ": " + last_error);
        std::this_thread::sleep_for(retry);
    }
}

// The buffer goes with the socket, since a half-read reply means nothing on another connection.
void ControlClient::disconnect()
{
    m_socket.close();
    m_buffer.clear();
}

std::expected<Reply, std::string> ControlClient::send(const dodi_vedavi::Step& step)
{
    return send_line(request_line(m_token, step));
}

// `line` must not hold a newline itself: the server would see two requests, and the second answer
// would be left for a later call.
std::expected<Reply, std::string> ControlClient::send_line(std::string_view line)
{
    if (!m_socket.valid()) return std::unexpected("not connected");
    std::string bytes(line);
    bytes.push_back('\n');
    if (!zezi::write_all(m_socket.get(), bytes)) {
        disconnect();
        return std::unexpected("the connection to the program was lost while sending");
    }
    // One deadline for the whole reply, so a server that sends it in small pieces cannot stretch
    // the wait.
    const auto deadline = Clock::now() + read_limit;
    for (;;) {
        // The buffer is searched before reading, because an earlier read may already have brought
        // this line.
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            const std::string reply_line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return parse_reply(reply_line);
        }
        // The cast drops fractions, so less than a millisecond counts as time out. It also keeps a
        // negative timeout, which would wait without end, from reaching `poll`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            disconnect();
            return std::unexpected("no reply within " + std::to_string(read_limit.count()) + " s");
        }
        pollfd wait{.fd = m_socket.get(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        std::array<char, 65536> chunk;
        const auto got = ::read(m_socket.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            disconnect();
            return std::unexpected("the program closed the connection without a reply");
        }
        m_buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

// Reports a failure without ending the test, so the scenario goes on with the returned reply. The
// message shows the encoded step alone, which keeps the token out of the test's output.
Reply ControlClient::expect_ok(const dodi_vedavi::Step& step)
{
    const auto wire = dodi_vedavi::encode_step(step).dump();
    auto reply = send(step);
    if (!reply) {
        ADD_FAILURE() << wire << ": " << reply.error();
        return Reply{.error = reply.error()};
    }
    EXPECT_TRUE(reply->ok) << wire << ": " << describe(*reply);
    return *reply;
}

}  // namespace vozidero_e2e
