/*
 * Reads authentication challenges out of header values and builds the header that answers one. The
 * parser appends challenges, with their parameters, to the caller's list; a ranking then picks
 * one, and the user's credentials turn it into a Retry with a header, a Cancel, or a Deliver when
 * no usable header can be made. On a retry the header replaces any earlier one of the same name on
 * the request. The only state shared between calls is the atomic counter behind the client nonces.
 */
#include "zezi_part_http/auth.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "zezi_part_http/crypto.hpp"

#include "ascii.hpp"

namespace zezi_http {
namespace {

// Splits a header value at commas outside double quotes; inside quotes a
// backslash shields the next character.
std::vector<std::string_view> split_outside_quotes(std::string_view value)
{
    std::vector<std::string_view> pieces;
    bool in_quotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (c == '\\' && in_quotes) {
            ++i;
        } else if (c == ',' && !in_quotes) {
            pieces.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last comma is pushed too, so an empty value or a trailing comma gives an
    // empty piece, which parse_challenges skips.
    pieces.push_back(value.substr(std::min(start, value.size())));
    return pieces;
}

AuthScheme scheme_from_token(std::string_view token)
{
    if (ascii_iequals(token, "basic")) return AuthScheme::basic();
    if (ascii_iequals(token, "bearer")) return AuthScheme::bearer();
    if (ascii_iequals(token, "digest")) return AuthScheme::digest();
    if (ascii_iequals(token, "ntlm")) return AuthScheme::ntlm();
    if (ascii_iequals(token, "negotiate")) return AuthScheme::negotiate();
    return AuthScheme::other(std::string(token));
}

// Needs a value of at least two characters, its quotes included, or the length would wrap below
// zero; add_auth_param checks this first. A backslash is dropped and the character after it kept
// as it is, so a\"b becomes a"b.
std::string unquote(std::string_view value)
{
    std::string out;
    auto const inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') {
            if (i + 1 < inner.size()) out += inner[++i];
        } else {
            out += inner[i];
        }
    }
    return out;
}

// Preference among schemes, higher being better. Everything not named here, NTLM and Negotiate
// included, ranks 0 and is chosen only when nothing better was offered.
int rank(AuthScheme const& scheme)
{
    switch (scheme.kind) {
    case AuthScheme::Kind::Digest: return 3;
    case AuthScheme::Kind::Basic: return 2;
    case AuthScheme::Kind::Bearer: return 1;
    default: return 0;
    }
}

bool is_password_scheme(AuthScheme const& scheme)
{
    using K = AuthScheme::Kind;
    return scheme.kind == K::Basic || scheme.kind == K::Digest || scheme.kind == K::Ntlm ||
           scheme.kind == K::Negotiate;
}

// A header value cannot carry these; a text holding one could end the header
// line and smuggle in another.
bool fits_in_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

// The content of a quoted-string: backslash and double quote escaped.
std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Compares whole list items, not substrings, so "auth-int" alone does not count. For "auth-int,
// auth" the first item ends at the comma at 8, the search goes on from 9, and the trimmed second
// item matches.
bool qop_offers_auth(std::string_view qop)
{
    std::size_t start = 0;
    while (start <= qop.size()) {
        auto const comma = qop.find(',', start);
        auto const item = trim_white_space(qop.substr(start, comma == qop.npos ? qop.npos : comma - start));
        if (item == "auth") return true;
        if (comma == qop.npos) break;
        start = comma + 1;
    }
    return false;
}

std::atomic<std::uint64_t> g_cnonce_counter{0};

}  // namespace

// Names are compared exactly, so ask in lower case, the form add_auth_param stores. The first of
// several equal names wins. The returned view points into this challenge and must not outlive it.
std::optional<std::string_view> Challenge::param(std::string_view name) const
{
    for (auto const& [n, v] : params) {
        if (n == name) return std::string_view(v);
    }
    return std::nullopt;
}

