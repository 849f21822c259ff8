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
};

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

gboolean dispatch(GSource*, GSourceFunc, gpointer) noexcept
{
    Queue& q = queue();
    std::pair<PostedFn, void*> task{nullptr, nullptr};
    {
        std::lock_guard lock(q.mutex);
        if (q.holds > 0 || q.tasks.empty()) return G_SOURCE_CONTINUE;
        task = q.tasks.front();
        q.tasks.pop_front();
    }
    if (task.first) task.first(task.second);  // the lock is not held while calling out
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
        g_source_set_priority(q.source, G_PRIORITY_DEFAULT);  // ahead of redraw, as posted work was ahead of paint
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
