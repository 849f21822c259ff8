// One exchange over the platform HTTP service, driven by its status callback:
// head, paced body reads, transfer details and the end, or one failure.
#include "transport_winhttp_internal.hpp"

#include "ascii.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zezi_http {

namespace {

// A negative span counts as zero. 1.5 seconds become 1 second and 500'000'000 nanoseconds.
Duration since(std::chrono::steady_clock::time_point start) {
    auto const elapsed = std::chrono::steady_clock::now() - start;
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    auto const total = static_cast<std::uint64_t>(std::max<std::int64_t>(ns, 0));
    return Duration{total / 1'000'000'000, static_cast<std::uint32_t>(total % 1'000'000'000)};
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    text = trim_space(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // still fits, giving the 64-bit maximum, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Content-Length counts encoded bytes, which says nothing about the size of a decoded body, so any
// encoding but identity yields no length. Only the first Content-Encoding header is looked at.
std::optional<std::uint64_t> content_length_of(HeaderList const& headers) {
    for (auto const& [name, value] : headers) {
        if (header_name_eq(name, "content-encoding")) {
            if (!header_name_eq(value, "identity"))
                return std::nullopt;
            break;
        }
    }
    for (auto const& [name, value] : headers)
        if (header_name_eq(name, "content-length"))
            return parse_length(value);
    return std::nullopt;
}

} // namespace

// The sink is copied under the lock but called after its release, because it may call request_more
// or cancel_exchange, which take the same lock. Once the exchange has ended the sink is empty and
// the event is dropped.
void deliver_event(ExchangeState& state, ExchangeEvent event) {
    ExchangeSink sink;
    {
        std::lock_guard lock(state.lock);
        sink = state.sink;
    }
    if (sink)
        sink(event);
}

// Moving the sink out under the lock lets only one caller report the ending; a later failure or
// cancel finds no sink and just reaches close_request.
void finish_exchange(ExchangeState& state, HttpError error) {
    ExchangeSink sink;
    {
        std::lock_guard lock(state.lock);
        sink = std::move(state.sink);
        state.sink = nullptr;
    }
    if (sink) {
        ExchangeEvent failed = event::Failed{std::move(error)};
        sink(failed);
    }
    close_request(state);
}

// Several paths can end an exchange, and the flag lets only the first of them close the handle.
// The close itself runs outside the lock.
void close_request(ExchangeState& state) {
    {
        std::lock_guard lock(state.lock);
        if (state.request_closed)
            return;
        state.request_closed = true;
    }
    (void)state.service().close(state.handles.request);
}

// Starts a read only while a sink is set, the head has been read, no other read is running and the
// consumer still has allowance. read_in_flight protects read_buffer, which each read reuses.
void read_more(ExchangeState& state) {
    {
        std::lock_guard lock(state.lock);
        if (!state.sink || !state.head_seen || state.read_in_flight || state.allowance == 0)
            return;
        state.read_in_flight = true;
    }
    auto const buffer = std::as_writable_bytes(std::span(state.read_buffer));
    if (auto read = state.service().read_body(state.handles.request, buffer); !read)
        finish_exchange(state, map_winhttp_error(static_cast<std::uint32_t>(read.error())));
}

void on_headers_available(ExchangeState& state) {
    auto head = read_status_and_headers(state.session->api, state.handles.request);
    if (!head) {
        finish_exchange(state, head.error());
        return;
    }
    // Has to be worked out before the headers are moved into the event.
    auto const length = content_length_of(head->second);
    {
        std::lock_guard lock(state.lock);
        state.head_seen = true;
        state.head_time = since(state.started_at);
    }
    deliver_event(state, event::Head{length, std::move(head->second), state.url, head->first});
    // Begins the body if allowance is already there; otherwise it waits for request_more.
    read_more(state);
}

void on_read_complete(ExchangeState& state, std::size_t n) {
    if (n > 0) {
        n = std::min(n, state.read_buffer.size());
        // Copied out before read_in_flight is cleared, because from then on request_more may start
        // a read that overwrites the buffer.
        Bytes bytes(state.read_buffer.begin(), state.read_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        {
            std::lock_guard lock(state.lock);
            state.read_in_flight = false;
            // A chunk costs one unit whatever its size. Taking it in the same lock scope that
            // clears the flag keeps a concurrent request_more from starting a read on a unit
            // already spent.
            if (state.allowance > 0)
                --state.allowance;
            state.bytes_received += n;
        }
        deliver_event(state, event::Chunk{std::move(bytes)});
        read_more(state);
        return;
    }
    // The body has ended.
    ExchangeSink sink;
    std::optional<Duration> head_time;
    std::uint64_t received = 0;
    {
        std::lock_guard lock(state.lock);
        state.read_in_flight = false;
    }
    {
        std::lock_guard lock(state.lock);
        // Taking the sink settles a race with cancel_exchange: whichever gets it sends the ending,
        // and the other sends nothing.
        sink = std::move(state.sink);
        state.sink = nullptr;
        head_time = state.head_time;
        received = state.bytes_received;
    }
    if (!sink)
        return;
    std::uint64_t sent = 0;
    {
        std::lock_guard lock(state.upload_lock);
        sent = state.upload.bytes_sent;
    }
    TransferInfo info;
    info.bytes_sent = sent;
    info.bytes_received = received;
    // Asked while the request handle is still open, so before close_request. Bit 2 is tested
    // first, so flags of 3 report h3.
    if (auto const flags = state.service().query_option(state.handles.request, net::Option::protocol_used))
        info.protocol = (*flags & 2) ? "h3" : (*flags & 1) ? "h2" : "http/1.1";
    info.head_time = head_time;
    info.total_time = since(state.started_at);
    info.redirects = 0;
    info.extra_byte_1 = 0;
    info.extra_byte_2 = 2;
    info.extra_byte_3 = 2;
    ExchangeEvent info_event = event::Info{std::move(info)};
    sink(info_event);
    ExchangeEvent end = event::End{};
    sink(end);
    close_request(state);
}

void ExchangeState::request_more(std::uint32_t n) {
    {
        std::lock_guard guard(lock);
        // Added in 64 bits so that the sum cannot wrap to a small number; a total beyond
        // 0xFFFFFFFF stays at that value.
        std::uint64_t const sum = static_cast<std::uint64_t>(allowance) + n;
        allowance = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    }
    read_more(*this);
}

void ExchangeState::answer_question(QuestionAnswer, std::uint64_t) {}

// Reports the cancellation through the sink at once, on the calling thread and outside the lock. A
// second call, or one after the end, finds no sink and sends nothing.
void ExchangeState::cancel_exchange() {
    ExchangeSink taken;
    {
        std::lock_guard guard(lock);
        taken = std::move(sink);
        sink = nullptr;
    }
    if (taken) {
        ExchangeEvent failed = event::Failed{HttpError::cancelled()};
        taken(failed);
    }
    close_request(*this);
}

} // namespace zezi_http
