#pragma once
// The queue of bulk edits (scope markings, retention prunes, unsubscribes and
// imports) and of the undo and redo asked for behind them, run by one task a
// batch per loop turn, oldest first.

#include <exception>
#include <span>
#include <vector>

#include "vozidero_core/store.hpp"

namespace vozidero {

// Queues the edit after those asked for before and starts the task when idle.
void queue_bulk_edit(BulkEdit edit);
// Queues the removal of the feed with its articles, a batch per loop task; with
// nothing before it, its first batch is written now.
void queue_unsubscribe(std::int64_t feed);
// Queues the import of the feeds, a batch per loop task; with nothing before it,
// its first batch is written now. With the store not open, nothing is queued and
// `done` gets zeros. `done` runs in a posted task once the last batch is written,
// and then the import fetches what `fetch` says.
void queue_import(std::vector<ImportedFeed> feeds, ImportDone done, ImportFetch fetch);
// Writes a batch of an import's feeds, each with the folder it goes in: the
// counts of those it created (whose keys it appends to `created`) and of those
// the library held already.
[[nodiscard]] ImportCounts write_import_batch(zezi_persistence::ModelContainer& c,
                                              std::span<const ImportedFeed> feeds,
                                              std::vector<std::int64_t>& created);
// Says the import's counts in the status text and posts `done` with them, then
// the fetch of `fetch` (the feeds it created) with that text beside its progress.
void report_import(ImportCounts counts, ImportDone done, std::vector<std::int64_t> fetch = {});
// Whether an edit waits in the queue or a replay is under way: what is asked for
// now waits its turn behind them.
[[nodiscard]] bool bulk_work_under_way();
// The person's commands in the queue (a prune is the program's): asked for, and
// not yet written whole.
[[nodiscard]] std::uint64_t queued_command_count();
// An undo or redo that failed part way (its entry is dropped): logged, and the
// status says so.
void report_replay_failure(std::exception_ptr failure);

}  // namespace vozidero
