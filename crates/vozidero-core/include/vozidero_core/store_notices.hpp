#pragma once
// What the main window tells the person about the library file: that changes are
// not being saved and why, that it could not be opened and why, that it is
// damaged, and which changes it refused for good. The store's failures are
// driver texts; these functions turn them into the notices of
// `vozidero_core/notices.hpp` (message ids of the application's catalogue with
// the file's path). UI thread only.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vozidero_core/notices.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero {

// Why the library failed, in the terms the person can act on.
enum class StoreFault : std::uint8_t { ReadOnly, Full, Damaged, Locked, Other };
// From the text of a store failure (SQLite's own messages).
[[nodiscard]] StoreFault store_fault_of(std::string_view error_text);

// The title of the notice that writes fail: the library is there, its changes wait.
inline constexpr std::string_view kUnsavedNoticeTitle = "notice_unsaved_title";

// "Your changes are not being saved", with the fault's reason and the path.
[[nodiscard]] Notice unsaved_notice(std::string_view error_text, const std::filesystem::path& path);
// "Your changes are not being saved": another program holds the library now,
// and only that one writes it.
[[nodiscard]] Notice held_elsewhere_notice(const std::filesystem::path& path);
// "The library file is damaged": some of it cannot be read.
[[nodiscard]] Notice damaged_notice(const std::filesystem::path& path);
// "The library could not be opened", with the reason and the path; the reason is
// looked for at the path first (a folder in its place), then in the error.
[[nodiscard]] Notice open_failed_notice(const zezi_persistence::PersistError& error,
                                        const std::filesystem::path& path);
// Refused writes as the person knows them: subscriptions, articles, folders and
// tags refused whole (new ones, removals), the stars and read marks of articles
// (a change of that field alone), anything else as a change. A row refused with
// the row it refers to (an article with its feed, a body with its article) counts
// with that row; a body refused alone counts as its article.
struct RefusedCounts {
    std::uint64_t subscriptions = 0;
    std::uint64_t articles = 0;
    std::uint64_t folders = 0;
    std::uint64_t tags = 0;
    std::uint64_t stars = 0;
    std::uint64_t read_marks = 0;
    std::uint64_t other = 0;
    RefusedCounts& operator+=(const RefusedCounts& more);
    bool operator==(const RefusedCounts&) const = default;
};
[[nodiscard]] RefusedCounts count_refused(std::span<const zezi_persistence::RefusedWrite> refused);
// Why writes were refused, each cause once: a row they belong to is gone, another
// row holds their unique value, and the driver's texts of the other causes (a
// trigger's, a CHECK's), without the statement, in the order met.
struct RefusalCauses {
    bool missing_parent = false;
    bool taken = false;
    std::vector<std::string> other;
    RefusalCauses& operator+=(const RefusalCauses& more);
    bool operator==(const RefusalCauses&) const = default;
};
[[nodiscard]] RefusalCauses refusal_causes(std::span<const zezi_persistence::RefusedWrite> refused);
// How counts are told: the kind ("subscriptions", "articles", "folders", "tags",
// "stars", "read_marks") when all are of one, else "changes", and how many there
// are in all.
struct ToldCounts {
    std::string what;
    std::uint64_t count = 0;
    bool operator==(const ToldCounts&) const = default;
};
[[nodiscard]] ToldCounts told_counts(const RefusedCounts& counts);
// "A subscription could not be kept", "The star of 2 articles could not be kept",
// or, for things of several kinds, "3 changes could not be kept"; with every
// cause, one sentence each.
[[nodiscard]] Notice refused_notice(const RefusedCounts& counts, const RefusalCauses& causes);

// Every message id these notices use.
[[nodiscard]] std::span<const std::string_view> store_notice_ids();

// Keeps the store's notice in step with the container: its failures (written to
// its error signal) show the unsaved or damaged notice, a successful write takes
// the unsaved one away (damage stays: a damaged file does not mend itself), and
// refused writes show the refused notice, which counts each row's refusal once
// and goes when the person's later changes leave nothing of them refused.
// Retries of failed writes are paced, and woken when their wait is over. Under
// the root owner, once the store is open.
void watch_store_state(const zezi_persistence::ContainerRef& container, const std::filesystem::path& path);

}  // namespace vozidero
