#include "zezi_part_http_testing/fake_transport.hpp"

#include <chrono>

namespace zezi_http::testing {

TransportCapabilities client_side_capabilities() {
    TransportCapabilities caps;
    caps.bytes[3] = 1;
    caps.bytes[6] = 1;
    return caps;
}

FakeExchange::FakeExchange(ExchangeRequest request, ExchangeSink sink)
    : m_request(std::move(request)), m_sink(std::move(sink)) {}

bool FakeExchange::enqueue(ExchangeEvent event, bool is_chunk) {
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        if (is_chunk) {
            if (m_allowance == 0)
                return false;
            --m_allowance;
            ++m_chunks;
        }
        if (std::holds_alternative<event::End>(event) || std::holds_alternative<event::Failed>(event))
            m_ended = true;
        m_queue.push_back(std::move(event));
    }
    drain();
    return true;
}

void FakeExchange::drain() {
    for (;;) {
        ExchangeEvent event;
        {
            std::lock_guard lock(m_mutex);
            if (m_delivering || m_queue.empty())
                return;
            m_delivering = true;
            event = std::move(m_queue.front());
            m_queue.pop_front();
        }
        bool final_event = std::holds_alternative<event::End>(event) || std::holds_alternative<event::Failed>(event);
        m_sink(event);
        ExchangeSink released;
        {
            std::lock_guard lock(m_mutex);
            m_delivering = false;
            // Nothing follows a final event: let go of the request, as a real
            // transport does when its exchange closes.
            if (final_event)
                released = std::move(m_sink);
        }
    }
}

bool FakeExchange::emit(ExchangeEvent event) {
    bool is_chunk = std::holds_alternative<event::Chunk>(event);
    return enqueue(std::move(event), is_chunk);
}

bool FakeExchange::head(std::uint16_t status, HeaderList headers, std::optional<std::uint64_t> content_length) {
    return emit(event::Head{content_length, std::move(headers), m_request.url, status});
}

bool FakeExchange::head_at(std::string url, std::uint16_t status, HeaderList headers) {
    return emit(event::Head{std::nullopt, std::move(headers), std::move(url), status});
}

bool FakeExchange::chunk(std::string_view bytes) { return emit(event::Chunk{Bytes(bytes.begin(), bytes.end())}); }

bool FakeExchange::sent(std::uint64_t sent, std::optional<std::uint64_t> total) {
    return emit(event::Sent{total, sent});
}

bool FakeExchange::question(Question question) { return emit(std::move(question)); }

bool FakeExchange::info(TransferInfo info) { return emit(event::Info{std::move(info)}); }

bool FakeExchange::end() { return emit(event::End{}); }

bool FakeExchange::fail(HttpError error) { return emit(event::Failed{std::move(error)}); }

bool FakeExchange::respond(std::uint16_t status, HeaderList headers, std::vector<std::string_view> chunks) {
    std::uint64_t length = 0;
    for (auto c : chunks)
        length += c.size();
    if (!head(status, std::move(headers), length))
        return false;
    for (auto c : chunks)
        if (!chunk(c))
            return false;
    return end();
}

std::uint64_t FakeExchange::granted() const {
    std::lock_guard lock(m_mutex);
    return m_granted;
}

std::uint32_t FakeExchange::allowance() const {
    std::lock_guard lock(m_mutex);
    return m_allowance;
}

std::uint64_t FakeExchange::chunks_delivered() const {
    std::lock_guard lock(m_mutex);
    return m_chunks;
}

bool FakeExchange::cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool FakeExchange::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::vector<std::pair<QuestionAnswer, std::uint64_t>> FakeExchange::answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

void FakeExchange::request_more(std::uint32_t n) {
    std::lock_guard lock(m_mutex);
    m_granted += n;
    m_allowance += n;
}

void FakeExchange::answer_question(QuestionAnswer answer, std::uint64_t key) {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(std::move(answer), key);
}

void FakeExchange::cancel_exchange() {
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_cancelled = true;
    }
    enqueue(event::Failed{HttpError::cancelled()}, false);
}

void FakeExchange::abandon() {
    ExchangeSink released;
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_queue.clear();
    released = std::move(m_sink);
}

FakeTransport::FakeTransport(TransportCapabilities capabilities) : m_capabilities(capabilities) {}

FakeTransport::~FakeTransport() { abandon_all(); }

void FakeTransport::abandon_all() {
    std::vector<std::shared_ptr<FakeExchange>> exchanges;
    {
        std::lock_guard lock(m_mutex);
        exchanges = m_exchanges;
    }
    for (auto& exchange : exchanges)
        exchange->abandon();
}

TransportCapabilities FakeTransport::capabilities() {
    std::lock_guard lock(m_mutex);
    ++m_capability_calls;
    return m_capabilities;
}

std::shared_ptr<ExchangeHandle> FakeTransport::start_exchange(ExchangeRequest exchange, ExchangeSink sink) {
    auto fake = std::make_shared<FakeExchange>(std::move(exchange), std::move(sink));
    std::function<void(FakeExchange&)> script;
    {
        std::lock_guard lock(m_mutex);
        m_exchanges.push_back(fake);
        script = m_script;
    }
    m_started.notify_all();
    if (script)
        script(*fake);
    return fake;
}

void FakeTransport::on_start(std::function<void(FakeExchange&)> script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

std::size_t FakeTransport::exchange_count() const {
    std::lock_guard lock(m_mutex);
    return m_exchanges.size();
}

std::shared_ptr<FakeExchange> FakeTransport::exchange(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_exchanges.size() ? m_exchanges[index] : nullptr;
}

std::shared_ptr<FakeExchange> FakeTransport::last() const {
    std::lock_guard lock(m_mutex);
    return m_exchanges.empty() ? nullptr : m_exchanges.back();
}

std::size_t FakeTransport::capability_calls() const {
    std::lock_guard lock(m_mutex);
    return m_capability_calls;
}

bool FakeTransport::wait_for_exchanges(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    return m_started.wait_for(lock, std::chrono::seconds(10), [&] { return m_exchanges.size() >= count; });
}

} // namespace zezi_http::testing
