#pragma once
// Memory a long work leaves behind. A scope's marking, a prune, or the stepwise
// undo or redo of one loads thousands of article rows, fills SQLite's page cache
// and frees a heap's worth of records and statements; none of it is needed once
// the work has ended, and nothing would give it back before the next long work.

namespace vozidero {

// Writes what is pending, then lets go the article rows nothing uses. Nothing when
// the store is closed.
void release_work_rows();
// Lets go SQLite's unused cache pages. Nothing when the store is closed.
void release_work_cache();
// Once the stepwise replay under way, if any, has ended: the rows, then the cache
// pages, each in a posted task of its own after the step that ended it, and then
// the free heap the C library keeps, trimmed on a thread of its own. The trim
// takes a system call per free stretch of the heap and holds the allocator's
// lock throughout, so a UI allocation the thread's cache cannot serve waits for
// it: 2 to 6 ms after the undo of Mark All as Read over 200,000 articles, whose
// rows are let go first and leave a heap of about 40 MB. For the store's
// after-step.
void release_work_memory_after_replay();
// The free heap the C library keeps, trimmed on a thread of its own (one trim at a
// time; nothing when one runs).
void trim_heap_off_loop();

}  // namespace vozidero
