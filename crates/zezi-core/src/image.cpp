/*
 * Matches finished image requests with whoever waits for them. A caller registers a request number
 * with a completion; when the outcome arrives, the entry is removed and its result goes to a
 * callback, into a shared slot with a waker, or straight to the tree. If the tree is in use at
 * that moment, the target is parked and apply_deferred_images tries it again later. Entries leave
 * their table before any delivery, so the code that receives a result may register new requests.
 */
#include "zezi_core/image.hpp"

#include "zezi_core/lib.hpp"

namespace zezi {

namespace {

ImageState& images() { return context_or_init().images; }

void deliver(ImageCompletion completion, ImageResult result)
{
    if (completion.callback) {
        auto callback = std::move(completion.callback);
        callback(std::move(result));
        return;
    }
    // The result is stored before the waker runs, so whoever is woken finds it in place.
    std::shared_ptr<CompletionShared> shared = std::move(completion.shared);
    *shared->result.borrow_mut() = std::move(result);
    std::optional<ImageWaker> waker;
    {
        auto slot = shared->waiter.borrow_mut();
        // The waker is moved out under the borrow and called after the borrow has ended, which
        // lets it use the same slot again. Emptying the slot also means it is called once.
        waker = std::exchange(*slot, std::nullopt);
    }
    if (waker) (*waker)();
}

// Forgets the image under the tree's borrow when the tree is free and installed;
// answers false when it is not.
bool release_now(std::uint64_t target)
{
    ThreadContext& context = context_or_init();
    // Tries the borrow instead of insisting, because an image can arrive while the tree is already
    // being changed.
    auto guard = context.tree.try_borrow_mut();
    if (!guard || !**guard) return false;
    (**guard)->release_image(target);
    return true;
}

}  // namespace

ImageCompletion image_completion_callback(std::move_only_function<void(ImageResult)> callback)
{
    ImageCompletion completion;
    completion.callback = std::move(callback);
    return completion;
}

// Completions made here have no callback and are marked so that image_ready goes to the tree
// instead of storing a result.
ImageCompletion image_completion_apply_to_node()
{
    ImageCompletion completion;
    completion.shared->apply_to_node = true;
    return completion;
}

ImageCompletion image_completion_waiting(ImageWaker waker)
{
    ImageCompletion completion;
    *completion.shared->waiter.borrow_mut() = std::move(waker);
    return completion;
}

void image_expect_ready(std::uint64_t request, std::uint64_t target, ImageCompletion completion)
{
    // Registering the same request number again replaces the earlier target and completion without
    // delivering anything to them.
    images().pending_images.borrow_mut()->insert_or_assign(request, PendingImage{target, std::move(completion)});
}

void image_expect_reply(std::uint64_t request, ImageCompletion completion)
{
    images().pending_replies.borrow_mut()->insert_or_assign(request, std::move(completion));
}

void image_ready(std::uint64_t request, ImageOutcome outcome)
{
    std::optional<PendingImage> entry;
    {
        auto pending = images().pending_images.borrow_mut();
        auto it = pending->find(request);
        // An unknown number is ignored, which also covers a second arrival for a request that was
        // already answered.
        if (it == pending->end()) return;
        entry.emplace(std::move(it->second));
        pending->erase(it);
    }
    ImageCompletion completion = std::move(entry->completion);
    if (!completion.callback && completion.shared->apply_to_node) {
        // There is nothing to apply after a failure, so it ends here without a report.
        if (std::holds_alternative<ImageFailure>(outcome)) return;
        ThreadContext& context = context_or_init();
        // A plain borrow is possible only when nobody is changing the tree. If somebody is,
        // whether a tree is installed cannot be read, and the target is treated as waiting.
        if (!context.tree.is_borrowed_mut()) {
            const bool installed = static_cast<bool>(*context.tree.borrow());
            if (!installed) return;  // nothing to apply to
        }
        if (release_now(entry->target)) return;
        // Parks the target until the tree is free and flags that work is queued.
        images().deferred.borrow_mut()->push_back(entry->target);
        mark_events_queued();
        return;
    }
    deliver(std::move(completion), ImageReadyResult{entry->target, std::move(outcome)});
}

void image_reply(std::uint64_t request, ev::ImageReplyValue reply)
{
    std::optional<ImageCompletion> completion;
    {
        auto pending = images().pending_replies.borrow_mut();
        auto it = pending->find(request);
        if (it == pending->end()) return;
        completion.emplace(std::move(it->second));
        pending->erase(it);
    }
    deliver(std::move(*completion), std::move(reply));
}

void apply_deferred_images()
{
    std::vector<std::uint64_t> parked = std::move(*images().deferred.borrow_mut());
    // A moved-from vector has no guaranteed contents, so the shared list is emptied explicitly.
    // The loop then runs over the local list, and targets that still cannot be applied go back
    // into the shared one for another attempt.
    images().deferred.borrow_mut()->clear();
    for (const std::uint64_t target : parked) {
        if (!release_now(target)) images().deferred.borrow_mut()->push_back(target);
    }
}

std::vector<std::uint64_t> deferred_image_targets() { return *images().deferred.borrow(); }

}  // namespace zezi
