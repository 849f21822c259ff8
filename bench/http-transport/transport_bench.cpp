// The client over the system transport and real loopback sockets: many small
// responses (what a refresh of many feeds costs per request) and one large
// download (the throughput of the body path: transport buffer, pacing, delivery).
//
//   requests/s  small responses completed per second of wall time
//   MB/s        body bytes delivered to the consumer per second (10^6 bytes)

#include "zezi_part_http/request.hpp"
#include "zezi_part_http/transport_winhttp.hpp"

#include <platform_http_testing/loopback_server.hpp>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

namespace lb = zezi_platform::http::testing;
using namespace zezi_http;

// Two benchmarks share one setup: a loopback server, a client over the system transport, and a
// benchmark thread that blocks on a condition variable until the completions have reported. The
// small-response one keeps a fixed number of requests in flight through Latch; the large one
// streams a single body and counts its bytes. Completions touch locals of the running iteration by
// reference, so an iteration must not end before its last completion has reported. Failures are
// gathered during the loop and reported after it.
constexpr std::uint64_t k_large_body = 100ull << 20;

std::shared_ptr<Client const> loopback_client(std::optional<std::pair<std::uint64_t, std::uint64_t>> limits) {
    // These variables conventionally name a proxy. They are removed from the whole process's
    // environment, so they stay unset for whatever runs later too.
    for (char const* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    ClientConfig config = default_config();
    config.cookie_policy = CookiePolicy::disabled();
    // The same limits go into the client's configuration and the transport's parameters, so a
    // caller that needs a larger body changes both with one argument.
    config.size_limits = limits;
    TransportParameters parameters;
    parameters.size_limits = limits;
    parameters.default_exchange_timeout = config.default_exchange_timeout;
    config.transport = open_winhttp_transport(parameters, WinHttpEnvironment{});
    return new_client(std::move(config));
}

// Counts finished requests; the benchmark thread waits for all of them.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t remaining = 0;
    std::int64_t failed = 0;

    // Notifies with the mutex still held: the waiter cannot see the final count, return and
    // destroy the latch while notify_all is still using it.
    void done(bool ok) {
        std::lock_guard lock(mutex);
        --remaining;
        failed += ok ? 0 : 1;
        cv.notify_all();
    }
    // Returns once fewer than `n` requests are unfinished. With 16 allowed in flight it returns at
    // 15 or fewer, leaving room for one more; with 1 it waits for zero.
    void wait_below(std::int64_t n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return remaining < n; });
    }
};

// 1,000 small responses per iteration, with `state.range(0)` requests in flight.
void BM_SmallResponses(benchmark::State& state) {
    lb::LoopbackServer server;
    server.on("/feed", lb::reply(200, std::string(512, 'f'), {{"Content-Type", "application/rss+xml"}}));
    auto client = loopback_client(default_config().size_limits);
    std::string const url = server.url("/feed");
    auto const in_flight = state.range(0);
    constexpr std::int64_t k_requests = 1000;
    std::int64_t failures = 0;
    for (auto _ : state) {
        Latch latch;
        for (std::int64_t i = 0; i < k_requests; ++i) {
            latch.wait_below(in_flight);
            {
                // Counted before the send, since the completion may take the request off again at
                // any moment after it. Only this thread adds, so the limit just waited for still
                // holds here.
                std::lock_guard lock(latch.mutex);
                ++latch.remaining;
            }
            auto handle = send(client, HttpRequest(HttpMethod::Get, url),
                               collect_body([&latch](std::expected<HttpResponse, HttpError> r) {
                                   // An error, another status or a body of the wrong length all
                                   // count as failed; the response is read only when `r` holds
                                   // one.
                                   latch.done(r && r->status == 200 && r->body.size() == 512);
                               }));
        }
        latch.wait_below(1);
        // Read without the lock: the count has reached zero, so no completion of this latch is
        // left to write it.
        failures += latch.failed;
    }
    if (failures)
        state.SkipWithError("some requests failed");
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * k_requests), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallResponses)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 100 MiB download per iteration, streamed to a consumer that only counts.
void BM_LargeDownload(benchmark::State& state) {
    lb::LoopbackServer server;
    server.on("/large", [](lb::ReceivedRequest const&, lb::Connection& c) {
        if (!c.send_head(200, {{"Content-Length", std::to_string(k_large_body)}}))
            return;
        std::string const block(1 << 20, 'd');
        // 100 blocks of 1 MiB make up the announced length exactly. The block size must divide
        // k_large_body, or the last write would run past Content-Length.
        for (std::uint64_t sent = 0; sent < k_large_body; sent += block.size())
            if (!c.write(block))
                return;
    });
    auto client = loopback_client(std::pair<std::uint64_t, std::uint64_t>{k_large_body, k_large_body});
    std::string const url = server.url("/large");
    std::uint64_t total = 0;
    bool failed = false;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::uint64_t received = 0;
        bool ok = false;
        // Called once the outcome is known, and it notifies under the lock for the same reason as
        // Latch::done.
        auto finish = [&](bool good) {
            std::lock_guard lock(mutex);
            ok = good;
            done = true;
            cv.notify_all();
        };
        auto handle = send(client, HttpRequest(HttpMethod::Get, url), [&](SendOutcome outcome) {
            auto* response = std::get_if<Response>(&outcome);
            if (!response) {
                finish(false);
                return;
            }
            read_body(std::move(response->body), [&](BodyEvent event) {
                if (auto* chunk = std::get_if<BodyChunk>(&event)) {
                    // Added without the lock. The benchmark thread reads the sum only after seeing
                    // `done` under the mutex that finish takes after the last chunk.
                    received += chunk->bytes.size();
                    return true;
                }
                finish(std::holds_alternative<BodyEnd>(event) && received == k_large_body);
                return true;
            });
        });
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        failed = failed || !ok;
        total += received;
    }
    if (failed)
        state.SkipWithError("the download failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    // In units of 10^6 bytes: one 100 MiB download adds 104.8576 to the counter before the
    // division by time.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(total) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
