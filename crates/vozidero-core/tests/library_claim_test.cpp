// One program per library, between real processes: a forked holder of a library
// folder and later starts in other processes, over the real lock files and socket,
// also after the holder was killed with SIGKILL. The test program's runtime folder
// is one of its own; a process given another stands for a program of another machine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/effect.hpp"
#include "support.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library_claim.hpp"
#include "vozidero_core/notices.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero::test {
namespace {

using zezi_persistence::testing::ImmutableFile;
using zezi_persistence::testing::TempDir;
using namespace std::chrono_literals;

// A short limit for starts that are expected to give up.
constexpr ClaimLimits kQuick{.give_up_after = 300ms};

// The runtime folder of the test program and the processes it forks, made for it.
class RuntimeFolder {
public:
    RuntimeFolder() { ::setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1); }
    ~RuntimeFolder() { ::unsetenv("XDG_RUNTIME_DIR"); }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    TempDir m_dir;
};
const RuntimeFolder runtime_folder_of_the_tests;

// What a forked holder does with the requests of later starts.
enum class HolderMode : std::uint8_t {
    Answer,   // shows a window: answers each request
    Keep,     // takes each request and never answers it (a stuck UI thread)
    Drop,     // takes each request and closes it unanswered (an ending program)
    Deaf,     // never starts answering
};

// A pipe whose read end the test keeps; a byte on it reports something.
struct Pipe {
    zezi::UniqueFd read;
    zezi::UniqueFd write;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
        read = zezi::UniqueFd(fds[0]);
        write = zezi::UniqueFd(fds[1]);
    }
    // The next byte written within a minute, or 0 when none came (an outcome
    // never reported fails instead of hanging the test).
    char next_soon() const
    {
        pollfd entry{read.get(), POLLIN, 0};
        while (::poll(&entry, 1, 60'000) < 0 && errno == EINTR) {
        }
        return (entry.revents & (POLLIN | POLLHUP)) != 0 ? next() : 0;
    }
    // The next byte written, or 0 when the writers are gone.
    char next() const
    {
        char c = 0;
        while (::read(read.get(), &c, 1) < 0 && errno == EINTR) {
        }
        return c;
    }
};

// Answers each request the holder hands on and reports it on `requests` with 'R'.
void answer_and_report(LibraryHolder& holder, Pipe& requests)
{
    holder.serve([&requests](WindowRequest request) {
        request.answer();
        (void)zezi::write_all(requests.write.get(), "R");
    });
}

// Lets go of the claim and checks that exactly one request reached its handler.
void expect_one_request_handed_on(LibraryClaim& claim, Pipe& requests)
{
    claim.holder.reset();
    requests.write = zezi::UniqueFd{};
    EXPECT_EQ(requests.next(), 'R');
    EXPECT_EQ(requests.next(), 0);
}

