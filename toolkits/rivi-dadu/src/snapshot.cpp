/*
 * Takes a picture of a window by having the host write a PNG file and reading its bytes back.
 * capture makes a private temporary folder, passes a path inside it to the host, and loads the
 * file before the folder is deleted. Each failing step returns an error text instead of bytes. The
 * two public functions differ only in how they find the window.
 */
#include "rivi_dadu/snapshot.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "window_choice.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/support.hpp"

namespace rivi_dadu {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// A fresh folder only this user can enter (mkdtemp makes it 0700 and fails
// rather than reuse an existing entry); removed with its contents.
class PrivateFolder {
public:
    static std::expected<PrivateFolder, std::string> make()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real path afterwards.
        std::string pattern = (zezi_spec::temp_dir() / "rivi-dadu-snap-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return std::unexpected("snapshot folder: " + errno_text(errno));
        return PrivateFolder(fs::path(pattern));
    }
    // The source's path is emptied, because its destructor would otherwise delete the folder that
    // the new object now owns.
    PrivateFolder(PrivateFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder()
    {
        // Passing an error code keeps remove_all from reporting failure by an exception, which
        // must not leave a destructor. A folder that cannot be deleted is left behind silently.
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    explicit PrivateFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

std::expected<std::vector<std::uint8_t>, std::string> read_all(const fs::path& path)
{
    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close can overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        if (n == 0) break;
        // A read may return less than the buffer holds, so only the n bytes received are appended.
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

zezi::SnapshotResult capture(ZeziXamlWindow window)
{
    // Also covers a root for which window_for_root gives no window.
    if (!window) return std::unexpected(std::string("no window"));
    auto folder = PrivateFolder::make();
    if (!folder) return std::unexpected(folder.error());
    const fs::path file = folder->path() / ("rivi-dadu-snap-" + std::to_string(::getpid()) + ".png");
    const std::string text = to_c_string(zezi::utf8_lossy(file.string()));
    const std::int32_t rc = zezi_xaml_snapshot(window, text.c_str());
    if (rc != 0) return std::unexpected("snapshot failed (rc=" + std::to_string(rc) + ")");
    return read_all(file);  // the folder goes with the file when `folder` ends
}

}  // namespace

zezi::SnapshotResult snapshot_main_window()
{
    return capture(*xaml_state().main_window.borrow());
}

zezi::SnapshotResult snapshot_secondary_window(zezi::XamlHandle window_root)
{
    return capture(window_for_root(window_root).window);
}

}  // namespace rivi_dadu
