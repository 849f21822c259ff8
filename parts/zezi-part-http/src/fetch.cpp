/*
 * Turns a callback-style send into a future that a task can poll. fetch() makes one ResponseSlot
 * shared by the completion and the ResponseFuture: the completion stores its outcome there and
 * wakes the task, and poll_response takes it out. The slot's mutex guards the outcome, the waker
 * and the abandoned flag. Dropping an unfinished future marks the slot abandoned and cancels the
 * request.
 */
#include "zezi_part_http/fetch.hpp"

#include "zezi_part_http/request.hpp"

namespace zezi_http {

namespace {

// The completion's body: store the outcome and wake the task, unless the future
// was dropped meanwhile.
void complete_slot(std::shared_ptr<ResponseSlot> const& slot, FetchResult outcome) {
    // Declared ahead of the lock so that wake() runs after the mutex is released; a woken task may
    // poll at once and needs the same mutex.
    std::optional<zezi::TaskWaker> waker;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->abandoned)
            return; // the outcome is dropped with this frame, outside the lock
        slot->outcome = std::move(outcome);
        waker = std::exchange(slot->waker, std::nullopt);
    }
    if (waker)
        waker->wake();
}

} // namespace

std::move_only_function<void()> send_with_cancel(std::shared_ptr<Client const> client, HttpRequest request,
                                                 std::move_only_function<void(FetchResult)> completion) {
    RequestHandle handle = send(std::move(client), std::move(request), collect_body(std::move(completion)));
    // Mutable because cancelling consumes the handle, so the callable is good for one call.
    return [handle = std::move(handle)]() mutable { std::move(handle).cancel(); };
}

ResponseFuture fetch(std::shared_ptr<Client const> client, HttpRequest request) {
    auto slot = std::make_shared<ResponseSlot>();
    auto cancel = send_with_cancel(std::move(client), std::move(request),
                                   [slot](FetchResult outcome) { complete_slot(slot, std::move(outcome)); });
    return ResponseFuture(std::move(slot), std::move(cancel));
}

ResponseFuture fetch(HttpRequest request) { return fetch(shared_client(), std::move(request)); }

ResponseFuture::ResponseFuture(std::shared_ptr<ResponseSlot> slot, std::move_only_function<void()> cancel)
    : m_slot(std::move(slot)), m_cancel(std::move(cancel)) {}

ResponseFuture::ResponseFuture(ResponseFuture&& other) noexcept
    : m_slot(std::move(other.m_slot)), m_cancel(std::move(other.m_cancel)), m_done(other.m_done) {
    // A moved-from move_only_function has an unspecified state, so it is emptied by hand. The
    // moved-from m_slot is null, which makes the other destructor return early.
    other.m_cancel = nullptr;
}

ResponseFuture::~ResponseFuture() {
    if (!m_slot || m_done)
        return; // a finished request is not cancelled: the cancel callable is only dropped
    // Both outlive the lock scope, so a dropped waker or result is destroyed without the mutex
    // held.
    std::optional<zezi::TaskWaker> waker;
    std::optional<FetchResult> outcome;
    {
        std::lock_guard lock(m_slot->mutex);
        m_slot->abandoned = true;
        waker = std::exchange(m_slot->waker, std::nullopt);
        outcome = std::exchange(m_slot->outcome, std::nullopt);
    }
    if (auto cancel = std::move(m_cancel)) {
        m_cancel = nullptr;
        cancel();
    }
}

std::optional<FetchResult> ResponseFuture::poll_response(zezi::TaskWaker const& waker) {
    std::optional<FetchResult> outcome;
    std::optional<zezi::TaskWaker> earlier;
    {
        std::lock_guard lock(m_slot->mutex);
        outcome = std::exchange(m_slot->outcome, std::nullopt);
        if (!outcome) {
            // The latest waker wins. The earlier one is destroyed after the unlock, because it was
            // declared before the lock.
            earlier = std::exchange(m_slot->waker, waker);
            return std::nullopt;
        }
    }
    m_done = true;
    return outcome;
}

} // namespace zezi_http
