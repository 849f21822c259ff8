// The HTTP client's configuration and the shared, immutable `Client` built from
// it. A `Client` is shared by every request sent through it and lives as long as
// its longest request; only its remembered credentials and its cookie jar change
// after construction, each behind its own lock.
#pragma once

#include "zezi_part_http/auth.hpp"
#include "zezi_part_http/cookie.hpp"
#include "zezi_part_http/hooks.hpp"
#include "zezi_part_http/message.hpp"
#include "zezi_part_http/transport.hpp"

#include "zezi_async/timer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zezi_http {

// Where cookies are kept. `Automatic`: a private jar unless the transport keeps
// cookies itself; `Shared`: the given jar (several clients may share it);
// `Disabled`: no Cookie header is added and no Set-Cookie header is stored.
struct CookiePolicy {
    enum class Kind : std::uint8_t { Automatic = 0, Shared = 1, Disabled = 2 };
    Kind kind = Kind::Automatic;
    std::shared_ptr<CookieJar> jar; // Shared only

    static CookiePolicy automatic() { return {Kind::Automatic, nullptr}; }
    static CookiePolicy shared(std::shared_ptr<CookieJar> jar) { return {Kind::Shared, std::move(jar)}; }
    static CookiePolicy disabled() { return {Kind::Disabled, nullptr}; }
};

struct RedirectPolicy {
    enum class Kind : std::uint8_t { Follow = 0, Never = 1 };
    Kind kind = Kind::Follow;
    std::uint32_t max = 10; // Follow only

    static RedirectPolicy follow(std::uint32_t max) { return {Kind::Follow, max}; }
    static RedirectPolicy never() { return {Kind::Never, 0}; }
};

// A client TLS identity: PKCS#12 bytes and their password (may be empty).
struct ClientIdentity {
    std::string password;
    std::shared_ptr<Bytes const> pkcs12;
};

// A public-key pin: kind 1 is the SHA-256 of a DER SubjectPublicKeyInfo; kind 0
// never matches; a pin without a kind ends the list for its hosts. A pattern is a
// host name, or "*." and a suffix that matches any host below that suffix.
struct CertificatePin {
    std::string host_pattern;
    std::optional<std::uint8_t> kind;
    std::array<std::uint8_t, 32> digest{};
};

struct ClientConfig {
    // The second value caps each response body (a longer one fails with `Io`); the
    // first is carried along unread.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size_limits;
    CookiePolicy cookie_policy;
    std::vector<CertificatePin> pins;
    HeaderList default_headers;
    std::optional<ClientIdentity> identity;
    RedirectPolicy redirect_policy;
    std::optional<std::uint32_t> max_connections_per_server;
    // Each exchange fails with `Timeout` when it makes no progress for this long
    // (connecting, or waiting to send, for the head or for body bytes).
    Duration default_exchange_timeout = Duration::from_secs(30);
    Duration hook_timeout = Duration::from_secs(120);
    // The whole request, redirects and retries included (the client's own timer).
    std::optional<Duration> default_timeout;
    std::shared_ptr<RedirectHook> redirect_hook;
    std::shared_ptr<CredentialsHook> credentials_hook;
    std::shared_ptr<CertificateHook> certificate_hook;
    std::shared_ptr<HttpTransport> transport; // null: the system transport
    bool transport_flag = false;
    // The timer service the client's time limits run on; null means the
    // process-wide one. Tests hand in a service on a manual clock.
    std::shared_ptr<zezi_async::TimerService> timers;
};

// What the system transport is opened with. It reads `identity`,
// `max_connections_per_server` and the second of `size_limits` (each response
// body's cap); the per-exchange time-out comes with every exchange.
struct TransportParameters {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size_limits;
    std::optional<ClientIdentity> identity;
    RedirectPolicy redirect_policy;
    std::optional<std::uint32_t> max_connections_per_server;
    Duration default_exchange_timeout;
    std::optional<Duration> default_timeout;
    bool transport_keeps_cookies = false;
    bool has_credentials_hook = false;
    bool wants_server_certificates = false;
    bool transport_flag = false;
};

// Credentials that answered a challenge and led to a final response, kept for
// the first challenge of later requests. Entries for a proxy answer only proxy
// challenges: proxy credentials never go to the origin server.
struct RememberedCredentials {
    std::string origin; // ASCII serialization of the challenged URL's origin
    std::optional<std::string> realm;
    bool proxy = false;
    Credentials credentials;
};

class Client {
public:
    CookiePolicy cookie_store; // as resolved: Automatic means the transport keeps cookies
    std::vector<CertificatePin> pins;
    HeaderList default_headers;
    RedirectPolicy redirect_policy;
    Duration default_exchange_timeout;
    Duration hook_timeout;
    std::optional<Duration> default_timeout;
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<RedirectHook> redirect_hook;
    std::shared_ptr<CredentialsHook> credentials_hook;
    std::shared_ptr<CertificateHook> certificate_hook;
    TransportCapabilities capabilities;
    std::shared_ptr<zezi_async::TimerService> timers; // null: the process-wide service

    zezi_async::TimerService& timer_service() const;

    // The first entry for this origin, realm and proxy flag.
    std::optional<Credentials> find_remembered(std::string const& origin, std::optional<std::string> const& realm,
                                               bool proxy) const;
    // Replaces every entry of the same origin, realm and proxy flag with this one.
    void remember(RememberedCredentials entry) const;
    std::vector<RememberedCredentials> remembered() const;

private:
    mutable std::mutex m_remembered_mutex;
    mutable std::vector<RememberedCredentials> m_remembered;
};

// The defaults: size limits 8 MiB and 64 MiB, a Shared policy with a new empty
// jar, Follow with 10, 30 s per exchange, 120 s per hook, no whole-request limit.
ClientConfig default_config();

// Never fails: a transport's own problems surface in every exchange it starts.
std::shared_ptr<Client const> new_client(ClientConfig config);

// The whole-request limit of the process-wide client.
inline constexpr Duration k_shared_client_timeout = Duration::from_secs(300);

// The process-wide client, built once: no cookies, a whole-request limit of
// `k_shared_client_timeout`, otherwise the defaults (so each response body is
// capped at 64 MiB).
std::shared_ptr<Client const> shared_client();

// The system transport: the platform HTTP service (transport_winhttp.hpp).
std::shared_ptr<HttpTransport> open_system_transport(TransportParameters const& parameters);

} // namespace zezi_http
