#pragma once
// The receiving half of asynchronous image work. A caller registers a pending
// request under a request id (`image_expect_ready` / `image_expect_reply`) and
// asks the back end through the tree (`request_image`); the back end answers with
// an `ImageReady` or `ImageReply` event, which the pump hands to `image_ready` /
// `image_reply`. The answer goes to the request's completion: a one-shot callback,
// a waiting task's wake handle (the result is left in the completion's slot), or,
// for apply-to-node requests, an application through the tree as soon as the tree
// is free. Applications that find the tree busy are parked and retried at the
// start of every pump run (`apply_deferred_images`).
//
// UI thread only; every cell here is borrowed only for one short step.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/events.hpp"

namespace zezi {

// What an `ImageReady` delivers: the image target and the outcome.
struct ImageReadyResult {
    std::uint64_t target = 0;
    ImageOutcome outcome;
};
using ImageResult = std::variant<ImageReadyResult, ev::ImageReplyValue>;

// Wakes a waiting task (posts a poll of it to the UI thread).
using ImageWaker = std::move_only_function<void()>;

struct CompletionShared {
    bool apply_to_node = false;
    BorrowCell<std::optional<ImageResult>> result;
    BorrowCell<std::optional<ImageWaker>> waiter;
};

// A one-shot delivery path.
struct ImageCompletion {
    std::shared_ptr<CompletionShared> shared = std::make_shared<CompletionShared>();
    std::move_only_function<void(ImageResult)> callback;  // empty: store and wake
};

struct PendingImage {
    std::uint64_t target = 0;
    ImageCompletion completion;
};

// The image member of the thread context.
struct ImageState {
    BorrowCell<std::vector<std::uint64_t>> deferred;
    BorrowCell<std::unordered_map<std::uint64_t, PendingImage>> pending_images;
    BorrowCell<std::unordered_map<std::uint64_t, ImageCompletion>> pending_replies;
    std::uint64_t counter_a = 1;
    std::uint64_t counter_b = 1;
};

// Request side.
ImageCompletion image_completion_callback(std::move_only_function<void(ImageResult)> callback);
ImageCompletion image_completion_apply_to_node();
// A completion whose result is stored for a task; `waker` is woken once on delivery.
ImageCompletion image_completion_waiting(ImageWaker waker);
void image_expect_ready(std::uint64_t request, std::uint64_t target, ImageCompletion completion);
void image_expect_reply(std::uint64_t request, ImageCompletion completion);

// Receiving side (called by the pump).
void image_ready(std::uint64_t request, ImageOutcome outcome);
void image_reply(std::uint64_t request, ev::ImageReplyValue reply);
void apply_deferred_images();

// The parked targets, in order (for diagnostics and tests).
std::vector<std::uint64_t> deferred_image_targets();

}  // namespace zezi
