/*
 * Builds HTTP clients from a configuration and keeps the credentials they have learned. new_client
 * settles the cookie store, takes the given transport or opens the system one, then moves the
 * remaining settings into a Client handed out as const. The list of remembered credentials stays
 * writable behind that const and is guarded by its own mutex. shared_client builds one such client
 * on first use and returns it to every caller.
 */
#include "zezi_part_http/client.hpp"
#include "zezi_part_http/transport_winhttp.hpp"

#include <algorithm>
#include <mutex>

namespace zezi_http {

namespace {

bool same_realm(std::optional<std::string> const& a, std::optional<std::string> const& b) { return a == b; }

} // namespace

std::shared_ptr<HttpTransport> open_system_transport(TransportParameters const& parameters) {
    return open_winhttp_transport(parameters);
}

zezi_async::TimerService& Client::timer_service() const {
    return timers ? *timers : zezi_async::timer_service();
}

// Copies the credentials while the lock is held, since another thread's remember may erase the
// entry. An absent realm matches only an absent realm, not an empty one.
std::optional<Credentials> Client::find_remembered(std::string const& origin,
                                                   std::optional<std::string> const& realm, bool proxy) const {
    std::lock_guard lock(m_remembered_mutex);
    for (auto const& entry : m_remembered)
        if (entry.origin == origin && same_realm(entry.realm, realm) && entry.proxy == proxy)
            return entry.credentials;
    return std::nullopt;
}

// Erasing before appending keeps at most one entry per origin, realm and proxy flag, so
// find_remembered, which stops at the first match, sees the latest credentials.
void Client::remember(RememberedCredentials entry) const {
    std::lock_guard lock(m_remembered_mutex);
    std::erase_if(m_remembered, [&](RememberedCredentials const& e) {
        return e.origin == entry.origin && same_realm(e.realm, entry.realm) && e.proxy == entry.proxy;
    });
    m_remembered.push_back(std::move(entry));
}

std::vector<RememberedCredentials> Client::remembered() const {
    std::lock_guard lock(m_remembered_mutex);
    return m_remembered;
}

ClientConfig default_config() {
    ClientConfig config;
    config.size_limits = std::pair<std::uint64_t, std::uint64_t>{8'388'608, 67'108'864};
    // Each call makes its own jar, so configs from two separate calls do not share cookies.
    config.cookie_policy = CookiePolicy::shared(std::make_shared<CookieJar>());
    config.redirect_policy = RedirectPolicy::follow(10);
    config.default_exchange_timeout = Duration::from_secs(30);
    config.hook_timeout = Duration::from_secs(120);
    config.default_timeout = std::nullopt;
    return config;
}

std::shared_ptr<Client const> new_client(ClientConfig config) {
    // The cookie decision needs the capabilities of the transport to be used.
    TransportCapabilities first = config.transport ? config.transport->capabilities() : TransportCapabilities{};

    // Works on a copy, because the parameters below still test the policy the caller asked for.
    // Automatic turns into a shared jar when the capabilities just read report no cookie keeping;
    // a Shared policy without a jar gets an empty one.
    CookiePolicy store = config.cookie_policy;
    if (store.kind == CookiePolicy::Kind::Automatic && !first.keeps_cookies())
        store = CookiePolicy::shared(std::make_shared<CookieJar>());
    if (store.kind == CookiePolicy::Kind::Shared && !store.jar)
        store.jar = std::make_shared<CookieJar>();

    // Has to be filled before the hooks and pins are moved out of config, since it tests whether
    // they are set. The values are used only when the transport is opened here, not when the
    // caller supplies one.
    TransportParameters parameters{
        config.size_limits,
        config.identity,
        config.redirect_policy,
        config.max_connections_per_server,
        config.default_exchange_timeout,
        config.default_timeout,
        config.cookie_policy.kind == CookiePolicy::Kind::Automatic && first.keeps_cookies(),
        config.credentials_hook != nullptr,
        !config.pins.empty() || config.certificate_hook != nullptr,
        config.transport_flag,
    };
    std::shared_ptr<HttpTransport> transport =
        config.transport ? std::move(config.transport) : open_system_transport(parameters);

    auto client = std::make_shared<Client>();
    client->cookie_store = std::move(store);
    client->pins = std::move(config.pins);
    client->default_headers = std::move(config.default_headers);
    client->redirect_policy = config.redirect_policy;
    client->default_exchange_timeout = config.default_exchange_timeout;
    client->hook_timeout = config.hook_timeout;
    client->default_timeout = config.default_timeout;
    // Read before the next line moves the pointer away.
    client->capabilities = transport->capabilities();
    client->transport = std::move(transport);
    client->redirect_hook = std::move(config.redirect_hook);
    client->credentials_hook = std::move(config.credentials_hook);
    client->certificate_hook = std::move(config.certificate_hook);
    client->timers = std::move(config.timers);
    return client;
}

std::shared_ptr<Client const> shared_client() {
    // A local static is initialized once even when first calls run at the same time; the others
    // wait for it.
    static std::shared_ptr<Client const> const client = [] {
        ClientConfig config = default_config();
        // Feeds come from any server: the size limits stay, so one body costs at
        // most 64 MiB, and a whole request at most a few minutes even when the
        // server keeps trickling bytes within the per-exchange idle limit.
        config.default_timeout = k_shared_client_timeout;
        config.cookie_policy = CookiePolicy::disabled();
        return new_client(std::move(config));
    }();
    return client;
}

} // namespace zezi_http
