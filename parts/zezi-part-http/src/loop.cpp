// The request loop: what happens to each event of the current exchange, and what
// a hook's answer means. Everything here runs under the request's lock and only
// queues actions.

#include "request_state.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace zezi_http {

namespace {

// Merges several lambdas into one visitor for std::visit by inheriting all their call operators.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// A status below 301 wraps to a huge offset, and the range test keeps the shift within eight bits.
// For 307 the offset is 6 and 199 >> 6 is 3, whose low bit is set; for 304 the offset is 3 and 199
// >> 3 is 24, whose low bit is clear.
bool is_redirect_status(std::uint16_t status) {
    // 301, 302, 303, 307, 308: bits 0, 1, 2, 6, 7 of 199.
    unsigned offset = static_cast<unsigned>(status) - 301u;
    return status >= 301 && offset <= 7 && ((199u >> offset) & 1u) != 0;
}

bool is_auth_status(std::uint16_t status) { return status == 401 || status == 407; }

// Removes every header with one of these names, ignoring ASCII case, so repeated headers go as
// well.
void remove_named(HeaderList& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](Header const& h) {
        return std::ranges::any_of(names, [&](std::string_view n) { return header_name_eq(h.first, n); });
    });
}

// Answers a challenge: resend with an authorization header, deliver the
// challenge response, or fail with `Cancelled`.
void authorize_retry(RequestState& state, Actions& actions, Challenge const& challenge, AuthContext const& context,
                     Url const& url, Credentials credentials, ResponseHead head) {
    AuthAnswer answer =
        answer_challenge(challenge, context.proxy, state.request.method, url, credentials);
    if (answer.kind == AuthAnswer::Kind::Cancel) {
        fail_request_locked(state, actions, HttpError::cancelled());
        return;
    }
    if (answer.kind == AuthAnswer::Kind::Deliver) {
        deliver_response(state, actions, std::move(head));
        return;
    }
    HttpRequest copy = with_authorization(state.request, answer.header);
    ++state.auth_attempts;
    // The credentials are only parked here. on_head remembers them once a response arrives that is
    // not another 401 or 407, so a wrong password is not stored.
    state.pending_authorization =
        PendingAuthorization{serialize_origin(url), context.realm, context.proxy, std::move(credentials)};
    resend_request(state, actions, std::move(copy));
}

// Follows a redirect answer when it is one the client follows; true when the
// head was consumed (followed, handed to the hook, or failed).
bool try_redirect(RequestState& state, Actions& actions, ResponseHead& head, Url const& url) {
    Client const& client = *state.client;
    // Returning false leaves the head untouched, and on_head goes on to deliver the 3xx response
    // as an ordinary one. The same holds for a missing Location and for a target that is not http
    // or https.
    if (!client.capabilities.redirects_to_client() || !is_redirect_status(head.status) ||
        client.redirect_policy.kind != RedirectPolicy::Kind::Follow)
        return false;
    std::optional<std::string_view> location = find_header(head.headers, "location");
    if (!location)
        return false;
    // Location may be relative, so it is resolved against the URL that answered.
    auto target = parse_url(*location, url);
    if (!target || (target->scheme != "https" && target->scheme != "http"))
        return false;
    // The limit is tested before counting: with max 5, five redirects are followed and the sixth
    // fails the request. A max of 0 fails on the first.
    if (state.redirects_followed >= client.redirect_policy.max) {
        fail_request_locked(state, actions, HttpError::too_many_redirects());
        return true;
    }
    HttpRequest follow_up = redirect_request(state.request, head.status, url, *target);
    if (!client.redirect_hook) {
        ++state.redirects_followed;
        resend_request(state, actions, std::move(follow_up));
        return true;
    }
    // Filled before begin_hook, because the next statement moves both head and follow_up away. The
    // count passed on excludes the redirect being asked about.
    RedirectInfo info{serialize_url(url), serialize_url(*target), std::string(method_text(follow_up.method)),
                      head.status, state.redirects_followed};
    // Head and follow-up request are both parked, since the hook may choose either;
    // decide_hook_answer then uses one of them.
    std::uint64_t key = begin_hook(state, RedirectDecision{std::move(head), std::move(follow_up)});
    queue_redirect_hook(state, actions, key, std::move(info));
    return true;
}

