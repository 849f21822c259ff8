#pragma once
// The HTTP client's own cookie jar, after the cookie model of RFC 6265 without
// limits on count or size, without SameSite and without last-access times. The
// request loop stores the Set-Cookie values of every response head; exchange
// preparation asks for the Cookie header of each request URL. A jar with a file
// path writes its persistent cookies to that file after every response that set
// one (through a sibling "partial" file and a rename, readable by the owner
// only); a jar is never loaded from its file and always starts empty.
//
// Thread safety: one lock guards the list; saves of one jar are serialised so
// that the file always holds one complete snapshot.

#include "zezi_part_http/message.hpp"
#include "zezi_part_http/url.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_http {

// Wall-clock instants with 100-nanosecond resolution.
using CookieDuration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using CookieInstant = std::chrono::time_point<std::chrono::system_clock, CookieDuration>;

CookieInstant cookie_clock_now();

struct CookieRecord {
    std::string name;   // trimmed, never empty
    std::string value;  // trimmed; surrounding quotes stay part of it
    std::string domain;  // lower case, no leading dot
    std::string path;
    std::optional<CookieInstant> expires;  // absent: lives as long as the jar, never saved
    bool secure = false;
    bool http_only = false;  // kept and saved, never used for matching
    bool host_only = true;
    std::uint64_t creation_seq = 0;  // orders cookies with equally long paths

    friend bool operator==(CookieRecord const&, CookieRecord const&) = default;
};

class CookieJar {
public:
    using Clock = std::function<CookieInstant()>;

    // An empty jar that is never saved, on the system clock.
    CookieJar();
    // An empty jar saved to `file_path` when present; tests hand in their own clock.
    explicit CookieJar(std::optional<std::filesystem::path> file_path, Clock clock = cookie_clock_now);

    CookieJar(CookieJar const&) = delete;
    CookieJar& operator=(CookieJar const&) = delete;

    std::optional<std::filesystem::path> const& file_path() const { return m_file_path; }

    // A copy of the stored cookies, in storing order (oldest first).
    std::vector<CookieRecord> cookies() const;

private:
    friend void store_response_cookies(CookieJar& jar, Url const& url, HeaderList const& headers);
    friend std::optional<std::string> cookie_header_for(CookieJar& jar, Url const& url);
    friend void save_jar(CookieJar& jar);

    std::optional<std::filesystem::path> const m_file_path;
    Clock const m_clock;
    mutable std::mutex m_mutex;
    std::vector<CookieRecord> m_cookies;  // guarded by m_mutex
    std::atomic<std::uint64_t> m_next_seq{0};
    std::mutex m_save_mutex;  // taken before m_mutex, never after
};

// Parses one Set-Cookie value received from `url` at `now`; nothing when the
// value is rejected (no "=", empty name, refused Domain, Secure over a
// non-secure scheme). `creation_seq` is left 0 for the storing step to fill.
std::optional<CookieRecord> parse_set_cookie(std::string_view header_value, Url const& url, CookieInstant now);

// Stores every accepted "set-cookie" value of a response head from `url`, in
// header order; a cookie whose expiry is not after now deletes its stored
// namesake. Then drops expired cookies, and saves the jar when at least one value
// was accepted.
void store_response_cookies(CookieJar& jar, Url const& url, HeaderList const& headers);

// The value of the Cookie header for a request to `url`: the matching cookies as
// name=value joined by "; ", longer paths first, older first among equals;
// nothing when none matches.
std::optional<std::string> cookie_header_for(CookieJar& jar, Url const& url);

// Writes the jar's persistent cookies to its file; does nothing without a file
// path. Errors are not reported: a failed write leaves the old file untouched.
void save_jar(CookieJar& jar);

// The sibling file a save writes before renaming it onto `file_path`: the same
// name with its extension replaced by (or extended with) "partial".
std::filesystem::path partial_path(std::filesystem::path const& file_path);

// An HTTP-date (RFC 7231: IMF-fixdate, RFC 850 and asctime forms). A two-digit
// RFC 850 year more than 50 years after `now` is taken from the century before.
std::optional<CookieInstant> parse_http_date(std::string_view text, CookieInstant now = cookie_clock_now());

}  // namespace zezi_http
