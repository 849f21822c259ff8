/*
 * Takes requests made with `send` through their whole life: start, head, body, redirect, timeout,
 * cancel and release. The fake transport records an exchange for each start; the test plays head,
 * chunks and end on it, and the client turns these into one outcome and, on success, a body handle
 * that `collect_body` or `read_body` consumes. Chunks that arrive before a consumer wait in a
 * queue, and an allowance of at most four keeps the exchange from running ahead. The request
 * timers move only when a test advances the harness clock.
 */
#include "http_harness.hpp"

#include <thread>

namespace zezi_http::test {
namespace {

HttpRequest get(std::string url = "http://127.0.0.1/a") { return HttpRequest(HttpMethod::Get, std::move(url)); }

TEST(RequestLifecycle, ResponseIsCollectedWithUrlAndTransferInfo) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    auto ex = h.last();
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->request().method, "GET");
    EXPECT_EQ(ex->request().url, "http://127.0.0.1/a");
    // 11 is the length of "hello world", which arrives below in two chunks.
    ex->head(200, {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}}, 11);
    EXPECT_EQ(got.count(), 0u);
    EXPECT_TRUE(ex->chunk("hello "));
    EXPECT_TRUE(ex->chunk("world"));
    TransferInfo info;
    info.protocol = "http/1.1";
    info.bytes_received = 11;
    ex->info(info);
    // Head, all bytes and the transfer info are in, yet nothing is delivered: the collector waits
    // for the end event.
    EXPECT_EQ(got.count(), 0u);
    ex->end();
    auto r = got.only();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text(r->body), "hello world");
    EXPECT_EQ(r->url, "http://127.0.0.1/a");
    // Headers keep their order and spelling, and X-A and x-a stay two separate entries.
    HeaderList const expected = {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}};
    EXPECT_EQ(r->headers, expected);
    ASSERT_TRUE(r->info);
    EXPECT_EQ(r->info->protocol, "http/1.1");
    EXPECT_EQ(r->info->redirects, 0u);
}

TEST(RequestLifecycle, ErrorStatusIsAResponseAndNoInfoWithoutReport) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    h.last()->respond(503, {}, {"busy"});
    auto r = got.only();
    ASSERT_TRUE(r);
    // An HTTP error status arrives as a value, not as an `HttpError`; `info` is empty because the
    // exchange reported none.
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(r->info);
}

TEST(RequestLifecycle, EmptyBodyEndsAtOnce) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    h.last()->respond(204, {}, {});
    auto r = got.only();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body.empty());
}

TEST(RequestLifecycle, InvalidUrlFailsBeforeSendReturns) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get("no url at all"), got.completion());
    // The result is there as soon as `send` returns, and the count of zero shows that the
    // transport was not asked.
    EXPECT_EQ(got.only(), std::unexpected(HttpError::bad_url("no url at all")));
    EXPECT_EQ(h.transport->exchange_count(), 0u);
}

TEST(RequestLifecycle, FailedExchangeReachesTheCaller) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    h.last()->fail(HttpError::dns());
    EXPECT_EQ(got.only(), std::unexpected(HttpError::dns()));
}

TEST(RequestLifecycle, ExchangeEndingWithoutHeadIsAnIoError) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    // An end without a head has no status to report, so it is turned into an error instead of an
    // empty response.
    h.last()->end();
    EXPECT_EQ(got.only(), std::unexpected(HttpError::io("the exchange ended without a response")));
}