// Answers a 401 or 407 from remembered credentials or through the hook; true
// when the head was consumed.
bool try_authenticate(RequestState& state, Actions& actions, ResponseHead& head, Url const& url) {
    Client const& client = *state.client;
    // Attempts 0, 1 and 2 may still be answered; at 3 the challenge is delivered as a normal
    // response. credentials_refused is set in the question handling when no login was given, and
    // it stops the client from asking again here.
    if (!is_auth_status(head.status) || state.credentials_refused || state.auth_attempts > 2)
        return false;
    bool const proxy = head.status == 407;
    std::string_view header_name = proxy ? "proxy-authenticate" : "www-authenticate";
    // A server may spread its challenges over several headers of the same name, so they are
    // gathered from all of them before one is chosen.
    std::vector<Challenge> challenges;
    for (auto const& [name, value] : head.headers)
        if (header_name_eq(name, header_name))
            parse_challenges(value, challenges);
    std::optional<Challenge> chosen = choose_challenge(challenges, client.capabilities.skip_password_schemes());
    if (!chosen)
        return false;
    AuthContext context{serialize_url(url), ascii_lowered(url.host.text), challenge_realm(*chosen),
                        chosen->scheme, state.auth_attempts, port_or_default(url), proxy};
    // Remembered credentials are tried on the first attempt only. If they are refused, the next
    // challenge goes to the hook instead of repeating the same answer.
    if (state.auth_attempts == 0) {
        // Entries are keyed by origin, realm and whether they answered a proxy,
        // so proxy credentials never reach the origin server.
        if (auto remembered = client.find_remembered(serialize_origin(url), context.realm, proxy)) {
            authorize_retry(state, actions, *chosen, context, url, std::move(*remembered), std::move(head));
            return true;
        }
    }
    if (!client.credentials_hook)
        return false;
    // The decision keeps a copy of the context for authorize_retry, because the original is moved
    // into the queued hook call on the next line.
    std::uint64_t key = begin_hook(state, AuthDecision{std::move(head), url, *chosen, context});
    queue_credentials_hook(state, actions, key, std::move(context));
    return true;
}

// Decides what a response head leads to, in a fixed order: store cookies, follow a redirect,
// answer a challenge, and otherwise deliver. Each try_ function that returns true has taken over
// the head, so it must not be used afterwards.
void on_head(RequestState& state, Actions& actions, ResponseHead head) {
    Client const& client = *state.client;
    // The URL reported with the head is preferred, with the request's own as fallback. If neither
    // parses, cookies, redirects and authentication are skipped and the response is just
    // delivered.
    std::optional<Url> url;
    if (auto parsed = parse_url(head.url))
        url = std::move(*parsed);
    else if (auto first = parse_url(state.request.url))
        url = std::move(*first);

    if (url) {
        // Before any redirect or authentication decision, so cookies set by a
        // redirect or a 401 are kept.
        if (client.cookie_store.kind == CookiePolicy::Kind::Shared && client.cookie_store.jar)
            store_response_cookies(*client.cookie_store.jar, *url, head.headers);
        if (try_redirect(state, actions, head, *url))
            return;
        if (try_authenticate(state, actions, head, *url))
            return;
    }

    // Reached only by a head that is about to be delivered. The pending entry is cleared in either
    // case, but remembered only if the status is not 401 or 407.
    if (state.pending_authorization) {
        PendingAuthorization pending = std::move(*state.pending_authorization);
        state.pending_authorization.reset();
        if (!is_auth_status(head.status))
            client.remember(RememberedCredentials{std::move(pending.origin), std::move(pending.realm), pending.proxy,
                                                  std::move(pending.credentials)});
    }
    deliver_response(state, actions, std::move(head));
}

} // namespace

