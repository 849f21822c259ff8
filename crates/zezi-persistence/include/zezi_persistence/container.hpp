#pragma once
// The `ModelContainer`: one open database and the models registered in it.
//
// A container owns its driver, the table registry (one `TableRecord` per model
// table, keyed by the table's id), the store map (model type -> `TableHandle`), the
// pending writes recorded from the model store's change records, and an error
// signal that holds the display text of the last store failure until a successful
// flush clears it. It lives on the UI thread; its cells are borrow-guarded, so a
// re-entrant conflicting use stops the program instead of corrupting it.
//
//   ModelSchema schema;
//   schema = schema_add_model<Folder>(std::move(schema));   // once per model, in order
//   auto container = container_open(std::move(options), std::move(schema), {});
//   auto store = create_model_store(**container, 200);
//   ... model store writes ...  -> pending writes -> flushed after every drain round
//
// Hooks registered with the model store and the reactive runtime hold weak
// references only: releasing the last `ContainerRef` flushes what is pending, then
// closes the database at once.

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/keys.hpp"
#include "zezi_model/model.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence/values.hpp"

namespace zezi_model {
class ModelStore;
}

namespace zezi_persistence {

using zezi_model::InternedKey;

class ModelContainer;
struct LiveQueryState;
struct ChildRelation;
struct JoinRelation;
struct RelationTableOps;
using ContainerRef = std::shared_ptr<ModelContainer>;

inline constexpr std::uint64_t kRowCap = 8192;

// A reference column of a child table, derived from a parent's relation declaration.
struct ForeignKeyColumn {
    std::string table;             // the child table
    std::string column;            // the child's column naming the parent
    std::string referenced_table;  // the parent table
    std::string referenced_column = "id";
    std::uint8_t on_delete = 0;    // 0 SET NULL, 1 CASCADE, 2 RESTRICT
    friend bool operator==(const ForeignKeyColumn&, const ForeignKeyColumn&) = default;
};

// "SET NULL", "CASCADE" or "RESTRICT".
std::string_view on_delete_text(std::uint8_t rule);

// One numbered migration stage: runs once with the driver inside the open's
// transaction, taking the database from version `from` to `to`.
struct Migration {
    std::move_only_function<PersistResult<void>(DbDriver&)> run;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};

// A condition that addresses one row, with its values.
struct KeyPredicate {
    std::string fragment;
    std::vector<SqlValue> values;
};

using LoadedRows = std::vector<std::vector<SqlValue>>;

// What the container knows of one registered table, and the operations through
// which it reads and changes the in-memory table without knowing its row type.
struct TableRecord {
    std::vector<std::string> key_columns;  // {"id"} for model tables
    std::vector<std::string> field_names;
    std::vector<std::string> column_names;
    std::optional<std::string> fulltext_table;
    std::vector<std::string> fulltext_columns;  // the columns `fulltext_table` indexes
    std::string fulltext_tokenizer;             // its `tokenize` option
    std::string table_name;