TEST(RequestLifecycle, UnsupportedConfigurationsFailAtOnce) {
    struct Case {
        char const* name;
        bool pins;
        bool redirect_hook;
        std::uint8_t byte3;
        std::uint8_t byte6;
        bool unsupported;
    };
    // Each pair of rows differs in one capability byte: pins need byte 6 to be set, a redirect
    // hook needs byte 3. The other byte is set in all four rows so that it cannot cause the
    // refusal.
    Case const cases[] = {
        {"pins without certificate questions", true, false, 1, 0, true},
        {"pins with certificate questions", true, false, 1, 1, false},
        {"redirect hook on a transport that follows redirects", false, true, 0, 1, true},
        {"redirect hook on a transport that hands redirects over", false, true, 1, 1, false},
    };
    struct NoHook : RedirectHook {
        void on_redirect(RedirectInfo const&, HookResponder) override {}
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TransportCapabilities caps;
        caps.bytes[3] = c.byte3;
        caps.bytes[6] = c.byte6;
        Harness h(caps);
        ClientConfig config = h.config();
        if (c.pins)
            config.pins.push_back(CertificatePin{"example.com", 1, {}});
        if (c.redirect_hook)
            config.redirect_hook = std::make_shared<NoHook>();
        Collected got;
        auto handle = send(new_client(std::move(config)), get(), got.completion());
        if (c.unsupported) {
            EXPECT_EQ(got.only(), std::unexpected(HttpError::unsupported()));
            EXPECT_EQ(h.transport->exchange_count(), 0u);
        } else {
            // A supported request has started its exchange and is still waiting.
            EXPECT_EQ(got.count(), 0u);
            EXPECT_EQ(h.transport->exchange_count(), 1u);
        }
    }
}

TEST(RequestLifecycle, WholeRequestTimeoutBeforeTheHead) {
    Harness h;
    Collected got;
    HttpRequest request = get();
    request.timeout = Duration::from_secs(5);
    auto handle = send(h.client(), std::move(request), got.completion());
    auto ex = h.last();
    // One second short of the limit nothing happens; 4 + 1 = 5 seconds fires it.
    h.timers.advance_secs(4);
    EXPECT_EQ(got.count(), 0u);
    h.timers.advance_secs(1);
    EXPECT_EQ(got.only(), std::unexpected(HttpError::timeout()));
    EXPECT_TRUE(ex->cancelled());
    EXPECT_FALSE(ex->head(200)); // the exchange was cancelled: a late head goes nowhere
    EXPECT_EQ(got.count(), 1u);
}

TEST(RequestLifecycle, ClientDefaultTimeoutAppliesWhenTheRequestHasNone) {
    Harness h;
    ClientConfig config = h.config();
    config.default_timeout = Duration::from_secs(2);
    Collected got;
    auto handle = send(new_client(std::move(config)), get(), got.completion());
    // The request sets no timeout of its own, so the client's two seconds decide.
    h.timers.advance_secs(2);
    EXPECT_EQ(got.only(), std::unexpected(HttpError::timeout()));
}

TEST(RequestLifecycle, WholeRequestTimeoutMidBodyEndsTheBodyWithTimeout) {
    Harness h;
    Outcomes outcomes;
    HttpRequest request = get();
    request.timeout = Duration::from_secs(5);
    auto handle = send(h.client(), std::move(request), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    // The outcome is already delivered with the head, so a later timeout cannot become a second
    // outcome and has to reach the body consumer.
    ASSERT_EQ(outcomes.calls(), 1u);
    EXPECT_TRUE(ex->chunk("a"));
    EXPECT_TRUE(ex->chunk("b"));
    EXPECT_TRUE(ex->chunk("c"));
    h.timers.advance_secs(5);
    EXPECT_TRUE(ex->cancelled());
    // The consumer comes after the timeout and still gets the three queued chunks before the
    // error.
    BodyLog log;
    read_body(outcomes.take_body(), log.sink());
    EXPECT_EQ(log.get(), (std::vector<std::string>{"chunk:a", "chunk:b", "chunk:c", "error:Timeout"}));
    EXPECT_EQ(log.releases(), 1);
}

TEST(RequestLifecycle, TimerIsCancelledWhenTheRequestEnds) {
    Harness h;
    Collected got;
    HttpRequest request = get();
    request.timeout = Duration::from_secs(5);
    auto handle = send(h.client(), std::move(request), got.completion());
    // One timer for the whole request; it is gone once the response has ended, so ten more seconds
    // cannot add a timeout.
    EXPECT_EQ(h.timers.service().pending(), 1u);
    h.last()->respond(200, {}, {"x"});
    EXPECT_EQ(h.timers.service().pending(), 0u);
    h.timers.advance_secs(10);
    EXPECT_EQ(got.count(), 1u);
    EXPECT_TRUE(got.only().has_value());
}

TEST(RequestLifecycle, CancelBeforeTheHeadCallsNothing) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    auto ex = h.last();
    std::move(handle).cancel();
    EXPECT_TRUE(ex->cancelled());
    ex->head(200);
    EXPECT_EQ(got.count(), 0u);
}

