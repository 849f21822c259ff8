// The window benchmark's probe: SIGUSR2 prints the longest loop task, the
// longest gap between frames and the most processor time in one task since the
// last report.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "gui/gui_support.hpp"
#include "shim/loop_probe.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// Standard error led into a pipe while the object lives.
class StderrPipe {
public:
    StderrPipe()
    {
        ::fflush(stderr);
        if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_fds[1], STDERR_FILENO);
    }
    ~StderrPipe()
    {
        ::dup2(m_saved, STDERR_FILENO);
        for (int fd : {m_saved, m_fds[0], m_fds[1]}) ::close(fd);
    }
    // Appends what arrived to `text`.
    void drain(std::string& text)
    {
        char chunk[512];
        for (ssize_t n; (n = ::read(m_fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    }

private:
    int m_fds[2] = {-1, -1};
    int m_saved = -1;
};

struct ProbeReport {
    double task = -1;
    double gap = -1;
    double task_cpu = -1;
};

// Raises SIGUSR2 and runs the loop until the report line has come: its figures in ms.
ProbeReport report()
{
    StderrPipe pipe;
    std::string printed;
    ::raise(SIGUSR2);
    EXPECT_TRUE(pump_until([&] {
        pipe.drain(printed);
        return printed.find('\n') != std::string::npos;
    })) << "no report";
    ProbeReport out;
    EXPECT_EQ(std::sscanf(printed.c_str(), "loop probe: longest task %lf ms, longest frame gap %lf ms, longest task cpu %lf ms",
                          &out.task, &out.gap, &out.task_cpu),
              3)
        << printed;
    return out;
}

using LoopProbe = HostWindowTest;

TEST_F(LoopProbe, ReportsTheLongestTaskFrameGapAndTaskCpuThenStartsAfresh)
{
    loop_probe_start(GTK_WINDOW(zezi_xaml_main_window()));
    pump_frame();
    (void)report();

    // A task that waits holds the loop without spending processor time.
    static bool ran = false;
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept {
        g_usleep(150000);
        ran = true;
    }, nullptr));
    ASSERT_TRUE(pump_until([] { return ran; }));
    const ProbeReport waited = report();
    EXPECT_GE(waited.task, 150);
    EXPECT_GE(waited.gap, 150) << "no frame while the task held the loop";
    EXPECT_LT(waited.task_cpu, 100);

    // A task that computes spends it.
    static bool computed = false;
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept {
        timespec start{}, now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        do ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        while ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) < 130'000'000L);
        computed = true;
    }, nullptr));
    ASSERT_TRUE(pump_until([] { return computed; }));
    const ProbeReport busy = report();
    EXPECT_GE(busy.task_cpu, 120);

    // The frame clock keeps ticking, so a quiet loop shows short gaps again.
    pump_frame();
    pump_frame();
    const ProbeReport quiet = report();
    EXPECT_LT(quiet.task, 150);
    EXPECT_LT(quiet.gap, 150);
    EXPECT_LT(quiet.task_cpu, 100);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
