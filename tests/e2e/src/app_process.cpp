/*
 * Starts the program under test as a child in a process group of its own and ends that group when
 * the owning object goes. A launch makes the home folders, picks a port and a token, hands both to
 * the child through its environment and, when asked to, connects the control client with the same
 * pair. The later calls turn on one fact, whether the child has been reaped: `running` finds that
 * out without blocking, and both waiting and stopping go through it. After a reap the child is not
 * waited for again.
 */
#include "vozidero_e2e/app_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vozidero_e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The control server binds after 300 ms and keeps trying for 15 s; a little more
// covers a slow start of the process itself.
constexpr std::chrono::milliseconds connect_limit{17000};
// How often `wait_exit` looks again; a wait can overrun its limit by about this much.
constexpr std::chrono::milliseconds exit_poll{50};
// How long `stop` leaves the program to end by itself after SIGTERM before it sends SIGKILL.
constexpr std::chrono::milliseconds term_grace{5000};

// The program's environment: this process's, minus anything that would lead it to
// the tester's own folders, plus the fresh folders under `home`.
std::vector<std::string> child_environment(const LaunchOptions& options, std::uint16_t port,
                                           const std::string& token)
{
    // Keyed by name so that each variable reaches the child once and a later assignment replaces
    // an inherited one.
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (const char* name : {"APPDATA", "USERPROFILE", "ZEZI_RECORD", "ZEZI_LOG_ACTIONS", "ZEZI_DEEPLINK",
                             "ZEZI_AUTODRIVE", "DBUS_SESSION_BUS_ADDRESS"})
        vars.erase(name);
    const auto home = options.home;
    vars["HOME"] = home.string();
    vars["XDG_CONFIG_HOME"] = (home / ".config").string();
    vars["XDG_DATA_HOME"] = (home / ".local" / "share").string();
    vars["XDG_CACHE_HOME"] = (home / ".cache").string();
    vars["XDG_STATE_HOME"] = (home / ".local" / "state").string();
    vars["XDG_RUNTIME_DIR"] = (home / "run").string();
    vars["TMPDIR"] = (home / "tmp").string();
    vars["TZ"] = "UTC";
    vars["LANG"] = "C.UTF-8";
    vars["DODIVEDAVI_PORT"] = std::to_string(port);
    vars["DODIVEDAVI_TOKEN"] = token;
    // Applied last, so a scenario can replace any value above and bring back an erased name. The
    // port and the token are also held by the client, which does not see a change made here.
    for (const auto& [name, value] : options.environment) vars[name] = value;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, and `getsockname` reads back which one.
// The program has to bind the number itself, so the socket here serves only to find it and does
// not reserve it.
std::expected<std::uint16_t, std::string> free_loopback_port()
{
    zezi::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(std::string("bind: ") + std::strerror(errno));
    socklen_t size = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return std::unexpected(std::string("getsockname: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

// Gives 32 hexadecimal digits of 4 bits each, 128 bits in all. The remainder favours no digit,
// since 16 divides the range of an unsigned int evenly.
std::string random_token()
{
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int i = 0; i < 32; ++i) token.push_back(digits[source() % 16]);
    return token;
}

std::expected<std::unique_ptr<AppProcess>, std::string> AppProcess::launch(const LaunchOptions& options)
{
    std::error_code error;
    for (const char* sub : {".config", ".local/share", ".local/state", ".cache", "tmp"})
        std::filesystem::create_directories(options.home / sub, error);
    // The runtime folder must be private to its owner.
    std::filesystem::create_directories(options.home / "run", error);
    // `replace` sets exactly mode 0700, whatever the umask or an earlier run left on the folder.
    std::filesystem::permissions(options.home / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    if (options.log.has_parent_path()) std::filesystem::create_directories(options.log.parent_path(), error);

    auto port = free_loopback_port();
    if (!port) return std::unexpected(port.error());
    const std::string token = random_token();

    // Everything the child needs is prepared before the fork: after it only
    // async-signal-safe calls are made.
    const std::string program = options.program.string();
    // `envp` points into these strings, so the vector must stay alive and unchanged until the
    // fork.
    const std::vector<std::string> environment = child_environment(options, *port, token);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Appending keeps what earlier launches wrote to the same log. Close-on-exec drops this
    // descriptor in the program, while the copies made by `dup2` stay open as its output and error
    // streams.
    zezi::UniqueFd log(::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log.valid()) return std::unexpected("cannot open " + options.log.string() + ": " + std::strerror(errno));

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        // A test program that is killed (its time ran out) takes the program with it:
        // its windows would stay on the display for the tests after it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after the `prctl` call. If it died
        // before, the child already has another parent, and it leaves here instead of running on
        // alone.
        if (::getppid() != parent) ::_exit(1);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::dup2(log.get(), STDOUT_FILENO);
        ::dup2(log.get(), STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Also from this side, so that a stop right after the fork reaches the group.
    ::setpgid(pid, pid);

    // From here on the object owns the child: a failed connection below returns early, and the
    // destructor then stops the program.
    std::unique_ptr<AppProcess> app(new AppProcess(pid, *port, token));
    if (!options.connect) return app;
    // Asking `running` between tries ends the wait as soon as the program exits, not after the
    // full 17 seconds.
    auto connected = app->m_client.connect_within(connect_limit, [&] { return app->running(); });
    if (!connected) return std::unexpected(connected.error() + " (see " + options.log.string() + ")");
    return app;
}

AppProcess::AppProcess(pid_t pid, std::uint16_t port, std::string token)
    : m_pid(pid), m_client(port, std::move(token))
{
}

AppProcess::~AppProcess() { stop(); }

// The exit status is stored only for a normal exit; a death by signal leaves it as it was. ECHILD
// means there is no such child left to wait for, which counts as ended too.
bool AppProcess::running()
{
    if (m_reaped) return false;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid && WIFEXITED(status)) m_exit_status = WEXITSTATUS(status);
    if (done == m_pid || (done < 0 && errno == ECHILD)) m_reaped = true;
    return !m_reaped;
}

// Looks at least once, so a limit of zero tells whether the program has already ended.
bool AppProcess::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(exit_poll);
    }
    return true;
}

void AppProcess::stop()
{
    m_client.disconnect();
    if (running()) {
        ::kill(-m_pid, SIGTERM);
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows it does return,
        // and the flag keeps `running` from waiting for this pid again.
        if (!wait_exit(term_grace)) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_reaped = true;
        }
    }
    // Helpers the program left behind belong to its group.
    ::kill(-m_pid, SIGKILL);
}

}  // namespace vozidero_e2e
