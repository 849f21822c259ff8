#include "zezi_persistence/driver.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "fts_match.hpp"
#include "log_batching.hpp"
#include "text.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base/try.hpp"

namespace zezi_persistence {

namespace {

constexpr std::string_view kExecuteReturnedResults = "Execute returned results - did you mean to call query?";
constexpr std::string_view kMultipleStatements = "Multiple statements provided";

// SQLite's message for a result code: the connection's last message when it belongs
// to that code, else the code's generic text.
std::string driver_text(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

// The text of a failed prepare; syntax errors and unknown names say where they are.
std::string prepare_error_text(sqlite3* db, int rc, std::string_view sql) {
    if (rc == SQLITE_ERROR) {
        int offset = sqlite3_error_offset(db);
        if (offset >= 0) {
            const char* message = sqlite3_errmsg(db);
            return fmt::format("{} in {} at offset {}", message != nullptr && *message ? message : "error", sql,
                               offset);
        }
    }
    return driver_text(db, rc);
}

std::string framed(std::string_view text, std::string_view sql) { return fmt::format("{} in `{}`", text, sql); }

std::unexpected<PersistError> driver_error(std::string message, int code = 0) {
    return std::unexpected(PersistError{std::move(message), PersistErrorKind::Driver, code});
}

struct SqliteStmtDeleter {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// A prepared SQLite statement, finalized with its owner.
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtDeleter>;

// Prepares the first statement of `sql`; any further statement in the text is an
// error. An empty text (white space and comments) gives a null statement.
PersistResult<SqliteStmt> prepare_single(sqlite3* db, std::string_view sql, unsigned flags) {
    if (sql.size() > INT_MAX) return driver_error(sqlite3_errstr(SQLITE_TOOBIG));
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail);
    if (rc != SQLITE_OK) return driver_error(prepare_error_text(db, rc, sql));
    SqliteStmt stmt(raw);
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!rest.empty()) {
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size()), 0, &extra, nullptr);
        SqliteStmt extra_stmt(extra);
        if (rc != SQLITE_OK) return driver_error(prepare_error_text(db, rc, rest));
        if (extra_stmt) return driver_error(std::string(kMultipleStatements));
    }
    return stmt;
}

PersistResult<void> bind_all(sqlite3* db, sqlite3_stmt* stmt, std::span<const SqlValue> params) {
    int count = sqlite3_bind_parameter_count(stmt);
    std::size_t reached = 0;
    for (const auto& value : params) {
        int index = static_cast<int>(reached) + 1;
        if (index > count) {
            reached = static_cast<std::size_t>(count) + 1;
            break;
        }
        reached = static_cast<std::size_t>(index);
        int rc = SQLITE_OK;
        switch (value.type()) {
        case SqlType::Null: rc = sqlite3_bind_null(stmt, index); break;
        case SqlType::Int: rc = sqlite3_bind_int64(stmt, index, *value.as_int()); break;
        case SqlType::Real: rc = sqlite3_bind_double(stmt, index, *value.as_real()); break;
        case SqlType::Text: {
            const auto& t = *value.as_text();
            rc = t.empty() ? sqlite3_bind_text64(stmt, index, "", 0, SQLITE_STATIC, SQLITE_UTF8)
                           : sqlite3_bind_text64(stmt, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case SqlType::Blob: {
            const auto& b = *value.as_blob();
            rc = b.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                           : sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) return driver_error(driver_text(db, rc));
    }
    if (reached != static_cast<std::size_t>(count))
        return driver_error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", reached, count));
    return {};
}

SqlValue read_column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return SqlValue::Int(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: return SqlValue::Real(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
        auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        std::string_view bytes(data != nullptr ? data : "", data != nullptr ? size : 0);
        return SqlValue::Text(text::utf8_valid(bytes) ? std::string(bytes) : text::utf8_lossy(bytes));
    }
    case SQLITE_BLOB: {
        auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        return SqlValue::Blob(data != nullptr ? Bytes(data, data + size) : Bytes());
    }
    default: return SqlValue::Null();
    }
}

// Steps `stmt` through its rows, handing each to `visit`. Resets it at the end; a
// failure while stepping gives the driver text alone.
template <class Visit>
PersistResult<void> step_rows(sqlite3* db, sqlite3_stmt* stmt, Visit&& visit) {
    std::vector<SqlValue> row;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            int columns = sqlite3_column_count(stmt);
            row.clear();
            row.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) row.push_back(read_column(stmt, i));
            visit(SqlRow(row));
            continue;
        }
        if (rc == SQLITE_DONE) {
            sqlite3_reset(stmt);
            return {};
        }
        std::string message = driver_text(db, rc);
        sqlite3_reset(stmt);
        return driver_error(std::move(message), rc);
    }
}

