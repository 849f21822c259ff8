#pragma once
// The database driver: every SQL statement of the persistence layer goes through
// `DbDriver`, and `SqliteDriver` is its one implementation over libsqlite3.
//
// Callers pass complete statements with "?" placeholders and a list of values; only
// table and column names from declared models are ever written into SQL text.
// A driver is used by one thread, one call at a time; no operation may be re-entered
// from its own row callback. Failures are `PersistError` values of kind `Driver`
// (a refused encryption key: `Unsupported`); a failed operation leaves the
// connection usable, but a failed statement inside a transaction leaves the
// transaction open: ending it ("ROLLBACK") is the caller's business.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zezi_persistence/values.hpp"

struct sqlite3;

namespace zezi_persistence {

// A read-only view of one result row, valid only during the row callback: copy out
// what you keep.
class SqlRow {
public:
    explicit SqlRow(std::span<const SqlValue> values) : m_values(values) {}

    std::size_t len() const { return m_values.size(); }
    // A copy of the value at `index`, or Null when `index >= len()`.
    SqlValue get(std::size_t index) const { return index < m_values.size() ? m_values[index] : SqlValue(); }
    bool is_empty() const { return m_values.empty(); }
    // The values themselves, without copying.
    std::span<const SqlValue> values() const { return m_values; }

private:
    std::span<const SqlValue> m_values;
};

// A non-owning reference to a callable, used only during the call that takes it.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f)  // NOLINT: implicit by design
        : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          m_call([](void* object, Args... args) -> R {
              return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

private:
    void* m_object;
    R (*m_call)(void*, Args...);
};

using RowCallback = FunctionRef<void(const SqlRow&)>;
using NamedRowCallback = FunctionRef<void(std::span<const std::string> names, const SqlRow&)>;

// What the database's files allow a write now: whether they can be written, and
// how many bytes may still be added to them (the free space of their file system,
// within the connection's page limit). A write refused for want of either may go
// again once it is there.
struct WriteRoom {
    bool writable = true;
    std::uint64_t bytes = 0;
    friend bool operator==(const WriteRoom&, const WriteRoom&) = default;
};

class DbDriver {
public:
    virtual ~DbDriver() = default;

    // Runs one statement that returns no rows; the number of rows it changed.
    [[nodiscard]] virtual PersistResult<std::uint64_t> execute(std::string_view sql,
                                                               std::span<const SqlValue> params) = 0;
    // Runs one statement and calls `on_row` for every result row, in order. Rows handed
    // over before a failure stay handed over.
    [[nodiscard]] virtual PersistResult<void> query(std::string_view sql, std::span<const SqlValue> params,
                                                    RowCallback on_row) = 0;
    // "BEGIN" (deferred), "COMMIT", "ROLLBACK" through `execute`.
    [[nodiscard]] virtual PersistResult<void> begin() = 0;
    [[nodiscard]] virtual PersistResult<void> commit() = 0;
    [[nodiscard]] virtual PersistResult<void> rollback() = 0;
    // Runs any number of statements without parameters; stops at the first failure,
    // leaving the earlier statements' effects in place.
    [[nodiscard]] virtual PersistResult<void> execute_batch(std::string_view sql) = 0;
    // As `query`, also handing over the result column names.
    [[nodiscard]] virtual PersistResult<void> query_named(std::string_view sql, std::span<const SqlValue> params,
                                                          NamedRowCallback on_row) = 0;
    // Whether a transaction is open on the connection: SQLite may end one itself (a
    // trigger's RAISE(ROLLBACK), some I/O failures). Drivers that cannot tell say yes.
    [[nodiscard]] virtual bool in_transaction() { return true; }
    // Switches trigger firing on or off for this connection alone; the setting it had
    // before. Drivers without such a switch refuse (`Unsupported`) and change nothing.
    [[nodiscard]] virtual PersistResult<bool> set_triggers_enabled(bool enabled) {
        (void)enabled;
        return persist_error(PersistErrorKind::Unsupported, "this driver cannot switch triggers");
    }
    // Looked at outside a transaction; cheap (a few system calls and pragmas).
    // Drivers that cannot tell, and databases in memory, say nothing.
    [[nodiscard]] virtual std::optional<WriteRoom> write_room() { return std::nullopt; }
};

// An encryption key: moved, never copied; its bytes are zeroed when it is released.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(SecretText&& other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const;

private:
    void wipe();
    std::vector<char> m_bytes;
};

struct InMemory {
    friend bool operator==(InMemory, InMemory) = default;
};

struct SqliteOptions {
    // A database file (created when missing), always taken as a plain path, never
    // as a URI or a special name; or a private in-memory database.
    std::variant<std::filesystem::path, InMemory> location = InMemory{};
    // Encryption is not built in: any key makes the open fail (`Unsupported`).
    std::optional<SecretText> key;
    // How long a statement waits for another connection's lock; at most 2147483647.
    std::uint32_t busy_timeout_ms = 5000;
    // 1 selects the write-ahead log (file databases only); any other value leaves
    // SQLite's journal mode as it is.
    std::uint8_t journal_mode = 0;
    bool foreign_keys = false;
    // With the write-ahead log on a file and a value above 0: when a commit leaves at
    // least this many pages in the log, a thread of the driver copies them into the
    // database over a connection of its own (a passive checkpoint), so the
    // committing thread neither copies nor waits for the disk. Should the log still
    // reach 16 times this size, the committing connection checkpoints itself. 0
    // leaves SQLite's own checkpoints on the committing connection.
    std::uint32_t background_checkpoint_pages = 0;
    // Statements run on the connection after configuration, in order, and on each
    // connection that replaces it (settings SQLite keeps per connection: "PRAGMA ...").
    std::vector<std::string> pragmas;
    // Called with the connection after configuration, before the open returns; again
    // with each connection that replaces it (a reopen for writing).
    std::shared_ptr<std::function<void(sqlite3*)>> on_open;
    // Receives the text of every statement as it starts (bound values expanded).
    std::shared_ptr<std::function<void(std::string_view)>> trace;
};

inline constexpr std::uint8_t kJournalModeWal = 1;
inline constexpr std::size_t kStatementCacheCapacity = 16;

class SqliteDriver final : public DbDriver {
public:
    struct Connection;  // the handle and the statement cache

