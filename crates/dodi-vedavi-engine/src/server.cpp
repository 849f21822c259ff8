/*
 * Serves control requests on a TCP port of the loopback address, with one JSON request per line
 * and one JSON reply per line. The port is bound first, with retries while that fails, and
 * connections are then accepted one after another on the calling thread. For each line the request
 * is decoded, its token compared with the expected one and its step handed to the `run_step`
 * callback, whose reply is sent before the next line is taken. The options are passed by reference
 * all the way down, so they must outlive the serving loop.
 */
#include "dodi_vedavi_engine/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "dodi_vedavi_engine/dispatch.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base/try.hpp"
#include "zezi_base/utf8.hpp"

namespace dodi_vedavi_engine {

using dodi_vedavi::Decoded;
using dodi_vedavi::JsonReader;

namespace {

constexpr std::string_view log_target = "dodi_vedavi";

// Takes the fields in any order and reads past unknown ones. A repeated field is an error, not a
// silent overwrite, and both fields must have come by the end of the object.
Decoded<Request> request_from_object(JsonReader& reader)
{
    std::optional<std::string> token;
    std::optional<dodi_vedavi::Step> step;
    TRY(reader.read_object([&](std::string name) -> Decoded<void> {
        if (name == "token") {
            if (token) return std::unexpected(reader.fail_here("duplicate field `token`"));
            token = TRY(reader.read_string());
        } else if (name == "step") {
            if (step) return std::unexpected(reader.fail_here("duplicate field `step`"));
            step = TRY(dodi_vedavi::decode_step(reader));
        } else {
            TRY(reader.read_value());
        }
        return {};
    }));
    if (!token) return std::unexpected(reader.fail_here("missing field `token`"));
    if (!step) return std::unexpected(reader.fail_here("missing field `step`"));
    return Request{std::move(*token), std::move(*step)};
}

// The positional form, `[token, step]`. The count picks the decoder for each element, and once it
// has reached 2 both optionals are set, so they can be read without a test.
Decoded<Request> request_from_array(JsonReader& reader)
{
    std::optional<std::string> token;
    std::optional<dodi_vedavi::Step> step;
    std::size_t count = 0;
    TRY(reader.read_array([&]() -> Decoded<void> {
        if (count == 0) {
            token = TRY(reader.read_string());
        } else if (count == 1) {
            step = TRY(dodi_vedavi::decode_step(reader));
        } else {
            // A third element: the request ended after its second.
            return std::unexpected(reader.fail_here("trailing characters"));
        }
        ++count;
        return {};
    }));
    if (count < 2)
        return std::unexpected(
            reader.fail_here(fmt::format("invalid length {}, expected struct Request with 2 elements", count)));
    return Request{std::move(*token), std::move(*step)};
}

// Sends all bytes; a peer that went away is a failure, never a signal.
bool send_all(int socket, std::string_view bytes)
{
    // A send may take fewer bytes than offered: if 4 of 10 go out, the view moves on by 4 and the
    // loop offers the other 6.
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads lines from the connection's reading handle through an 8 KiB buffer.
class LineReader {
public:
    LineReader(int socket, const ServeOptions& options) : m_socket(socket), m_options(options) {}

    // The next line with its line feed (the last one may lack it); none when the
    // connection is to be closed without an answer.
    std::optional<std::string> next_line()
    {
        std::string line;
        for (;;) {
            // The socket is read only when the buffer is used up. Bytes behind a line feed stay
            // there for the next call, so requests that arrive together are answered in turn.
            if (m_start == m_end && !fill()) {
                if (line.empty()) return std::nullopt;
                return line;  // the last line, without a line feed
            }
            const char* begin = m_buffer + m_start;
            const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start));
            const std::size_t take = feed ? static_cast<std::size_t>(feed - begin) + 1 : m_end - m_start;
            // Checked before the append, so a line can't grow without bound. The extra 1 is for
            // the line feed: with a limit of 10, ten bytes and the feed make 11 and pass, eleven
            // and the feed are refused.
            if (line.size() + take > m_options.max_line + 1) return std::nullopt;
            line.append(begin, take);
            m_start += take;
            if (feed) return line;
        }
    }

    bool failed() const { return m_failed; }

private:
    // Waits for bytes (at most the idle limit, when one is set); false at the end
    // of the stream, on a failure or after the idle limit (then `failed`).
    bool fill()
    {
        pollfd entry{m_socket, POLLIN, 0};
        for (;;) {
            // With -1 poll waits without end. The limit counts for each wait, not for the whole
            // line, so every arrival of bytes starts it again.
            const int wait = m_options.idle_limit ? static_cast<int>(m_options.idle_limit->count()) : -1;
            const int ready = ::poll(&entry, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                m_failed = true;
                return false;
            }
            break;
        }
        for (;;) {
            // Overwrites the buffer from its start, which loses nothing because next_line calls
            // this only with the buffer used up. A result of 0 is the orderly end of the stream
            // and is not marked as failed.
            const ssize_t got = ::recv(m_socket, m_buffer, sizeof m_buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) m_failed = true;
            if (got <= 0) return false;
            m_start = 0;
            m_end = static_cast<std::size_t>(got);
            return true;
        }
    }

    int m_socket;
    const ServeOptions& m_options;
    char m_buffer[8192];
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_failed = false;
};

}  // namespace