    std::function<KeyPredicate(InternedKey)> key_predicate;
    std::function<std::optional<std::vector<SqlValue>>(InternedKey)> row_values;
    // The values of some columns (positions in `column_names`) of a row, in the order
    // asked, or none when the row is absent. Optional: `row_values` stands in.
    std::function<std::optional<std::vector<SqlValue>>(InternedKey, std::span<const std::size_t>)>
        field_values;
    // `field_values`, or else `row_values` cut down to the columns asked (a position
    // past the row reads as NULL).
    std::optional<std::vector<SqlValue>> column_values(InternedKey key,
                                                       std::span<const std::size_t> columns) const;
    std::function<std::vector<std::pair<InternedKey, std::vector<SqlValue>>>()> all_row_values;
    std::function<std::vector<InternedKey>()> row_keys;
    std::function<std::uint64_t()> row_count;
    std::function<bool(InternedKey)> contains_row;
    // Silent merge of loaded rows (no change record); the keys in input order.
    std::function<PersistResult<std::vector<InternedKey>>(LoadedRows)> cache_loaded_rows;
    // Recording merge of a table's whole content under the origin "database".
    std::function<PersistResult<bool>(LoadedRows)> reload_from_rows;
    // Removes up to `limit` of the given rows that no reader uses; how many went.
    std::function<std::uint64_t(std::vector<InternedKey>, std::uint64_t)> evict_rows;
    // Gives rows the model store holds the values loaded from the database as the
    // database's own change (origin "database"), recording what differs; none are
    // removed. Optional: join tables leave it empty.
    std::function<PersistResult<void>(LoadedRows)> restore_rows;
    // Removes rows as the database's own change (origin "database": nothing is
    // written, no undo entry), recording each removal so that readers let it go.
    std::function<void(std::span<const InternedKey>)> forget_rows;
    // Registers the table's undo and redo appliers with a model store over `container`.
    std::function<void(zezi_model::ModelStore&, const std::weak_ptr<ModelContainer>& container)> attach_to_store;
    // The column values of a row, or of one field (by position), carried in a change
    // record; none when the value is not of the table's type. Live-query marking
    // uses them to see what a change did to a row. Join tables leave them empty.
    std::function<std::optional<std::vector<SqlValue>>(const zezi_model::SharedValue&)> shared_row_values;
    std::function<std::optional<SqlValue>(std::size_t, const zezi_model::SharedValue&)> shared_field_value;
};

// ---- Pending writes ---------------------------------------------------------------------

struct RowWrite {
    enum class Kind : std::uint8_t { Upsert, Fields, Delete };
    Kind kind = Kind::Fields;
    // Fields only: names in first-change order; empty means the whole row.
    std::vector<std::string> fields;
    friend bool operator==(const RowWrite&, const RowWrite&) = default;
};

struct RowAddress {
    std::uint64_t model = 0;
    InternedKey key = 0;
    friend bool operator==(const RowAddress&, const RowAddress&) = default;
};

struct RowAddressHash {
    std::size_t operator()(const RowAddress& a) const noexcept {
        return std::hash<std::uint64_t>()(a.model * 0x9e3779b97f4a7c15ULL ^ a.key);
    }
};

struct PendingWrites {
    std::vector<RowAddress> order;    // first change order, each row once
    std::vector<std::uint64_t> tables;  // whole tables to write, each once
    std::unordered_map<RowAddress, RowWrite, RowAddressHash> rows;

