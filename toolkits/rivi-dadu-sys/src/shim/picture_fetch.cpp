/*
 * Loads a picture's bytes from a file or over HTTP, in both cases giving up once they would exceed
 * the caller's limit. A fetch splits the address, sets up a request with the platform's HTTP
 * service and then blocks on a condition variable. Meanwhile the service's notifications drive the
 * exchange: request sent, head ready, then one read after another until a read brings no bytes.
 * The waiting thread and the notifications share one exchange record, whose first reported outcome
 * is final.
 */
#include "shim/picture_fetch.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform_http/service.hpp"

namespace rivi_dadu_sys {

namespace http = zezi_platform::http;

// Looks at the scheme alone, in lower case; the host and port are checked by
// `parse_picture_address`.
bool is_picture_address(std::string_view location)
{
    return (location.starts_with("http://") && location.size() > 6) ||
           (location.starts_with("https://") && location.size() > 7);
}

// Splits by cutting pieces off in a fixed order. After an https scheme, `host:8443?x=1#top` loses
// `#top`, gives the target `/?x=1`, then port 8443 and the host `host`.
std::optional<PictureAddress> parse_picture_address(std::string_view location)
{
    PictureAddress address;
    if (location.starts_with("http://")) {
        location.remove_prefix(7);
        address.port = 80;
    } else if (location.starts_with("https://")) {
        location.remove_prefix(8);
        address.tls = true;
        address.port = 443;
    } else {
        return std::nullopt;
    }
    // The fragment goes first, as it may itself contain a slash or question mark.
    location = location.substr(0, location.find('#'));
    const std::size_t path_at = location.find_first_of("/?");
    std::string_view authority = location.substr(0, path_at);
    if (path_at != std::string_view::npos) {
        address.target = location.substr(path_at);
        if (address.target.front() == '?') address.target.insert(0, "/");
    } else {
        address.target = "/";
    }
    // User information is dropped before the port is looked for, since a colon in it could
    // otherwise be taken for the port's.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The digits must be a whole number from 1 to 65535: `80a`, an empty port, 0 and 70000 all
        // fail the parse instead of falling back to the default.
        if (error != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    address.host = authority;
    return address;
}

// Returns nothing for a file that can't be opened, fails while being read, is empty or is larger
// than `limit`.
std::optional<std::vector<std::uint8_t>> read_picture_file(const std::string& path, std::size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> data;
    std::array<char, 64 * 1024> chunk{};
    while (file) {
        file.read(chunk.data(), chunk.size());
        // The last read usually comes up short and ends the loop, yet its bytes count, so they are
        // added before the stream is tested again.
        const auto got = static_cast<std::size_t>(file.gcount());
        if (data.size() + got > limit) return std::nullopt;
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    // Reaching the end also sets the stream's fail state, so only `bad` tells a real read error.
    if (file.bad() || data.empty()) return std::nullopt;
    return data;
}

namespace {

// One exchange, shared by the waiting thread and the service's notifications.
struct PictureExchange {
    http::Service* service = nullptr;
    http::Handle request = 0;
    std::size_t limit = 0;
    // A member rather than a local, because a read ends in a later notification and its bytes are
    // picked up from here then.
    std::array<std::byte, 64 * 1024> chunk{};
    std::vector<std::uint8_t> body;

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool ok = false;

    // Only the first call counts: the closing notification after a success calls this with false
    // and changes nothing. The waiter is woken after the lock is released, so it need not wait for
    // the mutex.
    void finish(bool success)
    {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            ok = success;
        }
        ended.notify_all();
    }

    // A read that can't be started ends the exchange at once; otherwise the waiter would sit until
    // its timeout.
    void read_next()
    {
        if (!service->read_body(request, chunk)) finish(false);
    }

    void on_status(http::Status status, const http::Info& info)
    {
        switch (status) {
        case http::Status::request_sent:
            if (!service->receive_response(request)) finish(false);
            break;
        case http::Status::head_ready: {
            const auto code = service->query_status(request);
            // Any code other than 200, such as 404, ends the exchange before its body is read.
            if (!code || *code != 200) finish(false);
            else read_next();
            break;
        }
        case http::Status::read_done: {
            const std::size_t got = std::get<http::ReadCount>(info).bytes;
            // A read of zero bytes marks the end of the body, and an empty body counts as a
            // failure.
            if (got == 0) {
                finish(!body.empty());
            } else if (body.size() + got > limit) {
                finish(false);
            } else {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
                body.insert(body.end(), bytes, bytes + got);
                read_next();
            }
            break;
        }
        case http::Status::request_failed:
        case http::Status::handle_closing: finish(false); break;
        default: break;
        }
    }
};

// Each step may take 15 seconds and the whole transfer 60; the waiting thread allows their sum, 75
// seconds.
constexpr std::uint32_t kPictureStepTimeoutMs = 15'000;
constexpr std::uint32_t kPictureDeadlineMs = 60'000;

}  // namespace

// Blocks the calling thread until the exchange ends or the wait runs out.
std::optional<std::vector<std::uint8_t>> fetch_picture(std::string_view location, std::size_t limit)
{
    const std::optional<PictureAddress> address = parse_picture_address(location);
    if (!address) return std::nullopt;
    http::Service& service = http::curl_service();
    const auto session = service.open_session("Zezi", {});
    if (!session) return std::nullopt;
    auto exchange = std::make_shared<PictureExchange>();
    exchange->service = &service;
    exchange->limit = limit;
    // The callback keeps the exchange alive for notifications that come after the wait.
    const bool started = [&] {
        if (!service.set_status_callback(*session, [exchange](http::Handle handle, std::uint64_t, http::Status status,
                                                              const http::Info& info) {
                if (handle == exchange->request) exchange->on_status(status, info);
            }))
            return false;
        const auto connection = service.connect(*session, address->host, address->port);
        if (!connection) return false;
        const auto request = service.open_request(*connection, "GET", address->target,
                                                  address->tls ? http::Security::tls : http::Security::plain);
        if (!request) return false;
        // Stored before the request is sent, as the callback drops notifications whose handle
        // differs from it.
        exchange->request = *request;
        return service.set_option(*request, http::Option::max_body_bytes, limit) &&
               service.set_option(*request, http::Option::transfer_deadline_ms, kPictureDeadlineMs) &&
               service.set_timeouts(*request, {.connect_ms = kPictureStepTimeoutMs, .send_ms = kPictureStepTimeoutMs,
                                               .receive_ms = kPictureStepTimeoutMs}) &&
               service.add_headers(*request, "Accept: image/*\r\n") &&
               service.send_request(*request, 0, 0);
    }();
    bool ok = false;
    if (started) {
        // The predicate catches an exchange that ended before the wait began. The lock is released
        // before the session is closed, so a notification during closing can still take the mutex
        // in `finish`.
        std::unique_lock lock(exchange->mutex);
        // The deadline above ends every exchange; this wait only backs it up.
        exchange->ended.wait_for(lock, std::chrono::milliseconds(kPictureDeadlineMs + kPictureStepTimeoutMs),
                                 [&] { return exchange->done; });
        ok = exchange->done && exchange->ok;
    }
    (void)service.close(*session);
    if (!ok) return std::nullopt;
    // Success is only reported after the final empty read, so the body is complete when it is
    // moved out.
    std::lock_guard lock(exchange->mutex);
    return std::move(exchange->body);
}

}  // namespace rivi_dadu_sys