// Runs every statement of `sql` once; failures give the driver text alone.
PersistResult<void> run_batch(sqlite3* db, std::string_view sql) {
    while (!sql.empty()) {
        if (sql.size() > INT_MAX) return driver_error(sqlite3_errstr(SQLITE_TOOBIG));
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
        if (rc != SQLITE_OK) return driver_error(prepare_error_text(db, rc, sql));
        SqliteStmt stmt(raw);
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
        if (!stmt) continue;  // only white space or comments
        rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return driver_error(driver_text(db, rc), rc);
    }
    return {};
}

// SQL function zezi_fold(x): full Unicode lower case of a TEXT argument, else NULL.
void zezi_fold_function(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept {
    try {
        if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
            sqlite3_result_null(context);
            return;
        }
        auto data = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
        std::string folded = text::fold(std::string_view(data != nullptr ? data : "", data != nullptr ? size : 0));
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        std::string message = zezi::describe_current_exception();
        sqlite3_result_error(context, message.c_str(), -1);
    }
}

int trace_callback(unsigned type, void* context, void* statement, void* unexpanded) noexcept {
    if (type != SQLITE_TRACE_STMT) return 0;
    try {
        auto& callback = *static_cast<std::function<void(std::string_view)>*>(context);
        if (char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
            std::string_view sql(expanded);
            bool valid = text::utf8_valid(sql);
            struct Free {
                char* p;
                ~Free() { sqlite3_free(p); }
            } release{expanded};
            if (valid) callback(sql);
        } else if (unexpanded != nullptr) {
            std::string_view sql(static_cast<const char*>(unexpanded));
            if (text::utf8_valid(sql)) callback(sql);
        }
    } catch (...) {
        ZEZI_ERROR("zezi_persistence::driver", "trace callback failed: {}", zezi::describe_current_exception());
    }
    return 0;
}

}  // namespace

// Named, not file-local: `Connection` holds them, and a file-local type in a
// member would give the class a linkage of its own in a unity batch.
namespace detail {
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

// What opening a file's connection takes, kept to open it again.
struct OpenSettings {
    std::string name;
    bool in_memory = false;
    std::uint32_t busy_timeout_ms = 5000;
    std::uint8_t journal_mode = 0;
    bool foreign_keys = false;
    std::uint32_t background_checkpoint_pages = 0;
    std::vector<std::string> pragmas;
    std::shared_ptr<std::function<void(sqlite3*)>> on_open;
    std::function<void(std::string_view)>* trace = nullptr;  // the driver owns it
};
}  // namespace detail
using detail::Database;

namespace {

// A file path as SQLite must see it to open exactly that file: never as a "file:"
// URI (URI names are enabled in the linked SQLite) nor as the ":memory:" name.
PersistResult<std::string> file_name_for_sqlite(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos || !text::utf8_valid(native))
        return driver_error(fmt::format("database path cannot be passed to SQLite: {}", text::utf8_lossy(native)));
    bool relative = native.empty() || native.front() != '/';
    bool looks_special = !native.empty() && (native.front() == ':' || (native.size() >= 5 && strncasecmp(native.c_str(), "file:", 5) == 0));
    if (relative && looks_special) return "./" + native;
    return native;
}

}  // namespace

