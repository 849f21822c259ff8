// Writing the model store's changes: change records are filed per row as pending
// writes; a flush turns them into statements run in one transaction.
//
// Statement order: whole-table upserts, then row upserts and field updates in
// first-change order, then deletes: those of membership rows (pair keys) first,
// since nothing refers to them and a deny relation's RESTRICT refuses to delete
// an owner while its join rows are there, then the others, each in first-change
// order. Rows of one-column-key
// tables that take the same change are batched into IN lists of at most 900 bound
// values (deletes: 5000 keys). A flush holds the table registry shared and the
// driver exclusively but never the pending writes while SQL runs, so changes made
// meanwhile wait for the next flush. A failed flush puts its writes back under the newer ones, so the
// next flush retries them: memory keeps the new values and nothing is dropped. With
// the container's retry pacing, flushes after a failure run nothing until its wait
// is over. The one exception to keeping writes is a row a constraint refuses for
// good (its parent row gone, its unique value taken by another row, a value it
// needs missing; at once or at COMMIT): it can never be written, so the flush
// writes the pending rows one by one, drops those refused, and tells the
// container's refusal listeners. That goes on over loop tasks when the container
// can run later ones, each task writing for a bounded time.
//
// An UPDATE that sets none of its table's full-text columns cannot change the
// table's full-text index, yet the index's update trigger (which fires on any
// column) would delete and re-insert every row's terms. When the table's only
// triggers are its full-text ones, such statements run with the connection's
// triggers switched off.

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>
#include <sqlite3.h>

#include "duro_vereveza/signal.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_persistence/container.hpp"

#include "statement_parts.hpp"

namespace zezi_persistence {

namespace {

constexpr std::size_t kMaxBoundValues = 900;
// Deletes take more keys a statement: SQLite opens a statement savepoint for each
// statement on a table with triggers, and fts5 writes its pending terms out as a
// new segment at each, so small statements leave many small segments that fts5
// then merges in one long go.
constexpr std::size_t kMaxDeletedKeys = 5000;
// Multi-row upserts take more values a statement for the same reason: a flush of a
// refresh's articles then leaves a segment or two per table rather than one per 81
// articles. Not many more: a statement's journal holds every page it changes until
// it ends (in memory), which for 1,000 articles at once took 2-3 MB at a refresh's
// peak and no less time than 300. (SQLite takes up to 32,766 values a statement.)
constexpr std::size_t kMaxUpsertValues = 3300;

using Registry = std::map<std::uint64_t, std::shared_ptr<const TableRecord>>;

const TableRecord* find_record(const Registry& registry, std::uint64_t model)
{
    auto it = registry.find(model);
    return it == registry.end() ? nullptr : it->second.get();
}

// Rows of one model that take the same statement apart from their keys.
struct KeyGroup {
    std::vector<InternedKey> keys;
    std::optional<std::string> clause;
    std::vector<SqlValue> clause_values;
    std::uint64_t model = 0;
    bool text_free = false;  // the clause sets no full-text column
};

// A finished statement; `upsert` names the table when it is one row's upsert,
// `text_free` when it is an UPDATE of that table setting none of its full-text
// columns, `update` the table of an UPDATE, `row` the row it writes when it
// writes one.
struct Planned {
    Statement statement;
    const TableRecord* upsert = nullptr;
    const TableRecord* text_free = nullptr;
    std::optional<RowAddress> row;
    const TableRecord* update = nullptr;
};

// The statements of a flush in order, each with the table it upserts a row of, the
// table it updates without touching full-text columns, the table it updates (none
// for other statements) and the row it writes when it writes one.
struct FlushPlan {
    std::vector<Statement> statements;
    std::vector<const TableRecord*> upserts;
    std::vector<const TableRecord*> text_free;
    std::vector<const TableRecord*> updates;
    std::vector<std::optional<RowAddress>> rows;

    void push(Statement statement, const TableRecord* upsert = nullptr, const TableRecord* text_free_update = nullptr,
              std::optional<RowAddress> row = std::nullopt, const TableRecord* update = nullptr)
    {
        statements.push_back(std::move(statement));
        upserts.push_back(upsert);
        text_free.push_back(text_free_update);
        updates.push_back(update);
        rows.push_back(row);
    }
};

// Rows that take the same statement apart from their keys share one (the flush),
// or each row has a statement of its own (the search for rows the database refuses).
enum class Grouping : std::uint8_t { SharedStatements, StatementPerRow };

// Whether setting `columns` leaves the table's full-text index as it is (false for
// tables without one: they have nothing to spare).
bool sets_no_fulltext_column(const TableRecord& record, std::span<const std::string> columns)
{
    if (!record.fulltext_table || record.fulltext_columns.empty()) return false;
    return std::none_of(columns.begin(), columns.end(), [&](const std::string& column) {
        return std::find(record.fulltext_columns.begin(), record.fulltext_columns.end(), column) !=
               record.fulltext_columns.end();
    });
}

// A list of finished statements and groups, in queueing order.
struct StatementList {
    std::vector<std::variant<Planned, std::size_t>> entries;
    std::vector<KeyGroup> groups;
    // (model, clause presence and text, value hash) -> candidate groups.
    std::unordered_map<std::string, std::vector<std::size_t>> index;
};

std::uint64_t hash_values(std::span<const SqlValue> values)
{
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    for (const auto& v : values) {
        mix(static_cast<std::uint64_t>(v.type()));
        if (const auto* i = v.as_int()) mix(static_cast<std::uint64_t>(*i));
        if (const auto* r = v.as_real()) mix(std::bit_cast<std::uint64_t>(*r));
        if (const auto* t = v.as_text()) mix(std::hash<std::string>()(*t));
        if (const auto* b = v.as_blob())
            mix(std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b->data()), b->size())));
    }
    return h;
}

using detail::placeholders;
using detail::values_equal;

void queue_keyed_statement(StatementList& list, Grouping grouping, std::uint64_t model,
                           std::optional<std::string> clause, std::vector<SqlValue> clause_values, InternedKey key,
                           bool text_free = false)
{
    if (grouping == Grouping::StatementPerRow) {
        list.entries.emplace_back(list.groups.size());
        list.groups.push_back(KeyGroup{{key}, std::move(clause), std::move(clause_values), model, text_free});
        return;
    }
    // Rows of a bulk edit come one after another into the group queued last.
    if (!list.entries.empty()) {
        if (const auto* at = std::get_if<std::size_t>(&list.entries.back())) {
            KeyGroup& group = list.groups[*at];
            if (group.model == model && group.clause == clause &&
                values_equal(group.clause_values, clause_values)) {
                group.keys.push_back(key);
                return;
            }
        }
    }
    std::string group_key = fmt::format("{}\x1f{}\x1f{}\x1f{}", model, clause ? 1 : 0, clause ? *clause : "",
                                        hash_values(clause_values));
    auto& candidates = list.index[group_key];
    for (std::size_t at : candidates) {
        KeyGroup& group = list.groups[at];
        if (group.model == model && group.clause == clause && values_equal(group.clause_values, clause_values)) {
            group.keys.push_back(key);
            return;
        }
    }
    candidates.push_back(list.groups.size());
    list.entries.emplace_back(list.groups.size());
    list.groups.push_back(KeyGroup{{key}, std::move(clause), std::move(clause_values), model, text_free});
}

