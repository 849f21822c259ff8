/*
 * Turns HTTP errors into text and reads one value back out of such text. to_string joins the
 * kind's name with its payload where the kind carries one, as in Status(404) or a quoted message
 * for Io. body_limit_exceeded goes the other way and recovers the size limit from the message of
 * an Io error.
 */
#include "zezi_part_http/error.hpp"

#include <charconv>

namespace zezi_http {

namespace {

// The payload as a double-quoted literal: backslash escapes for the quote, the
// backslash and control characters; other bytes (UTF-8 included) pass as they are.
void append_quoted(std::string& out, std::string const& text) {
    out += '"';
    // The unsigned type matters: as negative signed values, bytes from 0x80 up would pass the c <
    // 0x20 test and be escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

char const* kind_name(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::BadUrl: return "BadUrl";
    case HttpErrorKind::Timeout: return "Timeout";
    case HttpErrorKind::Dns: return "Dns";
    case HttpErrorKind::Connect: return "Connect";
    case HttpErrorKind::Tls: return "Tls";
    case HttpErrorKind::Io: return "Io";
    case HttpErrorKind::Cancelled: return "Cancelled";
    case HttpErrorKind::Unsupported: return "Unsupported";
    case HttpErrorKind::TooManyRedirects: return "TooManyRedirects";
    case HttpErrorKind::Status: return "Status";
    }
    // Reached only by a value that is none of the enumerators above.
    return "Io";
}

std::string to_string(HttpError const& error) {
    std::string out = kind_name(error.kind);
    switch (error.kind) {
    case HttpErrorKind::BadUrl:
    case HttpErrorKind::Tls:
    case HttpErrorKind::Io:
        out += '(';
        append_quoted(out, error.text);
        out += ')';
        break;
    case HttpErrorKind::Status:
        out += fmt::format("({})", error.status);
        break;
    default:
        break;
    }
    return out;
}

// Depends on the exact wording of the message: the prefix, decimal digits, then " bytes". With
// 1024 between the two it returns 1024.
std::optional<std::uint64_t> body_limit_exceeded(HttpError const& error) {
    std::string_view text = error.text;
    if (error.kind != HttpErrorKind::Io || !text.starts_with(HttpError::kBodyTooLargePrefix) ||
        !text.ends_with(" bytes"))
        return std::nullopt;
    text.remove_prefix(HttpError::kBodyTooLargePrefix.size());
    text.remove_suffix(6);
    std::uint64_t limit = 0;
    // The number must use up all the remaining text; stray characters or a value above 64 bits
    // yield nothing.
    auto const [end, failed] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (failed != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return limit;
}

} // namespace zezi_http
