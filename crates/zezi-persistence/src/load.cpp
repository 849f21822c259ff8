// Loading rows into the model store on demand, trimming tables back towards the
// row cap, probing which keys the database holds, the two generic key and position
// queries, and the table operations of membership tables.
//
// Rows already resident and rows pending deletion are never queried; keys go out
// in SELECTs of at most 450. Eviction runs after a load and after a flush that
// wrote new rows, with a slack of an eighth of the cap, and never touches the rows
// the load was asked for, rows with a pending write, or rows a reader still uses.
// At the end of a long work its owner lets every row go that nothing needs.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "zezi_model/keys.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_persistence/registry.hpp"

namespace zezi_persistence {

namespace {

// Caps the keys per statement, not the bound values. A one-column key binds one value, so a full
// chunk binds 450; a membership key binds two, so a full chunk of pairs binds 900.
constexpr std::size_t kLoadChunk = 450;

// Hands back its own shared pointer, so the registry borrow ends on return and the record stays
// alive while the caller works with it. An unregistered model gives null, which each caller tests
// first.
std::shared_ptr<const TableRecord> record_of(ModelContainer& c, std::uint64_t model)
{
    auto registry = c.tables.borrow();
    auto it = registry->find(model);
    return it == registry->end() ? nullptr : it->second;
}

// Builds one WHERE fragment for a whole chunk, with the values in the same order as the
// placeholders. Three keys on a single column `id` become `id IN (?, ?, ?)` with three values. The
// chunk must not be empty, or the fragment would be `id IN ()`; both callers loop only while keys
// remain.
KeyPredicate key_filter(const TableRecord& record, std::span<const InternedKey> keys)
{
    KeyPredicate out;
    if (record.key_columns.size() == 1) {
        std::string marks;
        for (std::size_t i = 0; i < keys.size(); ++i) marks += i == 0 ? "?" : ", ?";
        out.fragment = fmt::format("{} IN ({})", record.key_columns.front(), marks);
        for (InternedKey key : keys) out.values.push_back(zezi_model::key_to_value(key));
        return out;
    }
    // With several key columns each key brings its own predicate, joined as `(a = ? AND b = ?) OR
    // (a = ? AND b = ?)`. The parentheses keep each fragment whole whatever operators it contains.
    for (InternedKey key : keys) {
        KeyPredicate one = record.key_predicate(key);
        if (!out.fragment.empty()) out.fragment += " OR ";
        out.fragment += fmt::format("({})", one.fragment);
        out.values.insert(out.values.end(), one.values.begin(), one.values.end());
    }
    return out;
}

}  // namespace

KeyPredicate id_key_predicate(InternedKey key) { return KeyPredicate{"id = ?", {zezi_model::key_to_value(key)}}; }

// An unregistered model counts as success with nothing loaded. Chunks are merged one at a time, so
// when a later chunk fails the rows of the earlier ones stay in the store, and the eviction at the
// end is skipped.
PersistResult<void> load_rows_by_keys(ModelContainer& c, std::uint64_t model, std::span<const InternedKey> keys)
{
    auto record = record_of(c, model);
    if (!record) return {};
    // The columns are selected in the order of column_names because the cells reach
    // cache_loaded_rows by position, without names.
    std::string select_list;
    for (const auto& column : record->column_names) {
        if (!select_list.empty()) select_list += ", ";
        select_list += column;
    }

    std::vector<InternedKey> chosen;
    {
        auto pending = c.pending.borrow();
        for (InternedKey key : keys) {
            if (record->contains_row(key)) continue;
            auto it = pending->rows.find(RowAddress{model, key});
            // Reading a row whose delete has not been written yet would find it still in the
            // database and bring it back into the store. Other kinds of pending write do not hold
            // a key back.
            if (it != pending->rows.end() && it->second.kind == RowWrite::Kind::Delete) continue;
            chosen.push_back(key);
        }
    }
    if (chosen.empty()) return {};

    // 1000 chosen keys go out as chunks of 450, 450 and 100.
    for (std::size_t begin = 0; begin < chosen.size(); begin += kLoadChunk) {
        const std::size_t n = std::min(kLoadChunk, chosen.size() - begin);
        const KeyPredicate filter = key_filter(*record, std::span(chosen).subspan(begin, n));
        const std::string sql = fmt::format("SELECT {} FROM {} WHERE {}", select_list, record->table_name,
                                            filter.fragment);
        // The cells are copied out inside the callback and merged only after the block has
        // released the driver, so cache_loaded_rows never runs while the driver is mutably
        // borrowed.
        LoadedRows rows;
        {
            auto driver = c.driver.borrow_mut();
            auto r = (*driver)->query(sql, filter.values, [&](const SqlRow& row) {
                rows.emplace_back(row.values().begin(), row.values().end());
            });
            if (!r) return std::unexpected(std::move(r.error()));
        }
        auto merged = record->cache_loaded_rows(std::move(rows));
        if (!merged) return std::unexpected(std::move(merged.error()));
    }
    // The caller is about to use every row it named, also those it held already:
    // evicting one of them would make its next write find no row.
    evict_over_cap(c, model, keys);
    return {};
}

namespace {

// Evicts up to `limit` rows of the model, never the protected ones or those with a
// pending write; nothing while a whole-table write is pending.
void evict_rows_of(ModelContainer& c, const TableRecord& record, std::uint64_t model,
                   std::span<const InternedKey> protected_keys, std::uint64_t limit)
{
    std::unordered_set<InternedKey> excluded(protected_keys.begin(), protected_keys.end());
    {
        auto pending = c.pending.borrow();
        // The model is looked up among whole-table writes before any single row is considered, and
        // a hit leaves the entire table resident.
        if (std::find(pending->tables.begin(), pending->tables.end(), model) != pending->tables.end()) return;
        for (const auto& [address, write] : pending->rows)
            if (address.model == model) excluded.insert(address.key);
    }
    // This is a snapshot of the resident keys minus the excluded ones. The record's evict_rows
    // makes the final choice, so limit is an upper bound and fewer rows may go.
    std::vector<InternedKey> candidates = record.row_keys();
    std::erase_if(candidates, [&](InternedKey key) { return excluded.contains(key); });
    record.evict_rows(std::move(candidates), limit);
}

}  // namespace

void evict_over_cap(ModelContainer& c, std::uint64_t model, std::span<const InternedKey> protected_keys)
{
    auto record = record_of(c, model);
    if (!record) return;
    const std::uint64_t cap = c.row_cap;
    // The slack stays between 64 and 4096 rows. A cap of 10000 gives 1250, so nothing happens up
    // to 11250 rows; a cap of 100 gives 64 rather than 12, and a cap of 100000 gives 4096 rather
    // than 12500.
    const std::uint64_t slack = std::clamp<std::uint64_t>(cap / 8, 64, 4096);
    const std::uint64_t held = record->row_count();
    if (held <= cap + slack) return;
    // The target is the cap itself, not the cap plus slack. With a cap of 10000 and 11251 rows
    // held, up to 1251 go, which leaves room for many loads before the next pass. The test above
    // also keeps this subtraction from wrapping below zero.
    evict_rows_of(c, *record, model, protected_keys, held - cap);
}

// Ignores the cap: the limit is the full row count and no key is protected, so only pending writes
// and the record's own check for rows in use hold anything back.
void evict_unused_rows(ModelContainer& c, std::uint64_t model)
{
    auto record = record_of(c, model);
    if (!record) return;
    evict_rows_of(c, *record, model, {}, record->row_count());
}

// Takes the key from the first column of each row, in result order, and skips cells that do not
// read as a key. A failure is reported instead of returned, so the caller gets whatever was
// collected before it, possibly nothing.
std::vector<InternedKey> query_rows(ModelContainer& c, std::string_view sql, std::span<const SqlValue> values)
{
    std::vector<InternedKey> keys;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(sql, values, [&](const SqlRow& row) {
            if (auto key = zezi_model::value_to_key(row.get(0))) keys.push_back(*key);
        });
    }
    if (!r) report_error(c, r.error());
    return keys;
}

