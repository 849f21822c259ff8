// A scriptable transport for tests: every `start_exchange` records a
// `FakeExchange`, and the test plays that exchange's events one by one (from the
// test thread or any other), as a real transport would report them.
//
// The fake keeps the transport contract: body chunks are delivered only against
// the allowance granted by `request_more`; nothing follows `End` or `Failed`;
// `cancel_exchange` on a running exchange ends it with `Failed(Cancelled)`; the
// sink is never called on two threads at once for one exchange and never with a
// lock of the fake held (an event played while another thread delivers is queued
// and delivered by that thread, in order).
#pragma once

#include "zezi_part_http/transport.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zezi_http::testing {

// Byte 3 (redirects handed to the client) and byte 6 (certificates presented).
TransportCapabilities client_side_capabilities();

class FakeExchange final : public ExchangeHandle {
public:
    FakeExchange(ExchangeRequest request, ExchangeSink sink);

    // The exchange as the client prepared it.
    ExchangeRequest const& request() const { return m_request; }

    // Playing. Each returns false when the event was refused: the exchange has
    // already ended (or, for `chunk`, no read is allowed).
    bool emit(ExchangeEvent event);
    bool head(std::uint16_t status, HeaderList headers = {}, std::optional<std::uint64_t> content_length = {});
    bool head_at(std::string url, std::uint16_t status, HeaderList headers = {});
    bool chunk(std::string_view bytes);
    bool sent(std::uint64_t sent, std::optional<std::uint64_t> total);
    bool question(Question question);
    bool info(TransferInfo info);
    bool end();
    bool fail(HttpError error);
    // A whole response: head, every chunk as far as the allowance goes, End.
    // Returns false when some part was refused.
    bool respond(std::uint16_t status, HeaderList headers, std::vector<std::string_view> chunks);

    // Observations.
    std::uint64_t granted() const;   // sum of every `request_more`
    std::uint32_t allowance() const; // granted and not yet used by a chunk
    std::uint64_t chunks_delivered() const;
    bool cancelled() const;
    bool ended() const;
    std::vector<std::pair<QuestionAnswer, std::uint64_t>> answers() const;

    // ExchangeHandle
    void request_more(std::uint32_t n) override;
    void answer_question(QuestionAnswer answer, std::uint64_t key) override;
    void cancel_exchange() override;

    // Drops the sink without another event (the transport goes away while the
    // exchange still runs); the request is released without being told.
    void abandon();

private:
    bool enqueue(ExchangeEvent event, bool is_chunk);
    void drain();

    ExchangeRequest const m_request;
    ExchangeSink m_sink; // released after the final event
    mutable std::mutex m_mutex;
    std::deque<ExchangeEvent> m_queue;
    bool m_delivering = false;
    bool m_ended = false;
    bool m_cancelled = false;
    std::uint64_t m_granted = 0;
    std::uint32_t m_allowance = 0;
    std::uint64_t m_chunks = 0;
    std::vector<std::pair<QuestionAnswer, std::uint64_t>> m_answers;
};

class FakeTransport final : public HttpTransport {
public:
    explicit FakeTransport(TransportCapabilities capabilities = client_side_capabilities());
    ~FakeTransport() override;

    // Abandons every exchange still running. A running exchange's sink holds its
    // request, which holds the client, which holds this transport: call this at
    // the end of a test so no request outlives it.
    void abandon_all();

    TransportCapabilities capabilities() override;
    std::shared_ptr<ExchangeHandle> start_exchange(ExchangeRequest exchange, ExchangeSink sink) override;

    // Runs on the thread of `start_exchange`, after the exchange is recorded and
    // before it is returned, to play events at once.
    void on_start(std::function<void(FakeExchange&)> script);

    std::size_t exchange_count() const;
    std::shared_ptr<FakeExchange> exchange(std::size_t index) const;
    std::shared_ptr<FakeExchange> last() const;
    std::size_t capability_calls() const;
    // Blocks until `count` exchanges have started (a bounded wait; false on expiry).
    bool wait_for_exchanges(std::size_t count) const;

private:
    TransportCapabilities const m_capabilities;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_started;
    std::vector<std::shared_ptr<FakeExchange>> m_exchanges;
    std::function<void(FakeExchange&)> m_script;
    std::size_t m_capability_calls = 0;
};

} // namespace zezi_http::testing
