// The whole client against the loopback server: the real transport, real
// sockets, the awaitable `fetch` driven on a manual UI loop. What a server can do
// to a fetch (redirect it, challenge it, trickle, send without end) and what the
// client's limits make of it.

#include "zezi_part_http/crypto.hpp"
#include "zezi_part_http/fetch.hpp"
#include "zezi_part_http/request.hpp"
#include "zezi_part_http/transport_winhttp.hpp"

#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

#include <platform_http_testing/loopback_server.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace zezi_http::test {
namespace {

namespace lb = zezi_platform::http::testing;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

// The future is taken by value so that it lives in the coroutine's frame for as long as the wait
// lasts; `out` stays empty until the outcome is there.
zezi::Async<void> await_outcome_into(ResponseFuture future, std::optional<FetchResult>& out) {
    out = co_await future.wait();
}

// Runs `future` as a task on `loop` until its outcome comes (bounded). The request
// is on its way from the future's making: on a busy machine the outcome can be
// there at the task's first poll.
FetchResult run_fetch(ManualLoop& loop, ResponseFuture future) {
    std::optional<FetchResult> out;
    zezi::task_spawn(await_outcome_into(std::move(future), out));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each wait is cut off after 100 ms, so the deadline is checked again even when nothing is
    // posted to the loop. `out` is tested first, which skips the loop when the spawn has already
    // filled it.
    while (!out && std::chrono::steady_clock::now() < deadline)
        if (loop.wait_for_pending(1, std::chrono::milliseconds(100)))
            loop.run_until_idle();
    if (!out) {
        ADD_FAILURE() << "no outcome in time";
        return std::unexpected(HttpError::io("no outcome"));
    }
    return std::move(*out);
}

std::string text(Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Letters step by 7 modulo 26 (a, h, o, v, c, ...) and the sequence moves by one extra letter at
// each multiple of 251, so a lost, doubled or swapped piece of a long body would very likely show.
// At i = 251 the sum is 1757 + 1 = 1758, which leaves 16 and gives 'q'; without the shift it would
// be 'p'.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class EndToEndTest : public ::testing::Test {
protected:
    // Proxy variables inherited from the shell could send the loopback requests elsewhere.
    // `unsetenv` changes the whole process, so the variables stay unset for tests that run later.
    void SetUp() override {
        for (char const* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }

    // A client configured as the process-wide one, on a transport that trusts the
    // loopback servers' test root; `adjust` changes the configuration first.
    template <typename Adjust>
    static std::shared_ptr<Client const> client(Adjust adjust) {
        // `adjust` runs before the parameters are copied out, so a changed limit reaches both the
        // transport and the client. The transport is assigned last and replaces any that `adjust`
        // might have set.
        ClientConfig config = default_config();
        config.default_timeout = k_shared_client_timeout;
        config.cookie_policy = CookiePolicy::disabled();
        adjust(config);
        TransportParameters parameters;
        parameters.size_limits = config.size_limits;
        parameters.identity = config.identity;
        parameters.redirect_policy = config.redirect_policy;
        parameters.max_connections_per_server = config.max_connections_per_server;
        parameters.default_exchange_timeout = config.default_exchange_timeout;
        parameters.default_timeout = config.default_timeout;
        WinHttpEnvironment environment;
        environment.session_config.trusted_roots_pem = lb::TestPki::get().ca_pem;
        config.transport = open_winhttp_transport(parameters, std::move(environment));
        return new_client(std::move(config));
    }
    static std::shared_ptr<Client const> client() {
        return client([](ClientConfig&) {});
    }
};

TEST_F(EndToEndTest, FetchReturnsTheResponseWithItsTransferInfo) {
    struct Case {
        char const* name;
        lb::TlsMode tls;
        bool shared;
    };
    for (Case const c : {Case{"process-wide client, plain", lb::TlsMode::none, true},
                         Case{"configured alike, TLS", lb::TlsMode::valid, false}}) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves only this lambda, so the loop still goes on to the next case.
        on_fresh_thread([&] {
            ManualLoop loop;
            lb::LoopbackServer server({.tls = c.tls});
            server.on("/feed", lb::reply(200, "<rss/>", {{"Content-Type", "application/rss+xml"}}));
            HttpRequest request(HttpMethod::Get, server.url("/feed"));
            auto const result = run_fetch(loop, c.shared ? fetch(std::move(request))
                                                         : fetch(client(), std::move(request)));
            ASSERT_TRUE(result) << to_string(result.error());
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(text(result->body), "<rss/>");
            EXPECT_EQ(find_header(result->headers, "content-type"), "application/rss+xml");
            EXPECT_EQ(result->url, server.url("/feed"));
            ASSERT_TRUE(result->info);
            EXPECT_EQ(result->info->bytes_received, 6u);
            EXPECT_EQ(result->info->protocol, "http/1.1");
            EXPECT_TRUE(result->info->head_time);
            ASSERT_TRUE(result->info->total_time);
            // The head comes before the end of the body, so the total can equal the head time but
            // not be shorter.
            EXPECT_GE(*result->info->total_time, *result->info->head_time);
            EXPECT_EQ(result->info->redirects, 0u);
            ASSERT_EQ(server.requests().size(), 1u);
            EXPECT_FALSE(server.requests()[0].header("Cookie"));
            EXPECT_EQ(zezi::task_count(), 0u);
        });
    }
}

// Streams one body to a consumer that records the size of every chunk.
struct StreamedBody {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::size_t> sizes;
    std::string body;
    std::optional<HttpError> error;
    bool done = false;

