/*
 * Closes an owned descriptor once, by leaving -1 behind whenever ownership moves on, and writes
 * whole buffers through repeated system calls.
 */
#include "zezi_base/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace zezi {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool UniqueFd::close()
{
    // Cleared before the system call, so the destructor does not close the same number again.
    const int fd = std::exchange(m_fd, -1);
    return fd >= 0 && ::close(fd) == 0;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace zezi
