/*
 * Turns a possibly relative URL reference into an absolute one against a base, working purely on
 * text. resolve trims both inputs, splits them into components, picks which of those come from the
 * reference and which from the base, and joins the choice into a new string. The components are
 * views into the caller's text, so nothing is copied until a path is rewritten or the result is
 * joined. No percent-decoding, case folding or check of host and port takes place.
 */
#include "url.hpp"

#include <optional>

#include "utf8.hpp"

namespace vozidero_feed::url {

namespace {

// Views into the text given to split, which must outlive them. An absent part differs from an
// empty one: "x?" has an empty query, "x" has none, and recompose writes the "?" only for the
// first.
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of a valid scheme followed by ":", or 0.
std::size_t scheme_length(std::string_view text)
{
    if (text.empty() || !is_alpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// The split of RFC 3986 appendix B.
Parts split(std::string_view text)
{
    Parts parts;
    if (const std::size_t n = scheme_length(text)) {
        parts.scheme = text.substr(0, n);
        text.remove_prefix(n + 1);
    }
    // The fragment is cut first, so a "?" after the "#" stays in it: "a#b?c" has the fragment
    // "b?c" and no query.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        parts.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input)
{
    std::string output;
    // Each branch shortens the input, which ends the loop. "/a/b/../c" moves "/a" and "/b" to the
    // output, then "/.." drops "/b" and leaves "/c", giving "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            // With no segment left to drop the output becomes empty, so surplus ".." stops at the
            // root: "/../x" gives "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts past a leading slash, which belongs to this segment; finding it
            // again would consume nothing and loop forever.
            std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            if (end == std::string_view::npos) end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string merge(const Parts& base, std::string_view reference_path)
{
    std::string out;
    if (base.authority && base.path.empty()) {
        out = "/";
    } else if (const std::size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
        out = base.path.substr(0, slash + 1);
    }
    out.append(reference_path);
    return out;
}

// RFC 3986 section 5.3.
std::string recompose(std::string_view scheme, const std::optional<std::string_view>& authority,
                      std::string_view path, const std::optional<std::string_view>& query,
                      const std::optional<std::string_view>& fragment)
{
    std::string out;
    out.reserve(scheme.size() + path.size() + 32);
    out.append(scheme).push_back(':');
    if (authority) out.append("//").append(*authority);
    out.append(path);
    if (query) out.append("?").append(*query);
    if (fragment) out.append("#").append(*fragment);
    return out;
}

}  // namespace

bool is_absolute(std::string_view reference)
{
    return scheme_length(utf8::trim_ascii(reference)) != 0;
}

std::string resolve(std::string_view base_text, std::string_view reference_text)
{
    reference_text = utf8::trim_ascii(reference_text);
    const Parts base = split(utf8::trim_ascii(base_text));
    // Without a base scheme there is nothing to resolve against: the trimmed reference comes back,
    // even if relative.
    if (!base.scheme) return std::string(reference_text);
    const Parts ref = split(reference_text);

    if (ref.scheme) {
        return recompose(*ref.scheme, ref.authority, remove_dot_segments(ref.path), ref.query, ref.fragment);
    }
    if (ref.authority) {
        return recompose(*base.scheme, ref.authority, remove_dot_segments(ref.path), ref.query, ref.fragment);
    }
    // An empty path keeps the base path untouched; the base query survives only if the reference
    // has none, and the base fragment never does.
    if (ref.path.empty()) {
        return recompose(*base.scheme, base.authority, base.path, ref.query ? ref.query : base.query,
                         ref.fragment);
    }
    if (ref.path.starts_with('/')) {
        return recompose(*base.scheme, base.authority, remove_dot_segments(ref.path), ref.query,
                         ref.fragment);
    }
    return recompose(*base.scheme, base.authority, remove_dot_segments(merge(base, ref.path)), ref.query,
                     ref.fragment);
}

}  // namespace vozidero_feed::url
