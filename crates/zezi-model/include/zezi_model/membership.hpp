#pragma once
// Membership tables: the pairs of a many-to-many relation held in memory, keyed by
// the interned key of the pair (left key, right key), with a position in an ordered
// relation (0.0 otherwise). Links and unlinks go through `membership_update`, which
// records them; rows read from the database enter silently (`merge_loaded`) or, for
// a whole join table, through `reconcile_members`, which records under an origin.

#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "zezi_model/model.hpp"
#include "zezi_model/sql_keys.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/table.hpp"
#include "zezi_model/writes.hpp"

namespace zezi_model {

struct MembershipRow {
    InternedKey left = 0;
    InternedKey right = 0;
    double position = 0.0;
    bool operator==(const MembershipRow&) const = default;
};

template <>
struct ModelTraits<MembershipRow> {
    // A member's only field reachable by name.
    static constexpr auto fields = std::tuple{field<&MembershipRow::position>("position")};
    static InternedKey key(const MembershipRow& row) { return intern_pair(row.left, row.right); }
};

using MembershipTable = TableHandle<MembershipRow>;

inline MembershipTable membership_table_new() { return table_new<MembershipRow>(); }

// Links or unlinks one member with records: an insert of `row`, or a removal.
struct MembershipInsert {
    MembershipRow row;
};
struct MembershipRemove {};

inline void membership_update(const MembershipTable& handle, std::string_view label, std::uint8_t kind,
                              InternedKey member, std::variant<MembershipInsert, MembershipRemove> change)
{
    ZEZI_CHECK((kind == kind_insert) == std::holds_alternative<MembershipInsert>(change));
    if (auto* insert = std::get_if<MembershipInsert>(&change))
        table_insert_row(handle, label, member, insert->row);
    else
        table_delete_rows(handle, label, member);
}

// The member keys of all rows, in row order (each pair interned again).
inline std::vector<InternedKey> member_keys(const MembershipTable& handle) { return row_keys(handle); }

// (found, position) of the pair; interning the pair adds it to the interner.
inline std::pair<bool, double> table_member_position(const MembershipTable& handle, InternedKey left,
                                                     InternedKey right)
{
    const InternedKey member = intern_pair(left, right);
    auto data = handle.table->data.read();
    if (const MembershipRow* row = data->get(member)) return {true, row->position};
    return {false, 0.0};
}
inline std::optional<double> membership_table_position(const MembershipTable& handle, InternedKey left,
                                                       InternedKey right)
{
    auto [found, position] = table_member_position(handle, left, right);
    if (!found) return std::nullopt;
    return position;
}

// The member's stored values: left and right key, and the position when ordered.
inline std::vector<zezi_persistence::SqlValue> membership_values(const MembershipRow& row, bool ordered)
{
    std::vector<zezi_persistence::SqlValue> out{key_to_value(row.left), key_to_value(row.right)};
    if (ordered) out.push_back(zezi_persistence::SqlValue::Real(row.position));
    return out;
}

inline std::optional<std::vector<zezi_persistence::SqlValue>> member_values(const MembershipTable& handle,
                                                                              InternedKey member, bool ordered)
{
    auto data = handle.table->data.read();
    if (const MembershipRow* row = data->get(member)) return membership_values(*row, ordered);
    return std::nullopt;
}

inline std::vector<std::pair<InternedKey, std::vector<zezi_persistence::SqlValue>>> members_as_values(
    const MembershipTable& handle, bool ordered)
{
    auto data = handle.table->data.read();
    std::vector<std::pair<InternedKey, std::vector<zezi_persistence::SqlValue>>> out;
    out.reserve(data->rows.size());
    for (const auto& row : data->rows) out.emplace_back(row_key_of(row), membership_values(row, ordered));
    return out;
}

// Brings the table in line with the complete contents of its join table, recording
// every difference under `origin`; `changed` is set as soon as a change is tried.
void reconcile_members(std::string_view origin, const MembershipTable& handle, bool ordered,
                       std::vector<MembershipRow> loaded, std::vector<InternedKey> previous,
                       const std::unordered_set<InternedKey>& loaded_keys, bool& changed);

}  // namespace zezi_model
