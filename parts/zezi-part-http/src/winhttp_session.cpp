// The system transport's session and request handles, the error mapping, and the
// callback contexts that tie a handle's notifications to its exchange or WebSocket:
// what the transport and the WebSocket side share. It calls into neither.
#include "winhttp_session.hpp"

#include "ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace zezi_http {

namespace {

// Turns a URL, headers and a time-out into a connect handle and a request handle, and turns the
// service's numbers and raw bytes back into `HttpError` values, header lists and valid UTF-8.
// `open_request` comes first, then `set_callback_context` ties a heap-allocated record to the
// request, and `read_status_and_headers` serves once the response head has arrived. Handles are
// plain values that nothing closes by itself, so each failure path closes what it has opened. The
// set of live contexts is the only shared state and has its own mutex.
constexpr std::uint32_t k_max_timeout = 2'147'483'647;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && header_name_eq(text.substr(0, prefix.size()), prefix);
}

// Accepts one leading plus sign, so "+8080" gives 8080; an empty text, a non-digit or "65536"
// gives nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the value before the check is at most 655359 and a long run
        // of digits cannot overflow.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

// The result lies between 1 and `k_max_timeout`. Zero is raised to 1 because WinHTTP takes 0 as no
// time-out at all; 500000 nanoseconds, for example, round down to 0 and become 1.
std::uint32_t timeout_millis(Duration timeout) {
    constexpr std::uint64_t limit = k_max_timeout;
    std::uint64_t ms = 0;
    // Tested before multiplying, so a huge number of seconds cannot overflow. The bound is
    // 2147484; 2147483 seconds still pass, and with 999 milliseconds added they exceed the limit,
    // which the `min` below catches.
    if (timeout.secs >= limit / 1000 + 1)
        ms = limit;
    else
        ms = timeout.secs * 1000 + timeout.nanos / 1'000'000;
    ms = std::min(ms, limit);
    return static_cast<std::uint32_t>(ms == 0 ? 1 : ms);
}

// On success the caller owns both handles and must close them; on failure none is left open. The
// URL is checked in full before the first service call, so a bad one costs no handle.
std::expected<RequestHandles, HttpError> open_request(WinHttpApi const& api, net::Handle session,
                                                      ClientCertificate const*, std::string_view method,
                                                      std::string_view url, HeaderList const& headers,
                                                      Duration timeout) {
    auto bad_url = [&] { return std::unexpected(HttpError::bad_url(std::string(url))); };
    // 1. Scheme.
    bool secure = false;
    std::size_t prefix = 0;
    if (starts_with_ignoring_case(url, "https://")) {
        secure = true;
        prefix = 8;
    } else if (starts_with_ignoring_case(url, "wss://")) {
        secure = true;
        prefix = 6;
    } else if (starts_with_ignoring_case(url, "http://")) {
        prefix = 7;
    } else if (starts_with_ignoring_case(url, "ws://")) {
        prefix = 5;
    } else {
        return bad_url();
    }
    // 2. Authority and path.
    std::string_view const rest = url.substr(prefix);
    std::size_t const end = rest.find_first_of("/?");
    std::string_view const authority = rest.substr(0, end);
    std::string path;
    if (end == std::string_view::npos)
        path = "/";
    else if (rest[end] == '/')
        path = std::string(rest.substr(end));
    else
        path = "/" + std::string(rest.substr(end));
    // A fragment is not sent to a server, so "/a?b#c" is requested as "/a?b".
    if (auto const hash = path.find('#'); hash != std::string::npos)
        path.resize(hash);
    // 3. What this transport cannot reach.
    if (authority.empty() || authority.find_first_of("@[") != std::string_view::npos)
        return bad_url();
    // 4. Host and port.
    std::string_view host = authority;
    std::uint16_t port = secure ? 443 : 80;
    // Bracketed hosts were refused above, so the last colon can be taken as the start of the port.
    // "host:" with nothing after it is a bad URL, not the default port.
    if (auto const colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        auto const parsed = parse_port(authority.substr(colon + 1));
        if (!parsed)
            return bad_url();
        port = *parsed;
    }
    auto& service = *api.service;
    auto mapped = [](net::ErrorCode code) { return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(code))); };
    // 5, 6. The handles.
    auto const connect = service.connect(session, host, port);
    if (!connect)
        return mapped(connect.error());
    auto const request = service.open_request(*connect, method, path, secure ? net::Security::tls : net::Security::plain);
    // The connect handle is already open here and must be closed before returning.
    if (!request) {
        (void)service.close(*connect);
        return mapped(request.error());
    }
    // 7. Time-outs, the same for every step.
    std::uint32_t const t = timeout_millis(timeout);
    (void)service.set_timeouts(*request, net::Timeouts{t, t, t, t});
    // 8, 9. No redirects, no cookies: the client does both. (The client identity
    // of step 10 is the session's: see open_winhttp_transport.)
    (void)service.set_option(*request, net::Option::redirect_policy, 0);
    (void)service.set_option(*request, net::Option::disable_feature, 1);
    // 11. Headers.
    if (!headers.empty()) {
        if (auto added = service.add_headers(*request, format_header_block(headers)); !added) {
            (void)service.close(*request);
            (void)service.close(*connect);
            return mapped(added.error());
        }
    }
    return RequestHandles{*connect, *request};
}

