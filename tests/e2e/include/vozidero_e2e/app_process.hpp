#pragma once
// The program under test as a child process: started with its own user folders, a
// free loopback port and a random token for its control server, its output kept in
// a log file, and ended (with every process it started) when the object goes.
//
//   AppProcess app = AppProcess::launch({.program = ..., .home = dir, .log = ...}).value();
//   ControlClient& client = app.client();     // connected once the server answers
//
// `home` holds HOME, the XDG folders and the temporary folder, so a second launch
// with the same `home` finds what the first one stored. The program runs in a
// process group of its own, so ending it also ends the web view's helper processes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "vozidero_e2e/control_client.hpp"

namespace vozidero_e2e {

struct LaunchOptions {
    std::filesystem::path program;
    std::filesystem::path home;
    std::filesystem::path log;  // standard output and error, appended
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    // Whether `launch` waits for the control server (a start that is expected to
    // end by itself, without a window, has none).
    bool connect = true;
};

// A port on 127.0.0.1 that nothing listens on at the time of the call.
[[nodiscard]] std::expected<std::uint16_t, std::string> free_loopback_port();

// 32 random hexadecimal digits.
std::string random_token();

class AppProcess {
public:
    // Starts the program and connects to its control server (unless the options
    // say not to: the program's process is then answered at once). The server binds after
    // 300 ms and retries binding for 15 s, so the connection is tried every 100 ms
    // for a little longer than that, and given up at once when the program ends.
    [[nodiscard]] static std::expected<std::unique_ptr<AppProcess>, std::string> launch(
        const LaunchOptions& options);

    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    ControlClient& client() { return m_client; }
    // The program's process id (its windows carry it as `_NET_WM_PID`).
    pid_t pid() const { return m_pid; }

    // Whether the program still runs (it is reaped once it has ended).
    bool running();
    // The status the program passed to exit, once it has ended by itself (not
    // when a signal ended it).
    std::optional<int> exit_status() const { return m_exit_status; }
    // Waits up to `limit` for the program to end by itself.
    bool wait_exit(std::chrono::milliseconds limit);
    // Ends the program and its helpers: a termination request, then, when the
    // program has not ended within a few seconds, a kill.
    void stop();

private:
    AppProcess(pid_t pid, std::uint16_t port, std::string token);

    pid_t m_pid;
    bool m_reaped = false;
    std::optional<int> m_exit_status;
    ControlClient m_client;
};

}  // namespace vozidero_e2e