// A process that claims the library in `folder`, reports 'H' when it holds it
// (anything else when not), then treats requests by `mode` and reports each on
// `requests`: 'R' while its start waits for the answer, 'G' when that has gone
// (it is then not answered); a hold begun without the lock reports 'L' when it
// takes it and 'E' when another process holds it. It runs until it is killed.
// With a runtime folder of its own it is a program of another machine.
class Holder {
public:
    Holder(const std::filesystem::path& folder, HolderMode mode, const TempDir* runtime = nullptr)
    {
        Pipe ready;
        m_pid = ::fork();
        if (m_pid == 0) {
            if (runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
            LibraryClaim claim = claim_library(folder);
            const char state = claim.outcome != ClaimOutcome::Held ? 'F' : claim.holder && claim.holder->listening() ? 'H' : 'N';
            const int report = requests.write.get();
            static std::mutex kept_lock;
            static std::vector<WindowRequest> kept;
            if (claim.holder && mode != HolderMode::Deaf)
                claim.holder->serve([report, mode](WindowRequest request) {
                    const bool waiting = request.waiting();
                    if (mode == HolderMode::Answer && waiting) request.answer();
                    if (mode == HolderMode::Keep) {
                        std::lock_guard guard(kept_lock);
                        kept.push_back(std::move(request));
                    }
                    (void)zezi::write_all(report, waiting ? "R" : "G");
                }, [report](bool taken) { (void)zezi::write_all(report, taken ? "L" : "E"); });
            (void)zezi::write_all(ready.write.get(), std::string_view(&state, 1));
            for (;;) ::pause();
        }
        ready.write = zezi::UniqueFd{};
        requests.write = zezi::UniqueFd{};
        state = ready.next();
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    void kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }
    // Stops the holder and waits until it no longer runs.
    void stop() const
    {
        ::kill(m_pid, SIGSTOP);
        int status = 0;
        ::waitpid(m_pid, &status, WUNTRACED);
    }
    void resume() const { ::kill(m_pid, SIGCONT); }

    Pipe requests;
    char state = 0;

private:
    pid_t m_pid = 0;
};

// Another process's claim of `folder`: its outcome as the exit status
// (0 held, 1 forwarded, 2 unreachable; -1 when it hung and was ended).
int claim_in_child(const std::filesystem::path& folder, ClaimLimits limits = {})
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        const LibraryClaim claim = claim_library(folder, limits);
        ::_exit(static_cast<int>(claim.outcome));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether another process holds the lock file in `folder` (only while this one
// holds no lock on it: closing the file here would let that go).
bool lock_held(const std::filesystem::path& folder)
{
    zezi::UniqueFd fd(::open((folder / kLibraryLockName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

TEST(LibraryClaim, ASecondStartIsForwardedToTheHolderWhichShowsAWindow)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    Holder holder(folder, HolderMode::Answer);
    ASSERT_EQ(holder.state, 'H');

    const LibraryClaim claim = claim_library(folder);
    EXPECT_EQ(claim.outcome, ClaimOutcome::Forwarded) << claim.detail;
    EXPECT_FALSE(claim.holder);
    EXPECT_EQ(holder.requests.next(), 'R');
    // The holder keeps the library, and the socket is its user's alone.
    EXPECT_TRUE(lock_held(folder));
    struct stat info {};
    ASSERT_EQ(::stat((folder / kLibrarySocketName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Every later start gets the same.
    EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
    EXPECT_EQ(holder.requests.next(), 'R');
}

TEST(LibraryClaim, AfterTheHolderIsKilledTheNextStartHoldsTheLibraryAndAnswers)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    {
        Holder holder(folder, HolderMode::Answer);
        ASSERT_EQ(holder.state, 'H');
        holder.kill();
    }
    // The killed holder's socket is left behind; its lock went with it.
    EXPECT_TRUE(std::filesystem::exists(folder / kLibrarySocketName));
    EXPECT_FALSE(lock_held(folder));

    LibraryClaim claim = claim_library(folder, kQuick);
    ASSERT_EQ(claim.outcome, ClaimOutcome::Held) << claim.detail;
    ASSERT_TRUE(claim.holder);
    ASSERT_TRUE(claim.holder->listening());
    Pipe requests;
    answer_and_report(*claim.holder, requests);
    EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
    EXPECT_EQ(requests.next(), 'R');

    // Letting go removes the socket and frees the library for the next start.
    claim.holder.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / kLibrarySocketName));
    EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Held));
}

TEST(LibraryClaim, AnEndingHolderKeepsTheLibraryButNoLongerAnswers)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    LibraryClaim claim = claim_library(folder);
    ASSERT_EQ(claim.outcome, ClaimOutcome::Held);
    ASSERT_TRUE(claim.holder);
    claim.holder->serve([](WindowRequest request) { request.answer(); });
    EXPECT_EQ(claim_in_child(folder, kQuick), static_cast<int>(ClaimOutcome::Forwarded));

    claim.holder->stop();
    EXPECT_FALSE(claim.holder->listening());
    EXPECT_FALSE(std::filesystem::exists(folder / kLibrarySocketName));
    EXPECT_EQ(claim_in_child(folder, kQuick), static_cast<int>(ClaimOutcome::Unreachable));

    // A start while the holder ends waits for the lock, and then holds the library.
    // It is forked from the holder, as the program's helpers are: it inherits the
    // lock file's descriptor but not the lock, which goes with the holder.
    const pid_t later = ::fork();
    if (later == 0) ::_exit(static_cast<int>(claim_library(folder).outcome));
    std::this_thread::sleep_for(200ms);
    claim.holder.reset();
    int status = 0;
    ::waitpid(later, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ClaimOutcome::Held));
}

struct UnreachableCase {
    const char* name;
    HolderMode mode;
    bool remove_socket;
    bool stopped;
};

TEST(LibraryClaim, AHolderThatCannotBeReachedLeavesTheLaterStartUnreachable)
{
    const UnreachableCase cases[] = {
        {"never answers", HolderMode::Keep, false, false},
        {"closes the request unanswered", HolderMode::Drop, false, false},
        {"does not take requests", HolderMode::Deaf, false, false},
        {"is stopped", HolderMode::Answer, false, true},
        {"lost its socket", HolderMode::Answer, true, false},
    };
    for (const UnreachableCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path folder = dir / "store";
        Holder holder(folder, c.mode);
        ASSERT_EQ(holder.state, 'H');
        if (c.remove_socket) std::filesystem::remove(folder / kLibrarySocketName);
        if (c.stopped) holder.stop();

        const LibraryClaim claim = claim_library(folder, kQuick);
        EXPECT_EQ(claim.outcome, ClaimOutcome::Unreachable);
        EXPECT_FALSE(claim.holder);
        EXPECT_FALSE(claim.detail.empty());
        // No second holder: the first one still has the library.
        EXPECT_TRUE(lock_held(folder));
        holder.resume();
    }
}

// A later start gives up on a stopped holder within 5 s of its start, as the
// person must be told by then: also when the stopped holder's queue of
// connections is full, which a waiting connect would never leave.
TEST(LibraryClaim, AStoppedHolderIsGivenUpWithinFiveSecondsOfTheStart)
{
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "its queue full" : "stopped");
        TempDir dir;
        const std::filesystem::path folder = dir / "store";
        Holder holder(folder, HolderMode::Answer);
        ASSERT_EQ(holder.state, 'H');
        holder.stop();
        std::vector<zezi::UniqueFd> queued;
        for (int i = 0; full && i < 64; ++i) {
            zezi::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = (folder / kLibrarySocketName).string();
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
            queued.push_back(std::move(fd));
        }
        if (full) {
            ASSERT_LT(queued.size(), 64u) << "the queue never filled";
        }

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Unreachable));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        holder.resume();
    }
}

