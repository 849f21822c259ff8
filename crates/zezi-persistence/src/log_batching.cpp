#include "log_batching.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace zezi_persistence::detail {

namespace {

// SQLite's own file layer writes at most 128 KiB - 1 bytes per call (it masks the
// length), so buffered bytes go to it in parts below that.
constexpr std::size_t kWritePart = 0x1f000;
// Larger transactions are written out in parts of this size. The write calls are
// parts of kWritePart whatever it is, so a bigger buffer saves none of them and
// only stays resident: the buffer keeps its capacity from one commit to the next.
constexpr std::size_t kMaxBuffered = 2 * kWritePart;
// A log frame's header: page number, then the database size in pages, which is
// not 0 only in a commit's last frame.
constexpr int kFrameHeader = 24;

enum class Kind { Log, Other };

// A log's frames not yet handed to the file: bytes starting at `offset`.
struct Pending {
    std::vector<char> bytes;
    sqlite3_int64 offset = 0;
    // The last write was the header of a commit frame: its page ends the commit.
    bool commit_page_next = false;
};

struct File {
    sqlite3_file base;  // our methods; must come first
    sqlite3_file* real = nullptr;
    Kind kind = Kind::Other;
    Pending pending;  // Log
    std::string shared_memory;  // a main database's "-shm" file
    std::string database;       // a main database opened for writing: its own file
};

constexpr std::size_t kRealOffset = (sizeof(File) + 15) & ~std::size_t{15};

File* self(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* real(sqlite3_file* file) { return self(file)->real; }
const sqlite3_io_methods* real_methods(sqlite3_file* file) { return real(file)->pMethods; }

int write_out(File& log)
{
    Pending& p = log.pending;
    int rc = SQLITE_OK;
    for (std::size_t at = 0; at < p.bytes.size() && rc == SQLITE_OK; at += kWritePart) {
        const std::size_t n = std::min(kWritePart, p.bytes.size() - at);
        rc = real_methods(&log.base)->xWrite(log.real, p.bytes.data() + at, static_cast<int>(n),
                                              p.offset + static_cast<sqlite3_int64>(at));
    }
    p.bytes.clear();
    return rc;
}

bool is_commit_header(const void* data, int amount)
{
    if (amount != kFrameHeader) return false;
    const auto* b = static_cast<const unsigned char*>(data);
    return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// ---- Methods shared by every kind ---------------------------------------------------

int x_close(sqlite3_file* file)
{
    File* f = self(file);
    const int rc = f->kind == Kind::Log ? write_out(*f) : SQLITE_OK;
    const int closed = real_methods(file)->xClose(f->real);
    f->~File();
    return rc != SQLITE_OK ? rc : closed;
}

// The log's buffered frames go out first for everything that looks at the file.
int flush_first(sqlite3_file* file)
{
    File* f = self(file);
    return f->kind == Kind::Log ? write_out(*f) : SQLITE_OK;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    if (int rc = flush_first(file); rc != SQLITE_OK) return rc;
    return real_methods(file)->xRead(real(file), out, amount, offset);
}

// Appends to the log are gathered until the page of a commit frame, which ends the
// commit: all of it is written before that write returns, so SQLite reports a
// failure as its own and publishes the commit only when it is in the file.
int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    File* f = self(file);
    if (f->kind != Kind::Log || amount <= 0) return real_methods(file)->xWrite(f->real, data, amount, offset);
    Pending& p = f->pending;
    const auto end = p.offset + static_cast<sqlite3_int64>(p.bytes.size());
    // A page of this transaction written again while still buffered.
    if (!p.bytes.empty() && offset >= p.offset && offset + amount <= end) {
        std::memcpy(p.bytes.data() + (offset - p.offset), data, static_cast<std::size_t>(amount));
        return SQLITE_OK;
    }
    const bool commit_header = is_commit_header(data, amount);
    if (p.bytes.empty() || offset != end) {
        if (int rc = write_out(*f); rc != SQLITE_OK) return rc;
        // A transaction's first frame header, or a header written again with new
        // checksums, goes straight to the file.
        if (amount == kFrameHeader) {
            p.commit_page_next = commit_header;
            return real_methods(file)->xWrite(f->real, data, amount, offset);
        }
        p.offset = offset;
    }
    const auto* bytes = static_cast<const char*>(data);
    p.bytes.insert(p.bytes.end(), bytes, bytes + amount);
    if (p.commit_page_next && amount != kFrameHeader) {
        p.commit_page_next = false;
        return write_out(*f);
    }
    p.commit_page_next = commit_header;
    return p.bytes.size() >= kMaxBuffered ? write_out(*f) : SQLITE_OK;
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (int rc = flush_first(file); rc != SQLITE_OK) return rc;
    return real_methods(file)->xTruncate(real(file), size);
}

int x_sync(sqlite3_file* file, int flags)
{
    if (int rc = flush_first(file); rc != SQLITE_OK) return rc;
    return real_methods(file)->xSync(real(file), flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size)
{
    if (int rc = flush_first(file); rc != SQLITE_OK) return rc;
    return real_methods(file)->xFileSize(real(file), size);
}

// SQLite maps the shared-memory file and writes the mapping under an exclusive lock
// of it. A write to a mapped page of a file that can no longer be written (made
// immutable, its file system remounted read-only) is not refused but kills the
// program (SIGBUS), so such a file is looked at before every exclusive lock; the
// test opens no descriptor, whose closing would drop this process's locks.
bool shared_memory_unwritable(const File& f)
{
    return !f.shared_memory.empty() && ::access(f.shared_memory.c_str(), W_OK) != 0 && errno != ENOENT;
}

// A database file that can no longer be written takes no more commits either:
// its log would take them but could never be copied into it, and would grow
// with every commit until the file can be written again.
bool database_unwritable(const File& f)
{
    return !f.database.empty() && ::access(f.database.c_str(), W_OK) != 0 && errno != ENOENT;
}

// A connection that closes last checkpoints and writes the mapping under the
// database's exclusive lock alone: refused, it leaves the log for the next open.
int x_lock(sqlite3_file* file, int level)
{
    if (level == SQLITE_LOCK_EXCLUSIVE && shared_memory_unwritable(*self(file))) return SQLITE_BUSY;
    return real_methods(file)->xLock(real(file), level);
}
int x_unlock(sqlite3_file* file, int level) { return real_methods(file)->xUnlock(real(file), level); }
int x_check_reserved(sqlite3_file* file, int* out) { return real_methods(file)->xCheckReservedLock(real(file), out); }

int x_file_control(sqlite3_file* file, int op, void* arg)
{
    if (int rc = flush_first(file); rc != SQLITE_OK) return rc;
    return real_methods(file)->xFileControl(real(file), op, arg);
}

int x_sector_size(sqlite3_file* file) { return real_methods(file)->xSectorSize(real(file)); }
int x_device(sqlite3_file* file) { return real_methods(file)->xDeviceCharacteristics(real(file)); }

int x_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    const sqlite3_io_methods* m = real_methods(file);
    if (m->iVersion < 2 || m->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
    return m->xShmMap(real(file), page, size, extend, out);
}

// The log's write lock (slot 0) refused tells the writer the library cannot be
// written; another slot refused is a busy one, which a reader passes by (it reads
// under an older mark) and a checkpoint leaves for later.
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags)
{
    const sqlite3_io_methods* m = real_methods(file);
    if ((flags & SQLITE_SHM_LOCK) != 0 && (flags & SQLITE_SHM_EXCLUSIVE) != 0) {
        if (shared_memory_unwritable(*self(file))) return offset == 0 ? SQLITE_READONLY : SQLITE_BUSY;
        if (offset == 0 && database_unwritable(*self(file))) return SQLITE_READONLY;
    }
    return m->iVersion < 2 || m->xShmLock == nullptr ? SQLITE_IOERR_SHMLOCK : m->xShmLock(real(file), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file)
{
    const sqlite3_io_methods* m = real_methods(file);
    if (m->iVersion >= 2 && m->xShmBarrier != nullptr) m->xShmBarrier(real(file));
}

int x_shm_unmap(sqlite3_file* file, int delete_flag)
{
    const sqlite3_io_methods* m = real_methods(file);
    return m->iVersion < 2 || m->xShmUnmap == nullptr ? SQLITE_OK : m->xShmUnmap(real(file), delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    const sqlite3_io_methods* m = real_methods(file);
    if (m->iVersion < 3 || m->xFetch == nullptr) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return m->xFetch(real(file), offset, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    const sqlite3_io_methods* m = real_methods(file);
    return m->iVersion < 3 || m->xUnfetch == nullptr ? SQLITE_OK : m->xUnfetch(real(file), offset, page);
}

const sqlite3_io_methods kMethods = {
    3,          x_close,       x_read,       x_write,          x_truncate,  x_sync,
    x_file_size, x_lock,       x_unlock,     x_check_reserved, x_file_control,
    x_sector_size, x_device,   x_shm_map,    x_shm_lock,       x_shm_barrier,
    x_shm_unmap, x_fetch,      x_unfetch,
};

// ---- The file system ----------------------------------------------------------------

sqlite3_vfs* base_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    sqlite3_vfs* base = base_vfs(vfs);
    File* f = new (file) File{};
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    std::memset(f->real, 0, static_cast<std::size_t>(base->szOsFile));
    const int rc = base->xOpen(base, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
        f->~File();
        file->pMethods = nullptr;
        return rc;
    }
    if ((flags & SQLITE_OPEN_WAL) != 0) f->kind = Kind::Log;
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
        f->shared_memory = std::string(name) + "-shm";
        // Opened as asked, or read-only when the file could not be written then.
        if (((out_flags != nullptr ? *out_flags : flags) & SQLITE_OPEN_READWRITE) != 0) f->database = name;
    }
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir)
{
    return base_vfs(vfs)->xDelete(base_vfs(vfs), name, sync_dir);
}
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return base_vfs(vfs)->xAccess(base_vfs(vfs), name, flags, out);
}
int v_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return base_vfs(vfs)->xFullPathname(base_vfs(vfs), name, n, out);
}
void* v_dl_open(sqlite3_vfs* vfs, const char* name) { return base_vfs(vfs)->xDlOpen(base_vfs(vfs), name); }
void v_dl_error(sqlite3_vfs* vfs, int n, char* out) { base_vfs(vfs)->xDlError(base_vfs(vfs), n, out); }
void (*v_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return base_vfs(vfs)->xDlSym(base_vfs(vfs), handle, symbol);
}
void v_dl_close(sqlite3_vfs* vfs, void* handle) { base_vfs(vfs)->xDlClose(base_vfs(vfs), handle); }
int v_randomness(sqlite3_vfs* vfs, int n, char* out) { return base_vfs(vfs)->xRandomness(base_vfs(vfs), n, out); }
int v_sleep(sqlite3_vfs* vfs, int micros) { return base_vfs(vfs)->xSleep(base_vfs(vfs), micros); }
int v_current_time(sqlite3_vfs* vfs, double* out) { return base_vfs(vfs)->xCurrentTime(base_vfs(vfs), out); }
int v_last_error(sqlite3_vfs* vfs, int n, char* out)
{
    return base_vfs(vfs)->xGetLastError(base_vfs(vfs), n, out);
}
int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    sqlite3_vfs* base = base_vfs(vfs);
    if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) return base->xCurrentTimeInt64(base, out);
    double now = 0;
    const int rc = base->xCurrentTime(base, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

sqlite3_vfs* make_vfs()
{
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr) return nullptr;
    auto* vfs = new sqlite3_vfs{};
    vfs->iVersion = 2;
    vfs->szOsFile = static_cast<int>(kRealOffset) + base->szOsFile;
    vfs->mxPathname = base->mxPathname;
    vfs->zName = "zezi-log-batching";
    vfs->pAppData = base;
    vfs->xOpen = v_open;
    vfs->xDelete = v_delete;
    vfs->xAccess = v_access;
    vfs->xFullPathname = v_full_pathname;
    vfs->xDlOpen = v_dl_open;
    vfs->xDlError = v_dl_error;
    vfs->xDlSym = v_dl_sym;
    vfs->xDlClose = v_dl_close;
    vfs->xRandomness = v_randomness;
    vfs->xSleep = v_sleep;
    vfs->xCurrentTime = v_current_time;
    vfs->xGetLastError = v_last_error;
    vfs->xCurrentTimeInt64 = v_current_time_int64;
    if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
        delete vfs;
        return nullptr;
    }
    return vfs;
}

}  // namespace

const char* log_batching_vfs_name()
{
    static sqlite3_vfs* vfs = make_vfs();
    return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace zezi_persistence::detail
