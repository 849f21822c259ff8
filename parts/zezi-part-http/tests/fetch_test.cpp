/*
 * Drives the future returned by `fetch` through poll, wake and drop, with a fake transport and a
 * manual loop in place of the UI thread. Future and completion meet in a shared slot that holds
 * the outcome and the stored waker. A completion wakes that waker, which posts a poll to the loop,
 * so a waiting task goes on only when the test runs the loop. Some tests await through a spawned
 * task; others poll by hand with bare task numbers or build the slot themselves.
 */
#include "zezi_part_http/fetch.hpp"

#include "http_harness.hpp"

#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

#include <thread>

namespace zezi_http::test {
namespace {

using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

zezi::Async<void> await_into(ResponseFuture future, std::optional<FetchResult>& out) {
    out = co_await future.wait();
}

TEST(AwaitableResponse, ImmediateFailureIsReturnedByTheFirstPoll) {
    on_fresh_thread([] {
        ManualLoop loop;
        Harness h;
        std::optional<FetchResult> out;
        zezi::task_spawn(await_into(fetch(h.client(), HttpRequest(HttpMethod::Get, "bad url")), out));
        ASSERT_TRUE(out); // no waiting: the outcome was there at the first poll
        EXPECT_EQ(*out, std::unexpected(HttpError::bad_url("bad url")));
        // Nothing was posted either: an outcome that is already there needs no wake.
        EXPECT_EQ(loop.pending(), 0u);
        EXPECT_EQ(zezi::task_count(), 0u);
    });
}

TEST(AwaitableResponse, OutcomeFromAnotherThreadWakesTheTaskOnTheUiThread) {
    on_fresh_thread([] {
        ManualLoop loop;
        Harness h;
        std::optional<FetchResult> out;
        zezi::task_spawn(await_into(fetch(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/feed")), out));
        EXPECT_FALSE(out);
        auto ex = h.last();
        // `join` makes sure the response has been played before the next check, so an `out` that
        // is still empty shows that the waker did not run the task on the foreign thread.
        std::thread([&] { ex->respond(200, {{"Content-Type", "application/rss+xml"}}, {"<rss/>"}); }).join();
        EXPECT_FALSE(out); // not yet: the poll is posted to the UI thread
        ASSERT_TRUE(loop.wait_for_pending(1));
        loop.run_until_idle();
        ASSERT_TRUE(out);
        ASSERT_TRUE(*out);
        EXPECT_EQ((*out)->status, 200);
        EXPECT_EQ(text((*out)->body), "<rss/>");
        EXPECT_EQ(zezi::task_count(), 0u);
    });
}

TEST(AwaitableResponse, OnlyTheLatestWakerIsWoken) {
    on_fresh_thread([] {
        ManualLoop loop;
        Harness h;
        ResponseFuture future = fetch(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/"));
        EXPECT_FALSE(future.poll_response(zezi::TaskWaker(41)));
        EXPECT_FALSE(future.poll_response(zezi::TaskWaker(42)));
        h.last()->respond(200, {}, {"x"});
        EXPECT_EQ(loop.pending(), 1u); // one wake, of the waker stored last
        auto outcome = future.poll_response(zezi::TaskWaker(43));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(*outcome);
        loop.run_until_idle(); // polls task 42, which does not exist: nothing happens
    });
}

TEST(AwaitableResponse, DroppingAPendingFutureCancelsTheRequestOnce) {
    on_fresh_thread([] {
        ManualLoop loop;
        Harness h;
        // A weak pointer, so that the test itself does not keep the exchange alive past the
        // future.
        std::weak_ptr<FakeExchange> watch;
        {
            ResponseFuture future = fetch(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/"));
            EXPECT_FALSE(future.poll_response(zezi::TaskWaker(1)));
            watch = h.last();
        }
        auto ex = watch.lock();
        ASSERT_TRUE(ex);
        EXPECT_TRUE(ex->cancelled());
        EXPECT_FALSE(ex->head(200));
        EXPECT_EQ(loop.pending(), 0u); // the dropped waker is never woken
    });
}

TEST(AwaitableResponse, DroppingAfterTheOutcomeCancelsNothing) {
    int cancels = 0;
    auto slot = std::make_shared<ResponseSlot>();
    // The outcome is placed in the slot by hand, so the first poll takes it and the later drop
    // finds nothing to cancel.
    slot->outcome = FetchResult(HttpResponse{204, {}, {}, "http://127.0.0.1/", std::nullopt});
    {
        ResponseFuture future(slot, [&] { ++cancels; });
        ASSERT_TRUE(future.poll_response(zezi::TaskWaker(1)));
    }
    EXPECT_EQ(cancels, 0);
    {
        // Dropped without being polled: the slot has no outcome, so the cancel callback runs, for
        // the first time in this test.
        ResponseFuture future(std::make_shared<ResponseSlot>(), [&] { ++cancels; });
    }
    EXPECT_EQ(cancels, 1);
}

TEST(AwaitableResponse, CompletionAfterTheDropIsDiscarded) {
    on_fresh_thread([] {
        ManualLoop loop;
        auto slot = std::make_shared<ResponseSlot>();
        {
            ResponseFuture future(slot, [] {});
            EXPECT_FALSE(future.poll_response(zezi::TaskWaker(9)));
        }
        // The drop marks the slot and clears the waker, so whoever still holds the slot can see
        // that nobody waits.
        EXPECT_TRUE(slot->abandoned);
        EXPECT_FALSE(slot->waker);
    });
}

} // namespace
} // namespace zezi_http::test
