/*
 * Drives the client's redirect handling through a scripted transport, with no network involved. A
 * test sends one request, then feeds a response head to the newest exchange through h.last(). If
 * the client follows the redirect, a further exchange appears and becomes the new h.last(), so the
 * tests read the rewritten request from there and use exchange_count() to tell following from
 * delivering. Collected receives the final outcome, and the harness timers let the hook time limit
 * pass without real waiting.
 */
#include "http_harness.hpp"

namespace zezi_http::test {
namespace {

// A 301 or 302 turns only POST into GET here, while PUT and DELETE survive. A 303 turns POST and
// PUT into GET but leaves HEAD alone, and 307 and 308 keep the method. When the method changes to
// GET, the body goes, and Content-Type and Content-Length must go with it, since they would
// describe a body that is no longer sent. Unrelated headers such as X-Keep stay in every row.
TEST(Redirects, MethodAndBodyFollowTheStatus) {
    struct Case {
        std::uint16_t status;
        HttpMethod before;
        char const* after;
        bool body_kept;
    };
    Case const cases[] = {
        {301, HttpMethod::Post, "GET", false}, {302, HttpMethod::Post, "GET", false},
        {301, HttpMethod::Put, "PUT", true},   {302, HttpMethod::Delete, "DELETE", true},
        {303, HttpMethod::Head, "HEAD", true}, {303, HttpMethod::Post, "GET", false},
        {303, HttpMethod::Put, "GET", false},  {307, HttpMethod::Post, "POST", true},
        {308, HttpMethod::Patch, "PATCH", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::string(method_text(c.before)));
        Harness h;
        HttpRequest request(c.before, "http://127.0.0.1/form");
        request.body = HttpBody::shared(std::string_view("a=1"));
        // The length is written in lower case here and looked up as Content-Length below, so both
        // the removal and the lookup have to ignore case.
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"content-length", "3"},
                           {"X-Keep", "yes"}};
        Collected got;
        auto handle = send(h.client(), std::move(request), got.completion());
        h.last()->head(c.status, {{"Location", "/next"}});
        // Stops the test if no second exchange was started, because h.last() would then still be
        // the first one and the checks below would read the original request.
        ASSERT_EQ(h.transport->exchange_count(), 2u);
        ExchangeRequest const& next = h.last()->request();
        EXPECT_EQ(next.method, c.after);
        EXPECT_EQ(next.url, "http://127.0.0.1/next");
        EXPECT_EQ(std::holds_alternative<ExchangeBody::Shared>(next.body.value), c.body_kept);
        EXPECT_EQ(has_header(next.headers, "Content-Type"), c.body_kept);
        EXPECT_EQ(has_header(next.headers, "Content-Length"), c.body_kept);
        EXPECT_TRUE(has_header(next.headers, "X-Keep"));
    }
}

TEST(Redirects, CredentialsAreStrippedAcrossOrigins) {
    struct Case {
        char const* location;
        bool kept;
    };
    // Credentials survive only when scheme, host and port all match the start URL. The last three
    // rows change exactly one of these each. Hosts are compared as written, so localhost counts as
    // a different origin from 127.0.0.1.
    Case const cases[] = {
        {"/other/path", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://localhost:8080/a", false},
        {"http://127.0.0.1:8081/a", false},
        {"https://127.0.0.1:8080/a", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.location);
        Harness h;
        HttpRequest request(HttpMethod::Get, "http://127.0.0.1:8080/start");
        request.headers = {{"Authorization", "Basic eDp5"}, {"proxy-authorization", "Basic eDp5"},
                           {"COOKIE", "a=b"}, {"Accept", "*/*"}};
        Collected got;
        auto handle = send(h.client(), std::move(request), got.completion());
        h.last()->head(302, {{"Location", c.location}});
        ASSERT_EQ(h.transport->exchange_count(), 2u);
        HeaderList const& headers = h.last()->request().headers;
        EXPECT_EQ(has_header(headers, "authorization"), c.kept);
        EXPECT_EQ(has_header(headers, "Proxy-Authorization"), c.kept);
        EXPECT_EQ(has_header(headers, "Cookie"), c.kept);
        EXPECT_TRUE(has_header(headers, "Accept"));
    }
}

TEST(Redirects, RelativeLocationResolvesAgainstTheResponseUrl) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/a/b/first"), got.completion());
    h.last()->head(302, {{"Location", "http://127.0.0.1/x/y/second"}});
    // Resolves against the second URL, not the one first requested: from /x/y/second, ../third
    // gives /x/third, whereas /a/b/first would have given /a/third.
    h.last()->head(302, {{"Location", "../third?q=1"}});
    EXPECT_EQ(h.last()->request().url, "http://127.0.0.1/x/third?q=1");
    // A location starting with two slashes replaces the host and takes only the scheme from the
    // current URL.
    h.last()->head(301, {{"Location", "//localhost/fourth"}});
    EXPECT_EQ(h.last()->request().url, "http://localhost/fourth");
}

