#include "platform_loop/main_loop.hpp"

#include <deque>
#include <mutex>

#include <glib.h>

namespace zezi_platform {

// Shared by the loop object and its idle source, so a source dispatched after
// the loop object went away still finds valid (closed) state.
struct MainLoop::State {
    std::mutex mutex;
    std::deque<LoopTask> tasks;
    GSource* source = nullptr;  // attached while tasks are queued; the context holds its reference
    bool closed = false;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
};

namespace {

using State = MainLoop::State;

// Runs one task per dispatch; removes itself once the queue is empty.
gboolean dispatch_one(gpointer data) noexcept
{
    State& state = **static_cast<std::shared_ptr<State>*>(data);
    LoopTask task;
    {
        std::lock_guard lock(state.mutex);
        if (state.tasks.empty()) {
            state.source = nullptr;
            return G_SOURCE_REMOVE;
        }
        task = std::move(state.tasks.front());
        state.tasks.pop_front();
    }
    task();
    task = nullptr;  // released before the queue is looked at again
    std::lock_guard lock(state.mutex);
    if (state.tasks.empty() || state.closed) {
        state.source = nullptr;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void release_state(gpointer data) noexcept { delete static_cast<std::shared_ptr<State>*>(data); }

}  // namespace

MainLoop::MainLoop(GMainContext* context) : m_state(std::make_shared<State>())
{
    m_state->context = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
    m_state->loop = g_main_loop_new(m_state->context, FALSE);
}

MainLoop::~MainLoop()
{
    std::deque<LoopTask> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        dropped.swap(m_state->tasks);
        if (m_state->source) {
            g_source_destroy(m_state->source);
            m_state->source = nullptr;
        }
    }
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

void MainLoop::post(LoopTask task)
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->closed) return;
    m_state->tasks.push_back(std::move(task));
    if (m_state->source) return;  // the attached source will reach it
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, dispatch_one, new std::shared_ptr<State>(m_state), release_state);
    g_source_attach(source, m_state->context);  // wakes the context's thread
    m_state->source = source;
    g_source_unref(source);
}

void MainLoop::run()
{
    g_main_context_push_thread_default(m_state->context);
    g_main_loop_run(m_state->loop);
    g_main_context_pop_thread_default(m_state->context);
}

void MainLoop::quit() { g_main_loop_quit(m_state->loop); }

GMainContext* MainLoop::context() const { return m_state->context; }

}  // namespace zezi_platform
