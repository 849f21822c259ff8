/*
 * Parses Set-Cookie headers, keeps the accepted cookies in a jar and builds the Cookie header for
 * a request. store_response_cookies feeds each header through parse_set_cookie, replaces or drops
 * records in the jar, and then has save_jar write the lasting ones to disk if the jar has a file.
 * cookie_header_for filters the same records by expiry, scheme, domain and path. The records are
 * guarded by m_mutex, and a second mutex puts the saves in sequence. Times come from the jar's own
 * clock.
 */
#include "zezi_part_http/cookie.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "ascii.hpp"

namespace zezi_http {
namespace {

bool is_secure_scheme(std::string_view scheme) { return scheme == "https" || scheme == "wss"; }

bool is_ip_literal(Url const& url) { return url.host.kind != HostKind::Domain; }

// The directory of the request path: up to, not including, its last "/"; "/"
// when that is the first character or there is none.
std::string default_path(std::string_view path)
{
    // For example "/a/b/c" gives "/a/b", and "/a" gives "/".
    auto const last = path.rfind('/');
    if (last == path.npos || last == 0) return "/";
    return std::string(path.substr(0, last));
}

// A decimal signed 64-bit integer: optional sign, one or more digits, nothing
// else, no overflow.
std::optional<std::int64_t> parse_max_age(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int const digit = c - '0';
        // Accumulate towards the sign so that the minimum value fits too.
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
    }
    return value;
}

// The text is tried unchanged first, because the RFC 850 form needs its hyphens. The second try
// turns "Wed, 09-Jun-2021 10:18:14 GMT" into "Wed, 09 Jun 2021 10:18:14 GMT", which the preferred
// form accepts.
std::optional<CookieInstant> parse_expires(std::string_view value, CookieInstant now)
{
    if (auto const date = parse_http_date(value, now)) return date;
    std::string spaced(value);
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    return parse_http_date(spaced, now);
}

// now + seconds, or nothing when the sum leaves the clock's range.
std::optional<CookieInstant> add_seconds(CookieInstant now, std::int64_t seconds)
{
    std::int64_t ticks = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(seconds, CookieDuration::period::den, &ticks)) return std::nullopt;
    if (__builtin_add_overflow(now.time_since_epoch().count(), ticks, &sum)) return std::nullopt;
    return CookieInstant{CookieDuration{sum}};
}

bool domain_matches(std::string_view host, Url const& url, CookieRecord const& cookie)
{
    if (host == cookie.domain) return true;
    if (cookie.host_only || is_ip_literal(url)) return false;
    return host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
           host[host.size() - cookie.domain.size() - 1] == '.';
}

