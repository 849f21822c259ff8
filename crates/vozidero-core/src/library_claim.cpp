#include "vozidero_core/library_claim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "zezi_base/log.hpp"

namespace vozidero {

// Named apart from the other sources' helpers (they share a unity batch).
namespace claim_impl {
namespace {

using Clock = std::chrono::steady_clock;

// The one request a later start sends, and the holder's one answer.
constexpr std::string_view kRequest = "window\n";
constexpr std::string_view kAnswer = "shown\n";
// How long the holder waits for a connected peer's request.
constexpr int kRequestWaitMs = 1000;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string system_error_text(int error) { return std::strerror(error); }

// The folder exists and belongs to this user; nothing is put into a folder another
// user could have made (the folder under the shared temporary folder).
bool folder_of_this_user(const std::filesystem::path& folder)
{
    std::error_code ignored;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The lock file, made when missing; never through a link.
zezi::UniqueFd open_lock_file(const std::filesystem::path& path)
{
    return zezi::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// A folder of this user's alone (made when `make` and missing), as a runtime
// folder must be: no other user may put a lock or socket there.
bool private_folder(const std::filesystem::path& folder, bool make)
{
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

// The user's runtime folder, for what must be made without writing beside the
// library: `XDG_RUNTIME_DIR`, else the system's own for the user, else a folder
// of the user's under the temporary folder (as the base directory rules advise
// when the variable is unset); none when the one found is not the user's alone.
std::optional<std::filesystem::path> runtime_folder()
{
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && set[0] == '/')
        return private_folder(set, false) ? std::optional<std::filesystem::path>(set) : std::nullopt;
    const std::filesystem::path system = fmt::format("/run/user/{}", ::geteuid());
    if (private_folder(system, false)) return system;
    const char* temp = std::getenv("TMPDIR");
    const std::filesystem::path own =
        std::filesystem::path(temp != nullptr && temp[0] == '/' ? temp : "/tmp") / fmt::format("vozidero-{}", ::geteuid());
    return private_folder(own, true) ? std::optional(own) : std::nullopt;
}

// The lock that every program holds on a library for as long as it has it open,
// whether or not its folder can be written: a lock file in the runtime folder,
// named after the library folder itself (its device and inode, so that every path
// to it, through a link or another mount, names the same lock). A library can
// only be shared between programs of one machine through it; the lock file in
// the library's folder also covers programs of other machines.
zezi::UniqueFd open_machine_lock(const std::filesystem::path& folder)
{
    const std::optional<std::filesystem::path> runtime = runtime_folder();
    struct stat library {};
    if (!runtime || ::stat(folder.c_str(), &library) != 0) {
        ZEZI_WARN("vozidero::claim", "no runtime folder of this user: {} is locked only by its own lock file",
                  folder.string());
        return zezi::UniqueFd{};
    }
    const std::filesystem::path path =
        *runtime / fmt::format("vozidero-library-{:x}-{:x}.lock", static_cast<std::uint64_t>(library.st_dev),
                               static_cast<std::uint64_t>(library.st_ino));
    zezi::UniqueFd fd = open_lock_file(path);
    if (!fd.valid())
        ZEZI_WARN("vozidero::claim", "{} is locked only by its own lock file: {}: {}", folder.string(), path.string(),
                  std::strerror(errno));
    return fd;
}

enum class LockState : std::uint8_t { Taken, HeldElsewhere, Unavailable };

// A record lock over the whole file. It belongs to the process, not to the open
// file: a child forked by the program (a helper before its exec) does not inherit
// it, so it goes exactly when the program ends. This process opens the file once.
LockState try_lock(int fd)
{
    for (;;) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) == 0) return LockState::Taken;
        if (errno == EINTR) continue;
        return errno == EACCES || errno == EAGAIN ? LockState::HeldElsewhere : LockState::Unavailable;
    }
}

// The socket's address. A path too long for an address is reached through the
// folder's descriptor, which then stays open beside it.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t size = 0;
    zezi::UniqueFd folder;
};

std::optional<SocketAddress> socket_address(const std::filesystem::path& folder)
{
    SocketAddress out;
    out.address.sun_family = AF_UNIX;
    std::string path = (folder / kLibrarySocketName).string();
    if (path.size() >= sizeof out.address.sun_path) {
        out.folder = zezi::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!out.folder.valid()) return std::nullopt;
        path = fmt::format("/proc/self/fd/{}/{}", out.folder.get(), kLibrarySocketName);
        if (path.size() >= sizeof out.address.sun_path) return std::nullopt;
    }
    std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
    out.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return out;
}

