#include "zezi_part_http/auth.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zezi_http {
namespace {

}  // namespace

void PrintTo(Challenge const& challenge, std::ostream* out)
{
    *out << "{" << static_cast<int>(challenge.scheme.kind) << " " << challenge.scheme.token << ":";
    for (auto const& [name, value] : challenge.params) *out << " [" << name << "=" << value << "]";
    *out << "}";
}

namespace {

std::vector<Challenge> parse_all(std::vector<std::string> const& header_values)
{
    std::vector<Challenge> challenges;
    for (auto const& value : header_values) parse_challenges(value, challenges);
    return challenges;
}

struct ChallengeCase {
    std::string name;
    std::vector<std::string> headers;
    std::vector<Challenge> expected;
};

TEST(AuthChallenges, ParseTable)
{
    std::vector<ChallengeCase> const cases = {
        {"quoted comma does not split; two challenges",
         {R"(Basic realm="a, b", Digest realm="r", nonce="n1")"},
         {{{{"realm", "a, b"}}, AuthScheme::basic()},
          {{{"realm", "r"}, {"nonce", "n1"}}, AuthScheme::digest()}}},
        {"escaped quote is kept without its backslash",
         {R"(Basic realm="say \"hi\" \\ back")"},
         {{{{"realm", R"(say "hi" \ back)"}}, AuthScheme::basic()}}},
        {"escaped comma inside quotes does not split",
         {R"(Basic realm="a\,b")"},
         {{{{"realm", "a,b"}}, AuthScheme::basic()}}},
        {"token68 without equals",
         {"Negotiate YIIBhgYGKwYBBQUC"},
         {{{{"token68", "YIIBhgYGKwYBBQUC"}}, AuthScheme::negotiate()}}},
        {"token68 with padding splits at the first equals",
         {"Negotiate YIIBhg=="},
         {{{{"yiibhg", "="}}, AuthScheme::negotiate()}}},
        {"schemes match without regard to case; others keep their letters",
         {"DIGEST realm=x", "NtLm", "X-Custom-Auth a=1"},
         {{{{"realm", "x"}}, AuthScheme::digest()},
          {{}, AuthScheme::ntlm()},
          {{{"a", "1"}}, AuthScheme::other("X-Custom-Auth")}}},
        {"parameter names are lower-cased, duplicates kept, values trimmed",
         {"Digest Realm = one , REALM=\"two\",nonce=  abc  "},
         {{{{"realm", "one"}, {"realm", "two"}, {"nonce", "abc"}}, AuthScheme::digest()}}},
        {"a value that only starts with a quote stays as written",
         {R"(Basic realm="open, x=1)", R"(Bearer error=")"},
         {{{{"realm", "\"open, x=1"}}, AuthScheme::basic()},
          {{{"error", "\""}}, AuthScheme::bearer()}}},
        {"parameters at the start of a header join the last challenge of an earlier one",
         {"Digest realm=r", "nonce=n, qop=auth"},
         {{{{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}}, AuthScheme::digest()}}},
        {"parameters before any challenge are dropped",
         {"realm=r, Basic"},
         {{{}, AuthScheme::basic()}}},
        {"empty and blank values add nothing",
         {"", " , ,, ", "\t"},
         {}},
        {"Unicode white space around pieces is trimmed",
         {"\xc2\xa0" "Bearer\xe3\x80\x80" "realm=api" "\xc2\xa0"},
         {{{{"realm", "api"}}, AuthScheme::bearer()}}},
        {"equals with nothing before it is a token68",
         {"Basic =abc"},
         {{{{"token68", "=abc"}}, AuthScheme::basic()}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_all(c.headers), c.expected);
    }
}

TEST(AuthChallenges, ParameterLookupTakesTheFirst)
{
    auto const challenges = parse_all({"Digest realm=a, realm=b"});
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].param("realm"), "a");
    EXPECT_EQ(challenges[0].param("nonce"), std::nullopt);
}

TEST(AuthChallenges, AddParamWithoutChallengeDoesNothing)
{
    std::vector<Challenge> challenges;
    add_auth_param(challenges, "realm=x");
    EXPECT_TRUE(challenges.empty());
}

struct ChoiceCase {
    std::string name;
    std::vector<std::string> headers;
    bool skip_password_schemes;
    std::optional<Challenge> expected;
};

