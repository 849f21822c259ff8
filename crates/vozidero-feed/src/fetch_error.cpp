/*
 * Turns failed fetches into text at two levels. One form names the HTTP error kind, with its text
 * in quotes where the kind carries one, and the other is a sentence that says what went wrong. The
 * sentence for a network error embeds the first form, unless the error stands for a body over the
 * size limit, which gets its own wording.
 */
#include "vozidero_feed/fetch_error.hpp"

#include <fmt/format.h>

#include "utf8.hpp"

namespace vozidero_feed {

namespace {

// A text written as a string literal: quoted, with backslash escapes.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_next moves pos past the character it returns, which is what ends the loop.
        const char32_t c = utf8::decode_next(text, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    utf8::append(out, c);
                }
        }
    }
    return out + "\"";
}

// A size in bytes as a person reads it: whole megabytes or kilobytes where it is
// one, else in bytes.
std::string size_text(std::uint64_t bytes)
{
    // 3145728 gives "3 MB", while 1572864 is no whole megabyte and falls through to "1536 kB". The
    // lower bound keeps 0, which divides evenly too, at "0 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} kB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string http_error_debug(const HttpError& error)
{
    switch (error.kind) {
        case HttpErrorKind::BadUrl:
            return "BadUrl(" + quoted(error.text) + ")";
        case HttpErrorKind::Timeout:
            return "Timeout";
        case HttpErrorKind::Dns:
            return "Dns";
        case HttpErrorKind::Connect:
            return "Connect";
        case HttpErrorKind::Tls:
            return "Tls(" + quoted(error.text) + ")";
        case HttpErrorKind::Io:
            return "Io(" + quoted(error.text) + ")";
        case HttpErrorKind::Cancelled:
            return "Cancelled";
        case HttpErrorKind::Unsupported:
            return "Unsupported";
        case HttpErrorKind::TooManyRedirects:
            return "TooManyRedirects";
        case HttpErrorKind::Status:
            return fmt::format("Status({})", error.status);
    }
    return "Io";
}

std::string fetch_error_text(const FetchError& error)
{
    struct Visitor {
        std::string operator()(const FetchNetworkError& e) const
        {
            // Asked first, because the general wording below would hide the limit. A limit of
            // 67108864 reads as "64 MB".
            if (const auto limit = zezi_http::body_limit_exceeded(e.error))
                return fmt::format("This feed is larger than the reader takes ({} at most)", size_text(*limit));
            return "network error: " + http_error_debug(e.error);
        }
        std::string operator()(const FetchStatusError& e) const
        {
            return fmt::format("server returned HTTP {}", e.status);
        }
        std::string operator()(const FetchParseError& e) const
        {
            return "could not parse feed: " + e.message;
        }
    };
    // The visitor needs an overload for each alternative of kind, so a new alternative without one
    // does not compile.
    return std::visit(Visitor{}, error.kind);
}

}  // namespace vozidero_feed
