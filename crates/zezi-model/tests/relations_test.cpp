/*
 * Checks relate and unrelate against a relation held in memory. A test puts a FakeRelation into
 * the resolver that the fixture installs; relate and unrelate look the field up there and then
 * work on child lists with orders for a one-to-many relation, or on pairs with positions for a
 * membership. The tests pin down the position a new member gets, which key of a pair is the owner,
 * and that a call that changes nothing answers false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "zezi_model/field_id.hpp"
#include "zezi_model/relations.hpp"

namespace zm = zezi_model;

namespace {

// An in-memory relation standing in for the persistence layer's records.
struct FakeRelation : zm::RelationBinding {
    Kind k;
    // Answers both has_order and ordered, so one flag turns ordering on for either kind.
    bool with_order = false;
    std::map<zm::InternedKey, std::vector<zm::InternedKey>> child_lists;
    std::map<zm::InternedKey, double> orders;
    std::map<std::pair<zm::InternedKey, zm::InternedKey>, double> pairs;

    explicit FakeRelation(Kind kind) : k(kind) {}
    Kind kind() const override { return k; }
    bool has_order() const override { return with_order; }
    bool ordered() const override { return with_order; }
    std::vector<zm::InternedKey> children(zm::InternedKey parent) override { return child_lists[parent]; }
    double child_order_value(zm::InternedKey child) override { return orders[child]; }
    // Answers whether the list changed: attaching a child that is present, or detaching one that
    // is absent, does nothing and gives false. Only the given parent's list is looked at.
    bool fire_hooks(zm::InternedKey child, bool attach, zm::InternedKey parent) override
    {
        auto& list = child_lists[parent];
        const bool present = std::find(list.begin(), list.end(), child) != list.end();
        if (attach == present) return false;
        if (attach) list.push_back(child);
        else std::erase(list, child);
        return true;
    }
    void write_order(zm::InternedKey child, double value) override { orders[child] = value; }
    // The map is sorted by owner and then member, so members come in key order, not by position.
    std::vector<zm::InternedKey> members(zm::InternedKey owner) override
    {
        std::vector<zm::InternedKey> out;
        for (const auto& [p, pos] : pairs)
            if (p.first == owner) out.push_back(p.second);
        return out;
    }
    // Meant for pairs that exist, since operator[] adds a missing pair at position 0.0.
    double member_position(zm::InternedKey l, zm::InternedKey r) override { return pairs[{l, r}]; }
    // emplace leaves an existing pair and its position untouched and answers false.
    bool link(zm::InternedKey l, zm::InternedKey r, double position) override
    {
        return pairs.emplace(std::pair{l, r}, position).second;
    }
    bool unlink(zm::InternedKey l, zm::InternedKey r) override { return pairs.erase({l, r}) > 0; }
};

struct FakeResolver : zm::RelationResolver {
    std::shared_ptr<FakeRelation> relation;
    bool owner_side = true;
    // Knows only the fields "tags" and "feeds" and gives back the same relation for both; the row
    // passes through unchanged. The check on the id makes sure that name and id reach the resolver
    // as a matching pair.
    std::optional<zm::RelationMatch> find(std::uint64_t, zm::InternedKey row, std::string_view field,
                                          std::uint64_t id) override
    {
        EXPECT_EQ(id, zm::field_id(field));
        if (field != "tags" && field != "feeds") return std::nullopt;
        return zm::RelationMatch{relation, row, owner_side};
    }
};

struct Relations : ::testing::Test {
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    void SetUp() override { zm::set_relation_resolver(resolver); }
    // The resolver is installed for the whole program, so it is taken out again to keep it from
    // answering in later tests.
    void TearDown() override { zm::set_relation_resolver(nullptr); }
    zm::RelationField tags(zm::InternedKey row) { return {3, row, "tags", zm::field_id("tags")}; }
    zm::RelationField feeds(zm::InternedKey row) { return {2, row, "feeds", zm::field_id("feeds")}; }
};


// Two ways to have no relation: the resolver does not know the field "body", or no resolver is
// installed.
TEST_F(Relations, NoRelationAnswersFalse)
{
    resolver->relation = std::make_shared<FakeRelation>(zm::RelationBinding::Kind::Membership);
    EXPECT_FALSE(zm::relate({3, 1, "body", zm::field_id("body")}, 2));
    zm::set_relation_resolver(nullptr);
    EXPECT_FALSE(zm::relate(tags(1), 2));
    EXPECT_FALSE(zm::unrelate(tags(1), 2));
}

TEST_F(Relations, MembershipPositions)
{
    struct Case {
        const char* what;
        bool ordered;
        std::vector<double> existing;
        double position;
    };
    // With ordering on, the new position is one more than the greatest finite one: 1 and 4 give 5.
    // NaN and infinity are passed over, so infinity alone gives 1.0, as for a relation without
    // members. Without ordering the position is 0.0, whatever the others hold.
    const Case cases[] = {
        {"unordered", false, {1.0, 4.0}, 0.0},
        {"ordered without members", true, {}, 1.0},
        {"ordered after 1 and 4", true, {1.0, 4.0}, 5.0},
        {"ordered skips NaN", true, {std::nan(""), 2.0}, 3.0},
        {"ordered with infinity", true, {INFINITY}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto relation = std::make_shared<FakeRelation>(zm::RelationBinding::Kind::Membership);
        relation->with_order = c.ordered;
        // The keys from 100 up keep the existing members apart from 7, the one being added.
        for (std::size_t i = 0; i < c.existing.size(); ++i) relation->pairs[{1, 100 + i}] = c.existing[i];
        resolver->relation = relation;
        EXPECT_TRUE(zm::relate(tags(1), 7));
        EXPECT_EQ(relation->pairs.at({1, 7}), c.position);
        EXPECT_FALSE(zm::relate(tags(1), 7));  // already linked
    }
}

TEST_F(Relations, MembershipSidesAndUnrelate)
{
    auto relation = std::make_shared<FakeRelation>(zm::RelationBinding::Kind::Membership);
    resolver->relation = relation;
    resolver->owner_side = false;  // the row is the member: the other key owns it
    EXPECT_TRUE(zm::relate(tags(1), 9));
    EXPECT_TRUE(relation->pairs.contains({9, 1}));
    EXPECT_TRUE(zm::unrelate(tags(1), 9));
    EXPECT_FALSE(zm::unrelate(tags(1), 9));
}

TEST_F(Relations, ChildrenGetTheNextOrder)
{
    auto relation = std::make_shared<FakeRelation>(zm::RelationBinding::Kind::OneToMany);
    relation->with_order = true;
    resolver->relation = relation;
    EXPECT_TRUE(zm::relate(feeds(1), 10));
    EXPECT_EQ(relation->orders[10], 1.0);
    // The next order counts from the greatest value, not from the number of children: one child at
    // 4.0 makes the next 5.0, not 2.0.
    relation->orders[10] = 4.0;
    EXPECT_TRUE(zm::relate(feeds(1), 11));
    EXPECT_EQ(relation->orders[11], 5.0);
    EXPECT_FALSE(zm::relate(feeds(1), 11));  // hooks change nothing
    EXPECT_FALSE(zm::unrelate(feeds(1), 12));  // not a child
    EXPECT_TRUE(zm::unrelate(feeds(1), 11));
    EXPECT_EQ(relation->child_lists[1], (std::vector<zm::InternedKey>{10}));
}

}  // namespace
