#pragma once
// The library state shared by all windows: the sidebar's lists, the refresh
// progress, the counters, the status text and the feeds being unsubscribed, each
// a signal created once under the root owner. Actions write them; views read them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"

namespace vozidero {

struct FeedRow {
    std::int64_t key = 0;
    std::string title;
    std::string feed_url;
    std::optional<std::string> site_url;
    std::optional<std::int64_t> folder;
    std::uint64_t unread = 0;
    bool has_error = false;
    bool operator==(const FeedRow&) const = default;
};

struct FolderRow {
    std::int64_t key = 0;
    std::string name;
    bool operator==(const FolderRow&) const = default;
};

struct TagRow {
    std::int64_t key = 0;
    std::string name;
    std::uint64_t count = 0;
    bool operator==(const TagRow&) const = default;
};

// Feeds done and feeds in all; present while a refresh runs.
struct RefreshProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // The status of the import (or of the redo of one) whose feeds the refresh
    // fetches, which its progress line says too; empty for a refresh asked for.
    std::string import_text = {};
    bool operator==(const RefreshProgress&) const = default;
};

struct LibraryState {
    duro_vereveza::Signal<std::vector<FeedRow>> feed_list;
    duro_vereveza::Signal<std::vector<FolderRow>> folder_list;
    duro_vereveza::Signal<std::vector<TagRow>> tag_list;
    duro_vereveza::Signal<std::optional<RefreshProgress>> refresh_progress;
    duro_vereveza::Signal<std::uint64_t> unread_count;
    duro_vereveza::Signal<std::uint64_t> starred_count;
    duro_vereveza::Signal<std::uint64_t> today_count;
    duro_vereveza::Signal<std::string> status;
    // The feeds whose unsubscribe is asked for and not yet written to its end:
    // the feed list and the readers leave them out from the press on, while their
    // articles are removed behind.
    duro_vereveza::Signal<std::vector<std::int64_t>> leaving;
};

// A count as the window's counts write it, in the current locale ("2,000").
[[nodiscard]] std::string count_text(std::uint64_t count);

// The nine signals with their initial values, under the current owner.
[[nodiscard]] LibraryState library_state_new();
// The process's one library state: found from the root owner, else created and
// provided there.
[[nodiscard]] LibraryState library_state_get();

}  // namespace vozidero
