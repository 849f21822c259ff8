#include "zezi_part_prefs/file.hpp"

#include "zezi_base/fd.hpp"
#include "zezi_base/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zezi_prefs {

namespace {

// Held for the whole of each call, from before the file is read until after it is
// written, so two writes of one process never interleave. A failure while holding it
// leaves nothing half done in memory, so there is nothing to poison.
std::mutex prefs_lock;

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

using zezi::is_valid_utf8;

using Fd = zezi::UniqueFd;
using zezi::write_all;

std::string error_text(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Writes the map through a temporary file and a rename; why not, on failure.
std::expected<void, PrefsNotSaved> save_map(const PrefsMap& map)
{
    const auto path = prefs_path();
    if (!path) return std::unexpected(PrefsNotSaved{"no folder for preferences: HOME is not set"});
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);

    std::string text;
    for (const auto& [key, value] : map) {
        text += prefs_escape(key);
        text += '=';
        text += prefs_escape(value);
        text += '\n';
    }

    std::filesystem::path temp = *path;
    temp += ".tmp";
    auto failed = [] { return std::unexpected(PrefsNotSaved{std::strerror(errno)}); };
    {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return failed();
        // Flushed before the rename, so that a crash leaves the old file or the new
        // one, never an empty one.
        const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
        if (!fd.close() || !written) {
            auto error = failed();
            ::unlink(temp.c_str());
            return error;
        }
    }
    if (::rename(temp.c_str(), path->c_str()) != 0) {
        auto error = failed();
        ::unlink(temp.c_str());
        return error;
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> prefs_path()
{
    std::filesystem::path base;
    if (auto appdata = env("APPDATA")) {
        base = *appdata;
    } else if (auto profile = env("USERPROFILE")) {
        base = std::filesystem::path(*profile) / "AppData" / "Roaming";
    } else if (auto config = env("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
        base = *config;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "zezi" / "zezi-part-prefs.store";
}

std::string prefs_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '=':
                out += "\\e";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string prefs_unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) break;  // a backslash at the very end is dropped
        switch (text[i]) {
            case 'e':
                out.push_back('=');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                out.push_back(text[i]);  // backslash itself, or any other character
        }
    }
    return out;
}

PrefsMap prefs_parse(std::string_view text)
{
    PrefsMap map;
    while (!text.empty()) {
        std::string_view line;
        if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
            line = text.substr(0, lf);
            text.remove_prefix(lf + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        } else {
            line = text;  // a last line without a line feed keeps a final carriage return
            text = {};
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        map.insert_or_assign(prefs_unescape(line.substr(0, eq)), prefs_unescape(line.substr(eq + 1)));
    }
    return map;
}

std::expected<PrefsMap, PrefsUnreadable> prefs_load()
{
    const auto path = prefs_path();
    if (!path) return PrefsMap{};
    Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // No file, or a file in the place of a folder on its path: there is none.
        if (errno == ENOENT || errno == ENOTDIR) return PrefsMap{};
        return std::unexpected(PrefsUnreadable{error_text("open")});
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(PrefsUnreadable{error_text("read")});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) return std::unexpected(PrefsUnreadable{"not UTF-8"});
    if (text.find('\0') != std::string::npos) return std::unexpected(PrefsUnreadable{"holds a NUL byte"});
    return prefs_parse(text);
}

bool prefs_save(const PrefsMap& map) { return save_map(map).has_value(); }

std::expected<std::optional<std::string>, PrefsUnreadable> prefs_read(std::string_view key)
{
    std::lock_guard guard(prefs_lock);
    auto map = prefs_load();
    if (!map) return std::unexpected(std::move(map.error()));
    const auto it = map->find(std::string(key));
    if (it == map->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

std::optional<std::string> prefs_get(std::string_view key) { return prefs_read(key).value_or(std::nullopt); }

std::expected<void, PrefsNotSaved> prefs_write(std::string_view key, std::string_view value)
{
    std::lock_guard guard(prefs_lock);
    auto map = prefs_load();
    // Never replace a file that could not be read.
    if (!map) return std::unexpected(PrefsNotSaved{"the file cannot be read: " + map.error().reason});
    map->insert_or_assign(std::string(key), std::string(value));
    return save_map(*map);
}

bool prefs_set(std::string_view key, std::string_view value) { return prefs_write(key, value).has_value(); }

}  // namespace zezi_prefs