// A start that gave up has its request seen as no longer waiting once the holder
// runs again, so no window opens for it; the next start's request waits.
TEST(LibraryClaim, ARequestWhoseStartHasGoneIsNoLongerWaiting)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    Holder holder(folder, HolderMode::Answer);
    ASSERT_EQ(holder.state, 'H');
    holder.stop();
    EXPECT_EQ(claim_in_child(folder, kQuick), static_cast<int>(ClaimOutcome::Unreachable));
    holder.resume();
    EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
    EXPECT_EQ(holder.requests.next(), 'G');
    EXPECT_EQ(holder.requests.next(), 'R');
}

// Sends `bytes` to the holder's socket as a process of the same user would, and
// answers what comes back before the holder closes the connection.
std::string send_raw(const std::filesystem::path& folder, std::string_view bytes)
{
    zezi::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / kLibrarySocketName).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        return {};
    }
    // A holder that refuses the peer may close before the bytes go: no SIGPIPE then.
    (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[64];
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    return answer;
}

TEST(LibraryClaim, OnlyTheOneFixedRequestReachesTheHandler)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    LibraryClaim claim = claim_library(folder);
    ASSERT_EQ(claim.outcome, ClaimOutcome::Held);
    ASSERT_TRUE(claim.holder && claim.holder->listening());
    Pipe requests;
    answer_and_report(*claim.holder, requests);
    // Each is read and dropped without an answer, in turn, on the answering thread.
    for (std::string_view bytes : {std::string_view(""), std::string_view("window"), std::string_view("WINDOW\n"),
                                   std::string_view("open /etc/passwd\n")}) {
        SCOPED_TRACE(std::string(bytes));
        EXPECT_EQ(send_raw(folder, bytes), "");
    }
    EXPECT_EQ(send_raw(folder, "window\n"), "shown\n");
    // Only the last one was handed on.
    expect_one_request_handed_on(claim, requests);
}

