#include "shim/post_queue.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <glib.h>

namespace rivi_dadu_sys {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::pair<PostedFn, void*>> tasks;
    bool open = false;
    GSource* source = nullptr;  // attached for the life of the process
    int holds = 0;              // UI thread only
    gint64 stretch_start = 0;   // UI thread: when the current run of back-to-back tasks began, 0 for none
    bool yielding = false;      // UI thread: the source waits below redraw for one dispatch
};

// Posted work runs ahead of GTK's redraw, as posted work ran ahead of paint; but
// once back-to-back tasks (chunked work) have held the loop for kStretchUs, the
// source drops below GTK's redraw (at G_PRIORITY_HIGH_IDLE + 20) for one dispatch,
// so the frame clock paints a frame that is due, and the window repaints during
// the chain instead of after it. Input events share the source's own priority.
constexpr gint kAhead = G_PRIORITY_DEFAULT;
constexpr gint kBehindRedraw = G_PRIORITY_HIGH_IDLE + 30;
constexpr gint64 kStretchUs = 40'000;

Queue& queue()
{
    static Queue* instance = new Queue;  // outlives static destruction: other threads may still post
    return *instance;
}

bool ready()
{
    Queue& q = queue();
    if (q.holds > 0) return false;
    std::lock_guard lock(q.mutex);
    return !q.tasks.empty();
}

gboolean prepare(GSource*, gint* timeout) noexcept
{
    *timeout = -1;
    return ready();
}

gboolean check(GSource*) noexcept { return ready(); }

gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept
{
    Queue& q = queue();
    if (q.yielding) {
        // Nothing above the low priority was ready: a due frame has been painted.
        q.yielding = false;
        q.stretch_start = 0;
        g_source_set_priority(source, kAhead);
    }
    std::pair<PostedFn, void*> task{nullptr, nullptr};
    {
        std::lock_guard lock(q.mutex);
        if (q.holds > 0 || q.tasks.empty()) return G_SOURCE_CONTINUE;
        task = q.tasks.front();
        q.tasks.pop_front();
    }
    if (q.stretch_start == 0) q.stretch_start = g_get_monotonic_time();
    if (task.first) task.first(task.second);  // the lock is not held while calling out
    bool more = false;
    {
        std::lock_guard lock(q.mutex);
        more = !q.tasks.empty();
    }
    if (!more) {
        q.stretch_start = 0;
    } else if (g_get_monotonic_time() - q.stretch_start >= kStretchUs) {
        q.yielding = true;
        g_source_set_priority(source, kBehindRedraw);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs post_source_funcs{prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

void post_queue_open()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    if (!q.source) {
        q.source = g_source_new(&post_source_funcs, sizeof(GSource));
        g_source_set_priority(q.source, kAhead);
        g_source_set_name(q.source, "zezi posted work");
        g_source_attach(q.source, nullptr);
    }
    q.open = true;
}

void post_queue_close()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.open = false;
}

bool post_queue_push(PostedFn fn, void* data)
{
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (!q.open || !fn) return false;
        q.tasks.emplace_back(fn, data);
    }
    g_main_context_wakeup(nullptr);
    return true;
}

void post_queue_hold() { ++queue().holds; }

void post_queue_release()
{
    Queue& q = queue();
    if (q.holds > 0 && --q.holds == 0) g_main_context_wakeup(nullptr);
}

std::size_t post_queue_size()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.tasks.size();
}

}  // namespace rivi_dadu_sys