// Fills m_stored with the keys found and publishes the rest as the container's absent_rows until
// the probe is destroyed. An unregistered model or a key of several columns leaves both untouched.
// The container has a single absent_rows slot, so the lifetimes of two probes on it must not
// overlap.
StoredKeysProbe::StoredKeysProbe(ModelContainer& container, std::uint64_t model,
                                 std::span<const InternedKey> keys)
    : m_container(container)
{
    auto record = record_of(container, model);
    if (!record || record->key_columns.size() != 1) return;
    ModelContainer::AbsentRows absent{model, {}};
    const std::string& key_column = record->key_columns.front();
    for (std::size_t begin = 0; begin < keys.size(); begin += kLoadChunk) {
        const auto chunk = keys.subspan(begin, std::min(kLoadChunk, keys.size() - begin));
        const KeyPredicate filter = key_filter(*record, chunk);
        const std::string sql =
            fmt::format("SELECT {} FROM {} WHERE {}", key_column, record->table_name, filter.fragment);
        PersistResult<void> r;
        {
            auto driver = container.driver.borrow_mut();
            r = (*driver)->query(sql, filter.values, [&](const SqlRow& row) {
                if (auto key = zezi_model::value_to_key(row.get(0))) m_stored.insert(*key);
            });
        }
        // The keys of a failed chunk enter neither set: an unanswered query must not make a row
        // count as absent.
        if (!r) {
            report_error(container, r.error());
            continue;
        }
        // If the chunk asks for 1, 2 and 3 and the database returns 1 and 3, only 2 is recorded as
        // absent.
        for (InternedKey key : chunk)
            if (!m_stored.contains(key)) absent.keys.insert(key);
    }
    container.absent_rows = std::move(absent);
}