// Listens on the socket in place of whatever a holder that ended left there;
// only the holder of the lock calls it. `tell`: a failure is logged (a try again
// while the program runs is quiet).
zezi::UniqueFd listen_on(const std::filesystem::path& folder, bool tell = true)
{
    const std::filesystem::path path = folder / kLibrarySocketName;
    std::optional<SocketAddress> address = socket_address(folder);
    if (!address) {
        if (tell) ZEZI_WARN("vozidero::claim", "no socket can be made at {}: its path is too long", path.string());
        return zezi::UniqueFd{};
    }
    ::unlink(path.c_str());
    zezi::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->size) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
        if (tell)
            ZEZI_WARN("vozidero::claim", "a later start cannot reach this one: {}: {}", path.string(),
                      system_error_text(errno));
        ::unlink(path.c_str());
        return zezi::UniqueFd{};
    }
    return fd;
}

// Waits until `fd` can be read or the time is up; false on time-out or failure.
bool wait_readable(int fd, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up: a wait cut short of the deadline would count as the holder
        // hanging up, and the start would ask once more just before it gives up.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Reads exactly `size` bytes unless the peer stops, fails or the time is up.
std::string read_up_to(int fd, std::size_t size, Clock::time_point deadline)
{
    std::string out;
    char buffer[16];
    while (out.size() < size) {
        if (!wait_readable(fd, deadline)) break;
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

enum class Asked : std::uint8_t {
    Shown,      // the holder shows a window
    NoHolder,   // nothing listens (the holder is starting or has ended)
    Dropped,    // the holder closed the connection without answering (it is ending)
    Silent,     // no answer in time
};

struct AskResult {
    Asked asked;
    std::string detail;
};

AskResult ask_for_window(const std::filesystem::path& folder, Clock::time_point deadline)
{
    std::optional<SocketAddress> address = socket_address(folder);
    if (!address) return {Asked::NoHolder, "the socket's path is too long"};
    // Never blocking: a stopped holder's full queue of connections refuses at once
    // (and is tried again) instead of holding the start past its deadline.
    zezi::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {Asked::NoHolder, "socket: " + system_error_text(errno)};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->size) != 0)
        return {Asked::NoHolder, fmt::format("cannot connect to {}: {}", (folder / kLibrarySocketName).string(),
                                             system_error_text(errno))};
    if (::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest.size()))
        return {Asked::Dropped, "the request could not be sent: " + system_error_text(errno)};
    const std::string answer = read_up_to(fd.get(), kAnswer.size(), deadline);
    if (answer == kAnswer) return {Asked::Shown, {}};
    if (answer.empty() && Clock::now() >= deadline) return {Asked::Silent, {}};
    return {Asked::Dropped, "the program closed the connection without showing a window"};
}

}  // namespace
}  // namespace claim_impl

using namespace claim_impl;

void WindowRequest::answer()
{
    if (!m_peer.valid()) return;
    (void)::send(m_peer.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    m_peer = zezi::UniqueFd{};
}

bool WindowRequest::waiting() const
{
    if (!m_peer.valid()) return false;
    // The asker sends nothing after its request: its end closed shows as a hang-up.
    pollfd entry{m_peer.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) >= 0 && (entry.revents & (POLLHUP | POLLERR)) == 0;
}

LibraryHolder::LibraryHolder(zezi::UniqueFd machine_lock, zezi::UniqueFd lock, zezi::UniqueFd listener,
                             std::filesystem::path folder)
    : m_machine_lock(std::move(machine_lock)),
      m_lock(std::move(lock)),
      m_listener(std::move(listener)),
      m_folder(std::move(folder)),
      m_socket_path(m_folder / kLibrarySocketName),
      m_locked(m_lock.valid()),
      m_listening(m_listener.valid())
{
}

LibraryHolder::~LibraryHolder() { stop(); }

void LibraryHolder::stop()
{
    if (m_thread.joinable()) {
        (void)zezi::write_all(m_wake_write.get(), "x");
        m_thread.join();
    }
    // Still under the lock: no later holder's socket can be there yet.
    if (m_listener.valid()) ::unlink(m_socket_path.c_str());
    m_listener = zezi::UniqueFd{};
    m_listening = false;
}

void LibraryHolder::serve(WindowRequestHandler handler, LockHandler on_lock)
{
    if (m_thread.joinable()) return;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        ZEZI_WARN("vozidero::claim", "a later start cannot reach this one: pipe: {}", system_error_text(errno));
        return;
    }
    m_wake_read = zezi::UniqueFd(wake[0]);
    m_wake_write = zezi::UniqueFd(wake[1]);
    m_handler = std::move(handler);
    m_on_lock = std::move(on_lock);
    m_thread = std::thread([this] { run(); });
}

