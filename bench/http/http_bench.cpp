// Costs of the HTTP client's bookkeeping: arming and cancelling timers (done for
// every request with a time limit) and carrying one request with a body of many
// chunks through the fake transport (the client's share of every exchange).

#include "zezi_async/timer.hpp"
#include "zezi_async_testing/manual_clock.hpp"
#include "zezi_part_http/request.hpp"
#include "zezi_part_http_testing/fake_transport.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_TimerScheduleCancel(benchmark::State& state) {
    zezi_async::testing::ManualTimers timers;
    auto pending = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < pending; ++i)
        timers.service().schedule({3600, 0}, [] {});
    for (auto _ : state) {
        auto id = timers.service().schedule({60, 0}, [] {});
        timers.service().cancel(id);
    }
}
BENCHMARK(BM_TimerScheduleCancel)->Arg(0)->Arg(1000)->Arg(100000);

void BM_RequestWithChunks(benchmark::State& state) {
    auto transport = std::make_shared<zezi_http::testing::FakeTransport>();
    zezi_http::ClientConfig config = zezi_http::default_config();
    config.transport = transport;
    config.cookie_policy = zezi_http::CookiePolicy::disabled();
    auto client = zezi_http::new_client(std::move(config));
    std::string const piece(16384, 'x');
    auto const chunks = state.range(0);
    std::size_t received = 0;
    for (auto _ : state) {
        auto handle = zezi_http::send(client, zezi_http::HttpRequest(zezi_http::HttpMethod::Get, "http://127.0.0.1/"),
                                      zezi_http::collect_body([&](auto r) { received += r->body.size(); }));
        auto ex = transport->last();
        ex->head(200);
        for (std::int64_t i = 0; i < chunks; ++i)
            ex->chunk(piece);
        ex->end();
    }
    transport->abandon_all();
    benchmark::DoNotOptimize(received);
    state.SetBytesProcessed(static_cast<std::int64_t>(received));
}
BENCHMARK(BM_RequestWithChunks)->Arg(1)->Arg(64);

} // namespace
