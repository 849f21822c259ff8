#include "zezi_part_http/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zezi_http {
namespace {

struct UrlParseCase {
    std::string input;
    std::string expected;  // serialisation
};

TEST(Url, ParsesAndSerialises)
{
    std::vector<UrlParseCase> const cases = {
        {"http://example.com", "http://example.com/"},
        {"HTTP://EXAMPLE.COM/Path", "http://example.com/Path"},
        {"  https://example.com/a  ", "https://example.com/a"},
        {"\t\nhttps://exa\tmple.com/a\r\n", "https://example.com/a"},
        {"ws://example.com/chat", "ws://example.com/chat"},
        {"WSS://example.com", "wss://example.com/"},
        {"https:example.com", "https://example.com/"},
        {"https:/\\/\\example.com", "https://example.com/"},
        {"http:///example.com/a", "http://example.com/a"},
        {"http://example.com\\a\\b", "http://example.com/a/b"},
        {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
        {"http://user@example.com/", "http://user@example.com/"},
        {"http://:secret@example.com/", "http://:secret@example.com/"},
        {"http://a@b@example.com/", "http://a%40b@example.com/"},
        {"http://example.com?", "http://example.com/?"},
        {"http://example.com/#", "http://example.com/#"},
        {"http://example.com/a?b c#d e", "http://example.com/a?b%20c#d%20e"},
        {"http://example.com/a?'q'", "http://example.com/a?%27q%27"},
        {"http://example.com/a b/\"c\"/<d>/{e}/`f`", "http://example.com/a%20b/%22c%22/%3Cd%3E/%7Be%7D/%60f%60"},
        {"http://example.com/caf\xc3\xa9", "http://example.com/caf%C3%A9"},
        {"http://example.com/%7e%zz", "http://example.com/%7e%zz"},
        {"http://example.com/a#x`y", "http://example.com/a#x%60y"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << describe(url.error());
        EXPECT_EQ(serialize_url(*url), c.expected);
        // Serialising is a fixed point: the result parses to the same URL.
        auto const again = parse_url(c.expected);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *url);
    }
}

TEST(Url, DropsDefaultPortsAndKeepsOthers)
{
    std::vector<UrlParseCase> const cases = {
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443/", "https://example.com/"},
        {"ws://example.com:80/", "ws://example.com/"},
        {"wss://example.com:443/", "wss://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:8080/", "http://example.com:8080/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"http://example.com:/", "http://example.com/"},
        {"http://example.com:65535", "http://example.com:65535/"},
        {"http://example.com:0/", "http://example.com:0/"},
        {"ftp://example.com:21/f", "ftp://example.com/f"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << describe(url.error());
        EXPECT_EQ(serialize_url(*url), c.expected);
    }
    auto const url = parse_url("https://example.com:8443/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(port_or_default(*url), 8443);
    EXPECT_EQ(port_or_default(*parse_url("wss://example.com")), 443);
    EXPECT_EQ(port_or_default(*parse_url("ws://example.com")), 80);
    EXPECT_EQ(port_or_default(*parse_url("ftp://example.com")), 21);
}

TEST(Url, RemovesDotSegments)
{
    std::vector<UrlParseCase> const cases = {
        {"http://example.com/a/./b/../c", "http://example.com/a/c"},
        {"http://example.com/a/b/..", "http://example.com/a/"},
        {"http://example.com/a/b/.", "http://example.com/a/b/"},
        {"http://example.com/../../x", "http://example.com/x"},
        {"http://example.com/a/%2e/b/%2E%2e/c", "http://example.com/a/c"},
        {"http://example.com/a/.%2e", "http://example.com/"},
        {"http://example.com/a/..b/.c", "http://example.com/a/..b/.c"},
        {"http://example.com/a/..?q", "http://example.com/?q"},
        {"http://example.com//a//b", "http://example.com//a//b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << describe(url.error());
        EXPECT_EQ(serialize_url(*url), c.expected);
    }
}

struct HostCase {
    std::string input;
    HostKind kind;
    std::string host;
};

TEST(Url, ParsesHosts)
{
    std::vector<HostCase> const cases = {
        {"http://Example.COM./", HostKind::Domain, "example.com."},
        {"http://a_b.example/", HostKind::Domain, "a_b.example"},
        {"http://ex%41mple.com/", HostKind::Domain, "example.com"},
        {"http://-x--y.example/", HostKind::Domain, "-x--y.example"},
        // International names become ASCII by UTS #46.
        {"http://B\xc3\xbc" "cher.example/", HostKind::Domain, "xn--bcher-kva.example"},
        {"http://xn--bcher-kva.example/", HostKind::Domain, "xn--bcher-kva.example"},
        {"http://fa\xc3\x9f.de/", HostKind::Domain, "xn--fa-hia.de"},
        {"http://\xef\xbc\xa5\xef\xbc\xb8.com/", HostKind::Domain, "ex.com"},  // full-width letters
        {"http://a\xe3\x80\x82" "b.example/", HostKind::Domain, "a.b.example"},  // ideographic full stop
        {"http://%E4%BE%8B.example/", HostKind::Domain, "xn--fsq.example"},
        // IPv4 in all the forms the standard accepts.
        {"http://192.168.0.1/", HostKind::Ipv4, "192.168.0.1"},
        {"http://0xC0.0250.0.1/", HostKind::Ipv4, "192.168.0.1"},
        {"http://3232235521/", HostKind::Ipv4, "192.168.0.1"},
        {"http://192.168.1/", HostKind::Ipv4, "192.168.0.1"},
        {"http://192.11010049/", HostKind::Ipv4, "192.168.0.1"},
        {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
        {"http://127.0.0.1./", HostKind::Ipv4, "127.0.0.1"},
        {"http://0/", HostKind::Ipv4, "0.0.0.0"},
        {"http://0x/", HostKind::Ipv4, "0.0.0.0"},
        {"http://4294967295/", HostKind::Ipv4, "255.255.255.255"},
        {"http://%31%32%37.0.0.1/", HostKind::Ipv4, "127.0.0.1"},
        // IPv6, compressed and lower-cased.
        {"http://[::1]/", HostKind::Ipv6, "[::1]"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", HostKind::Ipv6, "[::1]"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", HostKind::Ipv6, "[2001:db8::1:0:0:1]"},
        {"http://[2001:db8::]/", HostKind::Ipv6, "[2001:db8::]"},
        {"http://[::]/", HostKind::Ipv6, "[::]"},
        {"http://[1:0:1:0:1:0:1:0]/", HostKind::Ipv6, "[1:0:1:0:1:0:1:0]"},
        {"http://[::ffff:192.168.0.1]/", HostKind::Ipv6, "[::ffff:c0a8:1]"},
        {"http://[::127.0.0.1]/", HostKind::Ipv6, "[::7f00:1]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << describe(url.error());
        EXPECT_EQ(url->host.kind, c.kind);
        EXPECT_EQ(url->host.text, c.host);
    }
}

struct BadCase {
    std::string input;
    UrlError error;
};

TEST(Url, RejectsBadInput)
{
    std::vector<BadCase> const cases = {
        {"", UrlError::MissingScheme},
        {"example.com/a", UrlError::MissingScheme},
        {"/a/b", UrlError::MissingScheme},
        {"ftp:", UrlError::MissingHost},
        {"mailto:someone@example.com", UrlError::UnsupportedScheme},
        {"file:///etc/passwd", UrlError::UnsupportedScheme},
        {"javascript:alert(1)", UrlError::UnsupportedScheme},
        {"http://", UrlError::MissingHost},
        {"http://:80/", UrlError::MissingHost},
        {"http://user@/", UrlError::InvalidCredentials},
        {"http://example.com:65536/", UrlError::InvalidPort},
        {"http://example.com:99999999999999999999/", UrlError::InvalidPort},
        {"http://example.com:8a/", UrlError::InvalidPort},
        {"http://example.com:-1/", UrlError::InvalidPort},
        {"http://exa mple.com/", UrlError::InvalidHost},
        {"http://exa<mple.com/", UrlError::InvalidHost},
        {"http://exa%20mple.com/", UrlError::InvalidHost},
        {"http://exa%25mple.com/", UrlError::InvalidHost},
        {"http://exa^mple.com/", UrlError::InvalidHost},
        {"http://exa|mple.com/", UrlError::InvalidHost},
        {"http://256.0.0.1/", UrlError::InvalidHost},
        {"http://1.2.3.4.5/", UrlError::InvalidHost},
        {"http://4294967296/", UrlError::InvalidHost},
        {"http://1.2.3.09/", UrlError::InvalidHost},
        {"http://1..2/", UrlError::InvalidHost},
        {"http://foo.0x/", UrlError::InvalidHost},
        {"http://foo.09/", UrlError::InvalidHost},
        {"http://[::1/", UrlError::InvalidHost},
        {"http://[1:2:3:4:5:6:7:8:9]/", UrlError::InvalidHost},
        {"http://[1::2::3]/", UrlError::InvalidHost},
        {"http://[:1]/", UrlError::InvalidHost},
        {"http://[1:]/", UrlError::InvalidHost},
        {"http://[12345::]/", UrlError::InvalidHost},
        {"http://[::1.2.3]/", UrlError::InvalidHost},
        {"http://[::01.2.3.4]/", UrlError::InvalidHost},
        {"http://[::256.0.0.1]/", UrlError::InvalidHost},
        {"http://[g::]/", UrlError::InvalidHost},
        {"http://xn--/", UrlError::InvalidHost},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        ASSERT_FALSE(url.has_value()) << serialize_url(*url);
        EXPECT_EQ(url.error(), c.error) << describe(url.error());
    }
}

struct ResolveCase {
    std::string base;
    std::string reference;
    std::string expected;
};

TEST(Url, ResolvesReferences)
{
    std::string const base = "https://example.com/a/b/c?q=1#f";
    std::vector<ResolveCase> const cases = {
        {base, "http://other.example/x", "http://other.example/x"},
        {base, "//other.example/x", "https://other.example/x"},
        {base, "\\\\other.example\\x", "https://other.example/x"},
        {base, "/x/y", "https://example.com/x/y"},
        {base, "\\x", "https://example.com/x"},
        {base, "d", "https://example.com/a/b/d"},
        {base, "./d", "https://example.com/a/b/d"},
        {base, "../d", "https://example.com/a/d"},
        {base, "../../../../d", "https://example.com/d"},
        {base, ".", "https://example.com/a/b/"},
        {base, "..", "https://example.com/a/"},
        {base, "?z", "https://example.com/a/b/c?z"},
        {base, "#g", "https://example.com/a/b/c?q=1#g"},
        {base, "", "https://example.com/a/b/c?q=1"},
        {base, "  d e ", "https://example.com/a/b/d%20e"},
        {base, "https:d", "https://example.com/a/b/d"},
        {base, "https:/d", "https://example.com/d"},
        {base, "http:d", "http://d/"},
        {base, "wss://example.com/s", "wss://example.com/s"},
        {"http://user:pw@example.com:8080/a/b", "c", "http://user:pw@example.com:8080/a/c"},
        {"http://user:pw@example.com:8080/a/b", "//h/", "http://h/"},
        {"http://example.com", "a", "http://example.com/a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.reference);
        auto const b = parse_url(c.base);
        ASSERT_TRUE(b.has_value());
        auto const url = parse_url(c.reference, *b);
        ASSERT_TRUE(url.has_value()) << describe(url.error());
        EXPECT_EQ(serialize_url(*url), c.expected);
    }
    auto const b = parse_url(base);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(parse_url("mailto:a@b", *b).error(), UrlError::UnsupportedScheme);
    EXPECT_EQ(parse_url("//", *b).error(), UrlError::MissingHost);
    EXPECT_EQ(parse_url("http://[::1", *b).error(), UrlError::InvalidHost);
}

TEST(Url, GivesPathAndQueryForTheRequestLine)
{
    EXPECT_EQ(url_path_and_query(*parse_url("http://h/a?b=1")), "/a?b=1");
    EXPECT_EQ(url_path_and_query(*parse_url("http://h/a?")), "/a?");
    EXPECT_EQ(url_path_and_query(*parse_url("http://h/a#f")), "/a");
    EXPECT_EQ(url_path_and_query(*parse_url("http://h")), "/");
    EXPECT_EQ(url_path(*parse_url("http://h/docs/a/b?x")), "/docs/a/b");
}

TEST(Url, ComparesOrigins)
{
    auto const u = [](char const* text) { return *parse_url(text); };
    EXPECT_EQ(serialize_origin(u("https://User@Example.com:443/a?b#c")), "https://example.com");
    EXPECT_EQ(serialize_origin(u("http://[::1]:8080/")), "http://[::1]:8080");
    EXPECT_TRUE(same_origin(u("https://example.com/a"), u("https://EXAMPLE.com:443/b?c")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("http://example.com/")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("https://example.com:8443/")));
    EXPECT_FALSE(same_origin(u("https://example.com/"), u("https://www.example.com/")));
    EXPECT_TRUE(same_origin(u("http://0x7f.1/"), u("http://127.0.0.1/")));
}

TEST(Url, KnowsPublicSuffixes)
{
    for (char const* suffix : {"com", "co.uk", "github.io", "intranet", "xn--fiqs8s"}) {
        SCOPED_TRACE(suffix);
        EXPECT_TRUE(is_public_suffix(suffix));
    }
    for (char const* domain : {"example.com", "example.co.uk", "user.github.io", "www.ck"}) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(is_public_suffix(domain));
    }
}

TEST(Url, TrimsUnicodeWhiteSpace)
{
    EXPECT_EQ(trim_white_space(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim_white_space("\xc2\xa0" "a" "\xe3\x80\x80"), "a");  // U+00A0, U+3000
    EXPECT_EQ(trim_white_space("\xe2\x80\x83" "a" "\xe2\x80\xaf"), "a");  // U+2003, U+202F
    EXPECT_EQ(trim_white_space("\xc3\xa9"), "\xc3\xa9");  // not white space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace zezi_http