void emit_list(StatementList& list, const Registry& registry, FlushPlan& out)
{
    for (auto& entry : list.entries) {
        if (auto* planned = std::get_if<Planned>(&entry)) {
            out.push(std::move(planned->statement), planned->upsert, planned->text_free, planned->row,
                     planned->update);
            continue;
        }
        KeyGroup& group = list.groups[std::get<std::size_t>(entry)];
        const TableRecord* record = find_record(registry, group.model);
        if (record == nullptr) continue;
        const TableRecord* text_free = group.clause && group.text_free ? record : nullptr;
        const TableRecord* update = group.clause ? record : nullptr;
        if (group.keys.size() == 1) {
            KeyPredicate predicate = record->key_predicate(group.keys[0]);
            Statement s;
            if (group.clause) {
                s.sql = fmt::format("UPDATE {} SET {} WHERE {}", record->table_name, *group.clause, predicate.fragment);
                s.values = group.clause_values;
            } else {
                s.sql = fmt::format("DELETE FROM {} WHERE {}", record->table_name, predicate.fragment);
            }
            s.values.insert(s.values.end(), predicate.values.begin(), predicate.values.end());
            out.push(std::move(s), nullptr, text_free, RowAddress{group.model, group.keys[0]}, update);
            continue;
        }
        const std::size_t chunk =
            group.clause
                ? std::max<std::size_t>(1, kMaxBoundValues - std::min(kMaxBoundValues, group.clause_values.size()))
                : kMaxDeletedKeys;
        const std::string& key_column = record->key_columns.front();
        for (std::size_t begin = 0; begin < group.keys.size(); begin += chunk) {
            const std::size_t n = std::min(chunk, group.keys.size() - begin);
            Statement s;
            if (group.clause) {
                s.sql = fmt::format("UPDATE {} SET {} WHERE {} IN ({})", record->table_name, *group.clause,
                                    key_column, placeholders(n));
                s.values = group.clause_values;
            } else {
                s.sql = fmt::format("DELETE FROM {} WHERE {} IN ({})", record->table_name, key_column, placeholders(n));
            }
            s.values.reserve(s.values.size() + n);
            for (std::size_t i = begin; i < begin + n; ++i) s.values.push_back(zezi_model::key_to_value(group.keys[i]));
            out.push(std::move(s), nullptr, text_free, std::nullopt, update);
        }
    }
}

using RowSet = std::unordered_set<RowAddress, RowAddressHash>;

// `late`: rows whose statements go after every other one, deletes included (rows
// the database refused until a later statement of the flush made room for them).
FlushPlan build_statements(const PendingWrites& pending, const Registry& registry,
                           Grouping grouping = Grouping::SharedStatements, const RowSet* late = nullptr)
{
    FlushPlan out;
    // The upsert text depends only on the table: built once per table and flush.
    std::unordered_map<const TableRecord*, std::string> upsert_sql;
    auto upsert = [&](const TableRecord& record, std::vector<SqlValue> values, RowAddress row) {
        auto it = upsert_sql.find(&record);
        if (it == upsert_sql.end()) it = upsert_sql.emplace(&record, build_upsert(record, {}).sql).first;
        return Planned{Statement{it->second, std::move(values)}, &record, nullptr, row};
    };
    for (std::uint64_t model : pending.tables) {
        const TableRecord* record = find_record(registry, model);
        if (record == nullptr) continue;
        for (auto& [key, values] : record->all_row_values()) {
            Planned planned = upsert(*record, std::move(values), RowAddress{model, key});
            out.push(std::move(planned.statement), planned.upsert, nullptr, planned.row);
        }
    }
    StatementList early_writes, unlinks, deletes, late_writes;
    // The SET clause of the last field write, by model and field list.
    struct SetShape {
        std::uint64_t model = 0;
        std::vector<std::string> fields;
        std::string clause;
        std::vector<std::size_t> columns;  // positions in the table's columns
        bool text_free = false;
    };
    std::optional<SetShape> shape;
    for (const RowAddress& address : pending.order) {
        const TableRecord* record = find_record(registry, address.model);
        if (record == nullptr) continue;
        const RowWrite& write = pending.rows.at(address);
        const bool last = late != nullptr && late->contains(address);
        StatementList& writes = last ? late_writes : early_writes;
        const bool whole_table =
            std::find(pending.tables.begin(), pending.tables.end(), address.model) != pending.tables.end();
        const bool single_key = record->key_columns.size() == 1;
        if (write.kind == RowWrite::Kind::Delete) {
            // A whole-table write covers the table's upserts, never its deletions.
            if (single_key) {
                queue_keyed_statement(last ? late_writes : deletes, grouping, address.model, std::nullopt, {},
                                      address.key);
            } else {
                KeyPredicate predicate = record->key_predicate(address.key);
                (last ? late_writes : unlinks).entries.emplace_back(Planned{
                    Statement{fmt::format("DELETE FROM {} WHERE {}", record->table_name, predicate.fragment),
                              std::move(predicate.values)},
                    nullptr, nullptr, address});
            }
            continue;
        }
        if (whole_table) continue;
        if (write.kind == RowWrite::Kind::Upsert || write.fields.empty()) {
            auto values = record->row_values(address.key);
            if (!values) continue;  // the model store no longer holds the row
            writes.entries.emplace_back(upsert(*record, std::move(*values), address));
            continue;
        }
        // Rows of a bulk edit change the same fields one after another: the SET
        // clause is built once for each run of them.
        if (!shape || shape->model != address.model || shape->fields != write.fields) {
            SetShape next{address.model, write.fields};
            std::vector<std::string> set_columns;
            for (const auto& name : write.fields) {
                auto it = std::find(record->field_names.begin(), record->field_names.end(), name);
                if (it == record->field_names.end()) continue;
                const auto at = static_cast<std::size_t>(it - record->field_names.begin());
                if (!next.clause.empty()) next.clause += ", ";
                next.clause += fmt::format("{} = ?", record->column_names[at]);
                next.columns.push_back(at);
                set_columns.push_back(record->column_names[at]);
            }
            next.text_free = sets_no_fulltext_column(*record, set_columns);
            shape = std::move(next);
        }
        if (shape->clause.empty()) continue;
        // Only the values the clause sets are read from the row.
        auto clause_values = record->column_values(address.key, shape->columns);
        if (!clause_values) continue;  // the model store no longer holds the row
        if (single_key) {
            queue_keyed_statement(writes, grouping, address.model, shape->clause, std::move(*clause_values),
                                  address.key, shape->text_free);
        } else {
            KeyPredicate predicate = record->key_predicate(address.key);
            Statement s{fmt::format("UPDATE {} SET {} WHERE {}", record->table_name, shape->clause,
                                    predicate.fragment),
                        std::move(*clause_values)};
            s.values.insert(s.values.end(), predicate.values.begin(), predicate.values.end());
            writes.entries.emplace_back(
                Planned{std::move(s), nullptr, shape->text_free ? record : nullptr, address, record});
        }
    }
    emit_list(early_writes, registry, out);
    emit_list(unlinks, registry, out);
    emit_list(deletes, registry, out);
    emit_list(late_writes, registry, out);
    return out;
}

// Tables whose full-text-free updates run with triggers off.
using QuietTables = std::vector<const TableRecord*>;

// The tables of the plan's full-text-free updates whose every trigger (temporary ones
// included) is one of the table's own full-text triggers; any other trigger must fire.
QuietTables quiet_tables(DbDriver& driver, std::span<const TableRecord* const> text_free)
{
    QuietTables out;
    for (const TableRecord* record : text_free)
        if (record != nullptr && std::find(out.begin(), out.end(), record) == out.end()) out.push_back(record);
    if (out.empty()) return out;
    auto same_name = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                                    std::tolower(static_cast<unsigned char>(y)); });
    };
    std::vector<const TableRecord*> other_triggers;
    auto r = driver.query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' UNION ALL "
                          "SELECT name, tbl_name FROM sqlite_temp_master WHERE type = 'trigger'",
                          {}, [&](const SqlRow& row) {
                              const SqlValue name = row.get(0), table = row.get(1);
                              const auto* trigger = name.as_text();
                              const auto* on = table.as_text();
                              for (const TableRecord* record : out) {
                                  if (on != nullptr && !same_name(*on, record->table_name)) continue;
                                  const bool own = trigger != nullptr &&
                                                   (*trigger == record->table_name + "_fts_ai" ||
                                                    *trigger == record->table_name + "_fts_ad" ||
                                                    *trigger == record->table_name + "_fts_au");
                                  if (!own) other_triggers.push_back(record);
                              }
                          });
    if (!r) return {};
    std::erase_if(out, [&](const TableRecord* record) {
        return std::find(other_triggers.begin(), other_triggers.end(), record) != other_triggers.end();
    });
    return out;
}

// Switches the connection's triggers off across each run of statements that need
// none and back to their former setting after it. Switching makes every prepared
// statement be prepared again, so it happens only at the edges of a run. The
// destructor restores the setting on every way out.
class TriggerPause {
public:
    explicit TriggerPause(DbDriver& driver) : m_driver(driver) {}
    ~TriggerPause() { (void)resume(); }
    TriggerPause(const TriggerPause&) = delete;
    TriggerPause& operator=(const TriggerPause&) = delete;

