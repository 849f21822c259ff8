#include "vozidero_e2e/window_manager.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vozidero_e2e {

namespace {

using Clock = std::chrono::steady_clock;
// Long enough for a machine running twice its cores' work.
constexpr auto start_limit = std::chrono::seconds(60);
constexpr auto poll = std::chrono::milliseconds(50);

bool ended(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::expected<std::unique_ptr<WindowManager>, std::string> WindowManager::start(XDisplay& display)
{
    if (display.window_manager_running()) return std::unexpected(std::string("a window manager already runs"));
    // No session manager, and no start-up programs of the machine's own.
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // A test program that is killed (its time ran out) takes the manager with it,
        // so that the scenarios after it find the display without one.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    std::unique_ptr<WindowManager> manager(new WindowManager(pid));
    const auto deadline = Clock::now() + start_limit;
    while (!display.window_manager_running()) {
        if (ended(pid)) {
            manager->m_pid = 0;
            return std::unexpected(std::string("openbox ended at start (is it installed? scripts/setup installs it)"));
        }
        if (Clock::now() >= deadline) return std::unexpected(std::string("openbox did not take the display over"));
        std::this_thread::sleep_for(poll);
    }
    return manager;
}

WindowManager::~WindowManager()
{
    if (m_pid <= 0) return;
    // On a termination request Openbox gives its windows back to the root.
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + start_limit;
    while (!ended(m_pid)) {
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace vozidero_e2e
