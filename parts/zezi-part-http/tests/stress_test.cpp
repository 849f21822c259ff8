// Response, whole-request timeout and cancel racing on three threads: every
// round ends in exactly one of a complete response, a Timeout error, or nothing
// (cancelled), and a response body is never truncated.

#include "http_harness.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace zezi_http::test {
namespace {

// Only the presence of the variable counts, not its value: even an empty one selects 5000 rounds.
int rounds() { return std::getenv("ZEZI_LONG_TESTS") ? 5000 : 100; }

TEST(RequestRaces, ResponseAgainstTimeoutAgainstCancelYieldsOneOutcome) {
    int responses = 0, timeouts = 0, silent = 0;
    for (int round = 0; round < rounds(); ++round) {
        Harness h;
        Collected got;
        HttpRequest request(HttpMethod::Get, "http://127.0.0.1/race");
        // Measured on the harness timers, so it expires only when the timer thread advances them
        // by one second.
        request.timeout = Duration::from_secs(1);
        std::optional<RequestHandle> handle;
        handle.emplace(send(h.client(), std::move(request), got.completion()));
        auto ex = h.last();
        ASSERT_TRUE(ex);

        std::atomic<int> ready{0};
        // Holds each thread until all three have arrived, so that their actions really overlap.
        // The 3 must equal the number of threads that call it, or they would spin forever.
        auto start = [&] {
            ready.fetch_add(1);
            while (ready.load() < 3)
                std::this_thread::yield();
        };
        std::thread responder([&] {
            start();
            if (!ex->head(200, {}, 8))
                return;
            // A refused piece is retried, so none is skipped, until the exchange has ended. The
            // four pieces make up the 8 bytes announced in the head.
            for (char const* piece : {"ab", "cd", "ef", "gh"})
                while (!ex->chunk(piece)) {
                    if (ex->ended())
                        return;
                    std::this_thread::yield();
                }
            ex->end();
        });
        std::thread timer([&] {
            start();
            h.timers.advance_secs(1);
        });
        std::thread canceller([&] {
            start();
            // Rounds 0, 3, 6 and so on never cancel, so an empty result there is a lost outcome
            // and fails the test below.
            if (round % 3 != 0) // some rounds race only response against timeout
                std::move(*handle).cancel();
        });
        responder.join();
        timer.join();
        canceller.join();

        std::lock_guard lock(got.mutex);
        ASSERT_LE(got.results.size(), 1u);
        if (got.results.empty()) {
            EXPECT_NE(round % 3, 0) << "only a cancel may leave the caller without an outcome";
            ++silent;
            continue;
        }
        auto const& r = got.results.front();
        if (r) {
            EXPECT_EQ(text(r->body), "abcdefgh");
            ++responses;
        } else {
            EXPECT_EQ(r.error(), HttpError::timeout());
            ++timeouts;
        }
    }
    // Each round adds to exactly one counter, so the sum must equal the number of rounds.
    EXPECT_EQ(responses + timeouts + silent, rounds());
}

} // namespace
} // namespace zezi_http::test
