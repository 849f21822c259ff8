#pragma once
// The one failure type of a feed fetch and its display text, which the refresh
// stores in a feed's last error.

#include <cstdint>
#include <string>
#include <variant>

#include "zezi_part_http/error.hpp"

namespace vozidero_feed {

// The HTTP client's failure, as the client reports it.
using zezi_http::HttpError;
using zezi_http::HttpErrorKind;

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

// "network error: {}", "server returned HTTP {}" or "could not parse feed: {}"; a
// body over the HTTP client's cap says that the feed is larger than the reader
// takes, with the cap.
[[nodiscard]] std::string fetch_error_text(const FetchError& error);

}  // namespace vozidero_feed
