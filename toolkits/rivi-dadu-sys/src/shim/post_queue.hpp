#pragma once
// Work posted onto the UI thread: one GSource on the default main context holds
// a FIFO of (function, pointer) pairs. Posting appends under a lock and wakes
// the context, so tasks from any number of threads run on the UI thread in the
// order they were posted, one per dispatch, and never inside `post` itself
// (g_main_context_invoke would run them inline on the owning thread).
//
// Posting is open from the main window's creation until the last window's
// destruction. Whatever pumps the loop from inside a call (a snapshot waiting for
// fresh frames, a window waiting for its first) holds posted work back: the
// caller may be in the middle of its own work, which posted work must not enter.

#include <cstdint>

namespace rivi_dadu_sys {

using PostedFn = void (*)(void*) noexcept;

// Attaches the source to the default main context (once) and opens posting.
void post_queue_open();
// Closes posting: later posts answer false; queued tasks stay queued.
void post_queue_close();
// Any thread. False when posting is closed; the caller then keeps its pointer.
bool post_queue_push(PostedFn fn, void* data);

// UI thread: while held, queued tasks do not run (nesting counts).
void post_queue_hold();
void post_queue_release();

// Holds posted work for the lifetime of the scope.
class PostHold {
public:
    PostHold() { post_queue_hold(); }
    ~PostHold() { post_queue_release(); }
    PostHold(const PostHold&) = delete;
    PostHold& operator=(const PostHold&) = delete;
};

// Tasks waiting (any thread; for tests and diagnostics).
std::size_t post_queue_size();

}  // namespace rivi_dadu_sys
