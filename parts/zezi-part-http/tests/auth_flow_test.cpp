#include "http_harness.hpp"

namespace zezi_http::test {
namespace {

// A credentials hook that answers every question with the next scripted answer
// (the last one repeats) and records what it was asked.
struct ScriptedCredentials : CredentialsHook {
    std::mutex mutex;
    std::vector<Credentials> answers;
    std::vector<AuthContext> asked;

    explicit ScriptedCredentials(std::vector<Credentials> a) : answers(std::move(a)) {}
    void on_credentials(AuthContext const& context, HookResponder responder) override {
        Credentials answer;
        {
            std::lock_guard lock(mutex);
            asked.push_back(context);
            answer = asked.size() <= answers.size() ? answers[asked.size() - 1] : answers.back();
        }
        responder.answer(answer);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

HeaderList basic_challenge(std::string realm = "r") { return {{"WWW-Authenticate", "Basic realm=\"" + realm + "\""}}; }

std::optional<std::string> authorization(FakeExchange const& ex, std::string_view name = "Authorization") {
    if (auto v = find_header(ex.request().headers, name))
        return std::string(*v);
    return std::nullopt;
}

struct AuthHarness : Harness {
    std::shared_ptr<ScriptedCredentials> hook;
    std::shared_ptr<Client const> client_with_hook(std::vector<Credentials> answers) {
        hook = std::make_shared<ScriptedCredentials>(std::move(answers));
        ClientConfig c = config();
        c.credentials_hook = hook;
        return new_client(std::move(c));
    }
};

TEST(AuthenticationFlow, AtMostThreeRetriesThenTheChallengeIsDelivered) {
    AuthHarness h;
    auto client = h.client_with_hook({Credentials::user_password("u", "wrong")});
    Collected got;
    auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/private"), got.completion());
    for (int i = 0; i < 3; ++i) {
        h.last()->head(401, basic_challenge());
        ASSERT_EQ(h.transport->exchange_count(), static_cast<std::size_t>(i + 2));
        EXPECT_EQ(authorization(*h.last()), "Basic dTp3cm9uZw==");
    }
    h.last()->respond(401, basic_challenge(), {"denied"});
    EXPECT_EQ(h.transport->exchange_count(), 4u);
    EXPECT_EQ(h.hook->count(), 3u);
    auto r = got.only();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(text(r->body), "denied");
    EXPECT_TRUE(client->remembered().empty()); // a 401 after the retry remembers nothing
}

TEST(AuthenticationFlow, AnswersByKind) {
    struct Case {
        char const* name;
        Credentials answer;
        std::optional<std::string> header; // absent: no retry
        std::optional<HttpError> error;
    };
    Case const cases[] = {
        {"password gives basic", Credentials::user_password("a", "b"), "Basic YTpi", std::nullopt},
        {"token gives bearer", Credentials::bearer_token("tok"), "Bearer tok", std::nullopt},
        {"cancel fails", Credentials::cancel(), std::nullopt, HttpError::cancelled()},
        {"no answer delivers", Credentials::no_answer(), std::nullopt, std::nullopt},
        {"stop delivers", Credentials::stop(), std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AuthHarness h;
        auto client = h.client_with_hook({c.answer});
        Collected got;
        auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/p"), got.completion());
        h.last()->head(401, basic_challenge());
        if (c.header) {
            ASSERT_EQ(h.transport->exchange_count(), 2u);
            EXPECT_EQ(authorization(*h.last()), c.header);
        } else if (c.error) {
            EXPECT_EQ(got.only(), std::unexpected(*c.error));
        } else {
            h.last()->end();
            ASSERT_TRUE(got.only());
            EXPECT_EQ(got.only()->status, 401);
        }
    }
}

TEST(AuthenticationFlow, SuccessfulCredentialsAnswerTheNextRequestWithoutTheHook) {
    AuthHarness h;
    auto client = h.client_with_hook({Credentials::user_password("u", "p")});
    {
        Collected got;
        auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/a"), got.completion());
        h.last()->head(401, basic_challenge("zone"));
        h.last()->respond(200, {}, {"ok"});
        ASSERT_TRUE(got.only());
    }
    ASSERT_EQ(client->remembered().size(), 1u);
    EXPECT_EQ(client->remembered()[0].origin, "http://127.0.0.1");
    EXPECT_EQ(client->remembered()[0].realm, "zone");
    Collected got;
    auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/b"), got.completion());
    h.last()->head(401, basic_challenge("zone"));
    EXPECT_EQ(h.hook->count(), 1u); // answered from memory
    EXPECT_EQ(authorization(*h.last()), "Basic dTpw");
    // Another realm goes to the hook.
    h.last()->head(401, basic_challenge("other"));
    EXPECT_EQ(h.hook->count(), 2u);
}

TEST(AuthenticationFlow, ProxyCredentialsAreNeverSentToTheOriginServer) {
    AuthHarness h;
    auto client = h.client_with_hook({Credentials::user_password("proxyuser", "proxypass"),
                                      Credentials::no_answer()});
    {
        Collected got;
        auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/a"), got.completion());
        h.last()->head(407, {{"Proxy-Authenticate", "Basic realm=\"r\""}});
        EXPECT_TRUE(authorization(*h.last(), "Proxy-Authorization"));
        EXPECT_FALSE(authorization(*h.last(), "Authorization"));
        h.last()->respond(200, {}, {});
        ASSERT_TRUE(got.only());
    }
    ASSERT_EQ(client->remembered().size(), 1u);
    EXPECT_TRUE(client->remembered()[0].proxy);
    // The origin server now challenges with the same origin and realm: the proxy's
    // credentials stay with the proxy and the hook is asked instead.
    Collected got;
    auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/b"), got.completion());
    h.last()->head(401, basic_challenge("r"));
    EXPECT_EQ(h.hook->count(), 2u);
    h.last()->end();
    ASSERT_TRUE(got.only());
    EXPECT_EQ(got.only()->status, 401);
    for (std::size_t i = 0; i < h.transport->exchange_count(); ++i)
        EXPECT_FALSE(authorization(*h.exchange(i), "Authorization"));
    // A later proxy challenge is still answered from memory, as Proxy-Authorization.
    Collected again;
    auto third = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/c"), again.completion());
    h.last()->head(407, {{"Proxy-Authenticate", "Basic realm=\"r\""}});
    EXPECT_EQ(h.hook->count(), 2u);
    EXPECT_EQ(authorization(*h.last(), "Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
}

TEST(AuthenticationFlow, ChallengesAreReadOnlyFromTheMatchingHeader) {
    struct Case {
        char const* name;
        std::uint16_t status;
        HeaderList headers;
        bool retried;
    };
    Case const cases[] = {
        {"401 without a challenge is delivered", 401, {}, false},
        {"407 ignores www-authenticate", 407, {{"WWW-Authenticate", "Basic realm=\"r\""}}, false},
        {"407 answers proxy-authenticate", 407, {{"proxy-authenticate", "Basic realm=\"r\""}}, true},
        {"401 ignores proxy-authenticate", 401, {{"Proxy-Authenticate", "Basic realm=\"r\""}}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AuthHarness h;
        auto client = h.client_with_hook({Credentials::user_password("u", "p")});
        Collected got;
        auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), got.completion());
        h.last()->head(c.status, c.headers);
        EXPECT_EQ(h.transport->exchange_count(), c.retried ? 2u : 1u);
    }
}

TEST(AuthenticationFlow, RetryReplacesTheRequestsOwnAuthorizationHeader) {
    AuthHarness h;
    auto client = h.client_with_hook({Credentials::bearer_token("new")});
    HttpRequest request(HttpMethod::Get, "http://127.0.0.1/");
    request.headers = {{"authorization", "Bearer old"}, {"Accept", "*/*"}};
    Collected got;
    auto handle = send(client, std::move(request), got.completion());
    h.last()->head(401, {{"WWW-Authenticate", "Bearer"}});
    HeaderList const expected = {{"Accept", "*/*"}, {"Authorization", "Bearer new"}};
    EXPECT_EQ(h.last()->request().headers, expected);
}

TEST(AuthenticationFlow, ChunksOfALeftBehindChallengeAreIgnored) {
    AuthHarness h;
    auto client = h.client_with_hook({Credentials::user_password("u", "p")});
    Collected got;
    auto handle = send(client, HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), got.completion());
    auto first = h.last();
    first->head(401, basic_challenge());
    first->emit(event::Chunk{Bytes{'x'}});
    h.last()->respond(200, {}, {"body"});
    ASSERT_TRUE(got.only());
    EXPECT_EQ(text(got.only()->body), "body");
}

} // namespace
} // namespace zezi_http::test
