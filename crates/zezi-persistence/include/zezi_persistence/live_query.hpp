#pragma once
// Live queries: the current answer to one `Query` over one model table, kept for
// reactive readers.
//
// The answer is the matching rows' keys in query order (rows mode), their number
// (count mode) or their number for each value of one column (grouped count mode).
// Readers see it through a version signal: every read tracks the version, so a
// reading effect re-runs when the answer changes, and only then.
// Changes never re-run a query at once: a change record that concerns the query
// marks it dirty; the next read (or the refresh after a flush) flushes pending
// writes, re-runs it once, and bumps the version only when the key list or the
// count differs from the previous answer (a reorder counts).
//
//   auto unread = live_query<Article>(container, query_filter({}, Eq{"is_read", SqlValue::Int(0)}));
//   effect_new([=] { show(live_query_rows(unread)); }, 1);
//
// A run that fails keeps the previous answer and the version; its text goes to the
// container's error signal and the query stays dirty, so the next read retries.
// A run while writes are still pending (their flush failed) reads the database
// without them, and the flush that writes them runs the query again. Meanwhile a
// list shows them on top of the file's answer (the rows they change, as the model
// store holds them, in their places), and a count adds their known effect after
// the turn, except while a refused flush is written row by row.
// UI thread only: the state's cells are borrow-guarded.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/queries.hpp"
#include "zezi_persistence/registry.hpp"

namespace zezi_persistence {

enum class LiveMode : std::uint8_t { Rows, Count, GroupedCount };

// A grouped count's answer and what it follows: the matching rows' number for each
// integer value of one column (rows whose value is NULL count in no group). A
// group follows a row's change as a count does, by its exact effect where the
// row's match and group before and after the change are known; a group the change
// concerns but cannot weigh is counted again alone, and the whole answer only when
// the group itself cannot be told. One such count stands for a count per value,
// which would cost a live query each.
struct GroupedCounts {
    std::string column;
    std::unordered_map<std::int64_t, std::uint64_t> counts;  // the groups that have any
    // Per group, as `count_change` and `unwritten_change` are for a count.
    std::unordered_map<std::int64_t, std::int64_t> change;
    std::unordered_map<std::int64_t, std::int64_t> unwritten;
    // Groups to count again at the next read or flush; their `change` is then
    // covered by the count.
    std::unordered_set<std::int64_t> stale;
};

// What the query reads through one relation step, for the marking rule.
struct WatchEntry {
    bool through_membership = false;
    std::uint64_t membership_model = 0;
    std::vector<std::string> field_names;   // writes of these fields of the watched model concern the query
    std::vector<std::string> column_names;  // ... and of these columns
    std::uint64_t watched_model = 0;
};

// Row operations of a result change, kept for a consumer that applies them
// instead of reloading; nothing in the live query reads them.
struct RowOp {
    enum class Kind : std::uint8_t { Insert = 0, Remove = 1, Move = 2 };
    Kind kind = Kind::Insert;
    std::uint64_t from = 0;  // insert: index in the new list; remove: in the old; move: old index
    std::uint64_t to = 0;    // move: new index
    InternedKey key = 0;
    friend bool operator==(const RowOp&, const RowOp&) = default;
};

// None (empty, not reset), a list, or reset.
struct PendingRowOps {
    bool reset = false;
    std::vector<RowOp> ops;
};

// A live query's own SQL in place of a `Query`: a SELECT whose column 0 is the key,
// fixed when the program is compiled (`SqlFragment`), its bound values, and the
// tables it reads. Changes and flushed statements that touch one of those tables
// make it stale.
struct RawSqlSource {
    SqlFragment sql;
    std::vector<SqlValue> values;
    std::vector<std::string_view> tables;
};

// A filter conjunct `column = value` that every matching row meets; it files the
// query under that value, so marking skips it for rows with other values.
struct LiveQueryPin {
    std::string column;
    std::int64_t value = 0;
};

struct LiveQueryState : std::enable_shared_from_this<LiveQueryState> {
    LiveQueryState() = default;
    LiveQueryState(const LiveQueryState&) = delete;
    LiveQueryState& operator=(const LiveQueryState&) = delete;
    ~LiveQueryState();

