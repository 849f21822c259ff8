#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "zezi_base/log.hpp"

namespace zezi {
namespace {

// A reader of standard error that goes away (a closed pipe) must not kill the
// process: the logger loses the line and the program goes on.
TEST(LoggerInstall, WritingToAStandardErrorWhoseReaderIsGoneDoesNotKillTheProcess)
{
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(2);
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::setenv("ZEZI_LOG", "info", 1);
        logger_install();
        ZEZI_ERROR("zezi_test", "nobody reads this");
        const ssize_t n = ::write(STDERR_FILENO, "x", 1);
        ::_exit(n == -1 && errno == EPIPE ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The logger outlives the process's static objects: a thread still running while
// the process exits may log. Here an exit handler set up before the logger logs
// after the static objects made later are gone.
TEST(LoggerInstall, LoggingWhileTheProcessExitsStillWrites)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::setenv("ZEZI_LOG", "info", 1);
        std::atexit([] { ZEZI_WARN("zezi_test", "at exit"); });
        logger_install();
        std::exit(0);
    }
    ::close(fds[1]);
    std::string written;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << written;
    EXPECT_NE(written.find("at exit"), std::string::npos) << written;
}

}  // namespace
}  // namespace zezi
