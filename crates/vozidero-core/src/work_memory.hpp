#pragma once
// Memory a long work leaves behind. A scope's marking, a prune, or the stepwise
// undo or redo of one loads thousands of article rows, fills SQLite's page cache
// and frees a heap's worth of records and statements; none of it is needed once
// the work has ended, and nothing would give it back before the next long work.

namespace vozidero {

// Writes what is pending, then lets go the article rows nothing uses, SQLite's
// unused cache pages and the free heap the C library keeps. Nothing when the store
// is closed (the heap is still trimmed).
void release_work_memory();

// Calls `release_work_memory` once the stepwise replay under way, if any, has
// ended: in a posted task, after the step that ran it. For the store's after-step.
void release_work_memory_after_replay();

}  // namespace vozidero
