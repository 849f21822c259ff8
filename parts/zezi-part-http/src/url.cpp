/*
 * Parses URL text into a normalised Url, writes it back out, and answers questions about origins,
 * default ports, public suffixes and white space. Both parse_url overloads run basic_parse, which
 * cleans the text and then walks it with a state machine, collecting the current component in one
 * buffer. Host text goes to parse_host, which picks IPv6, IPv4 or domain handling and yields
 * canonical text. Because default ports are dropped and components are encoded during parsing, the
 * serializers just join the stored parts and same_origin can compare fields directly.
 */
#include "zezi_part_http/url.hpp"

#include <idn2.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "ascii.hpp"

// The parser is the WHATWG basic URL parser cut down to the special schemes
// other than "file": every state that only non-special or file URLs reach is
// left out, and a scheme outside the list is refused at once.

namespace zezi_http {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// These tests use fixed ASCII ranges, so they don't depend on the locale, and bytes above 0x7F
// give false.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_ascii_hex first; for other characters the result is meaningless.
int hex_value(char c)
{
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Expects lower case, which the Scheme state guarantees by lowering each letter as it collects it.
bool is_supported_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Percent-encode sets, as predicates over one byte. Bytes above 0x7E (including
// every byte of a multi-byte UTF-8 sequence) are in all of them.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c)
{
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Unlike the path set, this encodes the single quote and leaves '?', the backtick and braces as
// they are.
bool in_special_query_set(unsigned char c)
{
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool in_path_set(unsigned char c)
{
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
           c == '`' || c == '{' || c == '}';
}
// Adds the characters that would otherwise end or split the credentials, so a ':' or '@' within a
// name or password can't be read as a delimiter when the URL is parsed again.
bool in_userinfo_set(unsigned char c)
{
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Writes a byte in the set as "%XX" with upper-case digits, so a space becomes "%20" and a
// two-byte character becomes two escapes. '%' is in none of the sets, so escapes already in the
// input pass through without being encoded twice.
template <typename InSet>
void append_encoded(std::string& out, char c, InSet in_set)
{
    auto const byte = static_cast<unsigned char>(c);
    if (in_set(byte)) {
        out += fmt::format("%{:02X}", byte);
    } else {
        out += c;
    }
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it is copied as it stands: "%41" gives "A", while
        // "%4" and "%zz" stay unchanged.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// '%' is refused here because parse_host has already decoded the escapes once, so one that is left
// is not part of a valid name.
bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values
// beyond 32 bits saturate, which every caller then rejects as out of range.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // After the prefix is removed the rest may be empty, so "0x" alone counts as 0. A single "0"
    // is too short for either prefix and is read as decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        // A digit outside the radix refuses the whole part: "08" is octal by its prefix and fails
        // on the 8.
        if (digit < 0) return std::nullopt;
        // The cap of 2^40 lies above the largest limit in parse_ipv4, 2^32, and keeps the next
        // multiplication far from 64-bit overflow however long the input is.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Empty parts are kept and the result has at least one entry, so callers may use back() without a
// check. "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = input.find('.', start);
        if (dot == npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether parse_host must treat the name as IPv4. One trailing dot is ignored, so
// "1.2.3.4." qualifies.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With two parts the last may use three bytes, so the limit is 2^24; with four parts it is
    // 256. The check on the part count above keeps the shift between 8 and 32.
    std::uint64_t const limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Part i lands in byte 3 - i from the right: for "127.1", 127 is shifted by 24 and added to 1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address)
{
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// --- IPv6 -------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    // Index of the piece where "::" was seen, or -1 while there was none. The pieces after it are
    // moved to the end once the input is read.
    int compress = -1;
    std::size_t p = 0;
    // Reads past the end give NUL, so lookahead needs no bounds check. Where a real NUL in the
    // input matters, eof() tells the two apart.
    auto const at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto const eof = [&] { return p >= input.size(); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (!eof()) {
        // Eight pieces are already stored, so more input would write beyond the array.
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is refused, since it would be unclear how many zero pieces each one
            // stands for.
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && !eof() && is_ascii_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.' && !eof()) {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a decimal IPv4 part, so the position
            // goes back to read them again.
            p -= length;
            // The IPv4 tail fills two pieces, so it must start at index 6 or lower.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!eof()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    // A dot is allowed just between the four numbers. Anything after the fourth
                    // number is refused here as well, so the tail must end the address.
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (eof() || !is_ascii_digit(at(p))) return std::nullopt;
                while (!eof() && is_ascii_digit(at(p))) {
                    int const number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A digit after a leading zero is refused, so "01" is invalid here
                        // although parse_ipv4 would read it as octal.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!eof() && at(p) == ':') {
            ++p;
            // A single ':' at the end is an error. "1::" passes, because its second colon is still
            // unread at this point.
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end, last one first, which leaves zeros in the gap.
        // For "::1" the value sits at index 1 with compress 1, so one swap takes it to index 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // The first longest run of two or more zero pieces is compressed.
    int best_start = -1;
    // Starting at 1 leaves a lone zero piece uncompressed. The strict comparison below keeps the
    // earlier of two equally long runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // After an earlier piece its ':' is already written, so one more completes "::". At
            // index 0 both are needed. The pieces 1, 0, 0, 0, 0, 0, 0, 1 give "[1::1]".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- Domains ----------------------------------------------------------------

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// Strings returned by libidn2 must be released with idn2_free, so the guards below use this
// deleter.
struct FreeIdn {
    void operator()(char* p) const { idn2_free(p); }
};

// Splits at "." and at the three other full stops that UTS #46 maps onto it
// (U+3002, U+FF0E, U+FF61).
std::vector<std::string_view> split_domain_labels(std::string_view domain)
{
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < domain.size()) {
        std::size_t separator = 0;
        if (domain[i] == '.') {
            separator = 1;
        } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
                   domain.substr(i, 3) == "\xEF\xBD\xA1") {
            // Each of these full stops takes three bytes in UTF-8. domain_to_ascii joins the
            // labels again with a plain '.', which normalises them.
            separator = 3;
        }
        if (separator) {
            labels.push_back(domain.substr(start, i - start));
            i += separator;
            start = i;
        } else {
            ++i;
        }
    }
    labels.push_back(domain.substr(start));
    return labels;
}

// Domain to ASCII. An all-ASCII domain without "xn--" labels is only lower-cased,
// as the standard does. Otherwise each label is handled alone so that the
// stricter IDNA2008 checks of libidn2 only judge labels that need conversion:
// plain ASCII labels are lower-cased, "xn--" labels must decode, and the others
// go through UTS #46 non-transitional processing.
std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    auto const labels = split_domain_labels(domain);
    // With an all-ASCII domain the split can only have happened at '.', so lower-casing the whole
    // text gives the same result as going label by label.
    bool const fast = is_ascii(domain) && std::none_of(labels.begin(), labels.end(), starts_with_ace_prefix);
    if (fast) return ascii_lowered(domain);

    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out += '.';
        auto const label = labels[i];
        if (is_ascii(label)) {
            auto lowered = ascii_lowered(label);
            if (starts_with_ace_prefix(lowered)) {
                char* decoded = nullptr;
                // The decoded text is thrown away; the call serves to refuse "xn--" labels that
                // don't decode. The lower-cased ASCII form is what goes into the result.
                int const rc = idn2_to_unicode_8z8z(lowered.c_str(), &decoded, 0);
                std::unique_ptr<char, FreeIdn> guard(decoded);
                if (rc != IDN2_OK) return std::nullopt;
            }
            out += lowered;
            continue;
        }
        // The label is a view into a longer string, and libidn2 needs NUL-terminated input, hence
        // the copy. As an example, "Bücher" becomes "xn--bcher-kva".
        std::string const owned(label);
        char* converted = nullptr;
        int const rc = idn2_to_ascii_8z(owned.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        std::unique_ptr<char, FreeIdn> guard(converted);
        if (rc != IDN2_OK || !converted) return std::nullopt;
        out += ascii_lowered(converted);
    }
    return out;
}

// The order matters: escapes are decoded first, then the name is converted to ASCII, and after
// that it is checked and classified. The text of an IPv6 host keeps its brackets, so serializers
// can append it directly.
std::expected<Host, UrlError> parse_host(std::string_view input)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError::InvalidHost);
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(UrlError::InvalidHost);
        return Host{HostKind::Ipv6, serialize_ipv6(*address)};
    }
    auto const domain = percent_decode(input);
    auto const ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::unexpected(UrlError::InvalidHost);
    for (char c : *ascii) {
        // Run on the converted name, so that characters produced by decoding are caught too:
        // "a%2Fb" has become "a/b" by now and is refused.
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(UrlError::InvalidHost);
        }
    }
    // A name ending in a number must be a valid IPv4 address. "example.1" is an error and does not
    // fall back to a domain.
    if (ends_in_a_number(*ascii)) {
        auto const address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(UrlError::InvalidHost);
        return Host{HostKind::Ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::Domain, *ascii};
}

// --- Path -------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || ascii_lowered(s) == "%2e"; }

// Accepts the escaped spellings in either case, so "%2E." climbs a level just like "..". Path
// segments keep their escapes, so these forms must be matched as text.
bool is_double_dot(std::string_view s)
{
    auto const lowered = ascii_lowered(s);
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// Does nothing at the root, so extra ".." segments can't climb above it: "/../../a" becomes "/a".
void shorten_path(Url& url)
{
    if (!url.path.empty()) url.path.pop_back();
}

// --- The state machine ------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Relative,
    RelativeSlash,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    Query,
    Fragment,
};

std::string preprocess(std::string_view input)
{
    auto const is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    // Tabs and line breaks are removed anywhere in the text, not just at the ends, so a URL
    // wrapped over two lines still parses as one.
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// Each turn of the loop handles one character or the end of input. A state that wants the next
// state to see the same character steps the pointer back, which cancels the loop's increment. A
// null base means that relative input is refused.
std::expected<Url, UrlError> basic_parse(std::string_view raw, Url const* base)
{
    std::string const input = preprocess(raw);
    std::size_t const n = input.size();
    Url url;
    State state = State::SchemeStart;
    // Holds the component being collected. Each state empties it before handing over, because the
    // next one appends to it.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    // `pointer` may step one before the start ("start over" and "decrease by
    // one" in the standard); a signed index keeps that well defined.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        bool const eof = pointer >= static_cast<std::ptrdiff_t>(n);
        char const c = eof || pointer < 0 ? '\0' : input[pointer];
        auto const remaining_starts_with = [&](char x) {
            return pointer + 1 < static_cast<std::ptrdiff_t>(n) && input[pointer + 1] == x;
        };

        switch (state) {
        case State::SchemeStart:
            if (!eof && is_ascii_alpha(c)) {
                buffer += ascii_lower(c);
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --pointer;
            }
            break;

        case State::Scheme:
            if (!eof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                buffer += ascii_lower(c);
            } else if (!eof && c == ':') {
                // Text such as "example.com:80" also ends up here, since its host part has the
                // form of a scheme; it is refused as unsupported.
                if (!is_supported_scheme(buffer)) return std::unexpected(UrlError::UnsupportedScheme);
                url.scheme = std::move(buffer);
                buffer.clear();
                // With the same scheme as the base, "http:x" is a relative path. With another base
                // scheme, or none, the same text names the host x.
                if (base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else {
                    state = State::SpecialAuthoritySlashes;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                // No ':' ended the scheme, so the text is read again from the start as a relative
                // reference; the loop's increment brings the index to 0.
                pointer = -1;
            }
            break;

        case State::NoScheme:
            if (!base) return std::unexpected(UrlError::MissingScheme);
            state = State::Relative;
            --pointer;
            break;

        case State::SpecialRelativeOrAuthority:
            if (!eof && c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (!eof && c == '/' && remaining_starts_with('/')) {
                ++pointer;
            } else {
                --pointer;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (eof || (c != '/' && c != '\\')) {
                state = State::Authority;
                --pointer;
            }
            break;

        // Reached only with a base, because NoScheme refuses a null one and
        // SpecialRelativeOrAuthority needs a matching one.
        case State::Relative:
            url.scheme = base->scheme;
            if (!eof && (c == '/' || c == '\\')) {
                state = State::RelativeSlash;
            } else {
                // At the end of input these copies are the result: an empty reference gives the
                // base without its fragment.
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (!eof && c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (!eof) {
                    // A path reference replaces the base's last segment and drops its query: "c"
                    // against "/a/b?q" gives "/a/c".
                    url.query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        case State::RelativeSlash:
            if (!eof && (c == '/' || c == '\\')) {
                // Two leading slashes start a new authority, so only the scheme of the base is
                // kept.
                state = State::SpecialAuthorityIgnoreSlashes;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --pointer;
            }
            break;

        case State::Authority:
            if (!eof && c == '@') {
                // An earlier '@' turns out to belong to the credentials and is put back in escaped
                // form. "a@b@h" gives the user name "a%40b" and the host h.
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    // The first ':' divides user name from password. Later ones belong to the
                    // password and are encoded by the userinfo set.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, b, in_userinfo_set);
                }
                buffer.clear();
            } else if (eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::InvalidCredentials);
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += c;
            }
            break;

        case State::Host:
            // Colons within brackets belong to an IPv6 address; in "[::1]:80" just the one after
            // ']' starts the port.
            if (!eof && c == ':' && !inside_brackets) {
                if (buffer.empty()) return std::unexpected(UrlError::MissingHost);
                auto host = parse_host(buffer);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                // Steps back so that PathStart sees the delimiter itself.
                --pointer;
                if (buffer.empty()) return std::unexpected(UrlError::MissingHost);
                auto host = parse_host(buffer);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += c;
            }
            break;

        case State::Port:
            if (!eof && is_ascii_digit(c)) {
                buffer += c;
            } else if (eof || c == '/' || c == '?' || c == '#' || c == '\\') {
                if (!buffer.empty()) {
                    unsigned long value = 0;
                    // The cap stops long digit strings from overflowing and stays above 65535, so
                    // they still fail the range check.
                    for (char d : buffer) value = std::min(value * 10 + static_cast<unsigned long>(d - '0'), 100000ul);
                    if (value > 65535) return std::unexpected(UrlError::InvalidPort);
                    auto const port = static_cast<std::uint16_t>(value);
                    if (default_port(url.scheme) == port) {
                        url.port.reset();
                    } else {
                        url.port = port;
                    }
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else {
                return std::unexpected(UrlError::InvalidPort);
            }
            break;

        case State::PathStart:
            state = State::Path;
            // The leading slash is consumed, since url_path writes one before each segment. Other
            // characters are left for the Path state.
            if (eof || (c != '/' && c != '\\')) --pointer;
            break;

        case State::Path:
            if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                bool const slash = !eof && (c == '/' || c == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A dot segment that ends the path leaves an empty last segment, which keeps
                    // the final slash: "/a/b/.." becomes "/a/". With a slash after it, the
                    // following segment fills that place.
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(buffer)) {
                    if (!slash) url.path.emplace_back();
                } else {
                    url.path.push_back(std::move(buffer));
                }
                buffer.clear();
                if (!eof && c == '?') {
                    // An empty string differs from no value: "/p?" keeps its '?' when serialized,
                    // while "/p" has none.
                    url.query = std::string();
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                append_encoded(buffer, c, in_path_set);
            }
            break;

        case State::Query:
            if (eof || c == '#') {
                // Encoding waits until the query is complete. url.query is already engaged here,
                // because the states that switch to Query set it first.
                for (char b : buffer) append_encoded(*url.query, b, in_special_query_set);
                buffer.clear();
                if (!eof) {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                buffer += c;
            }
            break;

        case State::Fragment:
            if (!eof) append_encoded(*url.fragment, c, in_fragment_set);
            break;
        }
        // The pointer is tested again because a state may have stepped back at the end of input.
        // The loop then runs once more, so that the new state also sees the end.
        if (eof && pointer >= static_cast<std::ptrdiff_t>(n)) break;
    }
    // The Path state leaves at least one segment, so this covers a base whose path list is empty.
    // A parsed URL therefore has a path of at least "/".
    if (url.path.empty()) url.path.emplace_back();
    return url;
}

}  // namespace

std::string_view describe(UrlError error)
{
    switch (error) {
    case UrlError::MissingScheme: return "relative URL without a base";
    case UrlError::UnsupportedScheme: return "unsupported scheme";
    case UrlError::MissingHost: return "missing host";
    case UrlError::InvalidHost: return "invalid host";
    case UrlError::InvalidPort: return "invalid port";
    case UrlError::InvalidCredentials: return "invalid credentials";
    }
    // Reached just for a value outside the enumeration; the switch covers the named ones.
    return "invalid URL";
}

std::expected<Url, UrlError> parse_url(std::string_view input) { return basic_parse(input, nullptr); }

std::expected<Url, UrlError> parse_url(std::string_view input, Url const& base)
{
    return basic_parse(input, &base);
}

// Writes a slash before each segment, so the segments "a" and "" give "/a/". An empty list gives
// an empty string.
std::string url_path(Url const& url)
{
    std::string out;
    for (auto const& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string url_path_and_query(Url const& url)
{
    auto out = url_path(url);
    if (url.query) {
        out += '?';
        out += *url.query;
    }
    return out;
}

// Components are stored in encoded form and are not encoded again here.
std::string serialize_url(Url const& url)
{
    std::string out = url.scheme;
    out += "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) {
            out += ':';
            out += url.password;
        }
        out += '@';
    }
    out += url.host.text;
    if (url.port) out += fmt::format(":{}", *url.port);
    out += url_path_and_query(url);
    if (url.fragment) {
        out += '#';
        out += *url.fragment;
    }
    return out;
}

// Covers each scheme the parser accepts. The Port state uses it to decide which ports to drop.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::uint16_t port_or_default(Url const& url)
{
    if (url.port) return *url.port;
    // The 0 is for a Url with some other scheme, which parse_url doesn't produce.
    return default_port(url.scheme).value_or(0);
}

std::string serialize_origin(Url const& url)
{
    auto out = fmt::format("{}://{}", url.scheme, url.host.text);
    if (url.port) out += fmt::format(":{}", *url.port);
    return out;
}

// Compares the stored fields as they are. A Url filled in by hand must follow the parser's form,
// with lower-case scheme and host and no default port, or equal origins will compare as different.
bool same_origin(Url const& a, Url const& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_public_suffix(std::string_view domain)
{
    // The system's list when it is installed, else the one built into libpsl.
    static psl_ctx_t const* const list = [] {
        psl_ctx_t const* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    // libpsl expects a NUL-terminated string, which a view doesn't guarantee.
    std::string const owned(domain);
    if (!list) {
        // No list at all: only the implicit rule, a single label is a suffix.
        return owned.find('.') == std::string::npos;
    }
    return psl_is_public_suffix(list, owned.c_str()) != 0;
}

// Returns the byte length of the UTF-8 White_Space character that starts at this position, or 0 if
// there is none or the position is past the end.
std::size_t white_space_length_at(std::string_view text, std::size_t at)
{
    if (at >= text.size()) return 0;
    // Bytes beyond the text read as 0, which matches none of the sequences, so a character cut off
    // at the end is not taken for white space.
    auto const b = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    unsigned char const c0 = b(0);
    if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c0 == 0xE2 && b(1) == 0x80) {
        unsigned char const c2 = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
    }
    if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_white_space(std::string_view text)
{
    while (auto const length = white_space_length_at(text, 0)) text.remove_prefix(length);
    // Scan backwards over whole characters: a White_Space character is at most
    // three bytes long, so try each length that could end here.
    while (!text.empty()) {
        std::size_t trimmed = 0;
        for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
            // The length must match exactly, so the character found has to end where the text
            // ends. In " x" the try with two bytes finds a space of length 1, not 2, and the x
            // stays.
            if (white_space_length_at(text, text.size() - length) == length) {
                trimmed = length;
                break;
            }
        }
        if (!trimmed) break;
        text.remove_suffix(trimmed);
    }
    return text;
}

}  // namespace zezi_http
