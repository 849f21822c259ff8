#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace
}  // namespace zezi