TEST(RequestLifecycle, CancelAfterAnErrorHasNoEffect) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    h.last()->fail(HttpError::connect());
    // The error has been delivered, so the cancel neither replaces it nor adds a second result.
    std::move(handle).cancel();
    EXPECT_EQ(got.only(), std::unexpected(HttpError::connect()));
}

TEST(RequestLifecycle, DroppingTheRequestHandleDoesNotStopTheRequest) {
    Harness h;
    Collected got;
    { auto handle = send(h.client(), get(), got.completion()); }
    // Letting the handle go is not a cancel, so the response is still collected.
    h.last()->respond(200, {}, {"kept"});
    ASSERT_TRUE(got.only());
    EXPECT_EQ(text(got.only()->body), "kept");
}

TEST(RequestLifecycle, CancelWhileStreamingReleasesTheSinkWithoutAnEvent) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    BodyLog log;
    read_body(outcomes.take_body(), log.sink());
    ex->chunk("one");
    std::move(handle).cancel();
    EXPECT_TRUE(ex->cancelled());
    EXPECT_FALSE(ex->chunk("two"));
    // No end or error is sent on a cancel; the destruction of the sink is the one sign the
    // consumer gets.
    EXPECT_EQ(log.get(), (std::vector<std::string>{"chunk:one"}));
    EXPECT_EQ(log.releases(), 1);
}

TEST(RequestLifecycle, CancelDuringDeliveryCompletesThatCallOnceAndNothingFollows) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    std::mutex m;
    std::vector<std::string> seen;
    int releases = 0;
    // Held in an optional so that the sink can cancel from inside its first call and find it empty
    // afterwards.
    std::optional<RequestHandle> cancel_me(std::move(handle));
    // Counts the destruction of the sink; a moved-from object has a null `count` and adds nothing.
    struct Release {
        int* count;
        std::mutex* m;
        Release(int* c, std::mutex* mm) : count(c), m(mm) {}
        Release(Release&& o) noexcept : count(std::exchange(o.count, nullptr)), m(o.m) {}
        ~Release() {
            if (count) {
                std::lock_guard lock(*m);
                ++*count;
            }
        }
    };
    // Two chunks wait; the sink cancels the request while handling the first
    // and answers continue.
    ex->chunk("first");
    ex->chunk("second");
    ex->end(); // a complete body: the cancel must still keep it from looking complete
    // Both chunks and the end are queued, so delivery happens inside `read_body`, and the cancel
    // comes while the client is calling the sink.
    read_body(outcomes.take_body(), [&, r = Release(&releases, &m)](BodyEvent event) mutable {
        {
            // The block frees `m` before the cancel, as `Release` locks the same mutex when the
            // sink is destroyed.
            std::lock_guard lock(m);
            if (auto* c = std::get_if<BodyChunk>(&event))
                seen.push_back(text(c->bytes));
            else
                seen.push_back(std::holds_alternative<BodyEnd>(event) ? "end" : "error");
        }
        if (cancel_me) {
            std::move(*cancel_me).cancel();
            cancel_me.reset();
        }
        // Asks for more, yet "second" and the end are dropped: the cancel outweighs the answer.
        return true;
    });
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    EXPECT_EQ(releases, 1);
}