    explicit SqliteDriver(std::unique_ptr<Connection> connection,
                          std::shared_ptr<std::function<void(std::string_view)>> trace);
    ~SqliteDriver() override;
    SqliteDriver(const SqliteDriver&) = delete;
    SqliteDriver& operator=(const SqliteDriver&) = delete;

    PersistResult<std::uint64_t> execute(std::string_view sql, std::span<const SqlValue> params) override;
    PersistResult<void> query(std::string_view sql, std::span<const SqlValue> params, RowCallback on_row) override;
    PersistResult<void> begin() override;
    PersistResult<void> commit() override;
    PersistResult<void> rollback() override;
    PersistResult<void> execute_batch(std::string_view sql) override;
    PersistResult<void> query_named(std::string_view sql, std::span<const SqlValue> params,
                                    NamedRowCallback on_row) override;
    // Switching the flag expires the connection's prepared statements: each is
    // prepared again at its next use. Switching back on therefore waits for the next
    // statement that can write; statements that only read run as they are.
    PersistResult<bool> set_triggers_enabled(bool enabled) override;
    bool in_transaction() override;
    std::optional<WriteRoom> write_room() override;

    // How many statements the cache has prepared so far (tests observe eviction).
    std::uint64_t prepare_count() const;
    // Idle statements currently cached.
    std::size_t cached_statements() const;
    // Checkpoints the background thread has run so far (tests wait for them).
    std::uint64_t background_checkpoints() const;
    sqlite3* handle() const;

private:
    // A connection SQLite opened read-only (the library file, or its folder, could
    // not be written) is replaced by one that writes once the file can be written.
    // Looked at before statements outside a transaction, where the swap loses nothing.
    void reopen_if_writable();

    // The trace callback outlives the connection: SQLite holds it as its context.
    std::shared_ptr<std::function<void(std::string_view)>> m_trace;
    std::unique_ptr<Connection> m_connection;
};

// Opens and configures a connection: busy timeout, `zezi_fold`, `zezi_fts_match`, foreign keys, WAL.
// Nothing survives a failed open. A file whose log cannot be made beside it (its
// folder cannot be written, the disk is full) is opened for reading alone when no
// log holds commits it lacks. A connection opened for reading alone, or by SQLite
// read-only because the file could not be written, is opened again for writing
// before a later statement outside a transaction once the file can be written.
[[nodiscard]] PersistResult<std::unique_ptr<SqliteDriver>> sqlite_open(SqliteOptions options);

}  // namespace zezi_persistence
