// The application's hooks: shared, thread-safe objects the client asks when its
// own rules do not decide. Each call gets the question and a `HookResponder`; the
// hook may answer at once or later from any thread. An answer that does not come
// within the client's `hook_timeout` counts as `NoAnswer`; so does a responder
// dropped unanswered. Hooks are never called with a lock of the client held.
#pragma once

#include "zezi_part_http/auth.hpp"
#include "zezi_part_http/question.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zezi_http {

struct RequestState;

// What the credentials hook is asked about: a 401 or 407 answer, or a
// transport's credentials question.
struct AuthContext {
    std::string url;
    std::string host; // lower-case
    std::optional<std::string> realm;
    AuthScheme scheme;
    std::uint32_t attempts = 0;
    std::uint16_t port = 0;
    bool proxy = false; // the challenge came from a proxy (407)
};

// What the redirect hook is asked about.
struct RedirectInfo {
    std::string from;   // the URL of the redirect response
    std::string to;     // the resolved target
    std::string method; // the follow-up request's method
    std::uint16_t status = 0;
    std::uint32_t redirects = 0; // redirects followed before this one
};

// Carries one answer back to the request. Move-only; the first `answer` counts,
// and dropping it unanswered answers `NoAnswer`.
class HookResponder {
public:
    HookResponder(std::weak_ptr<RequestState> state, std::uint64_t key);
    HookResponder(HookResponder&& other) noexcept;
    HookResponder& operator=(HookResponder&& other) noexcept;
    HookResponder(HookResponder const&) = delete;
    HookResponder& operator=(HookResponder const&) = delete;
    ~HookResponder();

    void answer(Credentials credentials);
    bool answered() const { return m_answered; }

private:
    std::weak_ptr<RequestState> m_state;
    std::uint64_t m_key = 0;
    bool m_answered = true;
};

class RedirectHook {
public:
    virtual ~RedirectHook() = default;
    // `Stop` delivers the redirect response, `Cancel` fails the request with
    // `Cancelled`, anything else follows the redirect.
    virtual void on_redirect(RedirectInfo const& info, HookResponder responder) = 0;
};

class CredentialsHook {
public:
    virtual ~CredentialsHook() = default;
    virtual void on_credentials(AuthContext const& context, HookResponder responder) = 0;
};

class CertificateHook {
public:
    virtual ~CertificateHook() = default;
    // `Trust` accepts, `Distrust` or `Cancel` rejects, anything else leaves the
    // decision to the transport.
    virtual void on_certificate(CertificateQuestion const& question, HookResponder responder) = 0;
};

} // namespace zezi_http
