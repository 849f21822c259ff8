// The failure of an HTTP request. Ten variants in a fixed order (the order is
// also their numbering); `to_string` gives the one text form every user and log
// line sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zezi_http {

enum class HttpErrorKind : std::uint8_t {
    BadUrl = 0,
    Timeout = 1,
    Dns = 2,
    Connect = 3,
    Tls = 4,
    Io = 5,
    Cancelled = 6,
    Unsupported = 7,
    TooManyRedirects = 8,
    Status = 9,
};

// `text` is the payload of BadUrl, Tls and Io; `status` the payload of Status.
// Build values through the named constructors so payloads match their kind.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Io;
    std::string text;
    std::uint16_t status = 0;

    static HttpError bad_url(std::string text) { return {HttpErrorKind::BadUrl, std::move(text), 0}; }
    static HttpError timeout() { return {HttpErrorKind::Timeout, {}, 0}; }
    static HttpError dns() { return {HttpErrorKind::Dns, {}, 0}; }
    static HttpError connect() { return {HttpErrorKind::Connect, {}, 0}; }
    static HttpError tls(std::string text) { return {HttpErrorKind::Tls, std::move(text), 0}; }
    static HttpError io(std::string text) { return {HttpErrorKind::Io, std::move(text), 0}; }
    static HttpError cancelled() { return {HttpErrorKind::Cancelled, {}, 0}; }
    static HttpError unsupported() { return {HttpErrorKind::Unsupported, {}, 0}; }
    static HttpError too_many_redirects() { return {HttpErrorKind::TooManyRedirects, {}, 0}; }
    static HttpError status_code(std::uint16_t code) { return {HttpErrorKind::Status, {}, code}; }
    // A response body longer than the transport's cap of `limit` bytes.
    static HttpError body_too_large(std::uint64_t limit) {
        return io(fmt::format("{}{} bytes", kBodyTooLargePrefix, limit));
    }
    static constexpr std::string_view kBodyTooLargePrefix = "response body over its limit of ";

    friend bool operator==(HttpError const&, HttpError const&) = default;
};

// "Timeout", "Io(\"text\")", "Status(503)", ...
std::string to_string(HttpError const& error);
char const* kind_name(HttpErrorKind kind);
// The cap in bytes of an `HttpError::body_too_large`, none for any other error.
std::optional<std::uint64_t> body_limit_exceeded(HttpError const& error);

} // namespace zezi_http

template <>
struct fmt::formatter<zezi_http::HttpError> : fmt::formatter<std::string> {
    auto format(zezi_http::HttpError const& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(zezi_http::to_string(error), ctx);
    }
};