TEST(AuthChallenges, ChoiceTable)
{
    std::vector<ChoiceCase> const cases = {
        {"Digest wins over Basic", {R"(Basic realm="a, b", Digest realm="r", nonce="n")"}, false,
         Challenge{{{"realm", "r"}, {"nonce", "n"}}, AuthScheme::digest()}},
        {"of two Basic challenges the later wins", {"Basic realm=one", "Basic realm=two"}, false,
         Challenge{{{"realm", "two"}}, AuthScheme::basic()}},
        {"Basic wins over Bearer", {"Bearer realm=b", "Basic realm=a"}, false,
         Challenge{{{"realm", "a"}}, AuthScheme::basic()}},
        {"Bearer wins over Other and Negotiate", {"Bearer realm=b, Negotiate, Foo"}, false,
         Challenge{{{"realm", "b"}}, AuthScheme::bearer()}},
        {"a lone Other challenge is chosen", {"Foo a=1"}, false,
         Challenge{{{"a", "1"}}, AuthScheme::other("Foo")}},
        {"skipping password schemes leaves nothing of Basic and Digest", {"Basic, Digest realm=r, Ntlm, Negotiate"},
         true, std::nullopt},
        {"skipping password schemes keeps Bearer and Other", {"Digest realm=r, Bearer, Foo"}, true,
         Challenge{{}, AuthScheme::bearer()}},
        {"no challenges, no choice", {}, false, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_challenge(parse_all(c.headers), c.skip_password_schemes), c.expected);
    }
}

// --- Answers ----------------------------------------------------------------

std::string rfc_cnonce() { return "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"; }

Url url_of(char const* text)
{
    auto url = parse_url(text);
    EXPECT_TRUE(url.has_value());
    return *url;
}

Challenge challenge_of(std::string const& header)
{
    std::vector<Challenge> challenges;
    parse_challenges(header, challenges);
    EXPECT_EQ(challenges.size(), 1u);
    return challenges.at(0);
}

struct DigestHeaderCase {
    std::string name;
    std::string challenge;
    HttpMethod method;
    std::string url;
    std::string expected;
};

TEST(AuthDigest, HeaderIsByteExact)
{
    // The qop cases are the examples of RFC 7616, section 3.9.1.
    std::string const nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    std::string const opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
    std::string const prefix = R"(Digest username="Mufasa", realm="http-auth@example.org", nonce=")" + nonce +
                               R"(", uri="/dir/index.html", algorithm=)";
    std::vector<DigestHeaderCase> const cases = {
        {"MD5 with qop",
         R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce=")" + nonce +
             R"(", opaque=")" + opaque + "\"",
         HttpMethod::Get, "http://www.example.org/dir/index.html",
         prefix + R"(MD5, response="8ca523f5e9506fed4657c9700eebdbec", qop=auth, nc=00000001, cnonce=")" +
             rfc_cnonce() + R"(", opaque=")" + opaque + "\""},
        {"SHA-256 with qop",
         R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce=")" + nonce +
             R"(", opaque=")" + opaque + "\"",
         HttpMethod::Get, "http://www.example.org/dir/index.html",
         prefix +
             R"(SHA-256, response="753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", qop=auth, nc=00000001, cnonce=")" +
             rfc_cnonce() + R"(", opaque=")" + opaque + "\""},
        {"MD5 by default, without qop or opaque",
         R"(Digest realm="http-auth@example.org", nonce=")" + nonce + "\"", HttpMethod::Get,
         "http://www.example.org/dir/index.html",
         prefix + R"(MD5, response="7b2cc3b30e75b4777ea31027084363fd")"},
        {"SHA-256 in lower case, without qop; auth-int alone is no qop",
         R"(Digest realm="http-auth@example.org", qop=auth-int, algorithm=sha-256, nonce=")" + nonce + "\"",
         HttpMethod::Get, "http://www.example.org/dir/index.html",
         prefix + R"(sha-256, response="a1306b0595a6c7fe96c448631fb5cfbd5107bd1fe1da729d978dd7446b812363")"},
        {"quotes and backslashes from the server are escaped; hashes use the plain texts",
         R"(Digest realm="a \"quoted\" \\ realm", nonce="n\"1")", HttpMethod::Post, "http://h/a?b=1",
         R"(Digest username="Mufasa", realm="a \"quoted\" \\ realm", nonce="n\"1", uri="/a?b=1", algorithm=MD5, response="c3a5c4c45aa633d605a76e4ead0367d6")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = answer_challenge(challenge_of(c.challenge), false, c.method, url_of(c.url.c_str()),
                                             Credentials::user_password("Mufasa", "Circle of Life"), rfc_cnonce);
        EXPECT_EQ(answer.kind, AuthAnswer::Kind::Retry);
        EXPECT_EQ(answer.header.name, "Authorization");
        EXPECT_EQ(answer.header.value, c.expected);
    }
}

TEST(AuthDigest, UriIsPathWithQuery)
{
    auto const challenge = challenge_of("Digest realm=r, nonce=n");
    auto const value_for = [&](char const* url) {
        return *digest_authorization(challenge, "GET", url_of(url), "u", "p", rfc_cnonce);
    };
    EXPECT_NE(value_for("http://h/a?b=1").find(R"(uri="/a?b=1")"), std::string::npos);
    EXPECT_NE(value_for("http://h/a?").find(R"(uri="/a?")"), std::string::npos);
    EXPECT_NE(value_for("http://h/a#frag").find(R"(uri="/a")"), std::string::npos);
}