// The first character decides between the object and the array form; `finish` runs only after the
// request itself was decoded.
Decoded<Request> parse_request(std::string_view line)
{
    JsonReader reader(line);
    const auto next = TRY(reader.peek_value());
    Decoded<Request> request = next == '{'   ? request_from_object(reader)
                               : next == '[' ? request_from_array(reader)
                                             : std::unexpected(reader.invalid_type("struct Request"));
    if (!request) return request;
    TRY(reader.finish());
    return request;
}

// Accepts decimal digits after at most one `+`. Empty text, a minus sign or a space gives none,
// while 0 and leading zeros pass.
std::optional<std::uint16_t> parse_port(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the value small: at most 65535 * 10 + 9 = 655359, far
        // inside 32 bits. 70000 is refused at its fifth digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool tokens_equal(std::string_view given, std::string_view expected)
{
    // Every byte of both texts is looked at whatever they hold; the only early
    // facts are the lengths, which the comparison does not hide.
    volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
    // The shorter text is read as zeros up to the longer one's length. This needs the length mark
    // set above: `ab` against `ab` plus a zero byte shows no differing byte, yet the two are not
    // equal.
    const std::size_t length = std::max(given.size(), expected.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        difference = difference | static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

std::string_view trim_unicode_space(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [c, length] = zezi::utf8_decode_at(text, start);
        if (!zezi::is_unicode_space(c)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Back to the first byte of the last code point.
        std::size_t at = end - 1;
        while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        // For the ideographic space, E3 80 80, `at` has stepped back over two continuation bytes
        // to E3. If the decoded length doesn't reach `end` exactly, the tail is not one whole code
        // point and stays.
        const auto [c, length] = zezi::utf8_decode_at(text, at);
        if (at + length != end || !zezi::is_unicode_space(c)) break;
        end = at;
    }
    return text.substr(start, end - start);
}

// The token is part of the request, so decoding comes first; the step runs only once the tokens
// agree. Trimming also takes off the line feed that next_line leaves on.
Reply answer_line(std::string_view line, std::string_view token,
                  const std::function<Reply(dodi_vedavi::Step)>& run_step)
{
    Decoded<Request> request = parse_request(trim_unicode_space(line));
    if (!request) return reply_fail("bad request: " + request.error().description, Retry::No);
    if (!tokens_equal(request->token, token)) return reply_fail("bad token", Retry::No);
    return run_step(std::move(request->step));
}

std::expected<zezi::UniqueFd, std::string> listen_loopback(std::uint16_t port)
{
    zezi::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 128) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return socket;
}

// Tells which port the system chose for a listener bound to port 0; a return of 0 means the query
// failed.
std::uint16_t bound_port(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// Answers line by line until the reader ends, a send fails or a line is not valid UTF-8; that last
// line gets no reply.
void serve_connection(zezi::UniqueFd socket, const ServeOptions& options)
{
    zezi::UniqueFd reading(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!reading.valid()) zezi::panic("clone stream");
    LineReader reader(reading.get(), options);
    while (std::optional<std::string> line = reader.next_line()) {
        if (!zezi::is_valid_utf8(*line)) return;
        const Reply reply = answer_line(*line, options.token, options.run_step);
        if (!send_all(socket.get(), reply_line(reply))) return;
    }
}

void serve_connections(int listener, const ServeOptions& options)
{
    for (;;) {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            // A listener that was closed or shut down fails for good; retrying it
            // would only spin. Other failures concern one connection.
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
            continue;
        }
        // Served on this thread, so the next connection is accepted after this one has ended and
        // the steps of two connections don't overlap in this loop.
        serve_connection(zezi::UniqueFd(accepted), options);
    }
}

std::optional<zezi::UniqueFd> bind_with_retries(std::uint16_t port, const BindSchedule& schedule)
{
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(schedule.first_wait);
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(schedule.limit);
    bool warned = false;
    for (;;) {
        auto listener = listen_loopback(port);
        if (listener) return std::move(*listener);
        // Tested after the attempt, so the port is tried at least once even with a limit of 0.
        // With a limit of 5 s and a retry every 2 s, attempts come near 0, 2, 4 and 6 s, and the
        // last one gives up.
        if (Clock::now() >= deadline) {
            ZEZI_ERROR(log_target,
                       "dodi-vedavi: bind 127.0.0.1:{} failed after {}: {} — this app has NO dodivedavi engine; "
                       "anything driving this port is reaching a DIFFERENT process",
                       port, schedule.limit, listener.error());
            return std::nullopt;
        }
        if (!std::exchange(warned, true))
            ZEZI_WARN(log_target, "dodi-vedavi: 127.0.0.1:{} still busy ({}) — waiting for it", port,
                      listener.error());
        std::this_thread::sleep_for(schedule.retry_every);
    }
}

// Blocks the calling thread until the listener fails for good, and returns early when the port
// could not be bound.
void control_server_run(std::uint16_t port, std::string token)
{
    std::optional<zezi::UniqueFd> listener = bind_with_retries(port, BindSchedule{});
    if (!listener) return;
    ServeOptions options;
    options.token = std::move(token);
    options.run_step = [](dodi_vedavi::Step step) { return run_step_on_main(std::move(step)); };
    serve_connections(listener->get(), options);
}

}  // namespace dodi_vedavi_engine