    // The callbacks keep a pointer to this object and may run on another thread, so the object
    // must stay in place until `wait` has returned true.
    Completion completion() {
        return [this](SendOutcome outcome) {
            if (auto* failed = std::get_if<HttpError>(&outcome)) {
                std::lock_guard lock(mutex);
                error = *failed;
                done = true;
                cv.notify_all();
                return;
            }
            // Chunks are recorded and answered with true to ask for more; an end or an error sets
            // `done` and wakes `wait`. An error keeps the bytes gathered up to then.
            read_body(std::move(std::get<Response>(outcome).body), [this](BodyEvent event) {
                std::lock_guard lock(mutex);
                if (auto* chunk = std::get_if<BodyChunk>(&event)) {
                    sizes.push_back(chunk->bytes.size());
                    body.append(chunk->bytes.begin(), chunk->bytes.end());
                    return true;
                }
                if (auto* failed = std::get_if<BodyError>(&event))
                    error = failed->error;
                done = true;
                cv.notify_all();
                return true;
            });
        };
    }

    bool wait() {
        // Testing `done` under the lock covers a body that ended before the wait began. After 20
        // seconds the result is the predicate's value, false.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
};

TEST_F(EndToEndTest, LargeBodyArrivesInChunksOfAtMost64KiB) {
    std::string const data = pattern(200'000);
    lb::LoopbackServer server;
    server.on("/length", lb::reply(200, data));
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < data.size(); at += 30'000)
        pieces.push_back(data.substr(at, 30'000));
    server.on("/chunked", lb::reply_chunked(pieces));
    auto c = client();
    for (char const* path : {"/length", "/chunked"}) {
        SCOPED_TRACE(path);
        StreamedBody streamed;
        auto handle = send(c, HttpRequest(HttpMethod::Get, server.url(path)), streamed.completion());
        ASSERT_TRUE(streamed.wait());
        std::lock_guard lock(streamed.mutex);
        EXPECT_FALSE(streamed.error);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print two bodies of 200,000
        // bytes.
        EXPECT_TRUE(streamed.body == data) << "the body differs";
        // Three full chunks hold 3 * 65,536 = 196,608 bytes, less than the 200,000 sent, so at
        // least four are needed.
        EXPECT_GE(streamed.sizes.size(), 4u);
        for (std::size_t size : streamed.sizes) {
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, 65'536u);
        }
    }
}

TEST_F(EndToEndTest, RedirectChainIsFollowedToItsEnd) {
    on_fresh_thread([&] {
        ManualLoop loop;
        lb::LoopbackServer server;
        // The three `Location` values cover a path with a query, a full URL and a relative
        // reference: "d" resolved against /c gives /d.
        server.on("/a", lb::reply(301, "", {{"Location", "/b?x=1"}}));
        server.on("/b", lb::reply(302, "", {{"Location", server.url("/c")}}));
        server.on("/c", lb::reply(307, "", {{"Location", "d"}}));
        server.on("/d", lb::reply(200, "arrived"));
        auto const result = run_fetch(loop, fetch(client(), HttpRequest(HttpMethod::Get, server.url("/a"))));
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(text(result->body), "arrived");
        EXPECT_EQ(result->url, server.url("/d"));
        ASSERT_TRUE(result->info);
        EXPECT_EQ(result->info->redirects, 3u);
        std::vector<std::string> targets;
        for (auto const& r : server.requests())
            targets.push_back(r.target);
        EXPECT_EQ(targets, (std::vector<std::string>{"/a", "/b?x=1", "/c", "/d"}));
    });
}

TEST_F(EndToEndTest, EndlessRedirectsStopAtTheLimit) {
    on_fresh_thread([&] {
        ManualLoop loop;
        lb::LoopbackServer server;
        server.on("/loop", lb::reply(302, "", {{"Location", "/loop"}}));
        auto const result = run_fetch(loop, fetch(client(), HttpRequest(HttpMethod::Get, server.url("/loop"))));
        EXPECT_EQ(result, std::unexpected(HttpError::too_many_redirects()));
        // The first request plus ten followed redirects make 11; the redirect in the eleventh
        // answer is refused without another request.
        EXPECT_EQ(server.requests().size(), 11u);
    });
}

// The parameters of a Digest Authorization header.
std::map<std::string, std::string> digest_parameters(std::string_view value) {
    // Splits a header such as `Digest qop=auth, uri="/x"` into qop with auth and uri with /x. A
    // value that does not start with "Digest " gives an empty map, and a name that occurs twice
    // keeps its last value.
    std::map<std::string, std::string> out;
    if (value.substr(0, 7) != "Digest ")
        return out;
    value.remove_prefix(7);
    while (!value.empty()) {
        while (!value.empty() && (value.front() == ' ' || value.front() == ','))
            value.remove_prefix(1);
        auto const eq = value.find('=');
        // Without another equals sign there is nothing left to read; this also ends the loop after
        // trailing separators, when `value` has become empty.
        if (eq == std::string_view::npos)
            break;
        std::string const name(value.substr(0, eq));
        value.remove_prefix(eq + 1);
        std::string v;
        if (!value.empty() && value.front() == '"') {
            value.remove_prefix(1);
            // Reads up to the closing quote, so a comma inside quotes stays part of the value. A
            // backslash is skipped and the character after it is taken as it is, even if it is a
            // quote.
            while (!value.empty() && value.front() != '"') {
                if (value.front() == '\\' && value.size() > 1)
                    value.remove_prefix(1);
                v += value.front();
                value.remove_prefix(1);
            }
            if (!value.empty())
                value.remove_prefix(1);
        } else {
            // An unquoted value runs to the next comma or, with `npos` as the length, to the end.
            // The comma itself is left for the separator loop above.
            auto const end = value.find(',');
            v = std::string(value.substr(0, end));
            value = end == std::string_view::npos ? std::string_view{} : value.substr(end);
        }
        out[name] = v;
    }
    return out;
}

// Any name other than "SHA-256" is treated as MD5. The digest comes back in lower-case hex, the
// form that is hashed again inside the Digest response.
std::string digest_hex(std::string_view algorithm, std::string const& input) {
    if (algorithm == "SHA-256") {
        auto const d = sha256(input);
        return hex_lower(d);
    }
    auto const d = md5(input);
    return hex_lower(d);
}

// A server side of Digest (qop=auth) that checks the client's answer.
lb::Handler digest_protected(std::string algorithm, std::string user, std::string password) {
    // Copies the strings into the handler, which the server calls after this function has
    // returned.
    return [=](lb::ReceivedRequest const& request, lb::Connection& c) {
        std::string const realm = "feeds@loopback";
        std::string const nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
        auto const authorization = request.header("Authorization");
        if (!authorization) {
            c.respond(401, "who are you?",
                      {{"WWW-Authenticate", "Digest realm=\"" + realm + "\", qop=\"auth\", algorithm=" + algorithm +
                                                ", nonce=\"" + nonce + "\", opaque=\"5ccc069c\""}});
            return;
        }
        // Not const because `operator[]` inserts an empty string for a missing parameter; the
        // checks below then fail by comparison instead of throwing.
        auto p = digest_parameters(*authorization);
        // The Digest steps: H(user:realm:password), H(method:uri), then H over the first, the
        // nonce, the count, the client nonce, "auth" and the second. The count and client nonce
        // are the client's own choice and are taken from its header, while the nonce is the
        // server's constant.
        std::string const ha1 = digest_hex(algorithm, user + ":" + realm + ":" + password);
        std::string const ha2 = digest_hex(algorithm, request.method + ":" + p["uri"]);
        std::string const expected =
            digest_hex(algorithm, ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
        // Comparing `uri` with the request target catches a client that leaves out the query, as
        // in /private?page=2.
        bool const good = p["username"] == user && p["realm"] == realm && p["nonce"] == nonce &&
                          p["uri"] == request.target && p["qop"] == "auth" && p["opaque"] == "5ccc069c" &&
                          p["response"] == expected;
        // A wrong answer gets 403 rather than a second 401, so it ends the request with a visible
        // status instead of a new challenge.
        c.respond(good ? 200 : 403, good ? "welcome" : "bad answer");
    };
}

struct AnswerWith final : CredentialsHook {
    Credentials credentials;
    std::mutex mutex;
    std::vector<AuthContext> asked;
    explicit AnswerWith(Credentials c) : credentials(std::move(c)) {}
    void on_credentials(AuthContext const& context, HookResponder responder) override {
        {
            // The lock ends with this block, before `answer` is called, so the mutex is not held
            // during whatever the responder sets going.
            std::lock_guard lock(mutex);
            asked.push_back(context);
        }
        responder.answer(credentials);
    }
};

TEST_F(EndToEndTest, DigestChallengeIsAnswered) {
    for (std::string algorithm : {"MD5", "SHA-256"}) {
        SCOPED_TRACE(algorithm);
        on_fresh_thread([&] {
            ManualLoop loop;
            lb::LoopbackServer server;
            server.on("/private", digest_protected(algorithm, "reader", "s3cret"));
            auto hook = std::make_shared<AnswerWith>(Credentials::user_password("reader", "s3cret"));
            // One client serves both requests below, since the credentials it learns in the first
            // are used by the second.
            auto c = client([&](ClientConfig& config) { config.credentials_hook = hook; });
            auto const result =
                run_fetch(loop, fetch(c, HttpRequest(HttpMethod::Get, server.url("/private?page=2"))));
            ASSERT_TRUE(result) << to_string(result.error());
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(text(result->body), "welcome");
            ASSERT_EQ(hook->asked.size(), 1u);
            EXPECT_EQ(hook->asked[0].realm, "feeds@loopback");
            EXPECT_EQ(server.requests().size(), 2u);
            // Remembered: the next request answers the challenge without asking.
            auto const again = run_fetch(loop, fetch(c, HttpRequest(HttpMethod::Get, server.url("/private"))));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 200);
            EXPECT_EQ(hook->asked.size(), 1u);
        });
    }
}

TEST_F(EndToEndTest, TricklingServerTimesOut) {
    struct Case {
        char const* name;
        std::chrono::milliseconds interval; // between two body bytes
        Duration exchange_timeout;          // no progress for this long fails the exchange
        std::optional<Duration> timeout;    // the whole request
    };
    // In the first row a byte comes every 2000 ms against a limit of 200 ms without progress. In
    // the second a byte every 20 ms satisfies the 10-second limit, but 1000 bytes would take about
    // 20 seconds and the whole request may take 400 ms.
    Case const cases[] = {
        // Slower than the per-exchange limit: the exchange makes no progress.
        {"no progress", std::chrono::milliseconds(2000), Duration::from_millis(200), std::nullopt},
        // Steady progress, but the whole request takes too long.
        {"whole request", std::chrono::milliseconds(20), Duration::from_secs(10), Duration::from_millis(400)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            ManualLoop loop;
            lb::LoopbackServer server;
            server.on("/slow", [&](lb::ReceivedRequest const&, lb::Connection& connection) {
                // The promised length of 1000 keeps the client waiting after each byte; if the
                // head cannot be sent, there is no one to trickle to.
                if (connection.send_head(200, {{"Content-Length", "1000"}}))
                    connection.trickle(std::string(1000, 'x'), c.interval);
            });
            HttpRequest request(HttpMethod::Get, server.url("/slow"));
            request.exchange_timeout = c.exchange_timeout;
            request.timeout = c.timeout;
            auto const result = run_fetch(loop, fetch(client(), std::move(request)));
            EXPECT_EQ(result, std::unexpected(HttpError::timeout()));
        });
    }
}

TEST_F(EndToEndTest, ServerThatNeverAnswersTimesOut) {
    on_fresh_thread([&] {
        ManualLoop loop;
        lb::LoopbackServer server;
        server.on("/silent", lb::stall_before_head());
        HttpRequest request(HttpMethod::Get, server.url("/silent"));
        // The exchange limit also covers the wait for the head: no byte of a response arrives
        // here.
        request.exchange_timeout = Duration::from_millis(200);
        EXPECT_EQ(run_fetch(loop, fetch(client(), std::move(request))), std::unexpected(HttpError::timeout()));
    });
}

// Sends chunks of `block` bytes until the client goes away; counts what it wrote.
lb::Handler endless_body(std::size_t block, std::shared_ptr<std::atomic<std::uint64_t>> written) {
    // Sends no Content-Length, so the client learns of the size only by counting what arrives. A
    // failed write means the client has gone and ends the loop; only written blocks are counted.
    // The counter is shared and atomic, as the test reads it while the handler may still be
    // running.
    return [=](lb::ReceivedRequest const&, lb::Connection& c) {
        if (!c.send_head(200, {{"Transfer-Encoding", "chunked"}}))
            return;
        std::string const data(block, 'z');
        while (c.write_chunk(data))
            *written += data.size();
    };
}

TEST_F(EndToEndTest, BodyLargerThanTheLimitFails) {
    constexpr std::uint64_t limit = 100'000;
    struct Case {
        char const* name;
        std::size_t size;
        bool succeeds;
    };
    lb::LoopbackServer server;
    // Only the second limit caps a response body; the first is set apart to show it.
    auto c = client([&](ClientConfig& config) { config.size_limits = {{limit / 2, limit}}; });
    // The limit is inclusive: 100,000 bytes pass and 100,001 fail.
    for (Case const& k : {Case{"at the limit", limit, true}, Case{"one byte over", limit + 1, false}}) {
        SCOPED_TRACE(k.name);
        on_fresh_thread([&] {
            ManualLoop loop;
            server.on("/body", lb::reply(200, std::string(k.size, 'b')));
            auto const result = run_fetch(loop, fetch(c, HttpRequest(HttpMethod::Get, server.url("/body"))));
            if (k.succeeds) {
                ASSERT_TRUE(result) << to_string(result.error());
                EXPECT_EQ(result->body.size(), k.size);
            } else {
                // The error carries the limit, not the size that was seen, and
                // `body_limit_exceeded` reads it back.
                EXPECT_EQ(result, std::unexpected(HttpError::body_too_large(limit)));
                EXPECT_EQ(body_limit_exceeded(result.error()), limit);
            }
        });
    }
}

TEST_F(EndToEndTest, EndlessBodyStopsAtTheCap) {
    struct Case {
        char const* name;
        bool shared; // the process-wide client and its 64 MiB: a long test
        std::uint64_t cap;
    };
    // 2u << 20 is 2,097,152 bytes, or 32 of the 65,536-byte blocks that the handler sends.
    std::vector<Case> cases{{"configured 2 MiB", false, 2u << 20}};
    // Only the exact value "1" adds the long case; an unset variable is caught first, as a null
    // pointer must not become a `string_view`.
    if (char const* v = std::getenv("ZEZI_LONG_TESTS"); v && std::string_view(v) == "1")
        cases.push_back({"process-wide client", true, 64u << 20});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            ManualLoop loop;
            lb::LoopbackServer server;
            auto written = std::make_shared<std::atomic<std::uint64_t>>(0);
            server.on("/endless", endless_body(65'536, written));
            HttpRequest request(HttpMethod::Get, server.url("/endless"));
            auto future = c.shared ? fetch(std::move(request))
                                   : fetch(client([&](ClientConfig& config) { config.size_limits = {{c.cap, c.cap}}; }),
                                           std::move(request));
            auto const result = run_fetch(loop, std::move(future));
            EXPECT_EQ(result, std::unexpected(HttpError::body_too_large(c.cap)));
            EXPECT_GE(written->load(), c.cap);
            // What the server managed to write past the cap stays in socket buffers.
            EXPECT_LT(written->load(), c.cap + (16u << 20));
        });
    }
}

} // namespace
} // namespace zezi_http::test