TEST(Redirects, TenAreFollowedAndTheEleventhFails) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/0"), got.completion());
    // After redirect i there are i + 1 exchanges, counting the original request, so the loop ends
    // with 11 exchanges and still no outcome for the caller.
    for (int i = 1; i <= 10; ++i) {
        h.last()->head(302, {{"Location", "/" + std::to_string(i)}});
        ASSERT_EQ(h.transport->exchange_count(), static_cast<std::size_t>(i + 1));
    }
    EXPECT_EQ(got.count(), 0u);
    // The limit is checked before a new exchange starts: the count stays at 11 and /11 is never
    // requested.
    h.last()->head(302, {{"Location", "/11"}});
    EXPECT_EQ(got.only(), std::unexpected(HttpError::too_many_redirects()));
    EXPECT_EQ(h.transport->exchange_count(), 11u);
}

TEST(Redirects, TransferInfoCountsTheRedirectsFollowed) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/0"), got.completion());
    for (int i = 1; i <= 3; ++i)
        h.last()->head(307, {{"Location", "/" + std::to_string(i)}});
    auto ex = h.last();
    ex->head(200);
    // The transport hands over a default TransferInfo, so the 3 expected below has to be filled in
    // by the client from its own count.
    ex->info(TransferInfo{});
    ex->end();
    auto r = got.only();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->info);
    EXPECT_EQ(r->info->redirects, 3u);
    EXPECT_EQ(r->url, "http://127.0.0.1/3");
}

TEST(Redirects, AnswersThatAreNotFollowedAreDelivered) {
    // Each row must leave exactly one exchange and give the caller the 3xx response as a success,
    // not as an error. This covers a missing, unparsable or non-HTTP location, statuses that do
    // not redirect, a policy that forbids following, and a transport whose capability byte 3 is
    // cleared.
    struct Case {
        char const* name;
        std::uint16_t status;
        HeaderList headers;
        bool never = false;
        bool byte3 = true;
    };
    Case const cases[] = {
        {"no location", 302, {}},
        {"location that does not parse", 301, {{"Location", "http://[::1"}}},
        {"ftp location", 301, {{"Location", "ftp://127.0.0.1/file"}}},
        {"300 is not followed", 300, {{"Location", "/x"}}},
        {"304 is not followed", 304, {{"Location", "/x"}}},
        {"policy never", 302, {{"Location", "/x"}}, true},
        {"transport follows redirects itself", 302, {{"Location", "/x"}}, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TransportCapabilities caps = testing::client_side_capabilities();
        caps.bytes[3] = c.byte3;
        Harness h(caps);
        ClientConfig config = h.config();
        if (c.never)
            config.redirect_policy = RedirectPolicy::never();
        Collected got;
        auto handle = send(new_client(std::move(config)), HttpRequest(HttpMethod::Get, "http://127.0.0.1/"),
                           got.completion());
        h.last()->respond(c.status, c.headers, {});
        EXPECT_EQ(h.transport->exchange_count(), 1u);
        ASSERT_TRUE(got.only());
        EXPECT_EQ(got.only()->status, c.status);
    }
}

TEST(Redirects, FirstLocationHeaderCountsAndHttpsToHttpIsAllowed) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), HttpRequest(HttpMethod::Get, "https://127.0.0.1/"), got.completion());
    // The two names differ in case but count as the same header, and the earlier one wins. The
    // step down from https to http does not stop the redirect.
    h.last()->head(301, {{"location", "http://127.0.0.1/first"}, {"Location", "http://127.0.0.1/second"}});
    EXPECT_EQ(h.last()->request().url, "http://127.0.0.1/first");
}

// A redirect hook that records its questions and answers as told.
struct ScriptedRedirectHook : RedirectHook {
    // Guards asked and waiting, which the tests read while the client may still call the hook.
    std::mutex mutex;
    std::vector<RedirectInfo> asked;
    std::vector<HookResponder> waiting;
    // When set, on_redirect answers before it returns. When empty, the responder is parked in
    // waiting and the client has to wait for the test or for the time limit.
    std::optional<Credentials> answer_now;

    void on_redirect(RedirectInfo const& info, HookResponder responder) override {
        std::lock_guard lock(mutex);
        asked.push_back(info);
        // The answer is given with the mutex held, so nothing that answer() runs on this thread
        // may lock the same mutex again, or it would deadlock.
        if (answer_now)
            responder.answer(*answer_now);
        else
            waiting.push_back(std::move(responder));
    }
};

