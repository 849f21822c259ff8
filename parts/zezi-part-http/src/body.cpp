// Response body delivery: a queue of received chunks, a read-ahead window of
// four chunks, and one delivering thread at a time (the `delivering` flag) that
// hands the consumer every queued chunk and then exactly one end event.

#include "zezi_part_http/request.hpp"

#include "request_state.hpp"

#include <algorithm>

namespace zezi_http {

namespace {
// At most four chunks are meant to be queued or on their way. New ones are requested only once
// that sum has fallen to two, so requests go out in batches instead of one per chunk.
constexpr std::uint32_t read_window = 4;
constexpr std::uint32_t refill_at = 2;
// Bounds the memory set aside on the strength of a declared length alone. A longer body still
// fits, as the buffer grows while chunks arrive.
constexpr std::size_t collect_reserve_cap = 16u * 1024 * 1024;
} // namespace

// Reaches the state inside a handle. After take the handle is empty, so its destructor no longer
// cancels the request; peek leaves it in charge.
struct BodyAccess {
    static std::shared_ptr<RequestState> take(BodyHandle& handle) { return std::move(handle.m_state); }
    static std::shared_ptr<RequestState> peek(BodyHandle const& handle) { return handle.m_state; }
};

// Tops up the window. With one chunk queued and one in flight the sum is 2, so 4 - 2 = 2 more are
// requested and the outstanding count becomes 4 - 1 = 3. pump_body calls this under the state's
// mutex, so the request itself is only added to the actions, to run after unlocking.
void read_ahead(RequestState& state, Actions& actions) {
    if (state.terminal || state.body_ended)
        return;
    auto waiting = static_cast<std::uint32_t>(std::min<std::size_t>(state.chunks.size(), read_window));
    std::uint32_t in_flight = state.outstanding_reads;
    if (waiting + in_flight > refill_at)
        return;
    std::uint32_t more = read_window - (waiting + in_flight);
    state.outstanding_reads = read_window - waiting;
    if (state.exchange)
        actions.push_back([exchange = state.exchange, more] { exchange->request_more(more); });
    else if (!state.exchange_done)
        state.queued_ops.emplace_back(QueuedRequestMore{more});
}

// The action holds a shared pointer, so the state outlives the wait until it runs. Without a sink
// nothing is queued, since read_body pumps by itself when it installs one.
void queue_pump(RequestState& state, Actions& actions) {
    if (state.body_sink)
        actions.push_back([s = state.shared_from_this()] { pump_body(s); });
}

// The first outcome wins: a later one, or one arriving after the end was delivered, is discarded.
void record_terminal(RequestState& state, Actions& actions, Terminal terminal) {
    if (!state.terminal && !state.body_ended)
        state.terminal = std::move(terminal);
    queue_pump(state, actions);
}

// Each round takes one event under the lock and calls the sink without it. A thread that finds
// another delivering returns at once; what it queued is picked up by that thread's next round,
// which keeps the events in order.
void pump_body(std::shared_ptr<RequestState> const& state) {
    for (;;) {
        Actions actions;
        BodySink sink;
        BodyEvent event;
        bool final_event = false;
        bool cancelled = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->delivering || !state->body_sink)
                return;
            sink = std::move(state->body_sink);
            state->body_sink = nullptr;
            // Queued chunks go before the outcome, so data received ahead of an error still
            // reaches the sink.
            if (!state->chunks.empty()) {
                event = BodyChunk{std::move(state->chunks.front())};
                state->chunks.pop_front();
            } else if (state->terminal) {
                Terminal terminal = std::move(*state->terminal);
                state->terminal.reset();
                state->body_ended = true;
                final_event = true;
                if (auto* error = std::get_if<HttpError>(&terminal))
                    event = BodyError{std::move(*error)};
                else
                    event = BodyEnd{};
            } else if (!state->body_ended) {
                // The sink goes back into the state to wait for the next pump.
                state->body_sink = std::move(sink);
                return; // nothing to deliver yet
            } else {
                cancelled = true;
            }
            if (!cancelled) {
                // Runs after the chunk has left the queue, so its place already counts as free.
                read_ahead(*state, actions);
                state->delivering = true;
            }
        }
        if (cancelled) {
            // Cancelled while this thread was calling the sink: the body is
            // incomplete, so the sink is released (outside the lock) without a
            // further event.
            sink = nullptr;
            return;
        }
        run_actions(actions);
        if (final_event)
            finish_request(state);
        bool go_on = sink(std::move(event));
        bool cancel = false;
        {
            std::lock_guard lock(state->mutex);
            state->delivering = false;
            if (final_event) {
                // nothing follows the end
            } else if (!go_on) {
                cancel = true;
            } else {
                // A sink installed meanwhile is dropped without being called.
                std::swap(state->body_sink, sink);
            }
        }
        // Destroyed outside the lock, because a sink's destructor may run foreign code that needs
        // the same mutex.
        sink = nullptr;
        if (final_event)
            return;
        if (cancel) {
            cancel_request(state);
            return;
        }
    }
}

