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

// The value stored under exactly `key`, or none (also when there is no file).
[[nodiscard]] std::optional<std::string> prefs_get(std::string_view key);

// Stores `value` under `key`. True when the file was written and put in place. A
// store file that exists but cannot be read or is not UTF-8 is never replaced: the
// call answers false and leaves it as it is.
bool prefs_set(std::string_view key, std::string_view value);

// ---- The steps, for tests ----

using PrefsMap = std::map<std::string, std::string>;

// Base folder: APPDATA when set and not empty; else USERPROFILE\AppData\Roaming; else
// XDG_CONFIG_HOME (absolute); else HOME/.config; none when none of them is set.
[[nodiscard]] std::optional<std::filesystem::path> prefs_path();

// The file could not be read or decoded (it exists: a missing file is an empty map).
struct PrefsUnreadable {
    std::string reason;
};

[[nodiscard]] std::expected<PrefsMap, PrefsUnreadable> prefs_load();
[[nodiscard]] bool prefs_save(const PrefsMap& map);
// Parses the file's text (lines of escaped key=value).
[[nodiscard]] PrefsMap prefs_parse(std::string_view text);

[[nodiscard]] std::string prefs_escape(std::string_view text);
[[nodiscard]] std::string prefs_unescape(std::string_view text);

}  // namespace zezi_prefs