    // Triggers off for what follows when `pause`, else as they were. A driver that
    // cannot switch leaves them firing, which is always correct.
    PersistResult<void> set(bool pause)
    {
        if (!pause) return resume();
        if (m_paused) return {};
        if (auto previous = m_driver.set_triggers_enabled(false)) {
            m_paused = true;
            m_previous = *previous;
        }
        return {};
    }

    PersistResult<void> resume()
    {
        if (!m_paused) return {};
        auto r = m_driver.set_triggers_enabled(m_previous);
        if (!r) return std::unexpected(std::move(r.error()));
        m_paused = false;
        return {};
    }

private:
    DbDriver& m_driver;
    bool m_paused = false;
    bool m_previous = true;
};

// One transaction; any failure after BEGIN, a failed COMMIT included, ends it with
// ROLLBACK so the connection is never left inside a transaction.
PersistResult<void> run_transaction(DbDriver& driver, const FlushPlan& plan, const QuietTables& quiet)
{
    if (auto r = driver.execute("BEGIN", {}); !r) return std::unexpected(std::move(r.error()));
    TriggerPause triggers(driver);
    for (std::size_t i = 0; i < plan.statements.size(); ++i) {
        const TableRecord* text_free = plan.text_free[i];
        const bool pause = text_free != nullptr && std::find(quiet.begin(), quiet.end(), text_free) != quiet.end();
        PersistResult<std::uint64_t> r = 0;
        if (auto switched = triggers.set(pause); !switched)
            r = std::unexpected(std::move(switched.error()));
        else
            r = driver.execute(plan.statements[i].sql, plan.statements[i].values);
        if (!r) {
            (void)triggers.resume();
            (void)driver.execute("ROLLBACK", {});
            return std::unexpected(std::move(r.error()));
        }
    }
    if (auto r = triggers.resume(); !r) {
        (void)driver.execute("ROLLBACK", {});
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = driver.execute("COMMIT", {}); !r) {
        (void)driver.execute("ROLLBACK", {});
        return std::unexpected(std::move(r.error()));
    }
    return {};
}

// ---- Running many row upserts as few statements ------------------------------------------
//
// SQLite opens a statement savepoint for every upsert into a table with triggers, and
// fts5 writes its pending terms to a new index segment at every savepoint, so one
// statement per row costs a segment (and later merges) per row. The flush therefore
// runs each stretch of consecutive row upserts as one multi-row upsert per table.
// The updates among them (a refresh updates each feed's row before its articles)
// go first, in their order, so that they do not cut the stretch into one per feed;
// a stretch ends before an update of a table it upserts rows of. That reorders
// statements of different tables within the stretch only, which leaves the
// outcome as it was while every foreign key is deferred (all of ours are) and the
// only triggers are the full-text ones, each writing its own table's index: that is
// checked before every such flush. A stretch holds each row once, so the rows of a
// table go in key order: fts5 also writes its pending terms out as a new segment
// whenever a row's id is lower than the one before, so rows in hashed-key order
// would cost a segment every other row or so, and the B-trees are walked from one
// end to the other instead of jumping about. Only a table with a UNIQUE index
// besides its key keeps its rows in their order (another order could succeed where
// theirs fails). No other statement moves (deletes end a stretch). When anything
// fails, the transaction is rolled back and run again statement by statement, so
// failures read exactly as before.

// Whether every trigger of the database keeps a full-text index of a registered
// table in step.
bool only_fulltext_triggers(DbDriver& driver, const Registry& registry)
{
    std::vector<std::string> known;
    for (const auto& [id, record] : registry) {
        if (!record->fulltext_table) continue;
        for (std::string_view suffix : {"_fts_ai", "_fts_ad", "_fts_au"})
            known.push_back(fmt::format("{}{}", record->table_name, suffix));
    }
    bool only_known = true;
    auto r = driver.query("SELECT name FROM sqlite_master WHERE type = 'trigger'", {}, [&](const SqlRow& row) {
        const SqlValue name = row.get(0);
        const auto* text = name.as_text();
        if (text == nullptr || std::find(known.begin(), known.end(), *text) == known.end()) only_known = false;
    });
    return r && only_known;
}

// The tables of the plan's row upserts that have a UNIQUE index besides their key
// (or whose indexes cannot be read).
std::vector<const TableRecord*> tables_with_unique_columns(DbDriver& driver, const FlushPlan& plan)
{
    std::vector<const TableRecord*> out;
    std::vector<const TableRecord*> seen;
    for (const TableRecord* table : plan.upserts) {
        if (table == nullptr || std::find(seen.begin(), seen.end(), table) != seen.end()) continue;
        seen.push_back(table);
        bool unique = false;
        auto r = driver.query(
            "SELECT 1 FROM pragma_index_list(?) WHERE \"unique\" = 1 AND origin <> 'pk' LIMIT 1",
            std::vector{SqlValue::Text(table->table_name)}, [&](const SqlRow&) { unique = true; });
        if (!r || unique) out.push_back(table);
    }
    return out;
}

// The key values of a row upsert's statement, in key-column order.
std::vector<const SqlValue*> upsert_key(const TableRecord& table, const Statement& statement)
{
    std::vector<const SqlValue*> out;
    for (const auto& key : table.key_columns) {
        const auto at =
            static_cast<std::size_t>(std::find(table.column_names.begin(), table.column_names.end(), key) -
                                     table.column_names.begin());
        out.push_back(at < statement.values.size() ? &statement.values[at] : nullptr);
    }
    return out;
}

bool key_before(const std::vector<const SqlValue*>& a, const std::vector<const SqlValue*>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == nullptr || b[i] == nullptr) {
            if (a[i] != b[i]) return a[i] == nullptr;
            continue;
        }
        const auto order = value_order(*a[i], *b[i]);
        if (order != std::strong_ordering::equal) return order == std::strong_ordering::less;
    }
    return false;
}

// The statements to execute for a plan: each stretch of row upserts and updates
// becomes its updates in their order, then one upsert per table (in chunks of at
// most kMaxUpsertValues bound values), tables in the order of their first row in
// the stretch, rows in key order unless their table is in `keep_order`.
FlushPlan coalesced(const FlushPlan& plan, std::span<const TableRecord* const> keep_order)
{
    FlushPlan out;
    const std::size_t n = plan.statements.size();
    const auto has = [](const std::vector<const TableRecord*>& tables, const TableRecord* table) {
        return std::find(tables.begin(), tables.end(), table) != tables.end();
    };
    for (std::size_t begin = 0; begin < n;) {
        if (plan.upserts[begin] == nullptr && plan.updates[begin] == nullptr) {
            out.push(plan.statements[begin], nullptr, plan.text_free[begin]);
            ++begin;
            continue;
        }
        // The updates go first, so the stretch ends before an update of a table
        // with upserts in it: the statements of one table keep their order.
        std::size_t end = begin;
        std::vector<const TableRecord*> tables;
        for (; end < n; ++end) {
            if (const TableRecord* table = plan.upserts[end]) {
                if (!has(tables, table)) tables.push_back(table);
            } else if (const TableRecord* table = plan.updates[end]; table == nullptr || has(tables, table)) {
                break;
            }
        }
        for (std::size_t i = begin; i < end; ++i)
            if (plan.updates[i] != nullptr) out.push(plan.statements[i], nullptr, plan.text_free[i]);
        for (const TableRecord* table : tables) {
            std::vector<std::size_t> rows;
            for (std::size_t i = begin; i < end; ++i)
                if (plan.upserts[i] == table) rows.push_back(i);
            if (std::find(keep_order.begin(), keep_order.end(), table) == keep_order.end()) {
                std::vector<std::pair<std::vector<const SqlValue*>, std::size_t>> keyed;
                keyed.reserve(rows.size());
                for (std::size_t i : rows) keyed.emplace_back(upsert_key(*table, plan.statements[i]), i);
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
                for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
            }
            const std::size_t width = std::max<std::size_t>(1, table->column_names.size());
            const std::size_t per_statement = std::max<std::size_t>(1, kMaxUpsertValues / width);
            for (std::size_t at = 0; at < rows.size(); at += per_statement) {
                const std::size_t count = std::min(per_statement, rows.size() - at);
                if (count == 1) {
                    out.push(plan.statements[rows[at]], table);
                    continue;
                }
                Statement s = build_upsert(*table, {}, count);
                s.values.reserve(count * width);
                for (std::size_t i = at; i < at + count; ++i) {
                    const auto& values = plan.statements[rows[i]].values;
                    s.values.insert(s.values.end(), values.begin(), values.end());
                }
                out.push(std::move(s), table);
            }
        }
        begin = end;
    }
    return out;
}