// ---- Background checkpoints ------------------------------------------------------

namespace detail {

// Copies the write-ahead log into the database on a thread of its own, over a
// connection of its own, whenever the committing connection's log hook asks. A
// passive checkpoint never waits for a lock and never blocks the writer: frames a
// reader still needs stay in the log for the next round. Checkpoints change no
// content, so the committing connection's data_version stays as it is.
class WalCheckpointer {
public:
    // The checkpointer of the database file `name`, or none when its connection
    // cannot be opened (the caller then keeps SQLite's own checkpoints).
    static std::unique_ptr<WalCheckpointer> start(const std::string& name, std::uint32_t pages) {
        constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        sqlite3* raw = nullptr;
        // Through the file layer, whose guard keeps it from writing a shared-memory
        // file that can no longer be written.
        int rc = sqlite3_open_v2(name.c_str(), &raw, flags, log_batching_vfs_name());
        Database db(raw);
        // A first read opens the log, which a checkpoint needs on this connection.
        if (rc == SQLITE_OK) rc = run_batch(db.get(), "PRAGMA schema_version;") ? SQLITE_OK : SQLITE_ERROR;
        if (rc != SQLITE_OK) {
            ZEZI_WARN("zezi_persistence::driver", "no background checkpoints for {}: {}", name,
                      db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
            return nullptr;
        }
        return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(db), pages));
    }

    ~WalCheckpointer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // The log hook of the committing connection: `pages` are in the log after a commit.
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages) noexcept {
        auto& checkpointer = *static_cast<WalCheckpointer*>(self);
        if (pages < 0 || static_cast<std::uint64_t>(pages) < checkpointer.m_pages) return SQLITE_OK;
        if (static_cast<std::uint64_t>(pages) >= checkpointer.m_pages * 16ULL) {
            // The thread falls behind (or a reader holds the log): bound the log here.
            (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            return SQLITE_OK;
        }
        {
            std::lock_guard lock(checkpointer.m_mutex);
            checkpointer.m_requested = true;
        }
        checkpointer.m_wake.notify_one();
        return SQLITE_OK;
    }

    std::uint64_t runs() const { return m_runs.load(std::memory_order_acquire); }

private:
    WalCheckpointer(Database db, std::uint32_t pages)
        : m_db(std::move(db)), m_pages(pages), m_thread([this] { run(); }) {}

    void run() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_requested || m_stopping; });
                if (m_stopping) return;
                m_requested = false;
            }
            const int rc = sqlite3_wal_checkpoint_v2(m_db.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY)
                ZEZI_WARN("zezi_persistence::driver", "background checkpoint failed: {}", driver_text(m_db.get(), rc));
            m_runs.fetch_add(1, std::memory_order_release);
        }
    }

    Database m_db;  // used by the thread alone once it runs
    const std::uint64_t m_pages;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_runs{0};
    std::thread m_thread;  // last: starts once everything above is set
};

}  // namespace detail
using detail::WalCheckpointer;

// ---- Connection and statement cache ---------------------------------------------

struct SqliteDriver::Connection {
    struct Entry {
        std::string sql;  // trimmed
        sqlite3_stmt* stmt;
    };

    Database db;
    // How a file's connection was opened, to open it again for writing.
    std::optional<detail::OpenSettings> settings;
    std::vector<Entry> cache;  // least recently used first
    std::uint64_t prepares = 0;
    std::unique_ptr<WalCheckpointer> checkpointer;
    // Triggers asked back on while the flag is still off: they are switched on just
    // before the next statement that can write. Switching expires every prepared
    // statement, and the reads between two runs of trigger-free updates (loads, live
    // queries) fire no trigger, so they keep their prepared programs.
    bool triggers_owed = false;