bool LibraryHolder::complete()
{
    if (m_held_elsewhere) return false;
    if (!m_locked) {
        if (!m_lock.valid()) m_lock = open_lock_file(m_folder / kLibraryLockName);
        if (!m_lock.valid()) return false;
        switch (try_lock(m_lock.get())) {
        case LockState::Taken:
            m_locked = true;
            ZEZI_INFO("vozidero::claim", "the library is locked now: {}", (m_folder / kLibraryLockName).string());
            if (m_on_lock) m_on_lock(true);
            break;
        case LockState::HeldElsewhere:
            // Another program took it while this one had none: that one writes the
            // library, whose file may differ from what this one read by now. This
            // one never takes the lock, even once the other ends.
            m_held_elsewhere = true;
            m_lock = zezi::UniqueFd{};
            ZEZI_WARN("vozidero::claim", "another program holds the library now: {}",
                      (m_folder / kLibraryLockName).string());
            if (m_on_lock) m_on_lock(false);
            return false;
        case LockState::Unavailable:
            return false;
        }
    }
    // Only under the lock: the socket made replaces any other there.
    if (!m_listener.valid()) m_listener = listen_on(m_folder, false);
    if (!m_listener.valid()) return false;
    m_listening = true;
    return true;
}

void LibraryHolder::run()
{
    for (;;) {
        const bool whole = complete();
        // A missing listener's entry (-1) is passed over by poll.
        pollfd entries[2] = {{m_listener.valid() ? m_listener.get() : -1, POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
        if (::poll(entries, 2, whole || m_held_elsewhere ? -1 : kRetryMs) < 0) {
            if (errno == EINTR) continue;
            ZEZI_WARN("vozidero::claim", "later starts are no longer answered: poll: {}", system_error_text(errno));
            return;
        }
        if (entries[1].revents != 0) return;
        if (entries[0].revents == 0) continue;
        zezi::UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) continue;
        // Only a process of this user may ask, and only the fixed request counts.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::geteuid())
            continue;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
        if (read_up_to(peer.get(), kRequest.size(), deadline) != kRequest) continue;
        try {
            m_handler(WindowRequest(std::move(peer)));
        } catch (const std::exception& e) {
            ZEZI_ERROR("vozidero::claim", "a later start's request failed: {}", e.what());
        }
    }
}

LibraryClaim claim_library(const std::filesystem::path& folder, ClaimLimits limits)
{
    if (!folder_of_this_user(folder)) {
        ZEZI_WARN("vozidero::claim", "{} is not a folder of this user: the library is not locked", folder.string());
        return {};
    }
    zezi::UniqueFd machine = open_machine_lock(folder);
    zezi::UniqueFd lock = open_lock_file(folder / kLibraryLockName);
    const int lock_error = errno;
    const auto deadline = Clock::now() + limits.give_up_after;
    for (;;) {
        // Another program of this machine has the library open, with or without
        // its lock file: never a second one.
        const bool open_here = machine.valid() && try_lock(machine.get()) == LockState::HeldElsewhere;
        if (!open_here && !lock.valid()) {
            // No lock file can be made (the folder cannot be written): no program
            // elsewhere holds one either. The hold takes it once the folder can be written.
            ZEZI_WARN("vozidero::claim", "the library is not locked yet: {}: {}",
                      (folder / kLibraryLockName).string(), system_error_text(lock_error));
            return {ClaimOutcome::Held,
                    std::make_unique<LibraryHolder>(std::move(machine), zezi::UniqueFd{}, zezi::UniqueFd{}, folder),
                    {}};
        }
        if (!open_here) {
            switch (try_lock(lock.get())) {
            case LockState::Taken: {
                zezi::UniqueFd listener = listen_on(folder);
                return {ClaimOutcome::Held,
                        std::make_unique<LibraryHolder>(std::move(machine), std::move(lock), std::move(listener),
                                                        folder),
                        {}};
            }
            case LockState::Unavailable:
                ZEZI_WARN("vozidero::claim", "the library is not locked: {}: {}",
                          (folder / kLibraryLockName).string(), system_error_text(errno));
                return {};
            case LockState::HeldElsewhere:
                break;
            }
        }
        AskResult asked = ask_for_window(folder, deadline);
        switch (asked.asked) {
        case Asked::Shown:
            return {ClaimOutcome::Forwarded, nullptr, {}};
        case Asked::Silent:
            return {ClaimOutcome::Unreachable, nullptr,
                    fmt::format("no answer within {} s", limits.give_up_after.count() / 1000.0), false};
        case Asked::NoHolder:
        case Asked::Dropped:
            break;
        }
        // The holder is starting or ending: its socket comes, or its locks go;
        // or it can make no socket in a folder that cannot be written.
        if (Clock::now() >= deadline)
            return {ClaimOutcome::Unreachable, nullptr, std::move(asked.detail),
                    asked.asked == Asked::NoHolder && ::access(folder.c_str(), W_OK) != 0};
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace vozidero