PersistResult<void> run_plan(DbDriver& driver, const FlushPlan& plan, const Registry& registry)
{
    const QuietTables quiet = quiet_tables(driver, plan.text_free);
    FlushPlan fewer = coalesced(plan, tables_with_unique_columns(driver, plan));
    if (fewer.statements.size() == plan.statements.size() || !only_fulltext_triggers(driver, registry))
        return run_transaction(driver, plan, quiet);
    if (run_transaction(driver, fewer, quiet)) return {};
    return run_transaction(driver, plan, quiet);
}

void notify_flushed(ModelContainer& c, std::span<const Statement> statements)
{
    std::vector<FlushListener> listeners = *c.flush_listeners.borrow();
    for (auto& listener : listeners) listener(c, statements);
}

// The write of a row changed first as `older` and again as `newer`, as if the
// newer changes had been recorded after the older ones.
RowWrite merge_row_write(RowWrite older, RowWrite newer)
{
    if (newer.kind != RowWrite::Kind::Fields || older.kind != RowWrite::Kind::Fields) {
        // Inserts and deletes replace what was there; field changes never downgrade them.
        return newer.kind == RowWrite::Kind::Fields ? older : newer;
    }
    if (older.fields.empty() || newer.fields.empty()) return RowWrite{RowWrite::Kind::Fields, {}};
    for (auto& name : newer.fields)
        if (std::find(older.fields.begin(), older.fields.end(), name) == older.fields.end())
            older.fields.push_back(std::move(name));
    return older;
}

// Puts the writes of a failed flush back: they keep their first-change order ahead
// of the changes recorded since, and a newer write of the same row is merged over them.
void restore_pending(PendingWrites& pending, PendingWrites failed)
{
    for (std::uint64_t model : pending.tables)
        if (std::find(failed.tables.begin(), failed.tables.end(), model) == failed.tables.end())
            failed.tables.push_back(model);
    for (const RowAddress& address : pending.order) {
        auto newer = pending.rows.find(address);
        auto [it, inserted] = failed.rows.try_emplace(address, newer->second);
        if (inserted)
            failed.order.push_back(address);
        else
            it->second = merge_row_write(std::move(it->second), std::move(newer->second));
    }
    pending = std::move(failed);
}

std::chrono::steady_clock::time_point pacing_now(const RetryPacing& pacing)
{
    return pacing.clock ? pacing.clock() : std::chrono::steady_clock::now();
}

// A pending row the database refuses for good, and the refused row it refers to
// when that is why.
struct Refusal {
    RowAddress row;
    std::optional<RowAddress> with;
    PersistError error;  // why
    std::vector<std::string> fields;  // as `RefusedWrite::fields`
};

// A single-column reference of a registered table to a registered table, as the
// database declares it.
struct Reference {
    std::string column;
    const TableRecord* parent = nullptr;
    std::uint64_t parent_model = 0;
    std::string parent_column;
};

// The references of `record`'s table; only names of registered tables and their
// columns come out.
std::vector<Reference> references_of(DbDriver& driver, const TableRecord& record, const Registry& registry)
{
    struct Declared {
        std::int64_t id = 0;
        std::string parent, column;
        std::optional<std::string> parent_column;
    };
    std::vector<Declared> declared;
    (void)driver.query("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)",
                       std::vector{SqlValue::Text(record.table_name)}, [&](const SqlRow& row) {
                           const SqlValue id = row.get(0), parent = row.get(1), from = row.get(2), to = row.get(3);
                           if (!id.as_int() || !parent.as_text() || !from.as_text()) return;
                           declared.push_back(Declared{*id.as_int(), *parent.as_text(), *from.as_text(),
                                                       to.as_text() ? std::optional(*to.as_text()) : std::nullopt});
                       });
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<Reference> out;
    for (const Declared& d : declared) {
        const bool one_column = std::count_if(declared.begin(), declared.end(),
                                              [&](const Declared& other) { return other.id == d.id; }) == 1;
        if (!one_column || !has(record.column_names, d.column)) continue;
        for (const auto& [model, parent] : registry) {
            if (parent->table_name != d.parent) continue;
            std::string column = d.parent_column.value_or(parent->key_columns.size() == 1 ? parent->key_columns[0] : "");
            if (has(parent->column_names, column)) out.push_back(Reference{d.column, parent.get(), model, column});
        }
    }
    return out;
}

// Which of `rows` (all of `record`'s table) refer through `reference` to a row that is
// not there, with the key they name. SELECTs of at most 450 keys for one-column
// keys, one a row otherwise.
std::vector<std::pair<RowAddress, std::optional<InternedKey>>> dangling(DbDriver& driver, const TableRecord& record,
                                                                        const Reference& reference,
                                                                        std::span<const RowAddress> rows)
{
    constexpr std::size_t kChunk = 450;
    const std::string missing = fmt::format(
        "{0} IS NOT NULL AND NOT EXISTS (SELECT 1 FROM {1} AS zezi_parent WHERE zezi_parent.{2} = zezi_child.{0})",
        reference.column, reference.parent->table_name, reference.parent_column);
    std::vector<std::pair<RowAddress, std::optional<InternedKey>>> out;
    if (record.key_columns.size() == 1) {
        for (std::size_t begin = 0; begin < rows.size(); begin += kChunk) {
            const std::size_t n = std::min(kChunk, rows.size() - begin);
            std::vector<SqlValue> keys;
            for (std::size_t i = begin; i < begin + n; ++i) keys.push_back(zezi_model::key_to_value(rows[i].key));
            (void)driver.query(fmt::format("SELECT {}, {} FROM {} AS zezi_child WHERE {} IN ({}) AND {}",
                                           record.key_columns[0], reference.column, record.table_name,
                                           record.key_columns[0], placeholders(n), missing),
                               keys, [&](const SqlRow& row) {
                                   if (auto key = zezi_model::value_to_key(row.get(0)))
                                       out.emplace_back(RowAddress{rows[begin].model, *key},
                                                        zezi_model::value_to_key(row.get(1)));
                               });
        }
        return out;
    }
    for (const RowAddress& address : rows) {
        const KeyPredicate predicate = record.key_predicate(address.key);
        (void)driver.query(fmt::format("SELECT {} FROM {} AS zezi_child WHERE {} AND {}", reference.column,
                                       record.table_name, predicate.fragment, missing),
                           predicate.values, [&](const SqlRow& row) {
                               out.emplace_back(address, zezi_model::value_to_key(row.get(0)));
                           });
    }
    return out;
}

// ---- Writing row by row after a refusal ------------------------------------------------------
//
// A flush that a constraint refused writes its rows again one statement each, in
// the flush's order, and commits them a piece at a time. A statement refused at
// once (UNIQUE, NOT NULL, CHECK, a RESTRICT delete, a trigger's RAISE(ABORT))
// undoes only itself; it is tried again after all the others, and one that then
// succeeds is no refusal (a delete of the same flush freed its unique value). A
// refusal that ends the transaction (a trigger's RAISE(ROLLBACK)) takes only the
// statements of its piece along: they run again without it and the piece is
// committed, so each refusal costs at most a piece's replay, never one of every
// statement before it. COMMIT alone says whether a piece refers to a row that is
// not there. When it does, a row that refers to a row still to be written (later
// in the writing, or waiting for its second try) leaves the piece and waits for
// that row: it runs once that row is written, and is refused with it. A row that
// refers to a refused or missing row is refused with it. So whatever the order of
// parents and children, a row costs the piece at most one failed COMMIT.
//
// The rows stay in the pending writes until written or refused, and the writing
// keeps its place and the statements it built between loop tasks: a task builds
// a chunk of the pending order only when none is left, and goes over no row tried
// before. Rows changed meanwhile go first. With a deadline the writing stops at
// the first piece committed after it. A statement that fails otherwise (the
// database is busy, full, ...) ends the writing: what was committed stays, the
// rest waits in the pending writes.

