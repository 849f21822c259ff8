/*
 * Pins down what a client looks like right after it is built and how clients share state. Default
 * values are read straight from the configuration, while the cookie tests build clients over a
 * harness transport whose requests and replies the test controls. Cookie handling depends on both
 * the configured policy and the transport's capabilities. The shared client is checked for
 * identity, its own settings and concurrent first use.
 */
#include "http_harness.hpp"

#include <thread>

namespace zezi_http::test {
namespace {

TEST(ClientConfiguration, DefaultsAreAsDocumented) {
    ClientConfig config = default_config();
    ASSERT_TRUE(config.size_limits);
    // Both limits are whole binary sizes: 8 * 1024 * 1024 = 8388608 and 64 * 1024 * 1024 =
    // 67108864.
    EXPECT_EQ(config.size_limits->first, 8'388'608u);
    EXPECT_EQ(config.size_limits->second, 67'108'864u);
    EXPECT_EQ(config.cookie_policy.kind, CookiePolicy::Kind::Shared);
    ASSERT_TRUE(config.cookie_policy.jar);
    EXPECT_TRUE(config.cookie_policy.jar->cookies().empty());
    EXPECT_EQ(config.redirect_policy.kind, RedirectPolicy::Kind::Follow);
    EXPECT_EQ(config.redirect_policy.max, 10u);
    EXPECT_EQ(config.default_exchange_timeout, Duration::from_secs(30));
    EXPECT_EQ(config.hook_timeout, Duration::from_secs(120));
    EXPECT_FALSE(config.default_timeout);
    EXPECT_TRUE(config.pins.empty());
    EXPECT_TRUE(config.default_headers.empty());
    EXPECT_FALSE(config.transport);
}

TEST(ClientConfiguration, CookieStoreIsResolvedByTheTransport) {
    struct Case {
        char const* name;
        CookiePolicy::Kind policy;
        bool transport_keeps_cookies;
        CookiePolicy::Kind resolved;
        bool has_jar;
    };
    Case const cases[] = {
        {"automatic gets a private jar", CookiePolicy::Kind::Automatic, false, CookiePolicy::Kind::Shared, true},
        {"automatic leaves cookies to the transport", CookiePolicy::Kind::Automatic, true,
         CookiePolicy::Kind::Automatic, false},
        {"disabled stays disabled", CookiePolicy::Kind::Disabled, false, CookiePolicy::Kind::Disabled, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TransportCapabilities caps = testing::client_side_capabilities();
        // Byte 8 is the capability the client consults: when set, an Automatic policy stays
        // Automatic with no jar; when clear, it turns into Shared with a new jar.
        caps.bytes[8] = c.transport_keeps_cookies;
        Harness h(caps);
        ClientConfig config = h.config();
        config.cookie_policy = {c.policy, nullptr};
        auto client = new_client(std::move(config));
        EXPECT_EQ(client->cookie_store.kind, c.resolved);
        EXPECT_EQ(client->cookie_store.jar != nullptr, c.has_jar);
        EXPECT_EQ(h.transport->capability_calls(), 2u);
        EXPECT_EQ(client->capabilities, caps);
    }
}

TEST(ClientConfiguration, ClientsSharingAJarSeeEachOthersCookies) {
    Harness h;
    auto jar = std::make_shared<CookieJar>();
    ClientConfig a = h.config();
    a.cookie_policy = CookiePolicy::shared(jar);
    ClientConfig b = h.config();
    b.cookie_policy = CookiePolicy::shared(jar);
    auto first = new_client(std::move(a));
    auto second = new_client(std::move(b));
    Collected got;
    auto one = send(first, HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), got.completion());
    // The reply has to arrive before the second client sends, because the Cookie header can only
    // carry what the jar holds by then.
    h.last()->respond(200, {{"Set-Cookie", "k=v; Path=/"}}, {});
    auto two = send(second, HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), got.completion());
    EXPECT_EQ(find_header(h.last()->request().headers, "Cookie"), "k=v");
}

TEST(ClientConfiguration, SharedClientUsesTheDefaults) {
    auto client = shared_client();
    // Compares pointers, so a second call must return the same object and not an equal copy.
    EXPECT_EQ(client, shared_client());
    EXPECT_EQ(client->cookie_store.kind, CookiePolicy::Kind::Disabled);
    EXPECT_EQ(client->redirect_policy.max, 10u);
    // Unlike other clients, it bounds the whole request: servers of feeds are strangers.
    EXPECT_EQ(client->default_timeout, k_shared_client_timeout);
    EXPECT_EQ(client->default_exchange_timeout, Duration::from_secs(30));
}

TEST(ClientConfiguration, SharedClientIsBuiltOnceForConcurrentCallers) {
    // Sized up front, so the references the threads hold stay valid and each thread writes only
    // its own slot.
    std::vector<std::shared_ptr<Client const>> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = shared_client(); });
    // Joining first makes every slot's write visible to the comparison below.
    for (auto& t : threads)
        t.join();
    for (auto const& c : seen)
        EXPECT_EQ(c, seen[0]);
}

} // namespace
} // namespace zezi_http::test