TEST(LibraryClaim, AProcessOfAnotherUserIsNotHandedOnEvenWhenItCanConnect)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    LibraryClaim claim = claim_library(folder);
    ASSERT_EQ(claim.outcome, ClaimOutcome::Held);
    ASSERT_TRUE(claim.holder && claim.holder->listening());
    Pipe requests;
    answer_and_report(*claim.holder, requests);
    // Opened up so that another user reaches the socket: only its credentials stop it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod((folder / kLibrarySocketName).c_str(), 0666), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(send_raw(folder, "window\n") == "shown\n" ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
    // The owner's own request still counts, and it is the only one handed on.
    EXPECT_EQ(send_raw(folder, "window\n"), "shown\n");
    expect_one_request_handed_on(claim, requests);
}

TEST(LibraryClaim, AFolderTooLongForASocketAddressIsReachedThroughItsDescriptor)
{
    TempDir dir;
    const std::filesystem::path folder = dir / std::string(120, 'f') / "store";
    ASSERT_GT((folder / kLibrarySocketName).string().size(), sizeof(sockaddr_un{}.sun_path));
    Holder holder(folder, HolderMode::Answer);
    ASSERT_EQ(holder.state, 'H');
    EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
    EXPECT_EQ(holder.requests.next(), 'R');
    EXPECT_TRUE(std::filesystem::exists(folder / kLibrarySocketName));
}

// A folder that cannot be written at the start leaves the program without its
// lock (no lock file can be made there) or, with the lock file there from an
// earlier start, without its socket. It holds the library all the same, takes
// what it lacks once the folder can be written, and a later start is then handed
// to it instead of holding the library a second time.
TEST(LibraryClaim, AFolderThatCannotBeWrittenAtStartIsLockedOnceItCanBe)
{
    for (const bool lock_file_there : {false, true}) {
        SCOPED_TRACE(lock_file_there ? "the lock file there from an earlier start" : "no lock file yet");
        TempDir dir;
        const std::filesystem::path folder = dir / "store";
        std::filesystem::create_directories(folder);
        if (lock_file_there) std::ofstream(folder / kLibraryLockName) << "";
        std::optional<ImmutableFile> immutable(std::in_place, folder);
        if (!immutable->made()) GTEST_SKIP() << "no immutable folders here";

        LibraryClaim claim = claim_library(folder, kQuick);
        ASSERT_EQ(claim.outcome, ClaimOutcome::Held) << claim.detail;
        ASSERT_TRUE(claim.holder);
        EXPECT_EQ(claim.holder->locked(), lock_file_there);
        EXPECT_FALSE(claim.holder->listening());
        Pipe requests;
        answer_and_report(*claim.holder, requests);

        ASSERT_TRUE(immutable->release());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!claim.holder->listening() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(claim.holder->locked());
        ASSERT_TRUE(claim.holder->listening()) << "the socket was never made";
        EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
        expect_one_request_handed_on(claim, requests);
        // Let go, the library is the next start's.
        EXPECT_EQ(claim_in_child(folder, kQuick), static_cast<int>(ClaimOutcome::Held));
    }
}

// Two starts on one machine while the library's folder cannot be written, with
// its lock file there and immutable too (as a read-only mount leaves it) or with
// none yet: the first runs without the lock file's lock, and the second never
// holds the library too, in this process or another: it is told that the holder
// cannot be reached because of the folder. Once the folder can be written, the
// first takes the lock, and later starts are handed to it.
TEST(LibraryClaim, ASecondStartNeverHoldsALibraryTheFirstHasOpenInAFolderThatCannotBeWritten)
{
    for (const bool lock_file_there : {true, false}) {
        SCOPED_TRACE(lock_file_there ? "its lock file there and immutable" : "no lock file yet");
        TempDir dir;
        const std::filesystem::path folder = dir / "store";
        std::filesystem::create_directories(folder);
        std::optional<ImmutableFile> lock_file;
        if (lock_file_there) {
            std::ofstream(folder / kLibraryLockName) << "";
            lock_file.emplace(folder / kLibraryLockName);
        }
        std::optional<ImmutableFile> immutable(std::in_place, folder);
        if (!immutable->made() || (lock_file && !lock_file->made())) GTEST_SKIP() << "no immutable folders here";
        Holder first(folder, HolderMode::Answer);
        ASSERT_EQ(first.state, 'N');

        const LibraryClaim second = claim_library(folder, kQuick);
        EXPECT_EQ(second.outcome, ClaimOutcome::Unreachable);
        EXPECT_FALSE(second.holder);
        EXPECT_TRUE(second.folder_unwritable) << second.detail;
        EXPECT_EQ(claim_in_child(folder, kQuick), static_cast<int>(ClaimOutcome::Unreachable));

        ASSERT_TRUE(immutable->release());
        if (lock_file) {
            ASSERT_TRUE(lock_file->release());
        }
        EXPECT_EQ(first.requests.next_soon(), 'L');
        EXPECT_TRUE(lock_held(folder));
        EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
        EXPECT_EQ(first.requests.next(), 'R');
    }
}