constexpr std::size_t kPieceStatements = 64;
constexpr std::size_t kChunkRows = 1000;

// What writing the statements of a chunk row by row did: the rows refused for
// good, the statements committed and their rows, the rows refused at once that
// wait for their second try, the rows that wait for another (with it), from which
// statement on none was run (when a deadline stopped it), and the failure that
// ended it early.
struct RowByRow {
    std::vector<Refusal> refused;
    std::vector<Statement> executed;
    std::vector<RowAddress> written;
    std::vector<RowAddress> waiting;
    std::vector<std::pair<RowAddress, RowAddress>> parked;
    std::size_t untried_from = 0;
    PersistResult<void> result;
};

// Runs the chunk's statements from `w.at` on. `to_come`: whether a row whose
// statement is not among them is still to be written.
RowByRow write_row_by_row(DbDriver& driver, RowByRowWriting& w, const Registry& registry,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const std::function<bool(const RowAddress&)>& to_come)
{
    RowByRow out;
    const std::size_t n = w.statements.size();
    out.untried_from = n;
    const QuietTables quiet = quiet_tables(driver, std::span(w.text_free).subspan(w.at));
    TriggerPause triggers(driver);
    const auto run = [&](std::size_t i) -> PersistResult<std::uint64_t> {
        const TableRecord* text_free = w.text_free[i];
        const bool pause = text_free != nullptr && std::find(quiet.begin(), quiet.end(), text_free) != quiet.end();
        if (auto switched = triggers.set(pause); !switched) return std::unexpected(std::move(switched.error()));
        return driver.execute(w.statements[i].sql, w.statements[i].values);
    };
    const auto end_with = [&](std::string_view how_ended) -> PersistResult<std::uint64_t> {
        if (auto resumed = triggers.resume(); !resumed) {
            if (driver.in_transaction()) (void)driver.execute("ROLLBACK", {});
            return std::unexpected(std::move(resumed.error()));
        }
        return driver.execute(how_ended, {});
    };
    RowSet refused, parked, committed_rows;
    const auto refuse = [&](const RowAddress& row, std::optional<RowAddress> with, PersistError error) {
        out.refused.push_back(Refusal{row, with, std::move(error)});
        refused.insert(row);
        w.unrun.erase(row);
    };
    const auto was_refused = [&](const RowAddress& row) { return refused.contains(row) || w.refused.contains(row); };
    const auto still_to_run = [&](const RowAddress& row) {
        if (was_refused(row)) return false;
        if (w.unrun.contains(row)) return true;
        return w.pass != RowByRowPass::Last &&
               (parked.contains(row) || (!committed_rows.contains(row) && to_come(row)));
    };
    std::map<std::uint64_t, std::vector<Reference>> references;
    const auto references_of_model = [&](std::uint64_t model, const TableRecord& record) -> const auto& {
        auto it = references.find(model);
        if (it == references.end()) it = references.emplace(model, references_of(driver, record, registry)).first;
        return it->second;
    };
    const PersistError missing_parent{"FOREIGN KEY constraint failed", PersistErrorKind::Driver,
                                      SQLITE_CONSTRAINT_FOREIGNKEY};

    // The statements of the open piece that succeeded, in the order they ran.
    std::vector<std::size_t> applied;
    const auto fail = [&](PersistError error) {
        (void)triggers.resume();
        if (driver.in_transaction()) (void)driver.execute("ROLLBACK", {});
        out.result = std::unexpected(std::move(error));
        return out;
    };
    // After a refusal that ended the transaction, or rows of the piece refused:
    // the piece again without them.
    const auto begin_again = [&]() -> PersistResult<void> {
        if (driver.in_transaction()) (void)end_with("ROLLBACK");
        if (auto r = end_with("BEGIN"); !r) return std::unexpected(std::move(r.error()));
        for (std::size_t i : applied)
            if (auto r = run(i); !r) return std::unexpected(std::move(r.error()));
        return {};
    };
    // Commits the piece: true when it did, false when COMMIT refused it for no row
    // of its own, which a later statement may mend (a delete still to run) unless
    // the chunk is at its end (`at_end`).
    const auto commit = [&](bool at_end) -> PersistResult<bool> {
        // Mostly nothing refers to a row that is not there: COMMIT alone says so.
        auto committed = end_with("COMMIT");
        if (!committed && !(is_constraint_refusal(committed.error()) && driver.in_transaction()))
            return std::unexpected(std::move(committed.error()));
        while (!committed) {
            std::map<std::uint64_t, std::vector<RowAddress>> rows;
            for (std::size_t i : applied)
                if (!w.deletes.contains(w.rows[i])) rows[w.rows[i].model].push_back(w.rows[i]);
            // Rows that refer to a row that is not there, with the row they name.
            std::vector<std::pair<RowAddress, std::optional<RowAddress>>> dangle;
            RowSet seen;
            for (const auto& [model, of_model] : rows) {
                const TableRecord* record = find_record(registry, model);
                if (record == nullptr) continue;
                for (const Reference& reference : references_of_model(model, *record)) {
                    for (const auto& [row, parent] : dangling(driver, *record, reference, of_model)) {
                        if (seen.insert(row).second)
                            dangle.emplace_back(row, parent ? std::optional(RowAddress{reference.parent_model, *parent})
                                                            : std::nullopt);
                    }
                }
            }
            if (dangle.empty()) {
                if (!at_end) return false;
                return std::unexpected(std::move(committed.error()));
            }
            for (const auto& [row, parent] : dangle) {
                if (parent && still_to_run(*parent)) {
                    out.parked.emplace_back(row, *parent);
                    parked.insert(row);
                    continue;
                }
                refuse(row, parent && was_refused(*parent) ? parent : std::nullopt, missing_parent);
            }
            std::erase_if(applied, [&](std::size_t i) { return seen.contains(w.rows[i]); });
            if (auto again = begin_again(); !again) return std::unexpected(std::move(again.error()));
            committed = end_with("COMMIT");
            if (!committed && !(is_constraint_refusal(committed.error()) && driver.in_transaction()))
                return std::unexpected(std::move(committed.error()));
        }
        for (std::size_t i : applied) {
            out.executed.push_back(w.statements[i]);
            out.written.push_back(w.rows[i]);
            committed_rows.insert(w.rows[i]);
        }
        applied.clear();
        if (auto r = end_with("BEGIN"); !r) return std::unexpected(std::move(r.error()));
        return true;
    };
    // Runs statement `i`; whether the piece should be committed now.
    const auto step = [&](std::size_t i) -> PersistResult<bool> {
        auto r = run(i);
        const RowAddress& row = w.rows[i];
        if (r) {
            applied.push_back(i);
            w.unrun.erase(row);
            return applied.size() >= kPieceStatements;
        }
        if (!is_constraint_refusal(r.error())) return std::unexpected(std::move(r.error()));
        if (driver.in_transaction()) {
            if (w.pass == RowByRowPass::First)
                out.waiting.push_back(row);
            else
                refuse(row, std::nullopt, std::move(r.error()));
            return false;
        }
        refuse(row, std::nullopt, std::move(r.error()));
        if (auto again = begin_again(); !again) return std::unexpected(std::move(again.error()));
        return true;
    };

    const auto past_deadline = [&] { return deadline && std::chrono::steady_clock::now() >= *deadline; };
    if (auto r = end_with("BEGIN"); !r) return fail(std::move(r.error()));
    // Once COMMIT refused the piece for no row of its own, only the chunk's end
    // commits it: a COMMIT after every statement would fail as often.
    bool committing = true;
    for (std::size_t i = w.at; i < n; ++i) {
        auto due = step(i);
        if (!due) return fail(std::move(due.error()));
        const bool late = past_deadline();
        if (!committing || (!*due && !late)) continue;
        auto committed = commit(false);
        if (!committed) return fail(std::move(committed.error()));
        committing = *committed;
        if (*committed && late && i + 1 < n) {
            out.untried_from = i + 1;
            (void)end_with("ROLLBACK");
            return out;
        }
    }
    auto committed = commit(true);
    if (!committed) return fail(std::move(committed.error()));
    (void)end_with("ROLLBACK");
    return out;
}