    explicit Connection(Database database) : db(std::move(database)) { cache.reserve(kStatementCacheCapacity + 1); }
    ~Connection() {
        // The checkpointer's connection closes first, so that closing this one, the
        // last, checkpoints and removes the log as usual.
        if (checkpointer) sqlite3_wal_hook(db.get(), nullptr, nullptr);
        checkpointer.reset();
        for (auto& entry : cache) sqlite3_finalize(entry.stmt);
        cache.clear();
        db.reset();
    }

    // Takes the statement for `trimmed` out of the cache, or prepares it.
    PersistResult<sqlite3_stmt*> take(std::string_view trimmed) {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->sql == trimmed) {
                sqlite3_stmt* stmt = it->stmt;
                cache.erase(it);
                return stmt;
            }
        }
        auto prepared = prepare_single(db.get(), trimmed, SQLITE_PREPARE_PERSISTENT);
        if (!prepared) return std::unexpected(std::move(prepared).error());
        ++prepares;
        return prepared->release();
    }

    // Switches owed triggers on before `stmt` runs, unless it only reads; a null
    // `stmt` stands for statements not known in advance.
    PersistResult<void> settle_triggers(sqlite3_stmt* stmt) {
        if (!triggers_owed || (stmt != nullptr && sqlite3_stmt_readonly(stmt) != 0)) return {};
        int now = 0;
        if (int rc = sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &now); rc != SQLITE_OK)
            return driver_error(driver_text(db.get(), rc));
        triggers_owed = false;
        return {};
    }

    // Puts a statement back as the most recently used one, evicting past capacity.
    void give_back(std::string_view trimmed, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        cache.push_back(Entry{std::string(trimmed), stmt});
        if (cache.size() > kStatementCacheCapacity) {
            sqlite3_finalize(cache.front().stmt);
            cache.erase(cache.begin());
        }
    }
};

