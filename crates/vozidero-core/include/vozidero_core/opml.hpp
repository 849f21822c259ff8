#pragma once
// Subscription lists in and out: export writes the library's folders and feeds as
// an OPML document; import creates the folders and feeds of a document.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vozidero {

// The document, or the writer's error text (never an empty document in its place).
[[nodiscard]] std::expected<std::string, std::string> export_opml();

struct ImportCounts {
    std::uint64_t imported = 0;
    std::uint64_t already_subscribed = 0;
    bool operator==(const ImportCounts&) const = default;
};

// Gets the counts once the import is written, in a loop task after the one that
// wrote its last batch: the library's feed list then holds the new feeds.
using ImportDone = std::move_only_function<void(ImportCounts)>;

// What an import fetches once its feeds are written: nothing, or the feeds it
// created (`refresh_feeds`: joining a refresh under way), with its status text
// beside the refresh's progress.
enum class ImportFetch : std::uint8_t { Nothing, NewFeeds };

// Reads the document and queues its import behind the bulk edits asked for
// before: its feeds, with the folders they go in, are written a batch per loop
// task as one undo entry; with nothing before it, the first batch is written now.
// The status text says the counts once the last batch is written, and `done`
// gets them after, then the feeds it created are fetched as `fetch` says. The
// display text of a document that cannot be read is returned instead (nothing is
// created then, `done` never runs). With the store not open nothing is queued and
// both counts are 0.
[[nodiscard]] std::expected<void, std::string> import_opml(std::string_view text, ImportDone done = {},
                                                           ImportFetch fetch = ImportFetch::Nothing);

}  // namespace vozidero