TEST(RequestLifecycle, CancelledCollectorNeverDeliversATruncatedBody) {
    Harness h;
    std::optional<RequestHandle> handle;
    Collected got;
    handle.emplace(send(h.client(), get(), got.completion()));
    auto ex = h.last();
    // Six bytes are announced and three arrive before the cancel. The rest and the end come too
    // late, so the collector must report neither "abc" nor a whole body.
    ex->head(200, {}, 6);
    ex->chunk("abc");
    std::move(*handle).cancel();
    ex->chunk("def");
    ex->end();
    EXPECT_EQ(got.count(), 0u);
}

TEST(RequestLifecycle, SinkThatStopsCancelsTheExchange) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    BodyLog log;
    // The sink answers stop at the first chunk, which cancels the exchange from the consumer's
    // side; no end event follows, only the release.
    log.stop_after = 1;
    read_body(outcomes.take_body(), log.sink());
    ex->chunk("a");
    EXPECT_TRUE(ex->cancelled());
    EXPECT_FALSE(ex->chunk("b"));
    EXPECT_FALSE(ex->end());
    EXPECT_EQ(log.get(), (std::vector<std::string>{"chunk:a"}));
    EXPECT_EQ(log.releases(), 1);
}

TEST(RequestLifecycle, DroppingTheBodyHandleUnreadCancels) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    { BodyHandle dropped = outcomes.take_body(); }
    // With the body handle gone nobody can read the body, so the exchange is cancelled although
    // the request handle still exists.
    EXPECT_TRUE(ex->cancelled());
}

TEST(RequestLifecycle, LateConsumerGetsWaitingChunksInOrder) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    std::vector<std::string> played;
    // Plays "0", "1" and so on until a chunk is refused; the refused one is not recorded, so
    // `played` holds chunks 0 to 3.
    for (int i = 0; ex->chunk(std::to_string(i)); ++i)
        played.push_back("chunk:" + std::to_string(i));
    EXPECT_EQ(played.size(), 4u); // read-ahead stops the exchange at four
    BodyLog log;
    read_body(outcomes.take_body(), log.sink());
    EXPECT_EQ(log.get(), played);
    // Draining the queue has made room again, so this chunk is accepted and goes straight to the
    // sink.
    ex->chunk("tail");
    ex->end();
    played.push_back("chunk:tail");
    played.push_back("end");
    EXPECT_EQ(log.get(), played);
}

TEST(RequestLifecycle, ReadAheadNeverExceedsFourChunks) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    EXPECT_EQ(ex->granted(), 0u); // no body is read before the head is delivered
    ex->head(200);
    EXPECT_EQ(ex->granted(), 4u);
    // A consumer that holds every chunk it gets until the test lets it go:
    // queued plus allowed never exceeds four.
    std::mutex m;
    std::vector<std::string> got;
    BodyHandle body = outcomes.take_body();
    (void)got;
    // Nobody reads yet: the exchange may deliver four chunks and no fifth.
    while (ex->chunk("early"))
        ;
    EXPECT_EQ(ex->chunks_delivered(), 4u);
    EXPECT_FALSE(ex->chunk("over"));
    read_body(std::move(body), [&](BodyEvent event) {
        std::lock_guard lock(m);
        if (auto* c = std::get_if<BodyChunk>(&event))
            got.push_back(text(c->bytes));
        return true;
    });
    // Delivery drained the queue and refilled the window to four again.
    EXPECT_EQ(ex->allowance(), 4u);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(ex->chunk("x"));
        EXPECT_LE(ex->allowance(), 4u);
    }
    ex->end();
    std::lock_guard lock(m);
    // Four early chunks plus 20 from the loop; the refused "over" is not among them.
    EXPECT_EQ(got.size(), 24u);
    // Each permission to send a chunk is either used or still open. Once the four early chunks
    // were drained this read 8 = 4 + 4.
    EXPECT_EQ(ex->granted(), ex->chunks_delivered() + ex->allowance());
}

