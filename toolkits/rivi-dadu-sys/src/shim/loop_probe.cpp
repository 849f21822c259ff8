/*
 * Times the stretches between polls of the default main context, in wall and processor time, and
 * the gaps between a window's frame ticks. The replaced poll function closes a stretch on entry
 * and opens the next on return, while the tick callback measures the frames; both keep only maxima
 * in one shared record. SIGUSR2 prints these to stderr and starts a new measuring period.
 */
#include "shim/loop_probe.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace rivi_dadu_sys {

namespace {

// UI thread only: the default context is iterated on it alone.
struct Probe {
    GPollFunc poll = nullptr;  // the context's own poll, called by ours
    gint64 awake_since = 0;    // when the last poll returned
    gint64 awake_cpu = 0;      // the thread's processor time then
    gint64 longest_task = 0;
    gint64 longest_task_cpu = 0;
    gint64 last_frame = 0;
    gint64 longest_gap = 0;
};

Probe g_probe;

// The calling thread's processor time in microseconds.
gint64 thread_cpu_us() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Whole microseconds, rounded down: 2 s and 5,000,999 ns give 2,005,000.
    return gint64{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

gint probe_poll(GPollFD* fds, guint count, gint timeout) noexcept
{
    // Taken before the real poll blocks, so idle waiting never counts as a task.
    g_probe.longest_task = std::max(g_probe.longest_task, g_get_monotonic_time() - g_probe.awake_since);
    g_probe.longest_task_cpu = std::max(g_probe.longest_task_cpu, thread_cpu_us() - g_probe.awake_cpu);
    const gint result = g_probe.poll(fds, count, timeout);
    g_probe.awake_since = g_get_monotonic_time();
    g_probe.awake_cpu = thread_cpu_us();
    return result;
}

gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer) noexcept
{
    const gint64 now = g_get_monotonic_time();
    g_probe.longest_gap = std::max(g_probe.longest_gap, now - g_probe.last_frame);
    g_probe.last_frame = now;
    return G_SOURCE_CONTINUE;
}

gboolean report(gpointer) noexcept
{
    const gint64 now = g_get_monotonic_time();
    // The report itself runs inside a stretch that no poll has closed yet, so that one counts too:
    // a stored 8 ms and 20 ms awake so far give 20 ms.
    const gint64 task = std::max(g_probe.longest_task, now - g_probe.awake_since);
    const gint64 gap = std::max(g_probe.longest_gap, now - g_probe.last_frame);
    const gint64 cpu = thread_cpu_us();
    const gint64 task_cpu = std::max(g_probe.longest_task_cpu, cpu - g_probe.awake_cpu);
    std::fprintf(stderr, "loop probe: longest task %.1f ms, longest frame gap %.1f ms, longest task cpu %.1f ms\n",
                 task / 1e3, gap / 1e3, task_cpu / 1e3);
    std::fflush(stderr);
    // Moving the starting marks as well keeps time already reported out of the next period.
    g_probe.awake_since = g_probe.last_frame = now;
    g_probe.awake_cpu = cpu;
    g_probe.longest_task = g_probe.longest_gap = g_probe.longest_task_cpu = 0;
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool loop_probe_wanted()
{
    const char* value = std::getenv("ZEZI_LOOP_PROBE");
    return value && *value;
}

void loop_probe_start(GtkWindow* window)
{
    const gint64 now = g_get_monotonic_time();
    // Hooked once: a second pass would save probe_poll as its own poll and recurse without end.
    if (!g_probe.poll) {
        GMainContext* context = g_main_context_default();
        g_probe.poll = g_main_context_get_poll_func(context);
        g_probe.awake_since = now;
        g_probe.awake_cpu = thread_cpu_us();
        g_main_context_set_poll_func(context, probe_poll);
        // Ahead of posted work, so that a report waits for one task at most.
        g_unix_signal_add_full(G_PRIORITY_HIGH, SIGUSR2, report, nullptr, nullptr);
    }
    g_probe.last_frame = now;
    gtk_widget_add_tick_callback(GTK_WIDGET(window), on_tick, nullptr, nullptr);
}

}  // namespace rivi_dadu_sys
