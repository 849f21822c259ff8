/*
 * Exercises cookies from the header text to the file on disk: parsing Set-Cookie and HTTP dates,
 * choosing which cookies go with a request, and saving persistent ones. Parsing is tested with
 * tables of input and expected result. The jar tests feed responses in through
 * store_response_cookies and mostly observe the result through cookie_header_for, the jar's cookie
 * list or the saved file's exact text. Time comes from a hand-moved clock starting at base_now, so
 * expiry values are exact numbers and no test has to wait.
 */
#include "zezi_part_http/cookie.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zezi_http {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// CookieRecord and outside the unnamed one below. The three flags print as digits in the order
// secure, http_only, host_only: a secure host-only cookie shows flags=101. Expiry is printed in
// raw clock ticks.
void PrintTo(CookieRecord const& c, std::ostream* out)
{
    *out << "{" << c.name << "=" << c.value << " domain=" << c.domain << " path=" << c.path << " expires=";
    if (c.expires) {
        *out << c.expires->time_since_epoch().count();
    } else {
        *out << "none";
    }
    *out << " flags=" << c.secure << c.http_only << c.host_only << " seq=" << c.creation_seq << "}";
}

namespace {

using std::chrono::seconds;

// 2026-12-16T00:00:00Z
CookieInstant const base_now = CookieInstant{} + seconds{1797379200};

CookieInstant at_unix(std::int64_t secs) { return CookieInstant{} + seconds{secs}; }

Url url_of(std::string const& text)
{
    auto url = parse_url(text);
    EXPECT_TRUE(url.has_value()) << text;
    return *url;
}

// A clock the test moves by hand.
struct ManualClock {
    // Held by shared pointer so that the copy inside a jar's clock function and the test's own
    // copy refer to one instant.
    std::shared_ptr<CookieInstant> now = std::make_shared<CookieInstant>(base_now);
    CookieJar::Clock clock() const
    {
        // Captures the pointer, not the time: the jar sees later advances, and the instant stays
        // alive as long as the function does.
        return [now = now] { return *now; };
    }
    // Can be const because it changes the instant pointed to, not the pointer.
    void advance(seconds by) const { *now += by; }
};

// Gives one header per value in the given order, which matters because cookies with equally long
// paths are later sent in the order they were first stored. An empty list gives a response without
// Set-Cookie.
HeaderList set_cookies(std::vector<std::string> const& values)
{
    HeaderList headers;
    for (auto const& v : values) headers.emplace_back("Set-Cookie", v);
    return headers;
}

// The defaults describe a session cookie set without attributes: no expiry, no flags, bound to its
// host. A cookie accepted with a Domain attribute usually needs host_only set to false explicitly.
// The sequence is 0 because these records describe parsing alone, before any jar puts cookies in
// order.
CookieRecord record(std::string name, std::string value, std::string domain, std::string path,
                    std::optional<CookieInstant> expires = std::nullopt, bool secure = false, bool http_only = false,
                    bool host_only = true)
{
    return {std::move(name), std::move(value), std::move(domain), std::move(path), expires, secure, http_only,
            host_only, 0};
}

struct CookieParseCase {
    std::string name;
    std::string header;
    std::string url;
    // Empty when the whole header must be rejected, as opposed to a single attribute being
    // ignored.
    std::optional<CookieRecord> expected;
};

// Separates faults that reject the cookie from those that only drop an attribute. A missing name
// or equals sign, Secure over plain http, or a Domain that does not cover the host rejects it. A
// relative Path, a bare-dot Domain or an unreadable date or age merely loses that attribute, and a
// repeated unreadable Expires or Max-Age also cancels the earlier good one.
TEST(CookieParse, Table)
{
    // Max-Age counts from the time passed to the parser, so Max-Age=3600 has to yield 1797379200 +
    // 3600 = 1797382800.
    auto const in = [](std::int64_t s) { return base_now + seconds{s}; };
    // The default path drops the query and cuts at the last slash: /docs/a/b?q gives /docs/a,
    // while /docs has only its leading slash and gives /. Domains match at a dot: ample.com ends
    // example.com as text, but the character before it is x, so it is refused. Max-Age beats
    // Expires in either order. The largest 64-bit age is a valid number that overshoots the clock,
    // and one more no longer parses; both end without an expiry.
    std::vector<CookieParseCase> const cases = {
        {"plain host-only cookie", "a=1", "http://Example.com/", record("a", "1", "example.com", "/")},
        {"name and value are trimmed, quotes kept", " a b = \"x y\" ; ", "http://h.example/",
         record("a b", "\"x y\"", "h.example", "/")},
        {"empty value", "a=", "http://h.example/", record("a", "", "h.example", "/")},
        {"no equals sign", "a", "http://h.example/", std::nullopt},
        {"empty name", " =1", "http://h.example/", std::nullopt},
        {"default path of /docs is /", "a=1", "http://h.example/docs", record("a", "1", "h.example", "/")},
        {"default path of /docs/a/b is /docs/a", "a=1", "http://h.example/docs/a/b?q",
         record("a", "1", "h.example", "/docs/a")},
        {"default path of /docs/ is /docs", "a=1", "http://h.example/docs/", record("a", "1", "h.example", "/docs")},
        {"Path attribute", "a=1; Path=/x", "http://h.example/docs/a", record("a", "1", "h.example", "/x")},
        {"Path without leading slash is ignored", "a=1; path=x/y", "http://h.example/docs/a",
         record("a", "1", "h.example", "/docs")},
        {"flags, any letter case, values ignored", "a=1; SECURE=no; hTtPoNlY; SameSite=Strict",
         "https://h.example/", record("a", "1", "h.example", "/", std::nullopt, true, true)},
        {"Secure over http is rejected", "a=1; Secure", "http://h.example/", std::nullopt},
        {"Secure over wss is accepted", "a=1; Secure", "wss://h.example/",
         record("a", "1", "h.example", "/", std::nullopt, true)},
        // Domain attribute.
        {"parent domain with leading dots", "a=1; Domain=..Example.COM", "http://www.example.com/",
         record("a", "1", "example.com", "/", std::nullopt, false, false, false)},
        {"domain equal to the host", "a=1; Domain=www.example.com", "http://www.example.com/",
         record("a", "1", "www.example.com", "/", std::nullopt, false, false, false)},
        {"a later Domain replaces an earlier one", "a=1; Domain=other.com; Domain=example.com",
         "http://www.example.com/", record("a", "1", "example.com", "/", std::nullopt, false, false, false)},
        {"a bare dot is ignored", "a=1; Domain=.", "http://www.example.com/",
         record("a", "1", "www.example.com", "/")},
        {"unrelated domain", "a=1; Domain=other.com", "http://www.example.com/", std::nullopt},
        {"suffix without a dot boundary", "a=1; Domain=ample.com", "http://example.com/", std::nullopt},
        {"child of the host", "a=1; Domain=x.example.com", "http://example.com/", std::nullopt},
        {"top-level label", "a=1; Domain=com", "http://example.com/", std::nullopt},
        {"listed public suffix", "a=1; Domain=co.uk", "http://example.co.uk/", std::nullopt},
        {"public suffix of a hosting service", "a=1; Domain=github.io", "https://user.github.io/", std::nullopt},
        {"a public suffix equal to the host stays host-only", "a=1; Domain=github.io", "https://github.io/",
         record("a", "1", "github.io", "/")},
        {"a single-label host accepts itself, host-only", "a=1; Domain=intranet", "http://Intranet/",
         record("a", "1", "intranet", "/")},
        {"IPv4 host accepts itself", "a=1; Domain=192.168.0.1", "http://192.168.0.1/",
         record("a", "1", "192.168.0.1", "/", std::nullopt, false, false, false)},
        {"IPv4 host refuses a suffix of itself", "a=1; Domain=168.0.1", "http://192.168.0.1/", std::nullopt},
        // Expiry.
        {"Expires", "a=1; Expires=Sun, 21 Oct 2035 07:28:00 GMT", "http://h.example/",
         record("a", "1", "h.example", "/", at_unix(2076564480))},
        {"Expires with dashes around a four-digit year", "a=1; expires=Sun, 21-Oct-2035 07:28:00 GMT",
         "http://h.example/", record("a", "1", "h.example", "/", at_unix(2076564480))},
        {"unparseable Expires clears an earlier one",
         "a=1; Expires=Sun, 21 Oct 2035 07:28:00 GMT; Expires=tomorrow", "http://h.example/",
         record("a", "1", "h.example", "/")},
        {"Max-Age", "a=1; Max-Age=3600", "http://h.example/", record("a", "1", "h.example", "/", in(3600))},
        {"Max-Age with a plus sign", "a=1; Max-Age=+60", "http://h.example/",
         record("a", "1", "h.example", "/", in(60))},
        {"Max-Age wins over a later Expires", "a=1; Max-Age=60; Expires=Sun, 21 Oct 2035 07:28:00 GMT",
         "http://h.example/", record("a", "1", "h.example", "/", in(60))},
        {"Max-Age wins over an earlier Expires", "a=1; Expires=Sun, 21 Oct 2035 07:28:00 GMT; Max-Age=60",
         "http://h.example/", record("a", "1", "h.example", "/", in(60))},
        {"unparseable Max-Age clears an earlier one, Expires decides",
         "a=1; Max-Age=60; Expires=Sun, 21 Oct 2035 07:28:00 GMT; Max-Age=6x", "http://h.example/",
         record("a", "1", "h.example", "/", at_unix(2076564480))},
        {"a lone sign is no Max-Age", "a=1; Max-Age=60; Max-Age=-", "http://h.example/",
         record("a", "1", "h.example", "/")},
        {"an empty Max-Age is no Max-Age", "a=1; Max-Age=60; Max-Age=", "http://h.example/",
         record("a", "1", "h.example", "/")},
        {"Max-Age 0 expires at the epoch", "a=1; Max-Age=0", "http://h.example/",
         record("a", "1", "h.example", "/", CookieInstant{})},
        {"negative Max-Age expires at the epoch", "a=1; Max-Age=-9223372036854775808", "http://h.example/",
         record("a", "1", "h.example", "/", CookieInstant{})},
        {"Max-Age beyond the clock gives no expiry", "a=1; Max-Age=9223372036854775807", "http://h.example/",
         record("a", "1", "h.example", "/")},
        {"Max-Age beyond 64 bits is unparseable", "a=1; Max-Age=9223372036854775808", "http://h.example/",
         record("a", "1", "h.example", "/")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals covers both outcomes in one check: rejection equals an empty
        // expectation, and an accepted cookie must match the expected record.
        EXPECT_EQ(parse_set_cookie(c.header, url_of(c.url), base_now), c.expected);
    }
}

// Covers the three HTTP date forms, matched strictly apart from letter case: a one-digit day in
// the first form, a trailing space or a zone other than GMT fails. The dashed form with a
// four-digit year fails here although the Expires attribute accepts it, so that leniency belongs
// to cookie parsing and must not move into parse_http_date.
TEST(CookieDate, Table)
{
    struct Case {
        std::string text;
        std::optional<std::int64_t> unix_seconds;
    };
    // Two-digit years are resolved against base_now, in 2026. Year 70 becomes 2070, 44 years ahead
    // and within the limit; 94 would be 2094, 68 years ahead, so it becomes 1994.
    std::vector<Case> const cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"sun, 06 nov 1994 08:49:37 gmt", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wednesday, 01-Jan-70 00:00:00 GMT", 3155760000},  // two-digit years: at most 50 years ahead
        {"Friday, 01-Jan-99 00:00:00 GMT", 915148800},     // else the century before
        {"Mon, 29 Feb 2021 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const parsed = parse_http_date(c.text, base_now);
        if (c.unix_seconds) {
            // Has to be an assertion, since the next line dereferences the result.
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, at_unix(*c.unix_seconds));
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
}

class CookieJarTest : public ::testing::Test {
protected:
    ManualClock clock;
    // Declared after the clock because its initializer uses it, and members are built in
    // declaration order. Without a path the jar stays in memory.
    CookieJar jar{std::nullopt, clock.clock()};

    void store(std::string const& url, std::vector<std::string> const& values)
    {
        store_response_cookies(jar, url_of(url), set_cookies(values));
    }
    // Returns nullopt, not an empty string, when no cookie applies, so callers can tell that no
    // Cookie header should be sent.
    std::optional<std::string> header_for(std::string const& url) { return cookie_header_for(jar, url_of(url)); }
};

TEST_F(CookieJarTest, SendsMatchingCookies)
{
    store("http://www.example.com/", {"host=1", "dom=2; Domain=example.com"});
    EXPECT_EQ(header_for("http://www.example.com/"), "host=1; dom=2");
    EXPECT_EQ(header_for("http://WWW.EXAMPLE.COM/x"), "host=1; dom=2");
    EXPECT_EQ(header_for("http://example.com/"), "dom=2");
    EXPECT_EQ(header_for("http://a.b.example.com/"), "dom=2");
    EXPECT_EQ(header_for("http://notexample.com/"), std::nullopt);
    EXPECT_EQ(header_for("http://sub.www.example.com/"), "dom=2");
}

// A cookie path matches itself and whatever lies below it at a slash boundary, with letter case
// significant. So /docs covers /docs/x but not /docsx, and /docs/ does not cover /docs. For
// /docs/x both match, and the cookie with the longer path comes first.
TEST_F(CookieJarTest, MatchesPaths)
{
    store("http://h.example/", {"docs=1; Path=/docs", "slash=2; Path=/docs/"});
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    std::vector<Case> const cases = {
        {"/docs", "docs=1"},
        {"/docs/x", "slash=2; docs=1"},
        {"/docsx", std::nullopt},
        {"/", std::nullopt},
        {"/Docs", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(header_for("http://h.example" + c.path), c.expected);
    }
}

// The secure schemes are https and wss; over http and ws the Secure cookie is held back while the
// plain one still goes out.
TEST_F(CookieJarTest, SecureCookiesOnlyOverSecureSchemes)
{
    store("https://h.example/", {"s=1; Secure", "p=2"});
    EXPECT_EQ(header_for("https://h.example/"), "s=1; p=2");
    EXPECT_EQ(header_for("wss://h.example/"), "s=1; p=2");
    EXPECT_EQ(header_for("http://h.example/"), "p=2");
    EXPECT_EQ(header_for("ws://h.example/"), "p=2");
}

TEST_F(CookieJarTest, OrdersByPathLengthThenAge)
{
    // Path is part of a cookie's identity, so the two cookies named a coexist. Path /x is longer
    // and goes first; a=1 and b=3 tie on length and follow in the order they were stored.
    store("http://h.example/", {"a=1; Path=/", "a=2; Path=/x", "b=3; Path=/"});
    EXPECT_EQ(header_for("http://h.example/x/y"), "a=2; a=1; b=3");
    // A replacing cookie keeps the place of the one it replaces.
    store("http://h.example/", {"a=9; Path=/"});
    EXPECT_EQ(header_for("http://h.example/x/y"), "a=2; a=9; b=3");
    // The list comes in storage order, which differs from sending order once a cookie has been
    // replaced.
    auto const cookies = jar.cookies();
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies.back().value, "9");  // stored last, sorted by its old sequence
}

// Max-Age=0 parses to an expiry at the epoch. The jar uses such a cookie to remove the stored one
// of the same name, domain and path and does not keep the expired newcomer, hence a count of one.
TEST_F(CookieJarTest, MaxAgeZeroDeletesAStoredCookie)
{
    store("http://h.example/", {"a=1", "b=2"});
    store("http://h.example/", {"a=1; Max-Age=0"});
    EXPECT_EQ(header_for("http://h.example/"), "b=2");
    ASSERT_EQ(jar.cookies().size(), 1u);
}

TEST_F(CookieJarTest, ExpiredCookiesAreNotSentAndLeaveAtTheNextStore)
{
    store("http://h.example/", {"short=1; Max-Age=10", "long=2; Max-Age=1000", "session=3"});
    EXPECT_EQ(header_for("http://h.example/"), "short=1; long=2; session=3");
    // Lands exactly on the expiry of the first cookie, which shows that the expiry instant itself
    // already counts as expired.
    clock.advance(seconds{10});
    EXPECT_EQ(header_for("http://h.example/"), "long=2; session=3");
    // Building a header filters expired cookies without removing them, so the count is still three
    // until the next store.
    EXPECT_EQ(jar.cookies().size(), 3u);
    store("http://h.example/", {});  // no Set-Cookie: purges all the same
    EXPECT_EQ(jar.cookies().size(), 2u);
}

// Header names match in any letter case but only in full, so Set-Cookie2 is ignored. The value
// without an equals sign and the Secure cookie over http are rejected one by one, and the cookie
// after them is still stored.
TEST_F(CookieJarTest, StoresOnlySetCookieHeadersAndSkipsRejectedOnes)
{
    HeaderList const headers = {
        {"SET-COOKIE", "a=1"}, {"Set-Cookie2", "x=1"}, {"set-cookie", "nope"}, {"Content-Type", "text/html"},
        {"set-cookie", "b=2; Secure"}, {"Set-Cookie", "c=3"}};
    store_response_cookies(jar, url_of("http://h.example/"), headers);
    EXPECT_EQ(header_for("http://h.example/"), "a=1; c=3");
}

TEST_F(CookieJarTest, IpHostsGetNoSubdomainMatching)
{
    store("http://192.168.0.1/", {"a=1; Domain=192.168.0.1"});
    EXPECT_EQ(header_for("http://192.168.0.1/"), "a=1");
    EXPECT_EQ(header_for("http://10.192.168.0.1.example/"), std::nullopt);
}

// A public suffix as Domain is tolerated only when it is the host itself, and the cookie then
// becomes host-only. That is why a=1 does not reach user.github.io, and b=2, set from there for
// the whole suffix, is refused.
TEST_F(CookieJarTest, PublicSuffixDomainCookieStaysWithItsHost)
{
    store("https://github.io/", {"a=1; Domain=github.io"});
    store("https://user.github.io/", {"b=2; Domain=github.io"});
    EXPECT_EQ(header_for("https://github.io/"), "a=1");
    EXPECT_EQ(header_for("https://user.github.io/"), std::nullopt);
}

// --- The jar file -----------------------------------------------------------

class CookieFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset and an empty TMPDIR both fall back to /tmp.
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cookie-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the real
        // folder name is known only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Reads in binary so that tabs and line ends compare exactly. A missing file also yields an
    // empty string, so tests that care about the difference check for existence separately.
    static std::string read(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir;
    ManualClock clock;
};

// Only cookies with an expiry are written, one per line with tabs between the fields, so a tab
// inside a value could not be told from a separator. Max-Age=2000.5 is not a whole number and
// leaves dom=2 without an expiry; dom=3 then replaces it.
TEST_F(CookieFileTest, WritesPersistentCookiesInTheFileFormat)
{
    *clock.now = at_unix(1000);
    auto const path = dir / "jar" / "cookies.txt";  // the folder does not exist yet
    CookieJar jar(path, clock.clock());
    store_response_cookies(jar, url_of("https://h.example/a/b"),
                           set_cookies({"sid=abc; Secure; Expires=Fri, 02 Jan 1970 00:00:00 GMT",
                                        "all=1; Secure; HttpOnly; Max-Age=5000; Path=/",
                                        "dom=2; Domain=h.example; Max-Age=2000.5",
                                        "dom=3; Domain=h.example; Max-Age=2000",
                                        "session=4", "tab=a\tb; Max-Age=100"}));
    // Fields are name, value, domain, path, expiry in Unix seconds and flags, where s is Secure, h
    // is HttpOnly and o is host-only. With the clock at 1000, Max-Age=5000 gives 6000 and 2000
    // gives 3000; 2 January 1970 is 86400. The line for dom ends in an empty flags field because
    // it has a Domain attribute and neither other flag.
    EXPECT_EQ(read(path),
              "sid\tabc\th.example\t/a\t86400\tso\n"
              "all\t1\th.example\t/\t6000\tsho\n"
              "dom\t3\th.example\t/a\t3000\t\n");
    EXPECT_FALSE(std::filesystem::exists(partial_path(path)));
    // The cookie with a tab is not written but is kept and sent.
    EXPECT_EQ(cookie_header_for(jar, url_of("https://h.example/a/x")), "sid=abc; dom=3; session=4; tab=a\tb; all=1");
}

TEST_F(CookieFileTest, FileIsReadableByTheOwnerOnly)
{
    auto const path = dir / "cookies.txt";
    // A partial file left behind with a wider mode does not widen the result.
    { std::ofstream(partial_path(path)) << "stale"; }
    ::chmod(partial_path(path).c_str(), 0644);
    // With the mask cleared the system strips no permission bits, so the 0600 below must come from
    // the saving code itself. The mask belongs to the whole process and is put back right after
    // the store.
    auto const old_mask = ::umask(0);
    CookieJar jar(path, clock.clock());
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"a=1; Max-Age=60"}));
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file type bits and leaves just the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read(path), fmt::format("a\t1\th.example\t/\t{}\to\n", 1797379200 + 60));
}