    bool empty() const { return tables.empty() && rows.empty(); }
};

// One statement of a flush.
struct Statement {
    std::string sql;
    std::vector<SqlValue> values;
    friend bool operator==(const Statement&, const Statement&) = default;
};

// ---- Schema -------------------------------------------------------------------------------

using ModelHook = std::move_only_function<PersistResult<void>(ModelContainer&)>;

// The models of a container, in the order they were added.
struct ModelSchema {
    std::vector<ModelHook> registrations;
    std::vector<ModelHook> wirings;
    std::vector<ForeignKeyColumn> foreign_keys;
};

// Called with every change record of the thread, after the pending write is filed
// (whatever the origin). Live queries and relation upkeep plug in here.
using ChangeReaction = std::function<void(ModelContainer&, const zezi_model::ChangeRecord&)>;
// Called after every successful flush with the statements it executed (none when
// nothing was pending). Live-query refresh plugs in here.
using FlushListener = std::function<void(ModelContainer&, std::span<const Statement>)>;

using ErrorSignal = duro_vereveza::Signal<std::optional<std::string>>;

// A pending row write that the database refused for good (a constraint failed:
// its parent row is gone, another row holds its unique value, a value it needs is
// missing); the flush dropped it and stored the others.
struct RefusedWrite {
    std::string table;
    InternedKey key = 0;
    // The refused row of the same flush this one refers to, when that is why it
    // was refused (the articles of a refused feed): it goes with that row.
    std::optional<std::pair<std::string, InternedKey>> with;
    // The fields of a refused change of a stored row, in first-change order; empty
    // when the row was refused whole (a new row, a removal, a whole-row write).
    std::vector<std::string> fields;
    // Why it was refused: the constraint's failure (one that COMMIT found, for a
    // reference to a row that is not there).
    PersistError error;
    friend bool operator==(const RefusedWrite&, const RefusedWrite&) = default;
};
// Called after a flush that dropped refused writes, with them.
using RefusalListener = std::function<void(ModelContainer&, std::span<const RefusedWrite>)>;

// How flushes wait after a failed one, so that a database that keeps failing
// (read-only, full) is retried without taking the loop's time: after a failure
// no flush runs before the wait is over. The wait starts at `first`, doubles with
// each failure in a row up to `longest`, and is never shorter than
// `duration_factor` times what the failed flush took. Meanwhile a flush looks
// every `first` at what ends the fault, where the driver shows it (the files
// writable again, room freed): once it has ended the retry runs at once, however
// long the fault lasted.
struct RetryPacing {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{16000};
    std::uint32_t duration_factor = 20;
    // The steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// The container's live queries sorted by what a change must touch to concern them,
// so marking looks at those queries only, never at every query for every change.
// Entries are weak and go stale when their query goes; they are pruned as met.
// How the rows of a refused flush's chunk are tried: for the first time; again,
// after all the others (a refusal at once is then final); or at the end of the
// writing, when a row they wait for can only be among them.
enum class RowByRowPass : std::uint8_t { First, Again, Last };

// A refused flush written row by row over loop tasks. Its rows stay in the pending
// writes until each is written or refused; this holds where the writing is, so that
// a task goes on from there and never goes over the rows tried before it.
struct RowByRowWriting {
    using Rows = std::unordered_set<RowAddress, RowAddressHash>;
    // The rows pending when the writing began, in their order, and the place: the
    // rows before `next` were taken into a chunk.
    std::vector<RowAddress> order;
    std::size_t next = 0;
    // The statements of the chunk being written, one a row, with their rows; the
    // first not run yet; the chunk's rows that are removals; how they are tried.
    std::vector<Statement> statements;
    std::vector<const TableRecord*> text_free;
    std::vector<RowAddress> rows;
    std::size_t at = 0;
    Rows deletes;
    // The chunk's rows whose statement has not run, or was refused at once and
    // waits for its second try.
    Rows unrun;
    RowByRowPass pass = RowByRowPass::First;
    // Rows that go before the rest: changed since the writing began (the person's
    // own changes), or whose parent row was written meanwhile.
    std::vector<RowAddress> first;
    Rows in_first;
    // Rows refused at once: tried again once every other row was.
    std::vector<RowAddress> again;
    // Rows that refer to a row still to be written, by that row: they run once it is
    // written and are refused with it.
    std::unordered_map<RowAddress, std::vector<RowAddress>, RowAddressHash> after;
    // The rows of `again` and `after`.
    Rows held;
    // The rows refused so far.
    Rows refused;
    // The whole-table writes of the flush, taken into its first chunk.
    std::vector<std::uint64_t> tables;
    bool tables_taken = false;
};

struct LiveQueryIndex {
    using Entries = std::vector<std::weak_ptr<LiveQueryState>>;
    struct Model {
        // Queries over this model whose filter requires column = value (an integer).
        std::unordered_map<std::string, std::unordered_map<std::int64_t, Entries>> pinned;
        // Other queries over this model.
        Entries unpinned;
        // Queries with a watch entry on this model (watched or membership model).
        Entries watching;
    };
    std::unordered_map<std::uint64_t, Model> models;
    // Raw-SQL queries, whose tables are names rather than models.
    Entries raw;
};

class ModelContainer : public std::enable_shared_from_this<ModelContainer> {
public:
    ModelContainer(std::unique_ptr<DbDriver> driver, ErrorSignal error_signal);
    // Release: leaves the model store's observers, flushes pending writes while the
    // database is still open, then closes it before anything else goes.
    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    std::optional<std::uint64_t> observer_id;
    zezi::BorrowCell<std::unique_ptr<DbDriver>> driver;
    zezi::BorrowCell<std::unordered_map<std::type_index, std::any>> store_map;
    zezi::BorrowCell<std::map<std::uint64_t, std::shared_ptr<const TableRecord>>> tables;
    zezi::BorrowCell<PendingWrites> pending;
    zezi::BorrowCell<std::vector<ForeignKeyColumn>> foreign_keys;
    zezi::BorrowCell<std::vector<ChangeReaction>> change_reactions;
    zezi::BorrowCell<std::vector<FlushListener>> flush_listeners;
    zezi::BorrowCell<std::vector<RefusalListener>> refusal_listeners;
    // Join tables this container has created or claimed (wiring).
    zezi::BorrowCell<std::set<std::string>> join_tables;
    // Live queries (weak: a query goes with its last handle) and relation records.
    zezi::BorrowCell<std::vector<std::weak_ptr<LiveQueryState>>> live_queries;
    zezi::BorrowCell<LiveQueryIndex> live_index;
    // Live queries released since the last change record (each state counts itself
    // out), so marking prunes the lists only when some went.
    std::shared_ptr<std::uint64_t> released_live_queries = std::make_shared<std::uint64_t>(0);
    zezi::BorrowCell<std::vector<std::shared_ptr<ChildRelation>>> child_relations;
    zezi::BorrowCell<std::vector<std::shared_ptr<JoinRelation>>> join_relations;
    zezi::BorrowCell<std::vector<std::shared_ptr<const RelationTableOps>>> relation_ops;
    // Reference columns that queries may follow like a relation to their parent
    // (table, field, own column, referenced table and column).
    zezi::BorrowCell<std::vector<CatalogReference>> references;