TEST(Redirects, HookAnswersDecideTheRedirect) {
    struct Case {
        char const* name;
        std::optional<Credentials> answer; // absent: no answer within the hook time limit
        char const* outcome;
    };
    Case const cases[] = {
        {"stop delivers the redirect", Credentials::stop(), "302"},
        {"cancel fails the request", Credentials::cancel(), "Cancelled"},
        {"no answer follows", Credentials::no_answer(), "followed"},
        {"a credentials answer follows", Credentials::bearer_token("t"), "followed"},
        {"silence until the time limit follows", std::nullopt, "followed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto hook = std::make_shared<ScriptedRedirectHook>();
        hook->answer_now = c.answer;
        ClientConfig config = h.config();
        config.redirect_hook = hook;
        Collected got;
        auto handle = send(new_client(std::move(config)), HttpRequest(HttpMethod::Post, "http://127.0.0.1/a"),
                           got.completion());
        // The hook sees the request as it would be sent next: the relative location is already
        // absolute, and POST has already become GET because of the 302. The redirects field counts
        // those followed earlier, so it is 0 for the first.
        h.last()->head(302, {{"Location", "/b"}});
        {
            std::lock_guard lock(hook->mutex);
            ASSERT_EQ(hook->asked.size(), 1u);
            EXPECT_EQ(hook->asked[0].from, "http://127.0.0.1/a");
            EXPECT_EQ(hook->asked[0].to, "http://127.0.0.1/b");
            EXPECT_EQ(hook->asked[0].method, "GET");
            EXPECT_EQ(hook->asked[0].status, 302);
            EXPECT_EQ(hook->asked[0].redirects, 0u);
        }
        // With no answer, the redirect is followed once 120 seconds have passed: at 119 there is
        // still one exchange, and the next second starts the second.
        if (!c.answer) {
            h.timers.advance_secs(119);
            EXPECT_EQ(h.transport->exchange_count(), 1u);
            h.timers.advance_secs(1);
        }
        std::string outcome;
        if (h.transport->exchange_count() == 2) {
            outcome = "followed";
        } else {
            // Without a second exchange, the first is ended so that a stopped redirect can
            // complete as a 302 response. In the cancel row the outcome is the error text instead.
            h.last()->end();
            auto r = got.only();
            outcome = r ? std::to_string(r->status) : to_string(r.error());
        }
        EXPECT_EQ(outcome, c.outcome);
        // A late answer is ignored.
        std::lock_guard lock(hook->mutex);
        // Only the row without an answer has parked a responder. Its redirect was already followed
        // by the time limit, so this cancel comes too late.
        for (auto& responder : hook->waiting)
            responder.answer(Credentials::cancel());
        EXPECT_LE(got.count(), 1u);
    }
}

// The end of the exchange must not settle the request while the question is open: no outcome is
// reported until the hook answers stop, and then the 302 is delivered.
TEST(Redirects, ExchangeEndingWhileTheHookDecidesWaitsForIt) {
    Harness h;
    auto hook = std::make_shared<ScriptedRedirectHook>();
    ClientConfig config = h.config();
    config.redirect_hook = hook;
    Collected got;
    auto handle = send(new_client(std::move(config)), HttpRequest(HttpMethod::Get, "http://127.0.0.1/a"),
                       got.completion());
    h.last()->head(302, {{"Location", "/b"}});
    h.last()->end();
    EXPECT_EQ(got.count(), 0u);
    // The responder is moved out under the lock but answered after it is released, so the answer
    // cannot run into the hook's mutex.
    HookResponder responder = [&] {
        std::lock_guard lock(hook->mutex);
        return std::move(hook->waiting.at(0));
    }();
    responder.answer(Credentials::stop());
    auto r = got.only();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
}

TEST(Redirects, StreamBodyCannotBeSentTwice) {
    struct Reader : BodyReader {
        std::expected<std::size_t, std::string> read(std::span<std::uint8_t>) override { return 0; }
    };
    Harness h;
    HttpRequest request(HttpMethod::Put, "http://127.0.0.1/up");
    // A 307 keeps the method and the body, so the second exchange still has a stream body. Its
    // reader can be taken once only, and the second take() yields null.
    request.body = HttpBody::stream(std::make_unique<Reader>(), 0);
    Collected got;
    auto handle = send(h.client(), std::move(request), got.completion());
    auto& first = std::get<ExchangeBody::Stream>(h.last()->request().body.value);
    EXPECT_TRUE(first.cell->take()); // the first exchange's transport takes the reader
    h.last()->head(307, {{"Location", "/again"}});
    auto& second = std::get<ExchangeBody::Stream>(h.last()->request().body.value);
    EXPECT_EQ(second.cell->take(), nullptr);
}

} // namespace
} // namespace zezi_http::test
