#pragma once
// A file layer under SQLite that hands each commit's log frames to the file in a
// few large writes instead of two writes per page.
//
// SQLite writes a frame header and then the page for every page a commit changes,
// each a system call of its own: a few hundred calls per commit of a feed's
// articles. This layer gathers a transaction's appends to the log in memory and
// writes them when the page of the commit frame arrives, before that write
// returns: SQLite reports a failed write as before, and publishes a commit to other
// connections only once it is in the file. Frames written ahead of a commit (pages
// spilled from the cache) go out before the log is read, synced, sized, truncated
// or closed; a crash can lose only frames of a commit still under way, as before.
// The database file and everything else pass through unchanged, but for one
// guard: an exclusive lock is refused while the shared-memory file cannot be
// written, since writing its mapping then would kill the program.

struct sqlite3_vfs;

namespace zezi_persistence::detail {

// The registered name of the layer over SQLite's default file system, or null
// when it could not be registered (callers then open with the default).
[[nodiscard]] const char* log_batching_vfs_name();

}  // namespace zezi_persistence::detail
