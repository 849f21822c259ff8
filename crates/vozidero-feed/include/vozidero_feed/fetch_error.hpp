#pragma once
// The one failure type of a feed fetch and its display text, which the refresh
// stores in a feed's last error.

#include <cstdint>
#include <string>
#include <variant>

namespace vozidero_feed {

// The HTTP client's error kinds, in its order. Only what a fetch error needs to show
// (the kind and its value); the client produces these.
enum class HttpErrorKind : std::uint8_t {
    BadUrl,
    Timeout,
    Dns,
    Connect,
    Tls,
    Io,
    Cancelled,
    Unsupported,
    TooManyRedirects,
    Status,
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Io;
    std::string text;          // BadUrl, Tls and Io
    std::uint16_t status = 0;  // Status
    bool operator==(const HttpError&) const = default;
};

// The debug form: the kind's name, then the value in parentheses for the kinds that
// carry one; texts as quoted string literals, e.g. Io("reset") or Status(503).
[[nodiscard]] std::string http_error_debug(const HttpError& error);

struct FetchNetworkError {
    HttpError error;
    bool operator==(const FetchNetworkError&) const = default;
};
struct FetchStatusError {
    std::uint16_t status = 0;
    bool operator==(const FetchStatusError&) const = default;
};
struct FetchParseError {
    std::string message;
    bool operator==(const FetchParseError&) const = default;
};

struct FetchError {
    std::variant<FetchNetworkError, FetchStatusError, FetchParseError> kind;
    bool operator==(const FetchError&) const = default;
};

// "network error: {}", "server returned HTTP {}" or "could not parse feed: {}".
[[nodiscard]] std::string fetch_error_text(const FetchError& error);

}  // namespace vozidero_feed