// Goes on with the writing of a refused flush, a chunk after another (until
// `deadline` when there is one): the rows written or refused leave the pending
// writes, the refused ones are added to `refusals`, the statements committed to
// `executed` and the tables rows were written into to `grown`. The writing ends
// when no row is left, or when a failure stops it.
PersistResult<void> write_refused_flush(ModelContainer& c, const Registry& registry, std::vector<Refusal>& refusals,
                                        std::vector<Statement>& executed, std::set<std::uint64_t>& grown,
                                        std::optional<std::chrono::steady_clock::time_point> deadline)
{
    RowByRowWriting& w = c.row_by_row;
    RowSet written, dropped;
    const auto settled = [&](const RowAddress& row) { return written.contains(row) || dropped.contains(row); };
    const auto pending_write = [&](const RowAddress& row) -> std::optional<RowWrite> {
        auto pending = c.pending.borrow();
        const auto it = pending->rows.find(row);
        if (it == pending->rows.end() || settled(row)) return std::nullopt;
        return it->second;
    };
    const auto take = [&](PendingWrites& part, const RowAddress& row) {
        if (part.rows.contains(row)) return;
        if (auto write = pending_write(row)) {
            part.order.push_back(row);
            part.rows.emplace(row, std::move(*write));
        }
    };
    // The statements of `part`, one a row, at the chunk's place: rows without one
    // (the model store no longer holds them) are done.
    const auto plan = [&](const PendingWrites& part) -> PersistResult<void> {
        FlushPlan built = build_statements(part, registry, Grouping::StatementPerRow);
        const auto at = static_cast<std::ptrdiff_t>(w.at);
        RowSet planned;
        for (const auto& row : built.rows) {
            if (!row) return std::unexpected(PersistError{"a statement without its row", PersistErrorKind::Driver, 0});
            planned.insert(*row);
        }
        for (const auto& [row, write] : part.rows) {
            if (!planned.contains(row)) written.insert(row);
            if (write.kind == RowWrite::Kind::Delete) w.deletes.insert(row);
        }
        w.unrun.insert(planned.begin(), planned.end());
        std::vector<const TableRecord*> text_free = std::move(built.text_free);
        std::vector<RowAddress> rows;
        for (auto& row : built.rows) rows.push_back(*row);
        w.statements.insert(w.statements.begin() + at, std::make_move_iterator(built.statements.begin()),
                            std::make_move_iterator(built.statements.end()));
        w.text_free.insert(w.text_free.begin() + at, text_free.begin(), text_free.end());
        w.rows.insert(w.rows.begin() + at, rows.begin(), rows.end());
        return {};
    };
    // A refused row takes the rows waiting for it along.
    const auto drop = [&](Refusal r) {
        std::vector<Refusal> going{std::move(r)};
        for (std::size_t i = 0; i < going.size(); ++i) {
            Refusal next = std::move(going[i]);
            const auto write = pending_write(next.row);
            if (!write) continue;
            if (write->kind == RowWrite::Kind::Fields) next.fields = write->fields;
            dropped.insert(next.row);
            w.refused.insert(next.row);
            w.held.erase(next.row);
            if (auto children = w.after.extract(next.row))
                for (const RowAddress& child : children.mapped())
                    going.push_back(Refusal{child, next.row,
                                            PersistError{"FOREIGN KEY constraint failed", PersistErrorKind::Driver,
                                                         SQLITE_CONSTRAINT_FOREIGNKEY}});
            refusals.push_back(std::move(next));
        }
    };
    PersistResult<void> result;
    for (;;) {
        if (!w.first.empty()) {
            // Rows changed since, or whose parent was written, go first; a statement
            // of theirs built before is stale.
            PendingWrites part;
            for (const RowAddress& row : std::exchange(w.first, {}))
                if (!w.held.contains(row)) take(part, row);
            w.in_first.clear();
            for (std::size_t i = w.at; i < w.rows.size();) {
                if (!part.rows.contains(w.rows[i])) {
                    ++i;
                    continue;
                }
                const auto at = static_cast<std::ptrdiff_t>(i);
                w.statements.erase(w.statements.begin() + at);
                w.text_free.erase(w.text_free.begin() + at);
                w.rows.erase(w.rows.begin() + at);
            }
            c.row_writes_tried += part.rows.size();
            if (result = plan(part); !result) break;
        }
        if (w.at == w.statements.size()) {
            // The chunk is written: the next one.
            w.statements.clear();
            w.text_free.clear();
            w.rows.clear();
            w.deletes.clear();
            w.unrun.clear();
            w.at = 0;
            PendingWrites part;
            if (!w.tables_taken) {
                part.tables = std::exchange(c.pending.borrow_mut()->tables, {});
                w.tables = part.tables;
                w.tables_taken = true;
            }
            for (; w.next < w.order.size() && part.rows.size() < kChunkRows; ++w.next)
                if (!w.held.contains(w.order[w.next])) take(part, w.order[w.next]);
            w.pass = RowByRowPass::First;
            if (!part.empty()) {
                c.row_writes_tried += part.rows.size();
            } else if (!w.again.empty()) {
                // Every other row was tried: those refused at once go again, in their order.
                w.pass = RowByRowPass::Again;
                std::size_t taken = 0;
                for (; taken < w.again.size() && part.rows.size() < kChunkRows; ++taken) {
                    w.held.erase(w.again[taken]);
                    take(part, w.again[taken]);
                }
                w.again.erase(w.again.begin(), w.again.begin() + static_cast<std::ptrdiff_t>(taken));
            } else if (!w.after.empty()) {
                // What still waits for a row can only wait for one of its own kind
                // (rows that refer to each other): they go together.
                w.pass = RowByRowPass::Last;
                for (const auto& [parent, children] : std::exchange(w.after, {}))
                    for (const RowAddress& child : children) take(part, child);
                w.held.clear();
            } else {
                break;
            }
            if (result = plan(part); !result) break;
            continue;
        }
        const auto to_come = [&](const RowAddress& row) { return pending_write(row).has_value(); };
        RowByRow done;
        {
            auto driver = c.driver.borrow_mut();
            done = write_row_by_row(**driver, w, registry, deadline, to_come);
        }
        w.at = done.untried_from;
        for (const RowAddress& row : done.waiting)
            if (w.held.insert(row).second) w.again.push_back(row);
        for (const auto& [row, parent] : done.parked) {
            w.held.insert(row);
            w.after[parent].push_back(row);
        }
        for (const RowAddress& row : done.written) {
            if (const auto write = pending_write(row); write && write->kind == RowWrite::Kind::Upsert)
                grown.insert(row.model);
            written.insert(row);
            if (auto children = w.after.extract(row)) {
                for (const RowAddress& child : children.mapped()) {
                    w.held.erase(child);
                    if (w.in_first.insert(child).second) w.first.push_back(child);
                }
            }
        }
        for (Refusal& r : done.refused) drop(std::move(r));
        executed.insert(executed.end(), std::make_move_iterator(done.executed.begin()),
                        std::make_move_iterator(done.executed.end()));
        result = std::move(done.result);
        if (!result || w.at < w.statements.size()) break;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
    }
    {
        auto pending = c.pending.borrow_mut();
        for (const RowSet* rows : {&written, &dropped})
            for (const RowAddress& row : *rows) pending->rows.erase(row);
        std::erase_if(pending->order, settled);
        // A failure ends the writing: the whole-table writes it took wait again.
        if (!result)
            for (std::uint64_t model : w.tables)
                if (std::find(pending->tables.begin(), pending->tables.end(), model) == pending->tables.end())
                    pending->tables.push_back(model);
    }
    c.writing_row_by_row = result && (w.next < w.order.size() || w.at < w.statements.size() || !w.first.empty() ||
                                      !w.again.empty() || !w.after.empty());
    if (!c.writing_row_by_row) w = RowByRowWriting{};
    return result;
}

