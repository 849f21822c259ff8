#pragma once
// An owned POSIX file descriptor and the write loop every file writer needs.

#include <string_view>
#include <utility>

namespace zezi {

// Closes its descriptor (when not negative) at the end of its life.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports whether the close succeeded (a write may fail only here).
    bool close();

private:
    int m_fd;
};

// Writes all of `bytes`, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view bytes);

}  // namespace zezi