namespace {

// A statement taken from the cache; goes back when the operation ends, however it ends.
class TakenStatement {
public:
    TakenStatement(SqliteDriver::Connection& connection, std::string_view trimmed, sqlite3_stmt* stmt)
        : m_connection(connection), m_trimmed(trimmed), m_stmt(stmt) {}
    ~TakenStatement() {
        if (m_stmt != nullptr) m_connection.give_back(m_trimmed, m_stmt);
    }
    TakenStatement(const TakenStatement&) = delete;
    TakenStatement& operator=(const TakenStatement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

private:
    SqliteDriver::Connection& m_connection;
    std::string_view m_trimmed;
    sqlite3_stmt* m_stmt;
};

}  // namespace

SqliteDriver::SqliteDriver(std::unique_ptr<Connection> connection,
                           std::shared_ptr<std::function<void(std::string_view)>> trace)
    : m_trace(std::move(trace)), m_connection(std::move(connection)) {}

SqliteDriver::~SqliteDriver() {
    m_connection.reset();  // statements, then the connection, then the trace hook
    m_trace.reset();
}

PersistResult<std::uint64_t> SqliteDriver::execute(std::string_view sql, std::span<const SqlValue> params) {
    reopen_if_writable();
    sqlite3* db = m_connection->db.get();
    std::string_view trimmed = text::trim(sql);
    auto taken = m_connection->take(trimmed);
    if (!taken) return driver_error(framed(taken.error().message, sql));
    if (*taken == nullptr) return 0;  // nothing to run
    TakenStatement stmt(*m_connection, trimmed, *taken);
    if (auto settled = m_connection->settle_triggers(stmt.get()); !settled)
        return driver_error(framed(settled.error().message, sql));
    if (auto bound = bind_all(db, stmt.get(), params); !bound) return driver_error(framed(bound.error().message, sql));
    const auto total_before = sqlite3_total_changes64(db);
    int rc = sqlite3_step(stmt.get());
    std::string step_text = rc == SQLITE_ROW || rc == SQLITE_DONE ? std::string() : driver_text(db, rc);
    int reset_rc = sqlite3_reset(stmt.get());
    if (rc == SQLITE_DONE) {
        if (reset_rc != SQLITE_OK) return driver_error(framed(driver_text(db, reset_rc), sql), reset_rc);
        // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE; a
        // statement that changed nothing (a SELECT, DDL) must not report that count.
        if (sqlite3_total_changes64(db) == total_before) return 0;
        return static_cast<std::uint64_t>(sqlite3_changes64(db));
    }
    if (rc == SQLITE_ROW) return driver_error(framed(kExecuteReturnedResults, sql));
    return driver_error(framed(step_text, sql), rc);
}

PersistResult<void> SqliteDriver::query(std::string_view sql, std::span<const SqlValue> params, RowCallback on_row) {
    sqlite3* db = m_connection->db.get();
    std::string_view trimmed = text::trim(sql);
    auto taken = m_connection->take(trimmed);
    if (!taken) return driver_error(framed(taken.error().message, sql));
    if (*taken == nullptr) return {};
    TakenStatement stmt(*m_connection, trimmed, *taken);
    if (auto settled = m_connection->settle_triggers(stmt.get()); !settled)
        return driver_error(framed(settled.error().message, sql));
    if (auto bound = bind_all(db, stmt.get(), params); !bound) return driver_error(framed(bound.error().message, sql));
    return step_rows(db, stmt.get(), [&](const SqlRow& row) { on_row(row); });
}

PersistResult<void> SqliteDriver::begin() {
    if (auto r = execute("BEGIN", {}); !r) return std::unexpected(std::move(r).error());
    return {};
}

PersistResult<void> SqliteDriver::commit() {
    if (auto r = execute("COMMIT", {}); !r) return std::unexpected(std::move(r).error());
    return {};
}

PersistResult<void> SqliteDriver::rollback() {
    if (auto r = execute("ROLLBACK", {}); !r) return std::unexpected(std::move(r).error());
    return {};
}

PersistResult<void> SqliteDriver::execute_batch(std::string_view sql) {
    if (auto settled = m_connection->settle_triggers(nullptr); !settled)
        return driver_error(fmt::format("{} in batch", settled.error().message));
    if (auto r = run_batch(m_connection->db.get(), sql); !r)
        return driver_error(fmt::format("{} in batch", r.error().message), r.error().code);
    return {};
}

PersistResult<void> SqliteDriver::query_named(std::string_view sql, std::span<const SqlValue> params,
                                              NamedRowCallback on_row) {
    sqlite3* db = m_connection->db.get();
    auto prepared = prepare_single(db, text::trim(sql), 0);
    if (!prepared) return driver_error(framed(prepared.error().message, sql));
    SqliteStmt stmt = std::move(*prepared);
    if (!stmt) return {};
    if (auto settled = m_connection->settle_triggers(stmt.get()); !settled)
        return driver_error(framed(settled.error().message, sql));
    std::vector<std::string> names;
    int columns = sqlite3_column_count(stmt.get());
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        names.emplace_back(name != nullptr ? name : "");
    }
    if (auto bound = bind_all(db, stmt.get(), params); !bound) return driver_error(framed(bound.error().message, sql));
    return step_rows(db, stmt.get(), [&](const SqlRow& row) { on_row(names, row); });
}

std::uint64_t SqliteDriver::prepare_count() const { return m_connection->prepares; }
std::size_t SqliteDriver::cached_statements() const { return m_connection->cache.size(); }
std::uint64_t SqliteDriver::background_checkpoints() const {
    return m_connection->checkpointer ? m_connection->checkpointer->runs() : 0;
}
sqlite3* SqliteDriver::handle() const { return m_connection->db.get(); }