// Attaches the piece to the challenge added last, which is why the order of pieces matters. A
// parameter that comes before any scheme has no owner and is dropped.
void add_auth_param(std::vector<Challenge>& challenges, std::string_view piece)
{
    if (challenges.empty()) return;
    auto const eq = piece.find('=');
    if (eq != piece.npos) {
        auto const name = trim_white_space(piece.substr(0, eq));
        if (!name.empty()) {
            auto const value = trim_white_space(piece.substr(eq + 1));
            bool const is_quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
            challenges.back().params.emplace_back(ascii_lowered(name),
                                                  is_quoted ? unquote(value) : std::string(value));
            return;
        }
    }
    // Without a "=", or with nothing before it, the whole piece is kept under the name "token68".
    challenges.back().params.emplace_back("token68", std::string(piece));
}

// A comma separates both challenges and the parameters within one, so the first word of each piece
// decides: with a "=" in it, the piece is a parameter of the current challenge, otherwise it opens
// a new one. For Basic realm="a, b", charset=UTF-8 the quoted comma does not split; "Basic" opens
// a challenge that takes realm, and charset=UTF-8 joins it.
void parse_challenges(std::string_view header_value, std::vector<Challenge>& challenges)
{
    for (auto raw : split_outside_quotes(header_value)) {
        auto const piece = trim_white_space(raw);
        if (piece.empty()) continue;
        std::size_t token_end = 0;
        while (token_end < piece.size() && white_space_length_at(piece, token_end) == 0) ++token_end;
        auto const first = piece.substr(0, token_end);
        if (first.find('=') != first.npos) {
            add_auth_param(challenges, piece);
            continue;
        }
        challenges.push_back(Challenge{{}, scheme_from_token(first)});
        auto const rest = trim_white_space(piece.substr(token_end));
        if (!rest.empty()) add_auth_param(challenges, rest);
    }
}

