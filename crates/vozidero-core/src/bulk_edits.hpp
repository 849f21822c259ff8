#pragma once
// The queue of bulk edits (scope markings and retention prunes) and of the undo
// and redo asked for behind them, run by one task a batch per loop turn, oldest
// first.

#include <exception>

#include "vozidero_core/store.hpp"

namespace vozidero {

// Queues the edit after those asked for before and starts the task when idle.
void queue_bulk_edit(BulkEdit edit);
// Queues the removal of the feed with its articles, a batch per loop task; with
// nothing before it, its first batch is written now.
void queue_unsubscribe(std::int64_t feed);
// Whether an edit waits in the queue or a replay is under way: what is asked for
// now waits its turn behind them.
[[nodiscard]] bool bulk_work_under_way();
// An undo or redo that failed part way (its entry is dropped): logged, and the
// status says so.
void report_replay_failure(std::exception_ptr failure);

}  // namespace vozidero