// Two starts on two machines while the folder cannot be written and no lock
// file is there yet: both run without the lock. Once the folder can be written,
// the first to take the lock is the library's only writer: the other is told
// that another process holds it, and it never takes the lock nor answers later
// starts, which are handed to the holder. Whichever of the two wins, in either order.
TEST(LibraryClaim, OfTwoMachinesStartingInAFolderThatCannotBeWrittenOnlyOneTakesTheLock)
{
    TempDir dir;
    TempDir other_machine;
    const std::filesystem::path folder = dir / "store";
    std::filesystem::create_directories(folder);
    std::optional<ImmutableFile> immutable(std::in_place, folder);
    if (!immutable->made()) GTEST_SKIP() << "no immutable folders here";
    Holder first(folder, HolderMode::Answer, &other_machine);
    ASSERT_EQ(first.state, 'N');
    LibraryClaim second = claim_library(folder, kQuick);
    ASSERT_EQ(second.outcome, ClaimOutcome::Held) << second.detail;
    ASSERT_TRUE(second.holder);
    EXPECT_FALSE(second.holder->locked());
    Pipe told;
    second.holder->serve([](WindowRequest request) { request.answer(); },
                         [&told](bool taken) { (void)zezi::write_all(told.write.get(), taken ? "L" : "E"); });

    ASSERT_TRUE(immutable->release());
    const char first_told = first.requests.next_soon();
    const char second_told = told.next_soon();
    EXPECT_EQ(std::string({first_told, second_told}) == "LE" || std::string({first_told, second_told}) == "EL", true)
        << "the first was told " << first_told << ", the second " << second_told;
    EXPECT_EQ(second.holder->locked(), second_told == 'L');
    EXPECT_EQ(second.holder->held_elsewhere(), second_told == 'E');
    if (second_told == 'E') {
        EXPECT_TRUE(lock_held(folder));
        EXPECT_FALSE(second.holder->listening());
        EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
        EXPECT_EQ(first.requests.next(), 'R');
        // Its holder gone, the library is not taken by the one told otherwise.
        first.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * LibraryHolder::kRetryMs));
        EXPECT_FALSE(second.holder->locked());
        EXPECT_FALSE(lock_held(folder));
    } else {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!second.holder->listening() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(second.holder->listening());
        EXPECT_EQ(claim_in_child(folder), static_cast<int>(ClaimOutcome::Forwarded));
    }
}

// A holder whose folder cannot be written has its lock (the lock file was there
// from an earlier start) but no socket: a later start cannot reach it, and says
// that the folder is why, not that the holder does not answer.
TEST(LibraryClaim, AHolderInAFolderThatCannotBeWrittenIsUnreachableBecauseOfTheFolder)
{
    TempDir dir;
    const std::filesystem::path folder = dir / "store";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / kLibraryLockName) << "";
    std::optional<ImmutableFile> immutable(std::in_place, folder);
    if (!immutable->made()) GTEST_SKIP() << "no immutable folders here";
    Holder holder(folder, HolderMode::Answer);
    ASSERT_EQ(holder.state, 'N');
    const LibraryClaim unwritable = claim_library(folder, kQuick);
    EXPECT_EQ(unwritable.outcome, ClaimOutcome::Unreachable);
    EXPECT_TRUE(unwritable.folder_unwritable) << unwritable.detail;
    // A holder that is there and does not answer is told as before.
    ASSERT_TRUE(immutable->release());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(folder / kLibrarySocketName) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    holder.stop();
    const LibraryClaim silent = claim_library(folder, kQuick);
    EXPECT_EQ(silent.outcome, ClaimOutcome::Unreachable);
    EXPECT_FALSE(silent.folder_unwritable) << silent.detail;
    holder.resume();
}

