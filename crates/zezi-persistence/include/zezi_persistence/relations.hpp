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

// The type-erased operations of one model table that relation callbacks use,
// registered by each model's registration hook (see `schema_add_model`).
struct RelationTableOps {
    std::uint64_t table_id = 0;
    std::string table;
    std::vector<zezi_model::ColumnDecl> columns;
    std::function<std::optional<InternedKey>(InternedKey row, std::string_view field)> read_reference;
    // Sets (or clears) a reference field: as a required reference first, else optional.
    std::function<bool(InternedKey row, std::string_view field, bool set, InternedKey target)> write_reference;
    std::function<void(InternedKey row, std::string_view label)> delete_row;
    std::function<std::optional<double>(InternedKey row, std::string_view field)> read_real;
    std::function<bool(InternedKey row, std::string_view field, double value)> write_real;
};

void install_relation_table_ops(ModelContainer& container, RelationTableOps ops);
// The table's operations, or none for a table outside the container's schema.
std::optional<RelationTableOps> relation_table_ops(ModelContainer& container, std::string_view table);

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
double child_order_value(ChildRelation& relation, InternedKey child);
std::optional<InternedKey> current_parent(ChildRelation& relation, InternedKey child);
void forget_children(ChildRelation& relation, InternedKey parent);
bool relation_fire_hooks(ChildRelation& relation, InternedKey child, bool set, InternedKey parent);

// ---- Upkeep and delete rules ----------------------------------------------------------------

void relation_upkeep(ModelContainer& container, const zezi_model::ChangeRecord& record);
void on_child_deleted(ChildRelation& relation, InternedKey child);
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

// Whether the relation field of a row currently yields `key`.
bool relation_contains(const zezi_model::RelationField& field, InternedKey key);

// The thread's resolver for `relate` / `unrelate`, over the open containers.
std::shared_ptr<zezi_model::RelationResolver> container_relation_resolver();

}  // namespace zezi_persistence
