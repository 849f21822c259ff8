// The per-request record and the steps that move it. Every field below `mutex`
// is read and written only under it. Decisions are taken under the lock and
// queued as actions; `run_actions` carries them out after the lock is released,
// so no transport call, completion, body consumer, hook or timer call ever runs
// with a request's lock held.
//
// Lock order: a request's lock, then (briefly) the timer service's, the cookie
// jar's or the client's remembered-credentials lock; never the reverse.
#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/request.hpp"

#include "answers.hpp"
#include "zezi_part_http/url.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace zezi_http {

enum class RequestPhase : std::uint8_t { AwaitingHead = 0, Streaming = 1, Finished = 2 };

// Questions held while a hook decides. The first two hold a response that may
// still be delivered.
struct AuthDecision {
    ResponseHead head;
    Url url;
    Challenge challenge;
    AuthContext context;
};
struct RedirectDecision {
    ResponseHead head;
    HttpRequest follow_up;
};
struct CredentialsDecision {
    std::uint64_t question_key = 0;
    AuthContext context;
};
struct CertificateDecision {
    std::uint64_t question_key = 0;
};
using HookData = std::variant<AuthDecision, RedirectDecision, CredentialsDecision, CertificateDecision>;

struct PendingHook {
    HookData data;
    std::uint64_t key = 0;
    std::optional<zezi_async::TimerId> timer;
    bool holds_response() const { return data.index() < 2; }
};

// The credentials of the last authorization retry, kept until a resent exchange
// delivers a final response.
struct PendingAuthorization {
    std::string origin;
    std::optional<std::string> realm;
    bool proxy = false;
    Credentials credentials;
};

struct QueuedRequestMore { std::uint32_t count = 0; };
struct QueuedAnswer {
    std::uint64_t key = 0;
    QuestionAnswer answer;
};
using QueuedOp = std::variant<QueuedRequestMore, QueuedAnswer>;

using Terminal = std::variant<BodyEnd, HttpError>;

using Action = std::move_only_function<void()>;
using Actions = std::vector<Action>;

struct RequestState : std::enable_shared_from_this<RequestState> {
    explicit RequestState(std::shared_ptr<Client const> c, HttpRequest r, Completion done)
        : client(std::move(c)), request(std::move(r)), completion(std::move(done)) {}

    std::shared_ptr<Client const> const client;
    std::mutex mutex;

    std::optional<std::uint64_t> content_length;
    std::optional<zezi_async::TimerId> request_timer;
    std::optional<TransferInfo> transfer_info;
    HttpRequest request;
    std::vector<QueuedOp> queued_ops;
    std::deque<Bytes> chunks;
    std::optional<Terminal> terminal;
    BodySink body_sink;
    std::uint32_t outstanding_reads = 0;
    bool body_ended = false;
    bool delivering = false;
    std::vector<PendingHook> pending_hooks;
    std::optional<PendingAuthorization> pending_authorization;
    std::uint64_t generation = 0;
    std::shared_ptr<ExchangeHandle> exchange;
    Completion completion;
    std::uint64_t next_hook_key = 0;
    std::uint32_t redirects_followed = 0;
    std::uint32_t auth_attempts = 0;
    bool credentials_refused = false;
    bool exchange_done = false;
    RequestPhase phase = RequestPhase::AwaitingHead;

    bool holds_response_hook() const;
};

void run_actions(Actions& actions);

// Lifecycle (request.cpp). Functions taking `RequestState&` and `Actions&` run
// under the request's lock.
void begin_exchange(std::shared_ptr<RequestState> const& state);
void deliver_response(RequestState& state, Actions& actions, ResponseHead head);
void fail_request_locked(RequestState& state, Actions& actions, HttpError error);
void fail_request(std::shared_ptr<RequestState> const& state, HttpError error);
void resend_request(RequestState& state, Actions& actions, HttpRequest request);
void answer_exchange(RequestState& state, Actions& actions, std::uint64_t key, QuestionAnswer answer);
void tear_down(RequestState& state, Actions& actions);
void cancel_request(std::shared_ptr<RequestState> const& state);
void finish_request(std::shared_ptr<RequestState> const& state);
// Moves the current exchange handle out into an action, so it is released (and,
// when `cancel`, cancelled) without the lock held.
void release_exchange(RequestState& state, Actions& actions, bool cancel);

// Hooks (request.cpp).
std::uint64_t begin_hook(RequestState& state, HookData data);
void queue_redirect_hook(RequestState& state, Actions& actions, std::uint64_t key, RedirectInfo info);
void queue_credentials_hook(RequestState& state, Actions& actions, std::uint64_t key, AuthContext context);
void queue_certificate_hook(RequestState& state, Actions& actions, std::uint64_t key, CertificateQuestion question);
void hook_answered(std::shared_ptr<RequestState> const& state, std::uint64_t key, Credentials answer);

// Body delivery (body.cpp).
void read_ahead(RequestState& state, Actions& actions);
void record_terminal(RequestState& state, Actions& actions, Terminal terminal);
void queue_pump(RequestState& state, Actions& actions);
void pump_body(std::shared_ptr<RequestState> const& state);

// Request loop (loop.cpp).
void on_exchange_event(std::shared_ptr<RequestState> const& state, std::uint64_t generation, ExchangeEvent& event);
void decide_hook_answer(RequestState& state, Actions& actions, HookData data, Credentials answer);
HttpRequest redirect_request(HttpRequest const& request, std::uint16_t status, Url const& from,
                             Url const& to);

// Transport questions (questions.cpp).
void answer_question_event(RequestState& state, Actions& actions, Question question);
void decide_question_answer(RequestState& state, Actions& actions, HookData const& data, Credentials const& answer);

} // namespace zezi_http
