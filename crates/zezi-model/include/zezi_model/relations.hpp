#pragma once
// Relation links by field: `relate` and `unrelate` add or remove the link between a
// row's relation field and another row. Which relation serves a field, and how
// children, members, hooks and links work, belongs to the persistence layer; it
// installs a `RelationResolver` on the thread when it opens a container. Without a
// resolver no field has a relation and both operations answer false.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zezi_model/keys.hpp"

namespace zezi_model {

// One relation as the persistence layer records it.
class RelationBinding {
public:
    enum class Kind : std::uint8_t { OneToMany, Membership };
    virtual ~RelationBinding() = default;
    virtual Kind kind() const = 0;

    // One-to-many: the parent's children in relation order; a child's order value;
    // the two hooks (key-list updater, then the child's foreign key) with the
    // attach flag; the order setter. `has_order` tells whether an order column exists.
    virtual bool has_order() const { return false; }
    virtual std::vector<InternedKey> children(InternedKey parent) = 0;
    virtual double child_order_value(InternedKey child) = 0;
    virtual bool fire_hooks(InternedKey child, bool attach, InternedKey parent) = 0;
    virtual void write_order(InternedKey child, double value) = 0;

    // Membership: ordered when the join table has a position column; the owner's
    // members; the position of (left, right); link and unlink of a pair.
    virtual bool ordered() const { return false; }
    virtual std::vector<InternedKey> members(InternedKey owner) = 0;
    virtual double member_position(InternedKey left, InternedKey right) = 0;
    virtual bool link(InternedKey left, InternedKey right, double position) = 0;
    virtual bool unlink(InternedKey left, InternedKey right) = 0;
};

struct RelationMatch {
    std::shared_ptr<RelationBinding> relation;
    InternedKey row = 0;
    // The row is on the relation's owner side (the parent, or the first side).
    bool owner_side = false;
};

class RelationResolver {
public:
    virtual ~RelationResolver() = default;
    virtual std::optional<RelationMatch> find(std::uint64_t table_id, InternedKey row, std::string_view field,
                                              std::uint64_t field_id) = 0;
};

// Installs the thread's resolver (none removes it); answers the previous one.
std::shared_ptr<RelationResolver> set_relation_resolver(std::shared_ptr<RelationResolver> resolver);

// A relation field of a row: the row's table tag, its key, the field's name and id.
struct RelationField {
    std::uint64_t table_id = 0;
    InternedKey row = 0;
    std::string_view name;
    std::uint64_t field = 0;
};

// Links `other` to the field's row; false when no relation serves the field, the
// link exists already or the hooks change nothing.
bool relate(const RelationField& field, InternedKey other);
// Removes the link; false when none existed or nothing changed.
bool unrelate(const RelationField& field, InternedKey other);

inline bool relation_field_add(const RelationField& field, InternedKey other) { return relate(field, other); }
inline bool relation_field_remove(const RelationField& field, InternedKey other) { return unrelate(field, other); }

}  // namespace zezi_model