// Takes the request over from the handle, so from here on the sink's return value decides whether
// it goes on. Chunks already queued are delivered on the calling thread before this returns,
// unless another thread is delivering.
void read_body(BodyHandle handle, BodySink sink) {
    std::shared_ptr<RequestState> state = BodyAccess::take(handle);
    if (!state)
        return;
    BodySink earlier;
    {
        std::lock_guard lock(state->mutex);
        earlier = std::move(state->body_sink);
        state->body_sink = std::move(sink);
    }
    earlier = nullptr;
    pump_body(state);
}

BodyHandle::BodyHandle(std::shared_ptr<RequestState> state) : m_state(std::move(state)) {}

BodyHandle::BodyHandle(BodyHandle&& other) noexcept : m_state(std::move(other.m_state)) {}

BodyHandle& BodyHandle::operator=(BodyHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would cancel its own request.
    if (this != &other) {
        if (m_state)
            cancel_request(std::exchange(m_state, nullptr));
        m_state = std::move(other.m_state);
    }
    return *this;
}

// A handle dropped with its body unread cancels the request; one that was moved from or given to
// read_body is empty and does nothing.
BodyHandle::~BodyHandle() {
    if (m_state)
        cancel_request(m_state);
}

namespace {

// Joins a whole body into one response.
class BodyCollector {
public:
    using Inner = std::move_only_function<void(std::expected<HttpResponse, HttpError>)>;

    BodyCollector(ResponseHead head, std::weak_ptr<RequestState> state, Inner inner)
        : m_status(head.status), m_headers(std::move(head.headers)), m_url(std::move(head.url)),
          m_state(std::move(state)), m_inner(std::move(inner)) {
        if (head.content_length)
            m_body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*head.content_length, collect_reserve_cap)));
    }

    bool operator()(BodyEvent event) {
        if (auto* chunk = std::get_if<BodyChunk>(&event)) {
            m_body.insert(m_body.end(), chunk->bytes.begin(), chunk->bytes.end());
            return true;
        }
        // Moved out before the call, so the callback runs at most once.
        Inner inner = std::move(m_inner);
        m_inner = nullptr;
        if (auto* error = std::get_if<BodyError>(&event)) {
            if (inner)
                inner(std::unexpected(std::move(error->error)));
            return false;
        }
        std::optional<TransferInfo> info;
        // Held weakly because the collector is itself stored in the state as its sink; a shared
        // pointer would make the two keep each other alive.
        if (auto state = m_state.lock()) {
            std::lock_guard lock(state->mutex);
            info = state->transfer_info;
        }
        if (inner)
            inner(HttpResponse{m_status, std::move(m_headers), std::move(m_body), std::move(m_url), std::move(info)});
        return false;
    }

private:
    std::uint16_t m_status;
    HeaderList m_headers;
    std::string m_url;
    Bytes m_body;
    std::weak_ptr<RequestState> m_state;
    Inner m_inner;
};

} // namespace

Completion collect_body(std::move_only_function<void(std::expected<HttpResponse, HttpError>)> inner) {
    return [inner = std::move(inner)](SendOutcome outcome) mutable {
        if (auto* error = std::get_if<HttpError>(&outcome)) {
            inner(std::unexpected(std::move(*error)));
            return;
        }
        auto& response = std::get<Response>(outcome);
        // Must come before read_body, which empties the handle.
        std::shared_ptr<RequestState> state = BodyAccess::peek(response.body);
        BodyCollector collector(std::move(response.head), state, std::move(inner));
        read_body(std::move(response.body), std::move(collector));
    };
}

} // namespace zezi_http