TEST(AuthDigest, UnanswerableChallengesDeliverTheResponse)
{
    struct Case {
        std::string name;
        std::string challenge;
    };
    std::vector<Case> const cases = {
        {"no realm", "Digest nonce=n"},
        {"no nonce", "Digest realm=r"},
        {"session variant", "Digest realm=r, nonce=n, algorithm=MD5-sess"},
        {"unknown algorithm", "Digest realm=r, nonce=n, algorithm=SHA-512-256"},
        {"line break in a server value", "Digest realm=\"r\r\nX-Injected: 1\", nonce=n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = answer_challenge(challenge_of(c.challenge), false, HttpMethod::Get, url_of("http://h/"),
                                             Credentials::user_password("u", "p"));
        EXPECT_EQ(answer.kind, AuthAnswer::Kind::Deliver);
    }
}

TEST(AuthDigest, ClientNoncesDifferAndAreSixteenHexDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto const cnonce = next_cnonce();
        ASSERT_EQ(cnonce.size(), 16u);
        ASSERT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(cnonce);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // Without a substitute, a qop answer carries a fresh client nonce.
    auto const challenge = challenge_of("Digest realm=r, nonce=n, qop=auth");
    auto const a = digest_authorization(challenge, "GET", url_of("http://h/"), "u", "p");
    auto const b = digest_authorization(challenge, "GET", url_of("http://h/"), "u", "p");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

struct AnswerCase {
    std::string name;
    std::string challenge;
    bool proxy;
    Credentials credentials;
    AuthAnswer expected;
};

TEST(AuthAnswers, Table)
{
    using K = AuthAnswer::Kind;
    std::vector<AnswerCase> const cases = {
        {"Basic", "Basic realm=r", false, Credentials::user_password("Aladdin", "open sesame"),
         {K::Retry, {"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}},
        {"Basic for a proxy", "Basic realm=r", true, Credentials::user_password("Aladdin", "open sesame"),
         {K::Retry, {"Proxy-Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}},
        {"Basic keeps UTF-8 bytes unescaped", "Basic", false, Credentials::user_password("J\xc3\xb6rg", "p:w"),
         {K::Retry, {"Authorization", "Basic SsO2cmc6cDp3"}}},
        {"Negotiate answered with a password gives Basic", "Negotiate abc", false,
         Credentials::user_password("u", "p"), {K::Retry, {"Authorization", "Basic dTpw"}}},
        {"Ntlm answered with a password gives Basic", "NTLM", false, Credentials::user_password("u", "p"),
         {K::Retry, {"Authorization", "Basic dTpw"}}},
        {"a token gives Bearer whatever the scheme", "Digest realm=r, nonce=n", false,
         Credentials::bearer_token("t0k3n"), {K::Retry, {"Authorization", "Bearer t0k3n"}}},
        {"a token with a line break is not sent", "Bearer", false, Credentials::bearer_token("a\r\nX-Evil: 1"),
         {K::Deliver, {}}},
        {"Cancel cancels", "Basic", false, Credentials::cancel(), {K::Cancel, {}}},
        {"NoAnswer delivers", "Basic", false, Credentials::no_answer(), {K::Deliver, {}}},
        {"Stop delivers", "Basic", false, Credentials::stop(), {K::Deliver, {}}},
        {"Trust delivers", "Basic", false, Credentials::trust(), {K::Deliver, {}}},
        {"Distrust delivers", "Basic", false, Credentials::distrust(), {K::Deliver, {}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_challenge(challenge_of(c.challenge), c.proxy, HttpMethod::Get, url_of("http://h/"),
                                   c.credentials),
                  c.expected);
    }
}

TEST(AuthAnswers, DigestHexNamesAlgorithmsWithoutRegardToCase)
{
    EXPECT_EQ(digest_hex("md5", "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest_hex("Sha-256", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_hex("MD5-sess", "abc"), std::nullopt);
    EXPECT_EQ(digest_hex("SHA-256-sess", "abc"), std::nullopt);
}

TEST(AuthAnswers, RetryCarriesExactlyOneAuthorizationHeaderAtTheEnd)
{
    HttpRequest request(HttpMethod::Get, "http://h/");
    request = header(std::move(request), "authorization", "Basic old");
    request = header(std::move(request), "Accept", "*/*");
    request = header(std::move(request), "AUTHORIZATION", "Basic older");
    request = header(std::move(request), "Proxy-Authorization", "Basic proxy");
    auto const retried = with_authorization(request, {"Authorization", "Bearer new"});
    HeaderList const expected = {
        {"Accept", "*/*"}, {"Proxy-Authorization", "Basic proxy"}, {"Authorization", "Bearer new"}};
    EXPECT_EQ(retried.headers, expected);
    EXPECT_EQ(retried.url, request.url);
}

TEST(AuthAnswers, RemoveHeadersNamedKeepsTheOthersInOrder)
{
    HeaderList headers = {{"A", "1"}, {"b", "2"}, {"a", "3"}, {"C", "4"}};
    remove_headers_named(headers, "a");
    HeaderList const expected = {{"b", "2"}, {"C", "4"}};
    EXPECT_EQ(headers, expected);
}

}  // namespace
}  // namespace zezi_http
