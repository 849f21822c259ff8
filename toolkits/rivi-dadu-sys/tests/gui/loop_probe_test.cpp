// The window benchmark's probe: SIGUSR1 prints the longest loop task and the
// longest gap between frames since the last report.
#include <csignal>
#include <cstdlib>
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

// Raises SIGUSR1 and runs the loop until the report line has come: its two figures in ms.
std::pair<double, double> report()
{
    StderrPipe pipe;
    std::string printed;
    ::raise(SIGUSR1);
    EXPECT_TRUE(pump_until([&] {
        pipe.drain(printed);
        return printed.find('\n') != std::string::npos;
    })) << "no report";
    double task = -1, gap = -1;
    EXPECT_EQ(std::sscanf(printed.c_str(), "loop probe: longest task %lf ms, longest frame gap %lf ms", &task, &gap), 2)
        << printed;
    return {task, gap};
}

using LoopProbe = HostWindowTest;

TEST_F(LoopProbe, ReportsTheLongestTaskAndFrameGapThenStartsAfresh)
{
    loop_probe_start(GTK_WINDOW(zezi_xaml_main_window()));
    pump_frame();
    (void)report();

    static bool ran = false;
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept {
        g_usleep(150000);
        ran = true;
    }, nullptr));
    ASSERT_TRUE(pump_until([] { return ran; }));
    const auto [task, gap] = report();
    EXPECT_GE(task, 150);
    EXPECT_GE(gap, 150) << "no frame while the task held the loop";

    // The frame clock keeps ticking, so a quiet loop shows short gaps again.
    pump_frame();
    pump_frame();
    const auto [quiet_task, quiet_gap] = report();
    EXPECT_LT(quiet_task, 150);
    EXPECT_LT(quiet_gap, 150);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