StoredKeysProbe::~StoredKeysProbe()
{
    // Clears the slot whatever it holds, even when the constructor returned early without setting
    // it.
    m_container.absent_rows.reset();
}

// Gives nullopt for no row, for a last row without a number, and for a failed query, which is also
// reported. SQL's MAX over no rows returns one NULL row and so ends as nullopt too.
std::optional<double> query_position(ModelContainer& c, std::string_view sql, std::span<const SqlValue> values)
{
    std::optional<double> position;
    PersistResult<void> r;
    {
        auto driver = c.driver.borrow_mut();
        // Each row overwrites the result of the one before, so the last row decides. An integer
        // cell such as 3 is accepted as 3.0.
        r = (*driver)->query(sql, values, [&](const SqlRow& row) {
            const SqlValue v = row.get(0);
            if (const auto* real = v.as_real())
                position = *real;
            else if (const auto* integer = v.as_int())
                position = static_cast<double>(*integer);
            else
                position.reset();
        });
    }
    if (!r) {
        report_error(c, r.error());
        return std::nullopt;
    }
    return position;
}

// ---- Membership tables ----------------------------------------------------------------------

KeyPredicate membership_key_predicate(std::string_view left_column, std::string_view right_column, InternedKey key)
{
    // A membership row is addressed by one interned key standing for its pair of ids, so the two
    // halves have to be recovered before they can be bound.
    auto stored = zezi_model::resolve_interned_key(key);
    if (stored) {
        if (const auto* pair = std::get_if<zezi_model::StoredKey::Pair>(&stored->value)) {
            return KeyPredicate{fmt::format("{} = ? AND {} = ?", left_column, right_column),
                                {zezi_model::key_to_value(pair->left), zezi_model::key_to_value(pair->right)}};
        }
    }
    // A key that is not a pair still needs a valid fragment, since callers put it into a WHERE
    // clause. This one binds no values and cannot match a row that holds a left id.
    return KeyPredicate{fmt::format("{} IS NULL", left_column), {}};
}

PersistResult<DecodedMembership> decode_membership_row(std::string_view join_table, bool ordered,
                                                       std::span<const SqlValue> values)
{
    // The cells are read by position: left, right, then position. A row that is too short yields a
    // default value instead of a read past the end of the span.
    auto at = [&](std::size_t i) { return i < values.size() ? values[i] : SqlValue(); };
    auto left = zezi_model::value_to_key(at(0));
    auto right = zezi_model::value_to_key(at(1));
    if (!left || !right)
        return persist_error(PersistErrorKind::Decode,
                             fmt::format("`{}` holds a membership whose ids will not read as keys", join_table));
    // Unordered tables keep 0.0, and so does an ordered row whose position is not a number; only
    // unreadable ids make decoding fail.
    double position = 0.0;
    if (ordered) {
        const SqlValue v = at(2);
        if (const auto* real = v.as_real())
            position = *real;
        else if (const auto* integer = v.as_int())
            position = static_cast<double>(*integer);
    }
    return DecodedMembership{*left, *right, position};
}

namespace {
// One unreadable row fails the whole batch. Both callers decode before they touch the table, so a
// failure leaves the resident memberships as they were.
PersistResult<std::vector<zezi_model::MembershipRow>> decode_memberships(std::string_view join_table, bool ordered,
                                                                         const LoadedRows& rows)
{
    std::vector<zezi_model::MembershipRow> out;
    out.reserve(rows.size());
    for (const auto& values : rows) {
        auto decoded = decode_membership_row(join_table, ordered, values);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        out.push_back(zezi_model::MembershipRow{decoded->left, decoded->right, decoded->position});
    }
    return out;
}
}  // namespace