TEST(LibraryClaim, AFolderOfAnotherKindIsUsedWithoutALock)
{
    TempDir dir;
    // A file where the folder should be: nothing can be locked, and the start goes on.
    std::ofstream(dir / "store") << "not a folder";
    const LibraryClaim claim = claim_library(dir / "store", kQuick);
    EXPECT_EQ(claim.outcome, ClaimOutcome::Held);
    EXPECT_FALSE(claim.holder);
}

// The start's hold of a library whose folder cannot be written: a change made
// while it has no lock waits. Once the folder can be written the start takes the
// lock and writes what waits; when a program of another machine took the lock
// first, that one is the writer, and this one stays read-only, says so and writes nothing.
TEST(LibraryStart, AStartWithoutTheLockWritesOnceItTakesItAndNeverWhenAnotherDid)
{
    for (const bool other_first : {false, true}) {
        SCOPED_TRACE(other_first ? "another program took the lock first" : "the lock taken here");
        TempHome home;
        const std::string url = "https://a.example/feed";
        zezi::testing::on_fresh_thread([&] {
            zezi::testing::ManualLoop loop;
            open_store();
            with_store([&](zp::ModelContainer& c) {
                const std::int64_t feed = ensure_feed(c, url, "A", std::nullopt);
                vozidero_feed::ArticleDraft one;
                one.guid = "1";
                one.title = "One";
                insert_new_articles(c, feed, url, std::vector{one});
                flush_pending(c);
            });
        });
        const std::filesystem::path folder = store_folder();
        std::optional<ImmutableFile> immutable(std::in_place, folder);
        if (!immutable->made()) GTEST_SKIP() << "no immutable folders here";
        std::optional<Holder> other;
        TempDir other_machine;
        if (other_first) {
            other.emplace(folder, HolderMode::Answer, &other_machine);
            ASSERT_EQ(other->state, 'N');
        }
        LibraryClaim claim = claim_library(folder, kQuick);
        ASSERT_EQ(claim.outcome, ClaimOutcome::Held) << claim.detail;
        ASSERT_TRUE(claim.holder);
        ASSERT_FALSE(claim.holder->locked());
        const auto stars_in_file = [&] {
            auto reader = zp::sqlite_open(zp::SqliteOptions{.location = home.database()});
            std::int64_t n = -1;
            EXPECT_TRUE(reader && (*reader)->query("SELECT count(*) FROM articles WHERE is_starred = 1", {},
                                                   [&](const zp::SqlRow& row) { n = *row.get(0).as_int(); }));
            return n;
        };
        zezi::testing::on_fresh_thread([&] {
            zezi::testing::ManualLoop loop;
            library_writes_at_start(*claim.holder);
            open_store();
            ASSERT_TRUE(model_store_handle());
            with_store([&](zp::ModelContainer& c) { update_starred(c, article_key(url, "1"), true); });
            duro_vereveza::drain_turn();
            EXPECT_EQ(unsaved_change_count(), 1u);  // the file cannot be read meanwhile either
            if (other_first) {
                ASSERT_TRUE(immutable->release());
                ASSERT_EQ(other->requests.next_soon(), 'L');
            }
            serve_library(*claim.holder, [](WindowRequest request) { request.answer(); });
            if (!other_first) {
                ASSERT_TRUE(immutable->release());
            }
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (library_writes() == LibraryWrites::UntilLocked && std::chrono::steady_clock::now() < deadline) {
                loop.run_until_idle();
                loop.wait_for_pending(1, 100ms);
            }
            loop.run_until_idle();
            EXPECT_EQ(library_writes(), other_first ? LibraryWrites::HeldElsewhere : LibraryWrites::Allowed);
            EXPECT_EQ(claim.holder->locked(), !other_first);
            EXPECT_EQ(stars_in_file(), other_first ? 0 : 1);
            EXPECT_EQ(unsaved_change_count(), other_first ? 1u : 0u);
            const std::vector<Notice> shown = notices_signal().get_untracked();
            const bool told = std::any_of(shown.begin(), shown.end(), [](const Notice& n) {
                return n.topic == NoticeTopic::Store && n.detail_id == "notice_unsaved_held_elsewhere";
            });
            EXPECT_EQ(told, other_first);
            library_writes_set(LibraryWrites::Allowed);
        });
    }
}

}  // namespace
}  // namespace vozidero::test