// Gives a copy of the highest-ranked challenge, or nothing when the list is empty or everything in
// it is skipped. From Bearer, Basic and Negotiate it takes Basic, with rank 2 against 1 and 0.
std::optional<Challenge> choose_challenge(std::vector<Challenge> const& challenges, bool skip_password_schemes)
{
    Challenge const* chosen = nullptr;
    for (auto const& challenge : challenges) {
        if (skip_password_schemes && is_password_scheme(challenge.scheme)) continue;
        // With >= a later challenge replaces an earlier one of equal rank.
        if (!chosen || rank(challenge.scheme) >= rank(chosen->scheme)) chosen = &challenge;
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

// Joins the two with a colon before encoding: "user" and "pass" give "Basic dXNlcjpwYXNz".
std::string basic_credentials(std::string_view user, std::string_view password)
{
    return "Basic " + base64_encode(fmt::format("{}:{}", user, password));
}

// Gives nothing for an algorithm other than these two, which makes digest_authorization give up
// rather than send a hash under the wrong name.
std::optional<std::string> digest_hex(std::string_view algorithm, std::string_view input)
{
    if (ascii_iequals(algorithm, "SHA-256")) return hex_lower(sha256(input));
    if (ascii_iequals(algorithm, "MD5")) return hex_lower(md5(input));
    return std::nullopt;
}

void remove_headers_named(HeaderList& headers, std::string_view name)
{
    std::erase_if(headers, [&](Header const& h) { return ascii_iequals(h.first, name); });
}

// The counter makes the hashed text differ on every call within the process, even if the clock
// stands still or steps back; the time makes it differ between runs. The first 8 bytes of the hash
// become 16 hex digits.
std::string next_cnonce()
{
    // Relaxed order is enough: only the distinct number matters, and no other data is published
    // through the counter.
    auto const count = g_cnonce_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto const nanos = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    auto const digest = sha256(fmt::format("{}:{}", count, nanos));
    return hex_lower(std::span<std::uint8_t const>(digest.data(), 8));
}

// Gives the whole header value, or nothing when realm or nonce is missing, the algorithm is not
// supported, or a text cannot go into a header. The hashes take the raw texts, while the header
// carries them quoted and escaped; hashing the escaped form would give a response the server
// cannot reproduce.
std::optional<std::string> digest_authorization(Challenge const& challenge, std::string_view method, Url const& url,
                                                std::string_view user, std::string_view password,
                                                CnonceSource cnonce_source)
{
    auto const realm = challenge.param("realm");
    auto const nonce = challenge.param("nonce");
    if (!realm || !nonce) return std::nullopt;
    std::string_view const algorithm = challenge.param("algorithm").value_or("MD5");
    auto const uri = url_path_and_query(url);
    auto const opaque = challenge.param("opaque");
    // The password is not checked because only a hash of it is sent.
    for (std::string_view text : {user, *realm, *nonce, algorithm, std::string_view(uri)}) {
        if (!fits_in_header(text)) return std::nullopt;
    }
    if (opaque && !fits_in_header(*opaque)) return std::nullopt;

    auto const ha1 = digest_hex(algorithm, fmt::format("{}:{}:{}", user, *realm, password));
    if (!ha1) return std::nullopt;
    // Dereferenced without a check because the same algorithm has just succeeded for ha1. The uri
    // hashed here must be the very string sent in the uri field.
    auto const ha2 = *digest_hex(algorithm, fmt::format("{}:{}", method, uri));

    // Server texts and the user name go in as quoted strings, escaped, so that a
    // quote in a realm or nonce cannot end the value early. The algorithm is
    // one of the two names accepted above and stays a token.
    auto value = fmt::format("Digest username={}, realm={}, nonce={}, uri={}, algorithm={}", quoted(user),
                             quoted(*realm), quoted(*nonce), quoted(uri), algorithm);
    auto const qop = challenge.param("qop");
    if (qop && qop_offers_auth(*qop)) {
        std::string_view const nc = "00000001";
        auto const cnonce = cnonce_source();
        // nc and cnonce enter the hash exactly as they are sent below; the server recomputes the
        // response from the header's fields, so changing one place alone breaks the login.
        auto const response =
            *digest_hex(algorithm, fmt::format("{}:{}:{}:{}:auth:{}", *ha1, *nonce, nc, cnonce, ha2));
        value += fmt::format(", response={}, qop=auth, nc={}, cnonce={}", quoted(response), nc, quoted(cnonce));
    } else {
        auto const response = *digest_hex(algorithm, fmt::format("{}:{}:{}", *ha1, *nonce, ha2));
        value += fmt::format(", response={}", quoted(response));
    }
    if (opaque) value += fmt::format(", opaque={}", quoted(*opaque));
    return value;
}

// A value left unset means there is nothing to send: the token cannot go into a header, the digest
// could not be built, or the credentials are of a kind not handled here. All of these end as
// Deliver with an empty header.
AuthAnswer answer_challenge(Challenge const& challenge, bool proxy, HttpMethod method, Url const& url,
                            Credentials const& credentials, CnonceSource cnonce)
{
    std::optional<std::string> value;
    switch (credentials.kind) {
    case Credentials::Kind::Cancel:
        return {AuthAnswer::Kind::Cancel, {}};
    case Credentials::Kind::Token:
        if (fits_in_header(credentials.token)) value = "Bearer " + credentials.token;
        break;
    case Credentials::Kind::UserPassword:
        if (challenge.scheme.kind == AuthScheme::Kind::Digest) {
            value = digest_authorization(challenge, method_text(method), url, credentials.user,
                                         credentials.password, cnonce);
        } else {
            value = basic_credentials(credentials.user, credentials.password);
        }
        break;
    default:
        break;
    }
    if (!value) return {AuthAnswer::Kind::Deliver, {}};
    return {AuthAnswer::Kind::Retry,
            {proxy ? "Proxy-Authorization" : "Authorization", std::move(*value)}};
}

// Old headers of that name go first, in whatever letter case, so that a repeated attempt does not
// carry the rejected credentials beside the new ones.
HttpRequest with_authorization(HttpRequest request, AuthorizationHeader const& header)
{
    remove_headers_named(request.headers, header.name);
    request.headers.emplace_back(header.name, header.value);
    return request;
}

}  // namespace zezi_http