// The cookie path must end at a segment boundary: "/docs" covers "/docs/a" but not "/docsets".
// Past the first two tests the request path is strictly longer than the cookie path, so the index
// is valid.
bool path_matches(std::string_view request_path, std::string_view cookie_path)
{
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The saved file separates fields by tabs and records by newlines, so text holding either would
// break its record apart.
bool fits_in_line(std::string_view text) { return text.find_first_of("\t\n\r") == text.npos; }

// Writes all of `text` to a new file readable by the owner only, flushed to the
// disk, so that the rename that follows publishes a complete file.
bool write_private_file(std::filesystem::path const& path, std::string_view text)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, instead of
    // truncating the link's target.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;  // an older partial file may have had another mode
    while (ok && !text.empty()) {
        auto const written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

}  // namespace

CookieInstant cookie_clock_now()
{
    return std::chrono::time_point_cast<CookieDuration>(std::chrono::system_clock::now());
}

CookieJar::CookieJar() : CookieJar(std::nullopt) {}

CookieJar::CookieJar(std::optional<std::filesystem::path> file_path, Clock clock)
    : m_file_path(std::move(file_path)), m_clock(std::move(clock))
{
}

std::vector<CookieRecord> CookieJar::cookies() const
{
    std::lock_guard lock(m_mutex);
    return m_cookies;
}

// Yields nothing when the cookie is refused: no "=" in the first pair, an empty name, a domain
// that does not cover the host, or Secure from a scheme other than https and wss. Domain, Expires
// and Max-Age are only collected in the loop and judged after it, so their order in the header
// does not matter. The creation number is left for store_response_cookies to fill in.
std::optional<CookieRecord> parse_set_cookie(std::string_view header_value, Url const& url, CookieInstant now)
{
    auto const semicolon = header_value.find(';');
    auto const pair = header_value.substr(0, semicolon);
    auto const eq = pair.find('=');
    if (eq == pair.npos) return std::nullopt;

    CookieRecord cookie;
    cookie.name = std::string(trim_white_space(pair.substr(0, eq)));
    cookie.value = std::string(trim_white_space(pair.substr(eq + 1)));
    if (cookie.name.empty()) return std::nullopt;

    // Every URL the parser yields has a host; the rule that a Set-Cookie without
    // one is refused holds by construction.
    std::string const host = ascii_lowered(url.host.text);
    cookie.path = default_path(url_path(url));

    std::optional<std::string> domain_attribute;
    std::optional<CookieInstant> expires_attribute;
    std::optional<std::int64_t> max_age;
    std::string_view rest = semicolon == header_value.npos ? std::string_view() : header_value.substr(semicolon + 1);
    while (true) {
        auto const next = rest.find(';');
        auto const piece = rest.substr(0, next);
        auto const piece_eq = piece.find('=');
        auto const name = ascii_lowered(trim_white_space(piece.substr(0, piece_eq)));
        auto const value = piece_eq == piece.npos ? std::string_view() : trim_white_space(piece.substr(piece_eq + 1));
        if (name == "path") {
            if (!value.empty() && value.front() == '/') cookie.path = std::string(value);
        } else if (name == "domain") {
            auto stripped = value;
            while (!stripped.empty() && stripped.front() == '.') stripped.remove_prefix(1);
            if (!stripped.empty()) domain_attribute = ascii_lowered(stripped);
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "httponly") {
            cookie.http_only = true;
        } else if (name == "expires") {
            expires_attribute = parse_expires(value, now);
        } else if (name == "max-age") {
            max_age = parse_max_age(value);
        }
        if (next == rest.npos) break;
        rest.remove_prefix(next + 1);
    }

    cookie.domain = host;
    cookie.host_only = true;
    if (domain_attribute) {
        auto const& d = *domain_attribute;
        if (is_public_suffix(d)) {
            // A public suffix may only name the very host that sets it, and then
            // the cookie stays with that host: as a domain cookie it would go to
            // every site under the suffix.
            if (d != host) return std::nullopt;
        } else if (d == host) {
            cookie.host_only = false;
        } else if (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.' &&
                   !is_ip_literal(url)) {
            cookie.domain = d;
            cookie.host_only = false;
        } else {
            return std::nullopt;
        }
    }

    // Max-Age beats Expires. A Max-Age that does not parse leaves max_age empty, so Expires
    // applies. Zero or less gives the clock's epoch, a time long past, which makes
    // store_response_cookies drop the cookie: with "Max-Age=0" a server deletes it.
    if (max_age) {
        if (*max_age <= 0) {
            cookie.expires = CookieInstant{};
        } else {
            cookie.expires = add_seconds(now, *max_age);
        }
    } else {
        cookie.expires = expires_attribute;
    }

    if (cookie.secure && !is_secure_scheme(url.scheme)) return std::nullopt;
    return cookie;
}

void store_response_cookies(CookieJar& jar, Url const& url, HeaderList const& headers)
{
    // One reading serves the whole response, so its cookies are judged against the same instant.
    auto const now = jar.m_clock();
    bool changed = false;
    {
        std::lock_guard lock(jar.m_mutex);
        auto& cookies = jar.m_cookies;
        for (auto const& [name, value] : headers) {
            if (!ascii_iequals(name, "set-cookie")) continue;
            auto cookie = parse_set_cookie(value, url, now);
            if (!cookie) continue;
            changed = true;
            auto const same = std::find_if(cookies.begin(), cookies.end(), [&](CookieRecord const& c) {
                return c.name == cookie->name && c.domain == cookie->domain && c.path == cookie->path;
            });
            // A replacement keeps the old number, so a new value does not move the cookie within
            // the header that cookie_header_for builds.
            if (same != cookies.end()) {
                cookie->creation_seq = same->creation_seq;
                cookies.erase(same);
            } else {
                cookie->creation_seq = jar.m_next_seq.fetch_add(1, std::memory_order_relaxed);
            }
            // The old record is already erased at this point, so an expired cookie acts as a
            // deletion.
            if (cookie->expires && *cookie->expires <= now) continue;
            cookies.push_back(std::move(*cookie));
        }
        std::erase_if(cookies, [&](CookieRecord const& c) { return c.expires && *c.expires <= now; });
    }
    // Called after the lock scope has closed, because save_jar takes m_mutex itself. Sweeping out
    // stale cookies does not cause a save by itself; an accepted Set-Cookie does.
    if (changed) save_jar(jar);
}

std::optional<std::string> cookie_header_for(CookieJar& jar, Url const& url)
{
    std::string const host = ascii_lowered(url.host.text);
    bool const secure = is_secure_scheme(url.scheme);
    std::string const path = url_path(url);
    auto const now = jar.m_clock();

    std::lock_guard lock(jar.m_mutex);
    // These point into the jar's vector, so the lock must be held until the header text is
    // complete.
    std::vector<CookieRecord const*> matches;
    for (auto const& cookie : jar.m_cookies) {
        if (cookie.expires && !(now < *cookie.expires)) continue;
        if (cookie.secure && !secure) continue;
        if (!domain_matches(host, url, cookie)) continue;
        if (!path_matches(path, cookie.path)) continue;
        matches.push_back(&cookie);
    }
    if (matches.empty()) return std::nullopt;
    // Longer paths come first, and older cookies first among paths of equal length: "/a/b" goes
    // before "/a" whatever their age.
    std::stable_sort(matches.begin(), matches.end(), [](CookieRecord const* a, CookieRecord const* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->creation_seq < b->creation_seq;
    });
    std::string header;
    for (auto const* cookie : matches) {
        if (!header.empty()) header += "; ";
        header += cookie->name;
        header += '=';
        header += cookie->value;
    }
    return header;
}

// Keeps the partial file in the target's directory, as rename cannot cross file systems:
// "cookies.txt" gives "cookies.partial".
std::filesystem::path partial_path(std::filesystem::path const& file_path)
{
    auto partial = file_path;
    partial.replace_extension("partial");
    return partial;
}

// Does nothing for a jar without a file. Failures are not reported to the caller; the text goes to
// the partial file first, so a failed write does not reach the published one. m_save_mutex is
// taken before m_mutex, and callers must hold neither.
void save_jar(CookieJar& jar)
{
    if (!jar.m_file_path) return;
    auto const& file_path = *jar.m_file_path;

    // One save at a time: the text is taken under the save lock, so the last
    // save to finish writes the newest snapshot, and two saves never write the
    // partial file together.
    std::lock_guard save_lock(jar.m_save_mutex);
    std::string text;
    {
        std::lock_guard lock(jar.m_mutex);
        for (auto const& cookie : jar.m_cookies) {
            // A cookie without an expiry lives only in memory and ends with the jar.
            if (!cookie.expires) continue;
            auto const ticks = cookie.expires->time_since_epoch().count();
            if (ticks < 0) continue;
            if (!fits_in_line(cookie.name) || !fits_in_line(cookie.value) || !fits_in_line(cookie.domain) ||
                !fits_in_line(cookie.path)) {
                continue;
            }
            std::string flags;
            if (cookie.secure) flags += 's';
            if (cookie.http_only) flags += 'h';
            if (cookie.host_only) flags += 'o';
            // The expiry is written in whole seconds, as ticks divided by ticks per second. The
            // flags may be empty, and the line then ends in a tab.
            text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", cookie.name, cookie.value, cookie.domain, cookie.path,
                                ticks / CookieDuration::period::den, flags);
        }
    }

    std::error_code ignored;
    if (file_path.has_parent_path()) std::filesystem::create_directories(file_path.parent_path(), ignored);
    auto const partial = partial_path(file_path);
    if (!write_private_file(partial, text)) {
        std::filesystem::remove(partial, ignored);
        return;
    }
    std::filesystem::rename(partial, file_path, ignored);
    if (ignored) std::filesystem::remove(partial, ignored);
}

}  // namespace zezi_http
