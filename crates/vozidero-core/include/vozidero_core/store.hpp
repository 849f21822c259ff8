#pragma once
// The article store: one SQLite file under the user's home folder, opened once
// while the root view is built, and the one shared `NewsStore` handle through
// which every action reaches it. Everything here runs on the UI thread.
//
//   open_store();                        // status text on failure
//   with_store([](ModelContainer& c) { ensure_folder(c, "News"); });

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vozidero_core/library_claim.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/store_notices.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/live_query.hpp"

namespace vozidero {

inline constexpr std::uint64_t kUndoDepth = 200;

// The origin of what the program writes on its own, without a person's command
// (the results of a refresh and of a new subscription's first fetch, the prunes):
// written to the database as the person's changes are, but never an undo entry,
// so that the history holds the person's actions only.
inline constexpr std::string_view kProgramOrigin = "program";

// A feed of an imported subscription list: its address, its title, and the name
// of the folder it goes in.
struct ImportedFeed {
    std::string address;
    std::string title;
    std::optional<std::string> folder;
};

// One command of the bulk-edit queue. An edit is written in batches: a Mark All
// as Read (or Mark Feed as Read, or the unread marking), a retention prune, an
// unsubscribe or an import. A marking chooses its articles a batch at a time, the
// first when its turn comes (when it is asked for, with nothing before it), so
// that it acts on the store as the commands asked for before leave it; a prune
// chooses all of them then, and so does an unsubscribe: the feed's articles, then
// the feed. An import's feeds are known when it is asked for; each batch checks
// its own against the store as it finds it. An undo or a redo asked for behind
// other commands waits in the queue for its turn too. The rows chosen (none while
// an edit waits for its turn), and how many of them are written.
struct BulkEdit {
    enum class Kind : std::uint8_t { MarkRead, MarkUnread, Prune, Undo, Redo, Unsubscribe, Import };
    std::vector<std::int64_t> keys;
    std::size_t done = 0;
    Kind kind = Kind::MarkRead;
    // A prune's: articles published and first seen before this time are old.
    std::int64_t cut = 0;
    // A marking's: articles whose read mark the person changed since it was asked
    // for, and articles stored since (by the person or a refresh); its batches
    // leave them as they are.
    std::unordered_set<std::int64_t> changed;
    // A marking's: how it chooses its next batch once `keys` are written.
    std::optional<ScopeMarking> marking;
    // Its first batch is written (a marking's long edit of the model store is open).
    bool begun = false;
    // The model store's serial reserved when it was asked for (0 with no store): a
    // marking's or an unsubscribe's undo entry takes its place in the history by
    // it, an undo takes back the newest entry older than it, and a redo redoes
    // what was redoable then.
    std::uint64_t serial = 0;
    // An unsubscribe's: the feed it removes.
    std::int64_t feed = 0;
    // An import's: its feeds in the document's order (`keys` holds their keys),
    // what its batches written so far found (and the feeds they created), what
    // runs once it is written and what it fetches then.
    std::vector<ImportedFeed> imports;
    ImportCounts counts;
    std::vector<std::int64_t> created;
    ImportDone imported;
    ImportFetch fetch = ImportFetch::Nothing;
};

struct NewsStore {
    // Absent until `open_store` succeeds; actions borrow it shared, the open exclusive.
    zezi::BorrowCell<zezi_persistence::ContainerRef> container;
    std::shared_ptr<zezi_model::ModelStore> model_store;
    // The live counts of unread and of starred articles, set once by `open_store`.
    std::optional<zezi_persistence::LiveQuery> unread_total;
    std::optional<zezi_persistence::LiveQuery> starred_total;
    // The unread articles of every feed, one live count grouped by feed that the
    // sidebar's feed rows read, set once by `install_library_effects`.
    std::optional<zezi_persistence::LiveQuery> unread_by_feed;
    // The per-tag article counts of the sidebar rows, created on first use and
    // kept for the life of the process.
    zezi::BorrowCell<std::unordered_map<std::int64_t, zezi_persistence::LiveQuery>> tag_count_cache;
    // Bulk edits, undos and redos, oldest first, run one batch per loop turn by
    // one task while `bulk_task` is set.
    zezi::BorrowCell<std::deque<BulkEdit>> bulk_edits;
    bool bulk_task = false;
    // The front prune waits for a flush to store the user's writes; a listener of
    // the container's flushes (there once `flush_watch` is set) then goes on.
    bool waiting_for_writes = false;
    bool flush_watch = false;
    // A batch is being written: its own marks are not the user's.
    bool writing_batch = false;
    // The change observer that notes the user's marks for the markings waiting.
    std::optional<std::uint64_t> mark_observer;
    // The rows the last prune batch removed, while their removal may wait to be
    // written: the program's own work, which the next start does again, not a
    // change of the person's that the program's end would lose.
    std::unordered_set<zezi_persistence::RowAddress, zezi_persistence::RowAddressHash> pruned;
    // The text of the new articles waiting to be written since the last flush,
    // in bytes: what weighs in a flush's worth beside its rows.
    std::size_t pending_article_text = 0;
};

// The open container, or none (a new shared handle).
[[nodiscard]] zezi_persistence::ContainerRef store_container();

// The process's one `NewsStore`: found from the root owner, else created empty and
// provided there.
[[nodiscard]] std::shared_ptr<NewsStore> news_store_get();
// The model store, or none before the store is open.
[[nodiscard]] std::shared_ptr<zezi_model::ModelStore> model_store_handle();

// Runs `f` with the open container (borrowed shared for the call) and answers
// true; answers false and runs nothing when the store is not open.
template <class F>
bool with_store(F&& f)
{
    auto store = news_store_get();
    auto slot = store->container.borrow();
    if (!*slot) return false;
    std::forward<F>(f)(**slot);
    return true;
}

// The folder that holds the database: `HOME` (even when empty), else the temporary
// folder, joined with ".marrowby-vellis".
[[nodiscard]] std::filesystem::path store_folder();
// The library file in it: "vellis2.sqlite3".
[[nodiscard]] std::filesystem::path store_path();

// The changes that wait to be written because writing them failed: what the
// program's end would lose now (none while writes succeed or the store is closed),
// counted as the person knows them, as refused writes are (`count_refused`): each
// subscription, article (with its body), folder and tag changed once, and each of
// the person's commands still queued as one change. A prune's removals are left
// out: the prune runs again at the next start.
[[nodiscard]] RefusedCounts unsaved_changes();
// Their number.
[[nodiscard]] std::uint64_t unsaved_change_count();
// Tries the writes that wait now, whatever the pacing of retries: the file may
// have become writable since the last try.
void write_waiting_changes_now();

// Whether this program writes the library. One that started without the
// library's lock (its folder could not be written) writes nothing until it takes
// the lock: its changes wait, as when the file cannot be written. Once another
// program holds the lock, that one is the library's writer and this one stays
// read-only, its notice saying so; what was changed here is lost at its end, as
// the close question tells.
enum class LibraryWrites : std::uint8_t { Allowed, UntilLocked, HeldElsewhere };
// Sets it (before the store is open too: the open follows it). Allowed again
// writes what waits at once.
void library_writes_set(LibraryWrites writes);
[[nodiscard]] LibraryWrites library_writes();
// What a start that holds the library may write: nothing while its hold has no
// lock, until it takes it (`serve_library`).
void library_writes_at_start(const LibraryHolder& holder);
// Answers later starts through `on_request`, and a hold that began without the
// lock sets, on the UI thread, whether the library may be written once it is
// told what became of the lock: taken here, or by another program, which is then
// the writer (this one stays read-only, with its notice).
void serve_library(LibraryHolder& holder, WindowRequestHandler on_request);

// Writes every batch of the bulk edits still waiting, and the undos and redos
// behind them, now (a prune that waits for the user's writes stays, and lets the
// commands behind it go first).
void finish_bulk_edits();
// Replays the rest of an undo or redo still being replayed in steps, now. A step
// that fails ends the replay and is reported as a failed undo (logged, status
// text); it never reaches the caller.
void finish_replay();

// Creates the path's missing folders (failures ignored) and opens the container
// with the store settings and the five models in schema order.
[[nodiscard]] zezi_persistence::PersistResult<zezi_persistence::ContainerRef> open_news_database(
    const std::filesystem::path& path);

// Opens the database, deletes the older format's files, fills the `NewsStore` and
// creates the model store, and keeps the window's store notice in step with it.
// On failure the store notice and the status text say why and the store stays
// closed, so every later action's store step does nothing.
void open_store();

}  // namespace vozidero
