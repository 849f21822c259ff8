#pragma once
// Row keys of the article store. Every row is stored under a key derived from its
// natural texts (FNV-1a over the kind word and the parts, each followed by 0x1F),
// so creating what exists finds the existing row, across runs and machines.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vozidero {

// Always positive: the top bit is cleared and a zero becomes 1.
[[nodiscard]] std::int64_t stable_key(std::string_view kind, std::initializer_list<std::string_view> parts);

[[nodiscard]] inline std::int64_t feed_key(std::string_view address) { return stable_key("feed", {address}); }
[[nodiscard]] inline std::int64_t folder_key(std::string_view name) { return stable_key("folder", {name}); }
[[nodiscard]] inline std::int64_t tag_key(std::string_view name) { return stable_key("tag", {name}); }
[[nodiscard]] inline std::int64_t article_key(std::string_view feed_address, std::string_view guid)
{
    return stable_key("article", {feed_address, guid});
}

// Seconds since the Unix epoch, now.
[[nodiscard]] std::int64_t now_unix_seconds();
// The first instant of the local day that holds `time`, by the C library's time-zone
// rules; where the day does not begin at 00:00 (a daylight-saving change at
// midnight) it is the day's first existing second.
[[nodiscard]] std::int64_t local_midnight(std::int64_t time);

}  // namespace vozidero