// Builds the request for the next hop. A POST answered with 301 or 302 becomes a GET, and so does
// any method except HEAD answered with 303. With 307 and 308, or a PUT answered with 302, method
// and body stay as they were.
HttpRequest redirect_request(HttpRequest const& request, std::uint16_t status, Url const& from, Url const& to) {
    HttpRequest follow_up = request;
    follow_up.url = serialize_url(to);
    bool to_get = false;
    if ((status == 301 || status == 302) && request.method == HttpMethod::Post)
        to_get = true;
    if (status == 303 && request.method != HttpMethod::Head)
        to_get = true;
    if (to_get) {
        follow_up.method = HttpMethod::Get;
        follow_up.body = HttpBody::empty();
        // These headers describe the body that was just dropped.
        remove_named(follow_up.headers, {"content-length", "content-type"});
    }
    // Credentials and cookies set for one origin must not travel to another one.
    if (!same_origin(from, to))
        remove_named(follow_up.headers, {"authorization", "proxy-authorization", "cookie"});
    return follow_up;
}

void on_exchange_event(std::shared_ptr<RequestState> const& state, std::uint64_t generation, ExchangeEvent& event) {
    // Lives outside the lock scope: handlers fill it under the mutex, and run_actions runs it
    // after the unlock, so hooks and observers are not called with the lock held.
    Actions actions;
    {
        std::lock_guard lock(state->mutex);
        if (generation != state->generation || state->phase == RequestPhase::Finished)
            return; // stale: an abandoned exchange or a finished request
        RequestState& s = *state;
        std::visit(overloaded{
                       [&](event::Head& head) { on_head(s, actions, std::move(head)); },
                       [&](event::Chunk& chunk) {
                           // While a hook is deciding about a response its body is still
                           // collected, because the answer may be to deliver that response.
                           if (s.phase != RequestPhase::Streaming && !s.holds_response_hook())
                               return; // the body of a response being left behind
                           // The test keeps the counter from going below zero.
                           if (s.outstanding_reads > 0)
                               --s.outstanding_reads;
                           s.chunks.push_back(std::move(chunk.bytes));
                           queue_pump(s, actions);
                       },
                       [&](event::Sent& sent) {
                           // The action captures copies of the observer pointer and the numbers,
                           // so it needs no access to the state when it runs without the lock.
                           if (auto observer = s.request.upload_progress)
                               actions.push_back([observer, sent] { (*observer)(sent.sent, sent.total); });
                       },
                       [&](event::Question& question) { answer_question_event(s, actions, std::move(question)); },
                       [&](event::Info& info) {
                           s.transfer_info = std::move(info.info);
                           s.transfer_info->redirects = s.redirects_followed;
                       },
                       [&](event::End&) {
                           // When a response hook is still open nothing is recorded here;
                           // exchange_done stays set while the hook's answer decides about the
                           // parked head.
                           s.exchange_done = true;
                           release_exchange(s, actions, false);
                           if (s.phase == RequestPhase::Streaming)
                               record_terminal(s, actions, BodyEnd{});
                           else if (!s.holds_response_hook())
                               fail_request_locked(s, actions,
                                                   HttpError::io("the exchange ended without a response"));
                       },
                       [&](event::Failed& failed) {
                           s.exchange_done = true;
                           release_exchange(s, actions, false);
                           fail_request_locked(s, actions, std::move(failed.error));
                       },
                   },
                   event);
    }
    run_actions(actions);
}

// Resumes the request with the data that begin_hook parked. The last lambda is generic and catches
// the decision types without a lambda of their own, which are the questions asked by a transport.
void decide_hook_answer(RequestState& state, Actions& actions, HookData data, Credentials answer) {
    std::visit(overloaded{
                   [&](AuthDecision& d) {
                       authorize_retry(state, actions, d.challenge, d.context, d.url, std::move(answer),
                                       std::move(d.head));
                   },
                   [&](RedirectDecision& d) {
                       // Stop delivers the redirect response itself and cancel fails the request.
                       // Any other answer follows, and only then is the redirect counted.
                       if (is_stop(answer)) {
                           deliver_response(state, actions, std::move(d.head));
                       } else if (is_cancel(answer)) {
                           fail_request_locked(state, actions, HttpError::cancelled());
                       } else {
                           ++state.redirects_followed;
                           resend_request(state, actions, std::move(d.follow_up));
                       }
                   },
                   [&](auto& d) { decide_question_answer(state, actions, HookData(std::move(d)), answer); },
               },
               data);
}

} // namespace zezi_http
