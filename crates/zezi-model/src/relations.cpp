/*
 * Adds and removes links between rows through a relation field. Both relate and unrelate ask the
 * thread's resolver for the binding behind the field, then either link or unlink a membership pair
 * or fire the hooks of a parent and child relation. Where the relation is ordered, a new link goes
 * after the present ones.
 */
#include "zezi_model/relations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zezi_model {

namespace {

// Each thread has its own resolver; where none is set, relate and unrelate return false.
thread_local std::shared_ptr<RelationResolver> t_resolver;

std::optional<RelationMatch> resolve(const RelationField& field)
{
    auto resolver = t_resolver;  // the resolver may be replaced while it answers
    if (!resolver) return std::nullopt;
    auto match = resolver->find(field.table_id, field.row, field.name, field.field);
    if (match && !match->relation) return std::nullopt;
    return match;
}

// One more than the largest of `values` (NaN skipped); 1.0
// when there is none or it is not finite.
template <class Values>
double next_position(const Values& values)
{
    // The values 2.0, NaN and 5.5 give 6.5; an empty list leaves this at minus infinity and gives
    // 1.0.
    double best = -std::numeric_limits<double>::infinity();
    for (double v : values) {
        if (!std::isnan(v) && v > best) best = v;
    }
    return std::isfinite(best) ? best + 1.0 : 1.0;
}

}  // namespace

std::shared_ptr<RelationResolver> set_relation_resolver(std::shared_ptr<RelationResolver> resolver)
{
    // The former resolver is handed back so that the caller can restore it.
    return std::exchange(t_resolver, std::move(resolver));
}

bool relate(const RelationField& field, InternedKey other)
{
    auto match = resolve(field);
    if (!match) return false;
    RelationBinding& relation = *match->relation;
    if (relation.kind() == RelationBinding::Kind::Membership) {
        // The field may sit on either side of the membership, so the field's row is the owner or
        // the member as the match says.
        const InternedKey owner = match->owner_side ? match->row : other;
        const InternedKey member = match->owner_side ? other : match->row;
        double position = 0.0;
        if (relation.ordered()) {
            std::vector<double> positions;
            for (InternedKey m : relation.members(owner)) positions.push_back(relation.member_position(owner, m));
            position = next_position(positions);
        }
        return relation.link(owner, member, position);
    }
    const InternedKey parent = match->row;
    // The hooks run first and can refuse; then no order is written.
    if (!relation.fire_hooks(other, true, parent)) return false;
    if (relation.has_order()) {
        std::vector<double> orders;
        for (InternedKey child : relation.children(parent)) {
            // `other` may already be among the children, and its own order must not push it
            // further: with siblings at 1 and 2 it gets 3, even if it stood at 3 before.
            if (child != other) orders.push_back(relation.child_order_value(child));
        }
        relation.write_order(other, next_position(orders));
    }
    return true;
}

bool unrelate(const RelationField& field, InternedKey other)
{
    auto match = resolve(field);
    if (!match) return false;
    RelationBinding& relation = *match->relation;
    if (relation.kind() == RelationBinding::Kind::Membership) {
        const InternedKey owner = match->owner_side ? match->row : other;
        const InternedKey member = match->owner_side ? other : match->row;
        return relation.unlink(owner, member);
    }
    const auto children = relation.children(match->row);
    // Without this the hooks would fire for a row that is no child of this parent.
    if (std::find(children.begin(), children.end(), other) == children.end()) return false;
    return relation.fire_hooks(other, false, match->row);
}

}  // namespace zezi_model