    std::optional<RawSqlSource> raw;  // none: the spec's query is the source
    std::optional<CompiledQuery> compiled;
    std::string table;
    duro_vereveza::Signal<std::uint64_t> version;
    std::uint64_t table_id = 0;
    zezi::BorrowCell<std::vector<WatchEntry>> watches;
    zezi::BorrowCell<std::vector<std::string>> relation_columns;
    zezi::BorrowCell<LiveQuerySpec> spec;
    zezi::BorrowCell<PendingRowOps> pending_ops;
    std::optional<LiveQueryPin> pin;
    std::uint64_t count = 0;
    LiveMode mode = LiveMode::Rows;
    bool dirty = false;
    // The last run read the database while writes were pending (their flush had
    // failed): the flush that writes them runs the query again.
    bool read_unwritten = false;
    // Count mode: the exact change of the count made by writes since the last run,
    // for rows whose filter outcome before and after the marking could tell. The
    // flush that writes them adds it instead of counting again.
    std::int64_t count_change = 0;
    bool count_change_pending = false;
    // The part of `count` that changes not yet written add (their flush failed, or
    // this program may not write): the file's count leaves them out.
    std::int64_t unwritten_change = 0;
    // The container's count of released live queries (see `ModelContainer`).
    std::shared_ptr<std::uint64_t> released;
    // Grouped count mode only; there `count_change_pending` says that groups have
    // a change or are stale.
    std::unique_ptr<GroupedCounts> groups;
};

// The handle the application holds; copies share the state. It keeps the container
// alive; the container holds the state only weakly.
struct LiveQuery {
    std::shared_ptr<LiveQueryState> state;
    ContainerRef container;
};

// Creates, subscribes and registers a live query over the table `table_id` named
// `table`, flushes pending writes when the container flushes before reads, and runs
// it once. The version starts at 0.
LiveQuery live_query_for_table(const ContainerRef& container, std::uint64_t table_id, std::string table, Query query,
                               std::optional<CompiledQuery> compiled = std::nullopt, LiveMode mode = LiveMode::Rows);

// The live query of model `R`; a model outside the container's schema stops the program.
template <class R>
LiveQuery live_query(const ContainerRef& container, Query query, std::optional<CompiledQuery> compiled = std::nullopt,
                     LiveMode mode = LiveMode::Rows)
{
    const auto handle = store_map_get<R>(*container);
    return live_query_for_table(container, handle.table_id, std::string(zezi_model::ModelTraits<R>::table),
                                std::move(query), std::move(compiled), mode);
}

// A count-mode live query whose first answer is `count`, which the caller has just
// counted in the store as it stands (many counts taken in one pass cost less than
// one statement each); with writes pending it counts for itself.
LiveQuery live_query_counted_for_table(const ContainerRef& container, std::uint64_t table_id, std::string table,
                                       Query query, std::uint64_t count);

template <class R>
LiveQuery live_query_counted(const ContainerRef& container, Query query, std::uint64_t count)
{
    const auto handle = store_map_get<R>(*container);
    return live_query_counted_for_table(container, handle.table_id, std::string(zezi_model::ModelTraits<R>::table),
                                        std::move(query), count);
}

// A grouped-count live query: the rows matching `query` counted by the values of
// `column`, an integer column of the table (another name stops the program). With
// `known`, the caller has just counted every group in the store as it stands
// (groups it leaves out have none); with writes pending it counts for itself.
// The query takes no limit and no order.
LiveQuery live_query_grouped_count_for_table(
    const ContainerRef& container, std::uint64_t table_id, std::string table, Query query, std::string column,
    std::optional<std::unordered_map<std::int64_t, std::uint64_t>> known = std::nullopt);

template <class R>
LiveQuery live_query_grouped_count(const ContainerRef& container, Query query, std::string column,
                                   std::optional<std::unordered_map<std::int64_t, std::uint64_t>> known = std::nullopt)
{
    const auto handle = store_map_get<R>(*container);
    return live_query_grouped_count_for_table(container, handle.table_id,
                                              std::string(zezi_model::ModelTraits<R>::table), std::move(query),
                                              std::move(column), std::move(known));
}

// A live query over model `table_id` whose answer is `source`'s SQL (the keys of
// its rows, or their number in count mode).
LiveQuery live_query_raw(const ContainerRef& container, std::uint64_t table_id, std::string table,
                         RawSqlSource source, LiveMode mode = LiveMode::Rows);

template <class R>
LiveQuery live_query_sql(const ContainerRef& container, RawSqlSource source, LiveMode mode = LiveMode::Rows)
{
    const auto handle = store_map_get<R>(*container);
    return live_query_raw(container, handle.table_id, std::string(zezi_model::ModelTraits<R>::table),
                          std::move(source), mode);
}

// ---- Reads (each refreshes a dirty query first, then tracks the version) ----------------

std::vector<InternedKey> live_query_rows(const LiveQuery& query);
std::optional<InternedKey> live_query_first(const LiveQuery& query);
std::uint64_t live_query_read_count(const LiveQuery& query);
// The version, tracked.
std::uint64_t live_query_version(const LiveQuery& query);
// A grouped count's figures (the groups that have any), valid until the next
// change of the store; and one group's figure.
const std::unordered_map<std::int64_t, std::uint64_t>& live_query_group_counts(const LiveQuery& query);
std::uint64_t live_query_group_count(const LiveQuery& query, std::int64_t group);

// Replaces the query; an equal query (predicate, order terms and limit) does nothing.
// Otherwise re-subscribes, re-runs and bumps the version. When the new query's run
// fails, the previous answer stays (and the query stays dirty, so reads retry).
void live_query_set_query(const LiveQuery& query, Query replacement);

// The same for a count-mode live query whose new answer is `count`, which the caller
// has just worked out from other counts of the store as it stands (one statement
// fewer); with writes pending it counts for itself.
void live_query_set_counted_query(const LiveQuery& query, Query replacement, std::uint64_t count);

// ---- Container side -------------------------------------------------------------------------

// Runs the query now and bumps the version when the answer changed. A failed run
// keeps the answer and the version, and marks the query dirty again.
void live_query_refresh(ModelContainer& container, LiveQueryState& state);
// One run: the keys, or none when the run failed (the error is on the signal).
std::optional<std::vector<InternedKey>> live_query_run(ModelContainer& container, LiveQueryState& state);
// One count: the number, or none when it failed (the error is on the signal).
std::optional<std::uint64_t> live_query_count(ModelContainer& container, LiveQueryState& state);
// Rebuilds the state's watch entries and relation columns from what `query` reads.
void live_query_subscribe(ModelContainer& container, LiveQueryState& state, const Query& query);
// Marks the live queries that the change can affect and forgets dead entries.
// Beyond the tables and columns a query reads, a row change concerns a query only
// when the row could match its filter before or after the change: rows that match
// neither leave every answer as it was.
void mark_live_queries_dirty(ModelContainer& container, const zezi_model::ChangeRecord& record);
// What a flush runs afterwards: refreshes every dirty live query, every one last
// run while writes were pending, and every raw-SQL query that one of the executed
// statements writes a table of.
void refresh_live_queries(ModelContainer& container, std::span<const Statement> executed = {});
// After a turn that leaves writes pending: lists the changes concern run again
// and counts whose change is known follow the changes, without waiting for a
// flush that writes them. Not
// while a flush the library partly refused is written over loop tasks: a count
// then says what the file holds, counted again after each task that writes.
void follow_unwritten_changes(ModelContainer& container);
// The table an INSERT, UPDATE or DELETE statement writes; empty for other text.
std::string_view statement_table(std::string_view sql);

// A snapshot of the container's tables and relations for the query compiler.
QueryCatalog take_query_catalog(ModelContainer& container);

// Structural comparison of two key lists: none when equal, else the operations
// that turn `old_keys` into `new_keys`, or reset when there are none that do.
std::optional<PendingRowOps> diff_key_lists(const std::vector<InternedKey>& old_keys,
                                            const std::vector<InternedKey>& new_keys);

}  // namespace zezi_persistence
