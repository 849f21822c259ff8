#pragma once
// One program per library. The program that claims a library first holds a lock
// on "vellis2.sqlite3.lock" in the store folder for as long as it runs (a record
// lock of the process: the system drops it when the process ends, however it
// ends, and no child inherits it) and listens on the socket
// "vellis2.sqlite3.socket" beside it. It also holds a lock of the same kind in
// the user's runtime folder, named after the library folder, which needs no
// write beside the library: so a second program on this machine never opens a
// library another one has open, even where no lock file can be made (a read-only
// mount, a folder made immutable with its lock file). A folder that cannot be
// written at the start is tried again while the program runs: the lock and the
// socket there are taken once it can be. While a program has no lock it writes
// nothing to the library (`LockHandler`); should a program elsewhere (another
// machine) take the lock first, this one learns that it is held and stays
// read-only. A later start that finds the library held asks that program for a
// window through the socket and ends; when no answer comes within moments of its
// start (or no socket can be made beside the library) it says why instead of
// opening the library a second time, and the holder opens no window for a start
// that has given up.
//
//   LibraryClaim claim = claim_library(store_folder());
//   if (claim.outcome == ClaimOutcome::Forwarded) return 0;
//   claim.holder->serve([](WindowRequest r) {
//       post_to_main([r = std::move(r)] mutable { if (r.waiting()) { ...; r.answer(); } });
//   });
//
// The socket is the owner's only (0600, in the private store folder), and a
// request counts only from a process of the same user (the peer's credentials)
// that sends the one fixed request; nothing else a peer sends is read. No display
// and no session bus is involved.
//
// Threads: `claim_library` blocks the caller (a start-up before any window). The
// holder answers on a thread of its own, which hands each request to the handler;
// a `WindowRequest` may be moved to and answered on any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "zezi_base/fd.hpp"

namespace vozidero {

inline constexpr const char* kLibraryLockName = "vellis2.sqlite3.lock";
inline constexpr const char* kLibrarySocketName = "vellis2.sqlite3.socket";

// One waiting request of a later start. Answering tells it that a window shows;
// dropped unanswered, the later start sees the holder going away and tries again.
class WindowRequest {
public:
    explicit WindowRequest(zezi::UniqueFd peer) : m_peer(std::move(peer)) {}
    WindowRequest(WindowRequest&&) noexcept = default;
    WindowRequest& operator=(WindowRequest&&) noexcept = default;
    // Sends the answer and closes the connection; once only.
    void answer();
    // Whether the later start still waits for the answer: false once it has given
    // up (or ended), and after the answer.
    [[nodiscard]] bool waiting() const;

private:
    zezi::UniqueFd m_peer;
};

using WindowRequestHandler = std::function<void(WindowRequest)>;
// Told once, on the answering thread, what became of a hold that began without
// the lock: true when this program took it, false when another program holds it
// (that one is the library's writer, and this one never takes the lock then).
using LockHandler = std::function<void(bool taken)>;

// The first program's hold on the library: the locks and the listening socket.
// Its end stops the answering thread, closes the connections not yet answered,
// removes the socket and lets the locks go. A hold without the lock or the socket
// (the folder could not be written) takes what it lacks on the answering thread
// once it can, trying again every `kRetryMs`.
class LibraryHolder {
public:
    static constexpr int kRetryMs = 250;

    // `machine_lock`: the descriptor locked in the runtime folder (invalid where
    // there is none). Without a lock, `lock` is the invalid descriptor; without a
    // socket, `listener` is.
    LibraryHolder(zezi::UniqueFd machine_lock, zezi::UniqueFd lock, zezi::UniqueFd listener,
                  std::filesystem::path folder);
    ~LibraryHolder();
    LibraryHolder(const LibraryHolder&) = delete;
    LibraryHolder& operator=(const LibraryHolder&) = delete;

    // Starts answering later starts (and taking the lock and the socket when they
    // are missing): each valid request reaches `handler` on the answering thread,
    // and a hold without the lock tells `on_lock` what became of it.
    // Requests that came before wait in the socket's queue. Once.
    void serve(WindowRequestHandler handler, LockHandler on_lock = {});
    // Stops answering and removes the socket, keeping the lock: later starts then
    // wait for the lock to go (the program is ending). The holder's end does it too.
    void stop();
    // Whether later starts can reach this program (the socket could be made).
    bool listening() const { return m_listening.load(); }
    // Whether this program holds the library's lock.
    bool locked() const { return m_locked.load(); }
    // Whether another program took the lock while this one had none.
    bool held_elsewhere() const { return m_held_elsewhere.load(); }

private:
    void run();
    // Takes the lock and makes the socket where they are missing; false while
    // either is still missing.
    bool complete();

    // First, so that it goes last, after the lock in the folder.
    zezi::UniqueFd m_machine_lock;
    zezi::UniqueFd m_lock;
    zezi::UniqueFd m_listener;
    std::filesystem::path m_folder;
    std::filesystem::path m_socket_path;
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_held_elsewhere{false};
    zezi::UniqueFd m_wake_read;
    zezi::UniqueFd m_wake_write;
    WindowRequestHandler m_handler;
    LockHandler m_on_lock;
    std::thread m_thread;
};

enum class ClaimOutcome : std::uint8_t {
    // This process holds the library (also when no lock could be taken yet: the
    // folder cannot be written, and the lock is taken once it can; or none at
    // all: the folder is not one of this user's; the store then says what is wrong).
    Held,
    // The program that holds it answered that it shows a window.
    Forwarded,
    // Another process holds it and did not answer.
    Unreachable,
};

struct LibraryClaim {
    ClaimOutcome outcome = ClaimOutcome::Held;
    // Held in a folder of this user: the hold, to keep for the life of the program.
    std::unique_ptr<LibraryHolder> holder;
    // Unreachable: what went wrong, in the system's words, for the log.
    std::string detail;
    // Unreachable: the folder cannot be written, so the holder could make no
    // socket there (it may well be running otherwise).
    bool folder_unwritable = false;
};

struct ClaimLimits {
    // How long a later start tries in all while the library is held: to reach its
    // holder (starting or ending: between the lock and the socket) and to get its
    // answer (the holder may still be opening the library). A holder that is stopped
    // or whose UI thread is stuck is given up then, so that the person is told
    // within moments of the start.
    std::chrono::milliseconds give_up_after{3000};
};

// Makes the folder when missing (its parents too), then holds the library or
// asks its holder for a window.
[[nodiscard]] LibraryClaim claim_library(const std::filesystem::path& folder, ClaimLimits limits = {});

}  // namespace vozidero