// Takes the model store's copies of refused rows back to what the database holds,
// each as the database's own change, so that every reader (a list in the window, a
// count) follows: a row the database lacks is removed; one it holds (a refused
// change of a stored row) gets the database's values again, unless a newer change
// of it waits to be written. Children first, so that a parent's removal finds them
// gone. The refused writes, for the listeners.
std::vector<RefusedWrite> let_refused_rows_go(ModelContainer& c, std::span<const Refusal> refusals)
{
    std::vector<std::pair<std::shared_ptr<const TableRecord>, std::vector<InternedKey>>> absent;
    std::vector<std::pair<std::shared_ptr<const TableRecord>, LoadedRows>> stored;
    const auto add_to = [](auto& by_table, const std::shared_ptr<const TableRecord>& record, auto item) {
        auto same = std::find_if(by_table.begin(), by_table.end(), [&](const auto& e) { return e.first == record; });
        if (same == by_table.end()) same = by_table.insert(by_table.end(), {record, {}});
        same->second.push_back(std::move(item));
    };
    std::vector<RefusedWrite> out;
    {
        auto registry = c.tables.borrow();
        auto record_of = [&](std::uint64_t model) -> std::shared_ptr<const TableRecord> {
            auto it = registry->find(model);
            return it == registry->end() ? nullptr : it->second;
        };
        for (const Refusal& r : refusals) {
            const auto record = record_of(r.row.model);
            RefusedWrite write{record ? record->table_name : std::string(), r.row.key};
            if (r.with)
                if (const auto parent = record_of(r.with->model)) write.with.emplace(parent->table_name, r.with->key);
            write.fields = r.fields;
            write.error = r.error;
            out.push_back(std::move(write));
        }
        for (auto r = refusals.rbegin(); r != refusals.rend(); ++r) {
            const auto record = record_of(r->row.model);
            if (!record) continue;
            if (c.pending.borrow()->rows.contains(r->row)) continue;
            const KeyPredicate predicate = record->key_predicate(r->row.key);
            std::optional<std::vector<SqlValue>> held;
            {
                std::string columns;
                for (const auto& column : record->column_names) columns += (columns.empty() ? "" : ", ") + column;
                auto driver = c.driver.borrow_mut();
                (void)(*driver)->query(
                    fmt::format("SELECT {} FROM {} WHERE {}", columns, record->table_name, predicate.fragment),
                    predicate.values,
                    [&](const SqlRow& row) { held.emplace(row.values().begin(), row.values().end()); });
            }
            if (!held) {
                add_to(absent, record, r->row.key);
            } else if (!record->contains_row(r->row.key)) {
                continue;  // nothing to take back
            } else if (record->restore_rows) {
                add_to(stored, record, std::move(*held));
            } else if (record->evict_rows) {
                (void)record->evict_rows({r->row.key}, 1);
            }
        }
    }
    for (auto& [record, rows] : stored)
        if (auto restored = record->restore_rows(std::move(rows)); !restored) report_error(c, restored.error());
    for (const auto& [record, keys] : absent)
        if (record->forget_rows) record->forget_rows(keys);
    return out;
}

// Holds `flushing` for one flush and clears it on every way out.
class FlushingScope {
public:
    explicit FlushingScope(ModelContainer& c) : m_c(c) { m_c.flushing = true; }
    ~FlushingScope() { m_c.flushing = false; }
    FlushingScope(const FlushingScope&) = delete;
    FlushingScope& operator=(const FlushingScope&) = delete;

private:
    ModelContainer& m_c;
};

}  // namespace

std::optional<RowAddress> record_change(PendingWrites& pending, const zezi_model::ChangeRecord& record,
                                        const Registry& registry)
{
    if (record.path.empty() || !registry.contains(record.path[0])) return std::nullopt;
    const std::uint64_t model = record.path[0];
    if (record.path.size() == 1) {
        if (std::find(pending.tables.begin(), pending.tables.end(), model) == pending.tables.end())
            pending.tables.push_back(model);
        return std::nullopt;
    }
    const InternedKey key = record.path[1];
    if (key == zezi_model::all_rows_marker) return std::nullopt;
    const RowAddress address{model, key};
    auto [it, inserted] = pending.rows.try_emplace(address);
    if (inserted) pending.order.push_back(address);
    RowWrite& write = it->second;
    switch (record.kind) {
    case zezi_model::kind_field:
        if (write.kind == RowWrite::Kind::Fields && record.path.size() >= 3) {
            // An empty list already means the whole row; only a fresh entry starts one.
            if (inserted || !write.fields.empty()) {
                if (std::find(write.fields.begin(), write.fields.end(), record.label) == write.fields.end())
                    write.fields.emplace_back(record.label);
            }
        }
        break;
    case zezi_model::kind_insert: write = RowWrite{RowWrite::Kind::Upsert, {}}; break;
    case zezi_model::kind_remove: write = RowWrite{RowWrite::Kind::Delete, {}}; break;
    default: break;
    }
    return address;
}

Statement build_upsert(const TableRecord& record, std::span<const SqlValue> values, std::size_t rows)
{
    std::string columns, updates;
    for (const auto& column : record.column_names) {
        if (!columns.empty()) columns += ", ";
        columns += column;
        if (std::find(record.key_columns.begin(), record.key_columns.end(), column) != record.key_columns.end())
            continue;
        if (!updates.empty()) updates += ", ";
        updates += fmt::format("{0} = excluded.{0}", column);
    }
    std::string target;
    for (const auto& key : record.key_columns) {
        if (!target.empty()) target += ", ";
        target += key;
    }
    const std::string action = updates.empty() ? "DO NOTHING" : fmt::format("DO UPDATE SET {}", updates);
    const std::string row = fmt::format("({})", placeholders(record.column_names.size()));
    std::string rows_text;
    rows_text.reserve(rows * (row.size() + 2));
    for (std::size_t i = 0; i < std::max<std::size_t>(1, rows); ++i) {
        if (i > 0) rows_text += ", ";
        rows_text += row;
    }
    return Statement{fmt::format("INSERT INTO {} ({}) VALUES {} ON CONFLICT({}) {}", record.table_name, columns,
                                rows_text, target, action),
                     std::vector<SqlValue>(values.begin(), values.end())};
}

