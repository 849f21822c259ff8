#pragma once
// The control server: a test driver on this machine connects over TCP to
// 127.0.0.1 and sends one JSON request per line, each carrying the shared token
// and one `Step`; it gets one reply line per request, in order.
//
// Threading: the server runs on a thread of its own and owns all of its state;
// the step itself is carried out on the UI thread by whatever `run_step` the
// caller provides (`run_step_on_main` in the program), which blocks the server
// thread meanwhile, so steps never overlap and one connection is served at a time.
//
// Safety: only the loopback address is bound; tokens are compared in constant
// time; a request line longer than `max_line` bytes closes the connection without
// an answer, so one client cannot exhaust memory. A connection may stay quiet
// between requests for as long as its driver pauses. Requests, tokens and replies
// are never logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/reply.hpp"
#include "zezi_base/fd.hpp"

namespace dodi_vedavi_engine {

struct Request {
    std::string token;
    dodi_vedavi::Step step;
};

// Decodes one trimmed request line: an object with the members "token" and "step"
// (others ignored, duplicates refused) or an array of exactly those two values.
[[nodiscard]] dodi_vedavi::Decoded<Request> parse_request(std::string_view line);

// An optional "+", then decimal digits, at most 65535; anything else is none.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Whether the two tokens are equal, in time that depends only on their lengths.
bool tokens_equal(std::string_view given, std::string_view expected);

// `text` without Unicode white space at either end (invalid UTF-8 is kept as is).
std::string_view trim_unicode_space(std::string_view text);

// What answering one decoded request line gives: a decoding failure, a wrong
// token, or what `run_step` answers.
Reply answer_line(std::string_view line, std::string_view token,
                  const std::function<Reply(dodi_vedavi::Step)>& run_step);

struct ServeOptions {
    std::string token;
    std::function<Reply(dodi_vedavi::Step)> run_step;
    // None: a quiet connection is kept for as long as it stays open.
    std::optional<std::chrono::milliseconds> idle_limit;
    // Far above any real step (a long text typed in), bounded for memory's sake.
    std::size_t max_line = std::size_t{64} << 20;
};

// How the server thread binds: a first wait, then attempts every `retry_every`
// until `limit` has passed since the first one.
struct BindSchedule {
    std::chrono::milliseconds first_wait{300};
    std::chrono::duration<double> limit{15.0};
    std::chrono::milliseconds retry_every{250};
};

// A listening TCP socket on 127.0.0.1 (backlog 128), or the system's error text.
[[nodiscard]] std::expected<zezi::UniqueFd, std::string> listen_loopback(std::uint16_t port);
// The port a bound socket listens on.
std::uint16_t bound_port(int socket);

// Serves one accepted connection line by line until the peer closes, a read or
// write fails, a line is not UTF-8, a line grows past `max_line` or the peer stays
// silent for `idle_limit` (when one is set). A socket that cannot be duplicated for reading stops
// the calling thread with "clone stream".
void serve_connection(zezi::UniqueFd socket, const ServeOptions& options);

// Accepts and serves connections one after the other; returns only when the
// listening socket is no longer usable (closed or shut down).
void serve_connections(int listener, const ServeOptions& options);

// Binds 127.0.0.1:`port` on `schedule`: one WARN on the first failed attempt, an
// ERROR and none when the limit passed without success.
std::optional<zezi::UniqueFd> bind_with_retries(std::uint16_t port, const BindSchedule& schedule);

// The server thread's body: binds with the default schedule (300 ms, then up to
// 15 s), then serves with `run_step_on_main`. Returns only when binding gave up.
void control_server_run(std::uint16_t port, std::string token);

}  // namespace dodi_vedavi_engine