// Adds the loaded rows to those resident and returns their keys in row order. The keys are
// interned before the merge because the decoded rows are moved into it.
PersistResult<std::vector<InternedKey>> merge_memberships(const zezi_model::MembershipTable& handle,
                                                          std::string_view join_table, bool ordered, LoadedRows rows)
{
    auto decoded = decode_memberships(join_table, ordered, rows);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::vector<InternedKey> keys;
    keys.reserve(decoded->size());
    for (const auto& row : *decoded) keys.push_back(zezi_model::intern_pair(row.left, row.right));
    zezi_model::merge_loaded(handle, std::move(*decoded));
    return keys;
}

// Makes the resident memberships follow a full reload, where load merging only adds. The result
// tells whether reconciling changed anything.
PersistResult<bool> replace_memberships(const zezi_model::MembershipTable& handle, std::string_view join_table,
                                        bool ordered, LoadedRows rows)
{
    auto decoded = decode_memberships(join_table, ordered, rows);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The previous keys are taken before reconciling, so that members missing from the loaded set
    // can be recognised.
    std::vector<InternedKey> previous = zezi_model::member_keys(handle);
    std::unordered_set<InternedKey> loaded;
    for (const auto& row : *decoded) loaded.insert(zezi_model::intern_pair(row.left, row.right));
    bool changed = false;
    zezi_model::reconcile_members("database", handle, ordered, std::move(*decoded), std::move(previous), loaded,
                                  changed);
    return changed;
}

// Wraps a membership table in the same record type the functions above work through, so loading
// and eviction need no special case for it. The closures capture the handle and the names by
// value, because they outlive this call and its parameters.
std::shared_ptr<const TableRecord> membership_table_record(const zezi_model::MembershipTable& handle,
                                                           std::string join_table, std::string left_column,
                                                           std::string right_column, bool ordered)
{
    auto record = std::make_shared<TableRecord>();
    // Two key columns send key_filter down its OR path and make StoredKeysProbe return without
    // querying.
    record->key_columns = {left_column, right_column};
    record->column_names = {left_column, right_column};
    // Position has to come third, since decode_membership_row reads it from index 2.
    if (ordered) record->column_names.emplace_back("position");
    record->field_names = record->column_names;
    record->table_name = join_table;
    record->key_predicate = [left_column, right_column](InternedKey key) {
        return membership_key_predicate(left_column, right_column, key);
    };
    record->row_values = [handle, ordered](InternedKey key) { return zezi_model::member_values(handle, key, ordered); };
    record->all_row_values = [handle, ordered] { return zezi_model::members_as_values(handle, ordered); };
    record->row_keys = [handle] { return zezi_model::member_keys(handle); };
    record->row_count = [handle] { return zezi_model::row_count(handle); };
    record->contains_row = [handle](InternedKey key) { return zezi_model::contains_row(handle, key); };
    record->cache_loaded_rows = [handle, join_table, ordered](LoadedRows rows) {
        return merge_memberships(handle, join_table, ordered, std::move(rows));
    };
    record->reload_from_rows = [handle, join_table, ordered](LoadedRows rows) {
        return replace_memberships(handle, join_table, ordered, std::move(rows));
    };
    // The shared helper picks at most limit unused keys for this table and passes them to the
    // inner lambda, which drops them from the store and returns how many went.
    record->evict_rows = [handle](std::vector<InternedKey> keys, std::uint64_t limit) {
        return detail::evict_unused(std::move(keys), limit, handle.table_key,
                                    [&](const std::vector<InternedKey>& chosen) {
                                        return static_cast<std::uint64_t>(zezi_model::evict_keys(handle, chosen));
                                    });
    };
    record->forget_rows = [handle](std::span<const InternedKey> keys) {
        // The scope object lives to the end of the lambda, so the deletion below runs entirely
        // under it.
        const zezi_model::OriginScope database("database");
        zezi_model::table_delete_rows(handle, "refused", keys);
    };
    record->attach_to_store = [handle](zezi_model::ModelStore& store, const std::weak_ptr<ModelContainer>&) {
        zezi_model::register_appliers(store, handle);
    };
    return record;
}

}  // namespace zezi_persistence