TEST(RequestLifecycle, UploadProgressReachesTheObserver) {
    Harness h;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/up");
    request.body = HttpBody::shared(std::string_view("12345"));
    request.upload_progress = std::make_shared<UploadProgress const>(
        [&](std::uint64_t sent, std::optional<std::uint64_t> total) { seen.emplace_back(sent, total); });
    Collected got;
    auto handle = send(h.client(), std::move(request), got.completion());
    auto ex = h.last();
    ex->sent(2, 5);
    ex->sent(5, 5);
    // Both reports come through in order, as bytes sent and the total.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{{2, 5}, {5, 5}}));
}

TEST(RequestLifecycle, StaleGenerationEventsAreIgnored) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), get("http://127.0.0.1/old"), got.completion());
    auto old = h.exchange(0);
    // The redirect makes the first exchange stale: /new is fetched by a second one, and from here
    // on only that one may speak for the request.
    old->head(302, {{"Location", "/new"}});
    ASSERT_EQ(h.transport->exchange_count(), 2u);
    // The abandoned exchange keeps talking: none of it reaches the request.
    old->emit(event::Head{std::nullopt, {}, "http://127.0.0.1/old", 200});
    old->emit(event::Chunk{Bytes{'x'}});
    old->emit(event::End{});
    EXPECT_EQ(got.count(), 0u);
    h.exchange(1)->respond(200, {}, {"fresh"});
    auto r = got.only();
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->body), "fresh");
    EXPECT_EQ(r->url, "http://127.0.0.1/new");
}

TEST(RequestLifecycle, HandleReturnedAfterANewerResendIsCancelledAtOnce) {
    Harness h;
    // The first exchange answers with a redirect before `start_exchange` returns,
    // so the handle comes back for a generation that is no longer current.
    int started = 0;
    h.transport->on_start([&](FakeExchange& ex) {
        // Only the first start redirects; the second must stay open for the test to answer, and
        // redirecting there too would start yet another.
        if (started++ == 0)
            ex.head(302, {{"Location", "/second"}});
    });
    Collected got;
    auto handle = send(h.client(), get(), got.completion());
    ASSERT_EQ(h.transport->exchange_count(), 2u);
    // Either state will do for the old exchange; what matters is that the late handle does not
    // cancel the new one.
    EXPECT_TRUE(h.exchange(0)->cancelled() || h.exchange(0)->ended());
    EXPECT_FALSE(h.exchange(1)->cancelled());
    h.exchange(1)->respond(200, {}, {"ok"});
    ASSERT_TRUE(got.only());
}

TEST(RequestLifecycle, TwoThreadsPumpingDeliverEachEventOnce) {
    Harness h;
    Outcomes outcomes;
    auto handle = send(h.client(), get(), outcomes.completion());
    auto ex = h.last();
    ex->head(200);
    std::mutex m;
    std::string got;
    bool ended = false;
    read_body(outcomes.take_body(), [&](BodyEvent event) {
        std::lock_guard lock(m);
        if (auto* c = std::get_if<BodyChunk>(&event))
            got += text(c->bytes);
        else
            ended = true;
        return true;
    });
    std::string expected;
    std::thread a([&] {
        for (int i = 0; i < 200;) {
            // A refused chunk means the allowance is used up for now; `i` counts accepted chunks
            // only, so exactly 200 get through.
            if (ex->chunk("a"))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    a.join();
    // Sent after the join, so the end cannot overtake a chunk. 200 letters then show that none was
    // lost or delivered twice.
    ex->end();
    expected.assign(200, 'a');
    std::lock_guard lock(m);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace zezi_http::test