// Each header ends in CRLF, the last one too, and an empty list gives an empty string.
std::string format_header_block(HeaderList const& headers) {
    std::string block;
    for (auto const& [name, value] : headers)
        block += name + ": " + value + "\r\n";
    return block;
}

// Sorts the codes into the kinds of error a caller can act on. The bad-URL, TLS and general cases
// keep the number in their text, since several codes share each of them.
HttpError map_winhttp_error(std::uint32_t code) {
    switch (code) {
    case 12002:
        return HttpError::timeout();
    case 12005:
    case 12006:
        return HttpError::bad_url(fmt::format("winhttp {}", code));
    case 12007:
        return HttpError::dns();
    case 12017:
        return HttpError::cancelled();
    case 12029:
    case 12030:
        return HttpError::connect();
    case 12037:
    case 12038:
    case 12044:
    case 12045:
    case 12057:
    case 12157:
    case 12175:
        return HttpError::tls(fmt::format("winhttp secure failure {}", code));
    default:
        return HttpError::io(fmt::format("winhttp error {}", code));
    }
}

namespace {

struct LiveContexts {
    std::mutex mutex;
    std::unordered_set<CallbackContext*> contexts;
};

LiveContexts& live_contexts() {
    static auto* live = new LiveContexts(); // never destroyed: callbacks may outlive main
    return *live;
}

} // namespace

// The record is entered in the live set before its pointer is returned, so it is listed before a
// handle can carry it. It stays allocated until `free_callback_context`.
CallbackContext* new_callback_context(CallbackContext context) {
    auto* record = new CallbackContext(std::move(context));
    auto& live = live_contexts();
    std::lock_guard lock(live.mutex);
    live.contexts.insert(record);
    return record;
}

// Taken out of the set before it is deleted, so the set never holds a pointer to freed memory.
void free_callback_context(CallbackContext* context) {
    {
        auto& live = live_contexts();
        std::lock_guard lock(live.mutex);
        live.contexts.erase(context);
    }
    delete context;
}

// On failure no handle carries the record, so it is freed here. On success it stays alive, and the
// returned value is its address, which the caller also passes to `send_request`.
std::expected<std::uint64_t, HttpError> set_callback_context(WinHttpApi const& api, net::Handle handle,
                                                             CallbackContext context) {
    auto* record = new_callback_context(std::move(context));
    auto const value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    if (auto set = api.service->set_option(handle, net::Option::context, value); !set) {
        free_callback_context(record);
        return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(set.error())));
    }
    return value;
}

std::uint32_t failure_code(net::Info const& info) {
    if (auto const* failure = std::get_if<net::Failure>(&info))
        return static_cast<std::uint32_t>(failure->code);
    // Used when the notification carries no failure record; `map_winhttp_error` turns it into a
    // connect error.
    return 12030;
}

// Only a missing status is an error. If the raw head cannot be read, the result is the status with
// an empty header list.
std::expected<std::pair<std::uint16_t, HeaderList>, HttpError> read_status_and_headers(WinHttpApi const& api,
                                                                                       net::Handle request) {
    auto const status = api.service->query_status(request);
    if (!status)
        return std::unexpected(map_winhttp_error(static_cast<std::uint32_t>(status.error())));
    HeaderList headers;
    if (auto raw = api.service->query_raw_head(request); raw && !raw->empty()) {
        std::string const text = utf8_lossy(*raw);
        std::string_view rest = text;
        bool first = true;
        while (!rest.empty()) {
            auto const end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // The first line is the status line, not a header.
            if (first) {
                first = false;
                continue;
            }
            // Split at the first colon, so "Host: a:80" keeps "a:80" as its value. Lines without a
            // colon, such as the blank one that ends the head, are skipped.
            auto const colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            headers.emplace_back(std::string(trim_space(line.substr(0, colon))), std::string(trim_space(line.substr(colon + 1))));
        }
    }
    // A status that does not fit 16 bits becomes 0; a plain cast would turn 65737 into 201.
    return std::pair{static_cast<std::uint16_t>(*status < 65536 ? *status : 0), std::move(headers)};
}

// Copies valid sequences as they are and puts U+FFFD in place of broken ones, so the result is
// always valid UTF-8.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto const at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char const c = at(i);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // C0, C1 and bytes from F5 up cannot start a valid sequence; like stray continuation bytes
        // they leave `length` at 0 and count as invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool valid = length > 0 && i + length <= bytes.size();
        std::uint32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (at(i + k) & 0x3F);
        }
        // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. The last test rejects
        // surrogates, such as ED A0 80 for D800.
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            // Skip the continuation bytes of a broken sequence as one replacement.
            while (i < bytes.size() && (at(i) & 0xC0) == 0x80 && length > 0) {
                // For E2 82 41 the byte 82 is skipped and the "A" is kept, giving one replacement
                // and "A". A stray continuation byte has `length` 0, so each one gets its own
                // replacement.
                ++i;
                --length;
            }
        }
    }
    return out;
}

} // namespace zezi_http