namespace {

// Another connection's write lock: it goes by itself, whatever this one tried.
bool is_lock_failure(const PersistError& error)
{
    const int primary = error.code & 0xff;
    return error.kind == PersistErrorKind::Driver && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

// Whether this connection can take the write lock now, without building a
// statement of what waits.
bool write_lock_free(ModelContainer& c)
{
    auto driver = c.driver.borrow_mut();
    if (!(*driver)->execute("BEGIN IMMEDIATE", {})) return false;
    (void)(*driver)->execute("ROLLBACK", {});
    return true;
}

}  // namespace

bool retry_waiting(ModelContainer& c)
{
    if (!c.retry_pacing || !c.retry_not_before || !c.write_failure) return false;
    return pacing_now(*c.retry_pacing) < *c.retry_not_before;
}

std::chrono::milliseconds retry_wait_left(ModelContainer& c)
{
    if (!c.retry_pacing || !c.retry_not_before) return std::chrono::milliseconds{0};
    const auto now = pacing_now(*c.retry_pacing);
    auto next = *c.retry_not_before;
    if (c.next_room_look) next = std::min(next, *c.next_room_look);
    return std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

namespace {

// What a failure lacked, when the driver's write room can show its end.
enum class RoomFault : std::uint8_t { None, Unwritable, Full };

RoomFault room_fault(const PersistError& error)
{
    if (error.kind != PersistErrorKind::Driver) return RoomFault::None;
    switch (error.code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return RoomFault::Unwritable;
    case SQLITE_FULL:
        return RoomFault::Full;
    default:
        return RoomFault::None;
    }
}

// Room freed by less than this is not worth a retry of a write the disk refused.
constexpr std::uint64_t kRoomFreed = 1 << 20;

enum class RoomLook : std::uint8_t { NotYet, Missed, Back };

// While a retry waits: once every first wait, whether what the failure lacked
// is there again.
RoomLook look_at_room(ModelContainer& c)
{
    if (!c.fault_room || !c.next_room_look || !c.write_failure) return RoomLook::NotYet;
    const auto now = pacing_now(*c.retry_pacing);
    if (now < *c.next_room_look) return RoomLook::NotYet;
    c.next_room_look = now + c.retry_pacing->first;
    const std::optional<WriteRoom> room = (*c.driver.borrow_mut())->write_room();
    if (!room) return RoomLook::Missed;
    switch (room_fault(*c.write_failure)) {
    case RoomFault::Unwritable:
        return !c.fault_room->writable && room->writable ? RoomLook::Back : RoomLook::Missed;
    case RoomFault::Full:
        return room->bytes >= c.fault_room->bytes + kRoomFreed ? RoomLook::Back : RoomLook::Missed;
    case RoomFault::None:
        break;
    }
    return RoomLook::Missed;
}

}  // namespace

bool is_constraint_refusal(const PersistError& error)
{
    // The whole family: UNIQUE, NOT NULL, CHECK, FOREIGN KEY, a trigger's RAISE, ...
    return error.kind == PersistErrorKind::Driver && (error.code & 0xff) == SQLITE_CONSTRAINT;
}

RefusalCause refusal_cause(const PersistError& error)
{
    if (error.code == SQLITE_CONSTRAINT_FOREIGNKEY) return RefusalCause::MissingParent;
    if (error.code == SQLITE_CONSTRAINT_UNIQUE || error.code == SQLITE_CONSTRAINT_PRIMARYKEY) return RefusalCause::Taken;
    return RefusalCause::Other;
}

namespace {

// Adds the time of the flush it lives through to the container's.
class FlushTimer {
public:
    explicit FlushTimer(ModelContainer& c) : m_container(c), m_start(std::chrono::steady_clock::now()) {}
    ~FlushTimer() { m_container.flush_time += std::chrono::steady_clock::now() - m_start; }
    FlushTimer(const FlushTimer&) = delete;
    FlushTimer& operator=(const FlushTimer&) = delete;

private:
    ModelContainer& m_container;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

PersistResult<std::vector<Statement>> flush_changes(ModelContainer& c, FlushReach reach)
{
    if (c.flushing) return std::vector<Statement>{};
    if (reach == FlushReach::InTasks && c.writing_row_by_row && c.row_by_row_piece_posted)
        return std::vector<Statement>{};
    if (!writes_pending(c)) {
        notify_flushed(c, {});
        return std::vector<Statement>{};
    }
    // The failure is on the error signal already: waiting runs nothing and says
    // nothing, but a look at the room that finds it still missing is told, so that
    // the next look comes.
    if (retry_waiting(c)) {
        const RoomLook look = look_at_room(c);
        if (look == RoomLook::Missed) report_error(c, *c.write_failure);
        if (look != RoomLook::Back) return std::unexpected(*c.write_failure);
    }
    // Behind another connection's lock each retry only asks for the lock, at the
    // first wait's pace: what waits is written as soon as the lock goes, however
    // long the flushes that met it took and however many failed.
    if (c.retry_pacing && c.write_failure && is_lock_failure(*c.write_failure) && !write_lock_free(c)) {
        c.retry_wait = c.retry_pacing->first;
        c.retry_not_before = pacing_now(*c.retry_pacing) + c.retry_wait;
        report_error(c, *c.write_failure);
        return std::unexpected(*c.write_failure);
    }
    const FlushTimer timer(c);
    c.absent_rows.reset();  // the flush may store them

    const auto started = c.retry_pacing ? pacing_now(*c.retry_pacing) : std::chrono::steady_clock::time_point();
    std::vector<Statement> statements;
    std::vector<Refusal> refusals;
    PersistResult<void> result;
    // What a flush of every row together took, put back when it fails otherwise.
    PendingWrites taken;
    // Tables rows were written into.
    std::set<std::uint64_t> grown;
    const auto started_at = std::chrono::steady_clock::now();
    {
        FlushingScope scope(c);
        auto registry = c.tables.borrow();
        if (!c.writing_row_by_row) {
            taken = std::exchange(*c.pending.borrow_mut(), PendingWrites{});
            FlushPlan plan = build_statements(taken, *registry);
            c.row_writes_tried += taken.rows.size();
            if (!plan.statements.empty()) {
                auto driver = c.driver.borrow_mut();
                result = run_plan(**driver, plan, *registry);
            }
            statements = std::move(plan.statements);
            if (result) {
                for (const auto& [address, write] : taken.rows)
                    if (write.kind == RowWrite::Kind::Upsert) grown.insert(address.model);
            } else if (is_constraint_refusal(result.error())) {
                // Rows a constraint refuses for good are dropped, and the rest written
                // without them, row by row from the start of their order.
                restore_pending(*c.pending.borrow_mut(), std::exchange(taken, {}));
                c.row_by_row = RowByRowWriting{};
                c.row_by_row.order = c.pending.borrow()->order;
                c.writing_row_by_row = true;
                statements.clear();
            }
        }
        if (c.writing_row_by_row) {
            const bool in_tasks = reach == FlushReach::InTasks && c.later;
            auto written = write_refused_flush(c, *registry, refusals, statements, grown,
                                               in_tasks ? std::optional(started_at + c.row_by_row_task)
                                                        : std::nullopt);
            // A failure that stops the writing keeps the refusal that began it as the flush's.
            if (result || written) result = std::move(written);
        }
    }
    if (!refusals.empty()) {
        const std::vector<RefusedWrite> refused = let_refused_rows_go(c, refusals);
        std::vector<RefusalListener> listeners = *c.refusal_listeners.borrow();
        for (auto& listener : listeners) listener(c, refused);
    }
    if (!result) {
        restore_pending(*c.pending.borrow_mut(), std::move(taken));
        c.retry_waits_for_change = true;
        c.write_failure = result.error();
        if (c.retry_pacing) {
            const RetryPacing& pacing = *c.retry_pacing;
            const auto now = pacing_now(pacing);
            std::chrono::milliseconds wait =
                c.retry_wait.count() == 0 ? pacing.first : std::min(pacing.longest, c.retry_wait * 2);
            wait = std::max(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      (now - started) * static_cast<std::int64_t>(pacing.duration_factor)));
            // A lock's retries are asks for the lock, which cost nearly nothing.
            if (is_lock_failure(result.error())) wait = pacing.first;
            c.retry_wait = wait;
            c.retry_not_before = now + wait;
            c.fault_room.reset();
            c.next_room_look.reset();
            if (room_fault(result.error()) != RoomFault::None) {
                c.fault_room = (*c.driver.borrow_mut())->write_room();
                if (c.fault_room) c.next_room_look = now + pacing.first;
            }
        }
        report_error(c, result.error());
        return std::unexpected(std::move(result.error()));
    }
    if (c.writing_row_by_row) {
        c.row_by_row_piece_posted = true;
        c.later([weak = c.weak_from_this()] {
            const ContainerRef held = weak.lock();
            if (!held) return;
            held->row_by_row_piece_posted = false;
            if (held->writing_row_by_row) (void)flush_changes(*held);
        });
    }
    c.retry_waits_for_change = false;
    c.write_failure.reset();
    c.retry_not_before.reset();
    c.retry_wait = std::chrono::milliseconds{0};
    c.fault_room.reset();
    c.next_room_look.reset();
    duro_vereveza::signal_set_if_changed(c.error, std::optional<std::string>());
    notify_flushed(c, statements);
    // Rows written in are in the database now: tables that grew past the row cap
    // let earlier rows go (never those with a write pending since).
    for (std::uint64_t model : grown) evict_over_cap(c, model, {});
    return statements;
}

PersistResult<void> container_flush(ModelContainer& c)
{
    auto r = flush_changes(c);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

PersistResult<void> container_flush_on_terminate(ModelContainer& c)
{
    if (!writes_pending(c)) return {};
    c.retry_not_before.reset();
    auto r = flush_changes(c, FlushReach::Whole);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

std::optional<RowWrite> pending_row_change(ModelContainer& c, std::uint64_t model, InternedKey key)
{
    auto pending = c.pending.borrow();
    auto it = pending->rows.find(RowAddress{model, key});
    if (it == pending->rows.end()) return std::nullopt;
    return it->second;
}

bool writes_pending(ModelContainer& c)
{
    // Statements a refused flush built of whole-table writes may be all that is left.
    return !c.pending.borrow()->empty() ||
           (c.writing_row_by_row && c.row_by_row.at < c.row_by_row.statements.size());
}

bool model_writes_pending(ModelContainer& c, std::uint64_t model)
{
    auto pending = c.pending.borrow();
    if (std::find(pending->tables.begin(), pending->tables.end(), model) != pending->tables.end()) return true;
    return std::any_of(pending->order.begin(), pending->order.end(),
                       [&](const RowAddress& address) { return address.model == model; });
}

}  // namespace zezi_persistence