TEST_F(CookieFileTest, SavesThroughAPartialFileAndARename)
{
    auto const path = dir / "cookies.txt";
    CookieJar jar(path, clock.clock());
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"a=1; Max-Age=60"}));
    // Kept for comparison: a failed save has to leave exactly these bytes.
    auto const first = read(path);
    ASSERT_FALSE(first.empty());

    // While the partial file cannot be written, the old file stays as it was.
    std::filesystem::create_directory(partial_path(path));
    // The folder sitting at the partial path makes this save fail, but b=2 is still stored in
    // memory.
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"b=2; Max-Age=60"}));
    EXPECT_EQ(read(path), first);

    std::filesystem::remove(partial_path(path));
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"c=3; Max-Age=60"}));
    // The third save writes the whole jar, not just the new cookie, so b=2 from the failed save
    // appears too. All three share one expiry because the clock never moved.
    EXPECT_EQ(read(path), fmt::format("a\t1\th.example\t/\t{0}\to\nb\t2\th.example\t/\t{0}\to\nc\t3\th.example\t/\t{0}\to\n",
                                      1797379200 + 60));
    EXPECT_FALSE(std::filesystem::exists(partial_path(path)));
}

// A deletion counts as a change to save. With no persistent cookie left the file is rewritten as
// empty instead of being removed or left alone; otherwise the deleted cookie would remain on disk.
TEST_F(CookieFileTest, SavesEvenWhenACookieIsOnlyDeleted)
{
    auto const path = dir / "cookies.txt";
    CookieJar jar(path, clock.clock());
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"a=1; Max-Age=60"}));
    ASSERT_FALSE(read(path).empty());
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"a=1; Max-Age=0"}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read(path), "");
}

