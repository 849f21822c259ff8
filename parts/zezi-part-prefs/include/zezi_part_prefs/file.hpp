#pragma once
// String preferences kept in one text file, "zezi/zezi-part-prefs.store" under the
// user's application-data folder: one escaped key=value line per entry, in key order.
// Every call reads the whole file; every write rewrites it through a temporary file
// and a rename. One process-wide lock serialises the calls. Any thread may call.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zezi_prefs {

// The file could not be read or decoded (it exists: a missing file is an empty map).
// A file that is not UTF-8 or holds a NUL byte is binary, not a preferences file.
struct PrefsUnreadable {
    std::string reason;
};

// A value was not stored: why, in the system's words ("Permission denied").
struct PrefsNotSaved {
    std::string reason;
};

// The value stored under exactly `key`, or none (also when there is no file).
[[nodiscard]] std::optional<std::string> prefs_get(std::string_view key);
// As `prefs_get`, telling a file that cannot be read from one without the key: a
// caller that must not act on a guess asks this.
[[nodiscard]] std::expected<std::optional<std::string>, PrefsUnreadable> prefs_read(std::string_view key);

// Stores `value` under `key`. True when the file was written and put in place. A
// store file that exists but cannot be read or is not UTF-8 is never replaced: the
// call answers false and leaves it as it is.
bool prefs_set(std::string_view key, std::string_view value);
// As `prefs_set`, saying why the value was not stored.
[[nodiscard]] std::expected<void, PrefsNotSaved> prefs_write(std::string_view key, std::string_view value);

// ---- The steps, for tests ----

using PrefsMap = std::map<std::string, std::string>;

// Base folder: APPDATA when set and not empty; else USERPROFILE\AppData\Roaming; else
// XDG_CONFIG_HOME (absolute); else HOME/.config; none when none of them is set.
[[nodiscard]] std::optional<std::filesystem::path> prefs_path();

[[nodiscard]] std::expected<PrefsMap, PrefsUnreadable> prefs_load();
[[nodiscard]] bool prefs_save(const PrefsMap& map);
// Parses the file's text (lines of escaped key=value).
[[nodiscard]] PrefsMap prefs_parse(std::string_view text);

[[nodiscard]] std::string prefs_escape(std::string_view text);
[[nodiscard]] std::string prefs_unescape(std::string_view text);

}  // namespace zezi_prefs
