#pragma once
// Relations between model tables: their records, wiring, loading, upkeep and
// delete rules.
//
// A one-to-many relation (`ChildRelation`) links a parent to the children whose
// reference field (the inverse) names it; a many-to-many relation (`JoinRelation`)
// keeps its memberships in a join table, mirrored in the model store by a membership
// table keyed by the pair. Records are made when a container opens (wiring) and
// cache, per row, the keys the relation yields. Every change record of the model
// store runs the upkeep: it forgets the cache entries the change concerns,
// announces the relation fields of the rows concerned (a field change without
// values, so their readers re-run) and applies delete rules (nullify, cascade,
// deny) as further model-store changes. Nothing here writes the database: the next
// flush writes what the model store now holds.
//
// Reads never fail: a failed SELECT counts as no rows and its text goes to the
// container's error signal. UI thread only; caches and lists are borrow-guarded and
// never borrowed across a call into the model store.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/membership.hpp"
#include "zezi_model/model.hpp"
#include "zezi_model/relations.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence/relation_ops.hpp"

namespace zezi_persistence {

using zezi_model::DeleteRule;

using KeyList = std::vector<InternedKey>;

struct ChildRelation {
    std::weak_ptr<ModelContainer> container;
    std::string parent_table;
    std::string field;
    std::string parent_key_column = "id";
    std::string child_table;
    std::string child_key_column = "id";
    std::string inverse;
    std::string foreign_key_column;
    std::function<std::optional<InternedKey>(InternedKey child)> read_parent;
    // The parent a removed child row named (the old value of its removal record):
    // none when the record holds no row, else the row's parent or none.
    std::function<std::optional<std::optional<InternedKey>>(const zezi_model::SharedValue& row)> parent_in_row;
    std::function<bool(InternedKey child, bool set, InternedKey parent)> write_parent;
    std::function<void(InternedKey child)> delete_child;
    std::function<void(const KeyList& children)> load_rows;
    std::function<std::optional<double>(InternedKey child)> read_order;
    std::function<void(InternedKey child, double value)> write_order;
    std::uint64_t parent_table_id = 0;
    std::uint64_t child_table_id = 0;
    std::optional<std::string> order_field;
    std::optional<std::string> order_column;
    zezi::BorrowCell<std::unordered_map<InternedKey, KeyList>> children_by_parent;
    zezi::BorrowCell<std::unordered_map<InternedKey, InternedKey>> parent_by_child;
    DeleteRule rule = DeleteRule::Nullify;
};

enum class JoinSide : std::uint8_t { First, Second };

struct JoinRelation {
    std::optional<std::string> second_field;
    std::string join_table;
    std::string first_column;
    std::string second_column;
    std::string first_table;
    std::string first_field;
    std::string first_key_column = "id";
    std::string second_table;
    std::string second_key_column = "id";
    std::function<void(InternedKey)> delete_first;
    std::function<void(InternedKey)> delete_second;
    std::uint64_t first_table_id = 0;
    std::uint64_t second_table_id = 0;
    std::uint64_t membership_table_id = 0;
    zezi::BorrowCell<std::unordered_map<InternedKey, KeyList>> members_by_first;
    zezi::BorrowCell<std::unordered_map<InternedKey, KeyList>> members_by_second;
    zezi_model::MembershipTable membership;
    std::weak_ptr<ModelContainer> container;
    DeleteRule second_rule = DeleteRule::Nullify;
    DeleteRule first_rule = DeleteRule::Nullify;
    bool ordered = false;
};

// ---- Wiring ------------------------------------------------------------------------------

// The wiring result slot: keeps the first error put into it.
using WiringSlot = std::optional<PersistError>;

void validate_relation(WiringSlot& slot, ModelContainer& container, std::string_view parent_table,
                       const zezi_model::RelationDecl& decl);
void validate_join_relation(WiringSlot& slot, ModelContainer& container, std::string_view own_table,
                            const zezi_model::RelationDecl& decl);
// Registers the join table's membership table as a table of the container.
void register_join_relation(ModelContainer& container, std::string join_table, std::string first_column,
                            std::string second_column, bool ordered, const zezi_model::MembershipTable& membership);

// ---- Memberships ---------------------------------------------------------------------------

bool membership_exists(JoinRelation& relation, InternedKey first, InternedKey second);
double membership_position(JoinRelation& relation, InternedKey first, InternedKey second);
bool relation_link(JoinRelation& relation, InternedKey first, InternedKey second, double position);
bool relation_unlink(JoinRelation& relation, InternedKey first, InternedKey second);
void forget_members(JoinRelation& relation, InternedKey first, InternedKey second);

// ---- Loading -------------------------------------------------------------------------------

KeyList relation_children(ChildRelation& relation, InternedKey parent);
KeyList relation_members(JoinRelation& relation, InternedKey key, JoinSide side);
// Brings the children (members) of every key the cache lacks into it with one
// SELECT per 450 keys, as `relation_children` (`relation_members`) would one by one.
void relation_children_load(ChildRelation& relation, std::span<const InternedKey> parents);
void relation_members_load(JoinRelation& relation, std::span<const InternedKey> keys, JoinSide side);
// Reads ahead what the upkeep reads when the rows `keys` of the table are deleted:
// each relation's children and memberships of all of them, and the children a
// delete rule changes, with their own relations down a cascade. The upkeep of
// each removal then finds them in the caches instead of running its own queries.
void relations_load_for_delete(ModelContainer& container, std::uint64_t table_id,
                               std::span<const InternedKey> keys);
// The rows that deleting the rows `keys` of the table takes with it through the
// cascade rules of one-to-many relations, down the cascade, as (table id, key):
// each row after the rows it takes itself, so that removing them in this order
// cascades no further. One SELECT per 450 parents at each level.
std::vector<std::pair<std::uint64_t, InternedKey>> cascade_removals(ModelContainer& container,
                                                                    std::uint64_t table_id,
                                                                    std::span<const InternedKey> keys);
double child_order_value(ChildRelation& relation, InternedKey child);
std::optional<InternedKey> current_parent(ChildRelation& relation, InternedKey child);
void forget_children(ChildRelation& relation, InternedKey parent);
bool relation_fire_hooks(ChildRelation& relation, InternedKey child, bool set, InternedKey parent);

// ---- Upkeep and delete rules ----------------------------------------------------------------

void relation_upkeep(ModelContainer& container, const zezi_model::ChangeRecord& record);
void on_child_deleted(ChildRelation& relation, InternedKey child, const zezi_model::SharedValue& removed_row);
void on_child_reparented(ChildRelation& relation, InternedKey child);
void on_parent_deleted(ChildRelation& relation, ModelContainer& container, InternedKey parent);
void on_membership_changed(JoinRelation& relation, InternedKey member);
void on_member_deleted(JoinRelation& relation, JoinSide side, InternedKey key);

// Deletes the row `key` of the table `table` unless a deny relation still holds it
// (kind Deny, nothing changed); the upkeep then applies the other rules.
[[nodiscard]] PersistResult<void> container_delete(ModelContainer& container, std::string_view table,
                                                   InternedKey key);
template <class R>
[[nodiscard]] PersistResult<void> container_delete(ModelContainer& container, InternedKey key)
{
    return container_delete(container, zezi_model::ModelTraits<R>::table, key);
}

// Deletes the rows of `keys` (a prune of thousands) as `table_delete_rows` does,
// one record each, after loading the rows and reading ahead what the upkeep of
// their relations needs for all of them at once. The delete rules apply as when
// each row is deleted alone (a deny relation only reports).
template <class R>
void container_delete_rows(ModelContainer& container, std::string_view label,
                           std::span<const InternedKey> keys)
{
    const auto handle = store_map_get<R>(container);
    if (auto loaded = load_rows_by_keys(container, handle.table_id, keys); !loaded)
        report_error(container, loaded.error());
    relations_load_for_delete(container, handle.table_id, keys);
    zezi_model::table_delete_rows(handle, label, keys);
}

// Whether the relation field of a row currently yields `key`.
bool relation_contains(const zezi_model::RelationField& field, InternedKey key);

// The thread's resolver for `relate` / `unrelate`, over the open containers.
std::shared_ptr<zezi_model::RelationResolver> container_relation_resolver();

}  // namespace zezi_persistence