// One value has no equals sign and the other is Secure over http, so nothing is accepted and no
// file is created. A deleting cookie differs: it parses successfully and does trigger a save.
TEST_F(CookieFileTest, NoSaveWithoutAcceptedCookies)
{
    auto const path = dir / "cookies.txt";
    CookieJar jar(path, clock.clock());
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"rejected", "b=2; Secure"}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CookieFileTest, JarWithoutPathWritesNothing)
{
    CookieJar jar(std::nullopt, clock.clock());
    // Working from the empty test folder would expose a file written under a relative name. The
    // directory is process-wide and is restored before the checks, ahead of TearDown removing the
    // folder.
    auto const cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    store_response_cookies(jar, url_of("http://h.example/"), set_cookies({"a=1; Max-Age=60"}));
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(cookie_header_for(jar, url_of("http://h.example/")), "a=1");
}

// Each of the four threads overwrites its own cookie ten times while the others store and save. At
// the end the file must mirror the final jar, so a slower save must not put an older snapshot over
// a newer one.
TEST_F(CookieFileTest, ConcurrentStoresLeaveOneCompleteFile)
{
    auto const path = dir / "cookies.txt";
    CookieJar jar(path, clock.clock());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by copy because the loop changes it while threads are
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                store_response_cookies(jar, url_of("http://h.example/"),
                                       set_cookies({fmt::format("t{}=v{}; Max-Age=60", t, i)}));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string expected;
    // The expected text follows the jar's own order, since thread timing decides which cookie was
    // stored last.
    for (auto const& cookie : jar.cookies()) {
        expected += fmt::format("{}\t{}\th.example\t/\t{}\to\n", cookie.name, cookie.value, 1797379200 + 60);
    }
    EXPECT_EQ(jar.cookies().size(), 4u);
    EXPECT_EQ(read(path), expected);
    // The expected text is built from the jar itself, so this separately confirms that each
    // thread's last value, v9, survived.
    for (int t = 0; t < 4; ++t) EXPECT_NE(expected.find(fmt::format("t{}\tv9", t)), std::string::npos);
}

// Only the last extension is replaced, so jar.v2.txt keeps its .v2, and a name without one gains
// .partial. The folder stays the same, which keeps the final rename within one directory.
TEST(CookiePartialPath, ReplacesOrAddsTheExtension)
{
    EXPECT_EQ(partial_path("/x/cookies.txt"), "/x/cookies.partial");
    EXPECT_EQ(partial_path("/x/cookies"), "/x/cookies.partial");
    EXPECT_EQ(partial_path("/x/jar.v2.txt"), "/x/jar.v2.partial");
    EXPECT_EQ(partial_path("cookies.txt"), "cookies.partial");
}

}  // namespace
}  // namespace zezi_http
