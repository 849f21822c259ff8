/*
 * Checks a table of member rows, each a left key, a right key and a position, found by the
 * interned pair of the two keys. Links and unlinks go through membership_update, which moves the
 * table's version and emits a record for the row and then one for the whole table. Loaded data
 * enters either silently, through merge_loaded, or through reconcile_members, which compares it
 * with the present rows and records the differences. The undo tests register appliers with a store
 * and drain the turn between a change and its undo.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "duro_vereveza/effect.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/membership.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace dv = duro_vereveza;
namespace zm = zezi_model;
namespace zp = zezi_persistence;
using zezi_model_testing::ChangeRecorder;
using zezi_model_testing::ObservedScope;
using zm::MembershipRow;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with an empty table
// of its own.
struct Members : ::testing::Test {
    zm::MembershipTable t = zm::membership_table_new();

    void link(zm::InternedKey a, zm::InternedKey b, double position = 0.0)
    {
        zm::membership_update(t, "link", zm::kind_insert, zm::intern_pair(a, b),
                              zm::MembershipInsert{MembershipRow{a, b, position}});
    }
    // Returns a copy, so a result can still be compared after the read access has ended and the
    // table has changed.
    std::vector<MembershipRow> rows() const { return t.table->data.read()->rows; }
    void reconcile(bool ordered, std::vector<MembershipRow> loaded, bool& changed)
    {
        std::unordered_set<zm::InternedKey> keys;
        // The key set has to be built before loaded is moved from in the call below. The members
        // passed along with it are those present before the reconciliation.
        for (const auto& r : loaded) keys.insert(zm::intern_pair(r.left, r.right));
        zm::reconcile_members("database", t, ordered, std::move(loaded), zm::member_keys(t), keys, changed);
    }
};


TEST_F(Members, LinkAppendsAndRecordsRowThenTable)
{
    // The tests here that read values out of records keep an ObservedScope or a model store alive
    // while the change is made.
    ObservedScope observed;
    ChangeRecorder recorder;
    link(1, 2);
    EXPECT_EQ(t.table->version.load(), 1u);
    EXPECT_TRUE(zm::table_contains_key(t, zm::intern_pair(1, 2)));
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].path, (std::vector<std::uint64_t>{t.table_id, zm::intern_pair(1, 2)}));
    EXPECT_EQ(recorder.records[0].label, "link");
    EXPECT_EQ(recorder.records[0].kind, zm::kind_insert);
    EXPECT_EQ(*recorder.records[0].new_value.get<MembershipRow>(), (MembershipRow{1, 2, 0.0}));
    // The second record has the marker where the row key would be: it says that the set of rows
    // changed and carries no value.
    EXPECT_EQ(recorder.records[1].path[1], zm::all_rows_marker);
    EXPECT_FALSE(recorder.records[1].new_value);
}

TEST_F(Members, UnlinkRemovesAndCarriesTheRow)
{
    link(1, 2);
    link(1, 3);
    link(1, 4);
    ObservedScope observed;
    // Created after the three links, so that records[0] belongs to the unlink.
    ChangeRecorder recorder;
    zm::membership_update(t, "unlink", zm::kind_remove, zm::intern_pair(1, 3), zm::MembershipRemove{});
    EXPECT_FALSE(zm::table_contains_key(t, zm::intern_pair(1, 3)));
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{1, 2, 0.0}, {1, 4, 0.0}}));
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(*recorder.records[0].old_value.get<MembershipRow>(), (MembershipRow{1, 3, 0.0}));
    // An absent member: no row changes, the counter moves, both records come without values.
    recorder.records.clear();
    const auto version = t.table->version.load();
    zm::membership_update(t, "unlink", zm::kind_remove, zm::intern_pair(9, 9), zm::MembershipRemove{});
    EXPECT_EQ(t.table->version.load(), version + 1);
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_FALSE(recorder.records[0].old_value);
}

TEST_F(Members, Reads)
{
    link(1, 2, 3.0);
    link(5, 6, 1.5);
    EXPECT_EQ(zm::table_row_count(t), 2u);
    EXPECT_EQ(zm::member_keys(t), (std::vector<zm::InternedKey>{zm::intern_pair(1, 2), zm::intern_pair(5, 6)}));
    EXPECT_EQ(zm::table_member_position(t, 1, 2), std::pair(true, 3.0));
    // The pair is ordered, so (2, 1) is not a member; the position 0.0 beside false is only a
    // filler and must not be read as a stored one.
    EXPECT_EQ(zm::table_member_position(t, 2, 1), std::pair(false, 0.0));
    auto ordered = zm::member_values(t, zm::intern_pair(5, 6), true);
    ASSERT_TRUE(ordered);
    // The flag adds the position as a third value after the two keys; without it only the keys
    // come back.
    EXPECT_EQ(*ordered, (std::vector<zp::SqlValue>{zp::SqlValue::Int(5), zp::SqlValue::Int(6), zp::SqlValue::Real(1.5)}));
    EXPECT_EQ(zm::member_values(t, zm::intern_pair(5, 6), false)->size(), 2u);
    EXPECT_FALSE(zm::member_values(t, zm::intern_pair(7, 7), false));
    EXPECT_EQ(zm::members_as_values(t, false).size(), 2u);
}

TEST_F(Members, SilentMergeAndEviction)
{
    link(1, 2);
    ChangeRecorder recorder;
    auto version = t.table->version.load();
    // The known pair takes the loaded position in place, from 0.0 to 7.0, and the unknown one is
    // appended.
    zm::merge_loaded(t, {MembershipRow{1, 2, 7.0}, MembershipRow{3, 4, 0.0}});
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{1, 2, 7.0}, {3, 4, 0.0}}));
    EXPECT_EQ(t.table->version.load(), ++version);
    zm::merge_loaded(t, {});
    // Even an empty merge moves the version, whereas an eviction that finds no row leaves it
    // alone.
    EXPECT_EQ(t.table->version.load(), ++version);
    EXPECT_EQ(zm::evict_keys(t, {}), 0u);
    EXPECT_EQ(zm::evict_keys(t, {zm::intern_pair(8, 8)}), 0u);
    EXPECT_EQ(t.table->version.load(), version);
    EXPECT_EQ(zm::evict_keys(t, {zm::intern_pair(1, 2)}), 1u);
    EXPECT_EQ(t.table->version.load(), ++version);
    // Silent means that the version moves but a registered observer hears nothing of the merges or
    // the eviction.
    EXPECT_TRUE(recorder.records.empty());
}

TEST_F(Members, SetFieldAcceptsOnlyAPosition)
{
    auto store = zm::model_store_new(10);
    zm::register_appliers(*store, t);
    link(1, 2);
    dv::drain_turn();
    const double position = rows()[0].position;
    ChangeRecorder recorder;
    const auto member = zm::intern_pair(1, 2);
    struct Case {
        const char* what;
        zm::InternedKey key;
        std::string_view name;
        zm::SharedValue value;
        bool written;
    };
    // Each refused case differs from the accepted one in a single point: the capital letter, an
    // integer in place of a double, or a pair that is not in the table.
    const Case cases[] = {
        {"Position", member, "Position", zm::SharedValue::of(2.0), false},
        {"integer", member, "position", zm::SharedValue::of(std::int64_t{2}), false},
        {"absent member", zm::intern_pair(4, 4), "position", zm::SharedValue::of(2.0), false},
        {"position", member, "position", zm::SharedValue::of(2.0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zm::apply_set_field(t, c.key, c.name, c.value), c.written);
    }
    // The refused writes leave no trace. The accepted one makes a single record, with the field id
    // as third path part and no record for the whole table, since no row came or went.
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].path, (std::vector<std::uint64_t>{t.table_id, member, 0xad36d326fca1d74aULL}));
    EXPECT_EQ(recorder.records[0].label, "position");
    // Guards the dereferences below: get gives a null pointer when the value is absent or of
    // another type.
    ASSERT_TRUE(recorder.records[0].old_value.get<double>() && recorder.records[0].new_value.get<double>());
    EXPECT_EQ(*recorder.records[0].old_value.get<double>(), position);
    EXPECT_EQ(*recorder.records[0].new_value.get<double>(), 2.0);
    EXPECT_EQ(rows()[0].position, 2.0);
}

TEST_F(Members, UndoOfLinkAndUnlink)
{
    auto store = zm::model_store_new(10);
    zm::register_appliers(*store, t);
    link(1, 2);
    // The link has to be closed off as a finished turn before model_undo can take it back.
    dv::drain_turn();
    ChangeRecorder recorder;
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_TRUE(rows().empty());
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].kind, zm::kind_remove);
    EXPECT_EQ(recorder.records[0].label, "undo");
    recorder.records.clear();
    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{1, 2, 0.0}}));
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].kind, zm::kind_insert);
    // A redo is labelled "undo" as well, so only the kind tells the two directions apart.
    EXPECT_EQ(recorder.records[0].label, "undo");

    zm::membership_update(t, "unlink", zm::kind_remove, zm::intern_pair(1, 2), zm::MembershipRemove{});
    dv::drain_turn();
    // The label shown for the step is the change's own label with a capital first letter.
    EXPECT_EQ(store->undo_label.get_untracked(), "Unlink");
    EXPECT_TRUE(zm::model_undo(*store));
    // The row returns with both keys and its position, which works only because the removal kept
    // the whole row and not just its key.
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{1, 2, 0.0}}));
    // A row can be rebuilt only from a MembershipRow, so a bare double is refused.
    EXPECT_FALSE(zm::apply_insert_row(t, 1, zm::SharedValue::of(3.0)));
}

TEST_F(Members, ReconcileEqualContentChangesNothing)
{
    link(1, 2, 1.0);
    link(1, 3, 2.0);
    ChangeRecorder recorder;
    const auto version = t.table->version.load();
    bool changed = false;
    reconcile(true, {{1, 2, 1.0}, {1, 3, 2.0}}, changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(recorder.records.empty());
    // The version stays put too, so whoever compares versions sees no change either.
    EXPECT_EQ(t.table->version.load(), version);
}

TEST_F(Members, ReconcileEmptyRemovesEveryMember)
{
    link(1, 2);
    link(1, 3);
    ChangeRecorder recorder;
    bool changed = false;
    reconcile(false, {}, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(rows().empty());
    // Two members leave, and each removal gives a row record followed by a table record, hence
    // four.
    ASSERT_EQ(recorder.records.size(), 4u);
    for (const auto& r : recorder.records) {
        EXPECT_EQ(r.label, "external");
        EXPECT_EQ(r.kind, zm::kind_remove);
        EXPECT_EQ(r.origin, "database");
    }
    EXPECT_EQ(recorder.records[1].path[1], zm::all_rows_marker);
    // The origin given to the reconciliation applies only while it runs.
    EXPECT_FALSE(zm::current_origin());
}

TEST_F(Members, ReconcilePairLoadedTwiceTakesTheSecondPosition)
{
    ObservedScope observed;
    ChangeRecorder recorder;
    bool changed = false;
    reconcile(true, {{1, 2, 1.0}, {1, 2, 5.0}}, changed);
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{1, 2, 5.0}}));
    // The first copy is inserted, which gives a row and a table record. The second finds the pair
    // present and counts as a move from 1.0 to 5.0, which adds one field record: 2 + 1 = 3.
    ASSERT_EQ(recorder.records.size(), 3u);
    EXPECT_EQ(recorder.records[0].kind, zm::kind_insert);
    EXPECT_EQ(recorder.records[2].kind, zm::kind_field);
    EXPECT_EQ(recorder.records[2].label, "position");
    EXPECT_EQ(*recorder.records[2].old_value.get<double>(), 1.0);
    EXPECT_EQ(*recorder.records[2].new_value.get<double>(), 5.0);
}

TEST_F(Members, ReconcilePositions)
{
    struct Case {
        const char* what;
        bool ordered;
        double stored;
        double loaded;
        bool recorded;
    };
    const double nan = std::nan("");
    // Positions count only in ordered tables and are compared as plain doubles. So -0.0 against
    // 0.0 is no change, while NaN differs even from NaN and is recorded although both sides hold
    // it.
    const Case cases[] = {
        {"unordered keeps its own position", false, 3.0, 0.0, false},
        {"ordered, equal", true, 2.0, 2.0, false},
        {"ordered, -0.0 equals 0.0", true, 0.0, -0.0, false},
        {"ordered, differs", true, 2.0, 4.0, true},
        {"ordered, NaN stored", true, nan, 1.0, true},
        {"ordered, NaN both", true, nan, nan, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = zm::membership_table_new();
        // The helpers work on t, so each case swaps in a new table; otherwise the row of the case
        // before would still be there.
        t = table;
        link(1, 2, c.stored);
        ChangeRecorder recorder;
        bool changed = false;
        reconcile(c.ordered, {{1, 2, c.loaded}}, changed);
        EXPECT_EQ(changed, c.recorded);
        // A moved position gives one field record and no table record.
        EXPECT_EQ(recorder.records.size(), c.recorded ? 1u : 0u);
    }
}

TEST_F(Members, ReconcileWithoutObserversStillChangesRows)
{
    link(1, 2);
    bool changed = false;
    // With no observer there is nothing to record, but the flag and the rows must come out the
    // same: (1, 2) is dropped and (3, 4) added.
    reconcile(false, {{3, 4, 0.0}}, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(rows(), (std::vector<MembershipRow>{{3, 4, 0.0}}));
}

}  // namespace