    // Rows of one model that a `StoredKeysProbe` found missing from the database,
    // while it lives and no flush has run since.
    struct AbsentRows {
        std::uint64_t model = 0;
        std::unordered_set<InternedKey> keys;
    };
    std::optional<AbsentRows> absent_rows;
    // The row of the change record last told to the change reactions, when the
    // change puts back a row whose removal waits unwritten (the undo of a removal
    // the library could not take yet): whatever the file holds, the row was
    // absent before the change.
    std::optional<RowAddress> removal_unwritten;

    ErrorSignal error;
    std::optional<std::int64_t> data_version;
    std::uint64_t row_cap = kRowCap;
    bool auto_flush = true;
    bool flushing = false;
    // Set by a failed flush, cleared by the next change recorded: the flush after
    // a turn retries the kept writes only then, so a database that keeps failing
    // is not retried turn after turn (every failure writes the error signal,
    // which asks for another turn).
    bool retry_waits_for_change = false;
    // The failure of the last flush, until a flush succeeds.
    std::optional<PersistError> write_failure;
    // None: a flush after a failed one runs at once (and the two fields below stay unset).
    std::optional<RetryPacing> retry_pacing;
    // While pacing after a failure: no flush runs before this time.
    std::optional<std::chrono::steady_clock::time_point> retry_not_before;
    std::chrono::milliseconds retry_wait{0};
    // While pacing after a failure that the driver's write room can end: the room
    // when it failed, and when a flush looks at it next.
    std::optional<WriteRoom> fault_room;
    std::optional<std::chrono::steady_clock::time_point> next_room_look;
    // Row writes the flushes have tried since the open, stored or not: the work
    // of failing writes, which tests count.
    std::uint64_t row_writes_tried = 0;
    // Runs a task in a later loop task. When set, a flush that a constraint refused
    // writes its rows one by one for at most `row_by_row_task` a loop task and
    // leaves the rest to the next; when empty, all of them at once.
    std::function<void(std::function<void()>)> later;
    std::chrono::milliseconds row_by_row_task{15};
    // While rows of a refused flush are still being written one by one: the next
    // flush goes on with them (and what was changed since) without trying them
    // together first.
    bool writing_row_by_row = false;
    // The next piece of them is posted: until it runs, a flush within a loop task
    // leaves every row to it, so that no task writes more than one piece.
    bool row_by_row_piece_posted = false;
    // Their plan and place, kept between the loop tasks.
    RowByRowWriting row_by_row;
    // The time the flushes have taken since the open (building, running and telling
    // their statements), which benchmarks weigh against the statements alone.
    std::chrono::steady_clock::duration flush_time{};
    bool fulltext_supported = true;
    bool has_fold = true;
};

// Writes "{kind}: {message}" into the error signal; always wakes its readers.
void report_error(ModelContainer& container, const PersistError& error);

// The driver, borrowed exclusively until the guard goes.
zezi::BorrowCell<std::unique_ptr<DbDriver>>::RefMut driver_borrow_mut(ModelContainer& container);
// One statement through the driver (borrowed for that statement only).
PersistResult<std::uint64_t> container_execute(ModelContainer& container, std::string_view sql,
                                               std::span<const SqlValue> values = {});

// ---- Opening ------------------------------------------------------------------------------

// Opens the database, creates `_zezi_schema`, runs the stages, registers and wires
// every model in schema order, then installs the container's hooks. Every schema
// change of the open is made in one transaction: a failed open leaves the file as
// it was.
[[nodiscard]] PersistResult<ContainerRef> container_open(SqliteOptions options, ModelSchema schema,
                                                         std::vector<Migration> migrations);
// As `container_open`, over a driver that is already open. `file_database`: read
// the data version at the end (file databases only).
[[nodiscard]] PersistResult<ContainerRef> container_open_driver(std::unique_ptr<DbDriver> driver,
                                                                bool file_database, ModelSchema schema,
                                                                std::vector<Migration> migrations);

// Creates the model store with the given undo depth and attaches every table.
std::shared_ptr<zezi_model::ModelStore> create_model_store(ModelContainer& container, std::uint64_t depth);

// The thread's open containers, oldest first (released ones included until the
// next registration prunes them).
void register_open_container(const ContainerRef& container);
std::vector<std::weak_ptr<ModelContainer>> open_containers();

// The hooks installed at open, exposed for tests.
void on_model_changes(const std::weak_ptr<ModelContainer>& container, const zezi_model::ChangeRecord& record);
void on_flush_request(const std::weak_ptr<ModelContainer>& container);

// ---- Schema registry and migrations --------------------------------------------------------

[[nodiscard]] PersistResult<void> create_schema_table(ModelContainer& container);
[[nodiscard]] PersistResult<bool> table_exists(ModelContainer& container, std::string_view name);
[[nodiscard]] PersistResult<std::optional<std::string>> read_fingerprint(ModelContainer& container,
                                                                         std::string_view table);
[[nodiscard]] PersistResult<void> write_fingerprint(ModelContainer& container, std::string_view table,
                                                    std::string_view fingerprint);
// Runs the stages the database has not had yet, inside the caller's transaction.
[[nodiscard]] PersistResult<void> run_migrations(ModelContainer& container, std::vector<Migration> stages);
[[nodiscard]] PersistResult<std::optional<std::int64_t>> read_data_version(ModelContainer& container);

// ---- Table registration --------------------------------------------------------------------

// 16 lower-case hex digits of the declaration's hash (stored format).
std::string schema_fingerprint(const zezi_model::ModelDecl& decl, std::span<const ForeignKeyColumn> foreign_keys);
// One definition per column, in order ("id INTEGER PRIMARY KEY", "feed INTEGER NOT NULL REFERENCES ...").
std::vector<std::string> column_definitions(const zezi_model::ModelDecl& decl,
                                            std::span<const ForeignKeyColumn> foreign_keys);
// Creates or migrates the model's table, its indexes and full-text index, and records
// the fingerprint; runs nothing but one SELECT when the fingerprint matches. A column
// the declaration lacks is dropped only while it holds no data; one holding data
// stays, or refuses the open (`newer_version_error`) when this build could not
// insert rows beside it (NOT NULL without a default).
[[nodiscard]] PersistResult<void> prepare_model_table(ModelContainer& container, const zezi_model::ModelDecl& decl,
                                                      std::span<const SqlValue> default_values);
// The refusal of a database whose column `column` of `table` holds data that this
// build does not know and cannot write beside (kind `Schema`).
[[nodiscard]] std::unexpected<PersistError> newer_version_error(std::string_view table, std::string_view column);
// Whether an open failed because a newer version of the program wrote the database:
// that refusal, or the stages' refusal of a newer schema version.
[[nodiscard]] bool written_by_newer_version(const PersistError& error);
// Puts a registered model's record and handle into the registry and the store map.
void install_table(ModelContainer& container, std::uint64_t table_id, std::type_index type, std::any handle,
                   std::shared_ptr<const TableRecord> record);
// The model's wiring hook: creates the join tables of its many-to-many relations
// (from the first side wired).
[[nodiscard]] PersistResult<void> wire_model_relations(ModelContainer& container, const zezi_model::ModelDecl& decl);
// "articles" -> "article", "categories" -> "category", "boxes" -> "box".
std::string table_singular(std::string_view name);
[[nodiscard]] PersistResult<void> create_join_table(ModelContainer& container, std::string_view join_table,
                                                    std::string_view own_table, std::string_view other_table,
                                                    bool ordered, zezi_model::DeleteRule rule);

// ---- Full-text indexes ---------------------------------------------------------------------

// The external-content fts5 table "{table}_fts", its three triggers, and a rebuild
// when the table did not exist before.
[[nodiscard]] PersistResult<void> create_fts_index(ModelContainer& container, const zezi_model::ModelDecl& decl);
// The MATCH text of a user's search: each word a phrase, the last a prefix phrase.
std::string fts_match_text(std::string_view search);

// ---- Writing changes -----------------------------------------------------------------------

// Files one change record (origin other than "database") in the pending writes;
// the row it filed, if any.
std::optional<RowAddress> record_change(PendingWrites& pending, const zezi_model::ChangeRecord& record,
                   const std::map<std::uint64_t, std::shared_ptr<const TableRecord>>& registry);
// How far one flush goes after a constraint refused its writes together: over
// loop tasks when the container can run later ones, or to the end in this call
// (the exit, the container's release).
enum class FlushReach : std::uint8_t { InTasks, Whole };
// Writes every pending change in one transaction; the statements executed.
[[nodiscard]] PersistResult<std::vector<Statement>> flush_changes(ModelContainer& container,
                                                                  FlushReach reach = FlushReach::InTasks);
[[nodiscard]] PersistResult<void> container_flush(ModelContainer& container);
// Whether a flush now would wait for the pacing after a failure (and answer the
// last failure without running, or only look at the write room).
bool retry_waiting(ModelContainer& container);
// After a failure: how long until a flush does something again (retries, or
// looks at the write room), by the pacing's clock.
std::chrono::milliseconds retry_wait_left(ModelContainer& container);
// Whether a constraint failure refused the writes (SQLite's result code is of the
// SQLITE_CONSTRAINT family, whatever the message says): retrying them cannot succeed.
bool is_constraint_refusal(const PersistError& error);
// Which constraint refused, by the result code: a reference to a row that is not
// there, a unique value another row holds, or another (NOT NULL, CHECK, a trigger).
enum class RefusalCause : std::uint8_t { MissingParent, Taken, Other };
RefusalCause refusal_cause(const PersistError& error);
// What the shell's `WillTerminate` handler calls: flushes pending writes whatever
// the auto-flush setting and the retry pacing (one last try), so nothing written
// through the model store is lost at a normal exit.
[[nodiscard]] PersistResult<void> container_flush_on_terminate(ModelContainer& container);
// The upsert of one whole row; with `rows` above 1, of that many rows at once (the
// values then hold each row's values in turn).
Statement build_upsert(const TableRecord& record, std::span<const SqlValue> values, std::size_t rows = 1);
// The pending write of one row, or none.
std::optional<RowWrite> pending_row_change(ModelContainer& container, std::uint64_t model, InternedKey key);
bool writes_pending(ModelContainer& container);
// Whether a pending write names the model's table or one of its rows.
bool model_writes_pending(ModelContainer& container, std::uint64_t model);

// ---- Loading rows --------------------------------------------------------------------------

// Loads the rows of the keys that are neither resident nor pending deletion, in
// SELECTs of at most 450 keys, then trims the table back towards the row cap.
[[nodiscard]] PersistResult<void> load_rows_by_keys(ModelContainer& container, std::uint64_t model,
                                                    std::span<const InternedKey> keys);
// Evicts rows of an over-full table, never the protected ones or those with a
// pending write.
void evict_over_cap(ModelContainer& container, std::uint64_t model, std::span<const InternedKey> protected_keys);
// Evicts every row of the model that nothing needs: all but those with a pending
// write and those a reader uses. For the end of a long work that loaded many rows,
// which are not kept until later loads push them out.
void evict_unused_rows(ModelContainer& container, std::uint64_t model);
// The keys in column 0 of the rows; a failure goes to the error signal.
std::vector<InternedKey> query_rows(ModelContainer& container, std::string_view sql, std::span<const SqlValue> values);
// Column 0 of the last row as a REAL; a failure goes to the error signal.
std::optional<double> query_position(ModelContainer& container, std::string_view sql,
                                     std::span<const SqlValue> values);

// Which of `keys` the database holds in the model's table, read in SELECTs of at
// most 450 keys; pending writes are not looked at, so those of the table are
// flushed first. While the probe lives and no flush runs, the others are known to
// be absent: an insert of one of them marks live queries without reading its
// former row back. A failed SELECT goes to the error signal; its keys count as not
// stored and are not known to be absent.
class StoredKeysProbe {
public:
    StoredKeysProbe(ModelContainer& container, std::uint64_t model, std::span<const InternedKey> keys);
    ~StoredKeysProbe();
    StoredKeysProbe(const StoredKeysProbe&) = delete;
    StoredKeysProbe& operator=(const StoredKeysProbe&) = delete;

    bool stored(InternedKey key) const { return m_stored.contains(key); }

private:
    ModelContainer& m_container;
    std::unordered_set<InternedKey> m_stored;
};

// ---- Membership tables ----------------------------------------------------------------------

struct DecodedMembership {
    InternedKey left = 0;
    InternedKey right = 0;
    double position = 0.0;
};

KeyPredicate membership_key_predicate(std::string_view left_column, std::string_view right_column, InternedKey key);
PersistResult<DecodedMembership> decode_membership_row(std::string_view join_table, bool ordered,
                                                       std::span<const SqlValue> values);

}  // namespace zezi_persistence
