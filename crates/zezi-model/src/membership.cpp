/*
 * Brings a membership table in line with freshly loaded rows: members not yet present are
 * inserted, those at another position are moved if the table is ordered, and earlier members that
 * were not loaded are removed. The work runs inside one origin scope.
 */
#include "zezi_model/membership.hpp"

namespace zezi_model {

// `changed` is only ever set to true, so a caller can gather several calls in one flag.
// `loaded_keys` must hold the members of `loaded`: a key in `previous` that is missing from it is
// removed, even if its row was just loaded.
void reconcile_members(std::string_view origin, const MembershipTable& handle, bool ordered,
                       std::vector<MembershipRow> loaded, std::vector<InternedKey> previous,
                       const std::unordered_set<InternedKey>& loaded_keys, bool& changed)
{
    OriginScope scope(origin);
    static constexpr std::uint64_t position_id = field_id("position");
    for (auto& row : loaded) {
        const InternedKey member = intern_pair(row.left, row.right);
        std::optional<double> stored;
        {
            auto data = handle.table->data.read();
            // The position is copied out so that the read lock ends with this block, before
            // membership_update is called.
            if (const MembershipRow* present = data->get(member)) stored = present->position;
        }
        if (!stored) {
            changed = true;
            membership_update(handle, "external", kind_insert, member, MembershipInsert{row});
            continue;
        }
        if (!ordered || *stored == row.position) continue;
        changed = true;
        const bool observed = changes_observed();
        SharedValue old_value;
        {
            auto data = handle.table->data.write();
            MembershipRow* present = data->get(member);
            if (present == nullptr) continue;
            if (observed) old_value = SharedValue::of(present->position);
            present->position = row.position;
        }
        handle.table->bump();
        const RowKey node = handle.row_node(member);
        SharedValue new_value;
        if (observed) new_value = SharedValue::of(row.position);
        record_change({handle.table_id, member, position_id}, "position", kind_field, std::move(old_value),
                      std::move(new_value), ChildRef{node, position_id});
    }
    loaded.clear();
    for (InternedKey key : previous) {
        if (loaded_keys.contains(key)) continue;
        changed = true;
        membership_update(handle, "external", kind_remove, key, MembershipRemove{});
    }
}

}  // namespace zezi_model
