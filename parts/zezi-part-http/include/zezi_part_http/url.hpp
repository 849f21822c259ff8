#pragma once
// URLs of the HTTP client: parsing, resolving and serialising the hierarchical
// schemes the client speaks ("http", "https", "ws", "wss", and "ftp" so that a
// redirect to it can be recognised and refused), following the WHATWG URL
// Standard's rules for its special schemes: international domain names become
// ASCII (UTS #46 through libidn2), IPv4 hosts accept the decimal, octal,
// hexadecimal and shortened forms, IPv6 hosts are compressed, the default port
// is dropped, dot segments are removed and characters outside each component's
// safe set are percent-encoded.
//
// Every URL this parser yields has a non-empty host; URLs of other schemes are
// refused rather than parsed, since the client can do nothing with them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_http {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

struct Host {
    HostKind kind = HostKind::Domain;
    // Serialised form: lower-case ASCII domain, dotted-decimal IPv4 address or
    // bracketed, compressed IPv6 address.
    std::string text;

    friend bool operator==(Host const&, Host const&) = default;
};

struct Url {
    std::string scheme;  // lower case
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    Host host;
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::vector<std::string> path;      // segments, percent-encoded; never empty
    std::optional<std::string> query;   // without the "?"; present and empty for "a?"
    std::optional<std::string> fragment;

    friend bool operator==(Url const&, Url const&) = default;
};

enum class UrlError : std::uint8_t {
    MissingScheme,      // a relative reference without a base
    UnsupportedScheme,  // a scheme other than the hierarchical ones above
    MissingHost,
    InvalidHost,  // bad IPv4 or IPv6 literal, forbidden character, failed IDN conversion
    InvalidPort,
    InvalidCredentials,  // "@" with nothing after it
};

std::string_view describe(UrlError error);

// Parses an absolute URL. Leading and trailing C0 controls and spaces are
// ignored and tabs and line breaks inside are removed, as browsers do.
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input);

// Parses `input` as a reference relative to `base` (absolute, scheme-relative,
// path-absolute, path-relative, query-only and fragment-only references).
[[nodiscard]] std::expected<Url, UrlError> parse_url(std::string_view input, Url const& base);

std::string serialize_url(Url const& url);

// The serialised path ("/" and the segments joined by "/").
std::string url_path(Url const& url);

// The path followed by "?" and the query when the URL has one, even an empty one.
std::string url_path_and_query(Url const& url);

// The scheme's default port: 80 for "http" and "ws", 443 for "https" and "wss",
// 21 for "ftp"; absent for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The URL's port, else its scheme's default, else 0.
std::uint16_t port_or_default(Url const& url);

// ASCII serialisation of the URL's origin: scheme "://" host, then ":" port when
// the port is not the default ("https://example.com", "http://[::1]:8080").
std::string serialize_origin(Url const& url);

// Scheme, host and port equal.
bool same_origin(Url const& a, Url const& b);

// True when `domain` (ASCII, lower case) is itself a public suffix by the
// public-suffix list, with the implicit rule that an unlisted top-level label is
// one: "com", "co.uk", "github.io" and "intranet" are; "example.com" is not.
bool is_public_suffix(std::string_view domain);

// `text` without leading and trailing Unicode White_Space characters (UTF-8).
std::string_view trim_white_space(std::string_view text);

// Whether `text` starts with a Unicode White_Space character; gives its length in
// bytes, or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t at);

}  // namespace zezi_http
