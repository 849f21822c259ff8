#pragma once
// HTTP authentication: the challenges of a 401 or 407 answer ("www-authenticate"
// and "proxy-authenticate" headers), the choice of the one to answer, and the
// Authorization or Proxy-Authorization value that answers it with Basic, Bearer
// or Digest (MD5 or SHA-256, with or without qop "auth").
//
// The parser is lenient: it never fails, odd input only yields fewer or odder
// challenges. Everything here is plain computation; the request loop decides
// when to ask and what to do with the answer.

#include "zezi_part_http/message.hpp"
#include "zezi_part_http/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zezi_http {

struct AuthScheme {
    enum class Kind : std::uint8_t { Basic, Bearer, Digest, Ntlm, Negotiate, Other };
    Kind kind = Kind::Other;
    std::string token;  // `Other` only: the scheme token as written

    static AuthScheme basic() { return {Kind::Basic, {}}; }
    static AuthScheme bearer() { return {Kind::Bearer, {}}; }
    static AuthScheme digest() { return {Kind::Digest, {}}; }
    static AuthScheme ntlm() { return {Kind::Ntlm, {}}; }
    static AuthScheme negotiate() { return {Kind::Negotiate, {}}; }
    static AuthScheme other(std::string token) { return {Kind::Other, std::move(token)}; }
    friend bool operator==(AuthScheme const&, AuthScheme const&) = default;
};

// One challenge. Parameter names are lower case; duplicates are kept in order
// and lookups take the first. A parameter without "=" (a bare token68 blob) is
// held as ("token68", the text as written).
struct Challenge {
    std::vector<std::pair<std::string, std::string>> params;
    AuthScheme scheme;

    // The value of the first parameter named `name` (lower case), if any.
    std::optional<std::string_view> param(std::string_view name) const;
    friend bool operator==(Challenge const&, Challenge const&) = default;
};

// The answer of the client's hooks, and what remembered credentials keep.
struct Credentials {
    enum class Kind : std::uint8_t {
        UserPassword,  // Digest for a Digest challenge, Basic for any other
        Token,         // Bearer, whatever the challenge
        Cancel,        // the request fails with `Cancelled`
        NoAnswer,      // what an unanswered hook yields
        Stop,          // a redirect hook's "deliver the redirect response"
        Trust,         // a certificate hook's answers
        Distrust,
    };
    Kind kind = Kind::NoAnswer;
    std::string user;      // UserPassword
    std::string password;  // UserPassword
    std::string token;     // Token

    static Credentials user_password(std::string user, std::string password)
    {
        return {Kind::UserPassword, std::move(user), std::move(password), {}};
    }
    static Credentials bearer_token(std::string token) { return {Kind::Token, {}, {}, std::move(token)}; }
    static Credentials cancel() { return {Kind::Cancel, {}, {}, {}}; }
    static Credentials no_answer() { return {Kind::NoAnswer, {}, {}, {}}; }
    static Credentials stop() { return {Kind::Stop, {}, {}, {}}; }
    static Credentials trust() { return {Kind::Trust, {}, {}, {}}; }
    static Credentials distrust() { return {Kind::Distrust, {}, {}, {}}; }
    friend bool operator==(Credentials const&, Credentials const&) = default;
};

// --- Challenges -------------------------------------------------------------

// Parses one header value and appends its challenges to `challenges`. Called once
// per header, always with the same list; a value that begins with parameters
// adds them to the last challenge of an earlier header.
void parse_challenges(std::string_view header_value, std::vector<Challenge>& challenges);

// Adds one "name=value" piece (or a token68) to the last challenge; nothing when
// the list is empty.
void add_auth_param(std::vector<Challenge>& challenges, std::string_view piece);

// The challenge to answer: Digest over Basic over Bearer over the rest, the later
// one among equals. With `skip_password_schemes`, Basic, Digest, Ntlm and
// Negotiate are passed over.
std::optional<Challenge> choose_challenge(std::vector<Challenge> const& challenges, bool skip_password_schemes);

// --- Answers ----------------------------------------------------------------

// "Basic " and the base64 of user ":" password.
std::string basic_credentials(std::string_view user, std::string_view password);

// Lower-case hex digest of `input` for the algorithm "MD5" or "SHA-256" (letter
// case ignored); nothing for any other name, the "-sess" variants among them.
std::optional<std::string> digest_hex(std::string_view algorithm, std::string_view input);

// Removes every pair whose name equals `name`, ASCII letters compared without
// regard to case; the others keep their order.
void remove_headers_named(HeaderList& headers, std::string_view name);

// The client nonce of a qop answer: the first 8 bytes, in hex, of SHA-256 over a
// process-wide counter and the clock's nanoseconds, so two answers never share
// one even within the same nanosecond.
std::string next_cnonce();

// Where a Digest answer takes its client nonce; tests substitute a fixed one.
using CnonceSource = std::string (*)();

// The Digest value for a challenge, or nothing when the challenge lacks a realm
// or a nonce, names an unsupported algorithm, or a value would have to carry a
// line break or NUL into the header. `url` is the challenged URL; `method` the
// request's method text.
std::optional<std::string> digest_authorization(Challenge const& challenge, std::string_view method, Url const& url,
                                                std::string_view user, std::string_view password,
                                                CnonceSource cnonce = next_cnonce);

struct AuthorizationHeader {
    std::string name;  // "Authorization" or "Proxy-Authorization"
    std::string value;
    friend bool operator==(AuthorizationHeader const&, AuthorizationHeader const&) = default;
};

// What answering a challenge comes to.
struct AuthAnswer {
    enum class Kind : std::uint8_t {
        Retry,    // resend the request with `header`
        Deliver,  // no answer: the 401 or 407 response is the request's result
        Cancel,   // the request fails with `Cancelled`
    };
    Kind kind = Kind::Deliver;
    AuthorizationHeader header;  // Retry only
    friend bool operator==(AuthAnswer const&, AuthAnswer const&) = default;
};

// Answers `challenge` (of a 407 when `proxy`) with `credentials` for a request
// with `method` to `url`: `Token` gives Bearer, `UserPassword` Digest for a
// Digest challenge and Basic for any other, `Cancel` cancels, anything else (and
// a Digest challenge that cannot be answered) delivers the response.
AuthAnswer answer_challenge(Challenge const& challenge, bool proxy, HttpMethod method, Url const& url,
                            Credentials const& credentials, CnonceSource cnonce = next_cnonce);

// `request` with every header named like `header` removed and `header` appended.
[[nodiscard]] HttpRequest with_authorization(HttpRequest request, AuthorizationHeader const& header);

}  // namespace zezi_http
