/*
 * Takes a request from send() through its exchange, hooks, resends and failure or cancellation,
 * changing the shared RequestState under its mutex and collecting outside calls as actions to run
 * afterwards. send() builds the state, arms the overall timer and calls begin_exchange, which
 * starts the transport unlocked and attaches the returned handle under the lock. The generation
 * number ties a handle to the attempt that started it, so an attempt replaced by resend_request is
 * recognised and cancelled. A hook parks its decision in pending_hooks under a key, and whoever
 * claims that key first, be it the hook, its timer or a dropped responder, decides how the request
 * goes on.
 */
#include "zezi_part_http/request.hpp"

#include "prepare.hpp"
#include "request_state.hpp"

#include <algorithm>

namespace zezi_http {

namespace {

zezi_async::TimerDuration to_timer(Duration d) { return {d.secs, d.nanos}; }

// The action captures the client, not the request, so the timer service stays reachable even if
// the request is gone when the action runs.
void queue_cancel_timer(RequestState& state, Actions& actions, zezi_async::TimerId id) {
    actions.push_back([client = state.client, id] { client->timer_service().cancel(id); });
}

void request_timer_fired(std::weak_ptr<RequestState> const& weak) {
    // The timer holds the request weakly: a long timeout does not keep a finished request alive,
    // and firing after its release does nothing.
    if (auto state = weak.lock())
        fail_request(state, HttpError::timeout());
}

// Runs inside the queued hook action, without the lock, just before the hook is called. The timer
// can fire before its id is stored, so the hook is looked up again by key afterwards.
void arm_hook_timer(std::shared_ptr<RequestState> const& state, std::uint64_t key) {
    std::weak_ptr<RequestState> weak = state;
    auto& timers = state->client->timer_service();
    // A timeout goes through hook_answered like a real answer, so the two compete for the same key
    // and the loser finds nothing to answer.
    zezi_async::TimerId id = timers.schedule(to_timer(state->client->hook_timeout), [weak, key] {
        if (auto s = weak.lock())
            hook_answered(s, key, no_answer());
    });
    std::lock_guard lock(state->mutex);
    auto found = std::ranges::find(state->pending_hooks, key, &PendingHook::key);
    if (found != state->pending_hooks.end())
        found->timer = id;
    else
        timers.cancel(id); // answered meanwhile; the timer lock nests inside the request's
}

} // namespace

bool RequestState::holds_response_hook() const {
    return std::ranges::any_of(pending_hooks, &PendingHook::holds_response);
}

void run_actions(Actions& actions) {
    for (auto& action : actions) {
        // The local owns the captures for one turn, so they are destroyed before the next action
        // starts. Actions with an empty body rely on this: their only work is releasing what they
        // captured.
        Action run = std::move(action);
        run();
    }
    actions.clear();
}

void release_exchange(RequestState& state, Actions& actions, bool cancel) {
    // There is no handle while start_exchange is still running. After a finish or a resend,
    // begin_exchange then notices the change and cancels the late handle itself.
    if (!state.exchange)
        return;
    actions.push_back([exchange = std::move(state.exchange), cancel]() mutable {
        if (cancel)
            exchange->cancel_exchange();
        exchange.reset();
    });
    state.exchange = nullptr;
}

// The request's own timeout wins over the client's default; with neither, no timer is armed. A
// failure found here runs the completion before send() returns, and the caller still gets a
// handle.
RequestHandle send(std::shared_ptr<Client const> client, HttpRequest request, Completion completion) {
    std::optional<Duration> limit = request.timeout ? request.timeout : client->default_timeout;
    // A redirect hook is grounds for refusal only under the Follow policy, when the transport
    // would not hand redirects over. Pins need a transport that presents certificates, since
    // otherwise they could not be checked.
    bool const unsupported =
        (client->redirect_hook && !client->capabilities.redirects_to_client() &&
         client->redirect_policy.kind == RedirectPolicy::Kind::Follow) ||
        (!client->pins.empty() && !client->capabilities.presents_certificates());

    auto state = std::make_shared<RequestState>(client, std::move(request), std::move(completion));
    if (unsupported) {
        fail_request(state, HttpError::unsupported());
        return RequestHandle(state);
    }
    // Armed before begin_exchange, so the limit also covers preparing and starting the exchange.
    if (limit) {
        std::weak_ptr<RequestState> weak = state;
        zezi_async::TimerId id =
            client->timer_service().schedule(to_timer(*limit), [weak] { request_timer_fired(weak); });
        Actions actions;
        {
            std::lock_guard lock(state->mutex);
            // The timer may have fired already. tear_down has then run without seeing this id, so
            // it is cancelled here instead of being stored.
            if (state->phase == RequestPhase::Finished)
                queue_cancel_timer(*state, actions, id);
            else
                state->request_timer = id;
        }
        run_actions(actions);
    }
    begin_exchange(state);
    return RequestHandle(state);
}

void begin_exchange(std::shared_ptr<RequestState> const& state) {
    HttpRequest copy;
    std::uint64_t generation = 0;
    {
        // The request and its generation are copied together, so preparation can run unlocked and
        // its result can still be matched to the right attempt.
        std::lock_guard lock(state->mutex);
        if (state->phase == RequestPhase::Finished)
            return;
        copy = state->request;
        generation = state->generation;
    }
    auto prepared = prepare_exchange(*state->client, copy, false);
    if (!prepared) {
        fail_request(state, std::move(prepared.error()));
        return;
    }
    // The sink holds the request for as long as the exchange may report.
    ExchangeSink sink = [state, generation](ExchangeEvent& event) { on_exchange_event(state, generation, event); };
    // The sink may be called before this returns, while state->exchange is still empty. Answers
    // given in that window wait in queued_ops.
    std::shared_ptr<ExchangeHandle> handle = state->client->transport->start_exchange(std::move(*prepared), sink);

    Actions actions;
    {
        std::lock_guard lock(state->mutex);
        // The handle comes too late if the request was resent, the exchange already ended or the
        // request finished during the start. It is then cancelled instead of attached.
        if (state->generation != generation || state->exchange_done || state->phase == RequestPhase::Finished) {
            if (handle)
                actions.push_back([handle] { handle->cancel_exchange(); });
        } else {
            // Replays what was asked for before the handle existed, in the order it was asked.
            for (auto& op : state->queued_ops) {
                if (auto* more = std::get_if<QueuedRequestMore>(&op))
                    actions.push_back([handle, n = more->count] { handle->request_more(n); });
                else if (auto* answer = std::get_if<QueuedAnswer>(&op))
                    actions.push_back([handle, a = std::move(*answer)]() mutable {
                        handle->answer_question(std::move(a.answer), a.key);
                    });
            }
            state->queued_ops.clear();
            release_exchange(*state, actions, false);
            state->exchange = std::move(handle);
        }
    }
    run_actions(actions);
}

// Starts a new attempt under the lock. Raising the generation makes the old attempt stale, and its
// chunks, queued operations and outcome are dropped. The completion, request timer and redirect
// and authorization counters stay, so one timeout spans the whole chain: with a 30 second limit, a
// redirect after 20 seconds leaves 10.
void resend_request(RequestState& state, Actions& actions, HttpRequest request) {
    release_exchange(state, actions, true);
    ++state.generation;
    state.exchange_done = false;
    state.queued_ops.clear();
    state.chunks.clear();
    state.outstanding_reads = 0;
    state.terminal.reset();
    state.request = std::move(request);
    state.phase = RequestPhase::AwaitingHead;
    // begin_exchange locks the same non-recursive mutex, so calling it directly from here would
    // deadlock.
    actions.push_back([s = state.shared_from_this()] { begin_exchange(s); });
}

void deliver_response(RequestState& state, Actions& actions, ResponseHead head) {
    state.phase = RequestPhase::Streaming;
    state.content_length = head.content_length;
    if (state.completion) {
        // Queued ahead of the reads and the pump below, so in this batch the caller receives the
        // Response before any body work starts.
        actions.push_back([done = std::move(state.completion), s = state.shared_from_this(),
                           head = std::move(head)]() mutable {
            done(Response{std::move(head), BodyHandle(std::move(s))});
        });
        state.completion = nullptr;
    }
    read_ahead(state, actions);
    // The exchange may have ended while a hook still held this head. An outcome already recorded
    // stands; otherwise the body ends normally.
    if (state.exchange_done) {
        if (!state.terminal && !state.body_ended)
            state.terminal = BodyEnd{};
        queue_pump(state, actions);
    }
}

// The phase decides who hears of the error: the completion before the head is delivered, the body
// consumer once streaming. After the end nothing happens, so the first outcome stands.
void fail_request_locked(RequestState& state, Actions& actions, HttpError error) {
    switch (state.phase) {
    case RequestPhase::AwaitingHead:
        state.phase = RequestPhase::Finished;
        tear_down(state, actions);
        if (state.completion) {
            actions.push_back([done = std::move(state.completion), error = std::move(error)]() mutable {
                done(std::move(error));
            });
            state.completion = nullptr;
        }
        break;
    case RequestPhase::Streaming:
        release_exchange(state, actions, true);
        record_terminal(state, actions, std::move(error));
        break;
    case RequestPhase::Finished:
        break;
    }
}

void fail_request(std::shared_ptr<RequestState> const& state, HttpError error) {
    Actions actions;
    {
        std::lock_guard lock(state->mutex);
        fail_request_locked(*state, actions, std::move(error));
    }
    run_actions(actions);
}

// Leaves the phase to the caller, which sets Finished first. Emptying pending_hooks makes later
// hook answers find no key and fall away.
void tear_down(RequestState& state, Actions& actions) {
    release_exchange(state, actions, true);
    state.queued_ops.clear();
    for (auto& hook : state.pending_hooks)
        if (hook.timer)
            queue_cancel_timer(state, actions, *hook.timer);
    // Held decisions may own responses and requests: release them after the lock.
    actions.push_back([hooks = std::move(state.pending_hooks)] {});
    state.pending_hooks.clear();
    if (state.request_timer) {
        queue_cancel_timer(state, actions, *state.request_timer);
        state.request_timer.reset();
    }
}

// Unlike cancel_request, leaves the completion, body sink and buffered chunks in place.
void finish_request(std::shared_ptr<RequestState> const& state) {
    Actions actions;
    {
        std::lock_guard lock(state->mutex);
        if (state->phase != RequestPhase::Finished) {
            state->phase = RequestPhase::Finished;
            tear_down(*state, actions);
        }
    }
    run_actions(actions);
}

// Ends the request silently. The completion and body sink are moved into locals because destroying
// their captures may run caller code, which must not happen under the lock. A second cancel finds
// Finished and returns.
void cancel_request(std::shared_ptr<RequestState> const& state) {
    Actions actions;
    Completion completion;
    BodySink sink;
    {
        std::lock_guard lock(state->mutex);
        if (state->phase == RequestPhase::Finished)
            return;
        state->phase = RequestPhase::Finished;
        state->body_ended = true;
        tear_down(*state, actions);
        state->terminal.reset();
        state->chunks.clear();
        completion = std::move(state->completion);
        state->completion = nullptr;
        sink = std::move(state->body_sink);
        state->body_sink = nullptr;
    }
    // Released without being called.
    completion = nullptr;
    sink = nullptr;
    run_actions(actions);
}

// `key` is the transport's question key, not a hook key. The answer goes to the attached handle,
// waits in queued_ops while the exchange is starting, or is dropped once the exchange is done.
void answer_exchange(RequestState& state, Actions& actions, std::uint64_t key, QuestionAnswer answer) {
    if (state.exchange) {
        actions.push_back([exchange = state.exchange, key, answer = std::move(answer)]() mutable {
            exchange->answer_question(std::move(answer), key);
        });
    } else if (!state.exchange_done) {
        state.queued_ops.push_back(QueuedAnswer{key, std::move(answer)});
    }
}

std::uint64_t begin_hook(RequestState& state, HookData data) {
    // Keys are not reset by a resend, so a responder left over from an earlier attempt cannot
    // match a newer hook.
    std::uint64_t key = state.next_hook_key++;
    state.pending_hooks.push_back(PendingHook{std::move(data), key, std::nullopt});
    return key;
}

void queue_redirect_hook(RequestState& state, Actions& actions, std::uint64_t key, RedirectInfo info) {
    actions.push_back([s = state.shared_from_this(), key, info = std::move(info)] {
        // Armed before the hook is called, so a hook that keeps its responder and never answers is
        // still timed out.
        arm_hook_timer(s, key);
        s->client->redirect_hook->on_redirect(info, HookResponder(s, key));
    });
}

void queue_credentials_hook(RequestState& state, Actions& actions, std::uint64_t key, AuthContext context) {
    actions.push_back([s = state.shared_from_this(), key, context = std::move(context)] {
        arm_hook_timer(s, key);
        s->client->credentials_hook->on_credentials(context, HookResponder(s, key));
    });
}

void queue_certificate_hook(RequestState& state, Actions& actions, std::uint64_t key, CertificateQuestion question) {
    actions.push_back([s = state.shared_from_this(), key, question = std::move(question)] {
        arm_hook_timer(s, key);
        s->client->certificate_hook->on_certificate(question, HookResponder(s, key));
    });
}

void hook_answered(std::shared_ptr<RequestState> const& state, std::uint64_t key, Credentials answer) {
    Actions actions;
    {
        std::lock_guard lock(state->mutex);
        auto found = std::ranges::find(state->pending_hooks, key, &PendingHook::key);
        if (found == state->pending_hooks.end())
            return; // late, repeated, or the request was torn down
        // Erased before the decision is taken, so changes to pending_hooks made while deciding
        // cannot disturb `found`. The erase is also what claims the key.
        PendingHook hook = std::move(*found);
        state->pending_hooks.erase(found);
        if (hook.timer)
            queue_cancel_timer(*state, actions, *hook.timer);
        if (state->phase != RequestPhase::Finished)
            decide_hook_answer(*state, actions, std::move(hook.data), std::move(answer));
        else
            actions.push_back([data = std::move(hook.data)] {});
    }
    run_actions(actions);
}

// --- handles ---------------------------------------------------------------

void RequestHandle::cancel() && {
    // Moving the pointer out empties the handle, so cancelling through it again does nothing.
    if (auto state = std::move(m_state))
        cancel_request(state);
}

HookResponder::HookResponder(std::weak_ptr<RequestState> state, std::uint64_t key)
    : m_state(std::move(state)), m_key(key), m_answered(false) {}

HookResponder::HookResponder(HookResponder&& other) noexcept
    : m_state(std::move(other.m_state)), m_key(other.m_key), m_answered(other.m_answered) {
    // Marks the source as answered; otherwise its destructor would send no_answer() and could beat
    // the real answer.
    other.m_answered = true;
}

HookResponder& HookResponder::operator=(HookResponder&& other) noexcept {
    if (this != &other) {
        // The question being overwritten is declined first; otherwise its hook would stay open
        // until the timer fired.
        if (!m_answered)
            answer(no_answer());
        m_state = std::move(other.m_state);
        m_key = other.m_key;
        m_answered = other.m_answered;
        other.m_answered = true;
    }
    return *this;
}

// Dropping a responder unanswered counts as declining, so the request moves on without waiting for
// the timer.
HookResponder::~HookResponder() {
    if (!m_answered)
        answer(no_answer());
}

void HookResponder::answer(Credentials credentials) {
    if (m_answered)
        return;
    m_answered = true;
    if (auto state = m_state.lock())
        hook_answered(state, m_key, std::move(credentials));
}

} // namespace zezi_http
