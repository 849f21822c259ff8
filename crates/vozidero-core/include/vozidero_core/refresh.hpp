#pragma once
// Fetching subscribed feeds into the store. A refresh of all feeds fetches them
// strictly one after another; while one runs (the library's refresh progress is
// present) another refresh asked for is ignored. They run on the UI thread as tasks
// of its executor; responses arrive from the HTTP client's threads, and a fetched
// document is read (repaired, parsed and converted into drafts) on a worker thread
// the task awaits, so that no document, however big or sloppy, holds the window.
//
// Only "http" and "https" addresses go to the network (also after redirects). An
// "asset:" address reads the program's demo feeds: only paths inside "demo/",
// never with ".." or an absolute path.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vozidero_feed/convert.hpp"
#include "zezi_core/executor.hpp"

namespace zezi_persistence {
class ModelContainer;
}

namespace vozidero {

using FeedOutcome = std::expected<vozidero_feed::ParsedFeed, vozidero_feed::FetchError>;

void refresh_all();
void refresh_feed(std::int64_t key);
// Fetches the listed feeds among `keys` in the library's order, with the refresh
// progress: after the feeds of a refresh of several under way (which they join),
// after a refresh that they cannot join, else at once. `import_text`, when given,
// is the progress's from then on (an import's status, whose feeds these are).
void refresh_feeds(std::vector<std::int64_t> keys, std::string import_text = {});
// From now on, the feeds a redo gives back that were never fetched are fetched
// once it ends (`refresh_feeds`), and an undo or redo that takes back or gives
// back only feeds of imports says so in the status text. Once per thread; the
// store opens it.
void follow_redone_feeds(zezi_persistence::ModelContainer& c);
// The feeds an import created.
void note_imported_feeds(std::span<const std::int64_t> keys);
// The error line of a feed whose articles are written in steps, from the first
// step that stores some to the last step: an exit or a kill between them leaves it
// in the file, and the rest are stored by the feed's next refresh, which clears it
// with its last step. A fetch that fails meanwhile says so before it (its failure,
// " — ", this text): the line keeps saying it until a fetch completes the feed.
inline constexpr std::string_view kPartlyStoredText = "Only part of this feed was stored; refresh it to get the rest";
// The history entry of an import (its command's serial): its undo and redo say so.
void note_import_entry(std::uint64_t serial);
// The clock that a refresh and a new subscription's first fetch read to keep the
// writes of each loop task within their time, and a refresh of all feeds to tell
// how long its results were held: the steady clock, or the one set here (none
// sets the steady clock back). UI thread only.
void set_refresh_clock(std::function<std::chrono::steady_clock::time_point()> clock);
// The first fetch of a new subscription; leaves the refresh progress alone.
zezi::Async<void> subscribe_fetch_task(std::string url, std::int64_t key);

// One feed's fetch, conversion and store write (its articles a few hundred per
// loop task); true when a document was obtained and parsed (whether or not the
// store could take it).
zezi::Async<bool> fetch_and_store(std::int64_t key, std::string url);
// HTTP GET, status check, and the document read into drafts with their display
// titles (on a worker thread).
zezi::Async<FeedOutcome> fetch_feed(std::string url);

// The relative asset paths tried for the rest of an "asset:" address; none for a
// path outside "demo/" or one that could leave it.
[[nodiscard]] std::vector<std::string> demo_asset_paths(std::string_view path, std::string_view locale);
// The bytes of an asset file from the first asset root that holds it.
[[nodiscard]] std::optional<std::string> read_asset_bytes(std::string_view relative);

inline constexpr std::string_view kFeedAccept =
    "application/atom+xml, application/rss+xml, application/xml;q=0.9, */*;q=0.8";
inline constexpr std::string_view kUserAgent = "Vozidero/0.1.2 (+https://vozidero.org)";

}  // namespace vozidero