bool SqliteDriver::in_transaction() { return sqlite3_get_autocommit(m_connection->db.get()) == 0; }

PersistResult<bool> SqliteDriver::set_triggers_enabled(bool enabled) {
    sqlite3* db = m_connection->db.get();
    // The flag's out value is the setting after the call: -1 reads it unchanged.
    int on = 0, now = 0;
    if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on); rc != SQLITE_OK)
        return driver_error(driver_text(db, rc));
    const bool previous = on != 0 || m_connection->triggers_owed;
    if (enabled) {
        if (on == 0) m_connection->triggers_owed = true;
        return previous;
    }
    m_connection->triggers_owed = false;
    if (on != 0)
        if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &now); rc != SQLITE_OK)
            return driver_error(driver_text(db, rc));
    return previous;
}

// ---- SecretText -------------------------------------------------------------------

SecretText::SecretText(std::string_view text) : m_bytes(text.begin(), text.end()) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::exchange(other.m_bytes, {});
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

std::string_view SecretText::view() const { return std::string_view(m_bytes.data(), m_bytes.size()); }

void SecretText::wipe() {
    if (!m_bytes.empty()) explicit_bzero(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

// ---- Open -------------------------------------------------------------------------

namespace {

// No SQLITE_OPEN_URI: the name is a plain path.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

PersistResult<Database> open_raw(const detail::OpenSettings& settings, const std::string& name, int flags) {
    sqlite3* raw = nullptr;
    // Files go through the layer that writes each commit's log frames at once.
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, settings.in_memory ? nullptr : detail::log_batching_vfs_name());
    Database db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return driver_error(settings.name);
        if ((rc & 0xff) == SQLITE_CANTOPEN)
            return driver_error(fmt::format("{}: {}", sqlite3_errmsg(db.get()), settings.name));
        return driver_error(driver_text(db.get(), rc));
    }
    return db;
}

// Trace, functions, busy timeout, foreign keys, the log when `log` is set, the
// caller's statements and hook.
PersistResult<void> configure(sqlite3* db, const detail::OpenSettings& settings, bool log) {
    if (settings.trace != nullptr) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_callback, settings.trace);

    int rc = sqlite3_create_function_v2(db, "zezi_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        zezi_fold_function, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return driver_error(fmt::format("registering zezi_fold: {}", driver_text(db, rc)));
    rc = detail::register_fts_match(db);
    if (rc != SQLITE_OK) return driver_error(fmt::format("registering zezi_fts_match: {}", driver_text(db, rc)));

    rc = sqlite3_busy_timeout(db, static_cast<int>(settings.busy_timeout_ms));
    if (rc != SQLITE_OK) return driver_error(driver_text(db, rc));

    if (settings.foreign_keys) TRY(run_batch(db, "PRAGMA foreign_keys = ON;"));
    if (log && settings.journal_mode == kJournalModeWal && !settings.in_memory)
        TRY(run_batch(db, "PRAGMA journal_mode = WAL;"));
    for (const std::string& pragma : settings.pragmas) TRY(run_batch(db, pragma));

    if (settings.on_open) (*settings.on_open)(db);
    return {};
}

// Whether an open that failed with `code` failed only because SQLite could not make
// the log and shared-memory files beside the library (a folder that cannot be
// written, a full disk), while the library file alone holds every commit: no log
// with frames lies beside it.
bool readable_alone(const detail::OpenSettings& settings, int code) {
    code &= 0xff;
    if (settings.in_memory || settings.journal_mode != kJournalModeWal) return false;
    if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY && code != SQLITE_IOERR && code != SQLITE_FULL) return false;
    struct stat info {};
    if (::stat(settings.name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    const std::string log = settings.name + "-wal";
    if (::stat(log.c_str(), &info) != 0) return errno == ENOENT;
    return info.st_size == 0;
}

// The "file:" name that opens the path read-only and without locks ("immutable").
std::string immutable_uri(std::string_view name) {
    std::string uri = "file:";
    for (const char ch : name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           std::string_view("/-._~").find(ch) != std::string_view::npos;
        if (plain) uri += ch;
        else uri += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
    }
    return uri + "?immutable=1";
}

// The library file alone, read-only. Sound while no log can be made beside it: then
// no writer can change it either, and the program reopens it for writing (see
// `SqliteDriver::reopen_if_writable`) once it can.
PersistResult<Database> open_file_alone(const detail::OpenSettings& settings) {
    constexpr int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    Database db = TRY(open_raw(settings, immutable_uri(settings.name), flags));
    TRY(configure(db.get(), settings, false));
    TRY(run_batch(db.get(), "PRAGMA schema_version;"));  // reads the file now
    return db;
}

// `db` configured; or, when it failed only because the log cannot be made beside the
// library file, which alone holds every commit, that file alone for reading.
PersistResult<Database> configured_or_alone(Database db, const detail::OpenSettings& settings) {
    auto configured = configure(db.get(), settings, true);
    if (configured) return db;
    if (!readable_alone(settings, sqlite3_errcode(db.get()))) return std::unexpected(std::move(configured.error()));
    auto alone = open_file_alone(settings);
    if (!alone) return std::unexpected(std::move(configured.error()));
    ZEZI_WARN("zezi_persistence::driver", "{} is opened for reading only: {}", settings.name,
              configured.error().message);
    return alone;
}

// A connection over `db`, with its checkpoint thread when it writes a log.
std::unique_ptr<SqliteDriver::Connection> make_connection(Database db, detail::OpenSettings settings) {
    auto connection = std::make_unique<SqliteDriver::Connection>(std::move(db));
    sqlite3* handle = connection->db.get();
    if (settings.journal_mode == kJournalModeWal && !settings.in_memory && settings.background_checkpoint_pages > 0 &&
        sqlite3_db_readonly(handle, "main") == 0) {
        connection->checkpointer = WalCheckpointer::start(settings.name, settings.background_checkpoint_pages);
        if (connection->checkpointer)
            sqlite3_wal_hook(handle, &WalCheckpointer::on_commit, connection->checkpointer.get());
    }
    if (!settings.in_memory) connection->settings = std::move(settings);
    return connection;
}

// The one value a pragma without arguments answers, or 0.
sqlite3_int64 pragma_value(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return 0;
    const sqlite3_int64 value = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
    sqlite3_finalize(raw);
    return value;
}

// The connection's current wait for another connection's lock, in milliseconds.
int busy_timeout_of(sqlite3* db) { return static_cast<int>(pragma_value(db, "PRAGMA busy_timeout")); }

// Whether `path` can be written; a file that is not there counts as writable
// when `missing_ok`.
bool can_write(const std::string& path, bool missing_ok) {
    return ::access(path.c_str(), W_OK) == 0 || (missing_ok && errno == ENOENT);
}

std::string folder_of(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Whether the library file and its log's files can be written, the folder too when
// the log's files are to be made there.
bool files_writable(const std::string& name) {
    const bool companions = std::filesystem::exists(name + "-wal") && std::filesystem::exists(name + "-shm");
    return can_write(name, false) && can_write(name + "-wal", true) && can_write(name + "-shm", true) &&
           (companions || can_write(folder_of(name), false));
}

}  // namespace

void SqliteDriver::reopen_if_writable() {
    Connection& old = *m_connection;
    sqlite3* db = old.db.get();
    if (!old.settings || sqlite3_get_autocommit(db) == 0 || sqlite3_db_readonly(db, "main") != 1) return;
    const detail::OpenSettings settings = *old.settings;
    if (!files_writable(settings.name)) return;
    // SQLite reads nothing at the open: the new connection maps no shared memory yet.
    auto fresh = open_raw(settings, settings.name, kOpenFlags);
    if (!fresh || sqlite3_db_readonly(fresh->get(), "main") != 0) return;
    // The lock wait and the triggers as the old connection had them: its owner may
    // have changed them after the open, and a new connection starts with SQLite's.
    const int busy_timeout = busy_timeout_of(db);
    int on = 1;
    const bool triggers_off =
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on) == SQLITE_OK && on == 0 && !old.triggers_owed;
    const std::uint64_t prepares = old.prepares;
    // The old connection goes before the new one reads the file. SQLite shares the
    // log's shared memory among the process's connections to a file, mapped as the
    // first of them mapped it: read-only, when the old one found its "-shm" file
    // read-only, and the new one could only read through that mapping.
    m_connection.reset();
    Database next = std::move(*fresh);
    if (auto configured = configure(next.get(), settings, true); !configured) {
        // Read as the open does a file it cannot write; a later statement tries again.
        // Should that fail too, the new connection stays, telling each statement why.
        ZEZI_WARN("zezi_persistence::driver", "{} could not be reopened for writing: {}", settings.name,
                  configured.error().message);
        auto reading = open_raw(settings, settings.name, kReadOnlyFlags);
        if (reading) reading = configured_or_alone(std::move(*reading), settings);
        if (reading) next = std::move(*reading);
    } else {
        ZEZI_INFO("zezi_persistence::driver", "{} can be written again: reopened for writing", settings.name);
    }
    sqlite3_busy_timeout(next.get(), busy_timeout);
    if (triggers_off) sqlite3_db_config(next.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &on);
    m_connection = make_connection(std::move(next), settings);
    m_connection->prepares = prepares;
}

std::optional<WriteRoom> SqliteDriver::write_room() {
    const Connection& c = *m_connection;
    if (!c.settings || c.settings->in_memory) return std::nullopt;
    const std::string& name = c.settings->name;
    const std::string folder = folder_of(name);
    WriteRoom room;
    room.writable = files_writable(name);
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0)
        room.bytes = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    sqlite3* db = c.db.get();
    const sqlite3_int64 pages = pragma_value(db, "PRAGMA page_count");
    const sqlite3_int64 limit = pragma_value(db, "PRAGMA max_page_count");
    if (limit > pages)
        room.bytes = std::min(room.bytes, static_cast<std::uint64_t>(limit - pages) *
                                              static_cast<std::uint64_t>(pragma_value(db, "PRAGMA page_size")));
    else if (limit > 0)
        room.bytes = 0;
    return room;
}

