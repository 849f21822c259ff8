// Relation records: wiring at open, membership operations, loading through the
// caches, upkeep after every change record, delete rules and the resolver behind
// the model store's `relate` / `unrelate`.
//
// Every read combines the record's cache, the database and the pending writes the
// database does not have yet, then caches the answer until a change concerning it
// clears the entry. No cache or list is borrowed across a call into the model
// store: reactions write rows, which re-enter the upkeep.

#include "zezi_persistence/relations.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "zezi_model/field_id.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_persistence/registry.hpp"

#include "statement_parts.hpp"

namespace zezi_persistence {

namespace {

// Names used as change labels must outlive every record that carries them; the
// relation names are few and fixed, so they are kept for the process.
std::string_view static_label(const std::string& name)
{
    // Held until the view has been made. The view itself may be used after release: nodes of a
    // `std::set` stay where they are when others are inserted, and no name is ever erased here.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> names;
    std::lock_guard lock(mutex);
    // A name seen before is not added again: `insert` then gives the node already there, so equal
    // names share one view.
    return *names.insert(name).first;
}

// Tells observers that a relation field of one row changed. The relation's own list is not stored
// in the row, so a change to another table has to be announced under the parent's table id, row
// and field.
void announce(std::uint64_t table_id, InternedKey row, const std::string& field)
{
    // The label must be the kept copy and not a view of `field`, which belongs to a relation
    // record and goes away with it.
    const std::string_view label = static_label(field);
    zezi_model::notify_field_changed(table_id, row, zezi_model::field_id(label), label);
}

SqlValue key_value(InternedKey key) { return zezi_model::key_to_value(key); }

// Linear scan, since lists may be sorted by an order value rather than by key.
bool contains_key(const KeyList& list, InternedKey key) { return std::find(list.begin(), list.end(), key) != list.end(); }

// The pending changes of one table, in first-change order: (key, is delete).
std::vector<std::pair<InternedKey, bool>> pending_of(ModelContainer& c, std::uint64_t model)
{
    // Collected into a vector so that the borrow of `pending` ends on return. Callers go on to
    // read rows and run queries while walking the result.
    std::vector<std::pair<InternedKey, bool>> out;
    auto pending = c.pending.borrow();
    for (const RowAddress& address : pending->order) {
        // `order` mixes the changes of all tables, so other models are skipped.
        if (address.model != model) continue;
        auto it = pending->rows.find(address);
        // An address in `order` without a row entry has nothing left to write and is passed over.
        if (it == pending->rows.end()) continue;
        out.emplace_back(address.key, it->second.kind == RowWrite::Kind::Delete);
    }
    return out;
}

// Splits a membership key, made by `intern_pair`, back into its first-side and second-side keys.
// Empty when the key cannot be resolved or is not a pair, so callers must test the result before
// using it.
std::optional<std::pair<InternedKey, InternedKey>> pair_of(InternedKey key)
{
    auto stored = zezi_model::resolve_interned_key(key);
    if (!stored) return std::nullopt;
    const auto* pair = std::get_if<zezi_model::StoredKey::Pair>(&stored->value);
    if (!pair) return std::nullopt;
    return std::pair{pair->left, pair->right};
}

}  // namespace

// ---- Table operations -------------------------------------------------------------------

void install_relation_table_ops(ModelContainer& c, RelationTableOps ops)
{
    auto list = c.relation_ops.borrow_mut();
    // At most one entry per table: installing again replaces the earlier entry. Closures that
    // already hold the old record keep it alive through their shared pointer.
    std::erase_if(*list, [&](const auto& entry) { return entry->table == ops.table; });
    list->push_back(std::make_shared<const RelationTableOps>(std::move(ops)));
}

// Finds the operations of an attached table, or null if none were installed. The result is shared,
// so it stays usable after the borrow ends and after a later replacement.
std::shared_ptr<const RelationTableOps> relation_table_ops(ModelContainer& c, std::string_view table)
{
    auto list = c.relation_ops.borrow();
    for (const auto& entry : *list)
        if (entry->table == table) return entry;
    return nullptr;
}

// ---- Wiring -------------------------------------------------------------------------------

namespace {

void put_error(WiringSlot& slot, PersistError error)
{
    // The first error wins. Later ones are dropped, so the reported message concerns the earliest
    // problem in declaration order.
    if (!slot) slot = std::move(error);
}
void put_schema_error(WiringSlot& slot, std::string message)
{
    put_error(slot, PersistError{std::move(message), PersistErrorKind::Schema});
}

// The returned pointer refers into `ops.columns`, so the caller must hold the operations record
// for as long as it uses the column.
const zezi_model::ColumnDecl* find_column(const RelationTableOps& ops, std::string_view field)
{
    for (const auto& column : ops.columns)
        if (column.field == field) return &column;
    return nullptr;
}

}  // namespace

// Checks a one-to-many declaration against the attached tables and, if it holds, adds its record
// to the container. Each failed check fills the slot and returns before anything is registered.
// Both tables must have installed their operations first, because the record is built from
// closures over the child's operations.
void validate_relation(WiringSlot& slot, ModelContainer& c, std::string_view parent_table,
                       const zezi_model::RelationDecl& decl)
{
    auto parent = relation_table_ops(c, parent_table);
    if (!parent)
        return put_schema_error(slot, fmt::format("relation `{}.{}` wired before `{}` attached", parent_table,
                                                  decl.field, parent_table));
    auto child = relation_table_ops(c, decl.target_table);
    if (!child)
        return put_schema_error(slot, fmt::format("relation `{}.{}` targets `{}`, which is not in this container's "
                                                  "schema!",
                                                  parent_table, decl.field, decl.target_table));
    // The inverse is the child's field that refers to the parent. It must be persisted, as its
    // column is what the loading queries filter on.
    const zezi_model::ColumnDecl* inverse = find_column(*child, decl.inverse);
    if (!inverse)
        return put_schema_error(slot, fmt::format("relation `{}.{}` names inverse `{}`, which is not a persisted "
                                                  "field of `{}`",
                                                  parent_table, decl.field, decl.inverse, decl.target_table));
    // Nullify works by clearing the child's reference, which a required column could not store.
    // The conflict is caught at wiring rather than at the first delete.
    if (decl.rule == DeleteRule::Nullify && inverse->not_null)
        return put_schema_error(
            slot, fmt::format("relation `{}.{}` is delete = \"nullify\", but `{}.{}` is a required `One<…>` — make it "
                              "`std::optional<One<…>>`, or use cascade/deny",
                              parent_table, decl.field, decl.target_table, decl.inverse));
    const zezi_model::ColumnDecl* order = nullptr;
    if (decl.order_field) {
        order = find_column(*child, *decl.order_field);
        // A column of the wrong type is treated like a missing one, so both cases end in the same
        // message below.
        if (order && order->type != zezi_model::ColumnType::Real) order = nullptr;
        if (!order)
            return put_schema_error(slot, fmt::format("relation `{}.{}` is ordered by `{}`, which is not a REAL "
                                                      "(`double`) field of `{}` — the order column is a real, "
                                                      "visible field of the child",
                                                      parent_table, decl.field, *decl.order_field,
                                                      decl.target_table));
    }

    auto r = std::make_shared<ChildRelation>();
    // Weak, because the container owns this record through `child_relations`; a strong pointer
    // back would keep both alive for good.
    r->container = c.weak_from_this();
    r->parent_table = std::string(parent_table);
    r->field = std::string(decl.field);
    r->child_table = std::string(decl.target_table);
    r->inverse = std::string(decl.inverse);
    r->foreign_key_column = std::string(inverse->field);
    const std::string_view inverse_name = decl.inverse;  // static: labels of recorded changes
    // The closures share ownership of `child`, so the operations live as long as the relation
    // does. `inverse_name` is only a view, and the declaration's text has to outlive the record.
    r->read_parent = [child, inverse_name](InternedKey k) { return child->read_reference(k, inverse_name); };
    // Reads the reference out of a given row value instead of the table, for a row that has
    // already been removed from it.
    r->parent_in_row = [child, inverse_name](const zezi_model::SharedValue& row) {
        return child->reference_in_row(row, inverse_name);
    };
    r->write_parent = [child, inverse_name](InternedKey k, bool set, InternedKey p) {
        return child->write_reference(k, inverse_name, set, p);
    };
    r->delete_child = [child](InternedKey k) { child->delete_row(k, "cascade"); };
    // `load_rows` gets a weak pointer for the same reason as `container`: the closure sits in a
    // record the container owns.
    std::weak_ptr<ModelContainer> weak = c.weak_from_this();
    const std::uint64_t child_id = child->table_id;
    r->load_rows = [weak, child_id](const KeyList& keys) {
        auto container = weak.lock();
        if (!container) return;
        // A failed load goes to the error signal. Callers get no result and carry on with the rows
        // they have.
        if (auto loaded = load_rows_by_keys(*container, child_id, keys); !loaded)
            report_error(*container, loaded.error());
    };
    // `order_field` is the name matched against change labels, `order_column` the one used in SQL.
    // Both stay empty for an unordered relation, and the code tests them to choose between order
    // values and keys.
    if (order) {
        const std::string_view order_name = *decl.order_field;
        r->read_order = [child, order_name](InternedKey k) { return child->read_real(k, order_name); };
        r->write_order = [child, order_name](InternedKey k, double v) { (void)child->write_real(k, order_name, v); };
        r->order_field = std::string(order_name);
        r->order_column = std::string(order->field);
    } else {
        r->read_order = [](InternedKey) { return std::optional<double>(); };
        r->write_order = [](InternedKey, double) {};
    }
    r->parent_table_id = parent->table_id;
    r->child_table_id = child->table_id;
    r->rule = decl.rule;
    // Done last, when the record is complete, because from here on the upkeep finds it.
    c.child_relations.borrow_mut()->push_back(std::move(r));
}

// Wires a many-to-many declaration. Both sides may declare the same join table: the first
// declaration creates the table and the record, the second only adds its field name and delete
// rule. Which model is wired first therefore decides which side is First.
void validate_join_relation(WiringSlot& slot, ModelContainer& c, std::string_view own_table,
                            const zezi_model::RelationDecl& decl)
{
    const std::string join_table(decl.join_table.value_or(""));
    auto own = relation_table_ops(c, own_table);
    auto other = relation_table_ops(c, decl.target_table);
    if (!own || !other)
        return put_schema_error(slot, fmt::format("relation `{}.{}` targets `{}`, which is not in this container's "
                                                  "schema!",
                                                  own_table, decl.field, decl.target_table));
    std::shared_ptr<JoinRelation> existing;
    {
        // The borrow lasts only for the search; `existing` is a shared pointer, so the record can
        // be changed below without it.
        auto joins = c.join_relations.borrow();
        for (const auto& r : *joins)
            if (r->join_table == join_table) {
                existing = r;
                break;
            }
    }
    if (existing) {
        // The second declaration sees the pair from the other end. With `posts` wired first and
        // targeting `tags`, the record holds first = posts and second = tags; when `tags` declares
        // it, `own` is tags and `other` is posts, so first must equal `other` and second must
        // equal `own`.
        if (existing->first_table_id != other->table_id || existing->second_table_id != own->table_id)
            return put_schema_error(slot, fmt::format("join table `{}` is declared by `{}.{}` and by another "
                                                      "relation over different models — a join table belongs to "
                                                      "exactly one pair",
                                                      join_table, own_table, decl.field));
        // The second side is already filled in, and a record has room for one field name per side.
        if (existing->second_field)
            return put_schema_error(
                slot, fmt::format("join table `{}` is declared twice on `{}` — one field per side", join_table, own_table));
        if (decl.order_field && !existing->ordered)
            return put_schema_error(slot, fmt::format("relation `{}.{}` asks for order, but `{}`'s other side "
                                                      "declared it unordered — a membership has ONE position, so "
                                                      "order is declared on one side only",
                                                      own_table, decl.field, join_table));
        // The first side's caches, membership table and columns are shared as they are; only the
        // name to announce and the rule for deletes on this side are new.
        existing->second_field = std::string(decl.field);
        existing->second_rule = decl.rule;
        return;
    }
    // For a join relation `position` is the one accepted name, being the join table's own column.
    // Another name would point at a column of the child.
    if (decl.order_field && *decl.order_field != "position")
        return put_schema_error(slot, fmt::format("relation `{}.{}` is a join relation: its order lives on the join "
                                                  "row, so `ordered` takes no field name (a child can sit at "
                                                  "different positions under different parents)",
                                                  own_table, decl.field));
    const std::string first_column = fmt::format("{}_id", table_singular(own_table));
    const std::string second_column = fmt::format("{}_id", table_singular(decl.target_table));
    // Both columns come from the singular table names, so a table joined to itself would get the
    // same name twice. Refusing it also means that a table is only one side of a given join
    // relation, which the upkeep relies on.
    if (first_column == second_column)
        return put_schema_error(slot, fmt::format("relation `{}.{}`: a self-join needs distinct column names, which "
                                                  "the derived `{}` pair cannot give",
                                                  own_table, decl.field, first_column));
    const bool ordered = decl.order_field.has_value();
    // The table is created before the record is built, so a failure leaves no relation registered.
    // The error is passed on as it is and keeps its own kind.
    if (auto created = create_join_table(c, join_table, own_table, decl.target_table, ordered, decl.rule); !created)
        return put_error(slot, std::move(created.error()));

    auto r = std::make_shared<JoinRelation>();
    r->join_table = join_table;
    r->first_column = first_column;
    r->second_column = second_column;
    r->first_table = std::string(own_table);
    r->first_field = std::string(decl.field);
    r->second_table = std::string(decl.target_table);
    // These are used when a cascade finds that a member on the named side has no memberships left.
    r->delete_first = [own](InternedKey k) { own->delete_row(k, "cascade"); };
    r->delete_second = [other](InternedKey k) { other->delete_row(k, "cascade"); };
    r->first_table_id = own->table_id;
    r->second_table_id = other->table_id;
    // Memberships live in a model table of their own, so links and unlinks give change records and
    // pending writes as ordinary rows do.
    r->membership = zezi_model::membership_table_new();
    r->membership_table_id = r->membership.table_id;
    r->container = c.weak_from_this();
    r->first_rule = decl.rule;
    r->ordered = ordered;
    // Must come before `r` is moved into the list below, since it reads `r->membership`.
    register_join_relation(c, join_table, first_column, second_column, ordered, r->membership);
    c.join_tables.borrow_mut()->insert(join_table);
    c.join_relations.borrow_mut()->push_back(std::move(r));
}

// Enters the membership table in the container's tables under its table id, replacing a record
// already stored under that id.
void register_join_relation(ModelContainer& c, std::string join_table, std::string first_column,
                            std::string second_column, bool ordered, const zezi_model::MembershipTable& membership)
{
    // Built before `tables` is borrowed, so the borrow covers just the assignment.
    auto record = membership_table_record(membership, std::move(join_table), std::move(first_column),
                                          std::move(second_column), ordered);
    (*c.tables.borrow_mut())[membership.table_id] = std::move(record);
}

// Wires the relations of one model in declaration order. The loop goes on after an error, but the
// slot keeps the first one and that is what the caller gets. The tables on both ends must be
// attached before this is called.
PersistResult<void> wire_model_relations(ModelContainer& c, const zezi_model::ModelDecl& decl)
{
    WiringSlot slot;
    for (const auto& relation : decl.relations) {
        if (relation.join_table)
            validate_join_relation(slot, c, decl.table, relation);
        else
            validate_relation(slot, c, decl.table, relation);
    }
    if (slot) return std::unexpected(std::move(*slot));
    return {};
}

// ---- Memberships ----------------------------------------------------------------------------

bool membership_exists(JoinRelation& r, InternedKey a, InternedKey b)
{
    // Asks three sources in order of freshness: pending writes, the membership table in memory,
    // then the database.
    const InternedKey k = zezi_model::intern_pair(a, b);
    auto c = r.container.lock();
    if (c) {
        // A pending change decides the matter either way. After an unflushed unlink the database
        // still has the row, and asking it would wrongly give true.
        if (auto write = pending_row_change(*c, r.membership_table_id, k)) return write->kind != RowWrite::Kind::Delete;
    }
    // A hit is proof, but a miss is not: the table need not hold a membership that has not been
    // loaded, so the database is asked next.
    if (zezi_model::table_contains_key(r.membership, k)) return true;
    if (!c) return false;
    const SqlValue values[] = {key_value(a), key_value(b)};
    return !query_rows(*c, fmt::format("SELECT 1 FROM {} WHERE {} = ? AND {} = ?", r.join_table, r.first_column,
                                       r.second_column),
                       values)
                .empty();
}

// Gives a membership's position from memory if it is there, else from the database. An unordered
// relation is not queried, and 0.0 stands for an unknown position.
double membership_position(JoinRelation& r, InternedKey a, InternedKey b)
{
    if (auto p = zezi_model::membership_table_position(r.membership, a, b)) return *p;
    auto c = r.container.lock();
    if (r.ordered && c) {
        const SqlValue values[] = {key_value(a), key_value(b)};
        if (auto p = query_position(*c, fmt::format("SELECT position FROM {} WHERE {} = ? AND {} = ?", r.join_table,
                                                    r.first_column, r.second_column),
                                    values))
            return *p;
    }
    return 0.0;
}

// Adds a membership and returns true, or returns false if the pair is already linked; the existing
// position then stays as it was. The cached lists are not touched here: the change record leads to
// `on_membership_changed`, which clears them.
bool relation_link(JoinRelation& r, InternedKey a, InternedKey b, double position)
{
    if (membership_exists(r, a, b)) return false;
    const InternedKey k = zezi_model::intern_pair(a, b);
    zezi_model::membership_update(r.membership, "link", zezi_model::kind_insert, k,
                                  zezi_model::MembershipInsert{zezi_model::MembershipRow{a, b, position}});
    return true;
}

namespace {
// Puts a membership the database holds into the membership table first, so that
// its removal is recorded with the row it removes.
void hold_membership(JoinRelation& r, InternedKey a, InternedKey b, InternedKey k)
{
    // Without observers nobody reads the removed row, so the lookup and the merge are saved. A row
    // already in the table needs no merge either.
    if (!zezi_model::changes_observed() || zezi_model::table_contains_key(r.membership, k)) return;
    // Read before the merge, while the membership is still missing from the table, so an ordered
    // relation gets the database's value.
    const double position = membership_position(r, a, b);
    zezi_model::merge_loaded(r.membership, std::vector<zezi_model::MembershipRow>{{a, b, position}});
}
}  // namespace

// Removes a membership and returns true, or returns false without recording anything if the pair
// is not linked. As with linking, the change record takes care of the caches.
bool relation_unlink(JoinRelation& r, InternedKey a, InternedKey b)
{
    if (!membership_exists(r, a, b)) return false;
    const InternedKey k = zezi_model::intern_pair(a, b);
    // Has to precede the removal, which would otherwise find no row to record.
    hold_membership(r, a, b, k);
    zezi_model::membership_update(r.membership, "unlink", zezi_model::kind_remove, k, zezi_model::MembershipRemove{});
    return true;
}

// One membership shows up in two cached lists: `b` among the members of `a`, and `a` among the
// members of `b`. Both go, or one side would keep showing the old state.
void forget_members(JoinRelation& r, InternedKey a, InternedKey b)
{
    r.members_by_first.borrow_mut()->erase(a);
    r.members_by_second.borrow_mut()->erase(b);
}

// ---- Loading --------------------------------------------------------------------------------

namespace {

// Keys bound in one SELECT of a batched read.
constexpr std::size_t kReadChunk = 450;

// Column 0 and column 1 of each row as keys; a failure goes to the error signal.
std::vector<std::pair<InternedKey, InternedKey>> query_key_pairs(ModelContainer& c, std::string_view sql,
                                                                 std::span<const SqlValue> values)
{
    std::vector<std::pair<InternedKey, InternedKey>> out;
    PersistResult<void> r;
    {
        // The driver is borrowed in its own scope so that it is free again before `report_error`,
        // whose reactions may query.
        auto driver = c.driver.borrow_mut();
        r = (*driver)->query(sql, values, [&](const SqlRow& row) {
            auto a = zezi_model::value_to_key(row.get(0));
            auto b = zezi_model::value_to_key(row.get(1));
            // A row counts only when both columns give a key. If the query fails part way, the
            // pairs read so far are still returned.
            if (a && b) out.emplace_back(*a, *b);
        });
    }
    if (!r) report_error(c, r.error());
    return out;
}

// "= ?" for one key, else "IN (?, ...)", with the keys' values.
std::string key_condition(std::span<const InternedKey> keys, std::vector<SqlValue>& values)
{
    // The caller reuses one vector for all chunks, so the keys of the previous chunk must go
    // first, or values and placeholders would not match.
    values.clear();
    for (InternedKey key : keys) values.push_back(key_value(key));
    return keys.size() == 1 ? std::string("= ?") : fmt::format("IN ({})", detail::placeholders(keys.size()));
}

// The keys of `keys` that `cache` lacks, each once, with an empty list for each in `lists`.
std::vector<InternedKey> uncached(const zezi::BorrowCell<std::unordered_map<InternedKey, KeyList>>& cache,
                                  std::span<const InternedKey> keys,
                                  std::unordered_map<InternedKey, KeyList>& lists)
{
    std::vector<InternedKey> out;
    auto held = cache.borrow();
    // `try_emplace` both removes duplicates and prepares the answer. For keys 3, 3, 7 with 7
    // cached, the result is just 3 and `lists` holds an empty list for 3. That empty list matters:
    // a parent without children is cached as empty and not queried again.
    for (InternedKey key : keys)
        if (!held->contains(key) && lists.try_emplace(key).second) out.push_back(key);
    return out;
}

// Puts a child into its parent's list by its order value (after equal ones), or by key.
void insert_child(ChildRelation& r, KeyList& list, InternedKey child)
{
    // Without an order column the list is kept by key, and the binary search depends on that.
    if (!r.order_column) {
        list.insert(std::lower_bound(list.begin(), list.end(), child), child);
        return;
    }
    // A child without an order value is treated as infinitely large. No other value exceeds that,
    // so it goes to the end.
    const double v = r.read_order(child).value_or(std::numeric_limits<double>::infinity());
    // Stops at the first strictly greater value, so equal values keep their order. Putting 2.0
    // into 1.0, 2.0, 3.0 places it just before 3.0.
    auto place = std::find_if(list.begin(), list.end(),
                              [&](InternedKey other) { return r.read_order(other).value_or(0.0) > v; });
    list.insert(place, child);
}

}  // namespace

// Fills the cache for the parents it lacks, many per query. Database rows come first, then the
// pending changes are laid over them. Example for parent 1: the database lists 10 and 11, while
// pending changes move 11 to parent 2 and insert 12 under 1. Child 11 is taken out, 12 is put in,
// and 1 is cached with 10 and 12.
void relation_children_load(ChildRelation& r, std::span<const InternedKey> parents)
{
    std::unordered_map<InternedKey, KeyList> lists;
    const std::vector<InternedKey> wanted = uncached(r.children_by_parent, parents, lists);
    if (wanted.empty()) return;
    auto c = r.container.lock();
    // With the container gone nothing is cached, and a reader gets an empty list.
    if (!c) return;
    // Where the database puts each child it lists; the pending writes go over it.
    std::unordered_map<InternedKey, InternedKey> stored;
    std::vector<SqlValue> values;
    // With 1000 wanted parents the chunks hold 450, 450 and 100 keys. A parent is in one chunk
    // only, so its list comes from a single sorted result.
    for (std::size_t begin = 0; begin < wanted.size(); begin += kReadChunk) {
        const auto chunk = std::span(wanted).subspan(begin, std::min(kReadChunk, wanted.size() - begin));
        const std::string condition = key_condition(chunk, values);
        // Rows of several parents arrive mixed but sorted by order value and then by key, so
        // appending each to its parent's list keeps that list sorted. Without an order column the
        // key takes both places.
        for (const auto& [child, parent] :
             query_key_pairs(*c,
                             fmt::format("SELECT {0}, {2} FROM {1} WHERE {2} {3} ORDER BY {4}, {0}",
                                         r.child_key_column, r.child_table, r.foreign_key_column, condition,
                                         r.order_column.value_or(r.child_key_column)),
                             values)) {
            lists[parent].push_back(child);
            stored[child] = parent;
        }
    }
    for (const auto& [child, deleted] : pending_of(*c, r.child_table_id)) {
        // The parent as the model sees it now. A deleted child has none, which takes it off its
        // stored list below.
        const std::optional<InternedKey> now = deleted ? std::nullopt : r.read_parent(child);
        const auto was = stored.find(child);
        if (was != stored.end()) {
            // Already listed under the right parent; going on would list it a second time.
            if (now == std::optional<InternedKey>(was->second)) continue;
            KeyList& list = lists[was->second];
            // `find` must hit here. It does because `stored` was filled together with the list,
            // and because a child comes once in the pending changes.
            list.erase(std::find(list.begin(), list.end(), child));
        }
        if (!now) continue;
        // A parent outside `lists` was not asked for or is cached already. Creating a list for it
        // here would cache one with only its pending children.
        if (auto it = lists.find(*now); it != lists.end()) insert_child(r, it->second, child);
    }
    // Borrowed only now, after the last call to `read_parent` and `read_order`, which go into the
    // model store.
    auto cache = r.children_by_parent.borrow_mut();
    auto parent_of = r.parent_by_child.borrow_mut();
    // The two maps are filled together: each child in a cached list also gets its reverse entry,
    // which `forget_children` later removes with the list.
    for (auto& [parent, list] : lists) {
        for (InternedKey child : list) (*parent_of)[child] = parent;
        (*cache)[parent] = std::move(list);
    }
}

// Returns a copy of the parent's list, loading it first if needed. Being a copy, it stays valid
// while the caller writes rows and the upkeep clears the cache entry under it.
KeyList relation_children(ChildRelation& r, InternedKey parent)
{
    const InternedKey one[] = {parent};
    relation_children_load(r, one);
    auto cache = r.children_by_parent.borrow();
    auto it = cache->find(parent);
    return it == cache->end() ? KeyList{} : it->second;
}

// The join-table counterpart of `relation_children_load`. `side` says which side the given keys
// are on; the lists hold the keys of the opposite side.
void relation_members_load(JoinRelation& r, std::span<const InternedKey> keys, JoinSide side)
{
    auto& cache = side == JoinSide::First ? r.members_by_first : r.members_by_second;
    std::unordered_map<InternedKey, KeyList> lists;
    const std::vector<InternedKey> wanted = uncached(cache, keys, lists);
    if (wanted.empty()) return;
    auto c = r.container.lock();
    if (!c) return;
    const bool first = side == JoinSide::First;
    const std::string& selected = first ? r.second_column : r.first_column;
    const std::string& where = first ? r.first_column : r.second_column;
    // Position orders the lists of the first side only. Seen from the second side, members are
    // sorted by key, even in an ordered relation.
    const std::string order = first && r.ordered ? fmt::format("position, {}", selected) : selected;
    std::vector<SqlValue> values;
    for (std::size_t begin = 0; begin < wanted.size(); begin += kReadChunk) {
        const auto chunk = std::span(wanted).subspan(begin, std::min(kReadChunk, wanted.size() - begin));
        const std::string condition = key_condition(chunk, values);
        // The member column is selected first and the filtered column second, which is why the
        // pair unpacks as member, then owner.
        for (const auto& [member, own] :
             query_key_pairs(*c,
                             fmt::format("SELECT {}, {} FROM {} WHERE {} {} ORDER BY {}", selected, where,
                                         r.join_table, where, condition, order),
                             values))
            lists[own].push_back(member);
    }
    for (const auto& [pair_key, deleted] : pending_of(*c, r.membership_table_id)) {
        auto pair = pair_of(pair_key);
        if (!pair) continue;
        // The pair key holds first and second in fixed order; which of them is the owner depends
        // on the side being loaded.
        const InternedKey own = first ? pair->first : pair->second;
        const InternedKey member = first ? pair->second : pair->first;
        auto listed = lists.find(own);
        // The change concerns an owner that is not being loaded now, and is left out so that no
        // partial list gets cached.
        if (listed == lists.end()) continue;
        KeyList& list = listed->second;
        auto at = std::find(list.begin(), list.end(), member);
        // The member is in the list from the database. A pending delete takes it out; another
        // pending change leaves it, as adding it would make a duplicate.
        if (at != list.end()) {
            if (deleted) list.erase(at);
            continue;
        }
        if (deleted) continue;
        if (first && r.ordered) {
            // A new member goes before the first one with a greater position and after equal ones.
            // With positions 1, 2 and 4, a member at 3 lands before the one at 4.
            const double p = membership_position(r, own, member);
            auto place = std::find_if(list.begin(), list.end(), [&](InternedKey other) {
                return membership_position(r, own, other) > p;
            });
            list.insert(place, member);
        } else {
            list.insert(std::lower_bound(list.begin(), list.end(), member), member);
        }
    }
    // `membership_position` may query the database, so the cache is borrowed only after the last
    // such call.
    auto held = cache.borrow_mut();
    for (auto& [own, list] : lists) (*held)[own] = std::move(list);
}

// Returns a copy of one key's members, for the same reason as `relation_children`; empty if there
// are none or the container is gone.
KeyList relation_members(JoinRelation& r, InternedKey key, JoinSide side)
{
    const InternedKey one[] = {key};
    relation_members_load(r, one, side);
    auto& cache = side == JoinSide::First ? r.members_by_first : r.members_by_second;
    auto held = cache.borrow();
    auto it = held->find(key);
    return it == held->end() ? KeyList{} : it->second;
}

// Fills the caches and loads the rows that deleting `keys` will need, in batched queries. The
// delete rules then find their lists ready instead of querying once per deleted row. It changes no
// rows, so it has to run before the delete.
void relations_load_for_delete(ModelContainer& c, std::uint64_t table_id, std::span<const InternedKey> keys)
{
    if (keys.empty()) return;
    // The list of relations is copied so that no borrow is held while rows are loaded, which may
    // run reactions.
    const std::vector<std::shared_ptr<ChildRelation>> children = *c.child_relations.borrow();
    for (const auto& r : children) {
        if (r->parent_table_id != table_id) continue;
        relation_children_load(*r, keys);
        // Deny neither writes nor deletes children, so their list is enough and the rows are not
        // loaded.
        if (r->rule == DeleteRule::Deny) continue;
        KeyList all;
        {
            auto cache = r->children_by_parent.borrow();
            for (InternedKey key : keys)
                if (auto it = cache->find(key); it != cache->end())
                    all.insert(all.end(), it->second.begin(), it->second.end());
        }
        if (all.empty()) continue;
        // The rows the rule writes or deletes, loaded as `on_parent_deleted` loads them.
        if (r->rule == DeleteRule::Nullify || zezi_model::changes_observed()) r->load_rows(all);
        // The children are about to be deleted too, so their own relations are prepared in the
        // same way. The recursion stops at a level with no children.
        if (r->rule == DeleteRule::Cascade) relations_load_for_delete(c, r->child_table_id, all);
    }
    const std::vector<std::shared_ptr<JoinRelation>> joins = *c.join_relations.borrow();
    for (const auto& r : joins) {
        // These lists are what `on_member_deleted` reads to remove the memberships of a deleted
        // row.
        if (r->first_table_id == table_id) relation_members_load(*r, keys, JoinSide::First);
        if (r->second_table_id == table_id) relation_members_load(*r, keys, JoinSide::Second);
    }
}

// Lists the rows that cascades over one-to-many relations would delete along with `keys`, deepest
// first. If row 1 has child 10 and that has child 100, the result is 100, then 10. The given keys
// are not in it, and a row reachable by two relations can appear twice.
std::vector<std::pair<std::uint64_t, InternedKey>> cascade_removals(ModelContainer& c, std::uint64_t table_id,
                                                                    std::span<const InternedKey> keys)
{
    std::vector<std::pair<std::uint64_t, InternedKey>> out;
    const std::vector<std::shared_ptr<ChildRelation>> children = *c.child_relations.borrow();
    for (const auto& r : children) {
        if (r->parent_table_id != table_id || r->rule != DeleteRule::Cascade) continue;
        // Loads all lists in batches first, so that the calls to `relation_children` in the loop
        // are answered from the cache.
        relation_children_load(*r, keys);
        KeyList all;
        for (InternedKey key : keys) {
            const KeyList list = relation_children(*r, key);
            all.insert(all.end(), list.begin(), list.end());
        }
        if (all.empty()) continue;
        // Appended before the children themselves, which gives the deepest-first order.
        auto deeper = cascade_removals(c, r->child_table_id, all);
        out.insert(out.end(), deeper.begin(), deeper.end());
        for (InternedKey child : all) out.emplace_back(r->child_table_id, child);
    }
    return out;
}

// Reads a child's order value from memory, then from the database if the child has none there. An
// unordered relation, a closed container or a missing row gives 0.0.
double child_order_value(ChildRelation& r, InternedKey child)
{
    if (auto v = r.read_order(child)) return *v;
    auto c = r.container.lock();
    if (!r.order_column || !c) return 0.0;
    const SqlValue values[] = {key_value(child)};
    return query_position(*c, fmt::format("SELECT {} FROM {} WHERE {} = ?", *r.order_column, r.child_table,
                                          r.child_key_column),
                          values)
        .value_or(0.0);
}

namespace {
// Asks the database alone and ignores pending writes. That is useful after a reparenting: until
// the change is written, the database still names the old parent.
std::optional<InternedKey> stored_parent(ChildRelation& r, InternedKey child)
{
    auto c = r.container.lock();
    if (!c) return std::nullopt;
    const SqlValue values[] = {key_value(child)};
    KeyList keys = query_rows(*c, fmt::format("SELECT {} FROM {} WHERE {} = ?", r.foreign_key_column, r.child_table,
                                              r.child_key_column),
                              values);
    if (keys.empty()) return std::nullopt;
    return keys.front();
}

// Gives the parent whose cached list holds the child, if that list has been loaded.
std::optional<InternedKey> cached_parent(ChildRelation& r, InternedKey child)
{
    auto parents = r.parent_by_child.borrow();
    if (auto it = parents->find(child); it != parents->end()) return it->second;
    return std::nullopt;
}
}  // namespace

// Tries the cache first, because the cached parent is the one whose list has to be cleared. Memory
// comes next, and the database answers for a row that is not loaded.
std::optional<InternedKey> current_parent(ChildRelation& r, InternedKey child)
{
    if (auto p = cached_parent(r, child)) return p;
    if (auto p = r.read_parent(child)) return p;
    return stored_parent(r, child);
}

// Drops a parent's cached list together with the reverse entries of its children. The next read
// loads it afresh.
void forget_children(ChildRelation& r, InternedKey parent)
{
    // The list is moved out so that the borrow of one map has ended before the other is borrowed.
    std::optional<KeyList> removed;
    {
        auto cache = r.children_by_parent.borrow_mut();
        auto it = cache->find(parent);
        // No list, no reverse entries to remove: the two are stored together on loading.
        if (it == cache->end()) return;
        removed = std::move(it->second);
        cache->erase(it);
    }
    auto parents = r.parent_by_child.borrow_mut();
    for (InternedKey child : *removed) parents->erase(child);
}

// Attaches a child to a parent or detaches it, and returns what the write returned. The child is
// loaded first because it may so far exist only in the database.
bool relation_fire_hooks(ChildRelation& r, InternedKey child, bool set, InternedKey parent)
{
    r.load_rows(KeyList{child});
    return r.write_parent(child, set, parent);
}

// ---- Upkeep ---------------------------------------------------------------------------------

void on_child_deleted(ChildRelation& r, InternedKey child, const zezi_model::SharedValue& removed_row)
{
    // The child is already gone from its table, so the cache and the removed row are asked before
    // anything else.
    auto parent = cached_parent(r, child);
    if (!parent) {
        // A removed row that names no parent had none: the database is not asked,
        // which a removal of thousands of rows would do once per row.
        if (const auto named = r.parent_in_row(removed_row))
            parent = *named;
        else
            parent = current_parent(r, child);
    }
    if (!parent) return;
    // Clearing comes before announcing. An observer may read the relation at once and would
    // otherwise get the old list.
    forget_children(r, *parent);
    announce(r.parent_table_id, *parent, r.field);
}

void on_child_reparented(ChildRelation& r, InternedKey child)
{
    // Memory already has the new parent. The old one can only come from the cache or from the
    // database, which has it until the change is written.
    const auto next = r.read_parent(child);
    auto old = cached_parent(r, child);
    if (!old) old = stored_parent(r, child);
    if (old) {
        forget_children(r, *old);
        // False when the reference was cleared, or when the database already has the new value. In
        // both cases a single parent is announced.
        const bool moved = next && *next != *old;
        // Both lists are cleared before either parent is announced. If child 10 moves from 1 to 2,
        // a reaction to the change of 1 may read the children of 2 and must find 10 there.
        if (moved) forget_children(r, *next);
        announce(r.parent_table_id, *old, r.field);
        if (moved) announce(r.parent_table_id, *next, r.field);
        return;
    }
    // The child had no parent before, so only the new one is affected.
    if (next) {
        forget_children(r, *next);
        announce(r.parent_table_id, *next, r.field);
    }
}

// Applies the delete rule to the children of a parent that has just been removed. It works on its
// own copy of the list, since each write or delete below comes back through the upkeep and changes
// the caches.
void on_parent_deleted(ChildRelation& r, ModelContainer& c, InternedKey parent)
{
    const KeyList children = relation_children(r, parent);
    forget_children(r, parent);
    if (children.empty()) return;
    switch (r.rule) {
    case DeleteRule::Nullify:
        // The rows must be in memory before their reference is written.
        r.load_rows(children);
        for (InternedKey child : children) (void)r.write_parent(child, false, 0);
        break;
    case DeleteRule::Cascade:
        // Deleting works by key, so the rows are loaded only when someone observes changes and
        // needs the removed values in the records.
        if (zezi_model::changes_observed()) r.load_rows(children);
        for (InternedKey child : children) r.delete_child(child);
        break;
    // Too late to refuse, as the parent is already gone. The children stay as they are and the
    // conflict goes to the error signal. The refusal itself happens in `container_delete`, before
    // the removal.
    case DeleteRule::Deny:
        duro_vereveza::signal_set(
            c.error, std::optional<std::string>(fmt::format(
                         "deny: `{}` was deleted while `{}` rows still reference it — use container_delete for deny "
                         "relations",
                         r.field, r.inverse)));
        break;
    }
}

void on_membership_changed(JoinRelation& r, InternedKey member)
{
    auto pair = pair_of(member);
    if (!pair) return;
    // Both lists are cleared before the announcements, so observers of either side load the new
    // state.
    forget_members(r, pair->first, pair->second);
    announce(r.first_table_id, pair->first, r.first_field);
    // The second side has a field to announce only if its model declared one.
    if (r.second_field) announce(r.second_table_id, pair->second, *r.second_field);
}

void on_member_deleted(JoinRelation& r, JoinSide side, InternedKey key)
{
    // A copy taken before the unlinking, which clears the cached lists. It is used again below to
    // look for orphans.
    const KeyList members = relation_members(r, key, side);
    if (members.empty()) {
        // The row is gone: its empty entry would only take room.
        (side == JoinSide::First ? r.members_by_first : r.members_by_second).borrow_mut()->erase(key);
        return;
    }
    const bool first = side == JoinSide::First;
    for (InternedKey m : members) {
        const InternedKey a = first ? key : m;
        const InternedKey b = first ? m : key;
        const InternedKey k = zezi_model::intern_pair(a, b);
        // The members come from the loaded list, so the existence check of `relation_unlink` is
        // not repeated; the row still has to be held for the record.
        hold_membership(r, a, b, k);
        zezi_model::membership_update(r.membership, "unlink", zezi_model::kind_remove, k,
                                      zezi_model::MembershipRemove{});
    }
    const DeleteRule rule = first ? r.first_rule : r.second_rule;
    // Under the other rules the members stay and only their memberships are gone.
    if (rule != DeleteRule::Cascade) return;
    const JoinSide other = first ? JoinSide::Second : JoinSide::First;
    // A separate loop, so that all memberships of the deleted row are gone before the first orphan
    // is judged and deleted.
    for (InternedKey m : members) {
        const KeyList left = relation_members(r, m, other);
        // A member is an orphan if nothing but the deleted row links to it; an empty list counts.
        // Say post 1 had tags 5 and 6, and tag 6 is also on post 2. Tag 5 has no owner left and is
        // deleted, while 6 still has 2 and stays.
        const bool orphan = std::all_of(left.begin(), left.end(), [&](InternedKey x) { return x == key; });
        if (!orphan) continue;
        if (first)
            r.delete_second(m);
        else
            r.delete_first(m);
    }
}

// Entry point for a change record: works out what kind of change it is and passes it to the
// relations whose child, parent, membership or member table it concerns. The handlers may write
// rows, and those records come through here again.
void relation_upkeep(ModelContainer& c, const zezi_model::ChangeRecord& record)
{
    const std::size_t n = record.path.size();
    // The path is table, row and, for a field change, the field. Records without a row and those
    // marking all rows name no single row to follow up.
    if (n < 2 || record.path[1] == zezi_model::all_rows_marker) return;
    const std::uint64_t t = record.path[0];
    const InternedKey k = record.path[1];
    const std::uint8_t kind = record.kind;
    const bool field = kind == zezi_model::kind_field && n == 3;
    const bool insert = kind == zezi_model::kind_insert && n == 2;
    const bool removal = kind == zezi_model::kind_remove && n == 2;

    // Copied, because handlers write to the model store and the borrow must not last across that.
    const std::vector<std::shared_ptr<ChildRelation>> children = *c.child_relations.borrow();
    for (const auto& r : children) {
        if (t == r->child_table_id) {
            // The reference to the parent changed, so up to two parents are affected.
            if (field && record.label == r->inverse) {
                // An order change leaves the parent the same, but its cached list may now be in
                // the wrong order, so it is cleared as well.
                on_child_reparented(*r, k);
            } else if (field && r->order_field && record.label == *r->order_field) {
                if (auto p = current_parent(*r, k)) {
                    forget_children(*r, *p);
                    announce(r->parent_table_id, *p, r->field);
                }
            } else if (insert) {
                // A new row can only join a parent's list, so the parent it names is the one
                // affected. With no parent there is nothing to clear.
                if (auto p = r->read_parent(k)) {
                    forget_children(*r, *p);
                    announce(r->parent_table_id, *p, r->field);
                }
            } else if (removal) {
                on_child_deleted(*r, k, record.old_value);
            }
        }
        // Not an alternative to the test above: in a table that refers to itself, a removed row is
        // both somebody's child and possibly a parent.
        if (t == r->parent_table_id && removal) on_parent_deleted(*r, c, k);
    }

    const std::vector<std::shared_ptr<JoinRelation>> joins = *c.join_relations.borrow();
    for (const auto& r : joins) {
        if (t == r->membership_table_id) {
            // Position is a membership's only field that affects the lists; inserts and removals
            // change them in any case.
            if ((field && record.label == "position") || insert || removal) on_membership_changed(*r, k);
            continue;
        }
        // Other changes to a member row do not alter who is linked to whom.
        if (!removal) continue;
        if (t == r->first_table_id)
            on_member_deleted(*r, JoinSide::First, k);
        else if (t == r->second_table_id)
            on_member_deleted(*r, JoinSide::Second, k);
    }
}

// ---- Delete ---------------------------------------------------------------------------------

PersistResult<void> container_delete(ModelContainer& c, std::string_view table, InternedKey key)
{
    // Deletes a row after checking the deny rules. All checks run before the first change, so a
    // refused delete leaves everything in place. A table without installed operations is a
    // programming error and panics.
    auto ops = relation_table_ops(c, table);
    if (!ops) zezi::panic(fmt::format("model `{}` is not in this container's schema!", table));
    const std::vector<std::shared_ptr<ChildRelation>> children = *c.child_relations.borrow();
    for (const auto& r : children) {
        if (r->parent_table_id != ops->table_id || r->rule != DeleteRule::Deny) continue;
        // The count includes pending changes, so a child reparented a moment ago no longer blocks
        // the delete.
        const std::size_t n = relation_children(*r, key).size();
        if (n > 0)
            return persist_error(PersistErrorKind::Deny,
                                 fmt::format("`{}` row still referenced by {} `{}` row(s) through `{}` — delete or "
                                             "reparent them first",
                                             table, n, r->inverse, r->field));
    }
    const std::vector<std::shared_ptr<JoinRelation>> joins = *c.join_relations.borrow();
    for (const auto& r : joins) {
        std::optional<JoinSide> side;
        // Only the rule of the side the row is on counts. The other side may declare a different
        // one.
        if (r->first_table_id == ops->table_id && r->first_rule == DeleteRule::Deny)
            side = JoinSide::First;
        else if (r->second_table_id == ops->table_id && r->second_rule == DeleteRule::Deny)
            side = JoinSide::Second;
        if (!side) continue;
        const std::size_t n = relation_members(*r, key, *side).size();
        if (n > 0) {
            // The second side may have no field of its own, and the message then names the first
            // side's field.
            const std::string& through =
                *side == JoinSide::First ? r->first_field : r->second_field.value_or(r->first_field);
            return persist_error(PersistErrorKind::Deny,
                                 fmt::format("`{}` row still holds {} membership(s) through `{}` — unlink them first",
                                             table, n, through));
        }
    }
    // The row is brought into memory so that the removal record carries its values. A failed load
    // is reported, but the delete still goes ahead.
    if (zezi_model::changes_observed()) {
        const InternedKey keys[] = {key};
        if (auto loaded = load_rows_by_keys(c, ops->table_id, keys); !loaded) report_error(c, loaded.error());
    }
    // Only the row itself is removed here. Nullifying, cascading and unlinking follow from its
    // change record through `relation_upkeep`.
    ops->delete_row(key, "delete");
    return {};
}

// ---- Resolver and membership test -----------------------------------------------------------------

namespace {

// The result of a lookup: exactly one of the two pointers is set, and `side` has a meaning only
// with `join`.
struct Found {
    std::shared_ptr<ChildRelation> child;
    std::shared_ptr<JoinRelation> join;
    JoinSide side = JoinSide::First;
};

// Searches the open containers for the relation declared under a table id and field name, and
// returns the first match. Closed containers are skipped. The shared pointer in the result keeps
// the record usable after the borrow ends.
std::optional<Found> find_relation_owner(std::uint64_t table_id, std::string_view field)
{
    for (const auto& weak : open_containers()) {
        auto c = weak.lock();
        if (!c) continue;
        {
            auto children = c->child_relations.borrow();
            for (const auto& r : *children)
                if (r->parent_table_id == table_id && r->field == field) return Found{r, nullptr, JoinSide::First};
        }
        auto joins = c->join_relations.borrow();
        for (const auto& r : *joins) {
            if (r->first_table_id == table_id && r->first_field == field) return Found{nullptr, r, JoinSide::First};
            // `second_field` is empty until the other model declares its side, so it is tested
            // before it is compared.
            if (r->second_table_id == table_id && r->second_field && *r->second_field == field)
                return Found{nullptr, r, JoinSide::Second};
        }
    }
    return std::nullopt;
}

// Presents a one-to-many relation to the model store through the common binding interface. The
// membership calls do not apply to this kind and give neutral answers: empty, 0.0 or false.
class ChildBinding final : public zezi_model::RelationBinding {
public:
    explicit ChildBinding(std::shared_ptr<ChildRelation> r) : m_r(std::move(r)) {}
    Kind kind() const override { return Kind::OneToMany; }
    bool has_order() const override { return m_r->order_field.has_value(); }
    std::vector<InternedKey> children(InternedKey parent) override { return relation_children(*m_r, parent); }
    double child_order_value(InternedKey child) override { return zezi_persistence::child_order_value(*m_r, child); }
    bool fire_hooks(InternedKey child, bool attach, InternedKey parent) override
    {
        return relation_fire_hooks(*m_r, child, attach, parent);
    }
    void write_order(InternedKey child, double value) override { m_r->write_order(child, value); }
    std::vector<InternedKey> members(InternedKey) override { return {}; }
    double member_position(InternedKey, InternedKey) override { return 0.0; }
    bool link(InternedKey, InternedKey, double) override { return false; }
    bool unlink(InternedKey, InternedKey) override { return false; }

private:
    std::shared_ptr<ChildRelation> m_r;
};

// The many-to-many counterpart: here the child calls are the neutral ones. Pairs are passed as
// first-side key, then second-side key, whichever side the field was found on.
class JoinBinding final : public zezi_model::RelationBinding {
public:
    explicit JoinBinding(std::shared_ptr<JoinRelation> r) : m_r(std::move(r)) {}
    Kind kind() const override { return Kind::Membership; }
    bool ordered() const override { return m_r->ordered; }
    std::vector<InternedKey> children(InternedKey) override { return {}; }
    double child_order_value(InternedKey) override { return 0.0; }
    bool fire_hooks(InternedKey, bool, InternedKey) override { return false; }
    void write_order(InternedKey, double) override {}
    std::vector<InternedKey> members(InternedKey owner) override
    {
        // The owner is taken as a first-side key. This is the side whose lists follow the
        // position.
        return relation_members(*m_r, owner, JoinSide::First);
    }
    double member_position(InternedKey a, InternedKey b) override { return membership_position(*m_r, a, b); }
    bool link(InternedKey a, InternedKey b, double position) override { return relation_link(*m_r, a, b, position); }
    bool unlink(InternedKey a, InternedKey b) override { return relation_unlink(*m_r, a, b); }

private:
    std::shared_ptr<JoinRelation> m_r;
};

// Answers the model store's question which relation a field belongs to. It keeps no state and
// searches the open containers at each call, so a container opened later is found too.
class ContainerResolver final : public zezi_model::RelationResolver {
public:
    std::optional<zezi_model::RelationMatch> find(std::uint64_t table_id, InternedKey row, std::string_view field,
                                                  std::uint64_t) override
    {
        auto found = find_relation_owner(table_id, field);
        if (!found) return std::nullopt;
        // The last value is true for a one-to-many field and for the first side of a join. It is
        // false when the row is on the second side, where the pair has to be read the other way
        // round.
        if (found->child) return zezi_model::RelationMatch{std::make_shared<ChildBinding>(found->child), row, true};
        return zezi_model::RelationMatch{std::make_shared<JoinBinding>(found->join), row,
                                         found->side == JoinSide::First};
    }
};

}  // namespace

std::shared_ptr<zezi_model::RelationResolver> container_relation_resolver()
{
    return std::make_shared<ContainerResolver>();
}

// Tests whether `key` is in the relation held by a field. The whole list is loaded and cached on
// the way, so further tests on the same row are answered from memory. A field that belongs to no
// open container gives false.
bool relation_contains(const zezi_model::RelationField& field, InternedKey key)
{
    auto found = find_relation_owner(field.table_id, field.name);
    if (!found) return false;
    const KeyList list =
        found->child ? relation_children(*found->child, field.row) : relation_members(*found->join, field.row, found->side);
    return contains_key(list, key);
}

}  // namespace zezi_persistence
