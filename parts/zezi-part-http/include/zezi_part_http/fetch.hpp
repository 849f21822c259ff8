// Awaiting a response from a task on the UI thread.
//
// `fetch` sends a request and returns at once with a `ResponseFuture`. The
// client completes the request on whatever thread finishes it; the completion
// stores the outcome in a slot shared with the future and wakes the awaiting
// task, whose next poll (on the UI thread) takes the outcome out:
//
//   zezi_http::ResponseFuture future = zezi_http::fetch(std::move(request));
//   std::expected<HttpResponse, HttpError> result = co_await future.wait();
//
// The outcome is returned exactly once. Dropping the future before that cancels
// the request, and nothing reaches the task afterwards.
#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/error.hpp"
#include "zezi_part_http/message.hpp"

#include "zezi_core/executor.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zezi_http {

using FetchResult = std::expected<HttpResponse, HttpError>;

// Shared by the future and the completion; freed when both let go.
struct ResponseSlot {
    std::mutex mutex;
    std::optional<FetchResult> outcome;
    std::optional<zezi::TaskWaker> waker;
    bool abandoned = false;
};

class ResponseFuture {
public:
    // `cancel` cancels the request when called; dropping it only lets go of it.
    ResponseFuture(std::shared_ptr<ResponseSlot> slot, std::move_only_function<void()> cancel);
    ResponseFuture(ResponseFuture&& other) noexcept;
    ResponseFuture& operator=(ResponseFuture&&) = delete;
    ResponseFuture(ResponseFuture const&) = delete;
    ResponseFuture& operator=(ResponseFuture const&) = delete;
    // Cancels the request unless the outcome was already returned.
    ~ResponseFuture();

    // The await step: the outcome once it is there (exactly once), else nothing,
    // keeping `waker` (replacing an earlier one) to be woken when it arrives.
    std::optional<FetchResult> poll_response(zezi::TaskWaker const& waker);

    // The awaitable for a task; the future must outlive the await.
    auto wait() {
        return zezi::poll_fn([this](zezi::TaskWaker const& waker) { return poll_response(waker); });
    }

private:
    std::shared_ptr<ResponseSlot> m_slot;
    std::move_only_function<void()> m_cancel;
    bool m_done = false;
};

// Sends through the process-wide client.
[[nodiscard]] ResponseFuture fetch(HttpRequest request);
// Sends through `client`.
[[nodiscard]] ResponseFuture fetch(std::shared_ptr<Client const> client, HttpRequest request);

// Sends with `completion` behind `collect_body`; the answer cancels the request
// when called, and only releases the request handle when dropped.
[[nodiscard]] std::move_only_function<void()> send_with_cancel(std::shared_ptr<Client const> client,
                                                               HttpRequest request,
                                                               std::move_only_function<void(FetchResult)> completion);

} // namespace zezi_http
