/*
 * Starts action recording, action logging and the control server as environment variables ask.
 * Recording and logging are set up on the calling thread, and since the recorder's state is per
 * thread, that must be the thread that raises the observed events. The server gets a detached
 * thread, and needs both a port that parses and a non-empty token.
 */
#include "dodi_vedavi_engine/engine.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "dodi_vedavi_engine/recorder.hpp"
#include "dodi_vedavi_engine/server.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base/utf8.hpp"

namespace dodi_vedavi_engine {

namespace {

// The variable as Unicode text; unset or not UTF-8 is none.
std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !zezi::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// A programming-error stop on the server thread ends that thread only.
void server_thread(std::uint16_t port, std::string token) noexcept
{
    try {
        control_server_run(port, std::move(token));
    } catch (const std::exception& failure) {
        ZEZI_ERROR("dodi_vedavi", "dodi-vedavi: the control server stopped: {}", failure.what());
    }
}

}  // namespace

void automation_start()
{
    const char* record = std::getenv("ZEZI_RECORD");
    if (record && *record) recorder_start(std::filesystem::path(record));
    if (env_text("ZEZI_LOG_ACTIONS") == "1") {
        // The borrow ends with this statement, before the observers that read the state are
        // installed.
        recorder_state().borrow_mut()->log_actions = true;
        install_recorder_observers();
    }
    const std::optional<std::string> port_text = env_text("DODIVEDAVI_PORT");
    std::optional<std::string> token = env_text("DODIVEDAVI_TOKEN");
    if (!port_text || !token) return;
    const std::optional<std::uint16_t> port = parse_port(*port_text);
    if (!port) return;
    if (token->empty()) {
        ZEZI_WARN("dodi_vedavi", "dodi-vedavi: DODIVEDAVI_TOKEN is empty — the control server is not started");
        return;
    }
    try {
        // Nothing joins this thread: it runs until the server stops or the process ends. Port and
        // token are handed over by value, so it keeps no reference to this function's locals.
        std::thread(server_thread, *port, std::move(*token)).detach();
    } catch (const std::system_error&) {
        zezi::panic("failed to spawn thread");
    }
}

}  // namespace dodi_vedavi_engine