PersistResult<std::unique_ptr<SqliteDriver>> sqlite_open(SqliteOptions options) {
    ZEZI_CHECK(options.busy_timeout_ms <= static_cast<std::uint32_t>(INT_MAX));
    detail::OpenSettings settings;
    settings.in_memory = std::holds_alternative<InMemory>(options.location);
    settings.name = ":memory:";
    if (!settings.in_memory) settings.name = TRY(file_name_for_sqlite(std::get<std::filesystem::path>(options.location)));
    settings.busy_timeout_ms = options.busy_timeout_ms;
    settings.journal_mode = options.journal_mode;
    settings.foreign_keys = options.foreign_keys;
    settings.background_checkpoint_pages = options.background_checkpoint_pages;
    settings.pragmas = std::move(options.pragmas);
    settings.on_open = options.on_open;
    settings.trace = options.trace.get();

    Database db = TRY(open_raw(settings, settings.name, kOpenFlags));
    sqlite3_busy_timeout(db.get(), 5000);

    if (options.key)
        return persist_error(PersistErrorKind::Unsupported, "this build has no encryption — enable the `cipher` feature");

    db = TRY(configured_or_alone(std::move(db), settings));
    auto connection = make_connection(std::move(db), std::move(settings));
    return std::make_unique<SqliteDriver>(std::move(connection), std::move(options.trace));
}

}  // namespace zezi_persistence
